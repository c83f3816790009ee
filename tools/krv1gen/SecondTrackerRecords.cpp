// The version-2.0 tracker records krv1gen writes with --analytics second: the tracker's own record (in place
// of the classic one, under the tracker's detector ID) with splits and features, the tracks of the two other
// metadata sources, and the plate reader, multi tripwire, wrong turn and red stop records, each under its own
// detector ID; their figures follow the scene's objects. The tracker record carries an embedded OSD as well.
#include "tools/krv1gen/SecondTrackerRecords.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/second/ZRLicensePlateReaderInfo.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRSmartMetaMotionInfo.h"
#include "runtime/ZRSysUtils.h"
#include "tools/krv1gen/SecondRecords.h"

namespace krv1gen {

namespace {

constexpr int32_t kVersion20 = 0x00020000;
// An object splits into two every twelve seconds of the recording: the new one's ID is the old one's plus
// this, and it keeps the old one's path.
constexpr int64_t kSplitOffset = 1000;

TGUID DetectorID(const std::string &AName) {
  return AName == "Trackerv20" ? TrackerDetectorID : SecondDetectorID(AName);
}

// A record of class AClass with "Data" (version 2.0 when AVersioned) under AID, replacing one there.
ZRPtr<IZRData> NewRecord(IZRData &AMotionInfos, const TGUID &AID, const char *AClass, const char *ADisplayName,
                         bool AVersioned) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", AClass);
  record->WriteBoolean("Empty", false);
  record->WriteText("DisplayName", ADisplayName);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  if (AVersioned) data->WriteInteger("Version", kVersion20);
  AMotionInfos.WriteZRData(AID, record);
  return data;
}

void WriteBox(IZRData &ANode, const TClassicScene &S, const TSceneObject &O) {
  ZRPtr<IZRData> box = ANode.WriteZRData("BoundingBox");
  box->WriteInteger("X1", S.VX(O.X));
  box->WriteInteger("Y1", S.VY(O.Y));
  box->WriteInteger("X2", S.VX(O.X + O.W));
  box->WriteInteger("Y2", S.VY(O.Y + O.H));
}

// Objects stop for two seconds of every six, each shifted by its index.
bool Stopped(const TClassicScene &S, size_t AIndex) {
  return std::fmod(S.Seconds + double(AIndex), 6.0) < 2.0;
}

ZRPtr<IZRData> Polyline(const TClassicScene &S, std::initializer_list<std::pair<int, int>> APixels) {
  ZRPtr<IZRData> list = NewZRData();
  const std::pair<int, int> *prev = nullptr;
  for (const auto &p : APixels) {
    if (prev) {
      ZRPtr<IZRData> segment = list->AddZRData();
      segment->WriteInteger("X0", S.VX(prev->first));
      segment->WriteInteger("Y0", S.VY(prev->second));
      segment->WriteInteger("X1", S.VX(p.first));
      segment->WriteInteger("Y1", S.VY(p.second));
    }
    prev = &p;
  }
  return list;
}

// The indexes of the segments of a vertical wire at pixel AX (split at AY) that an object's box crosses.
ZRPtr<IZRData> CrossedSegments(const TClassicScene &S, int AX, int AY) {
  ZRPtr<IZRData> crossed = NewZRData();
  for (int segment = 0; segment < 2; ++segment) {
    bool hit = false;
    for (const TSceneObject &o : S.Objects) {
      const int cy = o.Y + o.H / 2;
      hit |= o.X <= AX && AX <= o.X + o.W && (segment == 0 ? cy < AY : cy >= AY);
    }
    if (hit) crossed->AddInteger(segment);
  }
  return crossed;
}

// The rectangle's polygon as 16-bit virtual pairs.
TInt16Array RectInt16(const TClassicScene &S, int AX1, int AY1, int AX2, int AY2) {
  return TInt16Array(std::vector<int16_t>{int16_t(S.VX(AX1)), int16_t(S.VY(AY1)), int16_t(S.VX(AX2)),
                                          int16_t(S.VY(AY1)), int16_t(S.VX(AX2)), int16_t(S.VY(AY2)),
                                          int16_t(S.VX(AX1)), int16_t(S.VY(AY2))});
}

void AddTracker(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data = NewRecord(AInfos, TrackerDetectorID, "Tracker", "Tracker", true);
  data->WriteString("Status", "Objects: " + std::to_string(S.Objects.size()));
  data->WriteZRData("OSD", SecondOSDTree(S.Frame));
  data->WriteZRData("Features")->AddString("DeleteUntrackedFiguresAfterDisappear");
  data->WriteZRData("Masks")->AddInt16Array(RectInt16(S, 0, 0, S.Width - 1, S.Height - 1));
  ZRPtr<IZRData> figures = data->WriteZRData("Figures");
  // Every twelve seconds the first object splits: for two seconds a second object follows it under a new ID.
  const bool splitting = !S.Objects.empty() && std::fmod(S.Seconds, 12.0) >= 10.0;
  auto figure = [&](const TSceneObject &O, int64_t AID, bool AStopped) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("ID", AID);
    f->WriteString("Type", O.Type);
    f->WriteString("FigureState", AStopped ? "stopped" : "active");
    f->WriteBoolean("Tracked", true);
    f->WriteInt8("Confidence", 90);
    WriteBox(*f, S, O);
    const TUTCTime now = TUTCTime(S.Seconds * 1000);
    f->WriteUTCTime("FigureAppearanceTimestamp", now - 5000);
    if (AStopped) f->WriteUTCTime("StopTimeMs", now - 1000);
  };
  for (size_t i = 0; i < S.Objects.size(); ++i)
    figure(S.Objects[i], S.Objects[i].ID, Stopped(S, i));
  if (splitting) {
    TSceneObject twin = S.Objects.front();
    twin.Y = std::min(S.Height - twin.H, twin.Y + twin.H + 4);
    figure(twin, twin.ID + kSplitOffset, false);
    ZRPtr<IZRData> split = data->WriteZRData("Splits")->AddZRData();
    split->WriteInt64("From", S.Objects.front().ID);
    split->WriteInt64("To", twin.ID + kSplitOffset);
  }
}

