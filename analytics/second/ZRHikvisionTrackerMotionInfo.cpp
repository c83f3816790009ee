#include "analytics/second/ZRHikvisionTrackerMotionInfo.h"

uint32_t OtherTrackerFigureColor(const TZRFigure &AFigure) {
  if (!AFigure.Tracked()) return ZRFigureColorUntracked;
  return AFigure.Selected() ? ZRFigureColorStoppedVisible : ZRFigureColorTracked;
}

uint32_t TZRHikvisionFigure::GetColor() const {
  return OtherTrackerFigureColor(*this);
}
