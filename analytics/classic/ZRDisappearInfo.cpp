/*
 * Reads one record of flags, an alarm degree and areas, and paints it on a panel. ReadDisappear
 * derives the colour once from the degree, and RenderDisappear applies it to the first polygon
 * that RenderMaskAreas put on the paper. That polygon's bound then also places the low-light text,
 * so the areas must be on the paper before the text position is known.
 */
#include "analytics/classic/ZRDisappearInfo.h"

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"
#include "runtime/ZRFormat.h"

namespace {

constexpr const char *SLowLight = "Low Light.\r\nReceived Light: %d";

constexpr TZRKeyRow<TZRDisappearInfoData> kDisappearKeys[] = {
    {"Detected", &TZRDisappearInfoData::FDetected, false},
    {"AlarmPercent", &TZRDisappearInfoData::FAlarmPrecent, 0.0},
    {"LowLight", &TZRDisappearInfoData::FLowLight, false},
    {"ObjLight", &TZRDisappearInfoData::FObjLight, int32_t(0)},
};

std::unique_ptr<TZRClassicInfoData> ReadDisappear(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRDisappearInfoData>(AContext.Kind);
  ReadKeyRows<TZRDisappearInfoData>(*data, kDisappearKeys, *AContext.Data);
  data->FAreas = ReadMaskFromData(AContext.Data->ReadZRData("Areas"));
  // Depends on the degree, so it has to follow ReadKeyRows.
  data->FColor = AlarmGradientColor(data->FAlarmPrecent);
  return data;
}

// The first area in the degree's colour; the low-light text centred on it (on the drawing surface's origin
// without areas).
void RenderDisappear(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRDisappearInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  RenderMaskAreas(data.FAreas, ARenderData, ADirectX, paper.Get());
  TZRDXRect bound(0, 0, 0, 0);
  // There may be no polygon at all; bound then stays at zero and the text is centred on (0, 0).
  if (TZRPaperPolygon *first = paper->GetPolygon(0)) {
    first->SetColor(data.FColor);
    first->SetBorderColor(data.FColor);
    bound = PolygonBound(first->IntPoints());
  }
  paper.Paint();
  // The text depends on this flag alone; FDetected plays no part in the drawing.
  if (!data.FLowLight) return;
  const TZRDXRect &panel = ARenderData.FPanel;
  const double cx = (double(bound.FLeft) + bound.FRight) / 2, cy = (double(bound.FTop) + bound.FBottom) / 2;
  const double w = panel.GetWidth(), h = panel.GetHeight();
  // The text box is as large as the panel but centred on the area, so it may reach past the
  // panel's edges. An area from 100 to 300 has cx = 200; with a panel 640 wide the box runs from
  // -120 to 520.
  const TZRDXRect place(float(cx - w / 2), float(cy - h / 2), float(cx + w / 2), float(cy + h / 2));
  ADirectX->RenderText(Format(SLowLight, data.FObjLight), TRect(place), DT_CENTER | DT_VCENTER, true, false);
}

} // namespace

constexpr TZRClassicKind ClassicDisappearKind{
    .Name = "AlarmDetectorDisappear",
    .InfoClass = "TZRDisappearInfo",
    .InterfaceID = IID_IZRDisappearInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRDisappearInfo>,
    .ReadData = &ReadDisappear,
    .Render = &RenderDisappear,
    .Settings = {},
};
