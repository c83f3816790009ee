/*
 * Defines the traffic-flow row, which extends the lane's row but reads, draws and measures its
 * areas with the Entry functions.
 */
#include "analytics/second/ZRStravonTrafficFlowMotionInfo.h"

#include "analytics/second/SecondRows.h"

// Draw and MaskBound work on the info whose data ReadEntryData built, so replace them together.
const TZRSecondKind SecondTrafficFlowKind{
    .Name = "AlarmDetectorTrafficFlowv20",
    .InfoClass = "TZRStravonTrafficFlowInfo",
    .InterfaceID = IID_IZRStravonTrafficFlowInfo,
    .Base = &SecondLaneKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssClear,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStravonTrafficFlowInfo>,
};
