/*
 * Reads number plates and their areas from a record and draws the first plate: its number in a box
 * at the top of the panel, its direction below, and a picture cut from the source frame in a
 * bottom corner. UpDate takes the plates of a valid record into the detector with colours ready to
 * draw; Draw has the info cut the picture and hands the plate to DrawPlate. After a record that is
 * not valid, the last plate stays until PlateHoldMs has passed. The font and the picture are held
 * by ID and released through the resource manager.
 */
#include "analytics/second/ZRLicensePlateReaderInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/ZRMotionInfoRecipes.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "platform/d3d9/D3D9.h"
#include "platform/win/CodePage.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

constexpr const char *SShowMask = "Show Mask";
constexpr uint32_t kCutOutBorder = 0xFF808080;
constexpr uint32_t kBoxBorderColored = 0xFF000000;
constexpr uint32_t kBoxBorderPlain = 0xFF606060;
// The plain pair has an opaque back and translucent text, the reverse of coloured plates, for
// which UpDate sets alpha 0xA0 on the back and 0xFF on the text.
constexpr uint32_t kPlainBack = 0xFFFFFFFF;
constexpr uint32_t kPlainText = 0xA0202020;
constexpr uint32_t kFormatCentred = 5;    // DT_CENTER | DT_VCENTER
constexpr uint32_t kFormatTopCentred = 1; // DT_CENTER
constexpr float kDirectionGap = 4;

// Halves to even; no number gives 0 and values beyond 32 bits saturate (SafeRound).
int32_t RoundHalfEven(double AValue) { return SafeRound(AValue); }

// A COLORREF (red in the lowest byte) as ARGB with AAlpha.
uint32_t ColorRefToARGB(int32_t AColor, uint32_t AAlpha) {
  // Swaps the outer colour bytes and drops the top one: 0x00332211 with alpha 0xFF gives
  // 0xFF112233.
  const uint32_t c = uint32_t(AColor);
  return AAlpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Restores the device's write font when it ends, also after an exception.
class TWriteFontScope {
public:
  // The old font is fetched in the initialiser list, before the body sets the new one.
  TWriteFontScope(TZRDirectX *ADirectX, int32_t AFont) : FDirectX(ADirectX), FOld(ADirectX->WriteFont()) {
    FDirectX->SetWriteFont(AFont);
  }
  ~TWriteFontScope() { FDirectX->SetWriteFont(FOld); }
  int32_t Previous() const { return FOld; }

private:
  TZRDirectX *FDirectX;
  int32_t FOld;
};

TZRPlateData ReadPlate(const ZRPtr<IZRData> &AItem) {
  TZRPlateData plate;
  plate.FPlate = AItem->ReadString("Text", "");
  const int32_t direction = AItem->ReadEnum("Direction", EnumTypeInfo<TZRPlateMovingDirection>(), lmdUndefined);
  // A number outside the enum's range becomes lmdUndefined, so later code meets declared values
  // only.
  plate.FDirection = direction >= lmdApproach && direction <= lmdUndefined ? TZRPlateMovingDirection(direction)
                                                                          : lmdUndefined;
  if (AItem->Exists("PlateFrame") && AItem->GetDataTypeByName("PlateFrame") == dtZRData) {
    // Says only that the record has a PlateFrame. The frame may still hold no points, so code that
    // needs the polygon tests FPlateFrame itself.
    plate.FValidFrameBound = true;
    const ZRPtr<IZRData> frame = AItem->ReadZRData("PlateFrame");
    // The points are looked for in the first item, by index and not by name; an item that is not
    // an array leaves the polygon empty.
    if (frame->GetCount() > 0 && frame->GetDataType(0) == dtArray)
      plate.FPlateFrame = Int16ArrayToPoints(frame->ReadInt16Array(0), false, 0);
    if (!plate.FPlateFrame.empty()) plate.FPlateFrameBound = BoundingRect(plate.FPlateFrame);
  }
  if (AItem->Exists("PlateColors") && AItem->GetDataTypeByName("PlateColors") == dtZRData) {
    plate.FHasColorData = true;
    const ZRPtr<IZRData> colors = AItem->ReadZRData("PlateColors");
    // Colours are still in COLORREF order here; UpDate converts them. A missing value counts as
    // white for the back and black for the text.
    plate.FPlateBackColor = colors->ReadZRData("BackColor")->ReadInteger("ColorNameRGB", 0xFFFFFF);
    plate.FPlateTextColor = colors->ReadZRData("FontColor")->ReadInteger("ColorNameRGB", 0);
  }
  return plate;
}

} // namespace

