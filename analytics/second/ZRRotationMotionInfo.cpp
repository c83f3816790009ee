/*
 * Turns a detector record into reference lines with a good or bad verdict and draws them over the
 * panel in one of two colours. SecondRotationKind ties the parts together: its ReadData builds the
 * data object, whose constructor fills FLines, and its Draw reads those lines back through DataAs
 * without changing them. End points stay in virtual coordinates until they are drawn.
 */
#include "analytics/second/ZRRotationMotionInfo.h"

#include <algorithm>

#include "analytics/second/SecondRows.h"
#include "analytics/second/ZRCoverMotionInfo.h"

namespace {

constexpr uint32_t kGoodLineColor = 0x8000FF00;
constexpr uint32_t kBadLineColor = 0x80FF0000;

std::unique_ptr<TZRPelluxMotionInfoData> ReadRotation(const TZRSecondReadContext &AContext) {
  return std::make_unique<TZRPelluxRotationInfoData>(AContext);
}

void DrawRotation(TZRSecondInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!AInfo.Option(soShowMask)) return;
  const auto &data = AInfo.DataAs<TZRPelluxRotationInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  const float width = RotationLineWidth(ARenderData.FPanel.FRight - ARenderData.FPanel.FLeft);
  // The lines are drawn while their pixels stay within a mask's panels of work.
  TZRLineWork work(ARenderData.FPanel);
  for (const TZRPelluxRotationLine &line : data.FLines) {
    const TPoint start = VirtualPointToScreen(line.FStart, ARenderData);
    const TPoint end = VirtualPointToScreen(line.FEnd, ARenderData);
    // The first line that no longer fits the budget ends the loop, so the lines after it are left
    // out too, even short ones.
    if (!work.Take(start, end)) break;
    ADirectX->RenderLine(D3DXVECTOR2(float(start.x), float(start.y)), D3DXVECTOR2(float(end.x), float(end.y)),
                         line.FGood ? kGoodLineColor : kBadLineColor, width);
  }
}

// The line switch is stored as the cover settings' "ShowMask".
constexpr TZRSecondSettingRow kRotationSettings[] = {
    {"ShowMask", soShowMask, false, false, "Show Lines", 1},
};

} // namespace

TZRPelluxRotationInfoData::TZRPelluxRotationInfoData(const TZRSecondReadContext &AContext)
    : TZRPelluxMotionInfoData(AContext.Data, AContext.SourceVideoFrame, AContext.DataName) {
  const ZRPtr<IZRData> lines = AContext.Data->ReadZRData("Lines");
  for (const ZRPtr<IZRData> &item : lines->ReadZRDatas()) {
    TZRPelluxRotationLine line;
    if (item) {
      line.FStart = TPoint{item->ReadInteger("X0", 0), item->ReadInteger("Y0", 0)};
      line.FEnd = TPoint{item->ReadInteger("X1", 0), item->ReadInteger("Y1", 0)};
    }
    // A null item still adds a line, with both ends at 0,0, because the verdicts below are matched
    // to lines by index.
    FLines.push_back(line);
  }
  const ZRPtr<IZRData> good = AContext.Data->ReadZRData("IsGood");
  const int32_t n = std::min(good->GetCount(), GetLineCount());
  for (int32_t i = 0; i < n; ++i)
    FLines[size_t(i)].FGood = good->GetDataType(i) == dtBoolean && good->ReadBoolean(i);
}

// A panel 640 wide gives 2.0; 100 gives 0.3125, raised to 0.5, and 1920 gives 6, cut to 2.5.
float RotationLineWidth(float APanelWidth) { return std::clamp(APanelWidth / 320.0f, 0.5f, 2.5f); }

const TZRSecondKind SecondRotationKind{
    .Name = "AlarmDetectorRotationv20",
    .InfoClass = "TZRPelluxRotationInfo",
    .InterfaceID = IID_IZRPelluxRotationInfo,
    .Base = nullptr,
    .BaseKind = TZRSecondBase::sbMotion,
    .ReadData = &ReadRotation,
    .Draw = &DrawRotation,
    .Settings = kRotationSettings,
    .SettingsOf = &SecondCoverKind,
    .CreateInfo = &ConstructMotionInfo<TZRPelluxRotationInfo>,
};
