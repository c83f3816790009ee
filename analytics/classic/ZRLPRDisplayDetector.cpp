#include "analytics/classic/ZRLPRDisplayDetector.h"

#include <algorithm>
#include <cmath>

#include "analytics/classic/ClassicRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "platform/win/CodePage.h"
#include "platform/win/Gdi.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"

namespace {

constexpr uint32_t kPlateImageBorder = 0xFF808080;
constexpr uint32_t kBoxBorderColored = 0xFF000000;
constexpr uint32_t kBoxBorderDefault = 0xFF606060;
constexpr int32_t kGroupFrameWidth = 6;
constexpr double kPlateImageWidthShare = 0.3;
constexpr uint32_t kFontWeightBold = 700;
constexpr uint32_t kPitchVariable = 2;

// A COLORREF (red in the lowest byte) as ARGB with the given alpha.
uint32_t ColorRefToARGB(int32_t AColor, uint32_t AAlpha) {
  const auto c = uint32_t(AColor);
  return AAlpha << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// How many lines of AFontHeight pixels a height can show, the last one in part.
size_t LinesWithin(float AHeight, int32_t AFontHeight) {
  return size_t(std::max(0.0f, AHeight) / float(std::max(AFontHeight, 1))) + 1;
}

TZRDXRect Inflated(const TZRDXRect &R, float ABy) {
  return TZRDXRect(R.FLeft - ABy, R.FTop - ABy, R.FRight + ABy, R.FBottom + ABy);
}

} // namespace

TZRLPRDisplayDetector::TZRLPRDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                             int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {
  if (ADirectX && DirectXResourceMgr)
    DirectXResourceMgr->CreateFont(ADirectX, PlateFontHeight, 0, kFontWeightBold, 0, FALSE, 1, 0, 0, kPitchVariable,
                                   u"Arial", FFontID);
}

TZRLPRDisplayDetector::~TZRLPRDisplayDetector() {
  if (!DirectXResourceMgr) return;
  if (FFontID >= 0) DirectXResourceMgr->DeleteFont(FFontID);
  if (FPlateSurface >= 0) DirectXResourceMgr->DeleteSurface(FPlateSurface);
}

void TZRLPRDisplayDetector::AfterConstruction() { FMMRData.Valid = false; }

uint32_t TZRLPRDisplayDetector::CurrentTick() const { return FTickSource ? FTickSource() : GetTickCount(); }

void TZRLPRDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  const ZRPtr<IZRPlateRecogInfo> info = AMotionInfo.As<IZRPlateRecogInfo>();
  if (!info || !info->Valid()) {
    TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    return;
  }
  // What allocates is read aside first, then the info is taken, then the result moved in: an update that runs
  // out of memory leaves the detector with its info and the result it showed, never the new info with the old
  // result.
  std::string plateMsg = info->GetPlateMsg();
  std::vector<TPoint> plateFrame = info->GetPlateFrame();
  std::string standardPlateFormat = info->GetStandardPlateFormat();
  TZRLPRGroupDatas groupDatas = info->GetGroupDatas();
  TZRLPREventInfoData::TMMRInfoData mmr = info->GetMMRData();
  TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  FPlateMsg = std::move(plateMsg);
  FDelay = info->GetDelay();
  FCharSize = info->GetCharSize();
  FProcTime = info->GetProcTime();
  FConfidence = info->GetConfidence();
  FPlateFrame = std::move(plateFrame);
  FPlateFrameBound = TRect(info->GetPlateFrameBound());
  FOriginalImageSize = info->GetOriginalImageSize();
  FStandardPlateFormat = std::move(standardPlateFormat);
  FPlateFrameBoundValid = info->GetPlateFrameBoundValid();
  FGroupDatas = std::move(groupDatas);
  FDirection = info->GetDirection();
  FHasColorData = info->HasColorData() && info->GetPlateBackColor() != info->GetPlateTextColor();
  FPlateBackColor = FHasColorData ? ColorRefToARGB(info->GetPlateBackColor(), 0xA0) : DefaultBackColor;
  FPlateTextColor = FHasColorData ? ColorRefToARGB(info->GetPlateTextColor(), 0xFF) : DefaultTextColor;
  if (mmr.Valid) FMMRData = std::move(mmr);
  // The hold runs from when the plate was read, not from its first draw: a detector that was hidden then
  // shows no plate read long ago as current.
  FLastValidResult = CurrentTick();
  FHasValidResult = true;
}

void TZRLPRDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                 TZRBaseDisplayDetectorSettings *ASettings) {
  const ZRPtr<IZRPlateRecogInfo> info = FMotionInfo.As<IZRPlateRecogInfo>();
  if (!info || !ADirectX || !ShowsAnything(ARenderData)) return;
  const TZRClassicSettings *settings = ClassicSettingsOf(ClassicPlateRecogKind, ASettings);
  info->UpdateDrawStates(ASettings);
  info->Draw(ADirectX, ARenderData);
  const uint32_t now = CurrentTick();
  if (info->Valid()) {
    if (DirectXResourceMgr && FPlateSurface >= 0) DirectXResourceMgr->DeleteSurface(FPlateSurface);
    if (FPlateFrameBoundValid) FPlateSurface = info->CreatePlateSurface(ADirectX, FImageAspect);
    FLastValidResult = now;
    FHasValidResult = true;
  } else if (FHasValidResult && now - FLastValidResult > ResultHoldTime) {
    // An unsigned difference: the hold ends 1500 ms after the last valid draw also across the tick's wrap.
    FPlateMsg.clear();
    FStandardPlateFormat.clear();
  }
  if (FPlateMsg.empty()) return;
  try {
    DrawOverlay(ADirectX, ARenderData, settings && settings->Value(coShowAdvancedInfo));
  } catch (...) {
    // The plate font must not stay the write font: the detector deletes it when it goes.
    ADirectX->SetWriteFont(ADirectX->DefaultFont());
    LogCurrentException();
  }
}

std::string TZRLPRDisplayDetector::InfoText(bool AAdvanced) const {
  const bool advanced = AAdvanced && (FDelay != 0 || FCharSize != 0 || FProcTime != 0);
  const std::string label = advanced ? "Confidence: " : "";
  const std::string confidence = std::to_string(FConfidence) + "%";
  std::string t = " (";
  switch (FDirection) {
  case lmdApproach:
    t += std::string(SLPRApproaching) + ", " + label + confidence;
    break;
  case lmdAway:
    t += std::string(SLPRMovingAway) + ", " + label + confidence;
    break;
  case lmdUndefined:
    t += label + confidence;
    break;
  default:
    break;
  }
  if (advanced) {
    t += ", Character size: " + std::to_string(FCharSize) + ")\r\n(Recognition time: " + std::to_string(FProcTime) +
         " ms";
    if (FProcTime != FDelay) t += ", Delay: " + std::to_string(FDelay) + " ms";
  }
  t += ")";
  if (FMMRData.Valid)
    t += "\r\n(" + FMMRData.Category + ", " + FMMRData.Color + ", " + FMMRData.Make + " " + FMMRData.Model + ")";
  return t;
}

