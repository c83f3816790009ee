/*
 * Reads the areas, a centre and two angles from a record and draws them, with -1 standing for a
 * missing value throughout. DrawDirection puts the areas and the arrow on one paper, paints it,
 * and then hands over to the shared figure drawing. The read, draw and bound functions all rely on
 * TZRPelluxDirectionInfoData being the info's data.
 */
#include "analytics/second/ZRPelluxDirectionMotionInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/second/SecondRows.h"

namespace {

int32_t RoundHalfEven(double AValue) { return SafeRound(AValue); }

// An angle of the record; one that is no finite number (it would become an arrow of no coordinates) reads as
// missing, -1, which draws no direction.
double DegreeOf(const ZRPtr<IZRData> &AData, const char *AKey) {
  // A record that really holds -1 cannot be told from one without the key.
  const double degree = AData->ReadDouble(AKey, -1);
  return std::isfinite(degree) ? degree : -1;
}

} // namespace

TZRPelluxDirectionInfoData::TZRPelluxDirectionInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FMask(ReadInt16MaskFromData(AContext.Data->ReadZRData("Masks"))),
      FCenter{AContext.Data->ReadInteger("LocationX", -1), AContext.Data->ReadInteger("LocationY", -1)},
      FDeltaDeg(DegreeOf(AContext.Data, "AlarmDirectionDegRange")),
      FAlarmDirectionDeg(DegreeOf(AContext.Data, "AlarmDirectionDeg")) {}

std::unique_ptr<TZRPelluxMotionInfoData> ReadDirectionData(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRPelluxDirectionInfoData>(AContext);
}

void DrawDirection(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRPelluxDirectionInfoData>();
  if (AInfo.Option(soShowMask)) {
    TZRInfoDrawScope scope(ADirectX);
    TZRPanelPaper paper(ADirectX, ARenderData);
    AddAlarmAreas(data.FMask, data, ARenderData, ADirectX, paper.Get());
    // The arrow needs both angles, and it sits inside the mask branch: with soShowMask off,
    // soShowDirection has no effect.
    if (AInfo.Option(soShowDirection) && data.FAlarmDirectionDeg != -1 && data.FDeltaDeg != -1) {
      const TZRDXRect &panel = ARenderData.FPanel;
      const double width = double(panel.FRight) - panel.FLeft, height = double(panel.FBottom) - panel.FTop;
      // The middle of the panel is the fallback position. A panel from 100 to 700 across and 50 to
      // 450 down gives (400, 250), and width / 6 below gives 100.
      TPoint position{RoundHalfEven(width / 2 + panel.FLeft), RoundHalfEven(height / 2 + panel.FTop)};
      // The record's point is in virtual coordinates and is used only when both parts are present;
      // one missing part keeps the panel's middle.
      if (data.FCenter.x != -1 && data.FCenter.y != -1) position = VirtualPointToScreen(data.FCenter, ARenderData);
      paper->AddThresholdedDirection(position.x, position.y, RoundHalfEven(width / 6), data.FAlarmDirectionDeg,
                                     data.FDeltaDeg, AInfo.Option(soShowThreshold));
    }
    paper.Paint();
  }
  // Outside the mask branch, so this call is made with the areas switched off as well.
  DrawSecondFigures(AInfo, ADirectX, ARenderData);
}

TZRDXRect DirectionMaskBound(TZRSecondInfo &AInfo) {
  return GetMaskAreasBound(AInfo.DataAs<TZRPelluxDirectionInfoData>().FMask);
}

const TZRSecondKind SecondDirectionKind{
    .Name = "AlarmDetectorDirectionv20",
    .InfoClass = "TZRPelluxDirectionInfo",
    .InterfaceID = IID_IZRPelluxDirectionInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadDirectionData,
    .Draw = &DrawDirection,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures, soShowThreshold, soShowDirection}),
    .MaskBound = &DirectionMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxDirectionInfo>,
};
