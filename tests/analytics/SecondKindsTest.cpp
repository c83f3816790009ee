// The version-2.0 infos over their table: every row creates its info through the registry (its own interface
// and those of the rows it extends), the factories give its detector and settings; one table of records drawn
// on the software device, each checked by the vertex colours of the primitives it sends and by pixels where
// the geometry puts its shapes; settings that round-trip and load their defaults from an empty node.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes, so U(16) is 16 pixels.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRCoverMotionInfo.h"
#include "analytics/second/ZRPelluxAbandonedObjectInfo.h"
#include "analytics/second/ZRPelluxDirectionMotionInfo.h"
#include "analytics/second/ZRPelluxEntryMotionInfo.h"
#include "analytics/second/ZRPelluxIMMotionInfo.h"
#include "analytics/second/ZRPelluxPeopleCounterMotionInfo.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"
#include "analytics/second/ZRRotationMotionInfo.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "analytics/second/ZRSimpleMotionInfo.h"
#include "analytics/second/ZRStolenObjectInfo.h"
#include "analytics/second/ZRStravonCongestionMotionInfo.h"
#include "analytics/second/ZRStravonForbiddenZoneMotionInfo.h"
#include "analytics/second/ZRStravonMultiTripwireMotionInfo.h"
#include "analytics/second/ZRStravonRedStopMotionInfo.h"
#include "analytics/second/ZRStravonStopPlateMotionInfo.h"
#include "analytics/second/ZRStravonStoppedObjectMotionInfo.h"
#include "analytics/second/ZRStravonTrafficFlowMotionInfo.h"
#include "analytics/second/ZRStravonTrafficLineMotionInfo.h"
#include "analytics/second/ZRStravonUTurnMotionInfo.h"
#include "analytics/second/ZRStravonWhiteLineMotionInfo.h"
#include "analytics/second/ZRStravonWrongTurnMotionInfo.h"
#include "analytics/second/ZRStravonWrongWayMotionInfo.h"
#include "display/ZRClientOEMHandler.h"
#include "display/ZRDirectXTextures.h"
#include "display/ZRVCLImageLink.h"
#include "platform/d3d9/SoftD3D9.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"
#include "video/ZRVideoCodec.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace second_kinds_test {
using namespace PaperTest;
using namespace FigureTest;
using namespace classictest;

namespace {

constexpr TRgb kNone{0, 0, 0};

// The points as x, y pairs of a 16-bit array.
TInt16Array Int16Pairs(const std::vector<TPoint> &APoints) {
  std::vector<int16_t> values;
  for (const TPoint &p : APoints) {
    values.push_back(int16_t(p.x));
    values.push_back(int16_t(p.y));
  }
  return TInt16Array(values);
}

// A version-2.0 record of AName ("...v20"): its class is the name without the suffix, "Version" 2.0.
class TSecondRecord {
public:
  explicit TSecondRecord(const std::string &AName) : FRecord(NewZRData()) {
    FRecord->WriteString("Class", AName.substr(0, AName.size() - 3));
    FData = FRecord->WriteZRData("Data");
    FData->WriteInteger("Version", 0x00020000);
  }
  const ZRPtr<IZRData> &Data() const { return FData; }
  TSecondRecord &Alarm(double APercent) {
    FData->WriteDouble("AlarmPercent", APercent);
    return *this;
  }
  // "Masks": one Int16 array of x, y pairs per polygon.
  TSecondRecord &Masks(const char *AKey, const std::vector<std::vector<TPoint>> &APolygons) {
    ZRPtr<IZRData> masks = FData->WriteZRData(AKey);
    for (const auto &polygon : APolygons) {
      masks->AddInt16Array(Int16Pairs(polygon));
    }
    return *this;
  }
  TSecondRecord &Masks(const std::vector<std::vector<TPoint>> &APolygons) { return Masks("Masks", APolygons); }
  // A segment node {"X0", "Y0", "X1", "Y1"} appended to the list AKey.
  TSecondRecord &Segment(const char *AKey, TPoint AFrom, TPoint ATo) {
    ZRPtr<IZRData> list = FData->IndexOf(AKey) >= 0 ? FData->ReadZRData(AKey) : FData->WriteZRData(AKey);
    ZRPtr<IZRData> s = list->AddZRData();
    s->WriteInteger("X0", AFrom.x);
    s->WriteInteger("Y0", AFrom.y);
    s->WriteInteger("X1", ATo.x);
    s->WriteInteger("Y1", ATo.y);
    return *this;
  }
  TSecondRecord &Integers(const char *AKey, const std::vector<int32_t> &AValues) {
    ZRPtr<IZRData> list = FData->WriteZRData(AKey);
    for (int32_t v : AValues) list->AddInteger(v);
    return *this;
  }
  // A "Figures" item naming tracker object AID.
  TSecondRecord &Figure(int64_t AID, double AAlarmPercent) {
    ZRPtr<IZRData> list = FData->IndexOf("Figures") >= 0 ? FData->ReadZRData("Figures") : FData->WriteZRData("Figures");
    ZRPtr<IZRData> f = list->AddZRData();
    f->WriteInt64("Id", AID);
    f->WriteDouble("AlarmPercent", AAlarmPercent);
    return *this;
  }
  const ZRPtr<IZRData> &Done() const { return FRecord; }

private:
  ZRPtr<IZRData> FRecord;
  ZRPtr<IZRData> FData;
};

// An abandoned object at its full alarm whose box is ABox, in pixels of the target.
void AddAbandonedObject(TSecondRecord &ARecord, const TRect &ABox) {
  ZRPtr<IZRData> object = ARecord.Data()->WriteZRData("AbandonedObjects")->AddZRData();
  object->WriteDouble("AlarmPercent ", 100);
  ZRPtr<IZRData> rect = object->WriteZRData("Rect");
  rect->WriteInteger("X1", ABox.left);
  rect->WriteInteger("Y1", ABox.top);
  rect->WriteInteger("X2", ABox.right);
  rect->WriteInteger("Y2", ABox.bottom);
}

std::vector<TPoint> Square(int32_t AX, int32_t AY, int32_t ASize) { return PixelSquare(AX, AY, ASize); }

// Tracked objects 5 at (20, 20) and 6 at (70, 60), each 30 x 30 pixels, in a version-2.0 tracker record
// ("Trackerv20": "Figures" in "Data" at version 2.0), or (AClassic) in a classic "Tracker" record.
ZRPtr<IZRData> TrackerScene(bool AClassic = false) {
  ZRPtr<IZRData> record = TrackerRecordOf({{5, PixelBox(20, 20, 30, 30)}, {6, PixelBox(70, 60, 30, 30)}});
  if (AClassic) return record;
  const ZRPtr<IZRData> data = record->ReadZRData("Data");
  const ZRPtr<IZRData> figures = data->ReadZRData("TrackInfo")->ReadZRData("Figures");
  data->Clear();
  data->WriteInteger("Version", 0x00020000);
  data->WriteZRData("Figures", figures);
  // Figure 5 moves 10 pixels a second to the right: its arrow runs from its centre (35, 35) to (45, 35).
  ZRPtr<IZRData> vector = figures->ReadZRData(0)->WriteZRData("DirectionVector");
  vector->WriteInteger("X", 10);
  vector->WriteInteger("Y", 0);
  return record;
}

struct TProbe {
  int32_t X, Y;
  TRgb Want;
  int Tolerance = 1;
  // 'R', 'G', 'B': only that channel must be the largest (arrows whose exact pixels their outlines decide).
  char Kind = 0;
};
TProbe Dominant(int32_t AX, int32_t AY, char AChannel) { return TProbe{AX, AY, TRgb{0, 0, 0}, 0, AChannel}; }

struct TDrawCase {
  const char *Name;
  std::function<ZRPtr<IZRData>()> Record;
  std::vector<uint32_t> Colours;   // each among the vertex colours sent
  std::vector<uint32_t> NoColours; // none of these
  std::vector<TProbe> Probes;
  std::vector<std::pair<std::string, bool>> Settings = {}; // loaded into the row's settings
  bool WithTracker = false;
  bool DrawsNothing = false;
  bool MaskOnly = false; // drawn into a mask-only view
};

}  // namespace

