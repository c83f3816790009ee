/*
 * Turns a turn record into line segments, each with a good flag, and draws them over the panel.
 * The row at the end hands ReadTurn and RenderTurn to the generic classic info: the first fills a
 * TZRTurnInfoData, the second draws from it. Points are kept in virtual coordinates and converted
 * at each draw, so the stored lines do not depend on the panel's size.
 */
#include "analytics/classic/ZRTurnInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/classic/ClassicRows.h"
#include "display/ZRVideoFeatures.h"

namespace {

constexpr uint32_t kGoodColor = 0x8000FF00, kBadColor = 0x80FF0000;

constexpr TZRKeyRow<TZRTurnInfoData> kTurnKeys[] = {
    {"detect_", &TZRTurnInfoData::FDetect, false},
    {"matched_edges_", &TZRTurnInfoData::FMatchedEdges, int32_t(0)},
};

std::unique_ptr<TZRClassicInfoData> ReadTurn(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRTurnInfoData>(AContext.Kind);
  const ZRPtr<IZRData> &d = AContext.Data;
  ReadKeyRows<TZRTurnInfoData>(*data, kTurnKeys, *d);
  const TZRDataDynArray lines = d->ReadZRData("lines_")->ReadZRDatas();
  // A nil item still takes a place, as a line with default values, so that indexes keep matching
  // those of "is_good_".
  for (size_t i = 0; i < lines.size() && i < size_t(ZRMaxMetadataPoints); ++i) {
    data->FLines.emplace_back();
    data->FLines.back().LoadFromZRData(lines[i]);
  }
  // Items beyond the last line are ignored.
  const ZRPtr<IZRData> good = d->ReadZRData("is_good_");
  // These flags replace the ones the lines read from their own nodes. With three lines and two
  // items, the third line keeps its own flag.
  for (int32_t i = 0; i < good->GetCount() && size_t(i) < data->FLines.size(); ++i)
    data->FLines[size_t(i)].FGood = good->ReadBoolean(i);
  return data;
}

// Also with the mask-only view: the lines are the info's only shapes.
void RenderTurn(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  TZRInfoDrawScope scope(ADirectX);
  ADirectX->SetDestBlend(VideoFeatures.Blend_DestColor);
  const float width = TurnLineWidth(ARenderData.FPanel.GetWidth());
  // The lines are drawn while their pixels stay within a mask's panels of work.
  TZRLineWork work(ARenderData.FPanel);
  for (const TZRTurnInfoLine &line : AInfo.DataAs<TZRTurnInfoData>().FLines) {
    const TPoint a = VirtualPointToScreen(line.FStart, ARenderData), b = VirtualPointToScreen(line.FEnd, ARenderData);
    // The first line refused ends the drawing, even if a later one is shorter.
    if (!work.Take(a, b)) break;
    ADirectX->RenderLine(D3DXVECTOR2(float(a.x), float(a.y)), D3DXVECTOR2(float(b.x), float(b.y)),
                         line.FGood ? kGoodColor : kBadColor, width);
  }
}

} // namespace

void TZRTurnInfoLine::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // A nil node leaves both ends at (0, 0) and the line not good.
  if (!AData) return;
  FGood = AData->ReadBoolean("is_good_", false);
  FEnd = Point(AData->ReadInteger("end_virtual_x_", 0), AData->ReadInteger("end_virtual_y_", 0));
  FStart = Point(AData->ReadInteger("start_virtual_x_", 0), AData->ReadInteger("start_virtual_y_", 0));
}

// A panel 640 wide gives 2.0; one 100 wide gives 0.3125, raised to 0.5; one 1920 wide gives 6, cut
// to 2.5.
float TurnLineWidth(double AWidth) { return float(std::clamp(AWidth / 320, 0.5, 2.5)); }

TZRTurnInfoLine TZRTurnInfo::GetLine(int32_t AIndex) {
  const std::vector<TZRTurnInfoLine> &lines = DataAs<TZRTurnInfoData>().FLines;
  if (AIndex < 0 || size_t(AIndex) >= lines.size()) throw std::out_of_range("turn line index out of range");
  return lines[size_t(AIndex)];
}

constexpr TZRClassicKind ClassicTurnKind{
    .Name = "AlarmDetectorTurn",
    .InfoClass = "TZRTurnInfo",
    .InterfaceID = IID_IZRTurnInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRTurnInfo>,
    .ReadData = &ReadTurn,
    .Render = &RenderTurn,
    .Settings = {},
};
