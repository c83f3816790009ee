#include "analytics/second/ZRSimpleMotionInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "analytics/second/SecondRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "video/ZRVideoMonitoring.h"

namespace {

std::atomic<bool> GMapSizeLogged{false};

// Even-odd spans of the polygons on row ACentreY (pixel centres), as [from, to) column pairs.
void RowSpans(const std::vector<TZRPointArray> &APolygons, float ACentreY, int32_t AWidth,
              std::vector<std::pair<int32_t, int32_t>> &ASpans) {
  ASpans.clear();
  std::vector<float> crossings;
  for (const TZRPointArray &polygon : APolygons) {
    crossings.clear();
    for (size_t i = 0, n = polygon.size(); i < n; ++i) {
      const TPoint &a = polygon[i], &b = polygon[(i + 1) % n];
      if ((a.y <= ACentreY) == (b.y <= ACentreY)) continue;
      crossings.push_back(float(a.x) + (ACentreY - float(a.y)) * float(b.x - a.x) / float(b.y - a.y));
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // Texel x is inside when its centre x + 0.5 lies between the crossings.
      const auto from = int32_t(std::clamp(std::ceil(crossings[i] - 0.5f), 0.0f, float(AWidth)));
      const auto to = int32_t(std::clamp(std::ceil(crossings[i + 1] - 0.5f), 0.0f, float(AWidth)));
      if (from < to) ASpans.emplace_back(from, to);
    }
  }
}

} // namespace

TZRSimpleMotionInfoData::TZRSimpleMotionInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName) {
  const ZRPtr<IZRData> &d = AContext.Data;
  const ZRPtr<IZRVideoFrame> frame = AContext.SourceVideoFrame.As<IZRVideoFrame>();
  int32_t rotatedWidth = 0, rotatedHeight = 0;
  if (frame) {
    FRotateType = frame->GetDisplaySettings().FRotationType;
    rotatedWidth = frame->GetRotatedWidth();
    rotatedHeight = frame->GetRotatedHeight();
  }
  for (const ZRPtr<IZRData> &raw : d->ReadZRData("Motions")->ReadZRDatas()) {
    const ZRPtr<IZRData> item = raw ? raw : NewZRData();
    TZRSimpleMotionMask mask;
    if (item->IndexOf("Motion") >= 0) mask.FImage = CreateImageFromZRMem(item->ReadZRMem("Motion"));
    mask.FAlarmPercent = item->ReadDouble("AlarmPercent", 0);
    mask.FDetectPercent = item->ReadDouble("DetectPercent", 0);
    mask.FMask = ReadInt16MaskFromData(item->ReadZRData("Masks"));
    // A quarter turn swaps the source's sides; only quarter turns move the points.
    if (frame && (FRotateType == rt90 || FRotateType == rt270))
      RotateMaskPoints(mask.FMask, FRotateType, rotatedWidth, rotatedHeight);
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

void TZRSimpleMotionInfoData::ComposeMotionLayer(uint8_t *ABits, int32_t APitch) const {
  for (int32_t y = 0; y < FMaskHeight; ++y) std::memset(ABits + size_t(y) * size_t(APitch), 0, size_t(FMaskWidth) * 4);
  // The areas in texels: the local view is the mask itself.
  TZRMotionInfoRenderingData local =
      InitRenderingData(TZRDXRect(0, 0, float(FMaskWidth), float(FMaskHeight)), rt0, false);
  if (FRotateType == rt90 || FRotateType == rt270) local.FImageSize = TPoint{FMaskHeight, FMaskWidth};
  std::vector<TZRPointArray> areas;
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const TZRSimpleMotionMask &record : FData) {
    for (const TZRPointArray &polygon : record.FMask) {
      TZRPointArray texels;
      for (const TPoint &p : polygon) texels.push_back(VirtualPointToScreen(p, local));
      if (texels.size() >= 3) areas.push_back(std::move(texels));
    }
    // A record without areas opens the whole mask, for itself and the records after it.
    if (record.FMask.empty())
      areas.push_back({TPoint{0, 0}, TPoint{FMaskWidth, 0}, TPoint{FMaskWidth, FMaskHeight}, TPoint{0, FMaskHeight}});
    const ZRPtr<IZRImage> &image = record.FImage;
    if (!image) continue;
    const int32_t rows = std::min(FMaskHeight, image->GetHeight());
    const int32_t columns = std::min(FMaskWidth, image->GetWidth());
    for (int32_t y = 0; y < rows; ++y) {
      const auto *source = static_cast<const uint8_t *>(image->GetPtrOfPixelRow(y));
      if (!source) continue;
      RowSpans(areas, float(y) + 0.5f, columns, spans);
      auto *target = reinterpret_cast<uint32_t *>(ABits + size_t(y) * size_t(APitch));
      for (const auto &[from, to] : spans)
        for (int32_t x = from; x < std::min(to, columns); ++x)
          if (source[x] == 1) target[x] = ZRMotionPixelColor;
    }
  }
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
  TZRPanelPaper paper(ADirectX, ARenderData);
  for (const TZRSimpleMotionMask &mask : data.FData) RenderMaskAreas(mask.FMask, ARenderData, ADirectX, paper.Get());
  paper.Paint();
}

bool SimpleMotionCanShow() { return IsFeatureAvailable(zfDrawMotionInfos); }

constexpr uint32_t kMotionVertexColor = 0x00808080;

std::unique_ptr<TZRBaseDisplayDetector> MakeSimpleMotionDetector(const TGUID &ADetectorID,
                                                                 const ZRPtr<IZRMotionInfo> &AInfo,
                                                                 int32_t ASourceSurface, TZRDirectX *ADirectX) {
  return CreateDisplayDetectorOf<TZRSimpleMotionDisplayDetector>(ADetectorID, AInfo, ASourceSurface, ADirectX);
}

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
    .CreateDisplayDetector = &MakeSimpleMotionDetector,
};

