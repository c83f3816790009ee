/*
 * Turns a tracker record into figures, areas and selective-HD data, draws them, and keeps a
 * travelled path per figure key from frame to frame. UpDate feeds each new info into the path
 * list, and Draw then paints the paths first and the info over them. Each path holds a reference
 * to its detector, from which it takes options and time, so paths must not outlive it. The mark,
 * the expiry and the growth of a path all happen in UpDate; drawing only reads the points already
 * stored.
 */
#include "analytics/ZRTrackerInfo.h"

#include <cmath>

#include "analytics/ZRMotionInfoRecipes.h"
#include "overlay/ZRPaperPoints.h"

namespace {

// Display texts of the tracker's options (kept together so that they can be translated).
constexpr const char *SShowAdvancedInfo = "Show advanced info";
constexpr const char *SShowMask = "Show mask";
constexpr const char *SShowPaths = "Show paths";
constexpr const char *SShowObjectType = "Show object type";

} // namespace

// ---- Data -------------------------------------------------------------------------------------------------

TZRTrackerInfoData::TZRTrackerInfoData(const ZRPtr<IZRData> &AData) {
  // A null AData gives a fresh node, so the reads below always have a node to work on and take
  // their defaults, such as "Disabled" for the status.
  const ZRPtr<IZRData> track = AData ? AData->ReadZRData("TrackInfo") : NewZRData();
  FOSD = track->ReadText("OSD", "");
  FStatus = track->ReadString("Status", "Disabled");
  // Item by item, with the lists sized once: no list of the items is made, and no list regrows.
  const ZRPtr<IZRData> figures = track->ReadZRData("Figures");
  // The cap bounds both the reservation and the loop: a record listing more figures than
  // ZRMaxFiguresPerRecord keeps the first ones, in record order.
  const int32_t count = std::min(figures->GetCount(), ZRMaxFiguresPerRecord);
  ReserveFigures(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    AddFigure(TZRFigure::Create(figures->ReadZRData(i), "ID"));
  FHDContent.HDData = track->ReadZRData("SelectiveHD");
  // A missing coordinate counts as 0. An item without coordinates still takes its place in the
  // list, as an empty rectangle at the origin.
  for (const ZRPtr<IZRData> &item : FHDContent.HDData->ReadZRData("HDRectList")->ReadZRDatas())
    FHDContent.HDRectList.push_back(Rect(item->ReadInteger("x1", 0), item->ReadInteger("y1", 0),
                                         item->ReadInteger("x2", 0), item->ReadInteger("y2", 0)));
  const ZRPtr<IZRData> resolution = FHDContent.HDData->ReadZRData("HDInfo")->ReadZRData("Resolution");
  FHDContent.HDResolution.cx = resolution->ReadInteger("Width", 0);
  FHDContent.HDResolution.cy = resolution->ReadInteger("Height", 0);
  FHDContent.HDContent = FHDContent.HDData->ReadZRData("HDContent");
  // The areas are only drawn, and a draw takes no more polygons than a mask's bound: the rest are not read.
  FAreas = ReadMaskFromData(track->ReadZRData("Areas"), ZRMaxMaskPolygons);
  FDebugImages = track->ReadZRData("DebugImages");
}

// ---- Info -------------------------------------------------------------------------------------------------

const TZRMotionInfoClass TZRTrackerInfo::Class{
    .MotionInfoClassName = "Tracker",
    .ClassName = "TZRTrackerInfo",
    .InterfaceID = IZRTrackerInfo::IID,
    .Create = &ConstructMotionInfo<TZRTrackerInfo>,
    .SupportKorviZoom = true,
};

// FData is made even when AData is null, because the data constructor accepts a null node. The
// accessors therefore dereference FData without a test.
TZRTrackerInfo::TZRTrackerInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                               const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame),
      FData(std::make_unique<TZRTrackerInfoData>(AData ? AData->ReadZRData("Data") : nullptr)) {}

void TZRTrackerInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !CanShow()) return;
  // Opened after the check, so an info that may not show leaves the device states alone. It spans
  // the areas, the text and the figures.
  TZRInfoDrawScope scope(ADirectX);
  DrawAreasAndText(ADirectX, ARenderData);
  if (!ARenderData.FMaskOnly) DrawMatchedFigures(ADirectX, ARenderData);
}

