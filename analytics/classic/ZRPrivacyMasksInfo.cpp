#include "analytics/classic/ZRPrivacyMasksInfo.h"

#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

#include "analytics/classic/ZRPolygonFill.h"
#include "display/ZRDirectXResourceMgr.h"
#include "display/ZRDisplayUtils.h"
#include "display/ZRVideoFeatures.h"
#include "overlay/ZRPaintPaper.h"
#include "overlay/ZRPaperMask.h"
#include "overlay/ZRPaperPoints.h"
#include "platform/text/Graphics.h"
#include "platform/win/SysUtils.h"
#include "video/ZRVideoMonitoring.h"

namespace {

constexpr uint32_t kTextureAddressWrap = 1;
constexpr uint32_t kZoneColor = 0xFFFFFF;
constexpr uint32_t kZoneBorderColor = 0x333333;
constexpr uint32_t kOpaque = 0xFF000000;
constexpr uint32_t kGDIBlack = 0xFF000000;
constexpr const char *kUnblankablePicture =
    "Privacy masks: the zones cannot be blanked in a picture of this layout";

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

// The whole of a picture AWidth x AHeight as one polygon of its pixels.
std::vector<TPoint> WholePicture(int32_t AWidth, int32_t AHeight) {
  return {{0, 0}, {AWidth, 0}, {AWidth, AHeight}, {0, AHeight}};
}

// ---- Reading the zones whole --------------------------------------------------------------------------------

// The item at AIndex when it is a node; nil for an item of any other type.
ZRPtr<IZRData> NodeItem(const ZRPtr<IZRData> &AList, int32_t AIndex) {
  return AList->GetDataType(AIndex) == dtZRData ? AList->ReadZRData(AIndex) : nullptr;
}

// The child AName when it is a node; nil when there is none; false when it is there but of another type.
bool ChildNode(const ZRPtr<IZRData> &AParent, const char *AName, ZRPtr<IZRData> &ANode) {
  const int32_t index = AParent->IndexOf(AName);
  ANode = nullptr;
  if (index < 0) return true;
  ANode = NodeItem(AParent, index);
  return ANode != nullptr;
}

// An Integer coordinate of a point node (0 when absent, as the format gives it); false for another type.
bool Coordinate(const ZRPtr<IZRData> &APoint, const char *AName, int32_t &AValue) {
  const int32_t index = APoint->IndexOf(AName);
  AValue = 0;
  if (index < 0) return true;
  if (APoint->GetDataType(index) != dtInteger) return false;
  AValue = APoint->ReadInteger(index);
  return true;
}

// One zone's "Masks" into AMask: false when a polygon or point is not a node, a coordinate is not an Integer,
// or the points run past what ABudget still allows. The lenient reader of the other detectors would read such
// parts as (0, 0) or stop there, which for a privacy zone would narrow what it hides.
bool ReadZoneWhole(const ZRPtr<IZRData> &AZone, int32_t &ABudget, TZRMask &AMask) {
  ZRPtr<IZRData> masks;
  if (!ChildNode(AZone, "Masks", masks)) return false;
  if (!masks) return true;
  for (int32_t i = 0; i < masks->GetCount(); ++i) {
    const ZRPtr<IZRData> polygon = NodeItem(masks, i);
    if (!polygon) return false;
    const int32_t n = polygon->GetCount();
    if (n > ABudget) return false;
    ABudget -= n;
    TZRPointArray points;
    points.reserve(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
      const ZRPtr<IZRData> point = NodeItem(polygon, k);
      TPoint p{};
      if (!point || !Coordinate(point, "X", p.x) || !Coordinate(point, "Y", p.y)) return false;
      points.push_back(p);
    }
    AMask.push_back(std::move(points));
  }
  return true;
}

// Every zone of "Zones" into AZones; false when any part cannot be read whole.
bool ReadZonesWhole(const ZRPtr<IZRData> &AData, std::vector<TZRMask> &AZones) {
  ZRPtr<IZRData> zones;
  if (!ChildNode(AData, "Zones", zones)) return false;
  if (!zones) return true;
  int32_t budget = ZRMaxPrivacyPoints;
  for (int32_t i = 0; i < zones->GetCount(); ++i) {
    const ZRPtr<IZRData> zone = NodeItem(zones, i);
    TZRMask mask;
    if (!zone || !ReadZoneWhole(zone, budget, mask)) return false;
    AZones.push_back(std::move(mask));
  }
  return true;
}

// The privacy texture over APanel through a paper whose polygons AAdd puts on it.
template <class F> void PaintWithPrivacyTexture(TZRDirectX *ADirectX, const TZRDXRect &APanel, F AAdd) {
  // The texture covers the picture fully whatever its alpha byte: blending stays off.
  ADirectX->SetTexture(ADirectX->PrivacyZoneTextureID());
  ADirectX->SetAlphaTest(false);
  ADirectX->SetAlphaBlend(false);
  ADirectX->SetTextureAddressMode(kTextureAddressWrap);
  try {
    TZRVirtualPaper paper(ADirectX->Owner(), TRect(APanel), pmPolygon, false);
    paper.FUseCurrentTexture = true;
    SetPaperTextureTiling(SafeRound(APanel.FDims.y / 4));
    AAdd(paper);
    paper.SetSelected(nullptr);
    // An adapter with neither the stencil nor the mask-texture fill would show the zones as outlines, and what
    // they hide between them: the zones go through the mask texture there.
    if (VideoFeatures.PolygonDrawType != pdtStencil && VideoFeatures.PolygonDrawType != pdtBitmap) {
      paper.SetDirectX(ADirectX);
      paper.RenderPolysWithBitmap();
    }
    paper.Paint(ADirectX, APanel);
  } catch (...) {
    ADirectX->SetTexture(-1);
    throw;
  }
  ADirectX->SetTexture(-1);
}

std::unique_ptr<TZRClassicInfoData> ReadPrivacyMasksData(const TZRClassicReadContext &AContext) {
  return std::make_unique<TZRPrivacyMasksInfoData>(AContext.Kind, AContext.Data, AContext.SourceVideoFrame);
}

// The rotation tag of the decoded picture on the info's source surface: the turn its decoder really gave it.
std::optional<TZRRotationType> ShownPictureTurn(IZRMotionInfo &AInfo) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  if (!mgr || AInfo.GetSourceSurface() < 0) return std::nullopt;
  mgr->Lock();
  TZRFinally unlock([mgr] { mgr->UnLock(); });
  const PZRDirectXSurface rec = mgr->GetSurface(AInfo.GetSourceSurface());
  if (!rec || rec->Deleted) return std::nullopt;
  return rec->ImageData.RotationType;
}

