#include "analytics/classic/ZRPrivacyMasksInfo.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPolygonFill.h"
#include "display/ZRDisplayUtils.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperMask.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/text/Graphics.h"
#include "video/ZRVideoMonitoring.h"

namespace {

constexpr uint32_t kTextureAddressWrap = 1;
constexpr uint32_t kZoneColor = 0xFFFFFF;
constexpr uint32_t kZoneBorderColor = 0x333333;
constexpr uint32_t kGDIBlack = 0xFF000000;

// A virtual point in a picture of the panel's size: scaled to the panel's width, with the source image
// stretched to the panel's aspect when its size is known.
TPoint ToPanelPicture(const TPoint &APoint, const TZRMotionInfoRenderingData &ARenderData) {
  const int32_t width = SafeRound(ARenderData.FPanel.FDims.x);
  const int32_t image = ARenderData.FImageSize.x;
  if (image <= 0) return PixelPointFromVirtual(APoint, width);
  const int32_t dest = ARenderData.GetDestWidthForCorrection();
  TPoint q = PixelPointFromVirtual(APoint, image);
  q.x = SafeRound((q.x - image / 2.0) * (double(dest) / image) + dest / 2.0);
  return PixelPointFromVirtual(VirtualPointFromPixel(q, dest), width);
}

template <class F> void ForEachPolygon(const std::vector<TZRMask> &AZones, F AFill) {
  for (const TZRMask &zone : AZones)
    for (const TZRPointArray &polygon : zone)
      if (polygon.size() > 2) AFill(polygon);
}

std::unique_ptr<TZRClassicInfoData> ReadPrivacyMasksData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRPrivacyMasksInfoData>(AContext.Kind, AContext.Data, AContext.SourceVideoFrame);
}

void RenderPrivacyMasks(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  AInfo.DataAs<TZRPrivacyMasksInfoData>().Draw(ADirectX, ARenderData, AInfo.Alpha());
}

} // namespace

TZRPrivacyMasksInfoData::TZRPrivacyMasksInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData,
                                                 const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRClassicInfoData(AKind) {
  if (const ZRPtr<IZRVideoFrame> frame = ASourceVideoFrame.As<IZRVideoFrame>())
    UpdateRotationData(frame->GetDisplaySettings().FRotationType, frame->GetRotatedWidth(), frame->GetRotatedHeight());
  if (!AData || !AData->Exists("Zones")) return;
  for (const ZRPtr<IZRData> &zone : AData->ReadZRData("Zones")->ReadZRDatas())
    FZones.push_back(ReadMaskFromData(zone->ReadZRData("Masks")));
}

void TZRPrivacyMasksInfoData::UpdateRotationData(TZRRotationType ARotateType, int32_t ARotatedWidth,
                                                 int32_t ARotatedHeight) {
  FRotateType = ARotateType;
  FRotatedWidth = ARotatedWidth;
  FRotatedHeight = ARotatedHeight;
}

void TZRPrivacyMasksInfoData::RotateMasks(const TZRMotionInfoRenderingData *ARenderData) {
  if (ARenderData && ARenderData->FRotationType != rt0) {
    const bool sized = ARenderData->FImageSize.x > 0 && ARenderData->FImageSize.y > 0;
    UpdateRotationData(ARenderData->FRotationType,
                       sized ? ARenderData->FImageSize.x : SafeRound(ARenderData->FPanel.FDims.x),
                       sized ? ARenderData->FImageSize.y : SafeRound(ARenderData->FPanel.FDims.y));
  }
  if (FRotateType == rt0) return;
  // The turned picture is FRotatedWidth x FRotatedHeight; a quarter turn swaps the source's sides.
  const bool quarter = FRotateType == rt90 || FRotateType == rt270;
  const int32_t sourceWidth = quarter ? FRotatedHeight : FRotatedWidth;
  const int32_t sourceHeight = quarter ? FRotatedWidth : FRotatedHeight;
  for (TZRMask &zone : FZones) RotateMaskPoints(zone, FRotateType, FRotatedWidth, sourceWidth, sourceHeight);
  FRotateType = rt0;
}

