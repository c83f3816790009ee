// The calls a caller makes on an info, on its display detector and on an animator, held to a model: the face
// tracker's info made of a record the input writes (faces with any track IDs, repeated ones among them,
// genders and glasses by name or unknown, ages with and without an age group, a selective-HD part), read back
// through the info's interface and its data; its display detector met with the infos one after another, its
// path options set, its paths drawn on the device and into a byte image; the trackers' infos (the classic and
// the version-2.0 record: figures, texts, splits, features, debug images) read back, the version-2.0 one's
// display detector met with them, its paths made, updated and assigned, its settings set, saved and loaded; a
// slide-show animator's moves and fades started, stepped, ended and read.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - an info answers what its record says: the faces or figures in record order (every value of each), the
//     first of a track ID or key, the counts per gender, the on-screen text, the status, the selective-HD part,
//     the splits and features; its interface and its data answer alike; a face or split asked for outside the
//     list raises and changes nothing; a figure asked for past either end is nil; a tracker without areas
//     covers the whole picture;
//   - a setter's value reads back (the infos' switches, the detectors' path options and GDI targets, the
//     tracker settings, also through a save and a load into new settings, the animator's time, rectangle and
//     colours);
//   - after an UpDate every face of the info has its path, taking the face's tracked flag and the detector's
//     path width, and a path's centres either add up or make a point; the per-gender counts and average ages
//     are those of the paths made since the first info (distinct track IDs, a path that changes gender moving
//     between counts); a gender outside the three counts nowhere; the version-2.0 detector holds no more paths
//     than figure keys and splits it met, each found by its own key;
//   - an assigned path equals its source (but for its own ID, and its colour, taken again), a new one takes its
//     figure, and neither is due for deletion; an Assign that raised changed nothing;
//   - once the clock has passed a path's lifetime and an info without figures has been met twice, a detector
//     that deletes figures holds no path;
//   - a drawing leaves the device at rest; a drawing into a byte image marks nothing while no path is tracked;
//   - once the input's objects are gone, the device's default-pool objects and the resource manager's live
//     fonts and sprites are back where they were.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analytics/ZRAlarmMessages.h"
#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ClassicRows.h"
#include "analytics/classic/ZRFaceTrackerInfo.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRSlideShowCommon.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "platform/win/CodePage.h"
#include "runtime/data/ZRData.h"

template class std::set<std::string>;

namespace {

using namespace callfuzz;

constexpr int32_t kW = 64, kH = 48;
constexpr int kMaxCalls = 48;
constexpr const char *kFaceClass = "AlaramDetectorFaceTracker";

TChoices *gIn = nullptr;
TClock *gClock = nullptr;

// ---- The face tracker's info and its model -------------------------------------------------------------------

struct TFaceModel {
  int32_t ID = 0;
  int32_t Age = 0;
  int32_t Rotation = 0;
  int32_t Gender = -1;
  int32_t Glasses = -1;
  bool Tracked = false;
  bool Frontal = false;
  int64_t TotalTime = 0;
  int64_t FrontalTime = 0;
  std::array<TPoint, 4> Poly{};
  bool HasGroup = false;
  TQFTAgeGroup Group;
};

struct TInfoModel {
  std::vector<TFaceModel> Faces;
  std::string OSD;
  std::string Status = "Disabled";
  std::vector<TRect> HDRects;
  TSize HDResolution{0, 0};
  bool HasHD = false;
};

struct TInfoSlot {
  ZRPtr<IZRMotionInfo> Info;
  TInfoModel Model;
};
TInfoSlot gInfos[2];

const char *const kGenders[] = {"QFT_GENDER_UNIDENTIFIED", "QFT_GENDER_MALE", "QFT_GENDER_FEMALE"};
const char *const kGlasses[] = {"QFT_GLASS_UNKNOWN", "QFT_GLASS_NOTPRESENT", "QFT_GLASS_PRESENT"};

// An enumeration's value by name: one of the names (its ordinal), or a name of none (-1).
int32_t EnumByName(const char *const (&ANames)[3], std::string &AName) {
  if (gIn->Chance(6)) {
    AName = gIn->Bool() ? "QFT_GENDER_OTHER" : gIn->Text(8);
    for (int i = 0; i < 3; ++i)
      if (AName == ANames[i]) return i;
    return -1;
  }
  const int i = gIn->Pick(3);
  AName = ANames[i];
  return i;
}

// A point in the virtual coordinates of the picture, or now and then any.
int32_t Coord() { return gIn->Chance(8) ? gIn->Int() : gIn->IntIn(0, 10000); }

// A face tracker's record as the input writes it, and what its info must answer.
ZRPtr<IZRData> FaceRecord(TInfoModel &AModel) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", kFaceClass);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", int32_t(ZRMotionInfoVersion10));
  ZRPtr<IZRData> t = data->WriteZRData("FaceTrackerInfo");
  // A text as a reader of the record takes it (an 8-bit item from the system code page).
  if (gIn->Bool()) {
    t->WriteString("OSD", gIn->Text(16));
    AModel.OSD = t->ReadText("OSD", "");
  }
  if (gIn->Bool()) {
    t->WriteString("Status", gIn->Text(8));
    AModel.Status = t->ReadText("Status", "");
  }
  ZRPtr<IZRData> faces = t->WriteZRData("Faces");
  for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
    TFaceModel f;
    ZRPtr<IZRData> node = faces->AddZRData();
    ZRPtr<IZRData> corners = node->WriteZRData("Face");
    for (int c = 0; c < 4; ++c) {
      f.Poly[size_t(c)] = TPoint{Coord(), Coord()};
      corners->WriteInteger("X" + std::to_string(c + 1), f.Poly[size_t(c)].x);
      corners->WriteInteger("Y" + std::to_string(c + 1), f.Poly[size_t(c)].y);
    }
    // Track IDs from a few, so that some repeat.
    f.ID = gIn->Chance(8) ? gIn->Int() : gIn->Pick(4);
    node->WriteInteger("TrackID", f.ID);
    f.Age = gIn->Chance(4) ? gIn->Int() : gIn->IntIn(0, 90);
    node->WriteInteger("Age", f.Age);
    if (gIn->Chance(3)) {
      f.HasGroup = true;
      f.Group.Lo = gIn->IntIn(0, 90);
      f.Group.Hi = gIn->IntIn(0, 90);
      ZRPtr<IZRData> group = node->WriteZRData("AgeGroup");
      group->WriteInteger("Lo", f.Group.Lo);
      group->WriteInteger("Hi", f.Group.Hi);
    }
    f.Rotation = gIn->Int();
    node->WriteInteger("RotationDeg", f.Rotation);
    std::string name;
    f.Gender = EnumByName(kGenders, name);
    node->WriteString("Gender", name);
    f.Tracked = gIn->Bool();
    node->WriteBoolean("Tracked", f.Tracked);
    f.Frontal = gIn->Bool();
    node->WriteBoolean("IsFrontal", f.Frontal);
    f.TotalTime = gIn->Int64();
    node->WriteInt64("TotalTime", f.TotalTime);
    f.FrontalTime = gIn->Int64();
    node->WriteInt64("FrontalTime", f.FrontalTime);
    f.Glasses = EnumByName(kGlasses, name);
    node->WriteString("GlassesPresent", name);
    AModel.Faces.push_back(f);
  }
  if (gIn->Bool()) {
    AModel.HasHD = true;
    ZRPtr<IZRData> hd = t->WriteZRData("SelectiveHD");
    ZRPtr<IZRData> rects = hd->WriteZRData("HDRectList");
    for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
      const TRect r{gIn->Int(), gIn->Int(), gIn->Int(), gIn->Int()};
      ZRPtr<IZRData> node = rects->AddZRData();
      node->WriteInteger("x1", r.left);
      node->WriteInteger("y1", r.top);
      node->WriteInteger("x2", r.right);
      node->WriteInteger("y2", r.bottom);
      AModel.HDRects.push_back(r);
    }
    AModel.HDResolution = TSize{gIn->Int(), gIn->Int()};
    ZRPtr<IZRData> res = hd->WriteZRData("HDInfo")->WriteZRData("Resolution");
    res->WriteInteger("Width", AModel.HDResolution.cx);
    res->WriteInteger("Height", AModel.HDResolution.cy);
  }
  return record;
}