void RenderPrivacyMasks(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  TZRPrivacyMasksInfoData &data = AInfo.DataAs<TZRPrivacyMasksInfoData>();
  if (const std::optional<TZRRotationType> shown = ShownPictureTurn(AInfo)) data.SetShownTurn(*shown);
  data.Draw(ADirectX, ARenderData);
}

} // namespace

TZRPrivacyMasksInfoData::TZRPrivacyMasksInfoData(const TZRClassicKind &AKind, const ZRPtr<IZRData> &AData,
                                                 const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRClassicInfoData(AKind) {
  if (const ZRPtr<IZRVideoFrame> frame = ASourceVideoFrame.As<IZRVideoFrame>())
    UpdateRotationData(frame->GetDisplaySettings().FRotationType, frame->GetRotatedWidth(), frame->GetRotatedHeight());
  if (!AData) return;
  bool whole = false;
  try {
    whole = ReadZonesWhole(AData, FZones);
  } catch (const std::exception &) {
    // A part the container cannot give is a part not read.
  }
  if (!whole) {
    FZones.clear();
    FCoversWholePicture = true;
  }
}

void TZRPrivacyMasksInfoData::UpdateRotationData(TZRRotationType ARotateType, int32_t ARotatedWidth,
                                                 int32_t ARotatedHeight) {
  FRotateType = ARotateType;
  FRotatedWidth = ARotatedWidth;
  FRotatedHeight = ARotatedHeight;
}

void TZRPrivacyMasksInfoData::RotateMasks(const TZRMotionInfoRenderingData *ARenderData) {
  if (ARenderData && ARenderData->FRotationType != rt0) {
    const TTurnRequest request = TurnRequestOf(*ARenderData);
    // The turn a picture is shown with comes with every draw of it: once the zones have it, drawing the same
    // picture again must not turn them by another quarter (and uncover what they hid).
    if (FRotateType == rt0 && FTurnTaken == request) return;
    UpdateRotationData(request.Type, request.Width, request.Height);
    FTurnTaken = request;
  }
  TurnZones(FZones, FShownTurn, FRotatedWidth, FRotatedHeight);
  FRotateType = rt0;
}

void TZRPrivacyMasksInfoData::TurnZones(std::vector<TZRMask> &AZones, std::optional<TZRRotationType> AShownTurn,
                                        int32_t ARotatedWidth, int32_t ARotatedHeight) const {
  if (FRotateType == rt0) return;
  // The turned picture is ARotatedWidth x ARotatedHeight; a quarter turn swaps the source's sides.
  const bool quarter = FRotateType == rt90 || FRotateType == rt270;
  const int32_t sourceWidth = quarter ? ARotatedHeight : ARotatedWidth;
  const int32_t sourceHeight = quarter ? ARotatedWidth : ARotatedHeight;
  // Without knowing the picture, only quarter turns move the zones.
  const TZRRotationType turn = AShownTurn.value_or(FRotateType);
  for (TZRMask &zone : AZones) {
    if (AShownTurn && turn == rt180)
      HalfTurnMaskPoints(zone, sourceWidth, sourceHeight);
    else
      RotateMaskPoints(zone, turn, sourceHeight, sourceWidth);
  }
}

TZRPrivacyMasksInfoData::TTurnRequest
TZRPrivacyMasksInfoData::TurnRequestOf(const TZRMotionInfoRenderingData &ARenderData) {
  const bool sized = ARenderData.FImageSize.x > 0 && ARenderData.FImageSize.y > 0;
  return {ARenderData.FRotationType, sized ? ARenderData.FImageSize.x : SafeRound(ARenderData.FPanel.FDims.x),
          sized ? ARenderData.FImageSize.y : SafeRound(ARenderData.FPanel.FDims.y)};
}

void TZRPrivacyMasksInfoData::DrawTurned(const TZRMotionInfoRenderingData *ARenderData,
                                         const std::function<void()> &ADraw) {
  // Most draws have no turn to take: nothing to keep then.
  const bool asks = ARenderData && ARenderData->FRotationType != rt0 &&
                    !(FRotateType == rt0 && FTurnTaken == TurnRequestOf(*ARenderData));
  if (FRotateType == rt0 && !asks) {
    ADraw();
    return;
  }
  // What the turn changes, kept (the copy is made before anything changes) to be put back if the draw fails.
  std::vector<TZRMask> zones = FZones;
  const TZRRotationType rotateType = FRotateType;
  const int32_t rotatedWidth = FRotatedWidth, rotatedHeight = FRotatedHeight;
  const std::optional<TTurnRequest> turnTaken = FTurnTaken;
  RotateMasks(ARenderData);
  try {
    ADraw();
  } catch (...) {
    FZones = std::move(zones);
    FRotateType = rotateType;
    FRotatedWidth = rotatedWidth;
    FRotatedHeight = rotatedHeight;
    FTurnTaken = turnTaken;
    throw;
  }
}

void TZRPrivacyMasksInfoData::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (FCoversWholePicture) {
    DrawPrivacyCover(ADirectX, ARenderData.FPanel);
    return;
  }
  if (ARenderData.FCanRotate)
    DrawTurned(&ARenderData, [&] { DrawZones(ADirectX, ARenderData); });
  else
    DrawZones(ADirectX, ARenderData);
}

