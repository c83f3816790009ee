/*
 * Gives the shared tracker what differs for these tracks: the policy has it make
 * TZRHikvisionFigure objects, which take their colour from OtherTrackerFigureColor, and the info
 * class binds that policy to its constructor as a template argument.
 */
#include "analytics/second/ZRHikvisionTrackerMotionInfo.h"

// Tracking is tested before selection, so a figure that is selected but untracked keeps the
// untracked colour.
uint32_t OtherTrackerFigureColor(const TZRFigure &AFigure) {
  if (!AFigure.Tracked()) return ZRFigureColorUntracked;
  return AFigure.Selected() ? ZRFigureColorStoppedVisible : ZRFigureColorTracked;
}

uint32_t TZRHikvisionFigure::GetColor() const {
  return OtherTrackerFigureColor(*this);
}

// ---- Policy and info class -------------------------------------------------------------------------------

const TZRSecondTrackerPolicy HikvisionTrackerPolicy{
    .MotionInfoClassName = "HikvisionTrackerv20",
    .DataClassName = "Trackerv20",
    .CreateFigure = &MakeTrackerFigure<TZRHikvisionFigure>,
    .ResolutionInFigures = false,
    .EmbeddedOSD = false,
    .Menu = TZRTrackerMenu::tmPathsAndTypes,
    .MinPathFigureID = -2,
    .AltGating = true,
};

const TZRMotionInfoClass HikvisionTrackerInfoClass{
    .MotionInfoClassName = "HikvisionTrackerv20",
    .ClassName = "TZRHikvisionTrackerInfo",
    .InterfaceID = IZRHikvisionTrackerInfo::IID,
    .Create = &ConstructSecondTracker<HikvisionTrackerPolicy, TZRHikvisionTrackerInfo>,
    .SupportKorviZoom = true,
};
