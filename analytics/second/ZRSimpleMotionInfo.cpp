#include "analytics/second/ZRSimpleMotionInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "analytics/second/SecondRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRVideoFeatures.h"
#include "runtime/ZRLockGuard.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperPoints.h"
#include "video/ZRVideoMonitoring.h"

namespace {

std::atomic<bool> GMapSizeLogged{false};
std::atomic<bool> GPassesLogged{false};
std::atomic<bool> GRecordsLogged{false};

// Each record's map is stencilled through every area gathered so far, each area a pass over the pixels of its
// box (at most the whole layer), so the passes grow with the square of the records. The bound sits at four
// times what an ordinary heavy frame takes, 6 records of 2 areas (42 passes) on a map of up to 640 x 360: on a
// device that blends in software a pass over such a map costs several milliseconds, so the layer stays within
// a few frames' worth of work whatever a record lists. A pass over a larger map counts for as many passes as the
// ordinary map goes into it. Past the bound a frame's remaining records are left out, with one debug line.
constexpr int64_t kOrdinaryLayerPasses = 2 * (ZRMotionRecordsOrdinary * (ZRMotionRecordsOrdinary + 1) / 2);
constexpr int64_t kOrdinaryLayerTexels = 640 * 360;
constexpr int64_t kMaxMotionLayerWork = 4 * kOrdinaryLayerPasses * kOrdinaryLayerTexels;

// Texture coordinates of the four corners of the stencil fill for a layer turned a quarter to the right and
// to the left.
const std::vector<D3DXVECTOR2> kRightRotatedTextCoords = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
const std::vector<D3DXVECTOR2> kLeftRotatedTextCoords = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
constexpr uint32_t kAreaWhite = 0xFFFFFFFF;
constexpr uint32_t kInvertedFill = 0xC0404040;

std::string PoolNameOf(const TZRDirectX *ADirectX) {
  return "SimpleMotion" + std::to_string(ADirectX ? ADirectX->Adapter() : 0);
}

// Whether ATarget names a live render-target texture of ADirectX's own device, the only kind the layer can be
// drawn into: with any other (another device's, a texture that is no target, a deleted or a missing ID) the
// activation changes nothing, and the clear and the fills would land on the frame the device is drawing.
bool DrawableTarget(TZRDirectX *ADirectX, int32_t ATarget) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr) return false;
  TZRLockGuard lock(*mgr);
  const PZRDirectXTexture record = mgr->GetTexture(ATarget);
  return record && !record->Deleted && record->Texture && record->DirectX == ADirectX &&
         (record->Usage & D3DUSAGE_RENDERTARGET) && record->Pool == D3DPOOL_DEFAULT;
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
  // Each record read costs its map's decoding, and each one drawn a fill of the whole layer texture besides its
  // passes: records past what one frame's layer takes are not read.
  const ZRPtr<IZRData> motions = d->ReadZRData("Motions");
  const int32_t count = std::min(motions->GetCount(), ZRMaxMotionRecords);
  if (motions->GetCount() > count)
    LogOSDLimitOnce(GRecordsLogged, "Motion maps: more records than one frame's layer takes; the rest not read");
  FData.reserve(size_t(count));
  for (int32_t k = 0; k < count; ++k) {
    const ZRPtr<IZRData> raw = motions->ReadZRData(k);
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
    FScreenPoly = {TPoint{0, 0}, TPoint{width, 0}, TPoint{width, height}, TPoint{0, height}};
  } else if (width != 0 || height != 0) {
    LogOSDLimitOnce(GMapSizeLogged, "Motion maps: \"Resolution\" outside 1..4096; no maps drawn");
  }
}

float TZRSimpleMotionInfoData::GetDetectRatio(int32_t AMaskIndex) const {
  if (AMaskIndex < 0 || AMaskIndex >= GetMaskCount()) return 0;
  return static_cast<float>(FData[size_t(AMaskIndex)].FDetectPercent);
}