void TZRPrivacyMasksInfoData::DrawZones(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  // Drawn in part they would uncover what the rest hides: zones beyond what a frame can draw cover it all.
  int32_t polygons = 0;
  const TZRDXRect &panel = ARenderData.FPanel;
  const double limit = ZRMaxPrivacyPanels * std::max(1.0, double(panel.GetWidth()) * double(panel.GetHeight()));
  double work = 0;
  for (const TZRMask &zone : FZones) {
    int32_t own = 0;
    work += MaskWholeWork(zone, ARenderData, own);
    polygons += own;
    if (work > limit || polygons > ZRMaxPrivacyPolygons) {
      DrawPrivacyCover(ADirectX, panel);
      return;
    }
  }
  PaintWithPrivacyTexture(ADirectX, panel, [&](TZRVirtualPaper &APaper) {
    // Opaque whatever the info's alpha: the paper's fill blends a polygon by its colour's alpha byte, and a
    // zone drawn with less would let what it hides show through.
    for (const TZRMask &zone : FZones)
      RenderMaskAreasColored(zone, ARenderData, ADirectX, &APaper, kOpaque | kZoneColor,
                             kOpaque | kZoneBorderColor, TZRMaskBound::Whole);
  });
}

bool TZRPrivacyMasksInfoData::HasSomethingToBlank() const {
  if (FCoversWholePicture) return true;
  bool any = false;
  ForEachPolygon(FZones, [&](const TZRPointArray &) { any = true; });
  return any;
}

