#include "analytics/ZRTrackerInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/ZRMotionInfoRecipes.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/zrlib/ZRLib.h"

namespace {

// Display texts of the tracker's options (kept together so that they can be translated).
constexpr const char *SShowAdvancedInfo = "Show advanced info";
constexpr const char *SShowMask = "Show mask";
constexpr const char *SShowPaths = "Show paths";
constexpr const char *SShowObjectType = "Show object type";

D3DXVECTOR2 BoxCentre(const TRect &ARect) {
  return D3DXVECTOR2(float((double(ARect.left) + ARect.right) / 2),
                     float((double(ARect.top) + ARect.bottom) / 2));
}

} // namespace

// ---- Data -------------------------------------------------------------------------------------------------

TZRTrackerInfoData::TZRTrackerInfoData(const ZRPtr<IZRData> &AData) {
  const ZRPtr<IZRData> track = AData ? AData->ReadZRData("TrackInfo") : NewZRData();
  FOSD = track->ReadText("OSD", "");
  FStatus = track->ReadString("Status", "Disabled");
  // Item by item, with the lists sized once: no list of the items is made, and no list regrows.
  const ZRPtr<IZRData> figures = track->ReadZRData("Figures");
  const int32_t count = figures->GetCount();
  FFigures.reserve(size_t(count));
  FFigureKeys.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TZRFigure> figure = TZRFigure::Create(figures->ReadZRData(i), "ID");
    FFigureKeys.push_back(static_cast<int32_t>(figure->ID()));
    FFigures.push_back(std::move(figure));
  }
  FHDContent.HDData = track->ReadZRData("SelectiveHD");
  for (const ZRPtr<IZRData> &item : FHDContent.HDData->ReadZRData("HDRectList")->ReadZRDatas())
    FHDContent.HDRectList.push_back(Rect(item->ReadInteger("x1", 0), item->ReadInteger("y1", 0),
                                         item->ReadInteger("x2", 0), item->ReadInteger("y2", 0)));
  const ZRPtr<IZRData> resolution = FHDContent.HDData->ReadZRData("HDInfo")->ReadZRData("Resolution");
  FHDContent.HDResolution.cx = resolution->ReadInteger("Width", 0);
  FHDContent.HDResolution.cy = resolution->ReadInteger("Height", 0);
  FHDContent.HDContent = FHDContent.HDData->ReadZRData("HDContent");
  FAreas = ReadMaskFromData(track->ReadZRData("Areas"));
  FDebugImages = track->ReadZRData("DebugImages");
}

TZRFigure *TZRTrackerInfoData::FigureByIndex(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < FigureCount() ? FFigures[size_t(AIndex)].get() : nullptr;
}

int32_t TZRTrackerInfoData::IndexOfFigure(int32_t AKey) const {
  const auto it = std::find(FFigureKeys.begin(), FFigureKeys.end(), AKey);
  return it == FFigureKeys.end() ? -1 : int32_t(it - FFigureKeys.begin());
}

TZRFigure *TZRTrackerInfoData::FigureByID(int32_t AKey) const {
  return FigureByIndex(IndexOfFigure(AKey));
}

// ---- Info -------------------------------------------------------------------------------------------------

const TZRMotionInfoClass TZRTrackerInfo::Class{
    .MotionInfoClassName = "Tracker",
    .ClassName = "TZRTrackerInfo",
    .InterfaceID = IZRTrackerInfo::IID,
    .Create = &ConstructMotionInfo<TZRTrackerInfo>,
    .SupportKorviZoom = true,
};

TZRTrackerInfo::TZRTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                               const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame),
      FData(std::make_unique<TZRTrackerInfoData>(AData ? AData->ReadZRData("Data") : nullptr)) {}

void TZRTrackerInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !CanShow()) return;
  TZRInfoDrawScope scope(ADirectX);
  if (FShowMask) DrawMaskAreas(ADirectX, ARenderData, FData->Areas());
  if (FShowOSD) DrawPanelText(ADirectX, ARenderData, FData->OSD());
  if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

void TZRTrackerInfo::DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  DrawAllFigures(FData->Figures(), ADirectX, ARenderData, FFigureRenderOptions);
}