void TZRPrivacyMasksInfoData::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                   double AAlpha) {
  // The texture covers the picture fully whatever its alpha byte: blending stays off.
  ADirectX->SetTexture(ADirectX->PrivacyZoneTextureID());
  ADirectX->SetAlphaTest(false);
  ADirectX->SetAlphaBlend(false);
  ADirectX->SetTextureAddressMode(kTextureAddressWrap);
  try {
    const TZRDXRect &panel = ARenderData.FPanel;
    TZRVirtualPaper paper(ADirectX->Owner(), TRect(panel), pmPolygon, false);
    paper.FUseCurrentTexture = true;
    SetPaperTextureTiling(SafeRound(panel.FDims.y / 4));
    if (ARenderData.FCanRotate) RotateMasks(&ARenderData);
    const uint32_t alpha = uint32_t(SafeRound(float(AAlpha) * 255.0f) & 0xFF) << 24;
    for (const TZRMask &zone : FZones)
      RenderMaskAreasColored(zone, ARenderData, ADirectX, &paper, alpha | kZoneColor, alpha | kZoneBorderColor);
    paper.SetSelected(nullptr);
    paper.Paint(ADirectX, panel);
  } catch (...) {
    ADirectX->SetTexture(-1);
    throw;
  }
  ADirectX->SetTexture(-1);
}

void TZRPrivacyMasksInfoData::DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData) {
  if (ARenderData.FCanRotate) RotateMasks(&ARenderData);
  ForEachPolygon(FZones, [&](const TZRPointArray &APolygon) {
    std::vector<TPoint> points;
    for (const TPoint &p : APolygon) points.push_back(ToPanelPicture(p, ARenderData));
    FillPolygonARGB32(AImage, points);
  });
}

void TZRPrivacyMasksInfoData::DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData) {
  if (ARenderData.FCanRotate) RotateMasks(&ARenderData);
  if (ABitmap.Empty()) return;
  TBitmap copy;
  const bool direct = ABitmap.BitsPerPixel() == 32;
  if (!direct) {
    copy.Assign(ABitmap);
    copy.SetPixelFormat(pf32bit);
  }
  TBitmap &target = direct ? ABitmap : copy;
  ForEachPolygon(FZones, [&](const TZRPointArray &APolygon) {
    std::vector<TPoint> points;
    for (const TPoint &p : APolygon) points.push_back(ToPanelPicture(p, ARenderData));
    MaskDrawPolygon(target, points, kGDIBlack, kGDIBlack);
  });
  if (direct) return;
  copy.SetPixelFormat(ABitmap.PixelFormat());
  ABitmap.Assign(copy);
}

void TZRPrivacyMasksInfoData::DrawToYUV420Frame(AVFrame *AFrame) {
  RotateMasks(nullptr);
  if (!AFrame) return;
  ForEachPolygon(FZones, [&](const TZRPointArray &APolygon) {
    std::vector<TPoint> points;
    for (const TPoint &p : APolygon) points.push_back(PixelPointFromVirtual(p, AFrame->width));
    FillPolygonYUV420(AFrame, points);
  });
}

const TZRClassicKind ClassicPrivacyMasksKind{
    .Name = "AlarmDetectorPrivacyMask",
    .InfoClass = "TZRPrivacyMasksInfo",
    .InterfaceID = IID_IZRPrivacyMasksInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRPrivacyMasksInfo>,
    .ReadData = &ReadPrivacyMasksData,
    .Render = &RenderPrivacyMasks,
    .Settings = {},
    .Checkable = false,
    .SupportRotation = true,
};

TZRPrivacyMasksInfoData *PrivacyMasksDataOf(IZRMotionInfo *AInfo) {
  TZRClassicInfo *info = ClassicInfoOf(AInfo);
  return info && &info->Kind() == &ClassicPrivacyMasksKind ? &info->DataAs<TZRPrivacyMasksInfoData>() : nullptr;
}