int32_t FirstIndexOf(const TInfoModel &AModel, int32_t AID) {
  for (size_t i = 0; i < AModel.Faces.size(); ++i)
    if (AModel.Faces[i].ID == AID) return int32_t(i);
  return -1;
}

bool SamePoly(const std::array<TPoint, 4> &A, const std::array<TPoint, 4> &B) {
  for (size_t i = 0; i < 4; ++i)
    if (A[i].x != B[i].x || A[i].y != B[i].y) return false;
  return true;
}

bool SameHD(const TZRSelectiveHDContent &AHD, const TInfoModel &AModel) {
  if (AHD.HDRectList.size() != AModel.HDRects.size()) return false;
  for (size_t i = 0; i < AModel.HDRects.size(); ++i) {
    const TRect &a = AHD.HDRectList[i], &b = AModel.HDRects[i];
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
  }
  return AHD.HDResolution.cx == AModel.HDResolution.cx && AHD.HDResolution.cy == AModel.HDResolution.cy &&
         bool(AHD.HDData) == AModel.HasHD;
}

// What a caller reads of a face info, as text (for the before-and-after comparison of a refused call).
std::string InfoForm(const ZRPtr<IZRMotionInfo> &AInfo) {
  TQuiet q;
  const ZRPtr<IZRFaceTrackerInfo> faces = AInfo.As<IZRFaceTrackerInfo>();
  if (!faces) return "(none)";
  std::string s = faces->GetOSD() + "|" + faces->GetStatus() + "|" + std::to_string(faces->GetFaceCount());
  const TZRFaceTrackerInfoData *data = FaceTrackerDataOf(AInfo.Get());
  for (int32_t i = 0; data && i < data->FaceCount(); ++i) {
    const TZRFaceFigure &f = *data->FaceByIndex(i);
    s += " [" + std::to_string(f.ID()) + " " + std::to_string(f.Age()) + " " + std::to_string(f.Gender()) + " " +
         f.LabelText() + "]";
  }
  if (auto *classic = ClassicInfoOf(AInfo.Get())) s += classic->Option(coShowOSD) ? " osd" : " no-osd";
  return s;
}

// Every value the info and its data answer against the record's.
void CheckFaceInfo(const TInfoSlot &ASlot) {
  TQuiet q;
  const ZRPtr<IZRMotionInfo> &info = ASlot.Info;
  const TInfoModel &m = ASlot.Model;
  const ZRPtr<IZRFaceTrackerInfo> faces = info.As<IZRFaceTrackerInfo>();
  TZRFaceTrackerInfoData *data = FaceTrackerDataOf(info.Get());
  CALLFUZZ_RULE(faces && data, "a face tracker's record made an info without the face tracker's interface or data");
  CALLFUZZ_RULE(info->GetClassName() == kFaceClass, "a face info of another class");
  const auto *own = dynamic_cast<const TZRMotionInfo *>(info.Get());
  CALLFUZZ_RULE(own && own->GetInterfaceID() == IZRFaceTrackerInfo::IID,
                "a face info names another interface than its own");
  CALLFUZZ_RULE(own->GetMotionInfoClassName() == kFaceClass, "a face info's class names another");
  TZRClassicInfo *classic = ClassicInfoOf(info.Get());
  CALLFUZZ_RULE(classic && &classic->ClassicData() == data, "a face info's classic data is not its face data");
  CALLFUZZ_RULE(&classic->Kind() == &ClassicFaceTrackerKind && data->GetMotionDetectorClassName() == kFaceClass,
                "a face info's row or data names another class");
  const int32_t count = int32_t(std::min<size_t>(m.Faces.size(), size_t(ZRMaxFiguresPerRecord)));
  CALLFUZZ_RULE(faces->GetFaceCount() == count && data->FaceCount() == count,
                "the face count is not the record's");
  CALLFUZZ_RULE(info->GetKorviFigureCount() == uint32_t(count), "the figure count is not the face count");
  CALLFUZZ_RULE(info->GetKorviFigureByIndex(-1) == nullptr && info->GetKorviFigureByIndex(count) == nullptr,
                "a figure past either end of the faces");
  int32_t males = 0, females = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TFaceModel &e = m.Faces[size_t(i)];
    TZRFaceFigure *f = faces->GetFaceByIndex(i);
    CALLFUZZ_RULE(f && f == data->FaceByIndex(i) && info->GetKorviFigureByIndex(i) == f,
                  "the info, its data and its figures hand out different faces for one index");
    CALLFUZZ_RULE(f->ID() == e.ID && f->Age() == e.Age && f->Rotation() == e.Rotation && f->Gender() == e.Gender &&
                      f->GlassesPresent() == e.Glasses && f->Tracked() == e.Tracked && f->IsFrontal() == e.Frontal &&
                      f->TotalTime() == e.TotalTime && f->FrontalTime() == e.FrontalTime,
                  "a face's values are not its record's (face " + std::to_string(i) + ")");
    CALLFUZZ_RULE(SamePoly(f->FacePoly(), e.Poly) && SamePoly(faces->GetFacePolyByIndex(i), e.Poly),
                  "a face's outline is not its record's");
    const D3DXVECTOR2 centre = faces->GetFaceCenterByIndex(i);
    CALLFUZZ_RULE(std::memcmp(&centre, &f->FaceCenter(), sizeof centre) == 0,
                  "the info's face centre is not its face's");
    TQFTAgeGroup group;
    const bool valid = e.HasGroup ? (group = e.Group, true) : FindAgeGroup(e.Age, group);
    CALLFUZZ_RULE(f->AgeValid() == valid && (!valid || (f->AgeGroup().Lo == group.Lo && f->AgeGroup().Hi == group.Hi)),
                  "a face's age group is not its record's (or the one of its age)");
    if (e.Gender == QFT_GENDER_MALE) ++males;
    if (e.Gender == QFT_GENDER_FEMALE) ++females;
    const int32_t first = FirstIndexOf(m, e.ID);
    CALLFUZZ_RULE(faces->IndexOfFace(e.ID) == first && faces->GetFaceByID(e.ID) == data->FaceByIndex(first) &&
                      data->FaceByID(e.ID) == data->FaceByIndex(first),
                  "a track ID does not find its first face");
  }
  // A track ID of no face.
  int32_t absent = INT_MIN;
  while (FirstIndexOf(m, absent) >= 0) ++absent;
  CALLFUZZ_RULE(faces->IndexOfFace(absent) == -1 && !faces->GetFaceByID(absent) && !data->FaceByID(absent),
                "a track ID of no face finds one");
  CALLFUZZ_RULE(faces->GetMaleCount() == males && data->MaleCount() == males && faces->GetFemaleCount() == females &&
                    data->FemaleCount() == females,
                "the counts per gender are not the record's");
  CALLFUZZ_RULE(faces->GetOSD() == m.OSD && data->OSD() == m.OSD && faces->GetStatus() == m.Status &&
                    data->Status() == m.Status,
                "the on-screen text or status is not the record's: \"" + faces->GetOSD() + "\" \"" + faces->GetStatus() +
                    "\" for \"" + m.OSD + "\" \"" + m.Status + "\"");
  CALLFUZZ_RULE(SameHD(faces->GetHDContent(), m) && SameHD(data->HDContent(), m),
                "the selective-HD part is not the record's");
}

TZRFaceTrackerCustomizeInfo CustomizeValue() {
  TZRFaceTrackerCustomizeInfo c;
  c.HideAge = gIn->Bool();
  c.TextFont = gIn->Int();
  c.TextColor = gIn->U32();
  c.ScaleForHead = gIn->Bool();
  c.CustomMaleID = gIn->Int();
  c.CustomFemaleID = gIn->Int();
  c.HideTextBorder = gIn->Bool();
  c.DoNotShowFace = gIn->Bool();
  c.RandomSelectColor = gIn->Bool();
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) c.CustomTextList.push_back(gIn->Text(8));
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) c.CustomBackColors.push_back(gIn->U32());
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) c.CustomTextColors.push_back(gIn->U32());
  return c;
}