std::vector<TPoint> TZRTrackerInfo::GetAreaPolygon(int32_t AWidth, int32_t AHeight) {
  const TZRMask &areas = FData->Areas();
  if (areas.empty()) return {Point(0, 0), Point(AWidth, 0), Point(AWidth, AHeight), Point(0, AHeight)};
  std::vector<TPoint> points;
  points.reserve(areas.front().size());
  for (const TPoint &p : areas.front())
    points.push_back(PixelPointFromVirtual(p, AWidth));
  return points;
}

// ---- Settings ---------------------------------------------------------------------------------------------

TZRBoolSettingRows<TZRTrackerDisplayDetectorSettings> TZRTrackerDisplayDetectorSettings::SettingRows() {
  using S = TZRTrackerDisplayDetectorSettings;
  static constexpr TZRBoolSettingRow<S> rows[] = {
      {"ShowOSD", &S::FShowOSD, false, SShowAdvancedInfo, idShowOSD},
      {"ShowMask", &S::FShowMask, true, SShowMask, idShowMask},
      {"ShowPaths", &S::FShowPaths, true, SShowPaths, idShowPaths},
      {"ShowObjectType", &S::FShowObjectType, true, SShowObjectType, idShowObjectType},
  };
  return rows;
}

// ---- Paths ------------------------------------------------------------------------------------------------

uint32_t TZRFigurePathCore::PathColorOfID(int64_t AID) {
  const int64_t n = int64_t(PathPalette.size());
  return PathPalette[size_t(((AID % n) + n) % n)];
}

float TZRFigurePathCore::PathPointSpacing() {
  // Six pixels of a 320-pixel-wide picture, in virtual units.
  static const float spacing = float(zrlib_getVirtualXByPixelX(6, 320));
  return spacing;
}

void TZRFigurePathCore::AddCentre(const TRect &ABox) {
  const D3DXVECTOR2 centre = BoxCentre(ABox);
  FAvgPoint.x += centre.x;
  FAvgPoint.y += centre.y;
  ++FAvgPointCount;
  if (FAvgPointCount < PointAverageCount) {
    if (FPointCount == 0) {
      FPath[0] = centre;
      FPointCount = 1;
    }
    return;
  }
  const D3DXVECTOR2 candidate(FAvgPoint.x / float(FAvgPointCount), FAvgPoint.y / float(FAvgPointCount));
  // A point too close to one of the last six is dropped; the centres keep adding up, so the next update tests
  // the average of all of them.
  const float spacing = PathPointSpacing();
  for (int32_t i = std::max(0, FPointCount - 6); i < FPointCount; ++i)
    if (DistanceBetweenVectors(candidate, FPath[size_t(i)]) < spacing) return;
  FPath[size_t(FPointCount)] = candidate;
  if (FPointCount == MaxPathPoints)
    std::copy(FPath.begin() + 1, FPath.begin() + MaxPathPoints + 1, FPath.begin());
  else
    ++FPointCount;
  FAvgPoint = D3DXVECTOR2(0, 0);
  FAvgPointCount = 0;
}

void TZRFigurePathCore::Mark(TMarkType AMark, uint64_t ANow) {
  if (AMark == mkDelete && FMark == mkOk) FMarkToDeleteTime = ANow;
  FMark = AMark;
}

bool TZRFigurePathCore::NeedToDelete(uint64_t ANow, uint64_t ADelay) const {
  return FMark == mkDelete && FMarkToDeleteTime != 0 && ANow > FMarkToDeleteTime &&
         ANow - FMarkToDeleteTime > ADelay;
}

void TZRFigurePathCore::AssignCore(const TZRFigurePathCore &ASource) {
  FMark = ASource.FMark;
  FTracked = ASource.FTracked;
  FAvgPoint = ASource.FAvgPoint;
  FPrevBound = ASource.FPrevBound;
  FPathWidth = ASource.FPathWidth;
  FPointCount = ASource.FPointCount;
  FAvgPointCount = ASource.FAvgPointCount;
  FMarkToDeleteTime = ASource.FMarkToDeleteTime;
  FPath = ASource.FPath;
  FPathColor = 0;
}

TZRTrackerDisplayDetector::TFigurePath::TFigurePath(TZRTrackerDisplayDetector &ASource,
                                                    const TZRFigure &AFigure)
    : TZRFigurePathCore(static_cast<int32_t>(AFigure.ID())), FSource(ASource) {
  Update(AFigure);
}

