// A caller's calls on the infos of the classic figure families made of a record the input writes: the entry,
// speeding and intelligent-motion detectors' objects, the crowd's and the disappear detector's degrees, the
// direction detector's objects with their arrows, the appear detector's objects with their alarm times, the turn
// detector's lines, the traffic detector's vehicles and the wire's objects (taken from the frame's tracker
// objects by ID), and the traffic and speed-and-count detectors' switches. Each is read back, its switches set,
// drawn on panels of any size, drawn by its display detector with and without settings, and a direction object
// drawn in a place the caller chooses with its pixels read back.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: its figures in record order (of a frame's tracker objects, those the tracker
//     has, with the tracker object's box), each with its detected state, alarm degree (1 for an absent or NaN
//     one), box, speed, length, arrow (25 pixels along the record's movement, none for a zero one) and alarm
//     time in whole seconds (-1 for an absent or negative one); the crowd's and the disappear detector's degree,
//     area share and detected state, each coloured by its degree; the turn detector's flag and lines (each flag
//     from the list of flags where it reaches, else the line's own), a line outside the list refused; the entry
//     family's bound of the objects not past 100 (the Integer extremes and False without one), through its
//     interface and its data alike;
//   - the info's switches start as its row says, and a switch set reads back; a display detector's draw hands
//     each switch its row's value from the settings given, or its default without settings;
//   - a classic row with settings gets the classic display detector of its own row, which offers a pop-up menu;
//   - a direction object drawn in a chosen place marks the place's four corners in its colour and draws its
//     arrow from the centre, and leaves the centre alone when it has no arrow;
//   - a call that raises (a failed allocation) leaves the info as it was;
//   - a draw leaves the device at rest; once the input's objects are gone, the live fonts and the device's
//     default-pool objects are back where they were.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/classic/ZRAppearInfo.h"
#include "analytics/classic/ZRCrowdInfo.h"
#include "analytics/classic/ZRDirectionInfo.h"
#include "analytics/classic/ZRDisappearInfo.h"
#include "analytics/classic/ZREntryInfo.h"
#include "analytics/classic/ZRSpeedAndCountInfo.h"
#include "analytics/classic/ZRTrafficInfo.h"
#include "analytics/classic/ZRTripWireInfo.h"
#include "analytics/classic/ZRTurnInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/analytics/RecordFrame.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kPanelW = 64, kPanelH = 48;
constexpr uint32_t kPicture = 0xFF204060;

enum TRow {
  rEntry,
  rSpeeding,
  rIntelligentMotion,
  rCrowd,
  rDisappear,
  rDirection,
  rAppear,
  rTraffic,
  rTurn,
  rSpeedAndCount,
  rTripWire,
  rCount
};
constexpr const char *kNames[rCount] = {"AlarmDetectorEntry",     "AlarmDetectorSpeeding",
                                        "AlarmDetectorIntelligentMotion", "AlarmDetectorCrowd",
                                        "AlarmDetectorDisappear", "AlarmDetectorDirection",
                                        "AlarmDetectorAppear",    "AlarmDetectorTraffic",
                                        "AlarmDetectorTurn",      "AlarmDetectorSpeedAndCount",
                                        "AlarmDetectorTripwire"};

// The switches the program follows, and those each row starts with and offers as settings.
constexpr TZRClassicOption kOptions[] = {coShowObjectType, coShowDirection, coShowThreshold,
                                         coShowOSD,        coShowLane,      coDrawCalibrationData};

TZRClassicOptions InitialOptions(int ARow) {
  switch (ARow) {
  case rDirection: return ClassicOptions({coShowDirection, coShowThreshold});
  case rTraffic: return ClassicOptions({coShowLane});
  case rSpeedAndCount: return ClassicOptions({coDrawCalibrationData});
  default: return 0;
  }
}

// A row's settings: its switch, the value drawn with without settings.
struct TSettingModel {
  TZRClassicOption Option;
  bool NoSettings;
};
std::vector<TSettingModel> SettingsOf(int ARow) {
  switch (ARow) {
  case rEntry:
  case rSpeeding: return {{coShowObjectType, true}};
  case rDirection: return {{coShowDirection, true}};
  case rTraffic: return {{coShowOSD, false}, {coShowLane, true}};
  case rTripWire: return {{coShowObjectType, true}};
  default: return {};
  }
}

TChoices *gIn = nullptr;

struct TFigureModel {
  int64_t ID = 0;
  bool Detected = false;
  double Alarm = 1.0; // as the figure must answer it
  TRect Box{0, 0, 0, 0};
  int32_t Speed = 0;
  int32_t DegX = 0, DegY = 0;
  int64_t TimeSec = -1;
  int32_t KmPerH = 0, LengthM = 0;
};

