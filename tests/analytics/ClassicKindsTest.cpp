// The classic infos over their table: every row creates its info through the registry (its own interface and
// the interfaces it extends), and the factories give its display detector and settings; one table of records
// drawn on the software device, each checked by the texts it writes and by pixels probed where the geometry
// puts its shapes; settings that round-trip, load their load defaults from an empty node and flip on a click.
//
// The target is 128 x 112 pixels; a virtual unit is 128 / 10,000 pixels on both axes, so U(16) is 16 pixels.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <tuple>
#include <typeinfo>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ClassicRows.h"
#include "analytics/classic/ZRAppearInfo.h"
#include "analytics/classic/ZRCrowdInfo.h"
#include "analytics/classic/ZRDirectionInfo.h"
#include "analytics/classic/ZRDisappearInfo.h"
#include "analytics/classic/ZRUnstoppingInfo.h"
#include "analytics/classic/ZRBlockMotionInfo.h"
#include "analytics/classic/ZREntryInfo.h"
#include "analytics/classic/ZRSpeedAndCountInfo.h"
#include "analytics/classic/ZRTripWireInfo.h"
#include "analytics/classic/ZRTurnInfo.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "analytics/classic/ZRPlateRecogInfo.h"
#include "analytics/classic/ZRCustomRenderInfo.h"
#include "analytics/classic/ZRTCPEventReceiverInfo.h"
#include "analytics/classic/ZRPrivacyMasksInfo.h"
#include "analytics/classic/ZRTrafficInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "tests/AllocFailure.h"
#include "tests/analytics/ClassicTestUtil.h"
#include "tests/overlay/FigureTestUtil.h"
#include "tests/overlay/PaperTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace classic_kinds_test {
using namespace PaperTest;
using namespace FigureTest;
using namespace classictest;

