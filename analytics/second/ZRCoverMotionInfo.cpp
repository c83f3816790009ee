/*
 * Builds the cover detector's row wholly from the shared mask recipes: one reads the areas, one
 * draws them while the single soShowMask switch is on, one gives their bound.
 */
#include "analytics/second/ZRCoverMotionInfo.h"

#include "analytics/second/SecondRows.h"

namespace {

constexpr TZRSecondSettingRow kCoverSettings[] = {
    {"ShowMask", soShowMask, false, false, SShowMasks, 1},
};

} // namespace

const TZRSecondKind SecondCoverKind{
    .Name = "AlarmDetectorCoverv20",
    .InfoClass = "TZRCoverInfo",
    .InterfaceID = IID_IZRCoverInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadSecondMask,
    .Draw = &DrawSecondMaskAreas,
    .Settings = kCoverSettings,
    .MaskBound = &SecondMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRCoverInfo>,
};