TZRMotionInfoRenderingData View() {
  TZRDXRect panel(0, 0, kW, kH);
  if (gIn->Chance(4))
    panel = TZRDXRect(float(gIn->IntIn(-8, kW)), float(gIn->IntIn(-8, kH)), float(gIn->IntIn(0, 2 * kW)),
                      float(gIn->IntIn(0, 2 * kH)));
  TZRMotionInfoRenderingData view = InitRenderingData(panel, rt0, gIn->Chance(4));
  view.FMousePos = Point(gIn->IntIn(0, kW), gIn->IntIn(0, kH));
  return view;
}

void InfoCall(TZRDirectX &ADX) {
  TInfoSlot &slot = gInfos[gIn->Pick(2)];
  if (!slot.Info || gIn->Chance(4)) {
    TInfoSlot made;
    const ZRPtr<IZRData> record = FaceRecord(made.Model);
    const TOutcome r = Expected(*gIn, "CreateMotionInfo (faces)", TExpect::Takes,
                                [&] { made.Info = CreateMotionInfo(record, nullptr); });
    // A constructor that raised (a failed allocation) gives no info.
    if (r.Raised || (!made.Info && r.FailedAlloc)) return;
    CALLFUZZ_RULE(made.Info != nullptr, "a face tracker's record made no info");
    slot = std::move(made);
    CheckFaceInfo(slot);
    return;
  }
  const ZRPtr<IZRFaceTrackerInfo> faces = slot.Info.As<IZRFaceTrackerInfo>();
  const int32_t count = faces->GetFaceCount();
  switch (gIn->Pick(5)) {
  case 0: {
    // An index in the list, at either end or past it.
    const int32_t index = gIn->Chance(2) ? gIn->IntIn(-1, count) : gIn->Int();
    const bool inside = index >= 0 && index < count;
    const int which = gIn->Pick(3);
    TTrail::Note("face by index " + std::to_string(index));
    Checked(*gIn, "face by index", RefusedIf(!inside), [&] { return InfoForm(slot.Info); }, [&] {
      if (which == 0) (void)faces->GetFaceByIndex(index);
      if (which == 1) (void)faces->GetFacePolyByIndex(index);
      if (which == 2) (void)faces->GetFaceCenterByIndex(index);
    });
    break;
  }
  case 1: {
    const bool show = gIn->Bool();
    TTrail::Note("SetShowOSDState");
    faces->SetShowOSDState(show);
    CALLFUZZ_RULE(ClassicInfoOf(slot.Info.Get())->Option(coShowOSD) == show, "the OSD switch does not read back");
    break;
  }
  case 2: {
    const TZRFaceTrackerCustomizeInfo custom = CustomizeValue();
    const bool onData = gIn->Bool();
    Checked(*gIn, "SetCustomizeInfo", TExpect::Takes, [&] { return InfoForm(slot.Info); }, [&] {
      if (onData)
        FaceTrackerDataOf(slot.Info.Get())->SetCustomizeInfo(custom);
      else
        faces->SetCustomizeInfo(custom);
    });
    break;
  }
  case 3: {
    const bool onOne = gIn->Bool();
    if (onOne && count > 0) {
      TTrail::Note("face SetCustomizeInfo");
      FaceTrackerDataOf(slot.Info.Get())->FaceByIndex(gIn->Pick(count))->SetCustomizeInfo(CustomizeValue());
    }
    const auto option = gIn->Enum<TZRRenderFigureOption>(0, rfoNoLocalize);
    const bool enable = gIn->Bool();
    TTrail::Note("SetRenderFigureOption");
    slot.Info->SetRenderFigureOption(option, enable);
    if (option <= rfoNoLocalize)
      CALLFUZZ_RULE(bool(slot.Info->GetSelf()->FigureRenderOptions() & RenderFigureOptions({option})) == enable,
                    "a figure option does not read back");
    TTrail::Note("face info Draw");
    Run(gIn->FailAt(), [&] { slot.Info->Draw(gIn->Chance(8) ? nullptr : &ADX, View()); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a face info's draw");
    break;
  }
  default:
    break;
  }
  // Nothing a call above makes changes what the record said.
  CheckFaceInfo(slot);
}

// ---- The trackers' infos --------------------------------------------------------------------------------------

// A tracker's record (the classic one under "TrackInfo", or the version-2.0 one), and what its info answers.
struct TTrackerModel {
  bool Second = false;
  std::vector<std::pair<int64_t, bool>> Figures; // ID and tracked flag, in record order
  std::string OSD, Status;
  std::vector<std::pair<int64_t, int64_t>> Splits;
  bool DeleteUntracked = false;
  int32_t DebugItems = 0;
};

ZRPtr<IZRMotionInfo> gTracker;
TTrackerModel gTrackerModel;

ZRPtr<IZRData> TrackerRecord(TTrackerModel &AModel) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  AModel.Second = gIn->Bool();
  data->WriteInteger("Version", AModel.Second ? 0x00020000 : int32_t(ZRMotionInfoVersion10));
  ZRPtr<IZRData> node = AModel.Second ? data : data->WriteZRData("TrackInfo");
  if (!AModel.Second && gIn->Bool()) node->WriteString("OSD", gIn->Text(16));
  if (gIn->Bool()) node->WriteString("Status", gIn->Text(8));
  // A text as its reader takes it: the classic OSD from the system code page, the version-2.0 status as its
  // OSD too.
  if (AModel.Second) {
    AModel.Status = node->ReadString("Status", "Disabled");
    AModel.OSD = AnsiToUtf8(node->ReadString("Status", ""));
  } else {
    AModel.Status = node->ReadString("Status", "Disabled");
    AModel.OSD = node->ReadText("OSD", "");
  }
  if (gIn->Bool()) {
    ZRPtr<IZRData> figures = node->WriteZRData("Figures");
    static const char *const kStates[] = {"active", "stopped", "NonVisibleStopped", "lost", ""};
    for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
      ZRPtr<IZRData> f = figures->AddZRData();
      const int64_t id = gIn->Chance(8) ? gIn->Int64() : int64_t(gIn->Pick(4));
      f->WriteInt64("ID", id);
      ZRPtr<IZRData> box = f->WriteZRData("BoundingBox");
      box->WriteInteger("X1", Coord());
      box->WriteInteger("Y1", Coord());
      box->WriteInteger("X2", Coord());
      box->WriteInteger("Y2", Coord());
      f->WriteString("FigureState", gIn->PickOf(kStates));
      const bool tracked = gIn->Bool();
      f->WriteBoolean("Tracked", tracked);
      AModel.Figures.emplace_back(id, tracked);
    }
  }
  if (AModel.Second && gIn->Bool()) {
    ZRPtr<IZRData> splits = node->WriteZRData("Splits");
    for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
      ZRPtr<IZRData> item = splits->AddZRData();
      const int64_t from = gIn->Int64(), to = gIn->Int64();
      item->WriteInt64("From", from);
      item->WriteInt64("To", to);
      AModel.Splits.emplace_back(from, to);
    }
  }
  if (AModel.Second && gIn->Bool()) {
    ZRPtr<IZRData> features = node->WriteZRData("Features");
    for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
      const bool named = gIn->Bool();
      features->AddString(named ? "DeleteUntrackedFiguresAfterDisappear" : gIn->Text(8));
      if (named) AModel.DeleteUntracked = true;
    }
  }
  if (gIn->Bool()) {
    ZRPtr<IZRData> images = node->WriteZRData("DebugImages");
    for (int i = 0, n = gIn->Pick(3); i < n; ++i) images->WriteInteger("Image" + std::to_string(i), i);
    AModel.DebugItems = images->GetCount();
  }
  return record;
}