namespace {

constexpr TRgb kGreen{0, 255, 0}, kRed{255, 0, 0}, kYellow{255, 255, 0}, kNone{0, 0, 0};
// The paper's default area fill 0x6000C800 over black.
const TRgb kArea{0, Blend(0xC8, 0, 0x60), 0};

struct TProbe {
  int32_t X, Y;
  TRgb Want;
  int Tolerance = 1;
  // 'R', 'G', 'B': only that channel must be the largest (blends whose exact value the device's blend states
  // decide); 'N': anything but black.
  char Kind = 0;
};
TProbe Dominant(int32_t AX, int32_t AY, char AChannel) { return TProbe{AX, AY, kNone, 0, AChannel}; }

struct TDrawCase {
  const char *Name;
  std::function<ZRPtr<IZRData>()> Record;
  std::vector<std::string> Texts;   // each written at least once
  std::vector<std::string> NoTexts; // none of these
  std::vector<TProbe> Probes;
  bool WithTracker = false; // the frame carries TrackerScene()
  std::vector<std::pair<std::string, bool>> Settings = {}; // drawn with these (none: no settings object)
  uint32_t SourceFill = 0; // not 0: the detector's source surface is a whole frame of this colour
  TZRDXRect Zoom = FullZoomRect(); // the part of the picture the panel shows
  std::vector<std::pair<std::string, TZRDXRect>> TextBoxes = {}; // texts laid out in these boxes (within a pixel)
  bool MaskOnly = false; // a mask-only view
};

// Tracked objects 5 at (20, 20) and 6 at (70, 60), each 30 x 30 pixels.
ZRPtr<IZRData> TrackerScene() {
  return TrackerRecordOf({{5, PixelBox(20, 20, 30, 30)}, {6, PixelBox(70, 60, 30, 30)}});
}

ZRPtr<IZRData> WireRecord(const char *AClass) {
  TRecordBuilder r(AClass);
  r.Area("Lines", {Point(U(10), U(90)), Point(U(60), U(90)), Point(U(110), U(90))});
  ZRPtr<IZRData> crossed = r.Data()->WriteZRData("Crossed");
  crossed->AddBoolean(true);
  crossed->AddBoolean(false);
  r.Data()->WriteZRData("Crossings")->WriteInteger("RTL", 3);
  r.Figure(Rect(0, 0, 0, 0)).Set("Figure_Id", int64_t(5)).Set("AlarmPercent", 0.0);
  r.Figure(Rect(0, 0, 0, 0)).Set("Figure_Id", int64_t(99));
  return r.Done();
}

// A plate record without a plate: the plate mask at (8, 8)-(40, 40), the pre-filter mask at (50, 8)-(80, 40)
// and the vehicle pre-filter mask at (90, 8)-(120, 40).
ZRPtr<IZRData> PlateMasksRecord() {
  TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
  TNode(r.Data()->WriteZRData("Mask"))
      .Set("Left", U(8))
      .Set("Top", U(8))
      .Set("Right", U(40))
      .Set("Bottom", U(40));
  TNode(r.Data()->WriteZRData("PreFilterMask"))
      .Set("X1", U(50))
      .Set("Y1", U(8))
      .Set("X2", U(80))
      .Set("Y2", U(40));
  TNode(r.Data()->WriteZRData("PreFilterMMRMask"))
      .Set("X1", U(90))
      .Set("Y1", U(8))
      .Set("X2", U(120))
      .Set("Y2", U(40));
  return r.Done();
}
// Inside the three masks: the paper's area fill, 0x8000FF00 and 0x80C8C800 over black.
TProbe PlateMask(bool AShown) {
  return AShown ? TProbe{24, 24, kArea} : TProbe{24, 24, kNone, 0};
}
TProbe PreFilterMask(bool AShown) {
  return TProbe{65, 24, AShown ? TRgb{0, 128, 0} : kNone};
}
TProbe PreFilterMMRMask(bool AShown) {
  return TProbe{105, 24, AShown ? TRgb{100, 100, 0} : kNone};
}

// The trip wire whose crossing from left to right is forbidden.
ZRPtr<IZRData> ForbiddenWireRecord() {
  ZRPtr<IZRData> record = WireRecord("AlarmDetectorTripwire");
  record->ReadZRData("Data")->WriteString("Direction", "LeftToRight");
  return record;
}

// A lane over (60, 10)-(110, 50), the text "lane 1", and vehicles 5 (the tracker's, at (20, 20)) and 77 (unknown).
ZRPtr<IZRData> TrafficRecord() {
  TRecordBuilder r("AlarmDetectorTraffic");
  r.Mask("Areas", {{Point(U(60), U(10)), Point(U(110), U(10)), Point(U(110), U(50)), Point(U(60), U(50))}});
  r.Data()->WriteString("OSD", "lane 1");
  r.Figure(Rect(0, 0, 0, 0), "Figues").Set("ID", int64_t(5)).Set("KmPerH", 80);
  r.Figure(Rect(0, 0, 0, 0), "Figues").Set("ID", int64_t(77));
  return r.Done();
}

// Drawn into the whole target, without settings (the detector off) unless a row gives some.
const std::vector<TDrawCase> &DrawCases() {
  static const std::vector<TDrawCase> cases = {
      {"entry: area, objects by alarm degree, object types shown without settings",
       [] {
         TRecordBuilder r("AlarmDetectorEntry");
         r.Area("Area", PixelSquare(8, 8, 40));
         r.Figure(PixelBox(60, 10, 40, 30)).Set("AlarmPercent", 0.0).Set("ObjectType", "Human");
         r.Figure(PixelBox(60, 60, 40, 30)); // no AlarmPercent: 1.0, red
         return r.Done();
       },
       {"Human"},
       {},
       {{20, 20, kArea}, {60, 10, kGreen, 0}, {60, 60, kRed, 0}, {80, 25, kNone, 0}}},
      {"speeding: the speed at the top of boxes over 30 pixels only, without background; no key is 0",
       [] {
         TRecordBuilder r("AlarmDetectorSpeeding");
         r.Figure(PixelBox(10, 10, 40, 31)).Set("Speed", 72);
         r.Figure(PixelBox(60, 10, 40, 30)).Set("Speed", 55);
         r.Figure(PixelBox(10, 60, 40, 40));
         return r.Done();
       },
       {"72km/h", "0km/h"},
       {"55km/h"},
       {{10, 10, kRed, 0}, {30, 18, kNone, 0}, {12, 14, kNone, 0}},
       false,
       {},
       0,
       FullZoomRect(),
       // Six characters of 7 pixels centred on the box (x 30), from its top.
       {{"72km/h", TZRDXRect(9, 10, 51, 26)}}},
      {"intelligent motion: drawn as an entry record, object type off",
       [] {
         TRecordBuilder r("AlarmDetectorIntelligentMotion");
         r.Area("Area", PixelSquare(8, 8, 40));
         r.Figure(PixelBox(60, 10, 40, 30)).Set("AlarmPercent", 0.5).Set("ObjectType", "Vehicle");
         return r.Done();
       },
       {},
       {"Vehicle"},
       {{20, 20, kArea}, {60, 10, {128, 128, 0}, 0}}},
      {"direction: corners in three stops, arrows with and without a direction",
       [] {
         TRecordBuilder r("AlarmDetectorDirection");
         r.Data()->WriteInteger("LocationX", U(100));
         r.Data()->WriteInteger("LocationY", U(90));
         r.Data()->WriteDouble("Target_deg", 0);
         r.Data()->WriteDouble("Max_delta_deg", 30);
         r.Figure(PixelBox(10, 10, 40, 30)).Set("AlarmPercent", 0.5).Set("Deg_X", 3).Set("Deg_Y", 4);
         r.Figure(PixelBox(10, 60, 40, 30)).Set("AlarmPercent", 0.0); // (0, 0): corners, no arrow
         r.Area("Area", PixelSquare(70, 8, 30));
         return r.Done();
       },
       {},
       {},
       // Yellow corners at 0.5 (the three-stop colour), green at 0; the first arrow runs from the box centre
       // (30, 25) by (15, 20) and is filled yellow inside a pure red border; the second box's centre stays black.
       // The area; the detector's arrow runs right from its location (100, 90); with the sector the control's dark
       // box reaches left of the location.
       {{10, 10, kYellow, 0},
        {10, 60, kGreen, 0},
        {36, 33, kYellow, 0},
        {32, 29, {255, 0, 0}, 0},
        {30, 75, kNone, 0},
        {85, 20, kArea},
        Dominant(110, 90, 'R'),
        {88, 90, {20, 20, 20}, 2}}},
      {"direction: one location value missing puts the arrow at the panel centre; a box past the panel's edge",
       [] {
         TRecordBuilder r("AlarmDetectorDirection");
         r.Data()->WriteInteger("LocationX", U(100));
         r.Figure(PixelBox(-40, 40, 80, 40)).Set("AlarmPercent", 0.0).Set("Deg_X", 1).Set("Deg_Y", 0);
         return r.Done();
       },
       {},
       {},
       // The arrow runs right from the panel centre (64, 56), a sixth of the panel's width (21 pixels) long, to
       // its red tip at x 85 (under the dark box of the sector's labels). The box's corners are cropped to the
       // panel (its upper left one on the left edge), and its arrow runs 25 pixels from the centre of the whole
       // box (on the left edge), not of the part shown.
       {Dominant(75, 56, 'R'),
        {85, 56, {115, 20, 20}, 2},
        {86, 56, {20, 20, 20}, 2},
        {1, 40, kGreen, 0},
        {0, 41, kGreen, 0},
        {10, 60, kYellow, 0},
        {35, 60, kNone, 0}}},
      {"unstopping: the direction arrow without its sector",
       [] {
         TRecordBuilder r("AlarmDetectorUnstopping");
         r.Data()->WriteDouble("Max_delta_deg", 60);
         return r.Done();
       },
       {},
       {},
       // The arrow (21 pixels to the right of the centre (64, 56)) is there; the sector, with which the
       // control's dark box reaches left of the centre, is not.
       {Dominant(75, 56, 'N'), {50, 56, kNone, 0}}},
      {"trip wire: crossed segment red, idle green, counts, objects taken from the tracker by ID, the "
       "forbidden "
       "direction not shown",
       [] { return ForbiddenWireRecord(); },
       {"RTL:3", "LTR"},
       {"LTR:0"},
       {Dominant(35, 90, 'R'),
        Dominant(85, 90, 'G'),
        {20, 20, kGreen, 0},
        {70, 60, kNone, 0},
        {29, 100, kNone, 0},
        // The wire is not drawn selected: its edge at the corners, where a selected one has its blue handles.
        Dominant(10, 87, 'G'),
        Dominant(60, 87, 'G')},
       true,
       {{"ShowTripCounts", true}}},
      {"trip wire: the forbidden direction's arrows across each segment in its colour",
       [] { return ForbiddenWireRecord(); },
       {},
       {},
       {Dominant(29, 100, 'R'), Dominant(43, 82, 'G')},
       true,
       {{"ShowForbiddenDirections", true}}},
      {"people counter: OUT and IN",
       [] {
         ZRPtr<IZRData> record = WireRecord("AlarmDetectorPeopleCounter");
         ZRPtr<IZRData> crossings = record->ReadZRData("Data")->WriteZRData("Crossings");
         crossings->WriteInteger("OUT", 4);
         crossings->WriteInteger("IN", 7);
         return record;
       },
       {"OUT:4", "IN:7"},
       {},
       {},
       true,
       {{"ShowTripCounts", true}}},
      {"object counter: totals per direction",
       [] {
         ZRPtr<IZRData> record = WireRecord("AlarmDetectorObjectCounter");
         ZRPtr<IZRData> c = record->ReadZRData("Data")->WriteZRData("Crossings");
         c->WriteInteger("Out_Human", 3);
         c->WriteInteger("Out_Vehicle", 1);
         c->WriteInteger("Out_Other", 2);
         c->WriteInteger("In_SmallObject", 5);
         c->WriteInteger("RTL", 9);
         return record;
       },
       {"All OUT : 6", "All IN : 5"},
       {},
       {},
       false,
       {{"ShowTripCounts", true}, {"ShowDetails", false}}},
      {"object counter: the breakdown",
       [] {
         ZRPtr<IZRData> record = WireRecord("AlarmDetectorObjectCounter");
         ZRPtr<IZRData> c = record->ReadZRData("Data")->WriteZRData("Crossings");
         c->WriteInteger("Out_Human", 3);
         c->WriteInteger("Out_Vehicle", 1);
         c->WriteInteger("Out_Other", 2);
         return record;
       },
       {"OUT\r\nHuman : 3\r\nVehicle : 1\r\nSmall Object : 0\r\nOther : 2"},
       {},
       {},
       false,
       {{"ShowTripCounts", true}}},
      {"turn: good lines green, others red",
       [] {
         TRecordBuilder r("AlarmDetectorTurn");
         ZRPtr<IZRData> lines = r.Data()->WriteZRData("lines_");
         for (int y : {20, 80}) {
           ZRPtr<IZRData> line = lines->AddZRData();
           line->WriteInteger("start_virtual_x_", U(10));
           line->WriteInteger("start_virtual_y_", U(y));
           line->WriteInteger("end_virtual_x_", U(110));
           line->WriteInteger("end_virtual_y_", U(y));
         }
         ZRPtr<IZRData> good = r.Data()->WriteZRData("is_good_");
         good->AddBoolean(true);
         good->AddBoolean(false);
         good->AddBoolean(true); // beyond the lines: ignored
         return r.Done();
       },
       {},
       {},
       {Dominant(60, 20, 'G'), Dominant(60, 80, 'R'), {60, 50, kNone, 0}}},
      {"block motion: the moving block's texture over the panel",
       [] {
         TRecordBuilder r("AlarmDetectorMotion");
         r.Data()->WriteZRMem("Image", GreyMapMem(2, 2, {1, 0, 0, 0}));
         return r.Done();
       },
       {},
       {},
       // 0xAAAA00FF modulated by 0x00808080, alpha 0, added to black.
       {{30, 30, {85, 0, 128}, 2}, {100, 30, kNone, 0}, {100, 100, kNone, 0}}},
      {"block motion zoomed on the picture's upper left quarter: its moving block fills the panel",
       [] {
         TRecordBuilder r("AlarmDetectorMotion");
         r.Data()->WriteZRMem("Image", GreyMapMem(2, 2, {1, 0, 0, 0}));
         return r.Done();
       },
       {},
       {},
       {{30, 30, {85, 0, 128}, 2}, {100, 100, {85, 0, 128}, 2}},
       false,
       {},
       0,
       TZRDXRect(0, 0, 0.5, 0.5)},
      {"block motion without a map: nothing, not a grey wash over the picture",
       [] { return TRecordBuilder("AlarmDetectorMotion").Done(); },
       {},
       {},
       {{30, 30, kNone, 0}, {100, 100, kNone, 0}}},
      {"speed and count: the short text and one graph in the lower right quarter",
       [] {
         TRecordBuilder r("AlarmDetectorSpeedAndCount");
         r.Data()->WriteInteger("ObjectCountPerTimeWindow", 3);
         r.Data()->WriteDouble("SpeedAvgKmPerHPerTimeWindow", 45.5);
         ZRPtr<IZRData> values = r.Data()->WriteZRData("MonitorInfo")->AddZRData()->WriteZRData("ValuesByTime");
         values->WriteRawData("Data", TBytes(200, 250)); // clamped to 100
         values->WriteInt64("StartTimestamp", 0);
         values->WriteInt64("EndTimestamp", 1000);
         return r.Done();
       },
       {"Count density: 3 | AvgSpeed: 45.50 km/h"},
       {},
       // The graph box is 64 wide and 32 high at (64, 80)-(128, 112); full bars.
       {Dominant(96, 84, 'G'), Dominant(96, 108, 'G'), {40, 100, kNone, 0}}},
      {"traffic: the lane and the vehicles the tracker knows",
       [] { return TrafficRecord(); },
       {},
       {"lane 1"},
       {{20, 20, kYellow, 0}, {70, 60, kNone, 0}, Dominant(85, 30, 'N')},
       true},
      {"traffic: a lane whose start edge slants",
       [] {
         TRecordBuilder r("AlarmDetectorTraffic");
         r.Mask("Areas", {{Point(U(60), U(10)), Point(U(110), U(24)), Point(U(110), U(50)), Point(U(60), U(50))}});
         return r.Done();
       },
       {},
       {},
       // The lane's left side runs from the start edge's first corner, (60, 10), not from the height of its second.
       {Dominant(60, 12, 'G'), Dominant(60, 20, 'G'), {60, 9, kNone, 0}}},
      {"traffic with \"Show OSD\" on and \"Show Lane\" off: the text, no lane, the vehicles still",
       [] { return TrafficRecord(); },
       {"lane 1"},
       {},
       {{20, 20, kYellow, 0}, {85, 30, kNone, 0}},
       true,
       {{"ShowOSD", true}, {"ShowLane", false}}},
      {"traffic in a mask-only view: the lane without the vehicles",
       [] { return TrafficRecord(); },
       {},
       {"lane 1"},
       {{20, 20, kNone, 0}, Dominant(85, 30, 'N')},
       true,
       {},
       0,
       FullZoomRect(),
       {},
       true},
      {"disappear: the first area in the degree's colour, the low-light text",
       [] {
         TRecordBuilder r("AlarmDetectorDisappear");
         r.Mask("Areas", {PixelSquare(8, 8, 40), PixelSquare(60, 60, 40)});
         r.Data()->WriteDouble("AlarmPercent", 0.5);
         r.Data()->WriteBoolean("LowLight", true);
         r.Data()->WriteInteger("ObjLight", 7);
         return r.Done();
       },
       {"Low Light.\r\nReceived Light: 7"},
       {},
       // The text's box (two rows centred on the first area) leaves its bottom edge free.
       // The first area's edge is in the degree's colour too; the second's keeps the areas' own.
       {{12, 46, {128, 128, 0}, 1},
        {80, 80, kArea},
        {8, 30, {68, 68, 20}, 2},
        {48, 30, {68, 68, 20}, 2},
        {60, 80, {0, 200, 0}, 2}}},
      {"disappear without low light: no low-light text",
       [] {
         TRecordBuilder r("AlarmDetectorDisappear");
         r.Mask("Areas", {PixelSquare(8, 8, 40)});
         r.Data()->WriteInteger("ObjLight", 7);
         return r.Done();
       },
       {},
       {"Low Light.\r\nReceived Light: 7"}},
      {"crowd: every area in the degree's colour",
       [] {
         TRecordBuilder r("AlarmDetectorCrowd");
         r.Mask("Areas", {PixelSquare(8, 8, 40), PixelSquare(60, 60, 40)});
         r.Data()->WriteDouble("AlarmPercent", 1.0);
         return r.Done();
       },
       {},
       {},
       {{20, 20, kRed, 1}, {80, 80, kRed, 1}}},
      {"appear: areas and objects labelled with the time since they appeared",
       [] {
         TRecordBuilder r("AlarmDetectorAppear");
         r.Mask("Areas", {PixelSquare(8, 60, 40)});
         r.Figure(PixelBox(60, 10, 40, 30), "Area").Set("Time", int32_t((3600 + 120 + 5) * 1000));
         r.Figure(PixelBox(10, 10, 40, 30), "Area").Set("Time", int32_t(59999)).Set("Detected", true);
         r.Figure(PixelBox(60, 60, 40, 30), "Area");
         return r.Done();
       },
       {"1h 2m 5s ", "59s "},
       {},
       {{60, 10, kGreen, 0}, {10, 10, kRed, 0}, {20, 80, kArea}}},
      {"plate: the cut-out in the lower right corner, the box at the top in the plate's colours inside the "
       "group "
       "frame, the information line, the outline",
       [] {
         TRecordBuilder r("AlarmDetectorLicensePlateRecognition");
         TNode(r.Data()).Set("Plate", "AB12").Set("Valid", true).Set("Confidence", 87).Set("Direction", "lmdApproach");
         r.Data()->WriteInteger("GroupColor", 0x0000FF);
         ZRPtr<IZRData> colors = r.Data()->WriteZRData("PlateColors");
         colors->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", 0x00FFFF);
         colors->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0);
         r.Area("PlateFrame", {Point(U(40), U(70)), Point(U(80), U(70)), Point(U(80), U(90)), Point(U(40), U(90))});
         ZRPtr<IZRData> mmr = r.Data()->WriteZRData("MMRData");
         mmr->WriteString("Category", "car");
         mmr->WriteInteger("Color", 0x0000FF);
         mmr->WriteString("Make", "Korv");
         mmr->WriteString("Model", "K1");
         return r.Done();
       },
       // A detector made from this info leaves its vehicle out (the vehicle line shows from the next info
       // on).
       {" (Approaching, 87%)"},
       {" (Approaching, 87%)\r\n(Car, Red, Korv K1)"},
       // The cut-out (52 x 30 pixels of the magenta frame) fills (90, 90)-(128, 112) inside its grey outline;
       // the group frame (red) lies in rows 0..5 above the box, whose yellow (alpha 0xA0) starts at row 7
       // under its black border (the plate has colours); the plate's outline is red.
       {{110, 100, {255, 0, 255}, 0},
        {90, 100, {128, 128, 128}, 0},
        {64, 3, kRed, 0},
        {64, 8, {160, 160, 0}, 2},
        {64, 6, kNone, 0},
        {60, 70, kRed, 0},
        {60, 80, kNone, 0}},
       false,
       {},
       0xFFFF00FF},
      {"plate masks: the plate mask in the paper's colours, the pre-filter masks in theirs",
       [] { return PlateMasksRecord(); },
       {},
       {},
       {PlateMask(true), PreFilterMask(true), PreFilterMMRMask(true)},
       false,
       {{"ShowMask", true}, {"ShowPreFilterMask", true}}},
      {"plate masks: the plate mask alone",
       [] { return PlateMasksRecord(); },
       {},
       {},
       {PlateMask(true), PreFilterMask(false), PreFilterMMRMask(false)},
       false,
       {{"ShowMask", true}, {"ShowPreFilterMask", false}}},
      {"plate masks without settings: none",
       [] { return PlateMasksRecord(); },
       {},
       {},
       {PlateMask(false), PreFilterMask(false), PreFilterMMRMask(false)}},
      {"face: the quadrilateral tinted by gender, the label box under it, the direction arrow",
       [] {
         TRecordBuilder r("AlaramDetectorFaceTracker");
         ZRPtr<IZRData> face = r.Data()->WriteZRData("FaceTrackerInfo")->WriteZRData("Faces")->AddZRData();
         const std::vector<TPoint> corners = PixelSquare(20, 20, 40);
         ZRPtr<IZRData> poly = face->WriteZRData("Face");
         for (size_t i = 0; i < 4; ++i) {
           poly->WriteInteger("X" + std::to_string(i + 1), corners[i].x);
           poly->WriteInteger("Y" + std::to_string(i + 1), i < 2 ? U(20) : U(50));
         }
         face->WriteInteger("TrackID", 4);
         face->WriteInteger("Age", 27);
         face->WriteString("Gender", "QFT_GENDER_MALE");
         face->WriteBoolean("IsFrontal", true);
         return r.Done();
       },
       {},
       {},
       // Fill 0x400000FF over black inside, the blue outline on the left edge, the label's dark box right
       // under the lower edge at its far end, the yellow arrow 25 pixels down from the box's lower edge (y
       // 66).
       {{40, 35, {0, 0, 64}, 1},
        {20, 35, {0, 0, 255}, 0},
        {112, 60, {20, 20, 20}, 2},
        {40, 80, kYellow, 0},
        {40, 100, kNone, 0}}},
  };
  return cases;
}