// Opens no draw scope of its own: a caller other than Draw has to set the device states itself.
void TZRTrackerInfo::DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  DrawAllFigures(FData->Figures(), ADirectX, ARenderData, FFigureRenderOptions);
}

// ---- Settings ---------------------------------------------------------------------------------------------

TZRBoolSettingRows<TZRTrackerDisplayDetectorSettings> TZRTrackerDisplayDetectorSettings::SettingRows() {
  using S = TZRTrackerDisplayDetectorSettings;
  // Row order and item ids differ: ShowOSD comes first here but has id 3, so an id must not be
  // used as a row index. ShowOSD is also the one row that carries false.
  static constexpr TZRBoolSettingRow<S> rows[] = {
      {"ShowOSD", &S::FShowOSD, false, SShowAdvancedInfo, idShowOSD},
      {"ShowMask", &S::FShowMask, true, SShowMask, idShowMask},
      {"ShowPaths", &S::FShowPaths, true, SShowPaths, idShowPaths},
      {"ShowObjectType", &S::FShowObjectType, true, SShowObjectType, idShowObjectType},
  };
  return rows;
}

// ---- Paths ------------------------------------------------------------------------------------------------

TZRTrackerDisplayDetector::TFigurePath::TFigurePath(TZRTrackerDisplayDetector &ASource,
                                                    const TZRFigure &AFigure)
    : TZRFigurePathCore(static_cast<int32_t>(AFigure.ID())), FSource(ASource) {
  // Taking the figure here gives a new path its colour, bound and first point at once. During
  // construction the virtual call runs this class's Update, not an override of a derived class.
  Update(AFigure);
}

void TZRTrackerDisplayDetector::TFigurePath::Update(const TZRFigure &AFigure) { TakeFigure(AFigure, FSource); }

void TZRTrackerDisplayDetector::TFigurePath::DrawPath(TZRDirectX *ADirectX,
                                                      const TZRMotionInfoRenderingData &ARenderData,
                                                      TZRMemImage *AImage) {
  // A line needs two points, so a new object shows no path until an average has been stored after
  // its starting point.
  if (FPointCount < 2) return;
  // A path whose figure has gone stays in the list until it expires, but it is drawn only while a
  // GDI mode is active.
  if (!FSource.FGDI.Active() && FMark == mkDelete) return;
  const uint32_t color = DrawColor(FSource);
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
    : TZRSettingsDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX),
      // The classic paths keep off the figure boxes unless told otherwise.
      TZRTrackerPathOptions(false) {}

TZRTrackerDisplayDetector::TFigurePath *TZRTrackerDisplayDetector::PathByID(int32_t AKey) const {
  return PathOfKey(FFigurePaths, AKey);
}

// An info that is null or not a tracker's gives a count of 0: the base class still takes it, and
// the function returns before a path is touched.
void TZRTrackerDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  const ZRPtr<IZRTrackerInfo> info = AMotionInfo.As<IZRTrackerInfo>();
  // What can fail to allocate comes first, before the info or any path changes: the paths of the figures new
  // to the detector (in figure order, one per key) and the room for them.
  std::vector<std::unique_ptr<TFigurePath>> fresh;
  const int32_t count = info ? info->GetFigureCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TZRFigure *figure = info->GetFigureByIndex(i);
    if (!figure) continue;
    const auto key = static_cast<int32_t>(figure->ID());
    // Two figures can share a key after the cut to 32 bits. With keys 7, 9, 7 and no paths yet,
    // fresh gets two paths; in the loop below the third figure finds the path of 7 already added
    // and extends it.
    if (!PathByID(key) && !PathOfKey(fresh, key)) fresh.push_back(std::make_unique<TFigurePath>(*this, *figure));
  }
  // With the room reserved here, the push_back calls below cannot reallocate, so they cannot fail
  // halfway through the list.
  FFigurePaths.reserve(FFigurePaths.size() + fresh.size());
  TZRSettingsDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  if (!info) return;
  // Expiry judges by the new info's keys and the time of the frame being met. When FDeleteFigures
  // is off the call is skipped, so paths of vanished figures stay in the list.
  if (FDeleteFigures)
    ExpirePaths(
        FFigurePaths, FDirectX, PathTime(), [&](int32_t AKey) { return info->IndexOfFigure(AKey) != -1; },
        [](const TFigurePath &) { return false; }, [](const TFigurePath &) {});
  size_t next = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TZRFigure *figure = info->GetFigureByIndex(i);
    if (!figure) continue;
    // A fresh path already took this figure in its constructor, so it is only moved in; an Update
    // as well would count the box centre twice. Both loops meet the new keys in the same order,
    // which is why fresh[next] belongs to this figure.
    if (TFigurePath *path = PathByID(static_cast<int32_t>(figure->ID())))
      path->Update(*figure);
    else if (next < fresh.size())
      FFigurePaths.push_back(std::move(fresh[next++])); // made with this figure
  }
}

