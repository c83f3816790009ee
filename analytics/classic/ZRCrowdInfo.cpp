/*
 * Turns a crowd record into typed data and paints its areas. ReadCrowd fills the plain fields
 * through the key table, then the mask and the colour; RenderCrowd later draws from that stored
 * data alone. ClassicCrowdKind hands both functions to the classic table.
 */
#include "analytics/classic/ZRCrowdInfo.h"

#include "analytics/classic/ClassicRows.h"

namespace {

constexpr TZRKeyRow<TZRCrowdInfoData> kCrowdKeys[] = {
    {"Detected", &TZRCrowdInfoData::FDetected, false},
    {"AreaPercent", &TZRCrowdInfoData::FAreaPercent, int32_t(0)},
    {"AlarmPercent", &TZRCrowdInfoData::FAlarmPercent, 0.0},
};

std::unique_ptr<TZRClassicInfoData> ReadCrowd(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRCrowdInfoData>(AContext.Kind);
  ReadKeyRows<TZRCrowdInfoData>(*data, kCrowdKeys, *AContext.Data);
  data->FAreas = ReadMaskFromData(AContext.Data->ReadZRData("Areas"));
  // Must follow ReadKeyRows, which fills the degree the colour is computed from.
  data->FColor = AlarmGradientColor(data->FAlarmPercent);
  return data;
}

void RenderCrowd(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRCrowdInfoData>();
  // Locals are destroyed in reverse order, so the paper goes before the scope ends.
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  RenderMaskAreasColored(data.FAreas, ARenderData, ADirectX, paper.Get(), data.FColor, data.FColor);
  paper.Paint();
}

} // namespace

constexpr TZRClassicKind ClassicCrowdKind{
    .Name = "AlarmDetectorCrowd",
    .InfoClass = "TZRCrowdInfo",
    .InterfaceID = IID_IZRCrowdInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRCrowdInfo>,
    .ReadData = &ReadCrowd,
    .Render = &RenderCrowd,
    .Settings = {},
};