class ClassicDraw : public TPaperDrawTest {
protected:
  // The device has its default font, as in the codec: some texts are written in it.
  void SetUp() override {
    FOldFontFactory = SetFastDirectXFontFactory(nullptr);
    RegisterFastDirectXFont();
    TPaperDrawTest::SetUp();
  }
  void TearDown() override {
    TPaperDrawTest::TearDown();
    SetFastDirectXFontFactory(FOldFontFactory);
  }
  TZRFastDirectXFontFactory FOldFontFactory = nullptr;
  TZRMotionInfoRenderingData View() { return InitRenderingData(TZRDXRect(0, 0, kWidth, kHeight), rt0, false); }
};

} // namespace

namespace {

// Whether AInfo answers every interface of Is, each as the same object.
template <class... Is> bool AnswersAll(const ZRPtr<IZRMotionInfo> &AInfo) {
  return ((AInfo.As<Is>() && AInfo.As<Is>()->GetSelf() == AInfo->GetSelf()) && ...);
}

// Every classic family, written out: its info class and the interfaces its info answers (its
// own and those of the families it extends).
struct TClassicCase {
  const char *Name, *InfoClass;
  bool (*Answers)(const ZRPtr<IZRMotionInfo> &);
};
const TClassicCase kClassicCases[] = {
    {"AlarmDetectorEntry", "TZREntryInfo", &AnswersAll<IZREntryInfo>},
    {"AlarmDetectorSpeeding", "TZRSpeedingInfo", &AnswersAll<IZRSpeedingInfo, IZREntryInfo>},
    {"AlarmDetectorIntelligentMotion", "TZRIntelligentMotionInfo", &AnswersAll<IZRIntelligentMotionInfo, IZREntryInfo>},
    {"AlarmDetectorDirection", "TZRDirectionInfo", &AnswersAll<IZRDirectionInfo>},
    {"AlarmDetectorUnstopping", "TZRUnStoppingInfo", &AnswersAll<IZRUnStoppingInfo, IZRDirectionInfo>},
    {"AlarmDetectorTripwire", "TZRTripWireInfo", &AnswersAll<IZRTripWireInfo>},
    {"AlarmDetectorPeopleCounter", "TZRPeopleCounterInfo", &AnswersAll<IZRPeopleCounterInfo, IZRTripWireInfo>},
    {"AlarmDetectorObjectCounter", "TZRObjectCounterInfo",
     &AnswersAll<IZRObjectCounterInfo, IZRPeopleCounterInfo, IZRTripWireInfo>},
    {"AlarmDetectorTurn", "TZRTurnInfo", &AnswersAll<IZRTurnInfo>},
    {"AlarmDetectorMotion", "TZRBlockMotionInfo", &AnswersAll<IZRBlockMotionInfo>},
    {"AlarmDetectorSpeedAndCount", "TZRSpeedAndCountInfo", &AnswersAll<IZRSpeedAndCountInfo>},
    {"AlarmDetectorTraffic", "TZRTrafficInfo", &AnswersAll<IZRTrafficInfo>},
    {"AlarmDetectorDisappear", "TZRDisappearInfo", &AnswersAll<IZRDisappearInfo>},
    {"AlarmDetectorCrowd", "TZRCrowdInfo", &AnswersAll<IZRCrowdInfo>},
    {"AlarmDetectorAppear", "TZRAppearInfo", &AnswersAll<IZRAppearInfo>},
    {"AlarmDetectorPrivacyMask", "TZRPrivacyMasksInfo", &AnswersAll<IZRPrivacyMasksInfo>},
    {"AlarmDetectorTCPEventReceiver", "TZRTCPEventReceiverInfo", &AnswersAll<IZRTCPEventReceiverInfo>},
    {"FrameInfo", "TZRCustomRenderInfo", &AnswersAll<IZRCustomRenderInfo>},
    {"AlarmDetectorLicensePlateRecognition", "TZRPlateRecogInfo", &AnswersAll<IZRPlateRecogInfo>},
    {"AlaramDetectorFaceTracker", "TZRFaceTrackerInfo", &AnswersAll<IZRFaceTrackerInfo>},
};

} // namespace

TEST(ClassicKinds, EveryFamilyCreatesItsInfoAnsweringItsInterfaces) {
  EXPECT_EQ(std::size(kClassicCases), ClassicKinds().size());
  for (const TClassicCase &c : kClassicCases) {
    SCOPED_TRACE(c.Name);
    TRecordBuilder r(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), c.Name);
    EXPECT_STREQ(FindAnalyticsFamily(c.Name)->InfoClass, c.InfoClass);
    EXPECT_TRUE(c.Answers(info));
    EXPECT_EQ(info.As<IZRClassicInfo>()->ClassicData().GetMotionDetectorClassName(), c.Name);
    const std::unique_ptr<TZRBaseDisplayDetector> detector =
        CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, 3, nullptr);
    EXPECT_EQ(detector->ObjectClass(), c.Name);
    EXPECT_EQ(info->GetSourceSurface(), 3);
  }
}