void AddOtherTrackers(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> hik =
      NewRecord(AInfos, DetectorID("HikvisionTrackerv20"), "HikvisionTracker", "Camera tracks", true);
  hik->WriteString("Status", "Camera");
  ZRPtr<IZRData> figures = hik->WriteZRData("Figures");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("ID", S.Objects[i].ID);
    f->WriteString("Type", S.Objects[i].Type);
    f->WriteBoolean("Tracked", i % 3 != 2);
    WriteBox(*f, S, S.Objects[i]);
  }
  ZRPtr<IZRData> smart = NewRecord(AInfos, DetectorID("SmartMetaData"), "SmartMetaData", "Smart metadata", false);
  smart->WriteString("Status", "Smart");
  figures = smart->WriteZRData("Figures");
  for (const TSceneObject &o : S.Objects) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("TargetID", o.ID);
    f->WriteInteger("MetaType", o.Type == "Human" ? 1 : o.Type == "Vehicle" ? 2 : 3);
    // Normalised to 16380 across the picture, the box a little larger than the object's.
    auto n = [](int APixel, int AExtent) { return int32_t(int64_t(APixel) * ZRNormalizedRange / AExtent); };
    f->WriteInteger("Width", n(o.W + 8, S.Width));
    f->WriteInteger("Height", n(o.H + 8, S.Height));
    f->WriteInteger("CenterX", n(o.X + o.W / 2, S.Width));
    f->WriteInteger("CenterY", n(o.Y + o.H / 2, S.Height));
  }
}

// The figures of a second-generation figure record: every scene object by its tracker ID.
void TrackerFigures(const TClassicScene &S, IZRData &AData) {
  ZRPtr<IZRData> figures = AData.WriteZRData("Figures");
  for (size_t i = 0; i < S.Objects.size(); ++i) {
    ZRPtr<IZRData> f = figures->AddZRData();
    f->WriteInt64("Id", S.Objects[i].ID);
    f->WriteString("ObjectType", S.Objects[i].Type);
    f->WriteDouble("AlarmPercent", std::fmod(S.Seconds * 20 + 50.0 * double(i), 150.0));
  }
}

void AddPlateReader(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data = NewRecord(AInfos, DetectorID("AlarmDetectorANPRv20"), "AlarmDetectorANPR", "Plates", true);
  data->WriteZRData("Masks")->AddInt16Array(RectInt16(S, S.Width / 4, S.Height / 2, S.Width * 3 / 4, S.Height - 2));
  // A reading in four seconds of every six; the first object's lower part stands for its plate.
  if (S.Objects.empty() || std::fmod(S.Seconds, 6.0) >= 4.0) return;
  const TSceneObject &o = S.Objects.front();
  ZRPtr<IZRData> reading = data->WriteZRData("PlateData")->AddZRData();
  reading->WriteString("Text", "KRV " + std::to_string(100 + int(S.Seconds) % 900));
  reading->WriteString("Direction", int(S.Seconds / 6) % 2 ? "lmdAway" : "lmdApproach");
  reading->WriteZRData("PlateFrame")
      ->AddInt16Array(RectInt16(S, o.X + o.W / 4, o.Y + o.H * 2 / 3, o.X + o.W * 3 / 4, o.Y + o.H - 1));
  if (int(S.Seconds / 3) % 2) {
    ZRPtr<IZRData> colors = reading->WriteZRData("PlateColors");
    colors->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", 0x00FFFF); // yellow, COLORREF order
    colors->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", 0x000000);
  }
}

