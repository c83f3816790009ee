#include "analytics/second/ZRStravonWrongTurnMotionInfo.h"

// The data keeps the multi tripwire's detector class name (the table gives extending rows their base's).
const TZRSecondKind SecondWrongTurnKind{
    .Name = "AlarmDetectorWrongTurnv20",
    .InfoClass = "TZRStravonWrongTurnInfo",
    .InterfaceID = IID_IZRStravonWrongTurnInfo,
    .Base = &SecondMultiTripwireKind,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadMultiTripwireData,
    .Draw = &DrawMultiTripwire,
    .OSD = TZRSecondOSD::osNever,
    .MaskCaption = SShowTripwires,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .CreateInfo = &ConstructMotionInfo<TZRStravonWrongTurnInfo>,
};