TEST(ClassicKinds, TheFamiliesOwnOperationsAnswerThroughTheirInterfaces) {
  // Entry: the alarmed bound joins the boxes.
  TRecordBuilder entry("AlarmDetectorEntry");
  entry.Figure(Rect(10, 20, 30, 40)).Set("AlarmPercent", 0.3);
  entry.Figure(Rect(5, 25, 50, 35));
  TZRDXRect bound;
  ASSERT_TRUE(CreateMotionInfo(entry.Done(), nullptr).As<IZREntryInfo>()->GetAlarmedFiguresBound(bound));
  EXPECT_EQ(TRect(bound), Rect(5, 20, 50, 40));
  // Trip wire: its colours, and the bound of its points.
  const ZRPtr<IZRTripWireInfo> wire = CreateMotionInfo(WireRecord("AlarmDetectorTripwire"), nullptr).As<IZRTripWireInfo>();
  ASSERT_TRUE(wire);
  EXPECT_EQ(*wire->GetLineColors(), (TZRColorArray{ZRWireCrossedColor, ZRWireIdleColor}));
  ASSERT_TRUE(wire->GetLineBound(bound));
  EXPECT_EQ(TRect(bound), Rect(U(10), U(90), U(110), U(90)));
  // None for a wire of fewer than two points; the bound is left as it was.
  TRecordBuilder lone("AlarmDetectorTripwire");
  lone.Area("Lines", {Point(U(10), U(90))});
  TZRDXRect untouched(-1, -2, -3, -4);
  EXPECT_FALSE(CreateMotionInfo(lone.Done(), nullptr).As<IZRTripWireInfo>()->GetLineBound(untouched));
  EXPECT_EQ(untouched.FTop, -2.0f);
  // Turn: the lines as copies, an index outside them raising.
  TRecordBuilder turn("AlarmDetectorTurn");
  turn.Data()->WriteBoolean("detect_", true);
  ZRPtr<IZRData> line = turn.Data()->WriteZRData("lines_")->AddZRData();
  line->WriteBoolean("is_good_", true);
  line->WriteInteger("end_virtual_x_", 7);
  const ZRPtr<IZRTurnInfo> turnInfo = CreateMotionInfo(turn.Done(), nullptr).As<IZRTurnInfo>();
  EXPECT_TRUE(turnInfo->GetDetect());
  ASSERT_EQ(turnInfo->GetLineCount(), 1);
  EXPECT_TRUE(turnInfo->GetLine(0).FGood);
  EXPECT_EQ(turnInfo->GetLine(0).FEnd.x, 7);
  EXPECT_THROW(turnInfo->GetLine(1), std::out_of_range);
  // Block motion: the map's size and share of moving blocks.
  TRecordBuilder block("AlarmDetectorMotion");
  block.Data()->WriteZRMem("Image", GreyMapMem(2, 2, {1, 0, 0, 0}));
  const ZRPtr<IZRBlockMotionInfo> blocks = CreateMotionInfo(block.Done(), nullptr).As<IZRBlockMotionInfo>();
  EXPECT_EQ(blocks->GetWidth(), 2);
  EXPECT_EQ(blocks->GetHeight(), 2);
  EXPECT_FLOAT_EQ(blocks->GetDetectRatio(), 0.25f);
}

namespace {

// The counter labels a trip-wire info writes when drawn with its counts shown.
std::vector<std::string> WireLabels(TZRDirectX &ADevice, IZRMotionInfo &AInfo,
                                    const TZRMotionInfoRenderingData &AView) {
  TRecordingFontScope font(ADevice);
  AInfo.Draw(&ADevice, AView);
  std::vector<std::string> texts;
  for (const auto &d : font.Take()) texts.push_back(d.Text);
  return texts;
}

// A text file of ALines in the test's temporary folder; its name.
std::string CorrectionFile(const std::string &AName, const std::vector<std::string> &ALines) {
  const std::string name = ::testing::TempDir() + AName;
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  for (const std::string &l : ALines) file << l << "\n";
  return name;
}

} // namespace

TEST_F(ClassicDraw, TripWireCorrectionsAddToTheShownCountsEveryDraw) {
  // Right to left 3 and left to right 5 in the record: the shown counts take out and in correction.
  TRecordBuilder r("AlarmDetectorTripwire");
  r.Area("Lines", {Point(U(10), U(60)), Point(U(110), U(60))});
  ZRPtr<IZRData> crossings = r.Data()->WriteZRData("Crossings");
  crossings->WriteInteger("RTL", 3);
  crossings->WriteInteger("LTR", 5);
  const ZRPtr<IZRTripWireInfo> wire = CreateMotionInfo(r.Done(), nullptr).As<IZRTripWireInfo>();
  ASSERT_TRUE(wire);
  wire->SetShowTripCounts(true);
  EXPECT_EQ(WireLabels(*DX, *wire, View()), (std::vector<std::string>{"RTL:3", "LTR:5"}));
  {
    // Right to left stands on the wire's left-hand side (above a wire drawn left to right), left to right on
    // the other, each 40 pixels off.
    TRecordingFontScope font(*DX);
    wire->Draw(DX.get(), View());
    const std::vector<TRecordingFont::TDrawn> drawn = font.Take();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_NEAR((drawn[0].Box.FTop + drawn[0].Box.FBottom) / 2, 20, 2);
    EXPECT_NEAR((drawn[1].Box.FTop + drawn[1].Box.FBottom) / 2, 100, 2);
  }
  wire->SetCorrection(2, 10);
  for (int draw = 0; draw < 2; ++draw)
    EXPECT_EQ(WireLabels(*DX, *wire, View()), (std::vector<std::string>{"RTL:13", "LTR:7"})) << draw;
  // A correction that brings a count to 0 shows the label alone.
  wire->SetCorrection(-5, 0);
  EXPECT_EQ(WireLabels(*DX, *wire, View()), (std::vector<std::string>{"RTL:3", "LTR"}));
  wire->SetShowTripCounts(false);
  EXPECT_TRUE(WireLabels(*DX, *wire, View()).empty());
}

TEST_F(ClassicDraw, TheTripWireDetectorLoadsCorrectionFilesAndAddsThemByFrame) {
  TRecordBuilder r("AlarmDetectorTripwire");
  r.Area("Lines", {Point(U(10), U(60)), Point(U(110), U(60))});
  r.Data()->WriteZRData("Crossings")->WriteInteger("RTL", 1);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get());
  auto *wire = dynamic_cast<TZRTripWireDisplayDetector *>(detector.get());
  ASSERT_NE(wire, nullptr);
  // Lines "index value": only two numbers with an index in 0..999 set an entry; the arrays end after the
  // largest index set.
  const std::string in = CorrectionFile("korvane_correct_in.txt", {"0 5", "3 -2", "abc 4", "1000 9", "7", "2 x"});
  const std::string out = CorrectionFile("korvane_correct_out.txt", {"1 4", "3 6"});
  wire->LoadCorrectionFiles(in, out);
  EXPECT_EQ(wire->CorrectIn(), (std::vector<int32_t>{5, 0, 0, -2}));
  EXPECT_EQ(wire->CorrectOut(), (std::vector<int32_t>{0, 4, 0, 6}));
  // Frame 0 is not after the start; frame 3 adds its entries, an earlier frame then nothing, a frame past
  // the arrays 0.
  for (const auto &[frame, inCorrect, outCorrect] :
       {std::tuple{0, 0, 0}, {3, -2, 6}, {1, -2, 6}, {3, -2, 6}, {50, -2, 6}}) {
    wire->UpdateCorrection(frame);
    EXPECT_EQ(wire->InCorrect(), inCorrect) << frame;
    EXPECT_EQ(wire->OutCorrect(), outCorrect) << frame;
  }
  // The detector hands its corrections to the info at each draw: right to left 1 + 6 out.
  const std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings("AlarmDetectorTripwire");
  ZRPtr<IZRData> node = NewZRData();
  node->WriteBoolean("ShowTripCounts", true);
  settings->LoadFromZRData(node);
  {
    TRecordingFontScope font(*DX);
    detector->Draw(View(), settings.get());
    std::vector<std::string> texts;
    for (const auto &d : font.Take()) texts.push_back(d.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"RTL:7", "LTR:-2"}));
  }
  // A missing file empties its array.
  wire->LoadCorrectionFiles(in + ".missing", out);
  EXPECT_TRUE(wire->CorrectIn().empty());
  EXPECT_EQ(wire->CorrectOut().size(), 4u);
  // Sums that leave the Integer range stay at its ends.
  const std::string far = CorrectionFile("korvane_correct_far.txt", {"60 2147483647", "61 2147483647"});
  const std::string low = CorrectionFile("korvane_correct_low.txt", {"60 -2147483648", "61 -2147483648"});
  wire->LoadCorrectionFiles(far, low);
  for (int32_t frame : {60, 61})
    wire->UpdateCorrection(frame);
  EXPECT_EQ(wire->InCorrect(), INT32_MAX);
  EXPECT_EQ(wire->OutCorrect(), INT32_MIN);
}

TEST_F(ClassicDraw, AFailedCorrectionLoadLeavesBothArraysAsTheyWere) {
  TRecordBuilder r("AlarmDetectorTripwire");
  r.Area("Lines", {Point(U(10), U(60)), Point(U(110), U(60))});
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get());
  auto *wire = dynamic_cast<TZRTripWireDisplayDetector *>(detector.get());
  ASSERT_NE(wire, nullptr);
  wire->LoadCorrectionFiles(CorrectionFile("korvane_keep_in.txt", {"2 5"}),
                            CorrectionFile("korvane_keep_out.txt", {"1 4"}));
  const std::vector<int32_t> in{0, 0, 5}, out{0, 4};
  ASSERT_EQ(wire->CorrectIn(), in);
  const std::string nextIn = CorrectionFile("korvane_next_in.txt", {"7 1", "9 2"});
  const std::string nextOut = CorrectionFile("korvane_next_out.txt", {"8 3"});
  const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { wire->LoadCorrectionFiles(nextIn, nextOut); },
      [&] {
        EXPECT_EQ(wire->CorrectIn(), in);
        EXPECT_EQ(wire->CorrectOut(), out);
      });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(wire->CorrectIn().size(), 10u);
  EXPECT_EQ(wire->CorrectOut().size(), 9u);
}

