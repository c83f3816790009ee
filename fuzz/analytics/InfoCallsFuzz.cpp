// The calls a caller makes on an info, on its display detector and on an animator, held to a model: the face
// tracker's info made of a record the input writes (faces with any track IDs, repeated ones among them,
// genders and glasses by name or unknown, ages with and without an age group, a selective-HD part), read back
// through the info's interface and its data; its display detector met with the infos one after another,
// its path options set, its paths drawn on the device and into a byte image; a slide-show animator's moves
// and fades started, stepped, ended and read.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers what its record says: the faces in record order (every value of each), the first face
//     of a track ID, the counts per gender, the on-screen text, the status and the selective-HD part; its
//     interface and its data answer alike; a face asked for outside the list raises and changes nothing; a
//     figure asked for past either end is nil;
//   - a setter's value reads back (the info's OSD switch, the detector's path options and GDI target, the
//     animator's time, rectangle and colours);
//   - after an UpDate every face of the info has its path, taking the face's tracked flag and the detector's
//     path width; the per-gender counts and average ages are those of the paths made since the first info
//     (distinct track IDs, a path that changes gender moving between counts); a gender outside the three
//     counts nowhere;
//   - once the clock has passed a path's lifetime and an info without faces has been met twice, a detector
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
#include "analytics/second/ZRSlideShowCommon.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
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
    if (option >= 0 && option <= rfoNoLocalize)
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
    TTrail::Note("path options");
    switch (gIn->Pick(5)) {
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
  gMetIDs.clear();
  for (auto &s : gInfos) s = TInfoSlot{};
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
  balance.Count("the default-pool objects of the device",
                [&dx] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(dx.D3DDevice())); });
  balance.Count("the live fonts", [] { return int64_t(DirectXResourceMgr->FontCount()); });
  balance.Count("the live sprites", [] { return int64_t(DirectXResourceMgr->SpriteCount()); });
  balance.Start();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    switch (in.Pick(3)) {
    case 0:
      InfoCall(dx);
      break;
    case 1:
      DetectorCall(dx);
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