struct TModel {
  int Row = 0;
  std::vector<TFigureModel> Figures;
  // The crowd's and the disappear detector's own values.
  bool Detected = false;
  int32_t AreaPercent = 0;
  double Alarm = 0;
  TZRClassicOptions Options = 0;
  // The turn detector's lines and flag.
  std::vector<TZRTurnInfoLine> Lines;
  bool TurnDetect = false;
  // The frame's tracker record the traffic and wire rows take their objects from (nil: no frame).
  ZRPtr<IZRData> Tracker;
  // A record whose "Data" holds no item makes no info.
  bool Empty = false;
};

bool Same(double A, double B) { return (std::isnan(A) && std::isnan(B)) || A == B; }

// An alarm degree as a record may carry it: within 0..1 mostly, past it, NaN, an infinity; absent (the bool).
bool Degree(double &AValue) {
  if (gIn->Chance(5)) return false;
  AValue = gIn->Chance(3) ? gIn->Float() : double(gIn->Pick(101)) / 100;
  if (gIn->Chance(8)) AValue = gIn->Bool() ? 100.0 : 100.0001 + double(gIn->Pick(3)) * 0.0001;
  return true;
}

void WriteBox(const ZRPtr<IZRData> &ANode, TRect &ABox) {
  const auto coord = [] { return gIn->Chance(6) ? gIn->Int() : gIn->IntIn(-100, 10100); };
  ABox = TRect{coord(), coord(), coord(), coord()};
  ANode->WriteInteger("X1", ABox.left);
  ANode->WriteInteger("Y1", ABox.top);
  ANode->WriteInteger("X2", ABox.right);
  ANode->WriteInteger("Y2", ABox.bottom);
}

void WriteArea(const ZRPtr<IZRData> &AData, const char *AKey, bool AMask) {
  if (gIn->Chance(3)) return;
  ZRPtr<IZRData> list = AData->WriteZRData(AKey);
  ZRPtr<IZRData> points = AMask ? list->AddZRData() : list;
  for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
    ZRPtr<IZRData> p = points->AddZRData();
    p->WriteInteger("X", gIn->IntIn(0, 10000));
    p->WriteInteger("Y", gIn->IntIn(0, 10000));
  }
}

// Figures of the entry family, the direction and the appear detector: their own keys, under AList.
void WriteFigures(TModel &M, const ZRPtr<IZRData> &AData, const char *AList) {
  ZRPtr<IZRData> list = AData->WriteZRData(AList);
  for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
    TFigureModel f;
    ZRPtr<IZRData> node = list->AddZRData();
    f.ID = gIn->Pick(8);
    node->WriteInt64("Figure_Id", f.ID);
    if (gIn->Bool()) {
      f.Detected = gIn->Bool();
      node->WriteBoolean("Detected", f.Detected);
    }
    double degree = 0;
    if (M.Row != rAppear && Degree(degree)) {
      node->WriteDouble("AlarmPercent", degree);
      f.Alarm = std::isnan(degree) ? 1.0 : degree;
    }
    WriteBox(node, f.Box);
    if (M.Row == rSpeeding || gIn->Chance(4)) {
      const int32_t speed = gIn->Int();
      node->WriteInteger("Speed", speed);
      if (M.Row == rSpeeding) f.Speed = speed;
    }
    if (M.Row == rDirection) {
      f.DegX = gIn->Chance(3) ? 0 : gIn->Int();
      f.DegY = gIn->Chance(3) ? 0 : gIn->Int();
      node->WriteInteger("Deg_X", f.DegX);
      node->WriteInteger("Deg_Y", f.DegY);
    }
    if (M.Row == rAppear && !gIn->Chance(4)) {
      const int32_t ms = gIn->Chance(3) ? gIn->Int() : gIn->IntIn(0, 4000000);
      node->WriteInteger("Time", ms);
      f.TimeSec = ms >= 0 ? ms / 1000 : -1;
    }
    if (gIn->Chance(4)) node->WriteString("ObjectType", gIn->Word({"Human", "Vehicle", "Other"}));
    M.Figures.push_back(f);
  }
}

