/*
 * Describes a detector without code of its own: the entry detector's functions read, draw and
 * bound it, while its name, info class, interface and stripe setting differ.
 */
#include "analytics/second/ZRPelluxIMMotionInfo.h"

#include "analytics/second/SecondRows.h"

const TZRSecondKind SecondIMKind{
    .Name = "AlarmDetectorIntelligentMotionv20",
    .InfoClass = "TZRPelluxIMInfo",
    .InterfaceID = IID_IZRPelluxIMInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .Stripe = TZRSecondStripe::ssClear,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxIMInfo>,
};
