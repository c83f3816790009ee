// A caller's calls on the second-generation infos and their display detectors, chosen by the input and held to
// a model. Each input drives one of three:
//   - the licence-plate reader: two infos made of records the input writes (readings with texts, directions,
//     frame polygons and colours, now and then a frame or colours that are not nodes, a record without
//     readings; mask areas), a source picture of one colour, and a detector handed either info, drawn on panels
//     of any size while the units' clock moves, its font replaced, its options set and its mouse calls made;
//   - the area, wire, rotation and red-stop rows of the table: an info made of a record with areas, a wire,
//     lines with their flags, abandoned objects or lamps, read back, and drawn by the row's detector;
//   - the motion maps: an info of records with detection ratios and areas at a resolution in or out of range,
//     read back, and its detector inverted or not and drawn.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - the plate reader's info answers its record: validity, the readings, the mask areas and their bound, one
//     figure per reading boxed by the reading's frame bound (none outside), zoom support without rotation;
//   - its detector keeps the readings of the last info that had any, their colours as ARGB (plain ones when the
//     record gives none or the same two), also when the update raised; a reading stays shown for the hold after
//     the last valid result and no longer;
//   - a valid draw cuts the first reading's plate out of the source picture: a live surface of the picture's
//     colour whose height over width is the aspect the detector tells; no cut-out without frame points or
//     picture, and one for a frame well inside the picture;
//   - the detector's own font is live until another replaces it; an option set reads back; the mouse calls
//     leave the repaint flag as documented; an alpha reaches the info;
//   - a row's info is of its row; its mask bound is the union of its areas' bounds or its wire's bound (none
//     for fewer than two points, none for the rotation and the red stop); its lines, flags, objects and lamps
//     read back by index, a line or lamp outside refused; its detector is the row's;
//   - the motion info reads the records a frame takes, their ratios (0 outside) and the resolution only within
//     range; its detector's layer is a render-target texture of the maps' size made exactly when the layer can
//     be drawn (also after a making that failed), none in invert mode, which shows the areas inverted;
//   - a draw leaves the device at rest;
//   - once the input's objects are gone, the resource manager's live fonts, surfaces and textures, the uses of
//     the motion maps' pool and the device's default-pool objects are back where they were.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRLicensePlateReaderInfo.h"
#include "analytics/second/ZRPelluxAbandonedObjectInfo.h"
#include "analytics/second/ZRPelluxTripwireMotionInfo.h"
#include "analytics/second/ZRRotationMotionInfo.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "analytics/second/ZRSimpleMotionInfo.h"
#include "analytics/second/ZRStravonRedStopMotionInfo.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 32;
constexpr int32_t kPanelW = 96, kPanelH = 64;
constexpr const char *kClass = "AlarmDetectorANPRv20";

TChoices *gIn = nullptr;

// One reading as the record gives it.
struct TPlateModel {
  std::string Text;
  TZRPlateMovingDirection Direction = lmdUndefined;
  std::vector<TPoint> Frame;
  bool FrameNode = false;
  bool Colors = false;
  int32_t Back = 0, Fore = 0;
  TRect Bound{0, 0, 0, 0};
};

struct TInfoModel {
  bool Valid = false;
  std::vector<TPlateModel> Plates;
  TZRMask Mask;
};

// The source picture: its size and the one colour it holds.
struct TPicture {
  int32_t ID = -1;
  int32_t W = 0, H = 0;
  uint32_t Color = 0;
};

TPoint PixelToVirtual(int32_t AX, int32_t AY, int32_t AWidth) { return VirtualPointFromPixel(Point(AX, AY), AWidth); }

// Int16 pairs of a polygon: pixels of the picture (a little past its edges) in virtual coordinates, or any.
std::vector<int16_t> PolygonValues(int32_t APictureW, int32_t APictureH) {
  std::vector<int16_t> v;
  const int n = 1 + gIn->Pick(6);
  const bool raw = gIn->Chance(6);
  for (int i = 0; i < n; ++i) {
    if (raw) {
      v.push_back(int16_t(gIn->U16()));
      v.push_back(int16_t(gIn->U16()));
    } else {
      const TPoint p = PixelToVirtual(gIn->Pick(APictureW + 8) - 4, gIn->Pick(APictureH + 8) - 4, APictureW);
      v.push_back(int16_t(std::clamp<int32_t>(p.x, INT16_MIN, INT16_MAX)));
      v.push_back(int16_t(std::clamp<int32_t>(p.y, INT16_MIN, INT16_MAX)));
    }
  }
  // Now and then a trailing odd value, which names no point.
  if (gIn->Chance(5)) v.push_back(int16_t(gIn->U16()));
  return v;
}

std::vector<TPoint> PointsOf(const std::vector<int16_t> &AValues) {
  std::vector<TPoint> r;
  for (size_t i = 0; i + 1 < AValues.size(); i += 2) r.push_back(Point(AValues[i], AValues[i + 1]));
  return r;
}