void TZRTrackerDisplayDetector::TFigurePath::Update(const TZRFigure &AFigure) {
  if (FPathColor == 0) FPathColor = PathColorOfID(AFigure.ID());
  FTracked = AFigure.Tracked();
  FPrevBound = TZRDXRect(AFigure.Rect());
  FPathWidth = FSource.FPathWidth;
  if (FSource.FGDI.Active()) FPathWidth = TZRTrackerGDITarget::PathWidthOfType(AFigure.ObjectType(), FPathWidth);
  AddCentre(AFigure.Rect());
}

void TZRTrackerDisplayDetector::TFigurePath::DrawPath(TZRDirectX *ADirectX,
                                                      const TZRMotionInfoRenderingData &ARenderData,
                                                      TZRMemImage *AImage) {
  if (FPointCount < 2) return;
  if (!FSource.FGDI.Active() && FMark == mkDelete) return;
  const uint32_t color = FSource.FOverridePathColor != 0 ? FSource.FOverridePathColor : FPathColor;
  // The path ends in the object: the box centre follows when the last point lies outside the box.
  // Fifty objects draw a path each per frame: the list's buffer is reused on the drawing thread.
  thread_local TZRScreenVertexList vertices;
  BuildFigurePathVertices(ARenderData, FPrevBound, Points(), FPathColor, vertices);
  if (vertices.size() < 2) return;
  RenderPath(ADirectX, float(FPathWidth), true, vertices.data(), int32_t(vertices.size()), color, AImage, 0,
             false);
}

// ---- Display detector -------------------------------------------------------------------------------------

TZRTrackerDisplayDetector::TZRTrackerDisplayDetector(const TGUID &ADetectorID,
                                                     const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                     int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRSettingsDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX) {}

void TZRTrackerDisplayDetector::SetTickSource(TZRTickSource ASource) {
  FTickSource = std::move(ASource);
}

uint64_t TZRTrackerDisplayDetector::CurrentTick() const {
  return FTickSource ? FTickSource() : GetTickCount64();
}

uint64_t FigurePathTime(TUTCTime AFrameTime, const TZRTickSource &ATickSource) {
  // A frame time is a count of milliseconds since 1601: any real one is far above zero.
  if (AFrameTime > 0) return uint64_t(AFrameTime);
  return ATickSource ? ATickSource() : GetTickCount64();
}

TZRTrackerDisplayDetector::TFigurePath *TZRTrackerDisplayDetector::PathByID(int32_t AKey) const {
  for (const auto &path : FFigurePaths)
    if (path->ID() == AKey) return path.get();
  return nullptr;
}

void TZRTrackerDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  TZRSettingsDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  const ZRPtr<IZRTrackerInfo> info = AMotionInfo.As<IZRTrackerInfo>();
  if (!info) return;
  if (FDeleteFigures) {
    const uint64_t now = PathTime();
    for (size_t i = FFigurePaths.size(); i-- > 0;) {
      TFigurePath &path = *FFigurePaths[i];
      if (info->IndexOfFigure(path.ID()) != -1) {
        path.Mark(mkOk);
        continue;
      }
      path.Mark(mkDelete);
      bool expired;
      if (FGDI.Active()) {
        expired = path.NeedToDeleteGDI(now);
        // A vanished path is burnt into the GDI target before it goes.
        if (expired && FGDI.BurnsPaths()) path.DrawPath(FDirectX, FGDI.RenderingData, FGDI.Image);
      } else {
        expired = path.NeedToDelete(now);
      }
      if (expired) FFigurePaths.erase(FFigurePaths.begin() + std::ptrdiff_t(i));
    }
  }
  for (int32_t i = 0, n = info->GetFigureCount(); i < n; ++i) {
    const TZRFigure *figure = info->GetFigureByIndex(i);
    if (!figure) continue;
    if (TFigurePath *path = PathByID(static_cast<int32_t>(figure->ID())))
      path->Update(*figure);
    else
      FFigurePaths.push_back(std::make_unique<TFigurePath>(*this, *figure));
  }
}

void TZRTrackerDisplayDetector::ApplySettings(IZRMotionInfo &AInfo,
                                              const TZRTrackerDisplayDetectorSettings &ASettings) {
  if (IZRTrackerInfo *tracker = dynamic_cast<IZRTrackerInfo *>(&AInfo)) {
    tracker->SetShowOSDState(ASettings.ShowOSD());
    tracker->SetShowMaskState(ASettings.ShowMask());
  }
  AInfo.SetRenderFigureOption(rfoObjectType, ASettings.ShowObjectType());
}

void TZRTrackerDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                     TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ADirectX) return;
  const TZRTrackerDisplayDetectorSettings &settings = SettingsOrDefaults(ASettings);
  if (settings.ShowPaths()) {
    if (FPathsCanCoverFigures)
      DrawTrackedPaths(ADirectX, ARenderData, nullptr);
    else
      DrawPathsKeptOffBoxes(ADirectX, ARenderData);
  }
  if (FRenderJustPaths || !FMotionInfo) return;
  // The objects lie over their paths.
  ApplySettings(*FMotionInfo, settings);
  FMotionInfo->Draw(ADirectX, ARenderData);
}

void TZRTrackerDisplayDetector::DrawTrackedPaths(TZRDirectX *ADirectX,
                                                 const TZRMotionInfoRenderingData &ARenderData,
                                                 TZRMemImage *AImage) {
  for (const auto &path : FFigurePaths)
    if (path->Tracked()) path->DrawPath(ADirectX, ARenderData, AImage);
}

void TZRTrackerDisplayDetector::DrawPathBoxes(TZRDirectX *ADirectX,
                                              const TZRMotionInfoRenderingData &ARenderData) {
  for (const auto &path : FFigurePaths)
    ADirectX->RenderTexturedRect(TZRDXRect(VirtualRectToScreen(TRect(path->PrevBound()), ARenderData)), 0);
}

void TZRTrackerDisplayDetector::DrawPathsKeptOffBoxes(TZRDirectX *ADirectX,
                                                      const TZRMotionInfoRenderingData &ARenderData) {
  // Every box marks the stencil; the paths land only where it is still clear; the boxes then clear their
  // marks.
  ADirectX->SetTexture(-1);
  ADirectX->SetAlphaTest(false);
  TZRStencilPassScope clear(ADirectX);
  ADirectX->StencilWritePass(D3DSTENCILOP_INCR, true);
  DrawPathBoxes(ADirectX, ARenderData);
  ADirectX->StencilRenderPass(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
  try {
    DrawTrackedPaths(ADirectX, ARenderData, nullptr);
  } catch (...) {
    ADirectX->StencilWritePass(D3DSTENCILOP_ZERO, true);
    DrawPathBoxes(ADirectX, ARenderData);
    throw;
  }
  ADirectX->StencilWritePass(D3DSTENCILOP_ZERO, true);
  DrawPathBoxes(ADirectX, ARenderData);
}

void TZRTrackerGDITarget::Set(TZRMemImage *AImage, TZRTrackerGDIRenderMode AMode) {
  Image = AImage;
  Mode = AMode;
  if (Image && Image->LayerCount() > 0 && Image->FBits[0])
    RenderingData = InitRenderingData(TZRDXRect(0, 0, float(Image->FWidth), float(Image->FHeight)), rt0, false);
}

bool TZRTrackerGDITarget::BurnsPaths() const {
  return Mode == trmPath && Image && Image->LayerCount() > 0 && Image->FBits[0];
}

int32_t TZRTrackerGDITarget::PathWidthOfType(const std::string &AType, int32_t ADefault) {
  if (AType == "Human") return 15;
  if (AType == "Vehicle") return 30;
  if (AType == "SmallObject") return 10;
  return ADefault;
}

void TZRTrackerDisplayDetector::SetGDITarget(TZRMemImage *AGDITarget,
                                             TZRTrackerGDIRenderMode AGDIRenderMode) {
  FGDI.Set(AGDITarget, AGDIRenderMode);
}

void TZRTrackerDisplayDetector::DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                        TZRMemImage *AImage) {
  DrawTrackedPaths(ADirectX, ARenderData, AImage);
}

void TZRTrackerDisplayDetector::DrawGDI_FilterPathSelfDraw(TZRDirectX *ADirectX,
                                                           const TZRMotionInfoRenderingData &ARenderData,
                                                           TZRMemImage *AImage) {
  if (!AImage) return;
  TZRMemImage scratch;
  CreateMemImage(scratch, int32_t(std::lround(ARenderData.FPanel.GetWidth())),
                 int32_t(std::lround(ARenderData.FPanel.GetHeight())));
  for (const auto &path : FFigurePaths) {
    if (!path->Tracked()) continue;
    path->SetPathWidth(FPathWidth);
    path->DrawPath(ADirectX, ARenderData, &scratch);
    AImage->AddBinary(scratch);
    scratch.Clear();
  }
  FreeMemImage(scratch);
}
