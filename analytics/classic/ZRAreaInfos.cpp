/*
 * Turns the records of three area detectors into data objects and draws them. The rows tie each
 * detector's name to a read and a render function: the first fills a fresh data object, the second
 * takes it from the info and only reads it. For disappear and crowd the colour is worked out while
 * reading, and the areas go onto a panel paper that must have its colours before Paint. Disappear
 * may then add a text, while appear draws its figures over its areas.
 */
#include "analytics/classic/ZRAreaInfos.h"

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"
#include "runtime/ZRFormat.h"

namespace {

constexpr const char *SLowLight = "Low Light.\r\nReceived Light: %d";
constexpr const char *SHours = "h", *SMinutes = "m", *SSeconds = "s";
constexpr uint32_t kDetectedColor = 0xFFFF0000, kUndetectedColor = 0xFF00FF00;

// Each row holds a record key, the field it fills and a value of that field's type, hence 0.0 for
// the double and int32_t(0) for the integer.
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
  // Has to follow ReadKeyRows, since FAlarmPrecent is still 0 before it.
  data->FColor = AlarmGradientColor(data->FAlarmPrecent);
  return data;
}

constexpr TZRKeyRow<TZRCrowdInfoData> kCrowdKeys[] = {
    {"Detected", &TZRCrowdInfoData::FDetected, false},
    {"AreaPercent", &TZRCrowdInfoData::FAreaPercent, int32_t(0)},
    {"AlarmPercent", &TZRCrowdInfoData::FAlarmPercent, 0.0},
};

std::unique_ptr<TZRClassicInfoData> ReadCrowd(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRCrowdInfoData>(AContext.Kind);
  ReadKeyRows<TZRCrowdInfoData>(*data, kCrowdKeys, *AContext.Data);
  data->FAreas = ReadMaskFromData(AContext.Data->ReadZRData("Areas"));
  // Depends on the degree that ReadKeyRows has just stored, so the order matters here too.
  data->FColor = AlarmGradientColor(data->FAlarmPercent);
  return data;
}

std::unique_ptr<TZRClassicInfoData> ReadAppear(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRAppearInfoData>(AContext.Kind);
  data->FAreas = ReadMaskFromData(AContext.Data->ReadZRData("Areas"));
  ReadFigures<TZRAppearFigure>(TZRFigureSource::fsOwnKeys, AContext.Data->ReadZRData("Area"), nullptr, "Figure_Id",
                               data->Figures());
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
  // Only polygon 0 takes the degree's colour; further ones keep what RenderMaskAreas gave them.
  // Without polygons the pointer is null and bound stays at zero.
  if (TZRPaperPolygon *first = paper->GetPolygon(0)) {
    first->SetColor(data.FColor);
    first->SetBorderColor(data.FColor);
    bound = PolygonBound(first->IntPoints());
  }
  paper.Paint();
  if (!data.FLowLight) return;
  const TZRDXRect &panel = ARenderData.FPanel;
  // The text box has the panel's size but the area's centre, so a small area doesn't squeeze the
  // text. Bound 100..300 by 50..150 on a 640 x 480 panel gives centre 200, 100 and a box of
  // -120..520 by -140..340.
  const double cx = (double(bound.FLeft) + bound.FRight) / 2, cy = (double(bound.FTop) + bound.FBottom) / 2;
  const double w = panel.GetWidth(), h = panel.GetHeight();
  const TZRDXRect place(float(cx - w / 2), float(cy - h / 2), float(cx + w / 2), float(cy + h / 2));
  ADirectX->RenderText(Format(SLowLight, data.FObjLight), TRect(place), DT_CENTER | DT_VCENTER, true, false);
}

void RenderCrowd(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRCrowdInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  TZRPanelPaper paper(ADirectX, ARenderData);
  // Unlike in RenderDisappear, the degree's colour goes to the call that adds the areas, so no
  // polygon is recoloured afterwards.
  RenderMaskAreasColored(data.FAreas, ARenderData, ADirectX, paper.Get(), data.FColor, data.FColor);
  paper.Paint();
}

void RenderAppear(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  TZRInfoDrawScope scope(ADirectX);
  DrawMaskAreas(ADirectX, ARenderData, AInfo.DataAs<TZRAppearInfoData>().FAreas);
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

} // namespace

std::string AppearDurationText(int64_t ASeconds) {
  std::string text;
  // 3725 gives 3725 / 3600 = 1 hour, the remaining 125 / 60 = 2 minutes and 3725 % 60 = 5 seconds.
  // The seconds are written even when 0, so 3600 reads "1h 0s " and 0 reads "0s ".
  const int64_t hours = ASeconds / 3600, minutes = ASeconds % 3600 / 60;
  if (hours != 0) text += std::to_string(hours) + SHours + " ";
  if (minutes != 0) text += std::to_string(minutes) + SMinutes + " ";
  return text + std::to_string(ASeconds % 60) + SSeconds + " ";
}

void TZRAppearFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  TZRFigure::LoadFromZRData(AData);
  FDetected = AData->ReadBoolean("Detected", false);
  const int32_t time = AData->ReadInteger("Time", -1);
  FAlarmedTimeInSec = time >= 0 ? time / 1000 : -1;
  // The box, tracked flag and colour are set after the base class has loaded, so these values are
  // the ones that stand.
  FRect = ReadRectFromData(AData);
  FTracked = FDetected;
  FColor = FDetected ? kDetectedColor : kUndetectedColor;
}

void TZRAppearFigure::RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) {
  TZRFigure::RenderFigure(ADirectX, AScreenRect);
  if (FAlarmedTimeInSec < 0) return;
  const TRect place = ::Rect(AScreenRect.left - 100, AScreenRect.top, AScreenRect.right + 100, AScreenRect.bottom);
  ADirectX->RenderText(AppearDurationText(FAlarmedTimeInSec), place, DT_CENTER | DT_BOTTOM, false, false);
}

// ClassicRows.h declares the row extern, which gives it external linkage; without that declaration
// a constexpr object would be local to this unit and the table could not refer to it.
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

constexpr TZRClassicKind ClassicAppearKind{
    .Name = "AlarmDetectorAppear",
    .InfoClass = "TZRAppearInfo",
    .InterfaceID = IID_IZRAppearInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRAppearInfo>,
    .ReadData = &ReadAppear,
    .Render = &RenderAppear,
    .Settings = {},
    .SupportKorviZoom = true,
};