TRect BoundOf(const std::vector<TPoint> &APoints) {
  TRect r = Rect(APoints[0].x, APoints[0].y, APoints[0].x, APoints[0].y);
  for (const TPoint &p : APoints) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

int32_t DirectionOf(const std::string &AName) {
  const char *const names[] = {"lmdapproach", "lmdaway", "lmdundefined"};
  std::string lower = AName;
  for (char &c : lower) c = char(std::tolower(uint8_t(c)));
  for (int i = 0; i < 3; ++i)
    if (lower == names[i]) return i;
  return lmdUndefined;
}

ZRPtr<IZRData> MakeRecord(TInfoModel &AModel, const TPicture &APicture) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", kClass);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  // An empty data node makes no info at all.
  data->WriteString("DisplayName", "Plates");
  const int32_t pw = std::max(APicture.W, 16), ph = std::max(APicture.H, 16);
  if (gIn->Bool()) {
    ZRPtr<IZRData> masks = data->WriteZRData("Masks");
    for (int i = 0, n = 1 + gIn->Pick(3); i < n; ++i) {
      std::vector<int16_t> v = PolygonValues(pw, ph);
      masks->AddInt16Array(TInt16Array(v));
      AModel.Mask.push_back(PointsOf(v));
    }
  }
  if (gIn->Chance(4)) return record;
  AModel.Valid = true;
  ZRPtr<IZRData> readings = data->WriteZRData("PlateData");
  for (int i = 0, n = gIn->Pick(4); i < n; ++i) {
    TPlateModel plate;
    ZRPtr<IZRData> item = readings->AddZRData();
    plate.Text = gIn->Chance(6) ? std::string() : gIn->Word({"KRV 101", "AB-1234", "Ω 7 ÄÖ", "M", "XY 99 Z"});
    item->WriteString("Text", plate.Text);
    if (!gIn->Chance(4)) {
      const std::string dir = gIn->Word({"lmdApproach", "lmdAway", "lmdUndefined", "LMDAWAY", "lmdSideways"});
      item->WriteString("Direction", dir);
      plate.Direction = TZRPlateMovingDirection(DirectionOf(dir));
    }
    if (gIn->Chance(6)) {
      item->WriteString("PlateFrame", "not a node");
    } else if (!gIn->Chance(4)) {
      plate.FrameNode = true;
      ZRPtr<IZRData> frame = item->WriteZRData("PlateFrame");
      if (!gIn->Chance(6)) {
        // Mostly a box round a part of the picture.
        std::vector<int16_t> v;
        if (gIn->Bool()) {
          v = PolygonValues(pw, ph);
        } else {
          const int32_t x = gIn->Pick(pw), y = gIn->Pick(ph), w = gIn->Pick(pw / 2), h = gIn->Pick(ph / 2);
          for (const TPoint &p : {PixelToVirtual(x, y, pw), PixelToVirtual(x + w, y, pw),
                                  PixelToVirtual(x + w, y + h, pw), PixelToVirtual(x, y + h, pw)}) {
            v.push_back(int16_t(std::clamp<int32_t>(p.x, INT16_MIN, INT16_MAX)));
            v.push_back(int16_t(std::clamp<int32_t>(p.y, INT16_MIN, INT16_MAX)));
          }
        }
        frame->AddInt16Array(TInt16Array(v));
        plate.Frame = PointsOf(v);
        if (!plate.Frame.empty()) plate.Bound = BoundOf(plate.Frame);
      }
    }
    if (gIn->Chance(6)) {
      item->WriteInteger("PlateColors", 5);
    } else if (gIn->Bool()) {
      plate.Colors = true;
      ZRPtr<IZRData> colors = item->WriteZRData("PlateColors");
      plate.Back = gIn->Chance(4) ? 0x00FFFF : gIn->Int();
      plate.Fore = gIn->Chance(3) ? plate.Back : gIn->Int();
      colors->WriteZRData("BackColor")->WriteInteger("ColorNameRGB", plate.Back);
      colors->WriteZRData("FontColor")->WriteInteger("ColorNameRGB", plate.Fore);
    }
    AModel.Plates.push_back(plate);
  }
  return record;
}