TEST_F(ClassicDraw, EachRecordDrawsItsShapesAndTexts) {
  for (const TDrawCase &c : DrawCases()) {
    SCOPED_TRACE(c.Name);
    Clear(kBlack);
    TRecordingFontScope font(*DX);
    const TGUID id = TGUID::Parse("{C0000000-0000-4000-8000-000000000001}");
    ZRPtr<IZRVideoFrame> frame;
    ZRPtr<IZRMotionInfo> info;
    if (c.WithTracker) {
      frame = FrameWith({{TrackerDetectorID, TrackerScene()}, {id, c.Record()}});
      info = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
    } else {
      info = CreateMotionInfo(c.Record(), nullptr);
    }
    ASSERT_TRUE(info);
    int32_t source = -1;
    if (c.SourceFill) {
      ASSERT_EQ(DirectXResourceMgr->CreateSurface(DX.get(), kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, source),
                S_OK);
      DX->FillSurface(DirectXResourceMgr->GetSurface(source)->Surface.Get(), c.SourceFill);
    }
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(id, info, source, DX.get());
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings;
    if (!c.Settings.empty()) {
      settings = CreateDisplayDetectorSettings(info->GetClassName());
      ZRPtr<IZRData> node = NewZRData();
      for (const auto &[key, value] : c.Settings) node->WriteBoolean(key, value);
      settings->LoadFromZRData(node);
    }
    detector->Draw(InitRenderingDataZoomed(TZRDXRect(0, 0, kWidth, kHeight), c.Zoom, c.MaskOnly), settings.get());
    ExpectRestingStates();
    EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    std::vector<std::string> texts;
    const auto drawn = font.Take();
    for (const auto &d : drawn) texts.push_back(d.Text);
    for (const std::string &t : c.Texts) EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    for (const auto &want : c.TextBoxes) {
      const TZRDXRect &box = want.second;
      EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const auto &d) {
        return d.Text == want.first && std::abs(d.Box.FLeft - box.FLeft) <= 1 && std::abs(d.Box.FTop - box.FTop) <= 1 &&
               std::abs(d.Box.FRight - box.FRight) <= 1 && std::abs(d.Box.FBottom - box.FBottom) <= 1;
      })) << want.first << " not laid out at (" << box.FLeft << ", " << box.FTop << ")";
    }
    for (const std::string &t : c.NoTexts) EXPECT_EQ(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    for (const TProbe &p : c.Probes) {
      const TRgb got = Rgb(Pixel(p.X, p.Y));
      const int channel[3] = {got.R, got.G, got.B};
      if (p.Kind == 'N')
        EXPECT_TRUE(got.R || got.G || got.B) << "pixel (" << p.X << ", " << p.Y << ") is black";
      else if (p.Kind) {
        const int i = p.Kind == 'R' ? 0 : p.Kind == 'G' ? 1 : 2;
        EXPECT_TRUE(channel[i] > channel[(i + 1) % 3] && channel[i] > channel[(i + 2) % 3])
            << "pixel (" << p.X << ", " << p.Y << "): (" << got.R << ", " << got.G << ", " << got.B << ") lacks "
            << p.Kind;
      } else
        ExpectPixel(p.X, p.Y, p.Want, p.Tolerance);
    }
    detector.reset();
    if (source >= 0) DirectXResourceMgr->DeleteSurface(source);
  }
}

namespace {

// An info of the block motion detector whose 2 x 2 map moves in the block AMoving (0: top left, 1: top
// right).
ZRPtr<IZRMotionInfo> BlockMapInfo(int AMoving) {
  TRecordBuilder r("AlarmDetectorMotion");
  std::vector<uint8_t> map(4, 0);
  map[size_t(AMoving)] = 1;
  r.Data()->WriteZRMem("Image", GreyMapMem(2, 2, map));
  return CreateMotionInfo(r.Done(), nullptr);
}

} // namespace

// "Draw Motioninfos" off hides the map and stops its updates; the map shown once it is on again is the one
// of the frame after that, never one from before or while it was off.
// A turn line is as wide as the panel asks (its width / 320, 0.5 to 2.5) and blends with the device's destination
// factor (the destination colour here), whatever blend an earlier drawing left: a green line at half alpha over
// light grey keeps grey times grey in red and blue (0xC0 * 0xC0 / 0xFF), where the common blend would keep half.
TEST_F(ClassicDraw, TurnLinesWidenWithThePanelAndBlendWithTheDestinationColour) {
  TRecordBuilder r("AlarmDetectorTurn");
  ZRPtr<IZRData> line = r.Data()->WriteZRData("lines_")->AddZRData();
  line->WriteInteger("start_virtual_x_", 0);
  line->WriteInteger("start_virtual_y_", 500);
  line->WriteInteger("end_virtual_x_", 10000);
  line->WriteInteger("end_virtual_y_", 500);
  line->WriteBoolean("is_good_", true);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  // The rows the line covers in column 60 of a panel AWidth x AWidth * 7 / 8 whose top left is the target's.
  const auto rows = [&](float AWidth) {
    Clear(0xFFC0C0C0);
    DX->SetDestBlend(D3DBLEND_INVSRCALPHA);
    info->Draw(DX.get(), InitRenderingData(TZRDXRect(0, 0, AWidth, AWidth * 7 / 8), rt0, false));
    std::vector<int32_t> covered;
    for (int32_t y = 0; y < kHeight; ++y)
      if ((Pixel(60, y) & 0xFFFFFF) != 0xC0C0C0) {
        covered.push_back(y);
        ExpectPixel(60, y, {0xC0 * 0xC0 / 0xFF, 0xFF, 0xC0 * 0xC0 / 0xFF}, 2);
      }
    return covered;
  };
  const std::vector<int32_t> thin = rows(128), wide = rows(640), widest = rows(1280);
  // Widths 0.5, 2.0 and 2.5 (the bound): rows in that proportion.
  ASSERT_EQ(thin.size(), 1u);
  EXPECT_EQ(wide.size(), 4u);
  EXPECT_EQ(widest.size(), 5u);
}

TEST_F(ClassicDraw, BlockMapsShowOnlyWhileDrawMotioninfosIsOn) {
  const TZRAvailableFeatures saved = AvailableFeatures;
  TZRFinally restore([saved] { AvailableFeatures = saved; });
  const TZRAvailableFeatures off = TZRAvailableFeatures(ZRAllFeatures & ~zfDrawMotionInfos);
  // Which of the two upper blocks (left, right) show motion after a draw: the motion colour as the detector
  // blends it over black.
  auto moving = [this](int32_t AX, int32_t AY) {
    const TRgb got = Rgb(Pixel(AX, AY));
    return std::abs(got.R - 85) <= 2 && got.G <= 2 && std::abs(got.B - 128) <= 2;
  };
  auto shown = [&](TZRBaseDisplayDetector &ADetector) {
    Clear(kBlack);
    ADetector.Draw(View(), nullptr);
    return std::pair{moving(30, 30), moving(100, 30)};
  };
  const ZRPtr<IZRMotionInfo> left = BlockMapInfo(0), right = BlockMapInfo(1);
  AvailableFeatures = ZRAllFeatures;
  const int32_t textures = DirectXResourceMgr->TextureCount();
  std::unique_ptr<TZRBaseDisplayDetector> detector =
      CreateDisplayDetectorForMotionInfo(TrackerDetectorID, left, -1, DX.get());
  EXPECT_TRUE(left->GetSelf()->CanShow());
  EXPECT_EQ(shown(*detector), std::pair(true, false));

  AvailableFeatures = off;
  EXPECT_FALSE(left->GetSelf()->CanShow());
  EXPECT_EQ(shown(*detector), std::pair(false, false));
  detector->UpDate(right, -1);
  EXPECT_EQ(shown(*detector), std::pair(false, false));

  AvailableFeatures = ZRAllFeatures;
  EXPECT_EQ(shown(*detector), std::pair(false, false)); // neither the map from before nor the one while off
  detector->UpDate(right, -1);
  EXPECT_EQ(shown(*detector), std::pair(false, true));
  // The map's texture goes with its detector: three detectors leave none behind.
  std::unique_ptr<TZRBaseDisplayDetector> more[] = {
      CreateDisplayDetectorForMotionInfo(TrackerDetectorID, left, -1, DX.get()),
      CreateDisplayDetectorForMotionInfo(TrackerDetectorID, right, -1, DX.get())};
  EXPECT_EQ(DirectXResourceMgr->TextureCount(), textures + 3);
  detector.reset();
  for (auto &d : more) d.reset();
  EXPECT_EQ(DirectXResourceMgr->TextureCount(), textures);
}

