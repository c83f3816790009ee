// Object tracks that cameras of another maker send ("HikvisionTrackerv20"), drawn through the second-generation
// tracker (ZRPelluxTrackerMotionInfo.h) with a policy of their own: this figure class over the standard
// reader without source frame resolution, no embedded OSD layer, a two-item menu, paths for figure IDs of -1
// or more, and mouse input only while Alt is held.
#pragma once
#include <cstdint>

#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "overlay/ZRDetectorInfoCommon.h"

// The policy these tracks are drawn with, and the class descriptor of their info.
extern const TZRSecondTrackerPolicy HikvisionTrackerPolicy;
extern const TZRMotionInfoClass HikvisionTrackerInfoClass;

// Drawn in the tracker colours by tracking and selection (its own colour is not consulted), and counted as
// stopped whatever its state, so that the mouse may select it.
class TZRHikvisionFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  uint32_t GetColor() const override;
  bool IsStopped() const override { return true; }
};

// The colour of the figures of other trackers: 0xFFFF8000 tracked and selected, 0xFFFFFF00 tracked,
// 0xFFC0C0C0 untracked.
uint32_t OtherTrackerFigureColor(const TZRFigure &AFigure);

// The tracker's display detector and settings with the source's policy.
class TZRHikvisionTrackerDisplayDetector : public TZRPelluxTrackerDisplayDetector {
public:
  TZRHikvisionTrackerDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                     int32_t ASourceSurface, TZRDirectX *ADirectX)
      : TZRPelluxTrackerDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX, HikvisionTrackerPolicy) {}
};
class TZRHikvisionTrackerDisplayDetectorSettings : public TZRPelluxTrackerDisplayDetectorSettings {};