ZRPtr<IZRData> MakeRecord(TModel &M) {
  M = TModel{};
  M.Row = gIn->Pick(rCount);
  M.Options = InitialOptions(M.Row);
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", kNames[M.Row]);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  switch (M.Row) {
  case rEntry:
  case rSpeeding:
  case rIntelligentMotion:
    WriteArea(data, "Area", false);
    WriteFigures(M, data, "Figures");
    break;
  case rCrowd:
  case rDisappear: {
    if (gIn->Bool()) {
      M.Detected = gIn->Bool();
      data->WriteBoolean("Detected", M.Detected);
    }
    if (M.Row == rCrowd && gIn->Bool()) {
      M.AreaPercent = gIn->Int();
      data->WriteInteger("AreaPercent", M.AreaPercent);
    }
    double degree = 0;
    if (Degree(degree)) {
      data->WriteDouble("AlarmPercent", degree);
      M.Alarm = degree;
    }
    if (M.Row == rDisappear && gIn->Bool()) {
      data->WriteBoolean("LowLight", gIn->Bool());
      data->WriteInteger("ObjLight", gIn->Int());
    }
    WriteArea(data, "Areas", true);
    break;
  }
  case rDirection:
    data->WriteDouble("Target_deg", gIn->Chance(4) ? gIn->Float() : double(gIn->Pick(360)));
    data->WriteDouble("Max_delta_deg", gIn->Chance(4) ? gIn->Float() : double(gIn->Pick(90)));
    if (gIn->Bool()) {
      data->WriteInteger("LocationX", gIn->IntIn(-1, 10000));
      data->WriteInteger("LocationY", gIn->IntIn(-1, 10000));
    }
    WriteArea(data, "Area", false);
    WriteFigures(M, data, "Figures");
    break;
  case rAppear:
    WriteArea(data, "Areas", true);
    WriteFigures(M, data, "Area");
    break;
  case rTurn: {
    if (gIn->Bool()) data->WriteBoolean("detect_", M.TurnDetect = gIn->Bool());
    if (gIn->Bool()) data->WriteInteger("matched_edges_", gIn->Int());
    ZRPtr<IZRData> lines = data->WriteZRData("lines_");
    for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
      TZRTurnInfoLine l;
      ZRPtr<IZRData> node = lines->AddZRData();
      if (gIn->Bool()) node->WriteBoolean("is_good_", l.FGood = gIn->Bool());
      l.FStart = TPoint{gIn->IntIn(0, 10000), gIn->IntIn(0, 10000)};
      l.FEnd = TPoint{gIn->IntIn(0, 10000), gIn->IntIn(0, 10000)};
      node->WriteInteger("start_virtual_x_", l.FStart.x);
      node->WriteInteger("start_virtual_y_", l.FStart.y);
      node->WriteInteger("end_virtual_x_", l.FEnd.x);
      node->WriteInteger("end_virtual_y_", l.FEnd.y);
      M.Lines.push_back(l);
    }
    // The list of flags overrides the lines' own, as far as there are lines.
    if (gIn->Bool()) {
      ZRPtr<IZRData> good = data->WriteZRData("is_good_");
      for (int i = 0, n = gIn->Pick(8); i < n; ++i) {
        const bool g = gIn->Bool();
        good->AddBoolean(g);
        if (size_t(i) < M.Lines.size()) M.Lines[size_t(i)].FGood = g;
      }
    }
    break;
  }
  case rTraffic:
  case rTripWire: {
    // The frame's tracker objects (distinct IDs of a few), and items naming them, some by an ID it lacks.
    if (M.Row == rTraffic) {
      if (gIn->Bool()) data->WriteString("OSD", gIn->Text(24));
      WriteArea(data, "Areas", true);
    } else {
      ZRPtr<IZRData> lines = data->WriteZRData("Lines");
      for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
        ZRPtr<IZRData> p = lines->AddZRData();
        p->WriteInteger("X", gIn->IntIn(0, 10000));
        p->WriteInteger("Y", gIn->IntIn(0, 10000));
      }
    }
    if (gIn->Chance(4)) break;
    M.Tracker = NewZRData();
    M.Tracker->WriteString("Class", "Tracker");
    ZRPtr<IZRData> objects = M.Tracker->WriteZRData("Data")->WriteZRData("TrackInfo")->WriteZRData("Figures");
    std::vector<bool> tracked(8, false);
    for (int32_t id = 0; id < 8; ++id) {
      if (!gIn->Bool()) continue;
      tracked[size_t(id)] = true;
      ZRPtr<IZRData> node = objects->AddZRData();
      node->WriteInt64("ID", id);
      ZRPtr<IZRData> box = node->WriteZRData("BoundingBox");
      box->WriteInteger("X1", 100 * id);
      box->WriteInteger("Y1", 200);
      box->WriteInteger("X2", 100 * id + 90);
      box->WriteInteger("Y2", 400);
      node->WriteString("FigureState", "active");
      node->WriteBoolean("Tracked", true);
    }
    ZRPtr<IZRData> items = data->WriteZRData(M.Row == rTraffic ? "Figues" : "Figures");
    for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
      TFigureModel f;
      const int32_t id = gIn->Pick(12);
      ZRPtr<IZRData> item = items->AddZRData();
      if (M.Row == rTraffic) {
        item->WriteInt64("ID", id);
        item->WriteInteger("KmPerH", f.KmPerH = gIn->Int());
        item->WriteInteger("VisualLengthM", f.LengthM = gIn->Int());
      } else {
        item->WriteInt64("Figure_Id", id);
        if (gIn->Bool()) item->WriteBoolean("Detected", f.Detected = gIn->Bool());
        double degree = 0;
        if (Degree(degree)) {
          item->WriteDouble("AlarmPercent", degree);
          f.Alarm = std::isnan(degree) ? 1.0 : degree;
        }
      }
      f.ID = id;
      f.Box = TRect{100 * id, 200, 100 * id + 90, 400};
      if (id < 8 && tracked[size_t(id)]) M.Figures.push_back(f);
    }
    break;
  }
  case rSpeedAndCount:
    data->WriteZRData("Lines");
    data->WriteZRData("MonitorInfo");
    break;
  default:
    break;
  }
  if (M.Row == rTraffic) data->WriteInteger("ObjectCountPerTimeWindow", gIn->Int());
  M.Empty = data->GetCount() == 0;
  return record;
}