// The map goes into 32-bit texels only: a texture of another format, big enough by its size, is left as it
// was (its rows are too short for the map's texels).
TEST_F(ClassicDraw, ABlockMapIsWrittenOnlyIntoA32BitTexture) {
  const auto info = BlockMapInfo(0).As<IZRBlockMotionInfo>();
  ASSERT_TRUE(info);
  for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_L8}) {
    SCOPED_TRACE(format);
    ZRPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(Dev()->CreateTexture(UINT(info->GetWidth()), UINT(info->GetHeight()), 1, 0, format, D3DPOOL_MANAGED,
                                   texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    info->DrawToTexture(texture.Get(), ZRMotionInfoColor);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    bool written = false;
    for (int32_t y = 0; y < info->GetHeight(); ++y)
      for (int32_t x = 0; x < locked.Pitch; ++x) written = written || static_cast<const uint8_t *>(locked.pBits)[y * locked.Pitch + x];
    texture->UnlockRect(0);
    EXPECT_EQ(written, format == D3DFMT_A8R8G8B8);
  }
}

TEST_F(ClassicDraw, SpeedGraphBarsReplaceTheBoxAndTheWholePictureIsThinnedByTheTint) {
  // Eight values in a box of 4 pixels a value and 1 pixel a percent, over white: a bar texel is opaque and
  // replaces the dark box texel (0xC8202020) under it; the tint 0x60FFFFFF then thins bars and box alike.
  TZRSpeedAndCountInfoData::TGraph graph;
  graph.FValues = {0, 100, 50, 10, 100, 0, 75, 30};
  graph.FStartTime = 0;
  graph.FEndTime = 1000;
  const int32_t left = 8, top = 4;
  Clear(0xFFFFFFFF);
  const int32_t textures = DirectXResourceMgr->TextureCount();
  // The draw's own alpha stage is put back as it found it.
  const D3DTEXTURESTAGESTATETYPE alphaStates[] = {D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
  DWORD before[3] = {};
  for (int i = 0; i < 3; ++i) Dev()->GetTextureStageState(0, alphaStates[i], &before[i]);
  // A red first hill over a quarter to a half of the time, a blue later one from three quarters to the end
  // (kept 2 pixels inside the box's right edge), 5 pixels below the box's top.
  TZRSpeedAndCountInfoData::TSpeedAdditionalInfo hills;
  hills.FHillTimeStamps = {{250, 500}, {750, 1000}};
  graph.DrawToTexture(DX.get(), TZRDXRect(left, top, left + 4 * 8, top + 100), hills);
  EXPECT_EQ(DirectXResourceMgr->TextureCount(), textures); // made for the draw, gone after it
  for (int i = 0; i < 3; ++i) {
    DWORD after = 0;
    Dev()->GetTextureStageState(0, alphaStates[i], &after);
    EXPECT_EQ(after, before[i]) << "state " << alphaStates[i];
  }
  ExpectRestingStates();
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));

  const int boxAlpha = (0xC8 * 0x60 + 127) / 255, barAlpha = 0x60;
  const int box = Blend(0x20, 255, boxAlpha);
  // A bar of value v runs from 0x40 green at its foot (row 100) to Round(v / 100 * 191) + 64 at row 100 - v.
  auto bar = [&](int AValue, int ARow) {
    const double g = 64 + (100.0 - ARow) / AValue * (std::round(AValue / 100.0 * 191) + 64 - 64);
    return TRgb{Blend(0, 255, barAlpha), Blend(int(std::lround(g)), 255, barAlpha), Blend(0, 255, barAlpha)};
  };
  auto at = [&](int AValue, int ARow) { return std::pair{left + 4 * AValue + 2, top + ARow}; };
  const std::tuple<int, int, TRgb> probes[] = {
      {0, 50, {box, box, box}},  // no bar
      {1, 50, bar(100, 50)},     // full bar, half way up
      {1, 95, bar(100, 95)},     // near its foot
      {2, 30, {box, box, box}},  // above the half bar
      {2, 75, bar(50, 75)},
      {6, 40, bar(75, 40)},
      {7, 60, {box, box, box}},  // above 30
  };
  for (const auto &[index, row, want] : probes) {
    SCOPED_TRACE(testing::Message() << "value " << index << ", row " << row);
    const auto [x, y] = at(index, row);
    ExpectPixel(x, y, want, 2);
  }
  ExpectPixel(left + 8, top + 5, {255, 0, 0});
  ExpectPixel(left + 15, top + 5, {255, 0, 0});
  ExpectPixel(left + 16, top + 5, bar(100, 5)); // the first hill ends at a half
  ExpectPixel(left + 24, top + 5, {0, 0, 255});
  ExpectPixel(left + 29, top + 5, {0, 0, 255});
  ExpectPixel(left + 30, top + 5, {box, box, box});
  // Left of the box: untouched white.
  ExpectPixel(left - 2, top + 50, {255, 255, 255});
}

TEST_F(ClassicDraw, MaskOnlyDrawsTheAreaWithoutObjects) {
  TRecordBuilder r("AlarmDetectorEntry");
  r.Area("Area", PixelSquare(8, 8, 40));
  r.Figure(PixelBox(60, 10, 40, 30));
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  TZRMotionInfoRenderingData view = View();
  view.FMaskOnly = true;
  info->Draw(DX.get(), view);
  ExpectPixel(20, 20, kArea, 1);
  ExpectPixel(60, 10, kNone);
  // Nor does a face record draw its faces (the table's face row outlines one through (20, 35)).
  const auto face = std::find_if(DrawCases().begin(), DrawCases().end(), [](const TDrawCase &c) {
    return std::string(c.Name).rfind("face:", 0) == 0;
  });
  ASSERT_NE(face, DrawCases().end());
  Clear(kBlack);
  CreateMotionInfo(face->Record(), nullptr)->Draw(DX.get(), view);
  ExpectPixel(20, 35, kNone);
}

TEST(ClassicFigures, EntryAndDirectionFiguresReadTheirKeys) {
  TRecordBuilder r("AlarmDetectorDirection");
  r.Figure(Rect(1, 2, 3, 4))
      .Set("AlarmPercent", 0.76)
      .Set("Deg_X", 3)
      .Set("Deg_Y", 4)
      .Set("Figure_Id", int64_t(42))
      .Set("Type", "Person");
  r.Figure(Rect(1, 2, 3, 4)).Set("AlarmPercent", 0.75);
  r.Figure(Rect(1, 2, 3, 4)).Set("AlarmPercent", std::nan(""));
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  ASSERT_TRUE(info);
  const TZRFigureList &figures = info->ClassicData().Figures();
  ASSERT_EQ(figures.size(), 3u);
  const auto *first = static_cast<const TZRDirectionFigure *>(figures[0].get());
  EXPECT_TRUE(first->Tracked());
  EXPECT_FLOAT_EQ(first->ArrowVector().x, 15);
  EXPECT_FLOAT_EQ(first->ArrowVector().y, 20);
  // The keys every figure has, as the zoom's caller reads them.
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->ID(), 42);
  EXPECT_EQ(info->GetKorviFigureByIndex(0)->ObjectType(), "Person");
  EXPECT_FALSE(figures[1]->Tracked());
  EXPECT_DOUBLE_EQ(static_cast<const TZRDirectionFigure *>(figures[2].get())->AlarmPercent(), 1.0);
  EXPECT_EQ(figures[2]->Color(), 0xFFFF0000u);
  EXPECT_EQ(info->GetKorviFigureCount(), 3u);
  // The three-stop colour by alarm degree.
  const std::pair<double, uint32_t> stops[] = {
      {0, 0xFF00FF00}, {0.25, 0xFF80FF00}, {0.5, 0xFFFFFF00}, {0.75, 0xFFFF8000}, {1, 0xFFFF0000}};
  for (const auto &[degree, color] : stops) {
    TZRDirectionFigure f(TSize{0, 0}, "Figure_Id");
    ZRPtr<IZRData> node = NewZRData();
    node->WriteDouble("AlarmPercent", degree);
    f.LoadFromZRData(node);
    EXPECT_EQ(f.ThreeStopColor(), color) << degree;
  }
}

TEST(ClassicColours, AlarmGradientByDegree) {
  const std::pair<double, uint32_t> cases[] = {
      {0, 0xFF00FF00}, {1, 0xFFFF0000}, {0.5, 0xFF808000}, {2, 0xFFFF0000}, {-1, 0xFF00FF00},
      // Degrees a record may carry that single precision cannot hold: each channel still clamps, and the
      // channels both ends share (alpha, blue) keep their value.
      {-5.99e307, 0xFF00FF00}, {5.99e307, 0xFFFF0000}, {-HUGE_VAL, 0xFF00FF00}, {HUGE_VAL, 0xFFFF0000},
      {std::nan(""), 0xFFFF0000}};
  for (const auto &[degree, color] : cases) EXPECT_EQ(AlarmGradientColor(degree), color) << degree;
  // The three-stop rule of the direction figure mixes through yellow with the same guard.
  EXPECT_EQ(MixColor(0xFF00FF00, 0xFFFFFF00, -5.99e307), 0xFF00FF00u);
  EXPECT_EQ(MixColor(0xFFFFFF00, 0xFFFF0000, 5.99e307), 0xFFFF0000u);
}

TEST(ClassicFigures, EntryBoxComesFromItsOwnKeysAndTheAlarmedBoundJoinsThem) {
  TRecordBuilder r("AlarmDetectorEntry");
  r.Figure(Rect(10, 20, 30, 40)).Set("AlarmPercent", 0.3).Set("Detected", true);
  r.Figure(Rect(5, 25, 50, 35));
  r.Data()->ReadZRData("Figures")->ReadZRData(1)->WriteZRData("BoundingBox")->WriteInteger("X1", 999);
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  ASSERT_TRUE(info);
  const auto &data = static_cast<TZREntryInfoData &>(info->ClassicData());
  EXPECT_TRUE(data.Figures()[0]->Tracked());
  EXPECT_FALSE(data.Figures()[1]->Tracked());
  EXPECT_EQ(data.Figures()[1]->Rect().left, 5);
  TZRDXRect bound;
  ASSERT_TRUE(data.GetAlarmedFiguresBound(bound));
  EXPECT_EQ(bound, TZRDXRect(5, 20, 50, 40));

  TRecordBuilder empty("AlarmDetectorEntry");
  const ZRPtr<IZRClassicInfo> none = CreateMotionInfo(empty.Done(), nullptr).As<IZRClassicInfo>();
  EXPECT_FALSE(static_cast<TZREntryInfoData &>(none->ClassicData()).GetAlarmedFiguresBound(bound));
}

// ---- Settings ------------------------------------------------------------------------------------------------