// What a tracker's info answers against its record.
void CheckTracker() {
  TQuiet q;
  const TTrackerModel &m = gTrackerModel;
  auto *answers = dynamic_cast<TZRTrackerRecordAnswers *>(gTracker.Get());
  CALLFUZZ_RULE(answers != nullptr, "a tracker's info answers no tracker record");
  const int32_t count = int32_t(std::min<size_t>(m.Figures.size(), size_t(ZRMaxFiguresPerRecord)));
  CALLFUZZ_RULE(answers->GetFigureCount() == count && gTracker->GetKorviFigureCount() == uint32_t(count),
                "a tracker's figure count is not its record's");
  CALLFUZZ_RULE(!gTracker->GetKorviFigureByIndex(-1) && !gTracker->GetKorviFigureByIndex(count),
                "a figure past either end of a tracker's");
  for (int32_t i = 0; i < count; ++i) {
    TZRFigure *f = gTracker->GetKorviFigureByIndex(i);
    CALLFUZZ_RULE(f && f->ID() == m.Figures[size_t(i)].first && f->Tracked() == m.Figures[size_t(i)].second,
                  "a tracker's figure is not its record's (figure " + std::to_string(i) + ")");
    const int32_t key = int32_t(f->ID());
    int32_t first = -1;
    for (int32_t j = 0; j < count && first < 0; ++j)
      if (int32_t(m.Figures[size_t(j)].first) == key) first = j;
    CALLFUZZ_RULE(answers->IndexOfFigure(key) == first && answers->GetFigureByID(key) == gTracker->GetKorviFigureByIndex(first),
                  "a figure key does not find its first figure");
  }
  CALLFUZZ_RULE(answers->GetOSD() == m.OSD && answers->GetStatus() == m.Status,
                "a tracker's on-screen text or status is not its record's");
  const ZRPtr<IZRData> debug = answers->GetDebugImages();
  CALLFUZZ_RULE(debug && debug->GetCount() == m.DebugItems, "a tracker's debug images are not its record's");
  // No areas: the area is the whole picture.
  const int32_t w = gIn->IntIn(0, 4096), h = gIn->IntIn(0, 4096);
  const std::vector<TPoint> area = answers->GetAreaPolygon(w, h);
  CALLFUZZ_RULE(area.size() == 4 && area[1].x == w && area[2].y == h && area[0].x == 0 && area[0].y == 0,
                "a tracker without areas answers another area than the picture");
  if (m.Second) {
    const ZRPtr<IZRPelluxTrackerInfo> second = gTracker.As<IZRPelluxTrackerInfo>();
    auto *own = dynamic_cast<TZRPelluxTrackerInfo *>(gTracker.Get());
    CALLFUZZ_RULE(second && own, "a version-2.0 tracker's record made another info");
    CALLFUZZ_RULE(&own->Policy() == &PelluxTrackerPolicy && own->Data().GetMotionDetectorClassName() == own->Policy().DataClassName,
                  "a version-2.0 tracker of another policy");
    CALLFUZZ_RULE(own->Data().SourceFrameResolution().cx == 0 && own->Data().SourceFrameResolution().cy == 0,
                  "a tracker without a frame answers a frame resolution");
    CALLFUZZ_RULE(second->GetDeleteUntrackedFigures() == m.DeleteUntracked &&
                      own->Data().DeleteUntrackedFiguresAfterDisappear() == m.DeleteUntracked,
                  "the delete-untracked feature is not the record's");
    CALLFUZZ_RULE(second->GetSplitCount() == int32_t(m.Splits.size()), "a tracker's split count is not its record's");
    for (int32_t i = 0; i < second->GetSplitCount(); ++i) {
      int64_t from = 0, to = 0;
      second->GetSplit(i, from, to);
      CALLFUZZ_RULE(from == m.Splits[size_t(i)].first && to == m.Splits[size_t(i)].second, "a split is not its record's");
    }
    for (int32_t i = 0; i < count; ++i)
      CALLFUZZ_RULE(second->GetFigure(i) == gTracker->GetKorviFigureByIndex(i), "a figure by index differs by the call");
  } else {
    const ZRPtr<IZRTrackerInfo> classic = gTracker.As<IZRTrackerInfo>();
    auto *own = dynamic_cast<TZRTrackerInfo *>(gTracker.Get());
    CALLFUZZ_RULE(classic && own, "a classic tracker's record made another info");
    CALLFUZZ_RULE(own->Data().GetMotionDetectorClassName() == "Tracker", "a classic tracker's data names another class");
    CALLFUZZ_RULE(classic->GetHDContent().HDRectList.empty() && own->Data().HDContent().HDRectList.empty(),
                  "a tracker without a selective-HD part answers one");
    for (int32_t i = 0; i < count; ++i)
      CALLFUZZ_RULE(classic->GetFigureByIndex(i) == gTracker->GetKorviFigureByIndex(i),
                    "a figure by index differs by the call");
  }
}