// The info of a record, with a frame that carries the tracker record when the model has one.
ZRPtr<IZRMotionInfo> MakeInfo(const ZRPtr<IZRData> &ARecord, const TModel &M, TOutcome &AOutcome) {
  const ZRPtr<IInterface> frame =
      M.Tracker ? ZRPtr<IInterface>(fuzzdevice::FrameOf(TGUID{1, 2, 3, {}}, M.Tracker, ARecord->Clone())) : nullptr;
  ZRPtr<IZRMotionInfo> info;
  AOutcome = Expected(*gIn, "CreateMotionInfo", TExpect::Takes, [&] { info = CreateMotionInfo(ARecord, frame); });
  return info;
}

struct TUnit {
  ZRPtr<IZRMotionInfo> Info;
  TZRClassicInfo *Classic = nullptr;
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  TModel M;
  TZRDirectX *DX = nullptr;
};

// The observable state of the info, for a call that raised.
std::string State(TUnit &U) {
  std::ostringstream s;
  for (TZRClassicOption o : kOptions) s << (U.Classic->Option(o) ? '1' : '0');
  s << " figures " << U.Info->GetKorviFigureCount();
  for (const auto &f : U.Classic->ClassicData().Figures())
    s << " [" << f->ID() << " " << f->Rect().left << "," << f->Rect().top << " " << f->Color() << "]";
  return s.str();
}

// The entry family's bound of its objects whose degree is not past 100 (by a ten-thousandth).
bool ModelBound(const TModel &M, TZRDXRect &ABound) {
  float l = 2147483648.0f, t = 2147483648.0f, r = -2147483648.0f, b = -2147483648.0f;
  bool any = false;
  for (const TFigureModel &f : M.Figures) {
    if (f.Alarm - 100 >= 0.0001) continue;
    l = std::min(l, float(f.Box.left)), t = std::min(t, float(f.Box.top));
    r = std::max(r, float(f.Box.right)), b = std::max(b, float(f.Box.bottom));
    any = true;
  }
  ABound = TZRDXRect(l, t, r, b);
  return any;
}

bool SameRect(const TZRDXRect &A, const TZRDXRect &B) {
  return A.FLeft == B.FLeft && A.FTop == B.FTop && A.FRight == B.FRight && A.FBottom == B.FBottom;
}

