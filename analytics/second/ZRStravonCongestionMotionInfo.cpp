/*
 * A table row with the stolen-object row as its base that still names its own reader, drawing
 * function and mask bound. Its initial option set is empty.
 */
#include "analytics/second/ZRStravonCongestionMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondCongestionKind{
    .Name = "AlarmDetectorCongestionv20",
    .InfoClass = "TZRStravonCongestionInfo",
    .InterfaceID = IID_IZRStravonCongestionInfo,
    .Base = &SecondStolenObjectKind,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadSecondMask,
    .Draw = &DrawSecondMaskAreas,
    .OSD = TZRSecondOSD::osNever,
    .Stripe = TZRSecondStripe::ssKeep,
    .InitialOptions = 0,
    .MaskBound = &SecondMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStravonCongestionInfo>,
};