// ---- Data -------------------------------------------------------------------------------------------------

TZRLPReaderInfoData::TZRLPReaderInfoData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  // Valid means that PlateData exists, whatever its type: if it is not a nested record, the data
  // is valid with an empty plate list.
  FValid = AData->Exists("PlateData");
  if (FValid && AData->GetDataTypeByName("PlateData") == dtZRData)
    for (const ZRPtr<IZRData> &item : AData->ReadZRData("PlateData")->ReadZRDatas())
      FPlates.push_back(ReadPlate(item));
  // Read whether or not there is plate data, so a record with areas alone can still have them
  // drawn.
  if (AData->Exists("Masks") && AData->GetDataTypeByName("Masks") == dtZRData)
    FPlateMask = ReadInt16MaskFromData(AData->ReadZRData("Masks"));
}

// ---- Info -------------------------------------------------------------------------------------------------

const TZRMotionInfoClass TZRLPReaderInfo::Class{
    .MotionInfoClassName = "AlarmDetectorANPRv20",
    .ClassName = "TZRLPReaderInfo",
    .InterfaceID = IZRLPReaderInfo::IID,
    .Create = &ConstructMotionInfo<TZRLPReaderInfo>,
    .SupportKorviZoom = true,
};

// FData is made even without a record, from null, so the other methods use it untested.
TZRLPReaderInfo::TZRLPReaderInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                 const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame),
      FData(std::make_unique<TZRLPReaderInfoData>(AData ? AData->ReadZRData("Data") : nullptr)),
      FKorviFigure(TZRFigure::Create(nullptr, "Figure_Id")) {}

// One figure serves all plates: each call moves it to the plate asked for, so a pointer from an
// earlier call shows the new rectangle too. The info keeps ownership, and an index out of range
// gives null.
TZRFigure *TZRLPReaderInfo::GetKorviFigureByIndex(int32_t AIndex) {
  const TZRPlateDataArray &plates = FData->Plates();
  if (AIndex < 0 || size_t(AIndex) >= plates.size()) return nullptr;
  FKorviFigure->SetRect(plates[size_t(AIndex)].FPlateFrameBound);
  return FKorviFigure.get();
}

void TZRLPReaderInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !FDrawMasks) return;
  DrawMaskAreas(ADirectX, ARenderData, FData->PlateMask());
}

// Returns the ID of a new surface, which the caller must delete, or -1 when no picture can be
// made. AImageAspect is height over width, and 1 on failure.
int32_t TZRLPReaderInfo::CreatePlateSurface(TZRDirectX *ADirectX, const TZRPlateData &APlate,
                                            double &AImageAspect) {
  AImageAspect = 1;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  // A cut-out needs a plate with points to cut round.
  if (!ADirectX || !mgr || APlate.FPlateFrame.empty()) return -1;
  const PZRDirectXSurface source = mgr->GetSurface(FSourceSurface);
  if (!source || source->Deleted || !source->Surface) return -1;
  const int32_t w = int32_t(source->Width), h = int32_t(source->Height);
  const D3DFORMAT format = source->Format;
  int32_t surface = -1;
  try {
    TRect r = PixelRectFromVirtual(APlate.FPlateFrameBound, w);
    // Adds a margin round the plate. With no frame edge in the way, a plate of 100 by 20 pixels
    // gains 15 on the left and right and 5 above and below, giving 130 by 30 and an aspect of
    // about 0.23.
    const int32_t widen = RoundHalfEven(0.15 * (double(r.right) - r.left));
    r.left -= widen;
    r.right += widen;
    // Keeps the rectangle within the frame, since the stretch below reads from it. The height is
    // clamped again after it grows.
    r = IntersectRects(r, Rect(0, 0, w - 1, h - 1));
    const int32_t grow = RoundHalfEven(0.25 * (double(r.bottom) - r.top));
    r.top = std::max(0, r.top - grow);
    r.bottom = std::min(h - 1, r.bottom + grow);
    const int32_t cw = r.right - r.left, ch = r.bottom - r.top;
    // A rectangle without width or height makes no surface.
    if (cw <= 0 || ch <= 0) return -1;
    // The copy keeps the source's format: X8R8G8B8 gets a render target, another format a surface
    // in the default pool.
    const HRESULT made =
        format == D3DFMT_X8R8G8B8
            ? mgr->CreateRenderTarget(ADirectX, uint32_t(cw), uint32_t(ch), format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                      surface)
            : mgr->CreateSurface(ADirectX, uint32_t(cw), uint32_t(ch), format, D3DPOOL_DEFAULT, surface);
    const PZRDirectXSurface dest = FAILED(made) ? nullptr : mgr->GetSurface(surface);
    // With no destination rectangle the cut-out fills the whole new surface. A failed creation and
    // a failed stretch both fall through to the same clean-up.
    if (dest && dest->Surface &&
        SUCCEEDED(ADirectX->StretchRectToSurface(dest->Surface.Get(), FSourceSurface, &r, nullptr, D3DTEXF_LINEAR))) {
      AImageAspect = double(ch) / double(cw);
      return surface;
    }
    mgr->DeleteSurface(surface);
    return -1;
  } catch (...) {
    // Logged and turned into -1, so the plate's text is still drawn when the picture fails.
    LogCurrentException();
    mgr->DeleteSurface(surface);
    return -1;
  }
}