void TZRSimpleMotionInfoData::DrawToTexture(TZRDirectX *ADirectX, int32_t ATarget, uint32_t) const {
  if (!ADirectX || FMaskWidth <= 0 || FMaskHeight <= 0) return;
  // The areas in texels: the local view is the mask itself (turned back when the picture is).
  TZRMotionInfoRenderingData local =
      InitRenderingData(TZRDXRect(0, 0, float(FMaskWidth), float(FMaskHeight)), rt0, false);
  if (FRotateType == rt90 || FRotateType == rt270) local.FImageSize = TPoint{FMaskHeight, FMaskWidth};
  if (!DrawableTarget(ADirectX, ATarget)) return;
  const int32_t activated = ADirectX->RenderTargetStackCount();
  ADirectX->ActivateRenderTargetTexture(ATarget);
  // Only an activation that took is undone, and only then is anything drawn.
  if (ADirectX->RenderTargetStackCount() == activated) return;
  TZRFinally deactivate([ADirectX, ATarget] { ADirectX->DeActivateRenderTargetTexture(ATarget); });
  ADirectX->ClearTarget(0);
  TZRVirtualPaper paper(ADirectX->Owner(), Rect(0, 0, FMaskWidth, FMaskHeight), pmPolygon, false);
  paper.FUseCurrentTexture = true;
  paper.FStencilTextureMode = true;
  if (FRotateType == rt90) paper.SetStencilTextureCoors(kRightRotatedTextCoords);
  if (FRotateType == rt270) paper.SetStencilTextureCoors(kLeftRotatedTextCoords);
  paper.SetDirectX(ADirectX, false);
  TZRTexturePool *pool = DirectXResourceMgr ? DirectXResourceMgr->GetTexturePool(PoolNameOf(ADirectX)) : nullptr;
  const TPoint &limit = VideoFeatures.MaxTextureSize;
  const bool fits = (limit.x <= 0 || FMaskWidth <= limit.x) && (limit.y <= 0 || FMaskHeight <= limit.y);
  const int64_t passWork = std::max(int64_t(FMaskWidth) * FMaskHeight, kOrdinaryLayerTexels);
  int64_t work = 0;
  for (int32_t i = 0; i < GetMaskCount(); ++i) {
    const TZRSimpleMotionMask &record = FData[size_t(i)];
    if (!pool || !record.FImage || !fits) continue;
    // Every record fills the one pooled texture in turn.
    const int32_t texture =
        pool->GetTexture(ADirectX, FMaskWidth, FMaskHeight, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, 0);
    PZRDirectXTexture entry = texture != -1 ? DirectXResourceMgr->GetTexture(texture) : nullptr;
    D3DLOCKED_RECT locked{};
    if (!entry || !entry->Texture || entry->Texture->LockRect(0, &locked, nullptr, 0) != D3D_OK) continue;
    FillMotionTexels(i, static_cast<uint8_t *>(locked.pBits), locked.Pitch);
    entry->Texture->UnlockRect(0);
    TZRTextureLayerScope scope(ADirectX);
    ADirectX->SetTexture(texture);
    ADirectX->SetAlphaTest(false);
    ADirectX->SetAlphaBlend(true);
    ADirectX->SetDestBlend(VideoFeatures.Blend_DestColor);
    ADirectX->SetTextureAddressMode(kTextureAddressClamp);
    ADirectX->D3DDevice()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    // The areas stay on the paper: a record's map shows through the areas of every record up to it.
    if (!record.FMask.empty())
      // The layer's passes have a budget of their own (below), so the record's areas may together cover the map
      // many times; each on its own is held to the mask bound, as its fan's triangles are the work of its pass.
      RenderMaskAreasColored(record.FMask, local, ADirectX, &paper, kAreaWhite, kAreaWhite,
                             TZRMaskBound::EachPolygon);
    else
      paper.AddPolygon(std::vector<TPoint>(FScreenPoly.begin(), FScreenPoly.end()), false, kAreaWhite, kAreaWhite);
    work += int64_t(paper.GetObjectCount()) * passWork;
    if (work > kMaxMotionLayerWork) {
      LogOSDLimitOnce(GPassesLogged, "Motion maps: more areas than one frame's layer takes; the rest left out");
      break;
    }
    paper.RenderPolysWithStencil();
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

// The areas of every record in the paper's own colours; inverted, the outside of them darkened.
void DrawSimpleMotion(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!AInfo.Option(soShowMask)) return;
  const auto &data = AInfo.DataAs<TZRSimpleMotionInfoData>();
  const auto *simple = dynamic_cast<TZRSimpleMotionInfo *>(&AInfo);
  const bool inverted = simple && simple->InvertMode();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  paper->FInvertPolygonMode = inverted;
  for (const TZRSimpleMotionMask &mask : data.FData) {
    if (inverted)
      RenderMaskAreasColored(mask.FMask, ARenderData, ADirectX, paper.Get(), kInvertedFill, 0);
    else
      RenderMaskAreas(mask.FMask, ARenderData, ADirectX, paper.Get());
  }
  paper.Paint();
}

bool SimpleMotionCanShow() { return IsFeatureAvailable(zfDrawMotionInfos); }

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
    .CreateInfo = &ConstructMotionInfo<TZRSimpleMotionInfo>,
};