namespace {

constexpr uint32_t kOSDLineColour = 0xFF0000FF;

// An OSD node "Data"."OSD" holding one layer "L" under the root "R" with one line of AColour across the top.
ZRPtr<IZRData> EmbeddedOSD(uint32_t AColour = kOSDLineColour) {
  auto layer = [](const char *AName, const std::vector<uint8_t> &ABuf) {
    ZRPtr<IZRData> node = NewZRData();
    node->WriteString("Name", AName);
    ZRPtr<IZRData> d = node->WriteZRData("D");
    d->WriteInteger("Dx", 128);
    if (!ABuf.empty()) d->WriteRawData("Buf", ABuf.data(), int32_t(ABuf.size()));
    return node;
  };
  // Type 10 (line), (4, 4) - (124, 4), the colour's bytes from the low one up.
  const std::vector<uint8_t> line = {10,           0, 4, 0, 4, 0, 124, 0, 4, 0, uint8_t(AColour), uint8_t(AColour >> 8),
                                     uint8_t(AColour >> 16), uint8_t(AColour >> 24)};
  ZRPtr<IZRData> root = layer("R", {});
  root->WriteZRData("Cdn")->AddZRData(layer("L", line));
  ZRPtr<IZRData> osd = NewZRData();
  osd->WriteZRData("FrameInfo")->WriteZRData("Osd", root);
  return osd;
}

const std::vector<TPoint> kArea = Square(8, 8, 40);

ZRPtr<IZRData> MaskRecord(const char *AName, double APercent) {
  return TSecondRecord(AName).Alarm(APercent).Masks({kArea}).Done();
}
ZRPtr<IZRData> EntryRecord(const char *AName) {
  TSecondRecord r(AName);
  r.Alarm(0).Masks({kArea}).Integers("IndexesOfCrossedLines", {1, 3, -1}).Figure(5, 100).Figure(77, 0);
  return r.Done();
}
ZRPtr<IZRData> WireRecord(const char *AName) {
  TSecondRecord r(AName);
  r.Segment("Lines", Point(U(10), U(90)), Point(U(60), U(90))).Segment("Lines", Point(U(60), U(90)), Point(U(110), U(90)));
  r.Integers("IndexesOfCrossedLines", {1, 7}).Figure(5, 100);
  r.Data()->WriteString("AlarmDirection", "LeftToRight");
  return r.Done();
}
ZRPtr<IZRData> DirectionRecord(const char *AName, bool ARange = true) {
  TSecondRecord r(AName);
  r.Alarm(0).Masks({kArea}).Figure(6, 100);
  r.Data()->WriteDouble("AlarmDirectionDeg", 90);
  if (ARange) r.Data()->WriteDouble("AlarmDirectionDegRange", 30);
  return r.Done();
}

const std::vector<std::pair<std::string, bool>> kMasksOn = {{"ShowMask", true}};

// Alarm fill and border at 0 %: 0x6000C800, 0x8000C800; at 100 %: 0x80FF0000 both.
const std::vector<TDrawCase> &DrawCases() {
  static const std::vector<TDrawCase> cases = {
      {"cover at 0 %", [] { return MaskRecord("AlarmDetectorCoverv20", 0); }, {0x6000C800, 0x8000C800}, {}, {},
       kMasksOn},
      {"cover at 50 %", [] { return MaskRecord("AlarmDetectorCoverv20", 50); }, {0x70806400, 0x80806400}, {}, {},
       kMasksOn},
      {"cover at 100 %", [] { return MaskRecord("AlarmDetectorCoverv20", 100); }, {0x80FF0000}, {0x6000C800}, {},
       kMasksOn},
      {"cover at 150 %: extrapolated, clamped", [] { return MaskRecord("AlarmDetectorCoverv20", 150); },
       {0x8FFF0000, 0x80FF0000}, {}, {}, kMasksOn},
      {"cover with its default settings draws nothing", [] { return MaskRecord("AlarmDetectorCoverv20", 100); }, {},
       {}, {}, {{"OSDEnable", false}}, false, true},
      {"stolen object", [] { return MaskRecord("AlarmDetectorStolenObjectv20", 100); }, {0x80FF0000}, {}, {},
       kMasksOn},
      {"congestion: stolen-object areas", [] { return MaskRecord("AlarmDetectorCongestionv20", 100); },
       {0x80FF0000}, {}, {}, kMasksOn},
      {"rotation with its default settings draws nothing",
       [] {
         TSecondRecord r("AlarmDetectorRotationv20");
         r.Segment("Lines", Point(U(10), U(20)), Point(U(110), U(20)));
         return r.Done();
       },
       {}, {}, {}, {}, false, true},
      {"rotation: good lines green, bad red, the fourth flag ignored",
       [] {
         TSecondRecord r("AlarmDetectorRotationv20");
         for (int y : {20, 50, 80}) r.Segment("Lines", Point(U(10), U(y)), Point(U(110), U(y)));
         ZRPtr<IZRData> good = r.Data()->WriteZRData("IsGood");
         for (bool b : {true, false, true, true}) good->AddBoolean(b);
         return r.Done();
       },
       {0x8000FF00, 0x80FF0000}, {}, {}, kMasksOn},
      // Index 1 is the right edge (x 48); index 3, the last point's, names no edge (the left one would close
      // the area). Figure 5's lower left corner mark is at (20, 50).
      {"entry: areas, the crossed edge red over them, the figure the tracker knows",
       [] { return EntryRecord("AlarmDetectorEntryv20"); }, {0x6000C800, ZRCrossedEdgeColor}, {},
       {Dominant(48, 30, 'R'), Dominant(8, 30, 'G'), Dominant(20, 50, 'R')}, {}, true},
      {"entry: the first edge crossed (index 0, the top one)",
       [] {
         TSecondRecord r("AlarmDetectorEntryv20");
         r.Alarm(0).Masks({kArea}).Integers("IndexesOfCrossedLines", {0});
         return r.Done();
       },
       {0x6000C800, ZRCrossedEdgeColor}, {}, {Dominant(28, 8, 'R'), Dominant(48, 30, 'G')}, {}, true},
      {"entry, mask-only view: areas without figures", [] { return EntryRecord("AlarmDetectorEntryv20"); },
       {0x6000C800}, {}, {Dominant(48, 30, 'R'), {20, 50, {0, 0, 0}, 0}}, {}, true, false, true},
      {"intelligent motion: as entry", [] { return EntryRecord("AlarmDetectorIntelligentMotionv20"); },
       {0x6000C800, ZRCrossedEdgeColor}, {}, {}, {}, true},
      {"emergency lane", [] { return EntryRecord("AlarmDetectorEmergencyLanev20"); }, {ZRCrossedEdgeColor}, {}, {},
       {}, true},
      {"forbidden zone", [] { return EntryRecord("AlarmDetectorForbiddenZonev20"); }, {ZRCrossedEdgeColor}, {}, {},
       {}, true},
      {"lane", [] { return EntryRecord("AlarmDetectorLanev20"); }, {ZRCrossedEdgeColor}, {}, {}, {}, true},
      {"traffic flow", [] { return EntryRecord("AlarmDetectorTrafficFlowv20"); }, {0x6000C800, ZRCrossedEdgeColor},
       {}, {}, {}, true},
      // The arrow points up (90 degrees) from the panel's centre (64, 56), 21 pixels long, in red; the sector's
      // two arrows at 60 and 120 degrees in blue; nothing below the centre.
      {"direction: areas, arrow and sector, figure", [] { return DirectionRecord("AlarmDetectorDirectionv20"); },
       {0x6000C800},
       {},
       {Dominant(64, 46, 'R'), Dominant(64, 37, 'R'), {64, 32, {0, 0, 0}, 0}, Dominant(69, 47, 'B'),
        Dominant(59, 47, 'B'), {64, 70, {0, 0, 0}, 0}, {20, 20, {0, 75, 0}, 1}},
       {},
       true},
      {"direction at its location (100, 100)",
       [] {
         ZRPtr<IZRData> record = DirectionRecord("AlarmDetectorDirectionv20");
         record->ReadZRData("Data")->WriteInteger("LocationX", U(100));
         record->ReadZRData("Data")->WriteInteger("LocationY", U(100));
         return record;
       },
       {0x6000C800},
       {},
       {Dominant(100, 85, 'R'), {64, 46, {0, 0, 0}, 0}}},
      {"direction without a range: areas only", [] { return DirectionRecord("AlarmDetectorDirectionv20", false); },
       {0x6000C800}, {}, {{64, 46, {0, 0, 0}, 0}, {64, 40, {0, 0, 0}, 0}}},
      {"wrong way: as direction", [] { return DirectionRecord("AlarmDetectorWrongWayv20"); }, {0x6000C800}, {},
       {Dominant(64, 46, 'R'), Dominant(69, 47, 'B'), Dominant(59, 47, 'B')}, {}, true},
      {"tripwire: segment 1 crossed, 7 ignored", [] { return WireRecord("AlarmDetectorTripwirev20"); },
       {ZRSecondWireIdleColor, ZRSecondWireCrossedColor}, {}, {}, {}, true},
      {"stop violation", [] { return WireRecord("AlarmDetectorStopViolationv20"); },
       {ZRSecondWireIdleColor, ZRSecondWireCrossedColor}, {}, {}, {}, true},
      {"U-turn", [] { return WireRecord("AlarmDetectorUTurnv20"); },
       {ZRSecondWireIdleColor, ZRSecondWireCrossedColor}, {}, {}, {}, true},
      {"white line", [] { return WireRecord("AlarmDetectorWhiteLineViolationv20"); },
       {ZRSecondWireIdleColor, ZRSecondWireCrossedColor}, {}, {}, {}, true},
      {"traffic line", [] { return WireRecord("AlarmDetectorTrafficLinev20"); },
       {ZRSecondWireIdleColor, ZRSecondWireCrossedColor}, {}, {}, {}, true},
      {"people counter: one segment from \"Line\"",
       [] {
         TSecondRecord r("AlarmDetectorPeopleCounterv20");
         r.Segment("Lines", Point(U(10), U(90)), Point(U(60), U(90)));
         ZRPtr<IZRData> line = r.Data()->WriteZRData("Line");
         line->WriteInteger("X0", U(10));
         line->WriteInteger("Y0", U(30));
         line->WriteInteger("X1", U(110));
         line->WriteInteger("Y1", U(30));
         return r.Done();
       },
       // Drawn along row 30 in the idle green; nothing where "Lines" would put it.
       {ZRSecondWireIdleColor}, {}, {Dominant(60, 30, 'G'), {35, 90, {0, 0, 0}, 0}}, {{"ShowMask", true}}},
      // Figure 5's lower left corner mark at (20, 50), unless "Show Figures" is off.
      {"multi tripwire: the figures", [] { return TSecondRecord("AlarmDetectorMultiTripwirev20").Figure(5, 100).Done(); },
       {}, {}, {Dominant(20, 50, 'R')}, {}, true},
      {"multi tripwire with \"Show Figures\" off",
       [] { return TSecondRecord("AlarmDetectorMultiTripwirev20").Figure(5, 100).Done(); }, {}, {},
       {{20, 50, {0, 0, 0}, 0}}, {{"ShowFigures", false}}, true},
      {"abandoned object: areas and corner marks by the object's own alarm",
       [] {
         TSecondRecord r("AlarmDetectorAbandonedObjectv20");
         r.Alarm(0).Masks({kArea});
         AddAbandonedObject(r, PixelBox(70, 60, 30, 30));
         return r.Done();
       },
       {0x6000C800, 0x80FF0000}, {}, {}, kMasksOn},
      {"stopped object: areas at 100 % and figures, the moving one with its arrow",
       [] {
         TSecondRecord r("AlarmDetectorStoppedObjectv20");
         r.Alarm(100).Masks({kArea}).Figure(5, 0);
         return r.Done();
       },
       {0x80FF0000, 0x6000C800, 0xFFFFFF00, 0xFFFF0000}, {}, {}, {}, true},
      {"motion: the areas of every motion record in the paper's colours",
       [] {
         TSecondRecord r("AlarmDetectorMotionv20");
         ZRPtr<IZRData> motion = r.Data()->WriteZRData("Motions")->AddZRData();
         motion->WriteZRData("Masks")->AddInt16Array(Int16Pairs(kArea));
         return r.Done();
       },
       {}, {}, {{20, 20, {0, Blend(0xC8, 0, 0x60), 0}}}, {{"ShowMask", true}, {"ShowMotionInfos", false}}},
  };
  return cases;
}

ZRPtr<IZRData> WithOSD(ZRPtr<IZRData> ARecord, uint32_t AColour);

class SecondDraw : public TPaperDrawTest {
protected:
  TZRMotionInfoRenderingData View() {
    TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false);
    view.FMaskOnly = MaskOnlyView;
    return view;
  }
  bool MaskOnlyView = false;

  // ARecord's info (with the tracker scene in its frame when asked) through its row's detector and settings.
  void DrawThrough(const ZRPtr<IZRData> &ARecord, bool AWithTracker,
                   const std::vector<std::pair<std::string, bool>> &ASettings) {
    const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000002}");
    ZRPtr<IZRVideoFrame> frame = FrameWith(AWithTracker ? std::vector<std::pair<TGUID, ZRPtr<IZRData>>>{
                                                              {TrackerDetectorID, TrackerScene()}, {id, ARecord}}
                                                        : std::vector<std::pair<TGUID, ZRPtr<IZRData>>>{{id, ARecord}});
    Info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
    ASSERT_TRUE(Info);
    Detector = CreateDisplayDetectorForMotionInfo(id, Info, -1, DX.get());
    Settings = CreateDisplayDetectorSettings(Info->GetClassName());
    ZRPtr<IZRData> node = NewZRData();
    for (const auto &[key, value] : ASettings) node->WriteBoolean(key, value);
    Settings->LoadFromZRData(node);
    Detector->Draw(View(), Settings.get());
  }

  // A cover record whose OSD layer (in AColour) is drawn with the OSD on and its layer visible, then once more
  // with the OSD turned off: the OSD detector keeps that frame's layers. The settings, nil when the layers are
  // not as expected.
  TZRPelluxDisplayDetectorSettings *DrawWithTheOSDThenTurnItOff(uint32_t AColour) {
    DrawThrough(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0), AColour), false, {{"OSDEnable", true}});
    auto *settings = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(Settings.get());
    if (!settings || settings->PelluxOSDSettings()->Nodes()->Count() != 2) return nullptr;
    settings->PelluxOSDSettings()->Nodes()->Lock();
    settings->PelluxOSDSettings()->Nodes()->Node(1).SetVisible(true);
    settings->PelluxOSDSettings()->Nodes()->Unlock();
    settings->SetOSDEnable(false);
    Detector->Draw(View(), Settings.get());
    return settings;
  }

  ZRPtr<IZRMotionInfo> Info;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  std::unique_ptr<TZRBaseDisplayDetectorSettings> Settings;
};

std::string Hex(uint32_t AValue) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", AValue);
  return text;
}

} // namespace

