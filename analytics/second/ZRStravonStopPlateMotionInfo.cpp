#include "analytics/second/ZRStravonStopPlateMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondStopPlateKind{
    .Name = "AlarmDetectorStopViolationv20",
    .InfoClass = "TZRStravonStopPlateInfo",
    .InterfaceID = IID_IZRStravonStopPlateInfo,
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