TZRSimpleMotionDisplayDetector::TZRSimpleMotionDisplayDetector(const TGUID &ADetectorID,
                                                               const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                               int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRSecondDisplayDetector(SecondSimpleMotionKind, ADetectorID, AMotionInfo, ASourceSurface, ADirectX),
      FPoolUse(PoolNameOf(ADirectX)) {}

TZRSimpleMotionDisplayDetector::~TZRSimpleMotionDisplayDetector() { DeleteMotionTexture(); }

void TZRSimpleMotionDisplayDetector::DeleteMotionTexture() {
  if (FMotionInfoTextureID != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteTexture(FMotionInfoTextureID);
  FMotionInfoTextureID = -1;
}

void TZRSimpleMotionDisplayDetector::PrepareMotionInfoTexture(int32_t AWidth, int32_t AHeight) {
  if (FSurfaceSize == TSize{AWidth, AHeight}) return;
  DeleteMotionTexture();
  // The size is remembered only with a layer made for it, so that a making that failed (out of memory, a device
  // that refused) is tried again by the next draw instead of leaving the detector without a layer.
  FSurfaceSize = TSize{-1, -1};
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  const TPoint &limit = VideoFeatures.MaxTextureSize;
  if (!mgr || !FDirectX || AWidth <= 0 || AHeight <= 0 || (limit.x > 0 && AWidth > limit.x) ||
      (limit.y > 0 && AHeight > limit.y))
    return;
  // The layer is stencilled while it is the target: it gets a depth-stencil surface of its own size.
  mgr->SetCreateDepthSencilForRenderTarget(true);
  TZRFinally off([mgr] { mgr->SetCreateDepthSencilForRenderTarget(false); });
  int32_t made = -1;
  if (FAILED(mgr->CreateTexture(FDirectX, uint32_t(AWidth), uint32_t(AHeight), 1, D3DUSAGE_RENDERTARGET,
                                D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, made)) ||
      made == -1)
    return;
  FMotionInfoTextureID = made;
  FSurfaceSize = TSize{AWidth, AHeight};
}

void TZRSimpleMotionDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                          TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ShowsAnything(ARenderData)) return;
  const ZRPtr<IZRSimpleMotionInfo> info = FMotionInfo.As<IZRSimpleMotionInfo>();
  if (FInvertMode) {
    if (info) info->ShowInverted();
  } else {
    if (const auto *values = dynamic_cast<const TZRSecondSettingValues *>(ASettings))
      FShowMotioninfo = values->Value(soShowMotionInfos);
    if (FShowMotioninfo) {
      if (!CanDrawMotionInfos() || !info || info->GetMaskCount() <= 0 || !ADirectX) return;
      PrepareMotionInfoTexture(info->GetMaskWidth(), info->GetMaskHeight());
      if (FMotionInfoTextureID != -1) {
        info->DrawToTexture(ADirectX, FMotionInfoTextureID, ZRMotionPixelColor);
        DrawMotionLayerTexture(ADirectX, FMotionInfoTextureID, ARenderData);
      }
    }
  }
  TZRSecondDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}
