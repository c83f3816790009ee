/*
 * Supplies the stopped-object row: how its record is read, drawn and measured. ReadStopped builds
 * the data object holding the mask, and the drawing and bound callbacks later cast the info's data
 * back to that same type. The three callbacks therefore have to change together.
 */
#include "analytics/second/ZRStravonStoppedObjectMotionInfo.h"

#include "analytics/second/SecondRows.h"

TZRStravonStoppedObjectInfoData::TZRStravonStoppedObjectInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FMask(ReadInt16MaskFromData(AContext.Data->ReadZRData("Masks"))) {}

namespace {

constexpr uint32_t kWrap = 1;

std::unique_ptr<TZRPelluxMotionInfoData> ReadStopped(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRStravonStoppedObjectInfoData>(AContext);
}

// The areas are painted before the figures, so the figures lie on top. With soShowMask off only
// the figures step runs.
void DrawStopped(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRStravonStoppedObjectInfoData>();
  if (AInfo.Option(soShowMask)) {
    // Declared before the paper, so it is destroyed after it, and both end before the figures are
    // drawn.
    TZRInfoDrawScope scope(ADirectX);
    TZRPanelPaper paper(ADirectX, ARenderData);
    ADirectX->SetTextureAddressMode(kWrap);
    AddAlarmAreas(data.FMask, data, ARenderData, ADirectX, paper.Get());
    paper.Paint();
  }
  DrawSecondFigures(AInfo, ADirectX, ARenderData);
}

TZRDXRect StoppedMaskBound(TZRSecondInfo &AInfo) {
  return GetMaskAreasBound(AInfo.DataAs<TZRStravonStoppedObjectInfoData>().FMask);
}

} // namespace

const TZRSecondKind SecondStoppedObjectKind{
    .Name = "AlarmDetectorStoppedObjectv20",
    .InfoClass = "TZRStravonStoppedObjectInfo",
    .InterfaceID = IID_IZRStravonStoppedObjectInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadStopped,
    .Draw = &DrawStopped,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &StoppedMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRStravonStoppedObjectInfo>,
};