void TrackerCall(TZRDirectX &ADX) {
  if (!gTracker || gIn->Chance(4)) {
    TTrackerModel model;
    const ZRPtr<IZRData> record = TrackerRecord(model);
    ZRPtr<IZRMotionInfo> made;
    const TOutcome r = Expected(*gIn, "CreateMotionInfo (tracker)", TExpect::Takes,
                                [&] { made = CreateMotionInfo(record, nullptr); });
    if (r.Raised || (!made && r.FailedAlloc)) return;
    CALLFUZZ_RULE(made != nullptr, "a tracker's record made no info");
    gTracker = made;
    gTrackerModel = model;
    CheckTracker();
    return;
  }
  auto *answers = dynamic_cast<TZRTrackerRecordAnswers *>(gTracker.Get());
  switch (gIn->Pick(4)) {
  case 0: {
    const bool show = gIn->Bool();
    TTrail::Note("tracker SetShowOSDState");
    answers->SetShowOSDState(show);
    CALLFUZZ_RULE(answers->ShowOSD() == show, "a tracker's OSD switch does not read back");
    break;
  }
  case 1: {
    const bool show = gIn->Bool();
    TTrail::Note("tracker SetShowMaskState");
    answers->SetShowMaskState(show);
    CALLFUZZ_RULE(answers->ShowMask() == show, "a tracker's mask switch does not read back");
    break;
  }
  case 2: {
    auto *own = dynamic_cast<TZRPelluxTrackerInfo *>(gTracker.Get());
    if (!own) break;
    const bool show = gIn->Bool();
    TTrail::Note("SetShowUntrackedFiguresState");
    own->SetShowUntrackedFiguresState(show);
    CALLFUZZ_RULE(own->ShowUntrackedFigures() == show, "the untracked-figures switch does not read back");
    // A split asked for past either end is refused and changes nothing.
    const ZRPtr<IZRPelluxTrackerInfo> second = gTracker.As<IZRPelluxTrackerInfo>();
    const int32_t index = gIn->Bool() ? -1 : second->GetSplitCount();
    int64_t from = 7, to = 9;
    Checked(*gIn, "GetSplit past the end", TExpect::Refuses,
            [&] { return std::to_string(second->GetSplitCount()) + " " + std::to_string(from) + " " + std::to_string(to); },
            [&] { second->GetSplit(index, from, to); });
    break;
  }
  default: {
    TTrail::Note("tracker Draw");
    Run(gIn->FailAt(), [&] { gTracker->Draw(gIn->Chance(8) ? nullptr : &ADX, View()); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a tracker's draw");
    break;
  }
  }
  CheckTracker();
}

// ---- The face tracker's display detector ---------------------------------------------------------------------

struct TDetectorModel {
  bool Counting = false;
  std::array<int32_t, 3> Genders{};
  std::array<int64_t, 3> AgeCount{}, AgeTotal{};
};

std::unique_ptr<TZRFaceTrackerDisplayDetector> gDetector;
TDetectorModel gStats;
// Every track ID the detector met.
std::set<int32_t> gMetIDs;
TZRMemImage gImage;
bool gImageMade = false;

bool IsGenderValue(int32_t A) { return A >= 0 && A < 3; }

// Gender of a face path, or -2 for a path that is not a face's.
int32_t PathGender(TZRTrackerDisplayDetector::TFigurePath *APath) {
  const auto *face = dynamic_cast<TZRFaceTrackerDisplayDetector::TFaceFigurePath *>(APath);
  return face ? face->Gender() : -2;
}

void CheckStats() {
  TQuiet q;
  for (int32_t g = 0; g < 3; ++g) {
    const int64_t n = gStats.AgeCount[size_t(g)];
    const int32_t age = n == 0 ? 0 : RoundHalfEven(double(gStats.AgeTotal[size_t(g)]) / double(n));
    CALLFUZZ_RULE(gDetector->GetGenderStat(g) == gStats.Genders[size_t(g)],
                  "the count of gender " + std::to_string(g) + " is not the paths made for it");
    CALLFUZZ_RULE(gDetector->GetAgeStat(g) == age, "the average age of gender " + std::to_string(g) + " is not its faces'");
  }
  for (const int32_t g : {-1, 3, INT_MIN, INT_MAX})
    CALLFUZZ_RULE(gDetector->GetGenderStat(g) == 0 && gDetector->GetAgeStat(g) == 0, "a gender outside the three counts");
}

// The detector met with AInfo: what the model says the paths and counts become. AMade: the detector was made
// with it just now (its factory hands the first info over, before any path exists, and it is not counted).
bool UpdateDetector(const TInfoSlot *ASlot, bool AMade = false) {
  TZRFaceTrackerDisplayDetector &d = *gDetector;
  const ZRPtr<IZRMotionInfo> info = ASlot ? ASlot->Info : nullptr;
  // The paths of the info's track IDs as they are before (a face's path or another's), then each face in
  // order: a new path is counted (once counting), a path that changes gender moves between counts.
  std::map<int32_t, int32_t> paths;
  const TInfoModel *model = ASlot ? &ASlot->Model : nullptr;
  const int32_t count = model ? int32_t(std::min<size_t>(model->Faces.size(), size_t(ZRMaxFiguresPerRecord))) : 0;
  // Each face adds its box centre to its path: the centres averaged and the points each path had before.
  std::map<int32_t, std::array<int32_t, 3>> centres; // ID -> {centres added, averaged before, points before}
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = model->Faces[size_t(i)].ID;
    auto *p = AMade ? nullptr : d.PathByID(id);
    if (p) paths[id] = PathGender(p);
    auto [it, added] = centres.try_emplace(id, std::array<int32_t, 3>{0, p ? p->AveragedCount() : 0, p ? p->PointCount() : 0});
    ++it->second[0];
  }
  TDetectorModel next = gStats;
  for (int32_t i = 0; i < count; ++i) {
    const TFaceModel &f = model->Faces[size_t(i)];
    const auto it = paths.find(f.ID);
    if (it == paths.end()) {
      paths[f.ID] = f.Gender;
      if (next.Counting && IsGenderValue(f.Gender)) {
        ++next.Genders[size_t(f.Gender)];
        if (f.Age != 0) {
          ++next.AgeCount[size_t(f.Gender)];
          next.AgeTotal[size_t(f.Gender)] += f.Age;
        }
      }
      continue;
    }
    if (it->second == -2) continue;
    if (it->second != f.Gender && next.Counting) {
      if (IsGenderValue(it->second)) --next.Genders[size_t(it->second)];
      if (IsGenderValue(f.Gender)) ++next.Genders[size_t(f.Gender)];
    }
    it->second = f.Gender;
  }
  next.Counting = true;
  if (!AMade) {
    const int32_t surface = gIn->Int();
    const TOutcome r = Expected(*gIn, "face detector UpDate", TExpect::Takes, [&] { d.UpDate(info, surface); });
    if (r.Raised) return false;
  }
  gStats = next;
  for (int32_t i = 0; i < count; ++i) gMetIDs.insert(model->Faces[size_t(i)].ID);
  TQuiet q;
  CALLFUZZ_RULE(d.MotionInfo() == info, "the detector does not hold the info it met");
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = model->Faces[size_t(i)].ID;
    // The last face of that ID is the one the path took.
    int32_t last = i;
    for (int32_t j = i + 1; j < count; ++j)
      if (model->Faces[size_t(j)].ID == id) last = j;
    const TFaceModel &f = model->Faces[size_t(last)];
    TZRTrackerDisplayDetector::TFigurePath *path = d.PathByID(id);
    CALLFUZZ_RULE(path != nullptr && path->ID() == id && path->FullID() == id, "a face without its path");
    if (PathGender(path) == -2) continue;
    CALLFUZZ_RULE(path->Tracked() == f.Tracked, "a path does not take its face's tracked flag");
    const TZRFaceFigure &face = *FaceTrackerDataOf(info.Get())->FaceByIndex(last);
    const int32_t width =
        d.GDI().Active() ? TZRTrackerGDITarget::PathWidthOfType(face.ObjectType(), d.PathWidth()) : d.PathWidth();
    CALLFUZZ_RULE(path->PathWidth() == width, "a path does not take the detector's path width");
    // The centres either add up, or their average became a point (at the most points, the oldest goes).
    const auto &[added, averaged, points] = centres.at(id);
    const int32_t nowAveraged = path->AveragedCount(), nowPoints = path->PointCount();
    CALLFUZZ_RULE(nowAveraged >= 0 && nowAveraged <= averaged + added, "a path averages centres it never met");
    CALLFUZZ_RULE(nowPoints >= std::max(points, 1) && nowPoints <= TZRTrackerDisplayDetector::MaxPathPoints,
                  "a path lost points or holds more than it may");
    CALLFUZZ_RULE(nowAveraged == averaged + added || nowPoints > points ||
                      nowPoints == TZRTrackerDisplayDetector::MaxPathPoints,
                  "a path dropped centres without making a point of them");
    CALLFUZZ_RULE(PathGender(path) == f.Gender, "a face path does not take its face's gender");
  }
  CheckStats();
  return true;
}

bool ImageBlank(const TZRMemImage &AImage) {
  for (int32_t l = 0; l < AImage.LayerCount(); ++l)
    if (AImage.GetMaxValue(l) != 0) return false;
  return true;
}

// The paths of the track IDs the detector met (paths are made of faces only).
std::vector<TZRTrackerDisplayDetector::TFigurePath *> MetPaths(TZRFaceTrackerDisplayDetector &ADetector) {
  std::vector<TZRTrackerDisplayDetector::TFigurePath *> out;
  for (const int32_t id : gMetIDs)
    if (auto *p = ADetector.PathByID(id)) out.push_back(p);
  return out;
}

bool AnyTracked(TZRFaceTrackerDisplayDetector &ADetector) {
  for (const auto *p : MetPaths(ADetector))
    if (p->Tracked()) return true;
  return false;
}