// ---- Settings ---------------------------------------------------------------------------------------------

TZRBoolSettingRows<TZRLPReaderDisplayDetectorSettings> TZRLPReaderDisplayDetectorSettings::SettingRows() {
  using S = TZRLPReaderDisplayDetectorSettings;
  // Static, so the rows outlive the call; the menu and its callback both work from this one list.
  static constexpr TZRBoolSettingRow<S> rows[] = {{"ShowMasks", &S::FShowMasks, false, SShowMask, 0}};
  return rows;
}

// ---- Display detector -------------------------------------------------------------------------------------

TZRLPReaderDisplayDetector::TZRLPReaderDisplayDetector(const TGUID &ADetectorID,
                                                       const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                       int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {
  // FOwnFont becomes true only if the font was really made, and it alone decides whether the
  // detector deletes the font later.
  if (ADirectX && DirectXResourceMgr)
    FOwnFont = SUCCEEDED(DirectXResourceMgr->CreateFont(ADirectX, 30, 0, 700, 0, FALSE, 1, 0, 0, 2, u"Arial", FFontID));
}

// The font passed in stays the caller's: clearing FOwnFont keeps the destructor from deleting it.
// A font the detector made itself is released first.
void TZRLPReaderDisplayDetector::SetFontID(int32_t AFontID) {
  if (FOwnFont && FFontID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteFont(FFontID);
  FOwnFont = false;
  FFontID = AFontID;
}

TZRLPReaderDisplayDetector::~TZRLPReaderDisplayDetector() {
  // Without the manager there is nothing to release the IDs through.
  if (!DirectXResourceMgr) return;
  if (FOwnFont && FFontID != -1) DirectXResourceMgr->DeleteFont(FFontID);
  if (FPlateSurface != -1) DirectXResourceMgr->DeleteSurface(FPlateSurface);
}

// A tick source set from outside replaces the system clock; it must count milliseconds too, as
// differences are compared with PlateHoldMs.
uint64_t TZRLPReaderDisplayDetector::Now() const {
  return FTickSource ? FTickSource() : GetTickCount64();
}

void TZRLPReaderDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                   TZRInterfaceList &AItems,
                                                   TZRBaseDisplayDetectorSettings *ASettings) {
  using S = TZRLPReaderDisplayDetectorSettings;
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  AppendSettingItems<S>(dynamic_cast<S *>(ASettings), S::SettingRows(), AItems,
                        [](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
                          // The callback captures nothing and finds its setting through the item,
                          // so it does not depend on this call's arguments still existing.
                          FlipSettingOfItem<S>(AItem, S::SettingRows());
                        });
}

void TZRLPReaderDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  const ZRPtr<IZRLPReaderInfo> info = AMotionInfo.As<IZRLPReaderInfo>();
  // The base takes the new info, but the plates and their time stay as they were; this is what
  // lets Draw go on showing the last plate.
  if (!info || !info->Valid()) {
    TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    return;
  }
  // The plates are made aside, then the info is taken and the plates moved in: an update that runs out of
  // memory leaves the detector with its info and the plates it showed.
  TZRPlateDataArray plates = info->GetPlates();
  std::vector<std::string> plateMsgs;
  plateMsgs.reserve(plates.size());
  for (TZRPlateData &plate : plates) {
    plateMsgs.push_back(plate.FPlate);
    // Equal colours would hide the number, so such a plate is treated as having none. This has to
    // come before the conversion, which gives the two different alphas and would make equal
    // colours differ.
    plate.FHasColorData = plate.FHasColorData && plate.FPlateBackColor != plate.FPlateTextColor;
    if (plate.FHasColorData) {
      plate.FPlateBackColor = int32_t(ColorRefToARGB(plate.FPlateBackColor, 0xA0));
      plate.FPlateTextColor = int32_t(ColorRefToARGB(plate.FPlateTextColor, 0xFF));
    } else {
      plate.FPlateBackColor = int32_t(kPlainBack);
      plate.FPlateTextColor = int32_t(kPlainText);
    }
  }
  TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  FPlates = std::move(plates);
  FPlateMsgs = std::move(plateMsgs);
  // The hold runs from when the plates were read, not from their first draw: a detector that was hidden then
  // shows no plate read long ago as current.
  FLastValidResult = Now();
}

void TZRLPReaderDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                      TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ADirectX || !FMotionInfo || !ShowsAnything(ARenderData)) return;
  const ZRPtr<IZRLPReaderInfo> info = FMotionInfo.As<IZRLPReaderInfo>();
  if (!info) return;
  const auto *settings = dynamic_cast<TZRLPReaderDisplayDetectorSettings *>(ASettings);
  // With no settings, or settings of another type, the areas are not drawn.
  info->SetDrawMask(settings && settings->ShowMasks());
  info->Draw(ADirectX, ARenderData);
  const TZRPlateData *plate = nullptr;
  if (info->Valid()) {
    // A valid record without plates ends the display at once: UpDate has put its empty list in
    // place of the kept plates, so there is nothing to hold.
    if (FPlates.empty()) return;
    plate = &FPlates.front();
    // The picture is cut anew on each draw of a valid record. The old surface is released first,
    // and the ID is reset so that a plate without a frame does not show the previous plate's
    // picture.
    if (FPlateSurface != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteSurface(FPlateSurface);
    FPlateSurface = -1;
    if (plate->FValidFrameBound) FPlateSurface = info->CreatePlateSurface(ADirectX, *plate, FImageAspect);
    // Each draw restarts the hold, so the time runs from the last draw of the valid record if that
    // came after its update.
    FLastValidResult = Now();
  } else if (!FPlates.empty()) {
    TZRPlateData &kept = FPlates.front();
    // Zero means no plate has been timed yet. At exactly PlateHoldMs the plate is still shown; one
    // millisecond later its text is cleared.
    if (!kept.FPlate.empty() && FLastValidResult != 0 && Now() - FLastValidResult > PlateHoldMs) {
      kept.FPlate.clear();
      if (!FPlateMsgs.empty()) FPlateMsgs.front().clear();
    }
    plate = &kept;
  }
  // The text decides for the whole display: without it, neither the box nor the cut-out nor the
  // direction is drawn.
  if (!plate || plate->FPlate.empty()) return;
  try {
    DrawPlate(ADirectX, ARenderData, *plate);
  } catch (...) {
    LogCurrentException();
  }
}

