/*
 * Looks up figures of a tracker record by index or key, and keeps the points, colour, width and
 * expiry mark of a figure's path. TakeFigure passes each new box to AddCentre, which averages the
 * centres into path points, while Mark and NeedToDelete time the path's end. The times given to
 * those two must come from the same clock, which FigurePathTime chooses. DrawPathsOffBoxes runs
 * the stencil passes that keep paths out of the object boxes.
 */
#include "analytics/ZRTrackerShared.h"

#include <algorithm>

#include "analytics/ZRMotionInfoRecipes.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/zrlib/ZRLib.h"

namespace {

D3DXVECTOR2 BoxCentre(const TRect &ARect) {
  // Adding as double avoids integer overflow for extreme coordinates and keeps halves: left 100
  // and right 201 give 150.5.
  return D3DXVECTOR2(float((double(ARect.left) + ARect.right) / 2),
                     float((double(ARect.top) + ARect.bottom) / 2));
}

} // namespace

// ---- Record and info -------------------------------------------------------------------------------------

void TZRTrackerRecord::ReserveFigures(size_t ACount) {
  FFigures.reserve(ACount);
  FFigureKeys.reserve(ACount);
}

// Both lists grow together, so a position found among the keys is valid among the figures. The
// figure must not be null, and its ID is read before the move empties the pointer.
void TZRTrackerRecord::AddFigure(std::unique_ptr<TZRFigure> AFigure) {
  FFigureKeys.push_back(static_cast<int32_t>(AFigure->ID()));
  FFigures.push_back(std::move(AFigure));
}

TZRFigure *TZRTrackerRecord::FigureByIndex(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < FigureCount() ? FFigures[size_t(AIndex)].get() : nullptr;
}

// A linear search: of several figures with the same key the first one wins, and an unknown key
// gives -1, which FigureByIndex turns into null.
int32_t TZRTrackerRecord::IndexOfFigure(int32_t AKey) const {
  const auto it = std::find(FFigureKeys.begin(), FFigureKeys.end(), AKey);
  return it == FFigureKeys.end() ? -1 : int32_t(it - FFigureKeys.begin());
}

TZRFigure *TZRTrackerRecord::FigureByID(int32_t AKey) const { return FigureByIndex(IndexOfFigure(AKey)); }

std::vector<TPoint> TZRTrackerRecordAnswers::GetAreaPolygon(int32_t AWidth, int32_t AHeight) {
  const TZRMask &areas = Record().Areas();
  // Without areas the whole picture is the area. Otherwise only the first polygon is returned, and
  // its points are scaled by AWidth alone.
  if (areas.empty()) return {Point(0, 0), Point(AWidth, 0), Point(AWidth, AHeight), Point(0, AHeight)};
  std::vector<TPoint> points;
  points.reserve(areas.front().size());
  for (const TPoint &p : areas.front())
    points.push_back(PixelPointFromVirtual(p, AWidth));
  return points;
}

void TZRTrackerRecordAnswers::DrawAreasAndText(TZRDirectX *ADirectX,
                                               const TZRMotionInfoRenderingData &ARenderData) const {
  if (FShowMask) DrawMaskAreas(ADirectX, ARenderData, Record().Areas());
  if (FShowOSD) DrawPanelText(ADirectX, ARenderData, Record().OSD());
}

// ---- Paths ------------------------------------------------------------------------------------------------

uint32_t TZRFigurePathCore::PathColorOfID(int64_t AID) {
  const int64_t n = int64_t(PathPalette.size());
  // The remainder of a negative ID is negative, hence the second step: with 12 colours, ID -1
  // gives -1, then 11, a valid index.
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
  // The very first centre becomes the path's start at once. Later ones only add to the sum until
  // PointAverageCount is reached.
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
  // With 10 points stored this tests points 4 to 9; with 3 it tests all of them.
  for (int32_t i = std::max(0, FPointCount - 6); i < FPointCount; ++i)
    if (DistanceBetweenVectors(candidate, FPath[size_t(i)]) < spacing) return;
  // On a full path the new point goes into one spare slot behind the last, then everything moves
  // down by one and the oldest point drops out. FPath therefore needs MaxPathPoints + 1 places.
  FPath[size_t(FPointCount)] = candidate;
  if (FPointCount == MaxPathPoints)
    std::copy(FPath.begin() + 1, FPath.begin() + MaxPathPoints + 1, FPath.begin());
  else
    ++FPointCount;
  FAvgPoint = D3DXVECTOR2(0, 0);
  FAvgPointCount = 0;
}