void TZRPrivacyMasksInfoData::DrawToRGBRCImage(IZRImage *AImage, const TZRMotionInfoRenderingData &ARenderData) {
  if (AImage && !CanFillARGB32(AImage) && HasSomethingToBlank())
    throw EArgumentException(kUnblankablePicture);
  if (FCoversWholePicture) {
    if (AImage) FillPolygonARGB32(AImage, WholePicture(AImage->GetWidth(), AImage->GetHeight()));
    return;
  }
  auto fill = [&] {
    ForEachPolygon(FZones, [&](const TZRPointArray &APolygon) {
      std::vector<TPoint> points;
      for (const TPoint &p : APolygon) points.push_back(ToPanelPicture(p, ARenderData));
      FillPolygonARGB32(AImage, points);
    });
  };
  if (ARenderData.FCanRotate)
    DrawTurned(&ARenderData, fill);
  else
    fill();
}

void TZRPrivacyMasksInfoData::DrawGDI(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData) {
  if (ARenderData.FCanRotate)
    DrawTurned(&ARenderData, [&] { DrawGDIZones(ABitmap, ARenderData); });
  else
    DrawGDIZones(ABitmap, ARenderData);
}

void TZRPrivacyMasksInfoData::DrawGDIZones(TBitmap &ABitmap, const TZRMotionInfoRenderingData &ARenderData) {
  if (ABitmap.Empty()) return;
  TBitmap copy;
  const bool direct = ABitmap.BitsPerPixel() == 32;
  if (!direct) {
    copy.Assign(ABitmap);
    copy.SetPixelFormat(pf32bit);
  }
  TBitmap &target = direct ? ABitmap : copy;
  if (FCoversWholePicture)
    MaskFillBitmap(target, kGDIBlack);
  else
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
  if (AFrame && !CanFillYUV420(AFrame) && HasSomethingToBlank())
    throw EArgumentException(kUnblankablePicture);
  if (FCoversWholePicture) {
    if (AFrame) FillPolygonYUV420(AFrame, WholePicture(AFrame->width, AFrame->height));
    return;
  }
  DrawTurned(nullptr, [&] {
    if (!AFrame) return;
    ForEachPolygon(FZones, [&](const TZRPointArray &APolygon) {
      std::vector<TPoint> points;
      for (const TPoint &p : APolygon) points.push_back(PixelPointFromVirtual(p, AFrame->width));
      FillPolygonYUV420(AFrame, points);
    });
  });
}

bool TZRPrivacyMasksInfoData::BlankInSurface(IDirect3DSurface9 *ASurface,
                                             std::optional<TZRRotationType> AShownTurn) const {
  if (FCoversWholePicture) return BlankWholeSurface(ASurface);
  D3DSURFACE_DESC desc{};
  if (!ASurface || FAILED(ASurface->GetDesc(&desc))) return false;
  const int32_t width = int32_t(desc.Width);
  // The zones where the panel will draw them on this picture: a turn still pending is taken as drawing takes it.
  std::vector<TZRMask> zones = FZones;
  TurnZones(zones, AShownTurn ? AShownTurn : FShownTurn, FRotatedWidth > 0 ? FRotatedWidth : width,
            FRotatedHeight > 0 ? FRotatedHeight : int32_t(desc.Height));
  std::vector<std::vector<TPoint>> polygons;
  ForEachPolygon(zones, [&](const TZRPointArray &APolygon) {
    std::vector<TPoint> &points = polygons.emplace_back();
    points.reserve(APolygon.size());
    for (const TPoint &p : APolygon) points.push_back(PixelPointFromVirtual(p, width));
  });
  return FillPolygonsInSurface(ASurface, polygons);
}

bool BlankWholeSurface(IDirect3DSurface9 *ASurface) {
  D3DSURFACE_DESC desc{};
  if (!ASurface || FAILED(ASurface->GetDesc(&desc))) return false;
  const std::vector<std::vector<TPoint>> whole = {WholePicture(int32_t(desc.Width), int32_t(desc.Height))};
  return FillPolygonsInSurface(ASurface, whole);
}

void DrawPrivacyCover(TZRDirectX *ADirectX, const TZRDXRect &APanel) {
  if (!ADirectX) return;
  // Whole pixels outwards, so that no pixel the panel touches is left out.
  const int32_t left = SafeRound(std::floor(APanel.FLeft)), top = SafeRound(std::floor(APanel.FTop));
  const int32_t right = SafeRound(std::ceil(APanel.FRight)), bottom = SafeRound(std::ceil(APanel.FBottom));
  PaintWithPrivacyTexture(ADirectX, APanel, [&](TZRVirtualPaper &APaper) {
    APaper.AddPolygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, false,
                      kOpaque | kZoneColor, kOpaque | kZoneBorderColor);
  });
}

const TZRClassicKind ClassicPrivacyMasksKind{
    .Name = SPrivacyMaskClassName,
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