namespace {

// Whether AInfo answers every interface of Is, each as the same object.
template <class... Is> bool AnswersAll(const ZRPtr<IZRMotionInfo> &AInfo) {
  return ((AInfo.As<Is>() && AInfo.As<Is>()->GetSelf() == AInfo->GetSelf()) && ...);
}

// Every version-2.0 family, written out: its info class, the interfaces its info answers (its
// own and those of the families it extends, down to the base it is built on), whether it is built on the
// tracker base, and the name its data answers (the extended family's for the traffic families).
struct TSecondCase {
  const char *Name, *InfoClass;
  bool (*Answers)(const ZRPtr<IZRMotionInfo> &);
  bool TrackerBase;
  const char *DataName;
};
const TSecondCase kSecondCases[] = {
    {"AlarmDetectorMotionv20", "TZRSimpleMotionInfo", &AnswersAll<IZRSimpleMotionInfo, IZRPelluxMotionInfo>, false,
     "AlarmDetectorMotionv20"},
    {"AlarmDetectorCoverv20", "TZRCoverInfo", &AnswersAll<IZRCoverInfo, IZRPelluxMotionInfo>, false,
     "AlarmDetectorCoverv20"},
    {"AlarmDetectorRotationv20", "TZRPelluxRotationInfo", &AnswersAll<IZRPelluxRotationInfo, IZRPelluxMotionInfo>,
     false, "AlarmDetectorRotationv20"},
    {"AlarmDetectorStolenObjectv20", "TZRStolenObjectInfo", &AnswersAll<IZRStolenObjectInfo, IZRPelluxMotionInfo>,
     false, "AlarmDetectorStolenObjectv20"},
    {"AlarmDetectorEntryv20", "TZRPelluxEntryInfo", &AnswersAll<IZRPelluxEntryInfo, IZRPelluxTrackerBaseMotionInfo>,
     true, "AlarmDetectorEntryv20"},
    {"AlarmDetectorDirectionv20", "TZRPelluxDirectionInfo",
     &AnswersAll<IZRPelluxDirectionInfo, IZRPelluxTrackerBaseMotionInfo>, true, "AlarmDetectorDirectionv20"},
    {"AlarmDetectorIntelligentMotionv20", "TZRPelluxIMInfo", &AnswersAll<IZRPelluxIMInfo, IZRPelluxTrackerBaseMotionInfo>,
     true, "AlarmDetectorIntelligentMotionv20"},
    {"AlarmDetectorTripwirev20", "TZRPelluxTripwireInfo",
     &AnswersAll<IZRPelluxTripwireInfo, IZRPelluxTrackerBaseMotionInfo>, true, "AlarmDetectorTripwirev20"},
    {"AlarmDetectorAbandonedObjectv20", "TZRPelluxAbandonedObjectInfo",
     &AnswersAll<IZRPelluxAbandonedObjectInfo, IZRPelluxMotionInfo>, false, "AlarmDetectorAbandonedObjectv20"},
    {"AlarmDetectorPeopleCounterv20", "TZRPelluxPeopleCounterInfo",
     &AnswersAll<IZRPelluxPeopleCounterInfo, IZRPelluxTripwireInfo>, true, "AlarmDetectorTripwirev20"},
    {"AlarmDetectorMultiTripwirev20", "TZRStravonMultiTripwireInfo",
     &AnswersAll<IZRStravonMultiTripwireInfo, IZRPelluxTrackerBaseMotionInfo>, true, "AlarmDetectorMultiTripwirev20"},
    {"AlarmDetectorRedStopv20", "TZRStravonRedStopInfo",
     &AnswersAll<IZRStravonRedStopInfo, IZRPelluxTrackerBaseMotionInfo>, true, "AlarmDetectorRedStopv20"},
    {"AlarmDetectorEmergencyLanev20", "TZRStravonEmergencyLaneInfo",
     &AnswersAll<IZRStravonEmergencyLaneInfo, IZRPelluxIMInfo>, true, "AlarmDetectorIntelligentMotionv20"},
    {"AlarmDetectorForbiddenZonev20", "TZRStravonForbiddenZoneInfo",
     &AnswersAll<IZRStravonForbiddenZoneInfo, IZRPelluxIMInfo>, true, "AlarmDetectorIntelligentMotionv20"},
    {"AlarmDetectorStopViolationv20", "TZRStravonStopPlateInfo",
     &AnswersAll<IZRStravonStopPlateInfo, IZRPelluxTripwireInfo>, true, "AlarmDetectorTripwirev20"},
    {"AlarmDetectorUTurnv20", "TZRStravonUTurnInfo", &AnswersAll<IZRStravonUTurnInfo, IZRPelluxTripwireInfo>, true,
     "AlarmDetectorTripwirev20"},
    {"AlarmDetectorWhiteLineViolationv20", "TZRStravonWhiteLineInfo",
     &AnswersAll<IZRStravonWhiteLineInfo, IZRPelluxTripwireInfo>, true, "AlarmDetectorTripwirev20"},
    {"AlarmDetectorWrongTurnv20", "TZRStravonWrongTurnInfo",
     &AnswersAll<IZRStravonWrongTurnInfo, IZRStravonMultiTripwireInfo>, true, "AlarmDetectorMultiTripwirev20"},
    {"AlarmDetectorWrongWayv20", "TZRStravonWrongWayInfo", &AnswersAll<IZRStravonWrongWayInfo, IZRPelluxDirectionInfo>,
     true, "AlarmDetectorDirectionv20"},
    {"AlarmDetectorStoppedObjectv20", "TZRStravonStoppedObjectInfo",
     &AnswersAll<IZRStravonStoppedObjectInfo, IZRPelluxTrackerBaseMotionInfo>, true, "AlarmDetectorStoppedObjectv20"},
    {"AlarmDetectorLanev20", "TZRStravonLaneInfo",
     &AnswersAll<IZRStravonLaneInfo, IZRStravonEmergencyLaneInfo, IZRPelluxIMInfo>, true,
     "AlarmDetectorIntelligentMotionv20"},
    {"AlarmDetectorTrafficLinev20", "TZRStravonTrafficLineInfo",
     &AnswersAll<IZRStravonTrafficLineInfo, IZRPelluxTripwireInfo>, true, "AlarmDetectorTripwirev20"},
    {"AlarmDetectorCongestionv20", "TZRStravonCongestionInfo",
     &AnswersAll<IZRStravonCongestionInfo, IZRStolenObjectInfo>, false, "AlarmDetectorStolenObjectv20"},
    {"AlarmDetectorTrafficFlowv20", "TZRStravonTrafficFlowInfo",
     &AnswersAll<IZRStravonTrafficFlowInfo, IZRStravonLaneInfo, IZRStravonEmergencyLaneInfo, IZRPelluxIMInfo>, true,
     "AlarmDetectorIntelligentMotionv20"},
};

} // namespace

TEST(SecondKinds, EveryFamilyCreatesItsInfoAnsweringItsInterfaces) {
  EXPECT_EQ(std::size(kSecondCases), SecondKinds().size());
  for (const TSecondCase &c : kSecondCases) {
    SCOPED_TRACE(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TSecondRecord(c.Name).Done(), nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), c.Name);
    EXPECT_STREQ(FindAnalyticsFamily(c.Name)->InfoClass, c.InfoClass);
    EXPECT_TRUE(c.Answers(info));
    EXPECT_EQ(bool(info.As<IZRPelluxTrackerBaseMotionInfo>()), c.TrackerBase);
    ASSERT_NE(info.As<IZRSecondInfo>()->SecondData(), nullptr);
    EXPECT_EQ(info.As<IZRSecondInfo>()->SecondData()->GetMotionDetectorClassName(), c.DataName);
    EXPECT_EQ(info->GetMaskBound().FRight, 0.0f) << "an empty record has no areas";
    const auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, 3, nullptr);
    EXPECT_TRUE(detector->UsePopUpSubMenu());
    EXPECT_EQ(detector->ObjectClass(), c.Name);
    EXPECT_TRUE(dynamic_cast<TZRPelluxDisplayDetectorSettings *>(CreateDisplayDetectorSettings(c.Name).get()));
  }
}

TEST(SecondKinds, TheFamiliesOwnOperationsAnswerThroughTheirInterfaces) {
  // Rotation: the lines in record order, each good as "IsGood" says.
  TSecondRecord r("AlarmDetectorRotationv20");
  r.Segment("Lines", Point(1, 2), Point(3, 4));
  r.Segment("Lines", Point(5, 6), Point(7, 8));
  ZRPtr<IZRData> good = r.Data()->WriteZRData("IsGood");
  good->AddBoolean(true);
  const ZRPtr<IZRPelluxRotationInfo> rotation = CreateMotionInfo(r.Done(), nullptr).As<IZRPelluxRotationInfo>();
  ASSERT_TRUE(rotation);
  ASSERT_EQ(rotation->GetLineCount(), 2);
  EXPECT_EQ(rotation->GetLineByIndex(1).FStart, Point(5, 6));
  EXPECT_TRUE(rotation->GetLineByIndex(0).FGood);
  EXPECT_FALSE(rotation->GetLineByIndex(1).FGood);
  EXPECT_THROW(rotation->GetLineByIndex(2), std::out_of_range);
  // Tripwire, also under a traffic name: the bound of the wire, none for fewer than two points.
  for (const char *name : {"AlarmDetectorTripwirev20", "AlarmDetectorUTurnv20"}) {
    const ZRPtr<IZRPelluxTripwireInfo> wire = CreateMotionInfo(WireRecord(name), nullptr).As<IZRPelluxTripwireInfo>();
    ASSERT_TRUE(wire) << name;
    TZRDXRect bound(-1, -1, -1, -1);
    ASSERT_TRUE(wire->GetLineBound(bound)) << name;
    EXPECT_LT(bound.FLeft, bound.FRight) << name;
  }
  TSecondRecord lone("AlarmDetectorTripwirev20");
  lone.Data()->WriteZRData("Lines");
  TZRDXRect untouched(-1, -2, -3, -4);
  EXPECT_FALSE(CreateMotionInfo(lone.Done(), nullptr).As<IZRPelluxTripwireInfo>()->GetLineBound(untouched));
  EXPECT_EQ(untouched.FTop, -2.0f);
  // Simple motion: the records, their size and detect ratios (0 outside the records).
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 4);
  res->WriteInteger("Height", 2);
  m.Data()->WriteZRData("Motions")->AddZRData()->WriteDouble("DetectPercent", 12.5);
  const ZRPtr<IZRSimpleMotionInfo> motion = CreateMotionInfo(m.Done(), nullptr).As<IZRSimpleMotionInfo>();
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->GetMaskCount(), 1);
  EXPECT_EQ(motion->GetMaskWidth(), 4);
  EXPECT_EQ(motion->GetMaskHeight(), 2);
  EXPECT_FLOAT_EQ(motion->GetDetectRatio(0), 12.5f);
  EXPECT_FLOAT_EQ(motion->GetDetectRatio(1), 0.0f);
}

TEST(SecondKinds, TheAreaFamiliesAreBoundedByTheirAreasAndRotationByNothing) {
  for (const char *name :
       {"AlarmDetectorCoverv20", "AlarmDetectorStolenObjectv20", "AlarmDetectorAbandonedObjectv20"}) {
    const TZRDXRect bound = CreateMotionInfo(MaskRecord(name, 0), nullptr)->GetMaskBound();
    EXPECT_TRUE(bound.FLeft == U(8) && bound.FTop == U(8) && bound.FRight == U(48) && bound.FBottom == U(48))
        << name << ": " << bound.FLeft << ", " << bound.FTop << ", " << bound.FRight << ", " << bound.FBottom;
  }
  TSecondRecord rotation("AlarmDetectorRotationv20");
  rotation.Masks({kArea}).Segment("Lines", Point(U(10), U(20)), Point(U(110), U(20)));
  EXPECT_EQ(CreateMotionInfo(rotation.Done(), nullptr)->GetMaskBound().FRight, 0.0f);
}

TEST_F(SecondDraw, EachRecordSendsItsPrimitives) {
  for (const TDrawCase &c : DrawCases()) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    Record();
    MaskOnlyView = c.MaskOnly;
    DrawThrough(c.Record(), c.WithTracker, c.Settings);
    MaskOnlyView = false;
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    SoftD3D9::SetRecording(Dev(), false);
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    const std::set<uint32_t> colours = ColoursOf(draws);
    std::string sent;
    for (uint32_t colour : colours) sent += Hex(colour) + " ";
    if (c.DrawsNothing) {
      EXPECT_TRUE(draws.empty()) << sent;
    }
    for (uint32_t want : c.Colours) EXPECT_TRUE(colours.count(want)) << Hex(want) << " not among " << sent;
    for (uint32_t unwanted : c.NoColours) EXPECT_FALSE(colours.count(unwanted)) << Hex(unwanted);
    for (const TProbe &p : c.Probes) {
      if (!p.Kind) {
        ExpectPixel(p.X, p.Y, p.Want, p.Tolerance);
        continue;
      }
      const TRgb got = Rgb(Pixel(p.X, p.Y));
      const int channel[3] = {got.R, got.G, got.B};
      const int i = p.Kind == 'R' ? 0 : p.Kind == 'G' ? 1 : 2;
      EXPECT_TRUE(channel[i] > channel[(i + 1) % 3] && channel[i] > channel[(i + 2) % 3])
          << "pixel (" << p.X << ", " << p.Y << "): (" << got.R << ", " << got.G << ", " << got.B << ") lacks "
          << p.Kind;
    }
  }
}

TEST_F(SecondDraw, RotationLinesTakeTheColourOfTheirOwnFlagAndAWidthByThePanel) {
  // Two level lines, the upper good, the lower bad; each is one quad reaching the line width to either side.
  TSecondRecord r("AlarmDetectorRotationv20");
  for (int y : {20, 50}) r.Segment("Lines", Point(U(10), U(y)), Point(U(110), U(y)));
  ZRPtr<IZRData> good = r.Data()->WriteZRData("IsGood");
  good->AddBoolean(true);
  good->AddBoolean(false);
  const ZRPtr<IZRData> record = r.Done();
  // The panel's width over 320, within 0.5 .. 2.5 pixels.
  for (const auto &[panel, width] : {std::pair{128, 0.5f}, {640, 2.0f}, {1920, 2.5f}}) {
    SCOPED_TRACE(panel);
    Record();
    DrawThrough(record, false, kMasksOn);
    Record();
    Detector->Draw(InitRenderingData(TZRDXRect(0, 0, float(panel), float(panel) * 7 / 8), rt0, false),
                   Settings.get());
    const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      float top = 1e9f, bottom = -1e9f;
      for (size_t k = 0; k < draws[i].VertexCount(); ++k) {
        const TZRScreenVertex v = draws[i].Vertex<TZRScreenVertex>(k);
        EXPECT_EQ(v.Color, i == 0 ? 0x8000FF00u : 0x80FF0000u) << "line " << i;
        top = std::min(top, v.Position.y);
        bottom = std::max(bottom, v.Position.y);
      }
      EXPECT_NEAR(bottom - top, 2 * width, 0.01f) << "line " << i;
    }
  }
}

TEST_F(SecondDraw, AbandonedObjectsAreMarkedAtTheirCornersWithTheMasksShownAlsoWithoutAreas) {
  // An object at its full alarm, (70, 60) - (100, 90) on the target, in a record without areas.
  TSecondRecord r("AlarmDetectorAbandonedObjectv20");
  AddAbandonedObject(r, PixelBox(70, 60, 30, 30));
  const ZRPtr<IZRData> record = r.Done();
  Record();
  DrawThrough(record, false, {});
  EXPECT_TRUE(Draws().empty()) << "drawn with the default settings";
  Record();
  DrawThrough(record, false, kMasksOn);
  const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
  // Eight marks, 3 pixels long (a tenth of the side), each a quad reaching 2 pixels to either side of its line;
  // the first runs right from the top left corner.
  ASSERT_EQ(draws.size(), 8u);
  auto extent = [](const SoftD3D9::TRecordedDraw &ADraw) {
    TZRDXRect r(1e9f, 1e9f, -1e9f, -1e9f);
    for (size_t k = 0; k < ADraw.VertexCount(); ++k) {
      const TZRScreenVertex v = ADraw.Vertex<TZRScreenVertex>(k);
      EXPECT_EQ(v.Color, 0x80FF0000u);
      r = TZRDXRect(std::min(r.FLeft, v.Position.x), std::min(r.FTop, v.Position.y),
                    std::max(r.FRight, v.Position.x), std::max(r.FBottom, v.Position.y));
    }
    return r;
  };
  const TZRDXRect mark = extent(draws[0]);
  EXPECT_NEAR(mark.FRight - mark.FLeft, 3, 0.6f);
  EXPECT_NEAR(mark.FBottom - mark.FTop, 4, 0.01f);
  float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
  for (const SoftD3D9::TRecordedDraw &d : draws) {
    const TZRDXRect r = extent(d);
    left = std::min(left, r.FLeft);
    top = std::min(top, r.FTop);
    right = std::max(right, r.FRight);
    bottom = std::max(bottom, r.FBottom);
  }
  EXPECT_NEAR(left, 68, 0.6f);
  EXPECT_NEAR(top, 58, 0.6f);
  EXPECT_NEAR(right, 102, 0.6f);
  EXPECT_NEAR(bottom, 92, 0.6f);
}