void TZRLPRDisplayDetector::DrawOverlay(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                        bool AAdvanced) {
  const TZRDXRect &P = ARenderData.FPanel;
  const bool grouped = FGroupDatas.GroupColor >= 0;
  // The plate image in the lower right corner, or the lower left one where it would cover the plate.
  if (FPlateFrameBoundValid && FPlateSurface >= 0) {
    const TRect S = VirtualRectToScreen(FPlateFrameBound, ARenderData);
    const int32_t a = RoundHalfEven(P.GetWidth() * kPlateImageWidthShare);
    const int32_t h = RoundHalfEven(a * FImageAspect);
    TRect D{RoundHalfEven(P.FRight - a), RoundHalfEven(P.FBottom - h), RoundHalfEven(P.FRight),
            RoundHalfEven(P.FBottom)};
    if (RectsIntersect(D, S))
      D = TRect{RoundHalfEven(P.FLeft), RoundHalfEven(P.FBottom - h), RoundHalfEven(P.FLeft + a),
                RoundHalfEven(P.FBottom)};
    ZRPtr<IDirect3DSurface9> target;
    if (SUCCEEDED(ADirectX->D3DDevice()->GetRenderTarget(0, target.ReleaseAndGetAddressOf())) && target) {
      ADirectX->StretchRectToSurface(target.Get(), FPlateSurface, nullptr, &D, D3DTEXF_LINEAR);
      ADirectX->RenderRect(TZRDXRect(D), kPlateImageBorder, uint8_t(1));
    }
  }
  // The plate box and its character row, in the plate font. The texts come from the recording: only what the
  // panel can hold is measured and drawn, at most a character a pixel across (each character is measured on
  // its own, and a cell is never narrower than a pixel) and a line of the font's height down.
  const size_t columns = size_t(std::max(0, RoundHalfEven(P.GetWidth())));
  if (FFontID >= 0) ADirectX->SetWriteFont(FFontID);
  const std::u16string chars = Utf8ToUtf16(CutTextToCharacters(FPlateMsg, columns));
  TRectArray charRects;
  const TRect size = ADirectX->GetTextRectW(chars, charRects);
  const float left = P.FCenter.x - float(size.right) / 2;
  TZRDXRect B(left - 1, P.FTop, left + float(size.right) + 1, P.FTop + float(size.bottom));
  if (grouped) B = TZRDXRect(B.FLeft, B.FTop + kGroupFrameWidth, B.FRight, B.FBottom + kGroupFrameWidth);
  const TZRDXRect C = B;
  TZRDXRect F;
  const std::string format =
      CutTextToFit(FStandardPlateFormat, columns, LinesWithin(P.GetHeight(), PlateFontHeight));
  if (!format.empty()) {
    F = ADirectX->GetTextRect(format, TZRDXRect(P.FLeft, C.FBottom, P.FRight, P.FBottom), DT_CENTER);
    B = TZRDXRect(std::min(B.FLeft, F.FLeft), B.FTop, std::max(B.FRight, F.FRight) + 1, std::max(B.FBottom, F.FBottom));
  }
  ADirectX->SetTexture(-1);
  ADirectX->SetAlphaBlend(true);
  ADirectX->RenderTexturedRect(B, FPlateBackColor);
  ADirectX->RenderRect(B, FHasColorData ? kBoxBorderColored : kBoxBorderDefault, uint8_t(1));
  TZRDXRect G = B;
  float x = C.FLeft;
  for (size_t i = 0; i < chars.size(); ++i) {
    // A surrogate pair is one character in one cell.
    const size_t n = i + 1 < chars.size() && (chars[i] & 0xFC00) == 0xD800 && (chars[i + 1] & 0xFC00) == 0xDC00 ? 2 : 1;
    float width = 0;
    for (size_t k = i; k < i + n && k < charRects.size(); ++k) width += float(charRects[k].right - charRects[k].left);
    const TRect cell{RoundHalfEven(x), RoundHalfEven(C.FTop), RoundHalfEven(x + width), RoundHalfEven(C.FBottom)};
    ADirectX->RenderTextColor(Utf16ToUtf8(chars.substr(i, n)), cell, DT_CENTER | DT_VCENTER, false, FPlateTextColor,
                              0, 0);
    x += width;
    i += n - 1;
  }
  if (!format.empty()) {
    ADirectX->RenderTextColor(format, TRect(F), DT_CENTER | DT_VCENTER, false, FPlateTextColor, 0, 0);
    B = F;
  }
  // The information line under the box, in the device's own font whatever font the caller wrote in; that
  // font stays the write font afterwards.
  ADirectX->SetWriteFont(ADirectX->DefaultFont());
  const TRect I{RoundHalfEven(P.FLeft), RoundHalfEven(B.FBottom) + (grouped ? 1 + kGroupFrameWidth : 1),
                RoundHalfEven(P.FRight), RoundHalfEven(P.FBottom)};
  // The vehicle's names in it come from the recording too.
  ADirectX->RenderText(CutTextToFit(InfoText(AAdvanced), columns,
                                    LinesWithin(float(I.bottom - I.top), ADirectX->FontHeight())),
                       I, DT_CENTER, true);
  // The lane group's frame around the box.
  if (grouped) {
    const uint32_t color = ColorRefToARGB(FGroupDatas.GroupColor, 0xFF);
    for (int32_t i = 0; i < kGroupFrameWidth; ++i) {
      G = Inflated(G, 1);
      ADirectX->RenderRect(G, color, uint8_t(1));
    }
  }
  ADirectX->SetAlphaBlend(false);
  // The plate's outline, in red on the device.
  if (!FPlateFrame.empty()) RenderMaskPolygon(FPlateFrame, ARenderData, ADirectX, nullptr);
}

void TZRLPRDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                              TZRInterfaceList &AItems, TZRBaseDisplayDetectorSettings *ASettings) {
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  AppendClassicSettingItems(ClassicPlateRecogKind, ClassicSettingsOf(ClassicPlateRecogKind, ASettings), AItems);
}
