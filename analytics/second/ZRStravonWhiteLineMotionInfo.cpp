#include "analytics/second/ZRStravonWhiteLineMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondWhiteLineKind{
    .Name = "AlarmDetectorWhiteLineViolationv20",
    .InfoClass = "TZRStravonWhiteLineInfo",
    .InterfaceID = IID_IZRStravonWhiteLineInfo,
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