TEST_F(SecondDraw, TheAreaAndLineFamiliesDrawNothingWithSettingsAsMade) {
  for (const char *name : {"AlarmDetectorCoverv20", "AlarmDetectorStolenObjectv20", "AlarmDetectorAbandonedObjectv20",
                           "AlarmDetectorRotationv20"}) {
    SCOPED_TRACE(name);
    TSecondRecord r(name);
    r.Alarm(100).Masks({kArea}).Segment("Lines", Point(U(10), U(20)), Point(U(110), U(20)));
    DrawThrough(r.Done(), false, kMasksOn);
    Settings = CreateDisplayDetectorSettings(name);
    Record();
    Detector->Draw(View(), Settings.get());
    EXPECT_TRUE(Draws().empty());
  }
}

TEST(SecondColours, AlarmPercentGivesTheFigureAndAreaColours) {
  const std::pair<double, uint32_t> cases[] = {{0, 0x6000C800}, {50, 0x70806400}, {100, 0x80FF0000}, {150, 0x8FFF0000}};
  for (const auto &[percent, colour] : cases) {
    SCOPED_TRACE(percent);
    EXPECT_EQ(PelluxAlarmARGB(percent), colour);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(MaskRecord("AlarmDetectorCoverv20", percent), nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info.As<IZRSecondInfo>()->SecondData()->AlarmColor(), colour);
  }
  // Without "AlarmPercent" the 0 % colours.
  const ZRPtr<IZRMotionInfo> plain = CreateMotionInfo(TSecondRecord("AlarmDetectorCoverv20").Done(), nullptr);
  EXPECT_EQ(plain.As<IZRSecondInfo>()->SecondData()->AlarmColor(), 0x6000C800u);
  EXPECT_EQ(plain.As<IZRSecondInfo>()->SecondData()->AlarmBorderColor(), 0x8000C800u);
}

TEST(SecondFigures, FiguresAreTheTrackersObjectsTheRecordNames) {
  const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000003}");
  TSecondRecord r("AlarmDetectorStoppedObjectv20");
  r.Figure(5, 50).Figure(77, 0).Figure(6, 150);
  const ZRPtr<IZRVideoFrame> frame = FrameWith({{TrackerDetectorID, TrackerScene()}, {id, r.Done()}});
  ASSERT_TRUE(frame->GetMotionInfos().GetMotionInfo(TrackerDetectorID).As<IZRPelluxTrackerInfo>());
  const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->GetKorviFigureCount(), 2u) << "77 is unknown to the tracker";
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->ID(), 5);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->Color(), 0x70806400u);
  EXPECT_EQ(info->GetKorviFigureByIndex(1)->Color(), 0x8FFF0000u);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->Rect(), PixelBox(20, 20, 30, 30));
  // Only figures at most 100 % count as alarmed.
  TZRDXRect bound;
  ASSERT_TRUE(info.As<IZRPelluxTrackerBaseMotionInfo>()->GetAlarmedFiguresBound(bound));
  EXPECT_EQ(bound.FLeft, float(PixelBox(20, 20, 30, 30).left));
  EXPECT_EQ(bound.FRight, float(PixelBox(20, 20, 30, 30).right));
  // A classic tracker record of the same objects is no source of version-2.0 figures.
  const ZRPtr<IZRVideoFrame> classic = FrameWith({{TrackerDetectorID, TrackerScene(true)}, {id, r.Done()}});
  ASSERT_TRUE(classic->GetMotionInfos().GetMotionInfo(TrackerDetectorID).As<IZRTrackerInfo>());
  const ZRPtr<IZRMotionInfo> beside = classic->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->GetKorviFigureCount(), 0u);
  // Without a tracker record: no figures, and the bound answers False with its inverted start.
  const ZRPtr<IZRMotionInfo> alone = CreateMotionInfo(r.Done(), nullptr);
  EXPECT_EQ(alone->GetKorviFigureCount(), 0u);
  EXPECT_FALSE(alone.As<IZRPelluxTrackerBaseMotionInfo>()->GetAlarmedFiguresBound(bound));
  EXPECT_EQ(bound.FLeft, 2147483648.0f);
  EXPECT_EQ(bound.FRight, -2147483648.0f);
}

TEST(SecondFigures, AFigureAtExactly100PercentIsAlarmedAndOneJustAboveIsNot) {
  const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000003}");
  const TRect six = PixelBox(70, 60, 30, 30);
  const std::tuple<double, bool, float> cases[] = {
      {100, true, float(six.right)}, {100.01, false, -2147483648.0f}, {99.99, true, float(six.right)}};
  for (const auto &[percent, alarmed, right] : cases) {
    SCOPED_TRACE(percent);
    TSecondRecord r("AlarmDetectorStoppedObjectv20");
    r.Figure(6, percent);
    const ZRPtr<IZRVideoFrame> frame = FrameWith({{TrackerDetectorID, TrackerScene()}, {id, r.Done()}});
    const ZRPtr<IZRMotionInfo> info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
    ASSERT_EQ(info->GetKorviFigureCount(), 1u);
    TZRDXRect bound;
    EXPECT_EQ(info.As<IZRPelluxTrackerBaseMotionInfo>()->GetAlarmedFiguresBound(bound), alarmed);
    EXPECT_EQ(bound.FRight, right);
  }
}

TEST(SecondData, RecordsReadTheirKeys) {
  // Tripwire: direction compared exactly, crossed indexes inside the points only.
  const ZRPtr<IZRMotionInfo> wire = CreateMotionInfo(WireRecord("AlarmDetectorTripwirev20"), nullptr);
  auto &w = static_cast<TZRPelluxTripwireInfoData &>(*wire.As<IZRSecondInfo>()->SecondData());
  EXPECT_EQ(w.FMask.size(), 3u);
  EXPECT_EQ(w.FLineColors, (TZRColorArray{ZRSecondWireIdleColor, ZRSecondWireCrossedColor, ZRSecondWireIdleColor}));
  EXPECT_EQ(w.FForbiddenDirection, twfLeftToRight);
  TSecondRecord lower("AlarmDetectorTripwirev20");
  lower.Data()->WriteString("AlarmDirection", "lefttoright");
  auto lowerInfo = CreateMotionInfo(lower.Done(), nullptr);
  EXPECT_EQ(static_cast<TZRPelluxTripwireInfoData &>(*lowerInfo.As<IZRSecondInfo>()->SecondData()).FForbiddenDirection,
            twfBoth);
  EXPECT_EQ(static_cast<TZRPelluxTripwireInfoData &>(*lowerInfo.As<IZRSecondInfo>()->SecondData()).FLineColors.size(),
            1u);
  // People counter: the counts by direction, "Line" as the wire, rectangles up to the last present.
  TSecondRecord pc("AlarmDetectorPeopleCounterv20");
  pc.Data()->WriteInteger("LeftToRight", 3);
  pc.Data()->WriteInteger("RightToLeft", 5);
  pc.Segment("Lines", Point(1, 2), Point(3, 4));
  ZRPtr<IZRData> last = pc.Data()->WriteZRData("Last");
  last->WriteInteger("X0", 10);
  last->WriteInteger("X1", 20);
  auto pcInfo = CreateMotionInfo(pc.Done(), nullptr);
  auto &p = static_cast<TZRPelluxPeopleCounterInfoData &>(*pcInfo.As<IZRSecondInfo>()->SecondData());
  EXPECT_EQ(p.FTripCountRight, 3);
  EXPECT_EQ(p.FTripCountLeft, 5);
  ASSERT_EQ(p.FRects.size(), 3u);
  EXPECT_EQ(p.FRects[0], Rect(0, 0, 0, 0));
  EXPECT_EQ(p.FRects[2], Rect(10, 0, 20, 0));
  EXPECT_EQ(p.GetMotionDetectorClassName(), "AlarmDetectorTripwirev20");
  // A wire of fewer than two points has no line bound.
  TSecondRecord one("AlarmDetectorTripwirev20");
  one.Data()->WriteZRData("Lines");
  EXPECT_EQ(CreateMotionInfo(one.Done(), nullptr)->GetMaskBound().FRight, 0.0f);
  EXPECT_GT(wire->GetMaskBound().FRight, 0.0f);
  // Abandoned objects: the alarm key with its trailing blank; without it 0 %.
  TSecondRecord ab("AlarmDetectorAbandonedObjectv20");
  ZRPtr<IZRData> objects = ab.Data()->WriteZRData("AbandonedObjects");
  objects->AddZRData()->WriteDouble("AlarmPercent ", 100);
  objects->AddZRData()->WriteDouble("AlarmPercent", 100);
  auto abInfo = CreateMotionInfo(ab.Done(), nullptr);
  auto &a = static_cast<TZRAbandonedObjectInfoData &>(*abInfo.As<IZRSecondInfo>()->SecondData());
  ASSERT_EQ(a.AbandonedObjectCount(), 2);
  EXPECT_EQ(a.GetAbandonedObjectByIndex(0).FColor, 0x80FF0000u);
  EXPECT_EQ(a.GetAbandonedObjectByIndex(1).FColor, 0x6000C800u);
  // A record of more abandoned objects than a record's figures reads the first of them only.
  TSecondRecord many("AlarmDetectorAbandonedObjectv20");
  ZRPtr<IZRData> crowd = many.Data()->WriteZRData("AbandonedObjects");
  for (int32_t i = 0; i < ZRMaxFiguresPerRecord + 100; ++i) crowd->AddZRData()->WriteInt64("Id", i);
  auto manyInfo = CreateMotionInfo(many.Done(), nullptr);
  auto &m = static_cast<TZRAbandonedObjectInfoData &>(*manyInfo.As<IZRSecondInfo>()->SecondData());
  ASSERT_EQ(m.AbandonedObjectCount(), ZRMaxFiguresPerRecord);
  EXPECT_EQ(m.GetAbandonedObjectByIndex(ZRMaxFiguresPerRecord - 1).FID, ZRMaxFiguresPerRecord - 1);
  // "Resolution" outside 1..MaxSecondTextureSize is not taken.
  for (const auto &[width, height, taken] :
       {std::tuple{1920, 1080, true}, {0, 1080, false}, {5000, 10, false}, {-4, 4, false}, {4096, 4096, true}}) {
    TSecondRecord m("AlarmDetectorMotionv20");
    ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
    res->WriteInteger("Width", width);
    res->WriteInteger("Height", height);
    auto motion = CreateMotionInfo(m.Done(), nullptr);
    auto &d = static_cast<TZRSimpleMotionInfoData &>(*motion.As<IZRSecondInfo>()->SecondData());
    EXPECT_EQ(d.GetMaskWidth(), taken ? width : 0) << width << "x" << height;
    EXPECT_EQ(d.FResolution.cx, taken ? width : 0) << width << "x" << height;
  }
  EXPECT_FLOAT_EQ(RotationLineWidth(640), 2);
  EXPECT_FLOAT_EQ(RotationLineWidth(100), 0.5);
  EXPECT_FLOAT_EQ(RotationLineWidth(1920), 2.5);
}

TEST(SecondData, ADirectionThatIsNoNumberReadsAsAMissingOne) {
  // A missing angle is -1, which draws no direction; an infinite or NaN one would become an arrow of no
  // coordinates.
  for (const double degree : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(degree);
    TSecondRecord r("AlarmDetectorDirectionv20");
    r.Data()->WriteDouble("AlarmDirectionDeg", degree);
    r.Data()->WriteDouble("AlarmDirectionDegRange", degree);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    auto &d = static_cast<TZRPelluxDirectionInfoData &>(*info.As<IZRSecondInfo>()->SecondData());
    EXPECT_EQ(d.FAlarmDirectionDeg, -1);
    EXPECT_EQ(d.FDeltaDeg, -1);
  }
}