void DetectorCall(TZRDirectX &ADX) {
  if (!gDetector || gIn->Chance(16)) {
    TInfoSlot &slot = gInfos[gIn->Pick(2)];
    if (!slot.Info) return;
    std::unique_ptr<TZRBaseDisplayDetector> made;
    const TGUID id{gIn->U32(), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo (faces)", TExpect::Takes,
                                [&] { made = CreateDisplayDetectorForMotionInfo(id, slot.Info, -1, &ADX); });
    if (r.Raised) return;
    auto *face = dynamic_cast<TZRFaceTrackerDisplayDetector *>(made.get());
    CALLFUZZ_RULE(face != nullptr, "a face info's display detector is not the face tracker's");
    made.release();
    gDetector.reset(face);
    gDetector->SetTickSource(gClock->Source());
    gStats = TDetectorModel{};
    gMetIDs.clear();
    UpdateDetector(&slot, true);
    CALLFUZZ_RULE(gDetector->GetUsePopUpSubMenu(), "the face detector offers its options without a sub-menu");
    return;
  }
  TZRFaceTrackerDisplayDetector &d = *gDetector;
  switch (gIn->Pick(9)) {
  case 0:
  case 1: {
    const int s = gIn->Pick(3);
    UpdateDetector(s < 2 && gInfos[s].Info ? &gInfos[s] : nullptr);
    break;
  }
  case 2: {
    // The path options a host sets, each read back.
    const int option = gIn->Pick(5);
    static const char *const kOptions[] = {"SetPathWidth", "SetDeleteFigures", "SetOverridePathColor",
                                           "SetPathsCanCoverFigures", "SetRenderJustPaths"};
    TTrail::Note(std::string("path option ") + kOptions[option]);
    switch (option) {
    case 0: {
      const int32_t v = gIn->Chance(2) ? gIn->IntIn(0, 8) : gIn->Int();
      d.SetPathWidth(v);
      CALLFUZZ_RULE(d.PathWidth() == v, "the path width does not read back");
      break;
    }
    case 1: {
      const bool v = gIn->Bool();
      d.SetDeleteFigures(v);
      CALLFUZZ_RULE(d.DeleteFigures() == v, "the delete switch does not read back");
      break;
    }
    case 2: {
      const uint32_t v = gIn->Bool() ? 0 : gIn->U32();
      d.SetOverridePathColor(v);
      CALLFUZZ_RULE(d.OverridePathColor() == v, "the path colour does not read back");
      break;
    }
    case 3: {
      const bool v = gIn->Bool();
      d.SetPathsCanCoverFigures(v);
      CALLFUZZ_RULE(d.PathsCanCoverFigures() == v, "the cover switch does not read back");
      break;
    }
    default: {
      const bool v = gIn->Bool();
      d.SetRenderJustPaths(v);
      CALLFUZZ_RULE(d.RenderJustPaths() == v, "the paths-only switch does not read back");
      break;
    }
    }
    break;
  }
  case 3: {
    // A byte image the host keeps, or none, as the GDI target in any mode.
    if (!gImageMade) {
      CreateMemImage(gImage, kW, kH);
      gImageMade = true;
    }
    const auto mode = gIn->Enum<TZRTrackerGDIRenderMode>(trmNone, trmRect);
    TZRMemImage *image = gIn->Chance(4) ? nullptr : &gImage;
    TTrail::Note("SetGDITarget");
    d.SetGDITarget(image, mode);
    CALLFUZZ_RULE(d.GDIRenderMode() == d.GDI().Mode && d.GDI().Image == image,
                  "the GDI target does not read back");
    CALLFUZZ_RULE(!d.GDI().BurnsPaths() || d.GDI().Active(), "an inactive GDI target burns paths");
    break;
  }
  case 4: {
    if (!gImageMade) break;
    gImage.Clear();
    const bool tracked = AnyTracked(d);
    const bool self = gIn->Bool();
    const TZRMotionInfoRenderingData view = View();
    TTrail::Note(self ? "DrawGDI_FilterPathSelfDraw" : "DrawGDI");
    Run(gIn->FailAt(), [&] {
      if (self)
        d.DrawGDI_FilterPathSelfDraw(&ADX, view, &gImage);
      else
        d.DrawGDI(&ADX, view, &gImage);
    });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a drawing into a byte image");
    if (!tracked) CALLFUZZ_RULE(ImageBlank(gImage), "a drawing into a byte image marked pixels without a tracked path");
    break;
  }
  case 5: {
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings;
    if (gIn->Bool()) settings = CreateDisplayDetectorSettings(kFaceClass);
    if (gIn->Bool()) d.SetCustomizeInfo(CustomizeValue());
    TTrail::Note("face detector Draw");
    Run(gIn->FailAt(), [&] { d.Draw(&ADX, View(), settings.get()); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after the face detector's draw");
    break;
  }
  case 6: {
    // The options the detector offers: menu items with texts, the same for the same settings.
    std::unique_ptr<TZRBaseDisplayDetectorSettings> settings = CreateDisplayDetectorSettings(kFaceClass);
    auto collect = [&] {
      ZRPtr<TZRInterfaceList> items = NewInterfaceList();
      d.OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, settings.get());
      std::string form;
      for (int32_t i = 0; i < items->GetCount(); ++i) {
        const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
        CALLFUZZ_RULE(item && !item->GetText().empty(), "the detector offers an entry that is no menu item with a text");
        form += item->GetText() + "/" + std::to_string(int(item->GetCheckState())) + ";";
      }
      return form;
    };
    TTrail::Note("OnCollectOSDItems");
    const std::string first = collect();
    CALLFUZZ_RULE(!first.empty(), "the face detector offers no option");
    CALLFUZZ_RULE(collect() == first, "the face detector offers other options for the same settings");
    break;
  }
  case 7: {
    // Each path's own reads: its colour by ID, its spacing, its expiry in a GDI mode, its ID set and set back.
    TQuiet q;
    TTrail::Note("path reads");
    const uint64_t now = d.PathTime();
    const auto paths = MetPaths(d);
    for (auto *p : paths) {
      const int64_t id = p->FullID();
      CALLFUZZ_RULE(std::find(TZRTrackerDisplayDetector::PathPalette.begin(),
                              TZRTrackerDisplayDetector::PathPalette.end(),
                              TZRTrackerDisplayDetector::PathColorOfID(id)) !=
                        TZRTrackerDisplayDetector::PathPalette.end(),
                    "a path colour of no palette entry");
      // A path marked for deletion longer ago than the GDI lifetime is due in a GDI mode, and never before.
      const bool due = p->NeedToDeleteGDI(now);
      if (p->MarkType() == TZRTrackerDisplayDetector::mkOk) CALLFUZZ_RULE(!due, "a path in use is due for deletion");
      p->SetFullID(id + 1);
      CALLFUZZ_RULE(p->FullID() == id + 1, "a path's ID does not read back");
      p->SetFullID(id);
      p->SetPathWidth(p->PathWidth());
    }
    CALLFUZZ_RULE(TZRTrackerDisplayDetector::PathPointSpacing() > 0, "paths take points at no spacing");
    CALLFUZZ_RULE(d.PathCount() == int32_t(paths.size()), "the path count is not the paths of the faces met");
    break;
  }
  default: {
    // Every path ends: an info without faces met, the clock past the lifetime, met again.
    if (!d.DeleteFigures()) break;
    TTrail::Note("paths expire");
    TInfoSlot none;
    {
      TInfoModel model;
      ZRPtr<IZRData> record = NewZRData();
      record->WriteString("Class", kFaceClass);
      record->WriteZRData("Data")->WriteInteger("Version", int32_t(ZRMotionInfoVersion10));
      none.Info = CreateMotionInfo(record, nullptr);
      none.Model = model;
    }
    d.SetTimeStamp(0);
    // An UpDate that raised (a failed allocation) marked nothing.
    if (!UpdateDetector(&none)) break;
    gClock->Settle(TZRTrackerDisplayDetector::PathLifetime);
    if (!UpdateDetector(&none)) break;
    CALLFUZZ_RULE(d.PathCount() == 0, "paths outlive their lifetime once their faces are gone");
    break;
  }
  }
}

// ---- The version-2.0 tracker's display detector, its paths and settings ------------------------------------

std::unique_ptr<TZRPelluxTrackerDisplayDetector> gSecond;
// The figure keys and splits the detector met: the paths it may hold.
std::set<int32_t> gSecondKeys;
size_t gSecondSplits = 0;

using TSecondPath = TZRPelluxTrackerDisplayDetector::TFigurePath;

// What Assign copies of a path: its points, averaging, box, width, tracked flag and mark, and its last figure.
std::string PathForm(const TSecondPath &APath) {
  std::string s = std::to_string(APath.PointCount()) + "/" + std::to_string(APath.AveragedCount()) + " w" +
                  std::to_string(APath.PathWidth()) + (APath.Tracked() ? " t" : " -") + " m" +
                  std::to_string(int(APath.MarkType())) + " last " + std::to_string(APath.LastFigure().ID());
  for (const D3DXVECTOR2 &p : APath.Points()) s += " " + std::to_string(p.x) + "," + std::to_string(p.y);
  const TZRDXRect &b = APath.PrevBound();
  s += " box " + std::to_string(b.FLeft) + "," + std::to_string(b.FTop) + "," + std::to_string(b.FRight) + "," +
       std::to_string(b.FBottom);
  return s;
}

// A second tracker with no figures, for the paths to end.
ZRPtr<IZRMotionInfo> EmptySecondTracker() {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "Tracker");
  record->WriteZRData("Data")->WriteInteger("Version", 0x00020000);
  return CreateMotionInfo(record, nullptr);
}