namespace {

struct TSettingsCase {
  const char *Name;
  std::vector<std::pair<std::string, bool>> Constructed; // key, value after construction
  std::vector<std::pair<std::string, bool>> Loaded;      // key, value loaded from an empty node
  std::vector<std::pair<std::string, int32_t>> Items;    // menu text, item ID, in order
  std::vector<std::pair<std::string, std::string>> ItemKeys = {}; // items whose key is not their text's
};

// The key of an item's text ("Show trip counts" -> "ShowTripCounts").
std::string ItemKey(const std::string &AText) {
  std::string key;
  bool upper = true;
  for (char c : AText) {
    if (c == ' ') {
      upper = true;
      continue;
    }
    key += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key;
}

const TSettingsCase kSettingsCases[] = {
    {"AlarmDetectorEntry", {{"ShowObjectType", true}}, {{"ShowObjectType", true}}, {{"Show object type", 0}}},
    {"AlarmDetectorSpeeding", {{"ShowObjectType", true}}, {{"ShowObjectType", true}}, {{"Show object type", 0}}},
    {"AlarmDetectorDirection", {{"ShowDirection", true}}, {{"ShowDirection", true}}, {{"Show direction", 0}}},
    {"AlarmDetectorUnstopping", {{"ShowDirection", true}}, {{"ShowDirection", true}}, {{"Show direction", 0}}},
    {"AlarmDetectorTripwire",
     {{"ShowTripCounts", false}, {"ShowForbiddenDirections", false}, {"ShowObjectType", true}},
     {{"ShowTripCounts", false}, {"ShowForbiddenDirections", false}, {"ShowObjectType", true}},
     {{"Show trip counts", 0}, {"Show forbidden directions", 1}, {"Show object type", 2}}},
    // Made with the counts on, but an empty node turns them off: the wire's load defaults.
    {"AlarmDetectorPeopleCounter",
     {{"ShowTripCounts", true}, {"ShowForbiddenDirections", false}, {"ShowObjectType", false}},
     {{"ShowTripCounts", false}, {"ShowForbiddenDirections", false}, {"ShowObjectType", true}},
     {{"Show trip counts", 0}}},
    {"AlarmDetectorObjectCounter",
     {{"ShowTripCounts", true}, {"ShowForbiddenDirections", false}, {"ShowObjectType", false}, {"ShowDetails", true}},
     {{"ShowTripCounts", false}, {"ShowForbiddenDirections", false}, {"ShowObjectType", true}, {"ShowDetails", true}},
     {{"Show trip counts", 0}, {"Show details", 3}}},
    {"AlarmDetectorTraffic", {{"ShowOSD", false}, {"ShowLane", true}}, {{"ShowOSD", false}, {"ShowLane", true}},
     {{"Show OSD", 0}, {"Show Lane", 1}}},
    {"AlarmDetectorLicensePlateRecognition",
     {{"ShowMask", false}, {"ShowAdvancedInfo", false}, {"ShowPreFilterMask", false}},
     {{"ShowMask", false}, {"ShowAdvancedInfo", false}, {"ShowPreFilterMask", false}},
     {{"Extended OSD", 0}, {"Show Mask", 1}, {"Show PreFilter Mask", 2}},
     {{"Extended OSD", "ShowAdvancedInfo"}}},
    // Made all off; an empty node turns the glass tip and the gender type on. Only paths and the OSD text (under
    // the text "Show advanced info") are offered.
    {"AlaramDetectorFaceTracker",
     {{"ShowOSD", false}, {"ShowPaths", false}, {"ShowGlassTip", false}, {"ShowGenderType", false},
      {"ShowAdvancedInfo", false}, {"ShowFaceDirection", false}},
     {{"ShowOSD", false}, {"ShowPaths", false}, {"ShowGlassTip", true}, {"ShowGenderType", true},
      {"ShowAdvancedInfo", false}, {"ShowFaceDirection", false}},
     {{"Show paths", 1}, {"Show advanced info", 3}},
     {{"Show advanced info", "ShowOSD"}}},
};

} // namespace

TEST(ClassicSettings, ConstructLoadSaveOfferAndFlip) {
  for (const TSettingsCase &c : kSettingsCases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(c.Name);
    ZRPtr<IZRData> saved = settings->SaveToZRData();
    ASSERT_EQ(saved->GetCount(), int32_t(c.Constructed.size()));
    for (const auto &[key, value] : c.Constructed) EXPECT_EQ(saved->ReadBoolean(key, !value), value) << key;

    settings->LoadFromZRData(NewZRData());
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) EXPECT_EQ(saved->ReadBoolean(key, !value), value) << key;

    // A stored node with every key inverted loads as it was written.
    ZRPtr<IZRData> inverted = NewZRData();
    for (const auto &[key, value] : c.Loaded) inverted->WriteBoolean(key, !value);
    settings->LoadFromZRData(inverted);
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) EXPECT_EQ(saved->ReadBoolean(key, value), !value) << key;

    // The items, bound to the settings; a click on each flips its key back.
    TRecordBuilder r(c.Name);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
    ASSERT_EQ(items->GetCount(), int32_t(c.Items.size()));
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
      EXPECT_EQ(item->GetText(), c.Items[size_t(i)].first);
      EXPECT_EQ(item->GetID(), c.Items[size_t(i)].second);
      EXPECT_EQ(item->GetData(), settings.get());
      item->OnClick();
    }
    // Keys without an item keep their inverted value; the others are flipped back.
    saved = settings->SaveToZRData();
    for (const auto &[key, value] : c.Loaded) {
      // clang 14 cannot capture a structured binding.
      const auto &loadedKey = key;
      const bool offered = std::any_of(c.Items.begin(), c.Items.end(), [&](const auto &AItem) {
        for (const auto &[text, itemKey] : c.ItemKeys)
          if (text == AItem.first) return itemKey == loadedKey;
        return ItemKey(AItem.first) == loadedKey;
      });
      EXPECT_EQ(saved->ReadBoolean(key, value), offered ? value : !value) << key;
    }
  }
}

TEST(ClassicSettings, TheObjectCountersDetailsItemIsDisabledWhileCountsAreUnchecked) {
  for (bool counts : {true, false}) {
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings =
        CreateDisplayDetectorSettings("AlarmDetectorObjectCounter");
    ZRPtr<IZRData> node = NewZRData();
    node->WriteBoolean("ShowTripCounts", counts);
    settings->LoadFromZRData(node);
    TRecordBuilder r("AlarmDetectorObjectCounter");
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    auto detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, nullptr);
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
    ASSERT_EQ(items->GetCount(), 2);
    EXPECT_EQ(items->GetItem(1).As<IZRDisplayDropDownMenu>()->GetEnabled(), counts);
  }
}

TEST_F(ClassicDraw, TheDirectionSettingReachesTheInfo) {
  TRecordBuilder r("AlarmDetectorDirection");
  r.Data()->WriteDouble("Max_delta_deg", 20);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  std::unique_ptr<TZRBaseDisplayDetector> detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get());
  std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings("AlarmDetectorDirection");
  // Without settings the arrow is at the panel centre (64, 56), pointing right, 21 pixels long: its half-
  // transparent red (0x80C80000) over the black panel.
  detector->Draw(View(), nullptr);
  EXPECT_TRUE(info.As<IZRClassicInfo>()->Option(coShowDirection));
  ExpectPixel(70, 56, TRgb{100, 0, 0}, 1);
  Clear(kBlack);
  ZRPtr<IZRData> off = NewZRData();
  off->WriteBoolean("ShowDirection", false);
  settings->LoadFromZRData(off);
  detector->Draw(View(), settings.get());
  EXPECT_FALSE(info.As<IZRClassicInfo>()->Option(coShowDirection));
  EXPECT_EQ(Pixel(70, 56), kBlack);
}

// Drawn in a place its caller gives (a zoomed view of the figure), a direction figure's corners take the two-stop
// colour of its degree, where the picture gives them the three-stop one.
TEST_F(ClassicDraw, ADirectionFigureInAGivenPlaceTakesTheTwoStopColour) {
  TRecordBuilder r("AlarmDetectorDirection");
  r.Figure(PixelBox(10, 10, 40, 30)).Set("AlarmPercent", 0.5);
  const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
  ASSERT_TRUE(info && info->GetKorviFigureByIndex(0));
  info->GetKorviFigureByIndex(0)->Draw(DX.get(), TZRDXRect(60, 60, 100, 90));
  ExpectPixel(60, 60, {128, 128, 0}, 1);
  ExpectPixel(100 - 1, 90 - 1, {128, 128, 0}, 1);
}

TEST_F(ClassicDraw, ADirectionThatIsNoNumberReadsAsAMissingOne) {
  // The arrow of a missing target degree points right from the panel centre (64, 56); an infinite or NaN
  // degree would otherwise turn into an arrow of no coordinates, and its end point into an integer of nothing.
  for (const double degree : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(degree);
    Clear(kBlack);
    TRecordBuilder r("AlarmDetectorDirection");
    r.Data()->WriteDouble("Target_deg", degree);
    r.Data()->WriteDouble("Max_delta_deg", 20);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(r.Done(), nullptr);
    CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, DX.get())->Draw(View(), nullptr);
    EXPECT_NE(Pixel(70, 56), kBlack);
  }
}

