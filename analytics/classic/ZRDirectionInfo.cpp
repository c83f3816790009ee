/*
 * Turns a detector record into typed data and paints that data over a video panel.
 * ReadDirectionInfoData fills the area, centre, angles and figures once; RenderDirectionInfo then
 * only reads them, putting area and allowed direction on one paper and the figures on top. Both
 * Draw overloads of the figure end in DrawMarks and differ in the boxes and the colour they pass.
 * ClassicDirectionKind ties reader, renderer and settings together.
 */
#include "analytics/classic/ZRDirectionInfo.h"

#include <cmath>

#include "analytics/classic/ClassicRows.h"

namespace {

constexpr const char *SShowDirection = "Show direction";
constexpr uint32_t kGreen = 0xFF00FF00, kYellow = 0xFFFFFF00, kRed = 0xFFFF0000;
constexpr uint32_t kArrowColor = 0xFFFFFF00, kArrowBorderColor = 0xFFFF0000;

constexpr TZRKeyRow<TZRDirectionInfoData> kDirectionKeys[] = {
    {"Target_deg", &TZRDirectionInfoData::FTargetDeg, 0.0},
    {"Max_delta_deg", &TZRDirectionInfoData::FMaxDeltaDeg, 0.0},
};

} // namespace

std::unique_ptr<TZRClassicInfoData> ReadDirectionInfoData(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRDirectionInfoData>(AContext.Kind);
  const ZRPtr<IZRData> &d = AContext.Data;
  // Has to run before the finite check below, which corrects the two angles in place.
  ReadKeyRows<TZRDirectionInfoData>(*data, kDirectionKeys, *d);
  data->FArea = ReadPointsFromData(d->ReadZRData("Area"), false, 0);
  // A missing coordinate reads as -1, the value RenderDirectionInfo takes as "use the panel
  // centre".
  data->FCenter = Point(d->ReadInteger("LocationX", -1), d->ReadInteger("LocationY", -1));
  // An angle that is no finite number (it would become an arrow of no coordinates) reads as a missing one.
  for (double *degree : {&data->FTargetDeg, &data->FMaxDeltaDeg})
    if (!std::isfinite(*degree)) *degree = 0.0;
  ReadFigures<TZRDirectionFigure>(TZRFigureSource::fsOwnKeys, d->ReadZRData("Figures"), nullptr, "Figure_Id",
                                  data->Figures());
  return data;
}

void RenderDirectionInfo(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRDirectionInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  RenderMaskPolygon(data.FArea, ARenderData, ADirectX, paper.Get());
  if (AInfo.Option(coShowDirection)) {
    const TZRDXRect &panel = ARenderData.FPanel;
    TPoint at;
    // One coordinate of -1 is enough to drop the other, so a half-given location also lands in the
    // centre. With a panel 641 wide starting at 100, x is 641 / 2.0 + 100 = 420.5, which rounds
    // half to even to 420.
    if (data.FCenter.x == -1 || data.FCenter.y == -1)
      at = Point(RoundHalfEven(panel.GetWidth() / 2.0 + panel.FLeft), RoundHalfEven(panel.GetHeight() / 2.0 + panel.FTop));
    else
      at = VirtualPointToScreen(data.FCenter, ARenderData);
    // The size follows the panel width: 640 pixels give 640 / 6.0 = 106.67, rounded to 107. The
    // arrow has to be on the paper before Paint below.
    paper->AddThresholdedDirection(at.x, at.y, RoundHalfEven(panel.GetWidth() / 6.0), data.FTargetDeg,
                                   data.FMaxDeltaDeg, AInfo.Option(coShowThreshold));
  }
  paper.Paint();
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

// The extern declaration in the header gives this constexpr array external linkage; without it the
// array would be local to this unit and other detectors could not link to it.
constexpr TZRClassicSettingRow DirectionSettingRows[1] = {
    {"ShowDirection", coShowDirection, true, true, true, SShowDirection, 0},
};

void TZRDirectionFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  TZRFigure::LoadFromZRData(AData);
  const double x = AData->ReadInteger("Deg_X", 0), y = AData->ReadInteger("Deg_Y", 0);
  FAlarmPercent = AlarmPercentOf(AData->ReadDouble("AlarmPercent", 1.0));
  // A zero vector has no direction: it stays zero and draws no arrow.
  const double length = std::hypot(x, y);
  // Scales the movement to ArrowLength whatever its size: (3, 4) has length 5 and becomes (15,
  // 20). The test on length also keeps 0 / 0 from producing NaN coordinates.
  FDirectionArrow = length > 0 ? D3DXVECTOR2(float(x / length * ArrowLength), float(y / length * ArrowLength))
                               : D3DXVECTOR2(0, 0);
  FRect = ReadRectFromData(AData);
  // A degree of exactly 0.75 is not tracked.
  FTracked = FAlarmPercent > 0.75;
  FColor = AlarmGradientColor(FAlarmPercent);
}

uint32_t TZRDirectionFigure::ThreeStopColor() const {
  // The degree is stretched to a weight for each half: 0.25 gives 0.5 between green and yellow,
  // 0.75 gives 0.5 between yellow and red. At 0.5 the first half ends on yellow, where the second
  // begins.
  if (FAlarmPercent <= 0.5) return MixColor(kGreen, kYellow, 2 * FAlarmPercent);
  return MixColor(kYellow, kRed, 2 * (FAlarmPercent - 0.5));
}

void TZRDirectionFigure::DrawMarks(TZRDirectX *ADirectX, const TZRDXRect &ACorners, const TZRDXRect &ABox,
                                   uint32_t AColor) {
  // Drawn ahead of the zero test, so an object without movement still gets its corners.
  RenderRectCorners(ADirectX, ACorners, AColor, 1);
  if (FDirectionArrow.x == 0 && FDirectionArrow.y == 0) return;
  const D3DXVECTOR2 centre((ABox.FLeft + ABox.FRight) / 2, (ABox.FTop + ABox.FBottom) / 2);
  // The arrow is added in screen pixels after mapping, so it keeps its length when the box grows
  // or shrinks with the zoom.
  const D3DXVECTOR2 end(centre.x + FDirectionArrow.x, centre.y + FDirectionArrow.y);
  ADirectX->RenderDirection(centre, end, kArrowColor, kArrowBorderColor, 2.0f);
}

void TZRDirectionFigure::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !ARenderData.CanMapToScreen()) return;
  const TZRDXRect box(VirtualRectToScreen(FRect, ARenderData));
  DrawMarks(ADirectX, box.GetCropped(ARenderData.FPanel), box, ThreeStopColor());
}

void TZRDirectionFigure::Draw(TZRDirectX *ADirectX, const TZRDXRect &AOverridePlace) {
  if (ADirectX) DrawMarks(ADirectX, AOverridePlace, AOverridePlace, GetColor());
}

constexpr TZRClassicKind ClassicDirectionKind{
    .Name = "AlarmDetectorDirection",
    .InfoClass = "TZRDirectionInfo",
    .InterfaceID = IID_IZRDirectionInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRDirectionInfo>,
    .ReadData = &ReadDirectionInfoData,
    .Render = &RenderDirectionInfo,
    .Settings = DirectionSettingRows,
    .InitialOptions = ClassicOptions({coShowDirection, coShowThreshold}),
    .SupportKorviZoom = true,
};
