#include "analytics/second/ZRSimpleMotionInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "analytics/second/SecondRows.h"

namespace {

std::atomic<bool> GMapSizeLogged{false};

} // namespace

TZRSimpleMotionInfoData::TZRSimpleMotionInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName) {
  const ZRPtr<IZRData> &d = AContext.Data;
  for (const ZRPtr<IZRData> &raw : d->ReadZRData("Motions")->ReadZRDatas()) {
    const ZRPtr<IZRData> item = raw ? raw : NewZRData();
    TZRSimpleMotionMask mask;
    if (item->IndexOf("Motion") >= 0) mask.FImage = CreateImageFromZRMem(item->ReadZRMem("Motion"));
    mask.FAlarmPercent = item->ReadDouble("AlarmPercent", 0);
    mask.FDetectPercent = item->ReadDouble("DetectPercent", 0);
    mask.FMask = ReadInt16MaskFromData(item->ReadZRData("Masks"));
    FData.push_back(std::move(mask));
  }
  const ZRPtr<IZRData> resolution = d->ReadZRData("Resolution");
  const int32_t width = resolution->ReadInteger("Width", 0), height = resolution->ReadInteger("Height", 0);
  if (ValidSecondSize(width, height)) {
    FMaskWidth = width;
    FMaskHeight = height;
  } else if (width != 0 || height != 0) {
    LogOSDLimitOnce(GMapSizeLogged, "Motion maps: \"Resolution\" outside 1..4096; no maps drawn");
  }
}

float TZRSimpleMotionInfoData::GetDetectRatio(int32_t AMaskIndex) const {
  if (AMaskIndex < 0 || AMaskIndex >= GetMaskCount()) return 0;
  return static_cast<float>(FData[size_t(AMaskIndex)].FDetectPercent);
}

void TZRSimpleMotionInfoData::FillMotionTexels(int32_t AIndex, uint8_t *ABits, int32_t APitch) const {
  for (int32_t y = 0; y < FMaskHeight; ++y) std::memset(ABits + size_t(y) * size_t(APitch), 0, size_t(FMaskWidth) * 4);
  if (AIndex < 0 || AIndex >= GetMaskCount()) return;
  const ZRPtr<IZRImage> &image = FData[size_t(AIndex)].FImage;
  if (!image) return;
  // One byte per pixel is what the map holds; rows and columns past its own size are never read.
  const int32_t rows = std::min(FMaskHeight, image->GetHeight());
  const int32_t columns = std::min(FMaskWidth, image->GetWidth());
  for (int32_t y = 0; y < rows; ++y) {
    const auto *source = static_cast<const uint8_t *>(image->GetPtrOfPixelRow(y));
    if (!source) continue;
    auto *target = reinterpret_cast<uint32_t *>(ABits + size_t(y) * size_t(APitch));
    for (int32_t x = 0; x < columns; ++x)
      if (source[x] == 1) target[x] = ZRMotionPixelColor;
  }
}

namespace {

std::unique_ptr<TZRPelluxMotionInfoData> ReadSimpleMotion(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRSimpleMotionInfoData>(AContext);
}

// The areas of every record, in the paper's own colours.
void DrawSimpleMotion(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!AInfo.Option(soShowMask)) return;
  const auto &data = AInfo.DataAs<TZRSimpleMotionInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRSecondPaper paper(ADirectX, ARenderData);
  for (const TZRSimpleMotionMask &mask : data.FData) RenderMaskAreas(mask.FMask, ARenderData, ADirectX, paper.Get());
  paper.Paint();
}

bool SimpleMotionCanShow() { return IsFeatureAvailable(zfDrawMotionInfos); }

constexpr TZRSecondSettingRow kSimpleMotionSettings[] = {
    {"ShowMask", soShowMask, false, false, SShowMasks, 2},
    {"ShowMotionInfos", soShowMotionInfos, true, true, "Show Motion Infos", 1},
};

} // namespace

const TZRSecondKind SecondSimpleMotionKind{
    .Name = "AlarmDetectorMotionv20",
    .InfoClass = "TZRSimpleMotionInfo",
    .InterfaceID = IID_IZRSimpleMotionInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadSimpleMotion,
    .Draw = &DrawSimpleMotion,
    .Settings = kSimpleMotionSettings,
    .CanShow = &SimpleMotionCanShow,
    .SupportRotation = true,
};