TEST(SecondData, MotionMapsAreReadWithinTheirOwnRows) {
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 4);
  res->WriteInteger("Height", 3);
  ZRPtr<IZRData> motions = m.Data()->WriteZRData("Motions");
  motions->AddZRData()->WriteZRMem("Motion", GreyMapMem(2, 2, {1, 0, 0, 1}));
  motions->AddZRData()->WriteDouble("DetectPercent", 0.25);
  auto info = CreateMotionInfo(m.Done(), nullptr);
  auto &d = static_cast<TZRSimpleMotionInfoData &>(*info.As<IZRSecondInfo>()->SecondData());
  ASSERT_EQ(d.GetMaskCount(), 2);
  std::vector<uint32_t> texels(4 * 3, 0xDEADBEEF);
  d.FillMotionTexels(0, reinterpret_cast<uint8_t *>(texels.data()), 16);
  // The 2 x 2 map fills the top-left corner; the rest of the 4 x 3 texture is 0.
  EXPECT_EQ(texels, (std::vector<uint32_t>{ZRMotionPixelColor, 0, 0, 0, 0, ZRMotionPixelColor, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(d.GetDetectRatio(1), 0.25f);
  EXPECT_EQ(d.GetDetectRatio(-1), 0);
  EXPECT_EQ(d.GetDetectRatio(2), 0);
}

TEST(SecondData, AFrameReadsNoMoreMotionRecordsThanItsLayerTakes) {
  // Records past the bound are neither read nor decoded: the first ones keep their own values, in order, and one
  // debug line tells of the cut.
  test_support::TDebugLog log;
  for (const int32_t count : {ZRMaxMotionRecords, ZRMaxMotionRecords + 1, 4000}) {
    SCOPED_TRACE(count);
    TSecondRecord m("AlarmDetectorMotionv20");
    ZRPtr<IZRData> motions = m.Data()->WriteZRData("Motions");
    for (int32_t i = 0; i < count; ++i) {
      ZRPtr<IZRData> item = motions->AddZRData();
      item->WriteZRMem("Motion", GreyMapMem(2, 1, {1, 0}));
      item->WriteDouble("DetectPercent", i);
    }
    auto info = CreateMotionInfo(m.Done(), nullptr);
    auto &d = static_cast<TZRSimpleMotionInfoData &>(*info.As<IZRSecondInfo>()->SecondData());
    ASSERT_EQ(d.GetMaskCount(), ZRMaxMotionRecords);
    EXPECT_FLOAT_EQ(d.GetDetectRatio(ZRMaxMotionRecords - 1), float(ZRMaxMotionRecords - 1));
    EXPECT_TRUE(d.FData.back().FImage);
  }
  EXPECT_EQ(log.Count("Motion maps: more records than one frame's layer takes"), 1);
}

namespace {

// A key frame of a 200 x 100 picture whose camera display settings turn it by ARotation.
ZRPtr<IZRVideoFrame> TurnedFrame(TZRRotationType ARotation) {
  ZRPtr<IZRData> record = classictest::CustomFrameRecord(200, 100);
  record->WriteZRData("DisplaySettings")
      ->WriteEnum("RotationType", EnumTypeInfo<TZRRotationType>(), ARotation);
  return classictest::FrameOfRecord(record);
}

} // namespace

TEST(SecondData, TheSourceFramesQuarterTurnsTurnTheMotionAreas) {
  // The area's pixels on the 200 x 100 picture are (50, 20), (100, 20), (100, 80); a quarter turn carries
  // them onto the turned picture, 100 pixels wide, and back into its virtual units.
  const std::vector<TPoint> area = {Point(2500, 1000), Point(5000, 1000), Point(5000, 4000)};
  const struct {
    TZRRotationType Rotation;
    std::vector<TPoint> Want;
  } cases[] = {
      {rt0, area},
      {rt90, {Point(8000, 5000), Point(8000, 10000), Point(2000, 10000)}},
      {rt180, area},
      {rt270, {Point(2000, 15000), Point(2000, 10000), Point(8000, 10000)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(GetEnumNameIfValid(EnumTypeInfo<TZRRotationType>(), c.Rotation));
    TSecondRecord m("AlarmDetectorMotionv20");
    m.Data()->WriteZRData("Motions")->AddZRData()->WriteZRData("Masks")->AddInt16Array(Int16Pairs(area));
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(m.Done(), TurnedFrame(c.Rotation));
    ASSERT_TRUE(info);
    auto &d = static_cast<TZRSimpleMotionInfoData &>(*info.As<IZRSecondInfo>()->SecondData());
    EXPECT_EQ(d.FRotateType, c.Rotation);
    ASSERT_EQ(d.GetMaskCount(), 1);
    EXPECT_EQ(d.FData[0].FMask, TZRMask{c.Want});
  }
}

TEST(SecondKinds, StripeFillByRow) {
  const std::pair<const char *, bool> cases[] = {{"AlarmDetectorIntelligentMotionv20", false},
                                                 {"AlarmDetectorEmergencyLanev20", true},
                                                 {"AlarmDetectorForbiddenZonev20", true},
                                                 {"AlarmDetectorLanev20", true},
                                                 {"AlarmDetectorTrafficFlowv20", false},
                                                 {"AlarmDetectorEntryv20", false}};
  for (const auto &[name, stripe] : cases) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(EntryRecord(name), nullptr);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(SecondInfoOf(info.Get())->UseStripTexture(), stripe) << name;
  }
}

namespace {

std::vector<std::string> ItemTexts(TZRBaseDisplayDetector &ADetector, TZRBaseDisplayDetectorSettings *ASettings,
                                   ZRPtr<TZRInterfaceList> *AItems = nullptr) {
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  ADetector.OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, ASettings);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < items->GetCount(); ++i) texts.push_back(items->GetItem(i).As<IZRDisplayDropDownMenu>()->GetText());
  if (AItems) *AItems = items;
  return texts;
}

ZRPtr<IZRData> WithOSD(ZRPtr<IZRData> ARecord, uint32_t AColour = kOSDLineColour) {
  ARecord->ReadZRData("Data")->WriteZRData("OSD", EmbeddedOSD(AColour));
  return ARecord;
}

} // namespace

TEST(SecondSettings, RoundTripAndDefaultsOfAnEmptyNode) {
  for (const TZRSecondKind *kind : SecondKinds()) {
    SCOPED_TRACE(kind->Name);
    auto settings = CreateDisplayDetectorSettings(kind->Name);
    auto *pellux = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(settings.get());
    ASSERT_TRUE(pellux);
    // An empty node: the OSD off, the tracker base's switches on, each row at its load default.
    settings->LoadFromZRData(NewZRData());
    EXPECT_FALSE(pellux->OSDEnable());
    if (auto *tracker = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(settings.get())) {
      EXPECT_TRUE(tracker->ShowMask());
      EXPECT_TRUE(tracker->ShowFigures());
    }
    auto *values = dynamic_cast<TZRSecondSettingValues *>(settings.get());
    ASSERT_TRUE(values);
    for (const TZRSecondSettingRow &row : SecondSettingRows(*kind)) EXPECT_EQ(values->Value(row.Option), row.LoadDefault) << row.Key;
    // Every value flipped survives a save and a load into fresh settings.
    pellux->SetOSDEnable(true);
    for (const TZRSecondSettingRow &row : SecondSettingRows(*kind)) values->SetValue(row.Option, !row.LoadDefault);
    const ZRPtr<IZRData> saved = settings->SaveToZRData();
    auto again = CreateDisplayDetectorSettings(kind->Name);
    again->LoadFromZRData(saved);
    EXPECT_TRUE(dynamic_cast<TZRPelluxDisplayDetectorSettings *>(again.get())->OSDEnable());
    for (const TZRSecondSettingRow &row : SecondSettingRows(*kind))
      EXPECT_EQ(dynamic_cast<TZRSecondSettingValues *>(again.get())->Value(row.Option), !row.LoadDefault) << row.Key;
    // Only the people counter keeps no OSD layer settings.
    EXPECT_EQ(saved->IndexOf("OSD") >= 0, std::string(kind->Name) != "AlarmDetectorPeopleCounterv20");
    EXPECT_GE(saved->IndexOf("OSDEnable"), 0);
  }
  // The motion layer is stored on and its areas off, as made and as loaded from an empty node.
  auto motion = CreateDisplayDetectorSettings("AlarmDetectorMotionv20");
  for (int loaded = 0; loaded < 2; ++loaded) {
    if (loaded) motion->LoadFromZRData(NewZRData());
    const ZRPtr<IZRData> stored = motion->SaveToZRData();
    EXPECT_FALSE(stored->ReadBoolean("ShowMask", true)) << loaded;
    EXPECT_TRUE(stored->ReadBoolean("ShowMotionInfos", false)) << loaded;
  }
  // The tripwire's forbidden directions are stored as "ShowDirs"; the people counter is made with them off but
  // loads a node without the key as on.
  auto wire = CreateDisplayDetectorSettings("AlarmDetectorTripwirev20");
  EXPECT_GE(wire->SaveToZRData()->IndexOf("ShowDirs"), 0);
  auto counter = CreateDisplayDetectorSettings("AlarmDetectorPeopleCounterv20");
  EXPECT_FALSE(dynamic_cast<TZRSecondSettingValues *>(counter.get())->Value(soShowForbiddenDirections));
  counter->LoadFromZRData(NewZRData());
  EXPECT_TRUE(dynamic_cast<TZRSecondSettingValues *>(counter.get())->Value(soShowForbiddenDirections));
}

TEST(SecondMenus, ItemsByRowAndTheOSDItem) {
  struct TCase {
    const char *Name;
    bool WithOSD;
    std::vector<std::string> Items;
  };
  const TCase cases[] = {
      {"AlarmDetectorTripwirev20", false, {"Show TripWire", "Show Figures", "Show Forbidden Directions"}},
      {"AlarmDetectorPeopleCounterv20", true, {"Show TripWire", "Show Figures"}},
      {"AlarmDetectorStopViolationv20", true, {"Show TripWire", "Show Figures", "Show Forbidden Directions"}},
      {"AlarmDetectorStoppedObjectv20", true, {"OSD", "Show Masks", "Show Figures"}},
      {"AlarmDetectorCoverv20", true, {"OSD", "Show Masks"}},
      {"AlarmDetectorRotationv20", false, {"Show Lines"}},
      {"AlarmDetectorMotionv20", false, {"Show Motion Infos", "Show Masks"}},
      {"AlarmDetectorTrafficFlowv20", true, {"Show Masks", "Show Figures"}},
      {"AlarmDetectorMultiTripwirev20", false, {"Show Tripwires", "Show Figures", "Show Sequence Numbers"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ZRPtr<IZRData> record = TSecondRecord(c.Name).Done();
    if (c.WithOSD) record = WithOSD(record);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    ASSERT_TRUE(info);
    auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    auto settings = CreateDisplayDetectorSettings(c.Name);
    EXPECT_EQ(ItemTexts(*detector, settings.get()), c.Items);
  }
}

TEST(SecondMenus, TheOSDItemOffIsNotEnabledYetItsClickTurnsTheOSDOn) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0)), nullptr);
  auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
  auto settings = CreateDisplayDetectorSettings("AlarmDetectorCoverv20");
  ZRPtr<TZRInterfaceList> items;
  ItemTexts(*detector, settings.get(), &items);
  const ZRPtr<IZRDisplayDropDownMenu> osd = items->GetItem(0).As<IZRDisplayDropDownMenu>();
  EXPECT_EQ(osd->GetCheckState(), dcsNonChecked);
  EXPECT_FALSE(osd->GetHasSubItems());
  EXPECT_FALSE(osd->GetEnabled());
  EXPECT_TRUE(osd->GetAlwaysLast());
  osd->OnClick();
  EXPECT_TRUE(dynamic_cast<TZRPelluxDisplayDetectorSettings *>(settings.get())->OSDEnable());
  // On: checked, with the OSD detector's "Show Layers" below it.
  ItemTexts(*detector, settings.get(), &items);
  const ZRPtr<IZRDisplayDropDownMenu> on = items->GetItem(0).As<IZRDisplayDropDownMenu>();
  EXPECT_EQ(on->GetCheckState(), dcsChecked);
  ASSERT_TRUE(on->GetHasSubItems() && on->GetOnCollectItems());
  ZRPtr<TZRInterfaceList> sub = NewInterfaceList();
  bool autoID = false;
  on->GetOnCollectItems()(on, *sub, autoID);
  ASSERT_EQ(sub->GetCount(), 1);
  const ZRPtr<IZRDisplayDropDownMenu> layers = sub->GetItem(0).As<IZRDisplayDropDownMenu>();
  EXPECT_EQ(layers->GetText(), "Show Layers");
  EXPECT_EQ(layers->GetID(), 0);
  EXPECT_EQ(layers->GetCheckState(), dcsNoChackable);
  // "Show Layers" hands the nested layer settings to the handler the codec sets.
  TZRPelluxOSDDisplayDetectorSettings *shown = nullptr;
  dynamic_cast<TZRPelluxDisplayDetector &>(*detector).SetOSDOnShowLayersWindows(
      [&](TZRPelluxOSDDisplayDetectorSettings *ASender) { shown = ASender; });
  layers->OnClick();
  EXPECT_EQ(shown, dynamic_cast<TZRPelluxDisplayDetectorSettings *>(settings.get())->PelluxOSDSettings());
}

