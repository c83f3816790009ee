/*
 * Defines the wrong-way row, which extends the direction row and reuses its reading, drawing and
 * mask bound.
 */
#include "analytics/second/ZRStravonWrongWayMotionInfo.h"

#include "analytics/second/SecondRows.h"

// Besides mask and figures, the threshold and direction switches start on; the stripe is kept,
// unlike the traffic flow's.
const TZRSecondKind SecondWrongWayKind{
    .Name = "AlarmDetectorWrongWayv20",
    .InfoClass = "TZRStravonWrongWayInfo",
    .InterfaceID = IID_IZRStravonWrongWayInfo,
    .Base = &SecondDirectionKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadDirectionData,
    .Draw = &DrawDirection,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssKeep,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures, soShowThreshold, soShowDirection}),
    .MaskBound = &DirectionMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStravonWrongWayInfo>,
};