void CheckFigure(TUnit &U, size_t AIndex) {
  const TFigureModel &m = U.M.Figures[AIndex];
  TZRFigure *f = U.Info->GetKorviFigureByIndex(int32_t(AIndex));
  CALLFUZZ_RULE(f, "every figure of the record is there");
  const std::string at = "figure " + std::to_string(AIndex) + ": ";
  CALLFUZZ_RULE(f->ID() == m.ID, at + "its ID");
  const int row = U.M.Row;
  if (row <= rIntelligentMotion) {
    auto *e = dynamic_cast<TZREntryFigure *>(f);
    CALLFUZZ_RULE(e, at + "an entry object");
    CALLFUZZ_RULE(e->Detected() == m.Detected && e->Tracked() == m.Detected, at + "its detected state");
    CALLFUZZ_RULE(Same(e->AlarmPercent(), m.Alarm), at + "its alarm degree");
    CALLFUZZ_RULE(e->Color() == AlarmGradientColor(m.Alarm), at + "coloured by its degree");
    CALLFUZZ_RULE(e->Rect() == m.Box, at + "its box");
    if (row == rSpeeding) {
      auto *s = dynamic_cast<TZRSpeedFigure *>(f);
      CALLFUZZ_RULE(s && s->Speed() == m.Speed, at + "a speeding object's speed");
    } else {
      CALLFUZZ_RULE(!dynamic_cast<TZRSpeedFigure *>(f), at + "only the speeding row's objects have a speed");
    }
  } else if (row == rDirection) {
    auto *d = dynamic_cast<TZRDirectionFigure *>(f);
    CALLFUZZ_RULE(d, at + "a direction object");
    CALLFUZZ_RULE(Same(d->AlarmPercent(), m.Alarm), at + "its alarm degree");
    CALLFUZZ_RULE(d->Tracked() == (m.Alarm > 0.75), at + "tracked past three quarters");
    CALLFUZZ_RULE(d->Rect() == m.Box, at + "its box");
    const D3DXVECTOR2 &a = d->ArrowVector();
    if (m.DegX == 0 && m.DegY == 0) {
      CALLFUZZ_RULE(a.x == 0 && a.y == 0, at + "no arrow for no movement");
    } else {
      const double len = std::hypot(double(a.x), double(a.y));
      const double cross = double(a.x) * m.DegY - double(a.y) * m.DegX;
      const double norm = std::hypot(double(m.DegX), double(m.DegY));
      CALLFUZZ_RULE(std::fabs(len - TZRDirectionFigure::ArrowLength) < 1e-3, at + "an arrow 25 pixels long");
      CALLFUZZ_RULE(std::fabs(cross) <= 1e-4 * norm * TZRDirectionFigure::ArrowLength &&
                        double(a.x) * m.DegX + double(a.y) * m.DegY > 0,
                    at + "an arrow along the movement");
    }
  } else if (row == rTraffic) {
    auto *t = dynamic_cast<TZRTrafficFigure *>(f);
    CALLFUZZ_RULE(t, at + "a vehicle");
    CALLFUZZ_RULE(t->KmPerH() == m.KmPerH && t->VisualLengthM() == m.LengthM, at + "its speed and length");
    CALLFUZZ_RULE(t->Rect() == m.Box && t->Color() == 0xFFFFFF00, at + "the tracker object's box, in yellow");
  } else if (row == rTripWire) {
    auto *w = dynamic_cast<TZRTripWireFigure *>(f);
    CALLFUZZ_RULE(w, at + "an object at the wire");
    CALLFUZZ_RULE(w->Detected() == m.Detected && Same(w->AlarmPercent(), m.Alarm), at + "its detected state and degree");
    CALLFUZZ_RULE(w->Color() == AlarmGradientColor(m.Alarm), at + "coloured by its degree");
    CALLFUZZ_RULE(w->Rect() == m.Box, at + "the tracker object's box");
  } else if (row == rAppear) {
    auto *p = dynamic_cast<TZRAppearFigure *>(f);
    CALLFUZZ_RULE(p, at + "an appeared object");
    CALLFUZZ_RULE(p->AlarmedTimeInSec() == m.TimeSec, at + "its alarm time in whole seconds");
    CALLFUZZ_RULE(p->Tracked() == m.Detected && p->Rect() == m.Box, at + "its detected state and box");
  }
}

