// A caller's calls on the licence-plate recognition detector's infos, made of records the input writes (plate
// texts, timings, directions and languages by identifier or unknown, colours, a plate outline, lane groups, a
// standard plate format, a recognised vehicle whose codes come from the vehicle tables or from none), and on
// their display detector: updates with new infos, valid or not, draws on panels of any size with and without
// settings while the units' clock moves, its menu items collected and clicked; the plate cut-out's rectangle,
// the lane groups saved and loaded again, the standard plate format read.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the info answers its record: validity, confidence, character size, times (the delay the larger of the two),
//     the plate text as written, the direction (-1 for an unknown identifier), the colours, the outline and its
//     bound, the image size, the lane groups, the standard format "(...)" of an Arabic plate, the vehicle (valid
//     for a node with items, its category and colour the tables' display names, its make and model); its one
//     zoom figure, whatever the index, is the outline's bound;
//   - the display detector shows the last valid info's plate, its colours as ARGB (the defaults without colours
//     or with equal ones), and the vehicle of the last valid info that had one (none after its construction);
//     an invalid info changes none of it; drawn with an info that holds no valid result, the plate goes once
//     the clock is 1500 ms past the last valid info or draw, and not before;
//   - a valid draw cuts the plate out of the info's source surface when the outline's bound gives a rectangle
//     of the surface, the image aspect its height over its width; else the detector holds no plate surface;
//   - a draw hands the info the settings' mask switches (off without settings); the menu offers "Extended OSD",
//     "Show Mask" and "Show PreFilter Mask" in that order, checked as the settings say, and a click turns one
//     over;
//   - the cut-out's rectangle lies in the frame and holds the plate's pixel rectangle where that lies in the
//     frame; no frame, no rectangle and the caller's untouched;
//   - lane groups saved into a node and loaded again are the same; a vehicle cleared is a fresh one;
//   - a call that raises (a failed allocation) leaves the detector as it was;
//   - a draw leaves the device at rest; once the input's objects are gone, the live fonts and surfaces and the
//     device's default-pool objects are back where they were.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/classic/ZRLPRDisplayDetector.h"
#include "analytics/classic/ZRMMRCommon.h"
#include "analytics/classic/ZRPlateRecogInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kPanelW = 64, kPanelH = 48;
// The source picture the infos cut their plate out of.
constexpr int32_t kSourceW = 64, kSourceH = 48;
constexpr const char *kClass = "AlarmDetectorLicensePlateRecognition";

TChoices *gIn = nullptr;
TClock *gClock = nullptr;

using TMMR = TZRLPREventInfoData::TMMRInfoData;

struct TInfoModel {
  bool Valid = false;
  int32_t Confidence = 0, CharSize = 0, ProcTime = 0, Delay = 0;
  std::string Plate;
  std::string Format; // what GetStandardPlateFormat answers
  std::string CustomFormat; // the custom data's format as written
  int32_t Direction = lmdUndefined;
  bool HasColors = false;
  int32_t Back = 0xFFFFFF, Text = 0;
  bool HasFrame = false;
  std::vector<TPoint> Frame;
  TRect Bound{0, 0, 0, 0};
  TPoint ImageSize{0, 0};
  TZRLPRGroupDatas Groups;
  TMMR Vehicle;
};

// An identifier of AIds, or an unknown one (-1); absent (ADefault) now and then.
int32_t WriteIdentifier(const ZRPtr<IZRData> &AData, const char *AKey, std::initializer_list<const char *> AIds,
                        int32_t ADefault) {
  const int pick = gIn->Pick(int(AIds.size()) + 2);
  if (pick == int(AIds.size())) return ADefault;
  if (pick > int(AIds.size())) {
    AData->WriteString(AKey, gIn->Bool() ? "lmdSide" : "x" + gIn->Text(6));
    return -1;
  }
  AData->WriteString(AKey, AIds.begin()[pick]);
  return pick;
}

std::string AsciiName() {
  const char *const names[] = {"Ford", "Opel", "Lada", "", "Model S", "Golf 7", "X;\"y\""};
  return gIn->PickOf(names);
}