// The "OSD" item and its sub-items held on after their detector went (a host's menu kept open, a detector made
// anew after a jump): collecting the sub-items finds nothing, and the items' clicks touch nothing freed ("Show
// Layers" still hands the settings, which live on, to the handler the codec set).
TEST(SecondMenus, TheOSDItemOutlivingItsDetectorCollectsNothing) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0)), nullptr);
  auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
  auto settings = CreateDisplayDetectorSettings("AlarmDetectorCoverv20");
  dynamic_cast<TZRPelluxDisplayDetectorSettings &>(*settings).SetOSDEnable(true);
  int shown = 0;
  dynamic_cast<TZRPelluxDisplayDetector &>(*detector).SetOSDOnShowLayersWindows(
      [&](TZRPelluxOSDDisplayDetectorSettings *) { ++shown; });
  ZRPtr<TZRInterfaceList> items;
  ItemTexts(*detector, settings.get(), &items);
  const ZRPtr<IZRDisplayDropDownMenu> osd = items->GetItem(0).As<IZRDisplayDropDownMenu>();
  ASSERT_TRUE(osd->GetOnCollectItems());
  ZRPtr<TZRInterfaceList> sub = NewInterfaceList();
  bool autoID = false;
  osd->GetOnCollectItems()(osd, *sub, autoID);
  ASSERT_EQ(sub->GetCount(), 1);
  const ZRPtr<IZRDisplayDropDownMenu> layers = sub->GetItem(0).As<IZRDisplayDropDownMenu>();
  detector.reset();
  ZRPtr<TZRInterfaceList> again = NewInterfaceList();
  osd->GetOnCollectItems()(osd, *again, autoID);
  EXPECT_EQ(again->GetCount(), 0);
  layers->OnClick();
  EXPECT_EQ(shown, 1);
  osd->OnClick();
  EXPECT_FALSE(dynamic_cast<TZRPelluxDisplayDetectorSettings &>(*settings).OSDEnable());
}

namespace {

// A 24-bit BMP file of 40 x 40 pixels: columns 0..19 yellow, 20..39 black.
void WriteStripePicture(const std::string &AFileName) {
  constexpr int32_t kSide = 40, kRow = kSide * 3, kPixels = kRow * kSide;
  std::vector<uint8_t> f;
  auto put = [&f](uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) f.push_back(uint8_t(AValue >> (8 * i)));
  };
  f.push_back('B'), f.push_back('M');
  put(54 + kPixels, 4), put(0, 4), put(54, 4);
  put(40, 4), put(kSide, 4), put(kSide, 4), put(1, 2), put(24, 2), put(0, 4), put(kPixels, 4);
  for (int i = 0; i < 4; ++i) put(0, 4); // resolution and palette counts
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) put(x < kSide / 2 ? 0x00FFFF00 : 0, 3); // blue, green, red
  std::ofstream(AFileName, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
}

// Drawing on a device that has the branding's traffic stripe texture.
class SecondStripeDraw : public SecondDraw {
protected:
  void SetUp() override {
    SecondDraw::SetUp();
    const std::string file = ::testing::TempDir() + "korvane_stripes.bmp";
    WriteStripePicture(file);
    GetClientOEMHandler()->AddPicture("TrafficStripePattern", file);
    // As the codec library does at start: the global textures come from no host's image collection.
    UseDummyImageLink();
    InitZRDirectXTexturesUnit();
    Dev()->EndScene();
    DX = std::make_unique<TZRDirectX>(nullptr, 0, "Striped", false, kWidth, kHeight, true, true);
    ASSERT_TRUE(DX->Valid()) << DX->FormattedErrors();
    ASSERT_GT(DX->TrafficStripeTextureID(), 0);
    Dev()->BeginScene();
    Clear(kBlack);
  }
  void TearDown() override {
    SecondDraw::TearDown();
    FreeClientOEMHandler();
  }
};

} // namespace

TEST_F(SecondStripeDraw, TheLaneFamiliesFillTheirAreasWithTheStripesAndTheOthersPlainly) {
  // The areas (8..48 on both axes) at alarm 0 %: the fill 0x6000C800, over black, or through the stripe
  // texture, whose texels are opaque (the texture's alpha counts): the fill's colour times the texel. The
  // stripe repeats every 40 pixels, so columns 10 and 30 of the area show its yellow and its black half.
  const TRgb area{0, Blend(0xC8, 0, 0x60), 0}, yellow{0, 0xC8, 0}, none{0, 0, 0};
  struct TCase {
    const char *Name;
    TRgb At10, At30;
  } cases[] = {
      {"AlarmDetectorEmergencyLanev20", yellow, none},
      {"AlarmDetectorForbiddenZonev20", yellow, none},
      {"AlarmDetectorLanev20", yellow, none},
      {"AlarmDetectorTrafficFlowv20", area, area},
      {"AlarmDetectorIntelligentMotionv20", area, area},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    DrawThrough(TSecondRecord(c.Name).Alarm(0).Masks({kArea}).Done(), false, {});
    ExpectRestingStates();
    ExpectPixel(10, 20, c.At10);
    ExpectPixel(30, 20, c.At30);
    ExpectPixel(60, 20, none);
  }
}

TEST_F(SecondDraw, AFigureWithADirectionGetsItsArrowFromItsCentre) {
  // Object 5 (20, 20, 30 x 30, centre (35, 35)) moves 20 units a second to the right: a yellow arrow with a
  // red outline from its centre to (55, 35); nothing left of the centre.
  const ZRPtr<IZRData> scene = TrackerScene();
  const ZRPtr<IZRData> vector =
      scene->ReadZRData("Data")->ReadZRData("Figures")->ReadZRDatas().front()->WriteZRData("DirectionVector");
  vector->WriteInteger("X", 20);
  vector->WriteInteger("Y", 0);
  TSecondRecord r("AlarmDetectorStoppedObjectv20");
  r.Figure(5, 0);
  const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000002}");
  const ZRPtr<IZRVideoFrame> frame = FrameWith({{TrackerDetectorID, scene}, {id, r.Done()}});
  Info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
  ASSERT_TRUE(Info);
  ASSERT_TRUE(Info->GetKorviFigureByIndex(0) && Info->GetKorviFigureByIndex(0)->HasDirection());
  Detector = CreateDisplayDetectorForMotionInfo(id, Info, -1, DX.get());
  Settings = CreateDisplayDetectorSettings(Info->GetClassName());
  Record();
  Detector->Draw(View(), Settings.get());
  const std::set<uint32_t> colours = ColoursOf(Draws());
  SoftD3D9::SetRecording(Dev(), false);
  EXPECT_TRUE(colours.count(0xFFFFFF00));
  ExpectPixel(46, 35, {255, 255, 0}, 8);
  ExpectPixel(26, 35, kNone);
}

// A version-2.0 detector handed an info of another interface (here the classic tracker's) raises the
// interface-cast error when made, updated or drawn; no info at all is no error. A refused update leaves the
// detector and both infos as they were.
TEST_F(SecondDraw, AnInfoOfAnotherInterfaceIsTheInterfaceCastError) {
  const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000004}");
  const ZRPtr<IZRMotionInfo> classic = CreateMotionInfo(TrackerScene(true), nullptr);
  ASSERT_TRUE(classic);
  ASSERT_FALSE(classic.As<IZRPelluxMotionInfo>());
  auto expectCastError = [](const std::function<void()> &ACall) {
    try {
      ACall();
      ADD_FAILURE() << "no error";
    } catch (const EIntfCastError &e) {
      EXPECT_STREQ(e.what(), "Interface not supported");
    }
  };
  for (const ZRPtr<IZRData> &record : {MaskRecord("AlarmDetectorCoverv20", 0), TrackerScene()}) {
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    ASSERT_TRUE(info);
    const std::string name = info->GetClassName();
    SCOPED_TRACE(name);
    expectCastError([&] { CreateDisplayDetector(id, name, classic, -1, DX.get()); });
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(id, info, -1, DX.get());
    ASSERT_TRUE(dynamic_cast<TZRPelluxDisplayDetector *>(detector.get()));
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(name);
    EXPECT_NO_THROW(detector->Draw(View(), settings.get()));
    const int32_t surface = classic->GetSourceSurface();
    expectCastError([&] { detector->UpDate(classic, surface + 7); });
    EXPECT_EQ(detector->MotionInfo(), info);
    EXPECT_EQ(detector->ObjectClass(), name);
    EXPECT_EQ(classic->GetSourceSurface(), surface);
    EXPECT_NO_THROW(detector->Draw(View(), settings.get()));
    detector->SetMotionInfo(classic);
    expectCastError([&] { detector->Draw(View(), settings.get()); });
    EXPECT_NO_THROW(detector->UpDate(nullptr, -1));
    EXPECT_NO_THROW(detector->Draw(View(), settings.get()));
  }
}

// A detector's creation that fails to allocate leaves the info it was given as it was (its source surface).
TEST_F(SecondDraw, AFailedCreationLeavesTheInfosSourceSurface) {
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(TrackerScene(), nullptr);
  ASSERT_TRUE(info);
  const int32_t surface = info->GetSourceSurface();
  const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000005}");
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation fail(AN);
      try {
        CreateDisplayDetectorForMotionInfo(id, info, surface + 8, DX.get());
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = fail.Hit();
    }
    if (raised) EXPECT_EQ(info->GetSourceSurface(), surface) << "allocation " << AN;
    info->SetSourceSourface(surface);
    return hit;
  });
  EXPECT_GT(failed, 0u);
}

// The motion layer is stencilled through its areas in a texture of the map's size: a map larger than the target
// (256 x 256 over 128 x 112) shows its areas wherever they lie, the far corner as well.
TEST_F(SecondDraw, AMotionMapLargerThanTheTargetShowsItsFarAreas) {
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 256);
  res->WriteInteger("Height", 256);
  ZRPtr<IZRData> motion = m.Data()->WriteZRData("Motions")->AddZRData();
  motion->WriteZRMem("Motion", GreyMapMem(256, 256, std::vector<uint8_t>(256 * 256, 1)));
  motion->WriteZRData("Masks")->AddInt16Array(Int16Pairs(Square(70, 70, 40)));
  DrawThrough(m.Done(), false, {{"ShowMotionInfos", true}, {"ShowMask", false}});
  EXPECT_GT(Rgb(Pixel(90, 90)).R, 0);
  ExpectPixel(40, 40, {0, 0, 0});
}

TEST_F(SecondDraw, InInvertModeTheMotionDetectorDarkensAroundTheAreasInsteadOfItsLayer) {
  // A record with a map of ones everywhere and the area (8..48 on both axes).
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 4);
  res->WriteInteger("Height", 4);
  ZRPtr<IZRData> motion = m.Data()->WriteZRData("Motions")->AddZRData();
  motion->WriteZRMem("Motion", GreyMapMem(4, 4, std::vector<uint8_t>(16, 1)));
  motion->WriteZRData("Masks")->AddInt16Array(Int16Pairs(kArea));
  const ZRPtr<IZRData> record = m.Done();
  // The layer and the area: red inside the area, nothing outside.
  DrawThrough(record, false, {{"ShowMotionInfos", true}, {"ShowMask", true}});
  EXPECT_GT(Rgb(Pixel(20, 20)).R, 0);
  ExpectPixel(100, 100, {0, 0, 0});
  // Inverted: no layer; the outside of the area darkened by 0xC0404040, the inside left alone.
  Clear(kBlack);
  dynamic_cast<TZRSimpleMotionDisplayDetector &>(*Detector).SetInvertMode(true);
  Detector->Draw(View(), Settings.get());
  ExpectRestingStates();
  const int grey = Blend(0x40, 0, 0xC0);
  ExpectPixel(100, 100, {grey, grey, grey});
  ExpectPixel(20, 20, {0, 0, 0});
  EXPECT_TRUE(dynamic_cast<TZRSimpleMotionInfo &>(*Info->GetSelf()).InvertMode());
}

TEST_F(SecondDraw, TheOSDDrawsUnderTheShapesAndItsNewLayersEnterHidden) {
  const ZRPtr<IZRData> record = WithOSD(MaskRecord("AlarmDetectorStoppedObjectv20", 100));
  Record();
  DrawThrough(record, false, {{"OSDEnable", true}});
  EXPECT_FALSE(ColoursOf(Draws()).count(kOSDLineColour)) << "new layers are hidden";
  auto *osd = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(Settings.get())->PelluxOSDSettings();
  ASSERT_EQ(osd->Nodes()->Count(), 2);
  EXPECT_EQ(osd->Nodes()->NodeID(1), "R*L*");
  EXPECT_FALSE(osd->Nodes()->Node(1).Visible());
  // Made visible (as the dialog does, under the list's lock), the layer's line comes before the areas.
  osd->Nodes()->Lock();
  osd->Nodes()->Node(1).SetVisible(true);
  osd->Nodes()->Unlock();
  Detector->Draw(View(), Settings.get());
  EXPECT_EQ(osd->Nodes()->Count(), 2) << "layers met again add no nodes";
  const std::vector<SoftD3D9::TRecordedDraw> draws = Draws();
  size_t line = draws.size(), area = draws.size();
  for (size_t i = 0; i < draws.size(); ++i) {
    const std::set<uint32_t> colours = ColoursOf({draws[i]});
    if (colours.count(kOSDLineColour) && line == draws.size()) line = i;
    if (colours.count(0x80FF0000) && area == draws.size()) area = i;
  }
  ASSERT_LT(line, draws.size());
  ASSERT_LT(area, draws.size());
  EXPECT_LT(line, area);
  // A saved visible node is drawn again by fresh settings loaded from it.
  auto fresh = CreateDisplayDetectorSettings(Info->GetClassName());
  fresh->LoadFromZRData(Settings->SaveToZRData());
  Detector->Draw(View(), fresh.get());
  EXPECT_TRUE(ColoursOf(Draws()).count(kOSDLineColour));
}