void CheckInfo(TUnit &U) {
  const TModel &M = U.M;
  CALLFUZZ_RULE(U.Info->ContainDataToDraw(), "a classic record of these rows always has something to draw");
  CALLFUZZ_RULE(U.Info->GetKorviFigureCount() == M.Figures.size(), "one figure per object of the record");
  for (size_t i = 0; i < M.Figures.size(); ++i) CheckFigure(U, i);
  CALLFUZZ_RULE(!U.Info->GetKorviFigureByIndex(int32_t(M.Figures.size())) && !U.Info->GetKorviFigureByIndex(-1),
                "no figure past either end");
  for (TZRClassicOption o : kOptions)
    CALLFUZZ_RULE(U.Classic->Option(o) == ((M.Options & ClassicOptionBit(o)) != 0),
                  "switch " + std::to_string(int(o)) + " reads back");
  if (M.Row <= rIntelligentMotion) {
    const ZRPtr<IZREntryInfo> entry = U.Info.As<IZREntryInfo>();
    CALLFUZZ_RULE(entry, "the entry family answers the entry interface");
    TZRDXRect expected, bound(-5, -5, -5, -5), dataBound(-5, -5, -5, -5);
    const bool any = ModelBound(M, expected);
    CALLFUZZ_RULE(entry->GetAlarmedFiguresBound(bound) == any, "a bound while an object is not past 100");
    CALLFUZZ_RULE(U.Classic->DataAs<TZREntryInfoData>().GetAlarmedFiguresBound(dataBound) == any,
                  "the data's bound answers as the info's");
    CALLFUZZ_RULE(SameRect(bound, expected) && SameRect(dataBound, expected),
                  "the bound of the objects not past 100, or the Integer extremes");
  } else if (M.Row == rTurn) {
    const ZRPtr<IZRTurnInfo> turn = U.Info.As<IZRTurnInfo>();
    CALLFUZZ_RULE(turn && turn->GetDetect() == M.TurnDetect, "the turn detector's flag");
    CALLFUZZ_RULE(turn->GetLineCount() == int32_t(M.Lines.size()), "one line per item of the record");
    for (size_t i = 0; i < M.Lines.size(); ++i) {
      const TZRTurnInfoLine l = turn->GetLine(int32_t(i));
      CALLFUZZ_RULE(l.FStart == M.Lines[i].FStart && l.FEnd == M.Lines[i].FEnd && l.FGood == M.Lines[i].FGood,
                    "turn line " + std::to_string(i) + ": its ends and its flag (the list's where it has one)");
    }
  } else if (M.Row == rCrowd) {
    const auto &d = U.Classic->DataAs<TZRCrowdInfoData>();
    CALLFUZZ_RULE(d.Detected() == M.Detected && d.AreaPercent() == M.AreaPercent && Same(d.AlarmPercent(), M.Alarm),
                  "the crowd's values");
    CALLFUZZ_RULE(d.Color() == AlarmGradientColor(M.Alarm), "the crowd coloured by its degree");
  } else if (M.Row == rDisappear) {
    const auto &d = U.Classic->DataAs<TZRDisappearInfoData>();
    CALLFUZZ_RULE(d.Detected() == M.Detected && Same(d.DetectPrecent(), M.Alarm), "the disappear detector's values");
    CALLFUZZ_RULE(d.Color() == AlarmGradientColor(M.Alarm), "the disappear detector coloured by its degree");
  }
}

void SetSwitch(TUnit &U, TZRClassicOption AOption, bool AValue) {
  if (AValue)
    U.M.Options |= ClassicOptionBit(AOption);
  else
    U.M.Options &= ~ClassicOptionBit(AOption);
}

// A direction object drawn in a place of the panel the input chooses, over a picture of one colour.
void DrawInPlace(TUnit &U) {
  if (U.M.Row != rDirection || U.M.Figures.empty()) return;
  const size_t index = size_t(gIn->Pick(int(U.M.Figures.size())));
  auto *figure = static_cast<TZRDirectionFigure *>(U.Info->GetKorviFigureByIndex(int32_t(index)));
  const int32_t l = 3 + gIn->Pick(18), t = 3 + gIn->Pick(12);
  const int32_t r = l + std::clamp(gIn->IntIn(14, 40), 14, kPanelW - 3 - l);
  const int32_t b = t + std::clamp(gIn->IntIn(14, 30), 14, kPanelH - 3 - t);
  const TZRDXRect place{float(l), float(t), float(r), float(b)};
  IDirect3DDevice9 *device = U.DX->D3DDevice();
  device->BeginScene();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kPicture, 1, 0);
  TTrail::Note("figure " + std::to_string(index) + " Draw in " + std::to_string(l) + "," + std::to_string(t) + "," +
               std::to_string(r) + "," + std::to_string(b));
  const TOutcome out = Checked(*gIn, "Draw in a place", TExpect::Takes, [&] { return State(U); },
                               [&] { figure->Draw(U.DX, place); });
  device->EndScene();
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a figure's draw");
  // The device answers a failed allocation with an error code and draws nothing of that primitive.
  if (out.Raised || out.FailedAlloc) return;
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT lock{};
  const ZRPtr<IDirect3DSurface9> copy = fuzzdevice::ReadBackTarget(device, desc, lock);
  CALLFUZZ_RULE(copy, "the render target reads back");
  auto px = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= int32_t(desc.Width) || y >= int32_t(desc.Height)) return kPicture;
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(lock.pBits) + size_t(y) * size_t(lock.Pitch) + size_t(x) * 4, 4);
    return v | 0xFF000000u;
  };
  // Whether a pixel of AColor lies within a square of 2 pixels around (x, y).
  auto near = [&](int32_t x, int32_t y, uint32_t AColor) {
    for (int32_t dy = -2; dy <= 2; ++dy)
      for (int32_t dx = -2; dx <= 2; ++dx)
        if (px(x + dx, y + dy) == (AColor | 0xFF000000u)) return true;
    return false;
  };
  const D3DXVECTOR2 arrow = figure->ArrowVector();
  const float cx = (place.FLeft + place.FRight) / 2, cy = (place.FTop + place.FBottom) / 2;
  // The corners the arrow does not come near show the figure's colour.
  auto arrowNear = [&](float x, float y) {
    if (arrow.x == 0 && arrow.y == 0) return false;
    const float x0 = std::min(cx, cx + arrow.x) - 6, x1 = std::max(cx, cx + arrow.x) + 6;
    const float y0 = std::min(cy, cy + arrow.y) - 6, y1 = std::max(cy, cy + arrow.y) + 6;
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
  };
  std::string fault;
  const uint32_t color = figure->GetColor();
  const float corners[4][2] = {{place.FLeft, place.FTop}, {place.FRight, place.FTop},
                               {place.FRight, place.FBottom}, {place.FLeft, place.FBottom}};
  for (const auto &c : corners)
    if (!arrowNear(c[0], c[1]) && !near(int32_t(c[0]), int32_t(c[1]), color))
      fault = "no mark of colour " + std::to_string(color) + " at corner " + std::to_string(int32_t(c[0])) + "," +
              std::to_string(int32_t(c[1]));
  if (arrow.x == 0 && arrow.y == 0) {
    if (px(int32_t(cx), int32_t(cy)) != kPicture) fault = "an object without movement drew at its centre";
  } else {
    // Some pixel about the arrow's shaft 5 pixels from the centre (inside the place) is drawn over.
    const int32_t mx = int32_t(std::lround(cx + arrow.x / 5)), my = int32_t(std::lround(cy + arrow.y / 5));
    bool drawn = false;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) drawn = drawn || px(mx + dx, my + dy) != kPicture;
    if (!drawn)
      fault = "no arrow drawn from the centre " + std::to_string(cx) + "," + std::to_string(cy) + " along " +
              std::to_string(arrow.x) + "," + std::to_string(arrow.y);
  }
  copy->UnlockRect();
  CALLFUZZ_RULE(fault.empty(), fault);
}