// The vehicle node: codes from the tables (case bent now and then) or from none, and what the info must make of
// them.
TMMR WriteVehicle(const ZRPtr<IZRData> &AData) {
  TMMR m;
  if (gIn->Chance(3)) return m;
  ZRPtr<IZRData> node = AData->WriteZRData("MMRData");
  if (gIn->Chance(6)) return m; // a node without items: no vehicle
  const std::span<const TZRVehicleCategoryData> categories = VehicleCategoryTable();
  const std::span<const TZRVehicleColorData> colors = VehicleColorTable();
  std::string category = gIn->Chance(4) || categories.empty()
                             ? gIn->Text(8)
                             : categories[size_t(gIn->Pick(int(categories.size())))].Name;
  if (gIn->Bool())
    for (char &c : category) c = char(gIn->Bool() ? std::toupper(uint8_t(c)) : std::tolower(uint8_t(c)));
  node->WriteString("Category", category);
  for (const TZRVehicleCategoryData &c : categories) {
    std::string a = c.Name, b = category;
    if (a.size() != b.size()) continue;
    bool same = true;
    for (size_t i = 0; i < a.size() && same; ++i)
      same = std::tolower(uint8_t(a[i])) == std::tolower(uint8_t(b[i])) || a[i] == b[i];
    if (same) {
      m.Category = c.DisplayName;
      break;
    }
  }
  const int32_t color = gIn->Chance(4) || colors.empty() ? gIn->Int() : colors[size_t(gIn->Pick(int(colors.size())))].Color;
  node->WriteInteger("Color", color);
  for (const TZRVehicleColorData &c : colors)
    if (c.Color == color) {
      m.Color = c.DisplayName;
      break;
    }
  m.Make = AsciiName();
  m.Model = AsciiName();
  node->WriteString("Make", m.Make);
  node->WriteString("Model", m.Model);
  m.View = TZRMMRViewType(std::max(0, WriteIdentifier(node, "View", {"vtNone", "vtFrontal", "vtRear"}, vtNone)));
  m.Valid = true;
  return m;
}

