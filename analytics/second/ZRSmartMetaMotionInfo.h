// Object records of smart metadata ("SmartMetaData"): tracks whose sizes and positions are normalised so that
// 16380 spans the source frame's width or height. They draw through the second-generation tracker
// (ZRPelluxTrackerMotionInfo.h) with a policy of their own: this figure class and reader, the source frame
// resolution carried into each figure, no embedded OSD layer, a two-item menu, and paths only for figure IDs
// of 1 or more. The two conversion functions turn normalised points into pixels and virtual units.
#pragma once
#include <cstdint>

#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "platform/vcl/Types.h"

// The full extent of a normalised coordinate.
constexpr int32_t ZRNormalizedRange = 16380;

// (Round(X / 16380 x width), Round(Y / 16380 x height)) of AResolution, in double precision with halves to
// even; results beyond the Integer range are clamped to it.
TPoint NormalizedPointToPixel(const TPoint &APoint, const TSize &AResolution);
// The pixel point in virtual units of an image AResolution.cx wide, on both axes.
TPoint NormalizedPointToVirtual(const TPoint &APoint, const TSize &AResolution);

// The policy these tracks are drawn with, and the class descriptor of their info.
extern const TZRSecondTrackerPolicy SmartMetaPolicy;
extern const TZRMotionInfoClass SmartMetaInfoClass;

// A smart-metadata figure: tracked and active whenever it exists, drawn in the tracker colours by its selection
// (the state is never consulted), and counted as stopped so that the mouse may select it.
class TZRSmartMetaFigure : public TZRFigure {
public:
  using TZRFigure::TZRFigure;
  uint32_t GetColor() const override;
  bool IsStopped() const override { return true; }
  // "TargetID" (Int64, -1), "MetaType" (its low byte: 1 "Human", 2 "Vehicle", else "Other"), and the box
  // from "Width", "Height", "CenterX", "CenterY" in normalised units over the figure's source frame resolution.
  // The ID key name is not used. A nil node changes nothing.
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
};

// The tracker's display detector and settings with the source's policy.
class TZRSmartMetaDisplayDetector : public TZRPelluxTrackerDisplayDetector {
public:
  TZRSmartMetaDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                              int32_t ASourceSurface, TZRDirectX *ADirectX)
      : TZRPelluxTrackerDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX, SmartMetaPolicy) {}
};
class TZRSmartMetaDisplayDetectorSettings : public TZRPelluxTrackerDisplayDetectorSettings {};