void TZRFigurePathCore::Mark(TMarkType AMark, uint64_t ANow) {
  // Only the change from mkOk sets the time, so marking a path again in later frames does not
  // prolong its life.
  if (AMark == mkDelete && FMark == mkOk) FMarkToDeleteTime = ANow;
  FMark = AMark;
}

bool TZRFigurePathCore::NeedToDelete(uint64_t ANow, uint64_t ADelay) const {
  // The comparison before the subtraction keeps the unsigned difference from wrapping when time
  // steps back. With a delay of 2000, a path marked at 10000 stays at 12000 and goes at 12001.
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
  // The colour is not copied: 0 makes the next TakeFigure choose it from its figure's ID.
  FPathColor = 0;
}

void TZRFigurePathCore::TakeFigure(const TZRFigure &AFigure, const TZRTrackerPathOptions &AOptions) {
  if (FPathColor == 0) FPathColor = PathColorOfID(AFigure.ID());
  FTracked = AFigure.Tracked();
  FPrevBound = TZRDXRect(AFigure.Rect());
  FPathWidth = AOptions.PathWidth();
  if (AOptions.GDI().Active()) FPathWidth = TZRTrackerGDITarget::PathWidthOfType(AFigure.ObjectType(), FPathWidth);
  AddCentre(AFigure.Rect());
}

uint32_t TZRFigurePathCore::DrawColor(const TZRTrackerPathOptions &AOptions) const {
  return AOptions.OverridePathColor() != 0 ? AOptions.OverridePathColor() : FPathColor;
}

uint64_t TZRTrackerPathOptions::CurrentTick() const {
  return FTickSource ? FTickSource() : GetTickCount64();
}

uint64_t FigurePathTime(TUTCTime AFrameTime, const TZRTickSource &ATickSource) {
  // A frame time is a count of milliseconds since 1601: any real one is far above zero.
  if (AFrameTime > 0) return uint64_t(AFrameTime);
  // Ticks and frame times must not be mixed for one path: a mark set by ticks would look far older
  // than any delay when tested against a frame time.
  return ATickSource ? ATickSource() : GetTickCount64();
}

void TZRTrackerGDITarget::Set(TZRMemImage *AImage, TZRTrackerGDIRenderMode AMode) {
  Image = AImage;
  Mode = AMode;
  // An image without pixels leaves RenderingData as it was; BurnsPaths makes the same test.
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

void DrawPathsOffBoxes(TZRDirectX *ADirectX, const std::function<void()> &ADrawBoxes,
                       const std::function<void()> &ADrawPaths) {
  ADirectX->SetTexture(-1);
  ADirectX->SetAlphaTest(false);
  TZRStencilPassScope clear(ADirectX);
  // Each box raises the stencil by one, so a pixel under two overlapping boxes holds 2. The paths
  // then pass only where it is still 0, which requires a zero stencil at the start.
  ADirectX->StencilWritePass(D3DSTENCILOP_INCR, true);
  ADrawBoxes();
  ADirectX->StencilRenderPass(D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0);
  try {
    ADrawPaths();
  } catch (...) {
    // The boxes are drawn once more to zero the stencil before the exception goes on; otherwise
    // the next pass would find old boxes and cut its paths there.
    ADirectX->StencilWritePass(D3DSTENCILOP_ZERO, true);
    ADrawBoxes();
    throw;
  }
  ADirectX->StencilWritePass(D3DSTENCILOP_ZERO, true);
  ADrawBoxes();
}