void SecondCall(TZRDirectX &ADX) {
  const bool second = gTracker && gTrackerModel.Second;
  if (!gSecond || gIn->Chance(16)) {
    if (!second) return;
    std::unique_ptr<TZRBaseDisplayDetector> made;
    const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo (tracker)", TExpect::Takes,
                                [&] { made = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, gTracker, -1, &ADX); });
    if (r.Raised) return;
    auto *tracker = dynamic_cast<TZRPelluxTrackerDisplayDetector *>(made.get());
    CALLFUZZ_RULE(tracker != nullptr, "a version-2.0 tracker's display detector is not the tracker's");
    made.release();
    gSecond.reset(tracker);
    gSecond->SetTickSource(gClock->Source());
    gSecondKeys.clear();
    for (const auto &f : gTrackerModel.Figures) gSecondKeys.insert(int32_t(f.first));
    gSecondSplits = gTrackerModel.Splits.size();
    CALLFUZZ_RULE(&gSecond->Policy() == &PelluxTrackerPolicy, "the tracker's detector of another policy");
    CALLFUZZ_RULE(gSecond->HintFont() >= -1, "the tracker's detector names a hint font of no kind");
    return;
  }
  TZRPelluxTrackerDisplayDetector &d = *gSecond;
  auto checkPaths = [&] {
    TQuiet q;
    CALLFUZZ_RULE(size_t(d.PathCount()) <= gSecondKeys.size() + gSecondSplits,
                  "the tracker's detector holds more paths than figures and splits it met");
    for (const int32_t key : gSecondKeys)
      if (const TSecondPath *p = d.PathByID(key)) CALLFUZZ_RULE(p->Key() == key, "a path found by another key");
  };
  switch (gIn->Pick(6)) {
  case 0:
  case 1: {
    if (!second) break;
    const int32_t surface = gIn->Int();
    const TOutcome r = Expected(*gIn, "tracker detector UpDate", TExpect::Takes, [&] { d.UpDate(gTracker, surface); });
    if (!r.Raised) {
      for (const auto &f : gTrackerModel.Figures) gSecondKeys.insert(int32_t(f.first));
      gSecondSplits += gTrackerModel.Splits.size();
      CALLFUZZ_RULE(d.MotionInfo() == gTracker, "the tracker's detector does not hold the info it met");
    }
    checkPaths();
    break;
  }
  case 2: {
    // A path of a figure of the info, another path assigned from it, both held to what they copy.
    if (!second || gTrackerModel.Figures.empty()) break;
    const ZRPtr<IZRPelluxTrackerInfo> info = gTracker.As<IZRPelluxTrackerInfo>();
    TZRFigure *figure = info->GetFigure(gIn->Pick(int(std::min<size_t>(gTrackerModel.Figures.size(), 256))));
    if (!figure) break;
    TTrail::Note("tracker paths assigned");
    std::unique_ptr<TSecondPath> source, target;
    if (Run(gIn->FailAt(), [&] {
          source = std::make_unique<TSecondPath>(d, *info, figure);
          target = std::make_unique<TSecondPath>(d, *info, gIn->Bool() ? figure : nullptr);
        }).Raised)
      break;
    CALLFUZZ_RULE(source->FullID() == figure->ID() && source->LastFigure().ID() == figure->ID() &&
                      source->Tracked() == figure->Tracked() && source->PointCount() == 1,
                  "a new path does not take its figure");
    if (gIn->Bool()) {
      const int32_t points = source->PointCount(), averaged = source->AveragedCount();
      Expected(*gIn, "tracker path Update", TExpect::Takes, [&] { source->Update(*figure); });
      CALLFUZZ_RULE(source->PointCount() >= points && source->AveragedCount() <= averaged + 1,
                    "a path's update took more than one centre");
    }
    const int64_t targetID = target->FullID();
    const std::string expected = PathForm(*source);
    const TOutcome r = Checked(*gIn, "tracker path Assign", TExpect::Takes, [&] { return PathForm(*target); },
                               [&] { target->Assign(*source); });
    if (!r.Raised)
      CALLFUZZ_RULE(PathForm(*target) == expected && target->FullID() == targetID && target->Color() == 0,
                    "an assigned path is not its source (its own ID kept, its colour to be taken again)");
    // Fresh paths are in use: none is due, on the device or in a GDI mode.
    const uint64_t now = d.PathTime();
    CALLFUZZ_RULE(!source->NeedToDelete(now) && !source->NeedToDeleteGDI(now), "a path in use is due for deletion");
    break;
  }
  case 3: {
    if (!gImageMade) {
      CreateMemImage(gImage, kW, kH);
      gImageMade = true;
    }
    const auto mode = gIn->Enum<TZRTrackerGDIRenderMode>(trmNone, trmRect);
    d.SetGDITarget(gIn->Chance(4) ? nullptr : &gImage, mode);
    CALLFUZZ_RULE(d.GDIRenderMode() == mode || (mode > trmRect), "the tracker's GDI mode does not read back");
    gImage.Clear();
    TTrail::Note("tracker DrawGDI");
    Run(gIn->FailAt(), [&] { d.DrawGDI(&ADX, View(), &gImage); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after the tracker's drawing into a byte image");
    checkPaths();
    break;
  }
  case 4: {
    // The detector's settings: each switch reads back, and saved settings load into new ones alike.
    std::unique_ptr<TZRBaseDisplayDetectorSettings> made = CreateDisplayDetectorSettings("Trackerv20");
    auto *settings = dynamic_cast<TZRPelluxTrackerDisplayDetectorSettings *>(made.get());
    CALLFUZZ_RULE(settings != nullptr, "the version-2.0 tracker's settings are of another class");
    TTrail::Note("tracker settings");
    const bool values[6] = {gIn->Bool(), gIn->Bool(), gIn->Bool(), gIn->Bool(), gIn->Bool(), gIn->Bool()};
    settings->SetShowColors(values[0]);
    settings->SetShowConfidence(values[1]);
    settings->SetShowUntrackedObjects(values[2]);
    settings->SetShowOSD(values[3]);
    settings->SetShowMask(values[4]);
    settings->SetShowObjectType(values[5]);
    auto read = [](TZRPelluxTrackerDisplayDetectorSettings &A) {
      return std::array<bool, 6>{A.ShowColors(), A.ShowConfidence(), A.ShowUntrackedObjects(),
                                 A.ShowOSD(),    A.ShowMask(),       A.ShowObjectType()};
    };
    const std::array<bool, 6> set{values[0], values[1], values[2], values[3], values[4], values[5]};
    CALLFUZZ_RULE(read(*settings) == set, "a tracker setting does not read back");
    std::unique_ptr<TZRBaseDisplayDetectorSettings> again = CreateDisplayDetectorSettings("Trackerv20");
    again->LoadFromZRData(settings->SaveToZRData());
    CALLFUZZ_RULE(read(*dynamic_cast<TZRPelluxTrackerDisplayDetectorSettings *>(again.get())) == set,
                  "saved tracker settings load otherwise");
    Run(gIn->FailAt(), [&] { d.Draw(&ADX, View(), settings); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after the tracker detector's draw");
    break;
  }
  default: {
    // Every path ends once its figures are gone and the clock has passed the delay.
    if (!d.DeleteFigures()) break;
    const ZRPtr<IZRMotionInfo> empty = EmptySecondTracker();
    if (!empty) break;
    TTrail::Note("tracker paths expire");
    d.SetTimeStamp(0);
    d.UpDate(empty, -1);
    gClock->Settle(TZRPelluxTrackerDisplayDetector::PathDeleteDelay);
    d.UpDate(empty, -1);
    CALLFUZZ_RULE(d.PathCount() == 0, "the tracker's paths outlive their delay once their figures are gone");
    break;
  }
  }
}

// ---- The animator ------------------------------------------------------------------------------------------

ZRPtr<TZRSlideShowAnimator> gAnim;
// A move was started on the animator (a move is ended only once started).
bool gMoveStarted = false;

TZRDXRect RectValue() {
  if (gIn->Bool())
    return TZRDXRect(float(gIn->IntIn(-8, kW)), float(gIn->IntIn(-8, kH)), float(gIn->IntIn(0, 2 * kW)),
                     float(gIn->IntIn(0, 2 * kH)));
  return TZRDXRect(float(gIn->Float()), float(gIn->Float()), float(gIn->Float()), float(gIn->Float()));
}

bool SameRect(const TZRDXRect &A, const TZRDXRect &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// A colour as the animator keeps it: each channel through a float and back.
uint32_t KeptColor(uint32_t AColor) { return ARGBFromColorValue(ColorValueFromARGB(AColor)); }

void AnimatorCall() {
  if (!gAnim || gIn->Chance(16)) {
    gAnim = ZRPtr<TZRSlideShowAnimator>(new TZRSlideShowAnimator(gClock->Source()));
    gMoveStarted = false;
    CALLFUZZ_RULE(gAnim->GetVisible() && !gAnim->GetAnimStarted() && !gAnim->GetStarted() && gAnim->GetFlags() == 0,
                  "a new animator is not at rest");
  }
  TZRSlideShowAnimator &a = *gAnim;
  const TZRAnimationFlags flags = a.GetFlags();
  switch (gIn->Pick(10)) {
  case 0: {
    const uint32_t from = gIn->U32(), to = gIn->U32();
    const TZRAnimationFlags add = TZRAnimationFlags(gIn->Byte());
    TTrail::Note("StartColorAnim");
    a.StartColorAnim(from, to, gIn->Float(), uint32_t(gIn->IntIn(0, 400)), add);
    CALLFUZZ_RULE(a.GetStarted() && !a.GetAnimStarted() && a.GetColorAnimTime() == 0,
                  "a fade started is not at its start");
    CALLFUZZ_RULE(a.GetColor() == KeptColor(from) && a.GetDestColor() == KeptColor(to),
                  "a fade does not keep its colours");
    CALLFUZZ_RULE(a.GetFlags() == TZRAnimationFlags(flags | add), "a fade does not add its flags");
    break;
  }
  case 1: {
    const bool wasStarted = a.GetStarted();
    TTrail::Note("NextColorAnim");
    const bool done = a.NextColorAnim(uint32_t(gIn->IntIn(0, 300)));
    const double phase = a.GetColorAnimTime();
    CALLFUZZ_RULE(!(phase > 1.0) && (!done || !a.GetStarted() || phase == 0 || phase == 1.0),
                  "a fade's phase past its end");
    if (wasStarted && done) CALLFUZZ_RULE(!a.GetStarted(), "a fade that answered done goes on");
    if (wasStarted && done) CALLFUZZ_RULE(a.GetColor() == a.GetDestColor(), "a fade ended away from its colour");
    break;
  }
  case 2: {
    const bool started = a.GetStarted();
    TTrail::Note("EndColorAnim");
    a.EndColorAnim();
    CALLFUZZ_RULE(a.GetVisible(), "an ended fade leaves the animator hidden");
    if (started)
      CALLFUZZ_RULE(a.GetColor() == a.GetDestColor() && a.GetColorAnimTime() == 1.0, "an ended fade is not at its end");
    break;
  }
  case 3: {
    const TZRDXRect from = RectValue(), to = RectValue();
    const TZRAnimationFlags add = TZRAnimationFlags(gIn->Byte());
    TTrail::Note("StartAnim");
    a.StartAnim(from, to, gIn->Float(), uint32_t(gIn->IntIn(0, 400)), add);
    gMoveStarted = true;
    CALLFUZZ_RULE(SameRect(a.GetAnimDestination(), to) && !a.GetAnimFinished(), "a move does not keep its destination");
    CALLFUZZ_RULE(a.GetFlags() == TZRAnimationFlags(flags | add), "a move does not add its flags");
    break;
  }
  case 4: {
    TTrail::Note("NextAnim");
    const bool done = a.NextAnim(uint32_t(gIn->IntIn(0, 300)));
    CALLFUZZ_RULE(done == a.GetAnimFinished(), "a move's step answers otherwise than its state");
    break;
  }
  case 5: {
    if (gIn->Bool()) {
      a.StartAnim(RectValue(), RectValue(), 1.0, 0, 0);
      gMoveStarted = true;
    }
    TTrail::Note("EndAnim");
    a.EndAnim();
    if (gMoveStarted)
      CALLFUZZ_RULE(a.GetAnimFinished() && a.GetAnimTime() == 1.0 && SameRect(a.GetCurrentRect(), a.GetAnimDestination()),
                    "an ended move is not at its destination");
    break;
  }
  case 6: {
    const double t = gIn->Float();
    TTrail::Note("SetAnimTime");
    a.SetAnimTime(t);
    const double back = a.GetAnimTime();
    CALLFUZZ_RULE(std::memcmp(&back, &t, sizeof t) == 0, "a move's time does not read back");
    break;
  }
  case 7: {
    const TZRDXRect r = RectValue();
    TTrail::Note("UpDateAnim");
    a.UpDateAnim(r);
    CALLFUZZ_RULE(SameRect(a.GetCurrentRect(), r), "a move's rectangle does not read back");
    break;
  }
  case 8: {
    // References: one more while a second holder lives, the same object through the interface.
    TTrail::Note("references");
    const int32_t refs = a.GetRef();
    {
      void *out = nullptr;
      CALLFUZZ_RULE(SUCCEEDED(a.QueryInterface(IZRSlideShowAnimator::IID, &out)) && out != nullptr,
                    "the animator does not answer its interface");
      CALLFUZZ_RULE(a.GetRef() == refs + 1, "an interface handed out does not count as a reference");
      static_cast<IZRSlideShowAnimator *>(out)->Release();
    }
    CALLFUZZ_RULE(a.GetRef() == refs, "a reference let go still counts");
    break;
  }
  default: {
    const std::string before = std::to_string(a.GetColor()) + std::to_string(a.GetFlags()) +
                               std::to_string(a.GetStarted()) + std::to_string(a.GetAnimStarted());
    TTrail::Note("ProcessFlags");
    a.ProcessFlags(gIn->Enum<TZRAnimationType>(0, 1));
    CALLFUZZ_RULE(before == std::to_string(a.GetColor()) + std::to_string(a.GetFlags()) +
                                std::to_string(a.GetStarted()) + std::to_string(a.GetAnimStarted()),
                  "processing the flags changed the animator");
    break;
  }
  }
}

void ClearWorld() {
  gDetector.reset();
  gSecond.reset();
  gSecondKeys.clear();
  gSecondSplits = 0;
  gMetIDs.clear();
  for (auto &s : gInfos) s = TInfoSlot{};
  gTracker = nullptr;
  gAnim = nullptr;
  if (gImageMade) FreeMemImage(gImage);
  gImage = TZRMemImage{};
  gImageMade = false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_infos", kW, kH);
  TZRDirectX &dx = *engine.DX;
  IDirect3DDevice9 *device = dx.D3DDevice();
  device->BeginScene();
  TChoices in(AData, ASize);
  gIn = &in;
  TClock clock;
  gClock = &clock;
  TTrail::Clear();
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, dx);
  balance.Count("the live sprites", [] { return int64_t(DirectXResourceMgr->SpriteCount()); });
  balance.Start();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    switch (in.Pick(5)) {
    case 0:
      InfoCall(dx);
      break;
    case 1:
      DetectorCall(dx);
      break;
    case 2:
      TrackerCall(dx);
      break;
    case 3:
      SecondCall(dx);
      break;
    default:
      AnimatorCall();
      break;
    }
    if (in.Chance(4)) clock.Step(in, TZRTrackerDisplayDetector::PathLifetime);
  }
  ClearWorld();
  device->EndScene();
  balance.Check("once the input's objects are gone and its scene has ended");
  gClock = nullptr;
  gIn = nullptr;
  return 0;
}