TEST_F(SecondDraw, TurningTheOSDOnShowsTheLayersOfTheFrameAfterTheClick) {
  // The OSD on with its layer visible, then off: the OSD detector keeps the layers of that frame.
  constexpr uint32_t kBefore = 0xFF00FF00, kAfter = 0xFFFF00FF;
  auto *settings = DrawWithTheOSDThenTurnItOff(kBefore);
  ASSERT_TRUE(settings);
  // The menu's click turns it on; the next frame brings other layers, and they are what is drawn.
  ZRPtr<TZRInterfaceList> items;
  ItemTexts(*Detector, Settings.get(), &items);
  items->GetItem(0).As<IZRDisplayDropDownMenu>()->OnClick();
  EXPECT_TRUE(settings->OSDEnable());
  const ZRPtr<IZRMotionInfo> next = CreateMotionInfo(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0), kAfter), nullptr);
  Detector->UpDate(next, -1);
  Record();
  Detector->Draw(View(), Settings.get());
  const std::set<uint32_t> colours = ColoursOf(Draws());
  EXPECT_TRUE(colours.count(kAfter));
  EXPECT_FALSE(colours.count(kBefore)) << "the layers of the frame before the OSD was turned off";
}

// The codec's menu turns the OSD on in a copy of the settings in force, which replaces them while frames go on
// being met and drawn. Whenever the click falls between a frame's update and its drawing, the frame drawn
// with the copy shows its own layers, never those of the frame before the OSD was turned off.
TEST_F(SecondDraw, TheOSDTurnedOnInACopyOfTheSettingsDrawsTheLayersOfTheFrameDrawn) {
  constexpr uint32_t kBefore = 0xFF00FF00, kAfter = 0xFFFF00FF;
  const struct {
    const char *Name;
    bool MetBeforeTheClick; // the next frame's update comes before the click
    bool DrawnBetween;      // a frame is drawn with the old settings after the click, then the next one met
  } cases[] = {
      {"the next frame met before the click", true, false},
      {"a frame drawn with the settings the copy replaces", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The OSD on with its layer visible, then off: the OSD detector keeps the layers of that frame.
    auto *settings = DrawWithTheOSDThenTurnItOff(kBefore);
    ASSERT_TRUE(settings);
    const auto copy = CreateDisplayDetectorSettings(Info->GetClassName());
    copy->LoadFromZRData(Settings->SaveToZRData());
    ZRPtr<TZRInterfaceList> items;
    ItemTexts(*Detector, copy.get(), &items);
    const ZRPtr<IZRMotionInfo> next =
        CreateMotionInfo(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0), kAfter), nullptr);
    if (c.MetBeforeTheClick) Detector->UpDate(next, -1);
    items->GetItem(0).As<IZRDisplayDropDownMenu>()->OnClick();
    if (c.DrawnBetween) {
      Detector->Draw(View(), Settings.get());
      Detector->UpDate(next, -1);
    }
    Record();
    Detector->Draw(View(), copy.get());
    const std::set<uint32_t> colours = ColoursOf(Draws());
    EXPECT_TRUE(colours.count(kAfter));
    EXPECT_FALSE(colours.count(kBefore)) << "the layers of the frame before the OSD was turned off";
  }
}

TEST(SecondOSD, RowsThatNeverKeepTheOSDHaveNoOSDDetector) {
  for (const TZRSecondKind *kind : SecondKinds()) {
    SCOPED_TRACE(kind->Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(WithOSD(TSecondRecord(kind->Name).Done()), nullptr);
    ASSERT_TRUE(info);
    const bool kept = kind->OSD == TZRSecondOSD::osKept;
    EXPECT_EQ(bool(info.As<IZRPelluxMotionInfo>()->GetPelluxOSDInfo()), kept);
    auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    EXPECT_EQ(dynamic_cast<TZRPelluxDisplayDetector &>(*detector).OSDDisplayDetector() != nullptr, kept);
  }
}

TEST(SecondPools, ClosingOneUserKeepsThePoolOfTheOthers) {
  const std::string name = "PelluxOSD";
  const int32_t before = TexturePoolUseCount(name);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(WithOSD(MaskRecord("AlarmDetectorCoverv20", 0)), nullptr);
  {
    auto first = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    auto second = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    EXPECT_EQ(TexturePoolUseCount(name), before + 3); // the embedded OSD info and two OSD detectors
    first.reset();
    EXPECT_EQ(TexturePoolUseCount(name), before + 2);
  }
  EXPECT_EQ(TexturePoolUseCount(name), before + 1) << "the info still draws with it";
}

namespace {

// A motion record over a 4 x 2 mask: maps of ones, the first record's area the left half.
ZRPtr<IZRData> MotionRecord(bool ASecondRecord) {
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 4);
  res->WriteInteger("Height", 2);
  ZRPtr<IZRData> motions = m.Data()->WriteZRData("Motions");
  ZRPtr<IZRData> first = motions->AddZRData();
  first->WriteZRMem("Motion", GreyMapMem(4, 2, {1, 1, 1, 1, 0, 1, 1, 1}));
  first->WriteZRData("Masks")->AddInt16Array(Int16Pairs({Point(0, 0), Point(5000, 0), Point(5000, 5000), Point(0, 5000)}));
  if (ASecondRecord) {
    ZRPtr<IZRData> second = motions->AddZRData();
    second->WriteZRMem("Motion", GreyMapMem(4, 2, {0, 0, 0, 1, 0, 0, 0, 1}));
    second->WriteZRData("Masks")->AddInt16Array(
        Int16Pairs({Point(7500, 0), Point(10000, 0), Point(10000, 2500), Point(7500, 2500)}));
  }
  return m.Done();
}

} // namespace

namespace {

// A motion record over an 8 x 4 mask with maps of the given columns set to 1 and, per map, an area spanning
// columns [from, to) of every row (none: no area), given Areas times.
struct TMotionMap {
  int32_t SetFrom, SetTo;
  int32_t AreaFrom = -1, AreaTo = -1;
  int32_t Areas = 1;
  uint8_t Value = 1; // the byte of the set columns
  int32_t Windings = 1; // times each area's outline goes round
};
ZRPtr<IZRData> WideMotionRecord(const std::vector<TMotionMap> &AMaps) {
  constexpr int32_t W = 8, H = 4, U = 10000 / W; // virtual units a texel, on both axes
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", W);
  res->WriteInteger("Height", H);
  ZRPtr<IZRData> motions = m.Data()->WriteZRData("Motions");
  for (const TMotionMap &map : AMaps) {
    std::vector<uint8_t> bytes(W * H, 0);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = map.SetFrom; x < map.SetTo; ++x) bytes[size_t(y * W + x)] = map.Value;
    ZRPtr<IZRData> item = motions->AddZRData();
    item->WriteZRMem("Motion", GreyMapMem(W, H, bytes));
    if (map.AreaFrom < 0) continue;
    ZRPtr<IZRData> masks = item->WriteZRData("Masks");
    for (int32_t i = 0; i < map.Areas; ++i) {
      std::vector<TPoint> outline;
      for (int32_t k = 0; k < map.Windings; ++k)
        outline.insert(outline.end(), {Point(map.AreaFrom * U, 0), Point(map.AreaTo * U, 0),
                                       Point(map.AreaTo * U, H * U), Point(map.AreaFrom * U, H * U)});
      masks->AddInt16Array(Int16Pairs(outline));
    }
  }
  return m.Done();
}

// A texel blended over ADest with its own alpha, channel by channel, as the device blends.
uint32_t OverBySourceAlpha(uint32_t ASource, uint32_t ADest) {
  const uint32_t a = ASource >> 24;
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8)
    r |= (((ASource >> shift & 0xFF) * a + (ADest >> shift & 0xFF) * (255 - a) + 127) / 255) << shift;
  return r;
}

} // namespace

TEST_F(SecondDraw, TheMotionLayerBlendsEachMapThroughTheAreasSoFar) {
  // Each record's map is stencilled through the areas of the records up to it and blended onto the layer by
  // the stencil fill's blending, so a texel that several passes reach takes each of them. Probes sit where
  // the map is even left of and above the texel, so the fill's linear sampling gives the texel itself.
  const uint32_t R = ZRMotionPixelColor, R1 = OverBySourceAlpha(R, 0);
  // ACount records of AAreas areas each, whose maps are empty but the last one's, which covers columns 6 and 7
  // through its areas.
  auto Passes = [](int ACount, int AAreas) {
    std::vector<TMotionMap> maps(size_t(ACount - 1), TMotionMap{0, 0, 0, 2, AAreas});
    maps.push_back(TMotionMap{6, 8, 6, 8, AAreas});
    return maps;
  };
  const uint32_t R2 = OverBySourceAlpha(R, R1), R3 = OverBySourceAlpha(R, R2);
  uint32_t R8 = 0; // the map through eight areas over the same texels
  for (int i = 0; i < 8; ++i) R8 = OverBySourceAlpha(R, R8);
  struct TCase {
    const char *Name;
    std::vector<TMotionMap> Maps;
    std::vector<std::pair<int32_t, uint32_t>> Probes; // column of row 1, texel
  } cases[] = {
      {"one record, clipped to its area", {{0, 8, 0, 4}}, {{0, R1}, {3, R1}, {4, 0}, {7, 0}}},
      {"the second record through the areas of both",
       {{0, 8, 0, 4}, {0, 8, 2, 6}},
       {{0, R2}, {1, R2}, {2, R3}, {3, R3}, {4, R1}, {5, R1}, {6, 0}, {7, 0}}},
      {"a record without areas: the whole mask, its zeros adding nothing", {{6, 8}}, {{0, 0}, {4, 0}, {7, R1}}},
      {"bytes other than 1 are no motion", {{0, 4, -1, -1, 1, 2}, {4, 8, -1, -1, 1, 255}}, {{0, 0}, {3, 0}, {4, 0}, {7, 0}}},
      // Ordinary frames draw whole: 6 records of 2 areas take 2 x (1 + 2 + ... + 6) = 42 passes, and the layer
      // takes four times that, 168: twelve records of two areas (156 passes) or six of eight (168) draw whole.
      {"eleven records of one area", Passes(11, 1), {{7, R1}, {0, 0}}},
      {"12 records of 2 areas", Passes(12, 2), {{7, R2}, {0, 0}}},
      {"6 records of 8 areas", Passes(6, 8), {{7, R8}, {0, 0}}},
      // Thirteen records of two areas take 182 passes: the last is left out, as it is of a set far past that.
      {"a record set just past the bound", Passes(13, 2), {{7, 0}}},
      {"a record set far past the ordinary", Passes(ZRMaxMotionRecords, 8), {{7, 0}}},
      // An area whose outline goes round 1,001 times: its fan's triangles (each round one more cover of its
      // texels, an odd count showing) are far more work than the map; it is left out, the others kept.
      {"an area wound past what a map takes", {{0, 8, 0, 4}, {6, 8, 6, 8, 1, 1, 1001}}, {{0, R1}, {7, 0}}},
  };
  test_support::TDebugLog log;
  int32_t target = -1;
  DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(true);
  ASSERT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 8, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, target),
            S_OK);
  DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(false);
  ZRPtr<IDirect3DSurface9> level, copy;
  ASSERT_EQ(DirectXResourceMgr->GetTexture(target)->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, copy.ReleaseAndGetAddressOf(),
                                               nullptr),
            D3D_OK);
  TZRTexturePoolUse pool("SimpleMotion" + std::to_string(DX->Adapter()));
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto info = CreateMotionInfo(WideMotionRecord(c.Maps), nullptr).As<IZRSimpleMotionInfo>();
    ASSERT_TRUE(info);
    // Twice: the layer is made anew each time (and a cut is written to the log once).
    for (int i = 0; i < 2; ++i) info->DrawToTexture(DX.get(), target, 0);
    ExpectRestingStates();
    ASSERT_EQ(Dev()->GetRenderTargetData(level.Get(), copy.Get()), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) + locked.Pitch);
    for (const auto &[x, want] : c.Probes) EXPECT_EQ(Hex(row[x]), Hex(want)) << "texel " << x;
    copy->UnlockRect();
  }
  EXPECT_EQ(log.Count("Motion maps: more areas than one frame's layer takes"), 1);
  DirectXResourceMgr->DeleteTexture(target);
}

