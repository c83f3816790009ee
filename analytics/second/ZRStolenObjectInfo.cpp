/*
 * Describes the stolen-object detector as one table row. The shared mask functions read, draw and
 * bound it, there is no base row, and the only setting listed here is the mask switch.
 */
#include "analytics/second/ZRStolenObjectInfo.h"

#include "analytics/second/SecondRows.h"

namespace {

constexpr TZRSecondSettingRow kStolenObjectSettings[] = {
    {"ShowMask", soShowMask, false, false, SShowMasks, 1},
};

} // namespace

const TZRSecondKind SecondStolenObjectKind{
    .Name = "AlarmDetectorStolenObjectv20",
    .InfoClass = "TZRStolenObjectInfo",
    .InterfaceID = IID_IZRStolenObjectInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadSecondMask,
    .Draw = &DrawSecondMaskAreas,
    .Settings = kStolenObjectSettings,
    .MaskBound = &SecondMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStolenObjectInfo>,
};