uint32_t ARGB(int32_t AColorRef, uint32_t AAlpha) {
  const uint32_t c = uint32_t(AColorRef);
  return AAlpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// The readings as the detector keeps them: colours as ARGB, translucent back and opaque text, or the plain
// pair when the record gives none or two alike.
std::string KeptForm(const std::vector<TPlateModel> &APlates) {
  std::ostringstream s;
  for (const TPlateModel &p : APlates) {
    const bool colored = p.Colors && p.Back != p.Fore;
    s << "'" << p.Text << "' " << int(p.Direction) << " " << colored << " "
      << (colored ? ARGB(p.Back, 0xA0) : 0xFFFFFFFFu) << "," << (colored ? ARGB(p.Fore, 0xFF) : 0xA0202020u) << " "
      << p.Frame.size() << ";";
  }
  return s.str();
}

std::string KeptForm(const TZRPlateDataArray &APlates) {
  std::ostringstream s;
  for (const TZRPlateData &p : APlates)
    s << "'" << p.FPlate << "' " << int(p.FDirection) << " " << p.FHasColorData << " " << uint32_t(p.FPlateBackColor)
      << "," << uint32_t(p.FPlateTextColor) << " " << p.FPlateFrame.size() << ";";
  return s.str();
}

struct TInfo {
  ZRPtr<IZRMotionInfo> Info;
  TInfoModel Model;
};

struct TUnits {
  TZRDirectX *DX = nullptr;
  TPicture Picture;
  TInfo Infos[2];
  std::unique_ptr<TZRBaseDisplayDetector> Detector;
  std::unique_ptr<TZRLPReaderDisplayDetectorSettings> Settings;
  TClock *Clock = nullptr;
  // The detector's model: the readings it keeps (their texts, the first of which the hold may clear), the info
  // it holds, and when the readings were last valid.
  std::vector<TPlateModel> Kept;
  int HeldInfo = -1;
  uint64_t LastValid = 0;
  bool OwnFont = false;
  int32_t ForeignFont = -1;
};

TZRLPReaderDisplayDetector *Reader(TUnits &U) { return static_cast<TZRLPReaderDisplayDetector *>(U.Detector.get()); }

void CheckInfo(TInfo &I) {
  auto *info = dynamic_cast<TZRLPReaderInfo *>(I.Info->GetSelf());
  CALLFUZZ_RULE(info, "a reader's record makes the reader's info");
  const TInfoModel &m = I.Model;
  const TZRLPReaderInfoData &data = info->Data();
  CALLFUZZ_RULE(data.GetMotionDetectorClassName() == kClass, "the data's class name");
  CALLFUZZ_RULE(info->Valid() == m.Valid && data.Valid() == m.Valid, "the info valid exactly with readings");
  CALLFUZZ_RULE(info->SupportKorviZoom() && !info->SupportRotation(), "the reader zooms to figures, not turns");
  const TZRPlateDataArray &plates = data.Plates();
  CALLFUZZ_RULE(plates.size() == m.Plates.size(), "one reading per item of the record");
  CALLFUZZ_RULE(info->GetKorviFigureCount() == m.Plates.size(), "one figure per reading");
  for (size_t i = 0; i < plates.size(); ++i) {
    const TPlateModel &p = m.Plates[i];
    const TZRPlateData &d = plates[i];
    CALLFUZZ_RULE(d.FPlate == p.Text && d.FDirection == p.Direction, "a reading's text and direction");
    CALLFUZZ_RULE(d.FPlateFrame == p.Frame && d.FValidFrameBound == p.FrameNode, "a reading's frame");
    CALLFUZZ_RULE(d.FPlateFrameBound == p.Bound, "a reading's frame bound");
    CALLFUZZ_RULE(d.FHasColorData == p.Colors, "a reading's colour switch");
    if (p.Colors) CALLFUZZ_RULE(d.FPlateBackColor == p.Back && d.FPlateTextColor == p.Fore, "a reading's colours");
  }
  const int32_t probes[] = {-1, 0, 1, 2, 3, int32_t(m.Plates.size()), INT32_MIN, INT32_MAX, gIn->Int()};
  for (int32_t k : probes) {
    TZRFigure *figure = info->GetKorviFigureByIndex(k);
    const bool inside = k >= 0 && size_t(k) < m.Plates.size();
    CALLFUZZ_RULE((figure != nullptr) == inside, "a figure for each reading and none outside");
    if (figure) CALLFUZZ_RULE(figure->Rect() == m.Plates[size_t(k)].Bound, "a figure boxed by its reading's frame");
  }
  CALLFUZZ_RULE(data.PlateMask() == m.Mask, "the mask areas of the record");
  TZRDXRect bound(0, 0, 0, 0);
  if (!m.Mask.empty()) {
    std::vector<TPoint> all;
    for (const TZRPointArray &polygon : m.Mask) all.insert(all.end(), polygon.begin(), polygon.end());
    const TRect r = BoundOf(all);
    bound = TZRDXRect(float(r.left), float(r.top), float(r.right), float(r.bottom));
  }
  const TZRDXRect got = info->GetMaskBound();
  CALLFUZZ_RULE(got.FLeft == bound.FLeft && got.FTop == bound.FTop && got.FRight == bound.FRight &&
                    got.FBottom == bound.FBottom,
                "the mask bound is the union of the areas' bounds");
}

std::string DetectorState(TUnits &U) {
  TZRLPReaderDisplayDetector *d = Reader(U);
  std::ostringstream s;
  s << "info " << d->MotionInfo().Get() << " font " << d->FontID() << " cut-out " << d->PlateSurface() << " | "
    << KeptForm(d->Plates());
  return s.str();
}

void CheckDetector(TUnits &U) {
  TZRLPReaderDisplayDetector *d = Reader(U);
  CALLFUZZ_RULE(KeptForm(d->Plates()) == KeptForm(U.Kept), "the readings kept: " + KeptForm(d->Plates()));
  CALLFUZZ_RULE(d->GetUsePopUpSubMenu() && d->UsePopUpSubMenu(), "the reader's detector offers a sub-menu");
  const ZRPtr<IZRMotionInfo> held = U.HeldInfo < 0 ? nullptr : U.Infos[U.HeldInfo].Info;
  CALLFUZZ_RULE(d->MotionInfo().Get() == held.Get(), "the detector holds the info it was last given");
  if (U.OwnFont) CALLFUZZ_RULE(DirectXResourceMgr->GetFont(d->FontID()) != nullptr, "the detector's own font is live");
}

// The cut-out after a valid draw: a live surface of the picture's colour, its aspect the detector's; none
// without frame points or a picture; one for a frame well inside the picture.
void CheckCutOut(TUnits &U, bool AFailedAlloc) {
  TZRLPReaderDisplayDetector *d = Reader(U);
  const TPlateModel *first = U.Kept.empty() ? nullptr : &U.Kept.front();
  const int32_t id = d->PlateSurface();
  if (!first || !first->FrameNode || first->Frame.empty() || U.Picture.ID == -1) {
    CALLFUZZ_RULE(id == -1, "a cut-out without frame points or picture");
    return;
  }
  if (id == -1) {
    CALLFUZZ_RULE(d->ImageAspect() == 1, "no cut-out and an aspect other than 1");
    const TRect r = PixelRectFromVirtual(first->Bound, U.Picture.W);
    const bool wellInside = r.left >= 1 && r.top >= 1 && r.right <= U.Picture.W - 2 && r.bottom <= U.Picture.H - 2 &&
                            r.right - r.left >= 2 && r.bottom - r.top >= 2;
    CALLFUZZ_RULE(!wellInside || AFailedAlloc, "no cut-out of a frame well inside the picture");
    return;
  }
  const PZRDirectXSurface surface = DirectXResourceMgr->GetSurface(id);
  CALLFUZZ_RULE(surface && !surface->Deleted && surface->Surface, "the cut-out is a live surface");
  TTrail::Note("cut-out " + std::to_string(surface->Width) + "x" + std::to_string(surface->Height));
  CALLFUZZ_RULE(surface->Width >= 1 && surface->Height >= 1 && int32_t(surface->Width) <= U.Picture.W &&
                    int32_t(surface->Height) <= U.Picture.H,
                "the cut-out within the picture's size");
  CALLFUZZ_RULE(d->ImageAspect() == double(surface->Height) / double(surface->Width),
                "the cut-out's aspect is its height over its width");
  // Read back: the picture's one colour throughout.
  IDirect3DDevice9 *device = U.DX->D3DDevice();
  ZRPtr<IDirect3DSurface9> copy;
  D3DLOCKED_RECT lock{};
  if (FAILED(device->CreateOffscreenPlainSurface(surface->Width, surface->Height, surface->Format, D3DPOOL_SYSTEMMEM,
                                                 copy.ReleaseAndGetAddressOf(), nullptr)) ||
      FAILED(device->GetRenderTargetData(surface->Surface.Get(), copy.Get())) ||
      FAILED(copy->LockRect(&lock, nullptr, D3DLOCK_READONLY)))
    CALLFUZZ_RULE(false, "the cut-out reads back");
  bool same = true;
  for (uint32_t y = 0; y < surface->Height && same; ++y) {
    const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(lock.pBits) + y * lock.Pitch);
    for (uint32_t x = 0; x < surface->Width && same; ++x) same = (row[x] & 0xFFFFFF) == (U.Picture.Color & 0xFFFFFF);
  }
  copy->UnlockRect();
  CALLFUZZ_RULE(same, "the cut-out holds the picture's colour");
}