TEST(ClassicData, RoundingSaturatesWhatNoIntegerHolds) {
  const std::pair<double, int32_t> cases[] = {{2.5, 2},         {3.5, 4},          {-2.5, -2},
                                              {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {HUGE_VAL, INT32_MAX},
                                              {-HUGE_VAL, INT32_MIN}, {std::nan(""), 0}};
  for (const auto &[value, rounded] : cases) EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

// ---- Data details ----------------------------------------------------------------------------------------------

TEST(ClassicData, BlockMapsAndTheirDetectRatio) {
  auto ratio = [](const ZRPtr<IZRMem> &AMem) {
    TRecordBuilder r("AlarmDetectorMotion");
    if (AMem) r.Data()->WriteZRMem("Image", AMem);
    const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
    const auto &data = static_cast<TZRBlockMotionInfoData &>(info->ClassicData());
    return std::tuple(data.GetWidth(), data.GetHeight(), data.GetDetectRatio());
  };
  EXPECT_EQ(ratio(GreyMapMem(2, 2, {0, 9, 0, 0})), std::tuple(2, 2, 0.25f));
  EXPECT_EQ(ratio(GreyMapMem(4, 1, {1, 1, 1, 0})), std::tuple(4, 1, 0.75f));
  EXPECT_EQ(ratio(nullptr), std::tuple(0, 0, 0.0f));
  // A map that is not 8-bit grey counts as none.
  ZRPtr<IZRImage> colour = CreateImageBySizeInPixels(zrpfYV12, 4, 4);
  EXPECT_EQ(ratio(colour->SaveToZRMem()), std::tuple(0, 0, 0.0f));
}

TEST(ClassicData, MotionConfigPolygonsBecomeBlockBitmaps) {
  // A configuration of a 4x2 map (virtual units run 10,000 across the width on both axes) with three masks: one
  // without areas, one with the left half as a polygon, and one that is not a node.
  auto source = NewZRData();
  auto config = source->WriteZRData("Config");
  config->WriteBoolean("ShutdownAtLowBrightness", true);
  auto inner = config->WriteZRData("InnerCFG")->WriteZRData("Data");
  inner->WriteInteger("Width", 4);
  inner->WriteInteger("Height", 2);
  auto masks = inner->WriteZRData("Masks");
  auto whole = masks->AddZRData();
  whole->WriteInteger("BlockDeltaThreshold", 7);
  auto half = masks->AddZRData();
  half->WriteDouble("BlockPercentThreshold", 0.5);
  auto polygon = half->WriteZRData("Areas")->AddZRData();
  for (auto [x, y] : {std::pair{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}}) {
    auto point = polygon->AddZRData();
    point->WriteInteger("X", x);
    point->WriteInteger("Y", y);
  }
  masks->AddInteger(3);
  const int32_t sourceItems = whole->GetCount();

  const ZRPtr<IZRData> result = ConvertMotionDetectorConfig(source);
  const ZRPtr<IZRData> outConfig = result->ReadZRData("Config");
  EXPECT_EQ(outConfig->ReadInteger("ImageScaledown", 0), 3); // the default
  EXPECT_TRUE(outConfig->ReadBoolean("ShutdownAtLowBrightness", false));
  const ZRPtr<IZRData> outData = outConfig->ReadZRData("InnerCFG")->ReadZRData("Data");
  EXPECT_EQ(outData->ReadInteger("Width", 0), 4);
  const ZRPtr<IZRData> outMasks = outData->ReadZRData("Masks");
  ASSERT_EQ(outMasks->GetCount(), 2);
  auto bitmap = [&](int32_t AIndex) {
    const ZRPtr<IZRImage> image = CreateImageFromZRMem(outMasks->ReadZRData(AIndex)->ReadZRMem("Mask"));
    EXPECT_EQ(image->GetPixelFormat(), zrpfGray8);
    std::vector<int> bytes;
    for (int32_t y = 0; y < image->GetHeight(); ++y)
      for (int32_t x = 0; x < image->GetWidth(); ++x) bytes.push_back(*static_cast<uint8_t *>(image->GetPixelPtr(x, y)));
    return bytes;
  };
  EXPECT_EQ(bitmap(0), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(bitmap(1), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(outMasks->ReadZRData(0)->ReadInteger("BlockDeltaThreshold", 0), 7);
  EXPECT_DOUBLE_EQ(outMasks->ReadZRData(1)->ReadDouble("BlockPercentThreshold", 0), 0.5);
  // The source is only read: no "Areas" appears in the mask that had none.
  EXPECT_EQ(whole->GetCount(), sourceItems);

  // A map size out of range: the masks keep their thresholds and get no bitmap; no source at all gives the
  // defaults.
  inner->WriteInteger("Width", 0);
  const ZRPtr<IZRData> unsized = ConvertMotionDetectorConfig(source);
  const ZRPtr<IZRData> unsizedMasks =
      unsized->ReadZRData("Config")->ReadZRData("InnerCFG")->ReadZRData("Data")->ReadZRData("Masks");
  ASSERT_EQ(unsizedMasks->GetCount(), 2);
  EXPECT_FALSE(unsizedMasks->ReadZRData(0)->Exists("Mask"));
  EXPECT_EQ(ConvertMotionDetectorConfig(nullptr)->ReadZRData("Config")->ReadInteger("ImageScaledown", 0), 3);
  // The block motion family registers it.
  RegisterAnalyticsUnits();
  EXPECT_EQ(FindDetectorConfigConverter("AlarmDetectorMotion"), &ConvertMotionDetectorConfig);
}

TEST(ClassicData, TurnLinesAndTheirWidth) {
  const std::pair<double, float> widths[] = {{640, 2.0f}, {1280, 2.5f}, {100, 0.5f}, {320, 1.0f}};
  for (const auto &[panel, width] : widths) EXPECT_FLOAT_EQ(TurnLineWidth(panel), width) << panel;
  TRecordBuilder r("AlarmDetectorTurn");
  ZRPtr<IZRData> lines = r.Data()->WriteZRData("lines_");
  lines->AddZRData()->WriteBoolean("is_good_", true);
  lines->AddZRData();
  r.Data()->WriteZRData("is_good_")->AddBoolean(false);
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  const auto &data = static_cast<TZRTurnInfoData &>(info->ClassicData());
  ASSERT_EQ(data.FLines.size(), 2u);
  EXPECT_FALSE(data.FLines[0].FGood); // the list's item replaces the line's own flag
  EXPECT_FALSE(data.FLines[1].FGood); // neither: red
}

TEST(ClassicData, AppearDurations) {
  const std::pair<int64_t, const char *> cases[] = {
      {3725, "1h 2m 5s "}, {59, "59s "}, {0, "0s "}, {3600, "1h 0s "}, {61, "1m 1s "}, {90061, "25h 1m 1s "}};
  for (const auto &[seconds, text] : cases) EXPECT_EQ(AppearDurationText(seconds), text) << seconds;
}

TEST(ClassicData, SpeedAndCountTextsGraphsAndHills) {
  TRecordBuilder r("AlarmDetectorSpeedAndCount");
  r.Data()->WriteInteger("TimeWindowInSec", 150);
  r.Data()->WriteBoolean("ShowAdvancedInfo", true);
  r.Data()->WriteDouble("SpeedKmPerH", 72.5);
  ZRPtr<IZRData> hills = r.Data()->WriteZRData("SpeedAdditionalInfo");
  hills->WriteInt64("DifferenceTimeMsec", 40);
  for (int64_t t : {10, 20, 30, 40, 50}) hills->WriteInt64("T" + std::to_string(t), t);
  ZRPtr<IZRData> graphs = r.Data()->WriteZRData("MonitorInfo");
  ZRPtr<IZRData> values = graphs->AddZRData()->WriteZRData("ValuesByTime");
  values->WriteRawData("Data", TBytes{0, 50, 101, 255});
  graphs->AddZRData()->WriteZRData("ValuesByTime")->WriteInt64("EndTimestamp", 5); // no values
  const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
  ASSERT_TRUE(info);
  const auto &data = static_cast<TZRSpeedAndCountInfoData &>(info->ClassicData());
  const std::string text = SpeedAndCountText(data);
  EXPECT_EQ(text.rfind("Time Window(TW): 2 min | Object Count: 0 |", 0), 0u) << text;
  EXPECT_NE(text.find("Speed: 72.50 km/h"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\rObjectType: ? |"), std::string::npos) << text;
  // Five items after the difference: two hills; the synchronised info takes the same hills.
  ASSERT_EQ(data.FSpeedAdditionalInfo.FHillTimeStamps.size(), 2u);
  EXPECT_EQ(data.FSpeedAdditionalInfo.FHillTimeStamps[1].FTimeStamp0, 30);
  EXPECT_EQ(data.FSynSpeedAdditionalInfo.FHillTimeStamps.size(), 2u);
  ASSERT_EQ(data.FGraphs.size(), 2u);
  EXPECT_EQ(data.FGraphs[0].FValues, (std::vector<uint8_t>{0, 50, 100, 100}));
  EXPECT_DOUBLE_EQ(data.FGraphs[0].FAspect, 25);
  EXPECT_FALSE(data.FGraphs[0].Drawable()); // start = end
  EXPECT_FALSE(data.FGraphs[1].Drawable()); // no values
}

TEST(ClassicData, TextKeysBecomeTextsAndPlatesStayUTF8) {
  // An 8-bit text of the system code page and a Unicode text both read as the code base's text; a plate's
  // UTF-8 bytes are taken as they are.
  struct TCase {
    const char *Name, *Class;
    std::function<void(IZRData &)> Write;
    std::function<std::string(TZRClassicInfoData &)> Read;
    std::string Want;
  };
  const TCase cases[] = {
      {"traffic text in the code page", "AlarmDetectorTraffic", [](IZRData &d) { d.WriteString("OSD", "Caf\xE9"); },
       [](TZRClassicInfoData &d) { return static_cast<TZRTrafficInfoData &>(d).FOSD; }, "Caf\u00E9"},
      {"speed object type as Unicode", "AlarmDetectorSpeedAndCount",
       [](IZRData &d) { d.WriteText("ObjectType", "\u0410\u0432\u0442\u043E"); },
       [](TZRClassicInfoData &d) { return static_cast<TZRSpeedAndCountInfoData &>(d).FObjectType; },
       "\u0410\u0432\u0442\u043E"},
      {"face text as Unicode", "AlaramDetectorFaceTracker",
       [](IZRData &d) { d.WriteZRData("FaceTrackerInfo")->WriteText("OSD", "\u03A9"); },
       [](TZRClassicInfoData &d) { return static_cast<TZRFaceTrackerInfoData &>(d).FOSD; }, "\u03A9"},
      {"plate in UTF-8", "AlarmDetectorLicensePlateRecognition",
       [](IZRData &d) { d.WriteString("Plate", "\u0661\u0662 A"); },
       [](TZRClassicInfoData &d) { return static_cast<TZRPlateRecogInfoData &>(d).FPlate; }, "\u0661\u0662 A"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordBuilder r(c.Class);
    c.Write(*r.Data());
    const ZRPtr<IZRClassicInfo> info = CreateMotionInfo(r.Done(), nullptr).As<IZRClassicInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(c.Read(info->ClassicData()), c.Want);
  }
}

} // namespace classic_kinds_test
