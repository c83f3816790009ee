/*
 * A table row based on the emergency lane's, but read, drawn and bounded by the entry functions
 * over the tracker base. Mask and figures both start switched on.
 */
#include "analytics/second/ZRStravonLaneMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondLaneKind{
    .Name = "AlarmDetectorLanev20",
    .InfoClass = "TZRStravonLaneInfo",
    .InterfaceID = IID_IZRStravonLaneInfo,
    .Base = &SecondEmergencyLaneKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssKeep,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStravonLaneInfo>,
};