void TZRTrackerDisplayDetector::ApplySettings(IZRMotionInfo &AInfo,
                                              const TZRTrackerDisplayDetectorSettings &ASettings) {
  // An info that is not a tracker's still gets the object type option below; the text and mask
  // states exist only on a tracker's info.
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
  // Paths are drawn even without an info, since they live in the detector and not in the info.
  if (FRenderJustPaths || !FMotionInfo) return;
  // The objects lie over their paths.
  ApplySettings(*FMotionInfo, settings);
  FMotionInfo->Draw(ADirectX, ARenderData);
}

void TZRTrackerDisplayDetector::DrawTrackedPaths(TZRDirectX *ADirectX,
                                                 const TZRMotionInfoRenderingData &ARenderData,
                                                 TZRMemImage *AImage) {
  // An untracked figure's path is skipped here but goes on growing in UpDate, so it appears whole
  // once the figure is tracked again.
  for (const auto &path : FFigurePaths)
    if (path->Tracked()) path->DrawPath(ADirectX, ARenderData, AImage);
}

// Takes the boxes of all paths, tracked or not, so that a path also keeps off untracked objects.
// DrawPathsOffBoxes calls this twice and relies on both calls covering the same pixels.
void TZRTrackerDisplayDetector::DrawPathBoxes(TZRDirectX *ADirectX,
                                              const TZRMotionInfoRenderingData &ARenderData) {
  for (const auto &path : FFigurePaths)
    ADirectX->RenderTexturedRect(TZRDXRect(VirtualRectToScreen(TRect(path->PrevBound()), ARenderData)), 0);
}

void TZRTrackerDisplayDetector::DrawPathsKeptOffBoxes(TZRDirectX *ADirectX,
                                                      const TZRMotionInfoRenderingData &ARenderData) {
  DrawPathsOffBoxes(
      ADirectX, [&] { DrawPathBoxes(ADirectX, ARenderData); },
      [&] { DrawTrackedPaths(ADirectX, ARenderData, nullptr); });
}

void TZRTrackerDisplayDetector::DrawGDI(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                        TZRMemImage *AImage) {
  DrawTrackedPaths(ADirectX, ARenderData, AImage);
}

void TZRTrackerDisplayDetector::DrawGDI_FilterPathSelfDraw(TZRDirectX *ADirectX,
                                                           const TZRMotionInfoRenderingData &ARenderData,
                                                           TZRMemImage *AImage) {
  if (!AImage) return;
  // Each path goes into a scratch image of the panel's size, which is added into AImage only when the sizes
  // agree: a panel of another size could add nothing, and one far larger would only exhaust memory.
  const int32_t width = SafeRound(ARenderData.FPanel.GetWidth()),
                height = SafeRound(ARenderData.FPanel.GetHeight());
  if (width != AImage->FWidth || height != AImage->FHeight) return;
  TZRMemImage scratch;
  CreateMemImage(scratch, width, height);
  for (const auto &path : FFigurePaths) {
    if (!path->Tracked()) continue;
    // Replaces the width that TakeFigure may have chosen by object type; it stays on the path
    // until the next update sets it again.
    path->SetPathWidth(FPathWidth);
    path->DrawPath(ADirectX, ARenderData, &scratch);
    AImage->AddBinary(scratch);
    // The scratch image serves every path, so it is emptied after each one; otherwise earlier
    // paths would be added into AImage again.
    scratch.Clear();
  }
  FreeMemImage(scratch);
}