void Call(TUnit &U) {
  auto state = [&] { return State(U); };
  switch (gIn->Pick(8)) {
  case 0: {
    // The family's own switch setter, else the generic one.
    const bool v = gIn->Bool();
    if (const ZRPtr<IZRDirectionInfo> d = U.Info.As<IZRDirectionInfo>(); d && gIn->Bool()) {
      Checked(*gIn, "SetShowDirectionState", TExpect::Takes, state, [&] { d->SetShowDirectionState(v); });
      SetSwitch(U, coShowDirection, v);
    } else if (const ZRPtr<IZRSpeedAndCountInfo> c = U.Info.As<IZRSpeedAndCountInfo>(); c && gIn->Bool()) {
      Checked(*gIn, "DrawCalibrationData", TExpect::Takes, state, [&] { c->DrawCalibrationData(v); });
      SetSwitch(U, coDrawCalibrationData, v);
    } else if (const ZRPtr<IZRTrafficInfo> t = U.Info.As<IZRTrafficInfo>(); t && gIn->Bool()) {
      const bool lane = gIn->Bool();
      Checked(*gIn, lane ? "SetShowLaneState" : "SetShowOSDState", TExpect::Takes, state, [&] {
        if (lane)
          t->SetShowLaneState(v);
        else
          t->SetShowOSDState(v);
      });
      SetSwitch(U, lane ? coShowLane : coShowOSD, v);
    } else {
      const TZRClassicOption o = gIn->PickOf(kOptions);
      Checked(*gIn, "SetOption", TExpect::Takes, state, [&] { U.Classic->SetOption(o, v); });
      SetSwitch(U, o, v);
    }
    break;
  }
  case 1:
    if (const ZRPtr<IZRTurnInfo> turn = U.Info.As<IZRTurnInfo>()) {
      // A line asked for outside the list is refused.
      const int32_t index = gIn->Bool() ? -1 - gIn->Pick(3) : turn->GetLineCount() + gIn->Pick(3);
      TTrail::Note("GetLine " + std::to_string(index));
      Checked(*gIn, "GetLine", TExpect::Refuses, state, [&] { (void)turn->GetLine(index); });
      break;
    }
    DrawInPlace(U);
    break;
  case 2: {
    if (U.Detector) {
      U.Detector.reset();
      TTrail::Note("detector gone");
      break;
    }
    const TOutcome r = Checked(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, state, [&] {
      U.Detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, U.Info, -1, U.DX);
    });
    if (r.Raised) break;
    auto *classic = dynamic_cast<TZRClassicDisplayDetector *>(U.Detector.get());
    const bool hasSettings = !SettingsOf(U.M.Row).empty();
    CALLFUZZ_RULE(bool(classic) == hasSettings, "a row with settings gets the classic display detector");
    if (classic)
      CALLFUZZ_RULE(std::string(classic->Kind().Name) == kNames[U.M.Row] && classic->GetUsePopUpSubMenu(),
                    "the classic detector of the info's row, with a pop-up menu");
    break;
  }
  case 3: {
    // Drawn by the detector, without settings or with settings of its row.
    if (!U.Detector) break;
    const std::vector<TSettingModel> rows = SettingsOf(U.M.Row);
    std::unique_ptr<TZRClassicSettings> settings;
    if (!rows.empty() && gIn->Bool()) {
      settings = std::make_unique<TZRClassicSettings>(U.Classic->Kind());
      for (const TSettingModel &s : rows) settings->SetValue(s.Option, gIn->Bool());
    }
    const TZRMotionInfoRenderingData render =
        InitRenderingData(TZRDXRect(0, 0, 1 + gIn->Pick(kPanelW), 1 + gIn->Pick(kPanelH)), rt0, gIn->Chance(4));
    U.DX->D3DDevice()->BeginScene();
    TTrail::Note(std::string("detector Draw ") + (settings ? "with settings" : "without settings"));
    const TOutcome r = Expected(*gIn, "detector Draw", TExpect::Takes,
                                [&] { U.Detector->Draw(U.DX, render, settings.get()); });
    U.DX->D3DDevice()->EndScene();
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a detector's draw");
    if (r.Raised) {
      // The switches are handed before the draw; a failure part way leaves them handed or not.
      for (TZRClassicOption o : kOptions) SetSwitch(U, o, U.Classic->Option(o));
      break;
    }
    for (const TSettingModel &s : rows) SetSwitch(U, s.Option, settings ? settings->Value(s.Option) : s.NoSettings);
    break;
  }
  case 4: {
    // A new record of any row in place of the info.
    TModel m;
    const ZRPtr<IZRData> record = MakeRecord(m);
    TTrail::Note(std::string("record ") + kNames[m.Row] + " of " + std::to_string(m.Figures.size()) + " figures");
    TOutcome r;
    const ZRPtr<IZRMotionInfo> info = MakeInfo(record, m, r);
    if (r.Raised) break;
    CALLFUZZ_RULE(bool(info) == !m.Empty || (!info && r.FailedAlloc), "a classic record with data makes an info");
    if (!info) break;
    U.Detector.reset();
    U.Info = info;
    U.Classic = ClassicInfoOf(info.Get());
    U.M = m;
    CALLFUZZ_RULE(U.Classic && std::string(U.Classic->Kind().Name) == kNames[m.Row], "the record's info is of its row");
    break;
  }
  default: {
    const TZRMotionInfoRenderingData render =
        InitRenderingData(TZRDXRect(0, 0, 1 + gIn->Pick(kPanelW), 1 + gIn->Pick(kPanelH)), rt0, gIn->Chance(4));
    U.DX->D3DDevice()->BeginScene();
    TTrail::Note("info Draw " + std::to_string(render.FPanel.FDims.x) + "x" + std::to_string(render.FPanel.FDims.y));
    Checked(*gIn, "Draw", TExpect::Takes, state, [&] { U.Info->Draw(U.DX, render); });
    U.DX->D3DDevice()->EndScene();
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after an info's draw");
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_classic_figures", kPanelW, kPanelH);
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget();
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, *engine.DX);
  balance.Start();
  {
    TUnit unit;
    unit.DX = engine.DX.get();
    const ZRPtr<IZRData> record = MakeRecord(unit.M);
    TTrail::Note(std::string("record ") + kNames[unit.M.Row] + " of " + std::to_string(unit.M.Figures.size()) +
                 " figures");
    TOutcome made;
    unit.Info = MakeInfo(record, unit.M, made);
    CALLFUZZ_RULE(bool(unit.Info) == !unit.M.Empty || (!unit.Info && made.FailedAlloc),
                  "a classic record with data makes an info");
    if (unit.Info) {
      unit.Classic = ClassicInfoOf(unit.Info.Get());
      CALLFUZZ_RULE(unit.Classic && std::string(unit.Classic->Kind().Name) == kNames[unit.M.Row],
                    "the record's info is of its row");
      CheckInfo(unit);
      for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
        Call(unit);
        CheckInfo(unit);
      }
    }
  }
  balance.Check("once the input's objects are gone");
  gIn = nullptr;
  return 0;
}