void TZRLPReaderDisplayDetector::DrawCutOut(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                            const TZRPlateData &APlate) {
  const TZRDXRect &panel = ARenderData.FPanel;
  // The cut-out is 0.3 of the panel's width and keeps the picture's aspect. On a panel from 0, 0
  // to 1000, 600 with aspect 0.25 it measures 300 by 75 and lies at 700, 525 to 1000, 600; moved
  // aside, it starts at 0, 525.
  const int32_t a = RoundHalfEven(0.3 * panel.GetWidth());
  const int32_t ah = RoundHalfEven(a * FImageAspect);
  const int32_t right = RoundHalfEven(panel.FRight), bottom = RoundHalfEven(panel.FBottom);
  TRect place = Rect(right - a, bottom - ah, right, bottom);
  // Not over the plate itself: then the bottom left corner.
  const TRect own = VirtualRectToScreen(APlate.FPlateFrameBound, ARenderData);
  if (TZRDXRect(place).IsCollide(TZRDXRect(own))) {
    const int32_t left = RoundHalfEven(panel.FLeft);
    place = Rect(left, bottom - ah, left + a, bottom);
  }
  ZRPtr<IDirect3DSurface9> target;
  // The stretch below needs the surface now being drawn to. GetRenderTarget adds a reference,
  // which the smart pointer gives back.
  if (FAILED(ADirectX->D3DDevice()->GetRenderTarget(0, target.ReleaseAndGetAddressOf())) || !target) return;
  ADirectX->StretchRectToSurface(target.Get(), FPlateSurface, nullptr, &place, D3DTEXF_LINEAR);
  // Drawn after the picture, which would otherwise cover the border.
  ADirectX->RenderRect(TZRDXRect(place), kCutOutBorder, true);
}

void TZRLPReaderDisplayDetector::DrawPlate(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                           const TZRPlateData &APlate) {
  if (APlate.FValidFrameBound && FPlateSurface != -1) DrawCutOut(ADirectX, ARenderData, APlate);
  TWriteFontScope font(ADirectX, FFontID);
  // The plate comes from the recording: only what the panel can hold is measured and drawn, at most a
  // character a pixel across (each is measured on its own, and a cell is never narrower than a pixel).
  const size_t columns = size_t(std::max(0, RoundHalfEven(ARenderData.FPanel.GetWidth())));
  const std::u16string text = Utf8ToUtf16(CutTextToCharacters(APlate.FPlate, columns));
  TRectArray chars;
  const TRect measured = ADirectX->GetTextRectW(text, chars);
  const TZRDXRect &panel = ARenderData.FPanel;
  const float width = float(measured.right - measured.left), height = float(measured.bottom - measured.top);
  // Rounded down to a whole pixel: with the centre at 500 and text 121 wide, 439.5 becomes 439,
  // and the box, a pixel wider on each side, runs from 438 to 561.
  const float left = std::floor(panel.FCenter.x - width / 2);
  const TZRDXRect box(left - 1, panel.FTop, left + width + 1, panel.FTop + height);
  ADirectX->SetTexture(-1);
  // Needed for the background of a coloured plate, whose alpha of 0xA0 lets the video show
  // through.
  ADirectX->SetAlphaBlend(true);
  ADirectX->RenderTexturedRect(box, uint32_t(APlate.FPlateBackColor));
  ADirectX->RenderRect(box, APlate.FHasColorData ? kBoxBorderColored : kBoxBorderPlain, true);
  float x = box.FLeft;
  // Each character is centred in a cell of its own measured width and the box's full height. The
  // second test guards against fewer rectangles than characters.
  for (size_t i = 0; i < text.size() && i < chars.size(); ++i) {
    const float w = float(chars[i].right - chars[i].left);
    const TRect cell = TRect(TZRDXRect(x, box.FTop, x + w, box.FBottom));
    ADirectX->RenderTextColor(Utf16ToUtf8(text.substr(i, 1)), cell, kFormatCentred, false,
                              uint32_t(APlate.FPlateTextColor), 0, 0);
    x += w;
  }
  // Brings the earlier font back before the scope ends, so that the direction is not written in
  // the plate's font.
  ADirectX->SetWriteFont(font.Previous());
  // The direction goes under the plate box, not into it: there its background would hide the plate number.
  // A text's background reaches 3 pixels above the text, so the text starts 4 below the box's bottom edge.
  const TZRDXRect below(panel.FLeft, box.FBottom + kDirectionGap, panel.FRight, panel.FBottom);
  ADirectX->RenderText(PlateDirectionText(APlate.FDirection), TRect(below), kFormatTopCentred, true);
  // Marks the plate in the video itself; a frame without points has no polygon to draw.
  if (!APlate.FPlateFrame.empty()) RenderMaskPolygon(APlate.FPlateFrame, ARenderData, ADirectX, nullptr);
}