void MakeDetector(TUnits &U) {
  const int k = gIn->Pick(2);
  if (!U.Infos[k].Info) return;
  const int32_t fonts = DirectXResourceMgr->FontCount();
  std::unique_ptr<TZRBaseDisplayDetector> made;
  TTrail::Note("CreateDisplayDetectorForMotionInfo info " + std::to_string(k));
  const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] {
    made = CreateDisplayDetectorForMotionInfo(GUID_NULL, U.Infos[k].Info, U.Picture.ID, U.DX);
  });
  if (r.Raised) {
    CALLFUZZ_RULE(!made && DirectXResourceMgr->FontCount() == fonts, "a detector that failed holds no font");
    return;
  }
  auto *reader = dynamic_cast<TZRLPReaderDisplayDetector *>(made.get());
  CALLFUZZ_RULE(reader, "the reader's display detector");
  U.OwnFont = reader->FontID() != -1;
  CALLFUZZ_RULE(U.OwnFont || r.FailedAlloc, "the detector makes its font");
  CALLFUZZ_RULE(DirectXResourceMgr->FontCount() == fonts + (U.OwnFont ? 1 : 0), "the detector's font is live");
  CALLFUZZ_RULE(reader->PlateSurface() == -1 && reader->ImageAspect() == 1, "a new detector has no cut-out");
  reader->SetTickSource(U.Clock->Source());
  U.Detector = std::move(made);
  U.HeldInfo = k;
  U.Kept = U.Infos[k].Model.Valid ? U.Infos[k].Model.Plates : std::vector<TPlateModel>{};
  U.LastValid = U.Infos[k].Model.Valid ? U.Clock->Now() : 0;
}

void Draw(TUnits &U) {
  TZRLPReaderDisplayDetector *d = Reader(U);
  const int32_t w = 1 + gIn->Pick(kPanelW), h = 1 + gIn->Pick(kPanelH);
  const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, float(w), float(h)), rt0, false);
  TZRBaseDisplayDetectorSettings *settings = gIn->Bool() ? U.Settings.get() : nullptr;
  const bool valid = U.HeldInfo >= 0 && U.Infos[U.HeldInfo].Model.Valid;
  const uint64_t failAt = gIn->FailAt();
  TTrail::Note("Draw " + std::to_string(w) + "x" + std::to_string(h) + (settings ? " with settings" : "") +
               (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
  U.DX->D3DDevice()->BeginScene();
  const TOutcome r = Run(failAt, [&] { d->Draw(U.DX, render, settings); });
  U.DX->D3DDevice()->EndScene();
  CheckExpected("detector Draw", TExpect::Takes, r);
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*U.DX), "the device at rest after a draw");
  if (U.HeldInfo < 0 || r.Raised) return;
  if (valid) {
    // A valid draw is a valid result now, and cuts the first reading's plate out anew.
    U.LastValid = U.Clock->Now();
    if (!U.Kept.empty()) CheckCutOut(U, r.FailedAlloc);
  } else if (!U.Kept.empty()) {
    // The hold: the first reading's text goes once the hold after the last valid result is over.
    if (U.LastValid != 0 && U.Clock->Now() - U.LastValid > TZRLPReaderDisplayDetector::PlateHoldMs)
      U.Kept.front().Text.clear();
  }
}

void DetectorCall(TUnits &U) {
  if (!U.Detector) {
    MakeDetector(U);
    return;
  }
  TZRLPReaderDisplayDetector *d = Reader(U);
  switch (gIn->Pick(9)) {
  case 0:
    if (gIn->Chance(3)) {
      TTrail::Note("detector gone");
      U.Detector.reset();
      U.HeldInfo = -1;
      return;
    }
    [[fallthrough]];
  case 1: {
    // Another info (or none): a valid one replaces the readings; the update takes it or leaves all as it was.
    const int k = gIn->Chance(5) ? -1 : gIn->Pick(2);
    const ZRPtr<IZRMotionInfo> info = k < 0 ? nullptr : U.Infos[k].Info;
    const TOutcome r = Checked(*gIn, "UpDate", TExpect::Takes, [&] { return DetectorState(U); },
                               [&] { d->UpDate(info, U.Picture.ID); });
    if (!r.Raised) {
      U.HeldInfo = info ? k : -1;
      if (info && U.Infos[k].Model.Valid) {
        U.Kept = U.Infos[k].Model.Plates;
        U.LastValid = U.Clock->Now();
            }
    }
    break;
  }
  case 2:
  case 3:
    Draw(U);
    break;
  case 4:
    U.Clock->Step(*gIn, TZRLPReaderDisplayDetector::PlateHoldMs);
    break;
  case 5: {
    // Another font: the one the detector made goes, the given one is kept without being owned.
    const int32_t fonts = DirectXResourceMgr->FontCount();
    const int32_t font = gIn->Chance(4) ? gIn->Int() : U.ForeignFont;
    TTrail::Note("SetFontID " + std::to_string(font));
    d->SetFontID(font);
    CALLFUZZ_RULE(d->FontID() == font, "the font set reads back");
    CALLFUZZ_RULE(DirectXResourceMgr->FontCount() == fonts - (U.OwnFont ? 1 : 0), "the made font freed, no other");
    U.OwnFont = false;
    break;
  }
  case 6: {
    const bool show = gIn->Bool();
    TTrail::Note(std::string("SetShowMasks ") + (show ? "on" : "off"));
    U.Settings->SetShowMasks(show);
    CALLFUZZ_RULE(U.Settings->ShowMasks() == show, "the mask switch reads back");
    break;
  }
  case 7: {
    const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, kPanelW, kPanelH), rt0, false);
    const TShiftState shift = TShiftState(gIn->Byte());
    bool repaint = true;
    TTrail::Note("OnMouseMove");
    d->OnMouseMove(render, shift, repaint);
    CALLFUZZ_RULE(!repaint, "a mouse move over the reader asks no repaint");
    const bool before = gIn->Bool();
    repaint = before;
    TTrail::Note("OnMouseClick");
    CALLFUZZ_RULE(!d->OnMouseClick(render, shift, repaint), "the reader takes no click");
    CALLFUZZ_RULE(repaint == before, "a declined click leaves the repaint flag");
    break;
  }
  default: {
    const double alpha = gIn->Float();
    TTrail::Note("SetAlpha " + std::to_string(alpha));
    d->SetAlpha(alpha);
    if (U.HeldInfo >= 0) {
      const double got = U.Infos[U.HeldInfo].Info->GetSelf()->Alpha();
      CALLFUZZ_RULE(got == alpha || (std::isnan(got) && std::isnan(alpha)), "the alpha reaches the info");
    }
    break;
  }
  }
}

// ---- The area and wire rows of the second-generation table ---------------------------------------------------------