TZRSimpleMotionDisplayDetector::TZRSimpleMotionDisplayDetector(const TGUID &ADetectorID,
                                                               const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                               int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRSecondDisplayDetector(SecondSimpleMotionKind, ADetectorID, AMotionInfo, ASourceSurface, ADirectX),
      FPoolUse("SimpleMotion" + std::to_string(ADirectX ? ADirectX->Adapter() : 0)) {}

void TZRSimpleMotionDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                          TZRBaseDisplayDetectorSettings *ASettings) {
  if (const auto *values = dynamic_cast<const TZRSecondSettingValues *>(ASettings))
    FShowMotioninfo = values->Value(soShowMotionInfos);
  if (FShowMotioninfo) {
    TZRSecondInfo *info = SecondInfoOf(FMotionInfo.Get());
    const auto *data = info ? dynamic_cast<const TZRSimpleMotionInfoData *>(info->SecondData()) : nullptr;
    if (!CanDrawMotionInfos() || !data || data->GetMaskCount() <= 0 || !ADirectX) return;
    const int32_t w = data->GetMaskWidth(), h = data->GetMaskHeight();
    const TPoint &limit = VideoFeatures.MaxTextureSize;
    TZRTexturePool *pool = FPoolUse.Pool();
    const bool fits = w > 0 && h > 0 && (limit.x <= 0 || w <= limit.x) && (limit.y <= 0 || h <= limit.y);
    const int32_t texture =
        pool && fits ? pool->GetTexture(ADirectX, w, h, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0) : -1;
    PZRDirectXTexture record = texture != -1 ? DirectXResourceMgr->GetTexture(texture) : nullptr;
    D3DLOCKED_RECT locked{};
    if (record && record->Texture && record->Texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
      data->ComposeMotionLayer(static_cast<uint8_t *>(locked.pBits), locked.Pitch);
      record->Texture->UnlockRect(0);
      TZRTextureLayerScope scope(ADirectX);
      ADirectX->SetFilter(false);
      ADirectX->SetTexture(texture);
      ADirectX->SetDestBlend(VideoFeatures.Blend_DestColor);
      ADirectX->SetAlphaTest(false);
      ADirectX->SetAlphaBlend(true);
      ADirectX->SetTextureAddressMode(kTextureAddressClamp);
      ADirectX->D3DDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      ADirectX->RenderTexturedRect(ARenderData.FPanel, kMotionVertexColor, ARenderData.FZoomRect);
    }
  }
  TZRSecondDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}