ZRPtr<IZRData> MakeRecord(TInfoModel &M) {
  M = TInfoModel{};
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", kClass);
  ZRPtr<IZRData> d = record->WriteZRData("Data");
  M.Valid = !gIn->Chance(3);
  d->WriteBoolean("Valid", M.Valid);
  M.Confidence = gIn->IntIn(0, 100);
  d->WriteInteger("Confidence", M.Confidence);
  if (gIn->Bool()) d->WriteInteger("CharSize", M.CharSize = gIn->Int());
  if (gIn->Bool()) d->WriteInteger("ProcTime", M.ProcTime = gIn->Int());
  int32_t delay = 0;
  if (gIn->Bool()) d->WriteInteger("ProcDelay", delay = gIn->Int());
  M.Delay = std::max(delay, M.ProcTime);
  const char *const plates[] = {"ABC123", "Z 999 ZZ", "\xD8\xA3\xD8\xA8 1234", "", "W"};
  d->WriteString("Plate", gIn->Chance(3) ? gIn->Text(24) : std::string(gIn->PickOf(plates)));
  M.Plate = d->ReadString("Plate", "");
  const int32_t type = WriteIdentifier(d, "PlateType", {"plStandart", "plArabic", "plUnknow"}, plUnknow);
  if (gIn->Bool()) {
    const char *const formats[] = {"DXB", "AUH 5", "", "\xD8\xB4"};
    ZRPtr<IZRData> custom = d->WriteZRData("CustomData");
    custom->WriteString("StandardPlateFormat", gIn->Chance(4) ? gIn->Text(8) : std::string(gIn->PickOf(formats)));
    M.CustomFormat = custom->ReadString("StandardPlateFormat", "");
  }
  M.Format = type == plArabic && !M.CustomFormat.empty() ? "(" + M.CustomFormat + ")" : "";
  M.Direction = WriteIdentifier(d, "Direction", {"lmdApproach", "lmdAway", "lmdUndefined"}, lmdUndefined);
  if (gIn->Bool()) {
    M.HasColors = true;
    ZRPtr<IZRData> c = d->WriteZRData("PlateColors");
    if (gIn->Bool()) c->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", M.Back = gIn->Chance(3) ? gIn->Int() : int32_t(gIn->U32() & 0xFFFFFF));
    if (gIn->Bool()) c->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", M.Text = gIn->Chance(3) ? gIn->Int() : int32_t(gIn->U32() & 0xFFFFFF));
  }
  if (!gIn->Chance(4)) {
    M.HasFrame = true;
    ZRPtr<IZRData> frame = d->WriteZRData("PlateFrame");
    for (int i = 0, n = gIn->Pick(5); i < n; ++i) {
      const TPoint p{gIn->Chance(8) ? gIn->Int() : gIn->IntIn(0, 10000), gIn->Chance(8) ? gIn->Int() : gIn->IntIn(0, 10000)};
      ZRPtr<IZRData> node = frame->AddZRData();
      node->WriteInteger("X", p.x);
      node->WriteInteger("Y", p.y);
      M.Frame.push_back(p);
    }
    if (!M.Frame.empty()) {
      M.Bound = TRect{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (const TPoint &p : M.Frame)
        M.Bound = TRect{std::min(M.Bound.left, p.x), std::min(M.Bound.top, p.y), std::max(M.Bound.right, p.x),
                        std::max(M.Bound.bottom, p.y)};
    }
  }
  if (gIn->Bool()) {
    M.ImageSize = TPoint{gIn->IntIn(0, 4096), gIn->IntIn(0, 4096)};
    d->WriteInteger("ImageWidth", M.ImageSize.x);
    d->WriteInteger("ImageHeight", M.ImageSize.y);
  }
  if (gIn->Bool()) d->WriteInteger("GroupIndex", M.Groups.GroupIndex = gIn->IntIn(-1, 8));
  if (gIn->Bool()) d->WriteInteger("GroupColor", M.Groups.GroupColor = gIn->Chance(3) ? -1 : int32_t(gIn->U32() & 0xFFFFFF));
  if (gIn->Chance(3)) {
    ZRPtr<IZRData> list = d->WriteZRData("AdditionalGroups");
    for (int i = 0, n = gIn->Pick(4); i < n; ++i) {
      if (gIn->Chance(5)) {
        list->AddInteger(gIn->Int()); // an item that is no group
        continue;
      }
      TZRLPRAdditionalGroupData g{gIn->IntIn(-1, 8), gIn->Int()};
      ZRPtr<IZRData> node = list->AddZRData();
      node->WriteInteger("GroupIndex", g.GroupIndex);
      node->WriteInteger("GroupColor", g.GroupColor);
      M.Groups.AdditionalGroups.push_back(g);
    }
  }
  M.Vehicle = WriteVehicle(d);
  return record;
}

// ---- The detector's model --------------------------------------------------------------------------------------

uint32_t ARGB(int32_t AColorRef, uint32_t AAlpha) {
  const auto c = uint32_t(AColorRef);
  return AAlpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

struct TShown {
  std::string Plate;
  uint32_t Back = TZRLPRDisplayDetector::DefaultBackColor, Text = TZRLPRDisplayDetector::DefaultTextColor;
  TMMR Vehicle;
  bool FrameValid = false; // the last valid info had an outline
  bool HasLast = false;
  uint32_t Last = 0;
};

struct TUnit {
  ZRPtr<IZRMotionInfo> Info; // the detector's info
  TInfoModel M;
  std::unique_ptr<TZRLPRDisplayDetector> Detector;
  TShown S;
  int32_t Source = -1; // the source surface the infos are given
  std::unique_ptr<TZRClassicSettings> Settings;
  TZRDirectX *DX = nullptr;
};

uint32_t Tick() { return uint32_t(gClock->Now()); }

void TakeValid(TShown &S, const TInfoModel &M) {
  S.Plate = M.Plate;
  const bool colored = M.HasColors && M.Back != M.Text;
  S.Back = colored ? ARGB(M.Back, 0xA0) : TZRLPRDisplayDetector::DefaultBackColor;
  S.Text = colored ? ARGB(M.Text, 0xFF) : TZRLPRDisplayDetector::DefaultTextColor;
  if (M.Vehicle.Valid) S.Vehicle = M.Vehicle;
  S.FrameValid = M.HasFrame;
  S.HasLast = true;
  S.Last = Tick();
}

std::string DetectorState(TUnit &U) {
  std::ostringstream s;
  if (!U.Detector) return "none";
  TZRLPRDisplayDetector &d = *U.Detector;
  s << "info " << d.MotionInfo().Get() << " plate '" << d.PlateMsg() << "' " << d.PlateBackColor() << ","
    << d.PlateTextColor() << " vehicle " << d.MMRData().Valid << " " << d.MMRData().Category << "/"
    << d.MMRData().Color << "/" << d.MMRData().Make << " surface " << d.PlateSurface() << " aspect "
    << d.ImageAspect();
  return s.str();
}

void CheckInfo(const ZRPtr<IZRMotionInfo> &AInfo, const TInfoModel &M) {
  const ZRPtr<IZRPlateRecogInfo> p = AInfo.As<IZRPlateRecogInfo>();
  CALLFUZZ_RULE(p, "the plate row's info answers its interface");
  CALLFUZZ_RULE(p->Valid() == M.Valid && p->GetConfidence() == M.Confidence && p->GetCharSize() == M.CharSize &&
                    p->GetProcTime() == M.ProcTime && p->GetDelay() == M.Delay,
                "validity, confidence, character size and times");
  CALLFUZZ_RULE(p->GetPlateMsg() == M.Plate, "the plate text as written");
  CALLFUZZ_RULE(p->GetStandardPlateFormat() == M.Format, "the standard format of an Arabic plate, else none");
  CALLFUZZ_RULE(p->GetDirection() == M.Direction, "the direction by identifier");
  CALLFUZZ_RULE(p->HasColorData() == M.HasColors && p->GetPlateBackColor() == M.Back && p->GetPlateTextColor() == M.Text,
                "the plate's colours");
  CALLFUZZ_RULE(p->GetPlateFrameBoundValid() == M.HasFrame && p->GetPlateFrame() == M.Frame, "the plate's outline");
  const TZRDXRect b = p->GetPlateFrameBound();
  CALLFUZZ_RULE(b.FLeft == float(M.Bound.left) && b.FTop == float(M.Bound.top) && b.FRight == float(M.Bound.right) &&
                    b.FBottom == float(M.Bound.bottom),
                "the outline's bound");
  CALLFUZZ_RULE(p->GetOriginalImageSize() == M.ImageSize, "the image size");
  CALLFUZZ_RULE(p->GetGroupDatas() == M.Groups, "the lane groups");
  CALLFUZZ_RULE(p->GetMMRData() == M.Vehicle, "the vehicle");
  CALLFUZZ_RULE(AInfo->GetKorviFigureCount() == 1, "one zoom figure");
  for (int32_t index : {0, -1, 7}) {
    TZRFigure *f = AInfo->GetKorviFigureByIndex(index);
    CALLFUZZ_RULE(f && f->Rect() == M.Bound, "the zoom figure, at any index, is the outline's bound");
  }
}

void CheckDetector(TUnit &U) {
  if (!U.Detector) return;
  TZRLPRDisplayDetector &d = *U.Detector;
  CALLFUZZ_RULE(d.PlateMsg() == U.S.Plate, "the plate shown: '" + d.PlateMsg() + "', not '" + U.S.Plate + "'");
  CALLFUZZ_RULE(d.PlateBackColor() == U.S.Back && d.PlateTextColor() == U.S.Text, "the plate's colours shown");
  CALLFUZZ_RULE(d.MMRData() == U.S.Vehicle, "the vehicle shown");
  CALLFUZZ_RULE(d.GetUsePopUpSubMenu(), "the plate detector offers a pop-up menu");
}

ZRPtr<IZRMotionInfo> NewInfo(TInfoModel &M) {
  const ZRPtr<IZRData> record = MakeRecord(M);
  ZRPtr<IZRMotionInfo> info;
  TTrail::Note(std::string("record ") + (M.Valid ? "valid" : "invalid") + " plate '" + M.Plate + "' outline " +
               std::to_string(M.Frame.size()));
  const TOutcome r = Expected(*gIn, "CreateMotionInfo", TExpect::Takes, [&] { info = CreateMotionInfo(record, nullptr); });
  CALLFUZZ_RULE(info || r.FailedAlloc, "a plate record makes an info");
  if (info) CheckInfo(info, M);
  return info;
}

// The plate cut-out's rectangle of a bound in a frame of any size.
void CutRect() {
  const auto coord = [] { return gIn->Chance(4) ? gIn->Int() : gIn->IntIn(-500, 10500); };
  const TRect bound{coord(), coord(), coord(), coord()};
  const int32_t w = gIn->Chance(6) ? gIn->Int() : gIn->IntIn(1, 2000), h = gIn->Chance(6) ? gIn->Int() : gIn->IntIn(1, 2000);
  const TRect marker{-9, -9, -9, -9};
  TRect r = marker;
  bool any = false;
  TTrail::Note("PlateCutRect " + std::to_string(w) + "x" + std::to_string(h));
  Expected(*gIn, "PlateCutRect", TExpect::Takes, [&] { any = PlateCutRect(bound, w, h, r); });
  if (w <= 0 || h <= 0) {
    CALLFUZZ_RULE(!any && r == marker, "no frame: no rectangle, the caller's untouched");
    return;
  }
  CALLFUZZ_RULE(any == (r.right > r.left && r.bottom > r.top), "a rectangle exactly when it has width and height");
  if (!any) return;
  const std::string rect = std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                           std::to_string(r.bottom) + " of bound " + std::to_string(bound.left) + "," +
                           std::to_string(bound.top) + "," + std::to_string(bound.right) + "," +
                           std::to_string(bound.bottom);
  CALLFUZZ_RULE(r.left >= 0 && r.top >= 0 && r.right <= w - 1 && r.bottom <= h - 1,
                "the rectangle lies in the frame: " + rect);
  const TRect p = PixelRectFromVirtual(bound, w);
  if (p.left >= 0 && p.top >= 0 && p.left <= p.right && p.top <= p.bottom && p.right <= w - 1 && p.bottom <= h - 1)
    CALLFUZZ_RULE(r.left <= p.left && r.top <= p.top && r.right >= p.right && r.bottom >= p.bottom,
                  "the rectangle holds the plate's pixels");
}

void Call(TUnit &U) {
  auto state = [&] { return DetectorState(U); };
  switch (gIn->Pick(9)) {
  case 0: {
    // The detector made anew, or gone.
    if (U.Detector && gIn->Bool()) {
      U.Detector.reset();
      TTrail::Note("detector gone");
      break;
    }
    TInfoModel m;
    ZRPtr<IZRMotionInfo> info = NewInfo(m);
    if (!info) break;
    const int32_t surface = gIn->Bool() ? U.Source : -1;
    std::unique_ptr<TZRBaseDisplayDetector> made;
    const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] {
      made = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, surface, U.DX);
    });
    if (r.Raised) break;
    auto *plate = dynamic_cast<TZRLPRDisplayDetector *>(made.get());
    CALLFUZZ_RULE(plate, "the plate row's info gets the plate detector");
    made.release();
    U.Detector.reset(plate);
    U.Detector->SetTickSource(gClock->Source());
    U.Info = info;
    U.M = m;
    U.S = TShown{};
    if (m.Valid) TakeValid(U.S, m);
    // What the first info gave of a vehicle is dropped.
    U.S.Vehicle.Valid = false;
    break;
  }
  case 1: {
    // A new info, valid or not, or none.
    if (!U.Detector) break;
    TInfoModel m;
    ZRPtr<IZRMotionInfo> info = gIn->Chance(8) ? nullptr : NewInfo(m);
    const int32_t surface = gIn->Bool() ? U.Source : -1;
    const TOutcome r = Checked(*gIn, "UpDate", TExpect::Takes, state, [&] { U.Detector->UpDate(info, surface); });
    if (r.Raised) break;
    U.Info = info;
    U.M = m;
    if (info && m.Valid) TakeValid(U.S, m);
    break;
  }
  case 2:
  case 3: {
    if (!U.Detector) break;
    const bool withSettings = gIn->Bool();
    if (withSettings && !U.Settings) U.Settings = std::make_unique<TZRClassicSettings>(ClassicPlateRecogKind);
    if (withSettings)
      for (TZRClassicOption o : {coShowMask, coShowPreFilterMask, coShowAdvancedInfo})
        if (gIn->Chance(3)) U.Settings->SetValue(o, gIn->Bool());
    TZRClassicSettings *settings = withSettings ? U.Settings.get() : nullptr;
    const TZRMotionInfoRenderingData render =
        InitRenderingData(TZRDXRect(0, 0, 1 + gIn->Pick(kPanelW), 1 + gIn->Pick(kPanelH)), rt0, gIn->Chance(4));
    U.DX->D3DDevice()->BeginScene();
    TTrail::Note(std::string("detector Draw ") + (settings ? "with settings" : "without settings"));
    const TOutcome r = Checked(*gIn, "Draw", TExpect::Takes, state, [&] { U.Detector->Draw(U.DX, render, settings); });
    U.DX->D3DDevice()->EndScene();
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
    if (r.Raised) break;
    const ZRPtr<IZRPlateRecogInfo> info = U.Info.As<IZRPlateRecogInfo>();
    if (!info) break;
    TZRClassicInfo *classic = ClassicInfoOf(U.Info.Get());
    CALLFUZZ_RULE(classic->Option(coShowMask) == (settings && settings->Value(coShowMask)) &&
                      classic->Option(coShowPreFilterMask) == (settings && settings->Value(coShowPreFilterMask)),
                  "a draw hands the info the settings' mask switches");
    if (U.M.Valid) {
      U.S.Last = Tick();
      U.S.HasLast = true;
      TRect cut;
      const bool cuts = U.S.FrameValid && U.Info->GetSourceSurface() == U.Source && U.Source >= 0 &&
                        PlateCutRect(U.M.Bound, kSourceW, kSourceH, cut);
      if (!r.FailedAlloc) {
        CALLFUZZ_RULE((U.Detector->PlateSurface() >= 0) == cuts, "a plate surface exactly when the bound cuts one");
        const double aspect = cuts ? double(cut.bottom - cut.top) / double(cut.right - cut.left) : 1.0;
        if (U.S.FrameValid) CALLFUZZ_RULE(U.Detector->ImageAspect() == aspect, "the cut-out's aspect");
      }
      if (!U.S.FrameValid) CALLFUZZ_RULE(U.Detector->PlateSurface() < 0, "no outline, no plate surface");
    } else if (U.S.HasLast && Tick() - U.S.Last > TZRLPRDisplayDetector::ResultHoldTime) {
      U.S.Plate.clear();
    }
    break;
  }
  case 4: {
    const uint64_t span = gClock->Step(*gIn, TZRLPRDisplayDetector::ResultHoldTime);
    TTrail::Note("clock +" + std::to_string(span));
    break;
  }
  case 5: {
    // The menu: collected with the detector's settings (or none), an item clicked.
    if (!U.Detector) break;
    if (!U.Settings) U.Settings = std::make_unique<TZRClassicSettings>(ClassicPlateRecogKind);
    TZRClassicSettings *settings = gIn->Chance(6) ? nullptr : U.Settings.get();
    ZRPtr<TZRInterfaceList> items = NewInterfaceList();
    const TOutcome r = Checked(*gIn, "OnCollectOSDItems", TExpect::Takes, state,
                               [&] { U.Detector->OnCollectOSDItems(nullptr, *items, settings); });
    if (r.Raised) break;
    CALLFUZZ_RULE(items->GetCount() == 3, "three items");
    const char *const texts[] = {"Extended OSD", "Show Mask", "Show PreFilter Mask"};
    const TZRClassicOption options[] = {coShowAdvancedInfo, coShowMask, coShowPreFilterMask};
    for (int32_t i = 0; i < 3; ++i) {
      const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
      CALLFUZZ_RULE(item && item->GetText() == texts[i], std::string("the item ") + texts[i] + " in its place");
      const bool on = settings && settings->Value(options[i]);
      CALLFUZZ_RULE(item->GetCheckState() == (on ? dcsChecked : dcsNonChecked), "an item checked as the settings say");
    }
    if (!settings) break;
    const int32_t which = gIn->Pick(3);
    const bool before = settings->Value(options[which]);
    const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(which).As<IZRDisplayDropDownMenu>();
    TTrail::Note(std::string("click ") + texts[which]);
    const TOutcome c = Expected(*gIn, "FlipOptionOfItem", TExpect::Takes,
                                [&] { TZRClassicDisplayDetector::FlipOptionOfItem(item); });
    CALLFUZZ_RULE(settings->Value(options[which]) == (c.Raised ? before : !before), "a click turns the switch over");
    break;
  }
  case 6: CutRect(); break;
  case 7: {
    // The lane groups of the info saved into a node (nil, fresh or holding other keys) and loaded again.
    const ZRPtr<IZRPlateRecogInfo> info = U.Info.As<IZRPlateRecogInfo>();
    if (!info) break;
    const TZRLPRGroupDatas groups = info->GetGroupDatas();
    ZRPtr<IZRData> node = gIn->Bool() ? nullptr : NewZRData();
    if (node && gIn->Bool()) {
      node->WriteInteger("GroupIndex", 77);
      node->WriteZRData("AdditionalGroups")->AddZRData()->WriteInteger("GroupIndex", 5);
    }
    TTrail::Note("SaveToZRData");
    const TOutcome r = Expected(*gIn, "SaveToZRData", TExpect::Takes, [&] { groups.SaveToZRData(node); });
    if (r.Raised) break;
    CALLFUZZ_RULE(node, "saving makes a node where there was none");
    TZRLPRGroupDatas back;
    back.LoadFromZRData(node);
    CALLFUZZ_RULE(back == groups, "lane groups saved and loaded are the same");
    break;
  }
  default: {
    // The standard format of the record's custom data, and a vehicle cleared.
    if (U.Info.As<IZRPlateRecogInfo>()) {
      TZRPlateRecogInfoData *data = PlateRecogDataOf(U.Info.Get());
      CALLFUZZ_RULE(data && ReadStandardPlateFormat(data->FCustomData) == U.M.CustomFormat,
                    "the custom data's standard format");
    }
    CALLFUZZ_RULE(ReadStandardPlateFormat(nullptr).empty(), "no custom data, no format");
    if (U.Detector) {
      TMMR vehicle = U.Detector->MMRData();
      vehicle.Clear();
      CALLFUZZ_RULE(vehicle == TMMR{} && !vehicle.Valid, "a vehicle cleared is a fresh one");
    }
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
  static fuzzdevice::TFuzzDevice engine("calls_plate", kPanelW, kPanelH);
  TChoices in(AData, ASize);
  gIn = &in;
  TClock clock;
  gClock = &clock;
  TTrail::Clear();
  ResetBudget();
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, *engine.DX);
  balance.Count("the live surfaces", [] { return int64_t(DirectXResourceMgr->SurfaceCount()); });
  balance.Start();
  {
    TUnit unit;
    unit.DX = engine.DX.get();
    // The source picture: a surface of the resource manager the infos cut their plate out of.
    if (FAILED(DirectXResourceMgr->CreateSurface(unit.DX, kSourceW, kSourceH, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                 unit.Source)))
      unit.Source = -1;
    CALLFUZZ_RULE(unit.Source >= 0, "the source picture is made");
    for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
      Call(unit);
      if (unit.Info) CheckInfo(unit.Info, unit.M);
      CheckDetector(unit);
    }
    // Once the clock is past the hold, a detector whose info holds no valid result shows no plate.
    if (unit.Detector && unit.Info.As<IZRPlateRecogInfo>() && !unit.M.Valid) {
      gClock->Settle(TZRLPRDisplayDetector::ResultHoldTime);
      // The hold runs on a 32-bit tick: a clock that went round it whole since the last valid result reads as
      // the same time again, so it moves on until the hold is over on the tick as well.
      const uint32_t since = Tick() - unit.S.Last;
      if (unit.S.HasLast && since <= TZRLPRDisplayDetector::ResultHoldTime)
        gClock->Advance(TZRLPRDisplayDetector::ResultHoldTime + 1 - since);
      const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, kPanelW, kPanelH), rt0, false);
      const TOutcome r = Run(0, [&] { unit.Detector->Draw(unit.DX, render, nullptr); });
      CALLFUZZ_RULE(!r.Raised, "a draw without a failed allocation raised: " + r.What);
      CALLFUZZ_RULE(unit.Detector->PlateMsg().empty(),
                    "a plate still shown past its hold: tick " + std::to_string(Tick()) + ", last valid " +
                        (unit.S.HasLast ? std::to_string(unit.S.Last) : std::string("none")));
    }
    unit.Detector.reset();
    unit.Info = nullptr;
    DirectXResourceMgr->DeleteSurface(unit.Source);
  }
  balance.Check("once the input's objects are gone");
  gClock = nullptr;
  gIn = nullptr;
  return 0;
}
