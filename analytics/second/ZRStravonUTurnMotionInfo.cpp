#include "analytics/second/ZRStravonUTurnMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondUTurnKind{
    .Name = "AlarmDetectorUTurnv20",
    .InfoClass = "TZRStravonUTurnInfo",
    .InterfaceID = IID_IZRStravonUTurnInfo,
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