TEST_F(SecondDraw, TheMotionLayerDrawsOnlyWithRecordsAndItsPoolOutlivesOneDetector) {
  // A record without motion records whose OSD layer is visible: drawn with the layer off, and with the layer on
  // nothing at all is drawn, not even the OSD.
  Record();
  DrawThrough(WithOSD(TSecondRecord("AlarmDetectorMotionv20").Done()), false,
              {{"ShowMotionInfos", false}, {"ShowMask", true}, {"OSDEnable", true}});
  auto *osd = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(Settings.get())->PelluxOSDSettings();
  ASSERT_EQ(osd->Nodes()->Count(), 2);
  osd->Nodes()->Lock();
  osd->Nodes()->Node(1).SetVisible(true);
  osd->Nodes()->Unlock();
  Detector->Draw(View(), Settings.get());
  EXPECT_TRUE(ColoursOf(Draws()).count(kOSDLineColour));
  auto *values = dynamic_cast<TZRSecondSettingValues *>(Settings.get());
  ASSERT_TRUE(values);
  values->SetValue(soShowMotionInfos, true);
  Detector->Draw(View(), Settings.get());
  EXPECT_TRUE(Draws().empty());
  // With records the layer's texture covers the panel (vertex colour 0x00808080), unless the layer is off.
  DrawThrough(MotionRecord(true), false, {{"ShowMotionInfos", false}});
  EXPECT_FALSE(ColoursOf(Draws()).count(0x00808080));
  DrawThrough(MotionRecord(true), false, {{"ShowMotionInfos", true}});
  EXPECT_TRUE(ColoursOf(Draws()).count(0x00808080));
  ExpectRestingStates();
  const std::string pool = dynamic_cast<TZRSimpleMotionDisplayDetector &>(*Detector).PoolName();
  EXPECT_EQ(pool, "SimpleMotion0");
  const int32_t uses = TexturePoolUseCount(pool);
  {
    auto other = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, Info, -1, DX.get());
    EXPECT_EQ(TexturePoolUseCount(pool), uses + 1);
  }
  EXPECT_EQ(TexturePoolUseCount(pool), uses) << "closing one detector leaves the pool to the other";
  Detector->Draw(View(), Settings.get());
  EXPECT_TRUE(ColoursOf(Draws()).count(0x00808080));
}

// A use of a shared pool whose making fails (its pool cannot be made) is not counted: the use that never was
// would keep the pool from ever being destroyed and its count from coming back.
TEST_F(SecondDraw, APoolUseThatFailsToMakeItsPoolIsNotCounted) {
  const std::string name = "PoolUseThatFails";
  ASSERT_TRUE(DirectXResourceMgr);
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    bool raised = false, hit = false;
    {
      test_support::TFailNthAllocation f(AN);
      try {
        TZRTexturePoolUse use(name);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    if (raised) EXPECT_EQ(TexturePoolUseCount(name), 0) << "after the failure of allocation " << AN;
    return hit;
  });
  EXPECT_GT(failed, 0u);
  EXPECT_EQ(TexturePoolUseCount(name), 0);
}

TEST_F(SecondDraw, TheMotionLayerTurnsItsMapWithTheSourceFrame) {
  // A 4 x 4 map whose top-left 2 x 2 texels move, without areas: the layer is the whole map. A quarter turn
  // of the frame turns the map on the layer (to the right for rt90, to the left for rt270); a half turn
  // leaves it. Only the outermost texel of each corner is probed, where the fill's linear sampling meets no
  // other value.
  const uint32_t lit = OverBySourceAlpha(ZRMotionPixelColor, 0);
  const struct {
    TZRRotationType Rotation;
    TPoint LitCorner;
  } cases[] = {{rt0, {0, 0}}, {rt90, {3, 0}}, {rt180, {0, 0}}, {rt270, {0, 3}}};
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 4);
  res->WriteInteger("Height", 4);
  m.Data()->WriteZRData("Motions")->AddZRData()->WriteZRMem(
      "Motion", GreyMapMem(4, 4, {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  int32_t target = -1;
  DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(true);
  ASSERT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, target),
            S_OK);
  DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(false);
  TZRFinally deleteTarget([&target] { DirectXResourceMgr->DeleteTexture(target); });
  ZRPtr<IDirect3DSurface9> level, copy;
  ASSERT_EQ(
      DirectXResourceMgr->GetTexture(target)->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()),
      D3D_OK);
  ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                               copy.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
  TZRTexturePoolUse pool("SimpleMotion" + std::to_string(DX->Adapter()));
  for (const auto &c : cases) {
    SCOPED_TRACE(GetEnumNameIfValid(EnumTypeInfo<TZRRotationType>(), c.Rotation));
    auto info = CreateMotionInfo(m.Done(), TurnedFrame(c.Rotation)).As<IZRSimpleMotionInfo>();
    ASSERT_TRUE(info);
    info->DrawToTexture(DX.get(), target, 0);
    ASSERT_EQ(Dev()->GetRenderTargetData(level.Get(), copy.Get()), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (const TPoint corner : {TPoint{0, 0}, TPoint{3, 0}, TPoint{3, 3}, TPoint{0, 3}}) {
      const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) +
                                                           size_t(corner.y) * size_t(locked.Pitch));
      EXPECT_EQ(Hex(row[corner.x]), Hex(corner == c.LitCorner ? lit : 0))
          << "corner " << corner.x << ", " << corner.y;
    }
    copy->UnlockRect();
  }
}

} // namespace second_kinds_test

namespace second_kinds_test {

// The motion layer's texture takes the size of each info's map, made anew when the next info's map is of another
// size; and the "Draw Motioninfos" feature alone decides whether the detector draws: off, nothing at all (neither
// the layer nor the areas), also with "Draw Detector Infos" on; on, both, also with "Draw Detector Infos" off.
TEST_F(SecondDraw, TheMotionLayerTakesEachMapsSizeAndFollowsOnlyTheDrawMotioninfosFeature) {
  const TZRAvailableFeatures saved = AvailableFeatures;
  TZRFinally restore([saved] { AvailableFeatures = saved; });
  const auto layerSize = [&] {
    const int32_t id = dynamic_cast<TZRSimpleMotionDisplayDetector &>(*Detector).MotionInfoTextureID();
    D3DSURFACE_DESC desc{};
    if (id == -1 || DirectXResourceMgr->GetTexture(id)->Texture->GetLevelDesc(0, &desc) != D3D_OK) return TSize{0, 0};
    return TSize{int32_t(desc.Width), int32_t(desc.Height)};
  };
  DrawThrough(MotionRecord(true), false, {{"ShowMotionInfos", true}});
  EXPECT_EQ(layerSize(), (TSize{4, 2}));
  Detector->UpDate(CreateMotionInfo(WideMotionRecord({{0, 8}}), nullptr), -1);
  Detector->Draw(View(), Settings.get());
  EXPECT_EQ(layerSize(), (TSize{8, 4}));

  const uint32_t layer = 0x00808080, area = 0x6000C800;
  for (const bool motionInfos : {false, true}) {
    SCOPED_TRACE(motionInfos ? "Draw Motioninfos on, Draw Detector Infos off" : "Draw Motioninfos off");
    AvailableFeatures = TZRAvailableFeatures(ZRAllFeatures & ~(motionInfos ? zfDrawDetectorInfos : zfDrawMotionInfos));
    Record();
    DrawThrough(MotionRecord(true), false, {{"ShowMotionInfos", true}, {"ShowMask", true}});
    EXPECT_EQ(Info->GetSelf()->CanShow(), motionInfos);
    const std::set<uint32_t> colours = ColoursOf(Draws());
    EXPECT_EQ(colours.count(layer) > 0, motionInfos);
    EXPECT_EQ(colours.count(area) > 0, motionInfos);
  }
}

// A layer whose making failed (an allocation on the way, for every allocation the making takes) is made by the
// next draw of the same size: the failure is not remembered as a layer of that size already made.
TEST_F(SecondDraw, AMotionLayerThatFailedToBeMadeIsMadeByTheNextDraw) {
  DrawThrough(MotionRecord(true), false, {{"ShowMotionInfos", true}});
  auto &detector = dynamic_cast<TZRSimpleMotionDisplayDetector &>(*Detector);
  const auto layerSize = [&] {
    const int32_t id = detector.MotionInfoTextureID();
    D3DSURFACE_DESC desc{};
    if (id == -1 || DirectXResourceMgr->GetTexture(id)->Texture->GetLevelDesc(0, &desc) != D3D_OK) return TSize{0, 0};
    return TSize{int32_t(desc.Width), int32_t(desc.Height)};
  };
  ASSERT_EQ(layerSize(), (TSize{4, 2}));
  const uint64_t failed = test_support::ForEachAllocationFailure([&](uint64_t AN) {
    detector.PrepareMotionInfoTexture(1, 1);
    bool hit = false;
    {
      test_support::TFailNthAllocation f(AN);
      try {
        detector.PrepareMotionInfoTexture(4, 2);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    Detector->Draw(View(), Settings.get());
    EXPECT_EQ(layerSize(), (TSize{4, 2})) << "after the failure of allocation " << AN;
    return hit;
  });
  EXPECT_GT(failed, 0u);
  Record();
  Detector->Draw(View(), Settings.get());
  EXPECT_TRUE(ColoursOf(Draws()).count(0x00808080)) << "the layer drawn over the panel";
}

} // namespace second_kinds_test

namespace second_kinds_test {

// The motion layer drawn into a default-pool render target, its Nth allocation failing for every N it makes:
// once the target's record is deleted and the scene has ended (the device keeps a scene's clears and draws, and
// what they write to, until then), the device holds no default-pool object the drawing made or kept.
TEST_F(SecondDraw, AMotionLayerDrawnIntoADefaultPoolTargetLeavesNoDeviceObjectBehind) {
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 11);
  res->WriteInteger("Height", 14);
  m.Data()->WriteZRData("Motions")->AddZRData()->WriteZRMem("Motion", GreyMapMem(11, 14, std::vector<uint8_t>(11 * 14, 1)));
  auto info = CreateMotionInfo(m.Done(), nullptr).As<IZRSimpleMotionInfo>();
  ASSERT_TRUE(info);
  TZRTexturePoolUse pool("SimpleMotion" + std::to_string(DX->Adapter()));
  for (const bool depth : {false, true}) {
    SCOPED_TRACE(depth ? "with a depth-stencil surface" : "without a depth-stencil surface");
    const auto drawOnce = [&](uint64_t AN) {
      const int objects = SoftD3D9::LiveDefaultPoolObjects(Dev());
      int32_t target = -1;
      DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(depth);
      EXPECT_EQ(DirectXResourceMgr->CreateTexture(DX.get(), 10, 10, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_DEFAULT, target),
                S_OK);
      DirectXResourceMgr->SetCreateDepthSencilForRenderTarget(false);
      bool hit = false;
      {
        test_support::TFailNthAllocation fail(AN);
        try {
          info->DrawToTexture(DX.get(), target, 0);
        } catch (const std::bad_alloc &) {
        }
        hit = fail.Hit();
      }
      EXPECT_EQ(DX->RenderTargetStackCount(), 0) << "allocation " << AN;
      DirectXResourceMgr->DeleteTexture(target);
      Dev()->EndScene();
      EXPECT_EQ(SoftD3D9::LiveDefaultPoolObjects(Dev()), objects) << "allocation " << AN;
      Dev()->BeginScene();
      return hit;
    };
    drawOnce(0);
    EXPECT_GT(test_support::ForEachAllocationFailure(drawOnce), 0u);
  }
}

} // namespace second_kinds_test

namespace second_kinds_test {

// A target the device cannot draw the layer into (another device's texture, a texture that is no render target,
// one of the managed pool, a deleted or a missing ID) is left alone: the frame the device draws is not cleared or
// drawn over instead, and the device's states are as they were.
TEST_F(SecondDraw, AMotionLayerIntoATargetTheDeviceCannotDrawIntoLeavesTheFrame) {
  TSecondRecord m("AlarmDetectorMotionv20");
  ZRPtr<IZRData> res = m.Data()->WriteZRData("Resolution");
  res->WriteInteger("Width", 8);
  res->WriteInteger("Height", 8);
  m.Data()->WriteZRData("Motions")->AddZRData()->WriteZRMem("Motion", GreyMapMem(8, 8, std::vector<uint8_t>(64, 1)));
  auto info = CreateMotionInfo(m.Done(), nullptr).As<IZRSimpleMotionInfo>();
  ASSERT_TRUE(info);
  TZRTexturePoolUse pool("SimpleMotion" + std::to_string(DX->Adapter()));
  TZRDirectX foreign(nullptr, 1, "Foreign", false, 16, 16, true, false);
  const auto make = [](TZRDirectX *AOwner, uint32_t AUsage, D3DPOOL APool) {
    int32_t id = -1;
    DirectXResourceMgr->CreateTexture(AOwner, 8, 8, 1, AUsage, D3DFMT_A8R8G8B8, APool, id);
    return id;
  };
  int32_t deleted = make(DX.get(), D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  const int32_t gone = deleted;
  DirectXResourceMgr->DeleteTexture(deleted);
  const struct {
    const char *Name;
    int32_t Target;
  } cases[] = {
      {"another device's render target", make(&foreign, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT)},
      {"a texture that is no render target", make(DX.get(), 0, D3DPOOL_DEFAULT)},
      {"a managed texture", make(DX.get(), 0, D3DPOOL_MANAGED)},
      {"a deleted texture", gone},
      {"a missing ID", 977},
  };
  Clear(0xFF102030);
  const std::vector<uint32_t> frame = BackBufferPixels();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    info->DrawToTexture(DX.get(), c.Target, 0);
    EXPECT_EQ(DX->RenderTargetStackCount(), 0);
    ExpectRestingStates();
    EXPECT_TRUE(BackBufferPixels() == frame) << "the frame was cleared or drawn over";
  }
  for (const auto &c : cases) {
    int32_t id = c.Target;
    if (id != gone && id != 977) DirectXResourceMgr->DeleteTexture(id);
  }
}

} // namespace second_kinds_test