void AddMultiTripwire(const TClassicScene &S, IZRData &AInfos, const char *AName, const char *AClass,
                      const char *ADisplayName) {
  ZRPtr<IZRData> data = NewRecord(AInfos, DetectorID(AName), AClass, ADisplayName, true);
  data->WriteDouble("AlarmPercent", 50);
  ZRPtr<IZRData> groups = data->WriteZRData("LineGroups");
  for (int g = 0; g < 2; ++g) {
    const int x = S.Width * (g + 1) / 3;
    ZRPtr<IZRData> group = groups->AddZRData();
    group->WriteZRData("Lines", Polyline(S, {{x, S.Height / 10}, {x + S.Width / 20, S.Height / 2},
                                             {x, S.Height * 9 / 10}}));
    group->WriteZRData("IndexesOfCrossedLines", CrossedSegments(S, x, S.Height / 2));
    group->WriteInteger("SequenceNumber", g + 1);
  }
  TrackerFigures(S, *data);
}

void AddRedStop(const TClassicScene &S, IZRData &AInfos) {
  ZRPtr<IZRData> data = NewRecord(AInfos, DetectorID("AlarmDetectorRedStopv20"), "AlarmDetectorRedStop", "Red stop", true);
  const int y = S.Height * 2 / 3;
  data->WriteZRData("Lines", Polyline(S, {{S.Width / 10, y}, {S.Width / 2, y + 4}, {S.Width * 9 / 10, y}}));
  ZRPtr<IZRData> crossed = data->WriteZRData("IndexesOfCrossedLines");
  if (int(S.Seconds) % 4 == 0) crossed->AddInteger(1);
  data->WriteZRData("ForbiddenLines", Polyline(S, {{S.Width / 10, y - 20}, {S.Width * 9 / 10, y - 20}}));
  auto rect = [&](IZRData &ANode, int AX1, int AY1, int AX2, int AY2) {
    ANode.WriteInteger("X0", S.VX(AX1));
    ANode.WriteInteger("Y0", S.VY(AY1));
    ANode.WriteInteger("X1", S.VX(AX2));
    ANode.WriteInteger("Y1", S.VY(AY2));
  };
  const int lx = S.Width * 4 / 5, ly = S.Height / 12, lw = S.Width / 24;
  rect(*data->WriteZRData("TrafficLightConfiguration"), lx, ly, lx + lw, ly + 3 * lw);
  rect(*data->WriteZRData("AdditionalLightConfigurations")->AddZRData(), lx - 2 * lw, ly, lx - lw, ly + 3 * lw);
  // The light cycles green, orange, red, two seconds each.
  const int phase = int(S.Seconds / 2) % 3;
  ZRPtr<IZRData> lamps = data->WriteZRData("TrafficLight")->WriteZRData("LightComponents");
  const char *types[] = {"MainRed", "MainOrange", "MainGreen"};
  for (int k = 0; k < 3; ++k) {
    ZRPtr<IZRData> lamp = lamps->AddZRData();
    lamp->WriteInteger("X", S.VX(lx + lw / 2));
    lamp->WriteInteger("Y", S.VY(ly + lw / 2 + k * lw));
    lamp->WriteString("Type", types[k]);
    lamp->WriteBoolean("State", 2 - k == phase);
  }
  TrackerFigures(S, *data);
}

} // namespace

void AddSecondTrackerRecords(const TClassicScene &AScene, IZRData &AMotionInfos) {
  AddTracker(AScene, AMotionInfos);
  AddOtherTrackers(AScene, AMotionInfos);
  AddPlateReader(AScene, AMotionInfos);
  AddMultiTripwire(AScene, AMotionInfos, "AlarmDetectorMultiTripwirev20", "AlarmDetectorMultiTripwire",
                   "Multi tripwire");
  AddMultiTripwire(AScene, AMotionInfos, "AlarmDetectorWrongTurnv20", "AlarmDetectorWrongTurn", "Wrong turn");
  AddRedStop(AScene, AMotionInfos);
}

void AddSecondTrackerStates(IZRData &ADetectorStates) {
  for (const char *name : {"Trackerv20", "HikvisionTrackerv20", "SmartMetaData", "AlarmDetectorANPRv20"}) {
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(name);
    if (!family || !family->CreateSettings) continue;
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = family->CreateSettings();
    if (auto *tracker = dynamic_cast<TZRPelluxTrackerDisplayDetectorSettings *>(settings.get())) {
      tracker->SetOSDEnable(true);
      tracker->SetShowOSD(true);
      tracker->SetShowMask(true);
      tracker->SetShowPaths(true);
      tracker->SetShowColors(true);
      tracker->SetShowObjectType(true);
      tracker->SetShowConfidence(true);
      tracker->SetShowUntrackedObjects(true);
    }
    if (auto *plate = dynamic_cast<TZRLPReaderDisplayDetectorSettings *>(settings.get())) plate->SetShowMasks(true);
    ADetectorStates.WriteZRData(GUIDToAnsiString(DetectorID(name)), settings->SaveToZRData());
  }
}

} // namespace krv1gen