// Rows whose records carry their areas as "Masks" (16-bit pairs), and rows that read a tripwire's "Lines".
const char *const kAreaRows[] = {"AlarmDetectorCoverv20",          "AlarmDetectorStolenObjectv20",
                                 "AlarmDetectorCongestionv20",     "AlarmDetectorEntryv20",
                                 "AlarmDetectorIntelligentMotionv20", "AlarmDetectorLanev20",
                                 "AlarmDetectorTrafficFlowv20",    "AlarmDetectorEmergencyLanev20",
                                 "AlarmDetectorForbiddenZonev20",  "AlarmDetectorDirectionv20",
                                 "AlarmDetectorWrongWayv20",       "AlarmDetectorAbandonedObjectv20"};
const char *const kWireRows[] = {"AlarmDetectorTripwirev20", "AlarmDetectorStopViolationv20",
                                 "AlarmDetectorTrafficLinev20", "AlarmDetectorUTurnv20",
                                 "AlarmDetectorWhiteLineViolationv20"};

bool SameRect(const TZRDXRect &A, const TZRDXRect &B) {
  return A.FLeft == B.FLeft && A.FTop == B.FTop && A.FRight == B.FRight && A.FBottom == B.FBottom;
}

// An info of an area or wire row made of a record the input writes: the row it was made for, its mask bound the
// union of its areas' bounds or its wire's bound (none for a wire of fewer than two points), the wire's bound
// also through the wire interface and its data; its display detector is the row's.
void AreaRowScript(TZRDirectX *ADX, const ZRPtr<IZRMotionInfo> &AOther) {
  const int sort = gIn->Pick(4);
  const bool wire = sort == 1, rotation = sort == 2, redStop = sort == 3;
  const std::string name = redStop    ? std::string("AlarmDetectorRedStopv20")
                           : rotation ? std::string("AlarmDetectorRotationv20")
                           : wire     ? gIn->PickOf(kWireRows)
                                      : gIn->PickOf(kAreaRows);
  const bool abandoned = name == "AlarmDetectorAbandonedObjectv20";
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", name);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteString("DisplayName", "Area");
  TZRDXRect bound(0, 0, 0, 0);
  std::vector<TPoint> all;
  // The rotation's lines, each with its good flag (a flag that is no Boolean, or none, is not good).
  struct TLine {
    TPoint Start, End;
    bool Good = false;
  };
  std::vector<TLine> rotationLines;
  // The abandoned objects: their IDs and boxes.
  std::vector<std::pair<int64_t, TRect>> objects;
  // The red stop's lamps: position, lit, type.
  std::vector<TLightState> lamps;
  if (redStop) {
    ZRPtr<IZRData> list = data->WriteZRData("TrafficLight")->WriteZRData("LightComponents");
    const int n = gIn->Chance(8) ? ZRMaxFiguresPerRecord + gIn->Pick(3) : gIn->Pick(5);
    for (int i = 0; i < n; ++i) {
      TLightState lamp;
      lamp.Pos = Point(gIn->IntIn(-100, 10000), gIn->IntIn(-100, 10000));
      lamp.State = gIn->Bool();
      const std::string type = gIn->Word({"MainGreen", "mainorange", "MAINRED", "MainBlue", ""});
      lamp.LightType = LightTypeOfText(type);
      ZRPtr<IZRData> item = list->AddZRData();
      item->WriteInteger("X", lamp.Pos.x);
      item->WriteInteger("Y", lamp.Pos.y);
      item->WriteBoolean("State", lamp.State);
      item->WriteString("Type", type);
      lamps.push_back(lamp);
    }
  }
  if (rotation) {
    ZRPtr<IZRData> lines = data->WriteZRData("Lines");
    std::vector<bool> isBoolean;
    for (int i = 0, n = gIn->Pick(5); i < n; ++i) {
      TLine line;
      line.Start = Point(gIn->Int(), gIn->Int());
      line.End = Point(gIn->Int(), gIn->Int());
      ZRPtr<IZRData> item = lines->AddZRData();
      item->WriteInteger("X0", line.Start.x);
      item->WriteInteger("Y0", line.Start.y);
      item->WriteInteger("X1", line.End.x);
      item->WriteInteger("Y1", line.End.y);
      line.Good = gIn->Bool();
      isBoolean.push_back(!gIn->Chance(4));
      rotationLines.push_back(line);
    }
    // The flags by index, now and then fewer than the lines, a flag that is no Boolean now and then.
    const size_t flags = gIn->Chance(3) ? size_t(gIn->Pick(int(rotationLines.size()) + 1)) : rotationLines.size();
    ZRPtr<IZRData> good = data->WriteZRData("IsGood");
    for (size_t i = 0; i < rotationLines.size(); ++i) {
      if (i >= flags) {
        rotationLines[i].Good = false;
        continue;
      }
      if (isBoolean[i]) {
        good->AddBoolean(rotationLines[i].Good);
      } else {
        good->AddInteger(rotationLines[i].Good ? 1 : 0);
        rotationLines[i].Good = false;
      }
    }
  } else if (wire) {
    if (gIn->Bool()) {
      ZRPtr<IZRData> lines = data->WriteZRData("Lines");
      const int n = gIn->Pick(6);
      for (int i = 0; i < n; ++i) {
        ZRPtr<IZRData> segment = lines->AddZRData();
        const TPoint a = Point(gIn->IntIn(-20000, 20000), gIn->IntIn(-20000, 20000));
        const TPoint b = Point(gIn->IntIn(-20000, 20000), gIn->IntIn(-20000, 20000));
        segment->WriteInteger("X0", a.x);
        segment->WriteInteger("Y0", a.y);
        segment->WriteInteger("X1", b.x);
        segment->WriteInteger("Y1", b.y);
        if (i == 0) all.push_back(a);
        all.push_back(b);
      }
      if (all.size() >= 2) {
        const TRect r = BoundOf(all);
        bound = TZRDXRect(float(r.left), float(r.top), float(r.right), float(r.bottom));
      }
    }
  } else if (!redStop && gIn->Bool()) {
    ZRPtr<IZRData> masks = data->WriteZRData("Masks");
    for (int i = 0, n = 1 + gIn->Pick(3); i < n; ++i) {
      const std::vector<int16_t> v = PolygonValues(64, 48);
      masks->AddInt16Array(TInt16Array(v));
      const std::vector<TPoint> points = PointsOf(v);
      all.insert(all.end(), points.begin(), points.end());
    }
    const TRect r = BoundOf(all);
    bound = TZRDXRect(float(r.left), float(r.top), float(r.right), float(r.bottom));
  }
  if (abandoned) {
    ZRPtr<IZRData> list = data->WriteZRData("AbandonedObjects");
    const int n = gIn->Chance(8) ? ZRMaxFiguresPerRecord + gIn->Pick(3) : gIn->Pick(5);
    for (int i = 0; i < n; ++i) {
      ZRPtr<IZRData> item = list->AddZRData();
      const int64_t id = gIn->Chance(4) ? int64_t(objects.size() ? objects.back().first : 7) : gIn->Int64();
      const TRect box = Rect(gIn->IntIn(-100, 10000), gIn->IntIn(-100, 10000), gIn->IntIn(-100, 10000),
                             gIn->IntIn(-100, 10000));
      item->WriteInt64("Id", id);
      ZRPtr<IZRData> rect = item->WriteZRData("Rect");
      rect->WriteInteger("X1", box.left);
      rect->WriteInteger("Y1", box.top);
      rect->WriteInteger("X2", box.right);
      rect->WriteInteger("Y2", box.bottom);
      item->WriteDouble("AlarmPercent ", double(gIn->Pick(150)));
      objects.emplace_back(id, box);
    }
  }
  TTrail::Note("record of " + name + " with " + std::to_string(all.size()) + " points");
  ZRPtr<IZRMotionInfo> info;
  const TOutcome made = Expected(*gIn, "CreateMotionInfo", TExpect::Takes, [&] { info = CreateMotionInfo(record, nullptr); });
  CALLFUZZ_RULE(info || made.FailedAlloc, "a row's record makes an info");
  if (!info) return;
  TZRSecondInfo *second = SecondInfoOf(info.Get());
  CALLFUZZ_RULE(second && second == info->GetSelf(), "the row's info is a second-generation info");
  CALLFUZZ_RULE(!SecondInfoOf(nullptr) && !SecondInfoOf(AOther.Get()), "no second-generation info of another");
  CALLFUZZ_RULE(second->Kind().Name == name && FindSecondKind(name) == &second->Kind(), "the info's row");
  CALLFUZZ_RULE(second->SecondData() != nullptr, "a row with a reader keeps its data");
  CALLFUZZ_RULE(SameRect(second->GetMaskBound(), bound), "the mask bound of the record's areas or wire");
  if (wire) {
    const ZRPtr<IZRPelluxTripwireInfo> tripwire = info.As<IZRPelluxTripwireInfo>();
    CALLFUZZ_RULE(tripwire, "a wire row answers the wire interface");
    TZRDXRect line(-1, -1, -1, -1);
    const bool has = tripwire->GetLineBound(line);
    CALLFUZZ_RULE(has == (all.size() >= 2), "a wire bound exactly for two points or more");
    if (has) CALLFUZZ_RULE(SameRect(line, bound), "the wire's bound");
    const auto *wireData = dynamic_cast<const TZRPelluxTripwireInfoData *>(second->SecondData());
    CALLFUZZ_RULE(wireData, "a wire row's data is the wire's");
    TZRDXRect dataLine(-1, -1, -1, -1);
    CALLFUZZ_RULE(wireData->GetLineBound(dataLine) == has && (!has || SameRect(dataLine, bound)),
                  "the wire data's bound");
    CALLFUZZ_RULE(wireData->GetRects().empty(), "a wire row has no counting rectangles");
  }
  if (rotation) {
    const ZRPtr<IZRPelluxRotationInfo> turn = info.As<IZRPelluxRotationInfo>();
    const auto *lines = dynamic_cast<const TZRPelluxRotationInfoData *>(second->SecondData());
    CALLFUZZ_RULE(turn && lines, "the rotation's interface and data");
    CALLFUZZ_RULE(turn->GetLineCount() == int32_t(rotationLines.size()) &&
                      lines->GetLineCount() == int32_t(rotationLines.size()),
                  "one line per item of the record");
    for (size_t i = 0; i < rotationLines.size(); ++i) {
      const TZRPelluxRotationLine a = turn->GetLineByIndex(int32_t(i));
      const TZRPelluxRotationLine &b = lines->GetLine(int32_t(i));
      for (const TZRPelluxRotationLine *l : {&a, &b})
        CALLFUZZ_RULE(l->FStart == rotationLines[i].Start && l->FEnd == rotationLines[i].End &&
                          l->FGood == rotationLines[i].Good,
                      "a line's ends and its good flag by index");
    }
    // Outside the lines the call refuses, and the info stays as it was.
    const int32_t outside = gIn->Bool() ? int32_t(rotationLines.size()) : gIn->Bool() ? -1 : INT32_MIN;
    Checked(*gIn, "GetLineByIndex outside", TExpect::Refuses, [&] { return turn->GetLineCount(); },
            [&] { (void)turn->GetLineByIndex(outside); });
  }
  if (redStop) {
    const auto *stop = dynamic_cast<const TZRStravonRedStopInfoData *>(second->SecondData());
    CALLFUZZ_RULE(stop, "the red stop's data");
    const size_t kept = std::min(lamps.size(), size_t(ZRMaxFiguresPerRecord));
    CALLFUZZ_RULE(stop->GetLightCount() == int32_t(kept), "the lamps a record gives, up to a record's figures");
    for (size_t i = 0; i < kept; ++i) {
      const TLightState &l = stop->GetLight(int32_t(i));
      CALLFUZZ_RULE(l.Pos == lamps[i].Pos && l.State == lamps[i].State && l.LightType == lamps[i].LightType,
                    "a lamp's place, state and type by index");
    }
    const int32_t outside = gIn->Bool() ? int32_t(kept) : gIn->Bool() ? -1 : INT32_MAX;
    Checked(*gIn, "GetLight outside", TExpect::Refuses, [&] { return stop->GetLightCount(); },
            [&] { (void)stop->GetLight(outside); });
  }
  if (abandoned) {
    const auto *left = dynamic_cast<const TZRAbandonedObjectInfoData *>(second->SecondData());
    CALLFUZZ_RULE(left, "the abandoned objects' data");
    const size_t kept = std::min(objects.size(), size_t(ZRMaxFiguresPerRecord));
    CALLFUZZ_RULE(left->AbandonedObjectCount() == int32_t(kept), "the objects a record gives, up to a record's figures");
    for (size_t i = 0; i < kept; ++i) {
      const TZRAbandonedObjectData &o = left->GetAbandonedObjectByIndex(int32_t(i));
      CALLFUZZ_RULE(o.FID == objects[i].first && o.FRect == objects[i].second, "an object's ID and box by index");
    }
  }
  std::unique_ptr<TZRBaseDisplayDetector> detector;
  const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] {
    detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, ADX);
  });
  if (r.Raised) return;
  auto *rowDetector = dynamic_cast<TZRSecondDisplayDetector *>(detector.get());
  CALLFUZZ_RULE(rowDetector && &rowDetector->Kind() == &second->Kind(), "the row's display detector");
  CALLFUZZ_RULE(rowDetector->UsePopUpSubMenu(), "a row's detector offers a sub-menu");
  const int32_t w = 1 + gIn->Pick(kPanelW), h = 1 + gIn->Pick(kPanelH);
  const TZRMotionInfoRenderingData render = InitRenderingData(TZRDXRect(0, 0, float(w), float(h)), rt0, false);
  ADX->D3DDevice()->BeginScene();
  Expected(*gIn, "row detector Draw", TExpect::Takes, [&] { detector->Draw(ADX, render, nullptr); });
  ADX->D3DDevice()->EndScene();
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*ADX), "the device at rest after a row's draw");
  CALLFUZZ_RULE(SameRect(second->GetMaskBound(), bound), "a draw leaves the mask bound");
}

