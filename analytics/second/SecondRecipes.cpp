// Drawing recipes and readers the second-generation rows share.
#include "analytics/second/SecondRows.h"

// AContext.Data must be set, since it is read without a test.
TZRSecondMaskData::TZRSecondMaskData(const TZRSecondReadContext &AContext)
    : TZRPelluxMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FMask(ReadInt16MaskFromData(AContext.Data->ReadZRData("Masks"))) {}

std::unique_ptr<TZRPelluxMotionInfoData> ReadSecondMask(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRSecondMaskData>(AContext);
}

TZRMask AddAlarmAreas(const TZRMask &AMask, const TZRPelluxMotionInfoData &AData,
                      const TZRMotionInfoRenderingData &ARenderData, TZRDirectX *ADirectX, TZRVirtualPaper *APaper) {
  return RenderMaskAreasColored(AMask, ARenderData, ADirectX, APaper, AData.AlarmColor(), AData.AlarmBorderColor());
}

// Fits only rows whose ReadData makes a TZRSecondMaskData, as DataAs relies on that type. The
// areas are first gathered on the paper, and Paint, called while the draw scope is still open,
// puts them on the screen.
void DrawSecondMaskAreas(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!AInfo.Option(soShowMask)) return;
  const auto &data = AInfo.DataAs<TZRSecondMaskData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  AddAlarmAreas(data.FMask, data, ARenderData, ADirectX, paper.Get());
  paper.Paint();
}

// Does not ask the mask switch, so the bound is the same whether or not the areas are shown.
TZRDXRect SecondMaskBound(TZRSecondInfo &AInfo) { return GetMaskAreasBound(AInfo.DataAs<TZRSecondMaskData>().FMask); }

// A mask-only rendering leaves the figures out even when their switch is on.
void DrawSecondFigures(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ARenderData.FMaskOnly && AInfo.Option(soShowFigures)) AInfo.DrawFigures(ADirectX, ARenderData);
}
