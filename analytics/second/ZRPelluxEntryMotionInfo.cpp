/*
 * Reads areas and crossed-edge indexes, and draws the areas, plain or striped, with the crossed
 * edges on the same paper and the figures last. The indexes are stored unchecked and tested only
 * in DrawEntryAreas, against the points of the first screen area.
 */
#include "analytics/second/ZRPelluxEntryMotionInfo.h"

#include <algorithm>

#include "analytics/second/SecondRows.h"

namespace {

constexpr int32_t kStripeTiling = 40;
constexpr uint32_t kWrap = 1;

} // namespace

TZRPelluxEntryInfoData::TZRPelluxEntryInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxTrackerBaseMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName),
      FMask(ReadInt16MaskFromData(AContext.Data->ReadZRData("Masks"))) {
  // Duplicates and out-of-range values are kept; only their number is capped.
  const ZRPtr<IZRData> crossed = AContext.Data->ReadZRData("IndexesOfCrossedLines");
  for (int32_t i = 0, n = std::min(crossed->GetCount(), ZRMaxMetadataPoints); i < n; ++i)
    FCrossedLines.push_back(crossed->ReadInteger(i));
}

std::unique_ptr<TZRPelluxMotionInfoData> ReadEntryData(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRPelluxEntryInfoData>(AContext);
}

void DrawEntryAreas(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRPelluxEntryInfoData>();
  const bool stripe = AInfo.UseStripTexture();
  if (AInfo.Option(soShowMask)) {
    TZRInfoDrawScope scope(ADirectX);
    if (stripe) {
      ADirectX->SetTexture(ADirectX->TrafficStripeTextureID());
      ADirectX->SetTextureAddressMode(kWrap);
      SetPaperTextureTiling(kStripeTiling);
    }
    // Resets the tiling on every way out of the block, exceptions included. Being declared before
    // the paper, it is destroyed after it, so the tiling holds for the paper's whole life.
    struct TTilingReset {
      bool Active;
      ~TTilingReset() {
        if (Active) ResetPaperTextureTiling();
      }
    } reset{stripe};
    TZRPanelPaper paper(ADirectX, ARenderData);
    paper->FUseCurrentTexture = stripe;
    const TZRMask screen = AddAlarmAreas(data.FMask, data, ARenderData, ADirectX, paper.Get());
    // Guards front() below, which needs at least one area.
    if (!screen.empty())
      for (int32_t k : data.FCrossedLines) {
        const TZRPointArray &area = screen.front();
        // Index k names the edge from point k to k + 1, so 5 points allow 0 to 3. The sign is
        // tested first because size_t(-1) + 1 wraps to 0 and would pass the second test.
        if (k < 0 || size_t(k) + 1 >= area.size()) continue;
        const TPoint &a = area[size_t(k)], &b = area[size_t(k) + 1];
        paper->AddLine(a.x, a.y, b.x, b.y, false, ZRCrossedEdgeColor, ZRCrossedEdgeBorderColor);
      }
    paper.Paint();
  }
  DrawSecondFigures(AInfo, ADirectX, ARenderData);
}

TZRDXRect EntryMaskBound(TZRSecondInfo &AInfo) { return GetMaskAreasBound(AInfo.DataAs<TZRPelluxEntryInfoData>().FMask); }

const TZRSecondKind SecondEntryKind{
    .Name = "AlarmDetectorEntryv20",
    .InfoClass = "TZRPelluxEntryInfo",
    .InterfaceID = IID_IZRPelluxEntryInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbTracker,
    .ReadData = &ReadEntryData,
    .Draw = &DrawEntryAreas,
    .InitialOptions = SecondOptions({soShowMask, soShowFigures}),
    .MaskBound = &EntryMaskBound,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxEntryInfo>,
};