// ---- The motion maps' info and detector ----------------------------------------------------------------------------

// A motion info made of a record the input writes (records with their detection ratios and areas, a resolution
// in or out of range), read back; its detector inverted or not, drawn: the layer texture of the maps' size made
// exactly when the layer can be drawn, the detector one use of its adapter's pool while it lives.
void SimpleMotionScript(TZRDirectX *ADX) {
  ZRPtr<IZRData> record = NewZRData();
  record->WriteString("Class", "AlarmDetectorMotionv20");
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteString("DisplayName", "Motion");
  std::vector<double> ratios;
  ZRPtr<IZRData> motions = data->WriteZRData("Motions");
  const int n = gIn->Chance(8) ? ZRMaxMotionRecords + 1 + gIn->Pick(4) : gIn->Pick(5);
  for (int i = 0; i < n; ++i) {
    ZRPtr<IZRData> item = motions->AddZRData();
    const double ratio = gIn->Chance(4) ? gIn->Float() : double(gIn->Pick(101));
    item->WriteDouble("DetectPercent", ratio);
    ratios.push_back(ratio);
    if (gIn->Bool()) item->WriteZRData("Masks")->AddInt16Array(TInt16Array(PolygonValues(64, 48)));
  }
  const int32_t sizes[] = {0, 1, 7, 64, 200, 512, 513, MaxSecondTextureSize, MaxSecondTextureSize + 1, -1};
  const int32_t w = gIn->Chance(8) ? gIn->Int() : gIn->PickOf(sizes), h = gIn->Chance(8) ? gIn->Int() : gIn->PickOf(sizes);
  if (!gIn->Chance(6)) {
    ZRPtr<IZRData> resolution = data->WriteZRData("Resolution");
    resolution->WriteInteger("Width", w);
    resolution->WriteInteger("Height", h);
  }
  const bool written = data->IndexOf("Resolution") >= 0;
  const bool sized = written && w >= 1 && h >= 1 && w <= MaxSecondTextureSize && h <= MaxSecondTextureSize;
  TTrail::Note("motion record of " + std::to_string(n) + " records, " + std::to_string(w) + "x" + std::to_string(h));
  ZRPtr<IZRMotionInfo> info;
  const TOutcome made = Expected(*gIn, "CreateMotionInfo", TExpect::Takes, [&] { info = CreateMotionInfo(record, nullptr); });
  CALLFUZZ_RULE(info || made.FailedAlloc, "a motion record makes an info");
  if (!info) return;
  const ZRPtr<IZRSimpleMotionInfo> motion = info.As<IZRSimpleMotionInfo>();
  auto *self = dynamic_cast<TZRSimpleMotionInfo *>(info->GetSelf());
  CALLFUZZ_RULE(motion && self, "the motion info answers its interface");
  const auto &values = self->DataAs<TZRSimpleMotionInfoData>();
  const int32_t count = std::min(n, ZRMaxMotionRecords);
  CALLFUZZ_RULE(motion->GetMaskCount() == count, "the records a frame reads");
  CALLFUZZ_RULE(motion->GetMaskWidth() == (sized ? w : 0) && motion->GetMaskHeight() == (sized ? h : 0),
                "the maps' size taken only within range");
  const int32_t probes[] = {-1, 0, 1, count - 1, count, INT32_MIN, INT32_MAX, gIn->Int()};
  for (int32_t k : probes) {
    const float want = k >= 0 && k < count ? float(ratios[size_t(k)]) : 0.0f;
    const float a = motion->GetDetectRatio(k), b = values.GetDetectRatio(k);
    CALLFUZZ_RULE((a == want || (std::isnan(a) && std::isnan(want))) && (b == want || (std::isnan(b) && std::isnan(want))),
                  "a record's detection ratio, 0 outside the records");
  }
  const std::string pool = "SimpleMotion" + std::to_string(ADX->Adapter());
  const int32_t uses = TexturePoolUseCount(pool);
  std::unique_ptr<TZRBaseDisplayDetector> detector;
  const TOutcome r = Expected(*gIn, "CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] {
    detector = CreateDisplayDetectorForMotionInfo(GUID_NULL, info, -1, ADX);
  });
  if (r.Raised) {
    CALLFUZZ_RULE(TexturePoolUseCount(pool) == uses, "a detector that failed holds no use of its pool");
    return;
  }
  auto *d = dynamic_cast<TZRSimpleMotionDisplayDetector *>(detector.get());
  CALLFUZZ_RULE(d && &d->Kind() == &self->Kind(), "the motion info's detector");
  CALLFUZZ_RULE(d->PoolName() == pool && TexturePoolUseCount(pool) == uses + 1, "one use of the adapter's pool");
  CALLFUZZ_RULE(d->MotionInfoTextureID() == -1, "no layer before a draw");
  bool inverted = false;
  for (int k = 0, draws = 1 + gIn->Pick(3); k < draws; ++k) {
    if (gIn->Chance(3)) {
      inverted = gIn->Bool();
      TTrail::Note(std::string("SetInvertMode ") + (inverted ? "on" : "off"));
      d->SetInvertMode(inverted);
    }
    const int32_t layer = d->MotionInfoTextureID();
    const TZRMotionInfoRenderingData render =
        InitRenderingData(TZRDXRect(0, 0, float(1 + gIn->Pick(kPanelW)), float(1 + gIn->Pick(kPanelH))), rt0, false);
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note(std::string("motion Draw") + (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    ADX->D3DDevice()->BeginScene();
    const TOutcome drawn = Run(failAt, [&] { d->Draw(ADX, render, nullptr); });
    ADX->D3DDevice()->EndScene();
    CheckExpected("motion Draw", TExpect::Takes, drawn);
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(*ADX), "the device at rest after a motion draw");
    if (drawn.Raised) continue;
    if (inverted) {
      CALLFUZZ_RULE(self->InvertMode() && self->Option(soShowMask), "an inverted draw shows the areas inverted");
      CALLFUZZ_RULE(d->MotionInfoTextureID() == layer, "an inverted draw makes no layer");
      continue;
    }
    const int32_t id = d->MotionInfoTextureID();
    const TPoint limit = VideoFeatures.MaxTextureSize;
    const bool drawable = count > 0 && sized && w <= limit.x && h <= limit.y;
    if (!drawable) {
      CALLFUZZ_RULE(id == layer, "no layer made without records or within the device's size");
      continue;
    }
    CALLFUZZ_RULE(id != -1 || drawn.FailedAlloc, "a layer for records of a drawable size");
    if (id == -1) continue;
    const PZRDirectXTexture texture = DirectXResourceMgr->GetTexture(id);
    CALLFUZZ_RULE(texture && !texture->Deleted && texture->Width == uint32_t(w) && texture->Height == uint32_t(h) &&
                      (texture->Usage & D3DUSAGE_RENDERTARGET),
                  "the layer is a live render-target texture of the maps' size");
  }
  if (gIn->Chance(4)) {
    TTrail::Note("ShowInverted");
    motion->ShowInverted();
    CALLFUZZ_RULE(self->InvertMode() && self->Option(soShowMask), "inverted, the areas shown");
  }
  detector.reset();
  CALLFUZZ_RULE(TexturePoolUseCount(pool) == uses, "the detector's use of its pool ends with it");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_second_info", kPanelW, kPanelH);
  TChoices in(AData, ASize);
  gIn = &in;
  TTrail::Clear();
  ResetBudget();
  TClock clock;
  TBalance balance;
  fuzzdevice::CountDeviceObjectsAndFonts(balance, *engine.DX);
  balance.Count("the live surfaces", [] { return int64_t(DirectXResourceMgr->SurfaceCount()); });
  balance.Count("the live textures", [] { return int64_t(DirectXResourceMgr->TextureCount()); });
  balance.Count("the uses of the motion maps' pool",
                [] { return int64_t(TexturePoolUseCount("SimpleMotion" + std::to_string(engine.DX->Adapter()))); });
  balance.Start();
  {
    TUnits units;
    units.DX = engine.DX.get();
    units.Clock = &clock;
    TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
    // The decoded picture: one colour, of a size the input picks; now and then none.
    if (!in.Chance(6)) {
      units.Picture.W = 4 + in.Pick(60);
      units.Picture.H = 4 + in.Pick(44);
      units.Picture.Color = 0xFF000000u | (in.U32() & 0xFFFFFF);
      int32_t id = -1;
      if (SUCCEEDED(mgr->CreateRenderTarget(units.DX, uint32_t(units.Picture.W), uint32_t(units.Picture.H),
                                            D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, id))) {
        units.Picture.ID = id;
        units.DX->D3DDevice()->ColorFill(mgr->GetSurface(id)->Surface.Get(), nullptr, units.Picture.Color);
      }
    }
    mgr->CreateFont(units.DX, 12, 0, 400, 0, FALSE, 1, 0, 0, 2, u"Arial", units.ForeignFont);
    units.Settings = std::make_unique<TZRLPReaderDisplayDetectorSettings>();
    const int unit = in.Pick(4);
    const bool rows = unit == 1 || unit == 2;
    for (TInfo &info : units.Infos) {
      const ZRPtr<IZRData> record = MakeRecord(info.Model, units.Picture);
      TTrail::Note(std::string("record ") + (info.Model.Valid ? "with " : "without ") + "readings, " +
                   std::to_string(info.Model.Plates.size()) + " of them");
      const TOutcome made =
          Expected(in, "CreateMotionInfo", TExpect::Takes, [&] { info.Info = CreateMotionInfo(record, nullptr); });
      CALLFUZZ_RULE(info.Info || made.FailedAlloc, "a reader's record makes an info");
      if (info.Info) CheckInfo(info);
    }
    if (unit == 1) {
      for (int k = 0; in.More() && k < 4; ++k) AreaRowScript(units.DX, units.Infos[0].Info);
    } else if (unit == 2) {
      for (int k = 0; in.More() && k < 3; ++k) SimpleMotionScript(units.DX);
    }
    for (int calls = 0; !rows && in.More() && calls < kMaxCalls; ++calls) {
      DetectorCall(units);
      if (units.Detector) CheckDetector(units);
      for (TInfo &info : units.Infos)
        if (info.Info) CheckInfo(info);
    }
    // Every hold ends once the clock passes it: the reading drawn with an info without readings shows no text.
    if (units.Detector && units.HeldInfo >= 0 && !units.Infos[units.HeldInfo].Model.Valid) {
      clock.Settle(TZRLPReaderDisplayDetector::PlateHoldMs);
      TZRLPReaderDisplayDetector *d = Reader(units);
      const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kPanelW, kPanelH), rt0, false);
      units.DX->D3DDevice()->BeginScene();
      const TOutcome r = Run(0, [&] { d->Draw(units.DX, view, nullptr); });
      units.DX->D3DDevice()->EndScene();
      CALLFUZZ_RULE(!r.Raised, "a draw without a failed allocation raised \"" + r.What + "\"");
      CALLFUZZ_RULE(d->Plates().empty() || d->Plates().front().FPlate.empty(),
                    "a reading still shown past its hold: '" + d->Plates().front().FPlate + "'");
    }
    units.Detector.reset();
    units.Infos[0].Info = nullptr;
    units.Infos[1].Info = nullptr;
    if (units.ForeignFont != -1) mgr->DeleteFont(units.ForeignFont);
    if (units.Picture.ID != -1) mgr->DeleteSurface(units.Picture.ID);
  }
  balance.Check("once the input's objects are gone");
  gIn = nullptr;
  return 0;
}
