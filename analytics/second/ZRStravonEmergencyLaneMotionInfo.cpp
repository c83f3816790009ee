#include "analytics/second/ZRStravonEmergencyLaneMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondEmergencyLaneKind{
    .Name = "AlarmDetectorEmergencyLanev20",
    .InfoClass = "TZRStravonEmergencyLaneInfo",
    .InterfaceID = IID_IZRStravonEmergencyLaneInfo,
    .Base = &SecondIMKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssSet,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
};
