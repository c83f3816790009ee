#include "analytics/classic/ZRUnstoppingInfo.h"

#include "analytics/classic/ClassicRows.h"

// The tolerance sector stays off.
constexpr TZRClassicKind ClassicUnstoppingKind{
    .Name = "AlarmDetectorUnstopping",
    .InfoClass = "TZRUnStoppingInfo",
    .InterfaceID = IID_IZRUnStoppingInfo,
    .Base = &ClassicDirectionKind,
    .CreateInfo = &ConstructMotionInfo<TZRUnStoppingInfo>,
    .ReadData = &ReadDirectionInfoData,
    .Render = &RenderDirectionInfo,
    .Settings = DirectionSettingRows,
    .InitialOptions = ClassicOptions({coShowDirection}),
    .SupportKorviZoom = true,
};
