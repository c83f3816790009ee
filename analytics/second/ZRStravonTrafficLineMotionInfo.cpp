#include "analytics/second/ZRStravonTrafficLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondTrafficLineKind{
    .Name = "AlarmDetectorTrafficLinev20",
    .InfoClass = "TZRStravonTrafficLineInfo",
    .InterfaceID = IID_IZRStravonTrafficLineInfo,
    .Base = &SecondTripwireKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadTripwireData,
    .Draw = &DrawTripwire,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssKeep,
    .MaskCaption = SShowTripWire,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures, soShowForbiddenDirections}),
    .MaskBound = &TripwireMaskBound,
};
