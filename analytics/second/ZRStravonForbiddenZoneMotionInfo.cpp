#include "analytics/second/ZRStravonForbiddenZoneMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondForbiddenZoneKind{
    .Name = "AlarmDetectorForbiddenZonev20",
    .InfoClass = "TZRStravonForbiddenZoneInfo",
    .InterfaceID = IID_IZRStravonForbiddenZoneInfo,
    .Base = &SecondIMKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssSet,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
};
