/*
 * Reads a record of appeared objects into areas and figures, then draws them over the picture.
 * ReadAppear and RenderAppear are reached through the pointers in ClassicAppearKind, and the data
 * object filled by the first is what the second takes back from the info. Each figure loads its
 * own keys and draws its own label, so RenderAppear only sets the order: areas first, figures on
 * top.
 */
#include "analytics/classic/ZRAppearInfo.h"

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"

namespace {

constexpr const char *SHours = "h", *SMinutes = "m", *SSeconds = "s";
constexpr uint32_t kDetectedColor = 0xFFFF0000, kUndetectedColor = 0xFF00FF00;

std::unique_ptr<TZRClassicInfoData> ReadAppear(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRAppearInfoData>(AContext.Kind);
  data->FAreas = ReadMaskFromData(AContext.Data->ReadZRData("Areas"));
  ReadFigures<TZRAppearFigure>(TZRFigureSource::fsOwnKeys, AContext.Data->ReadZRData("Area"), nullptr, "Figure_Id",
                               data->Figures());
  return data;
}

void RenderAppear(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  TZRInfoDrawScope scope(ADirectX);
  DrawMaskAreas(ADirectX, ARenderData, AInfo.DataAs<TZRAppearInfoData>().FAreas);
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

} // namespace

std::string AppearDurationText(int64_t ASeconds) {
  std::string text;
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
  // Negative times are caught before the division: -5 / 1000 is 0 and would be labelled "0s ". A
  // time of 1999 gives 1.
  FAlarmedTimeInSec = time >= 0 ? time / 1000 : -1;
  FRect = ReadRectFromData(AData);
  FTracked = FDetected;
  FColor = FDetected ? kDetectedColor : kUndetectedColor;
}

void TZRAppearFigure::RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) {
  TZRFigure::RenderFigure(ADirectX, AScreenRect);
  if (FAlarmedTimeInSec < 0) return;
  // Widening by 100 on both sides keeps the label centred on the box and gives it room on a narrow
  // one: 50..70 becomes -50..170.
  const TRect place = ::Rect(AScreenRect.left - 100, AScreenRect.top, AScreenRect.right + 100, AScreenRect.bottom);
  ADirectX->RenderText(AppearDurationText(FAlarmedTimeInSec), place, DT_CENTER | DT_BOTTOM, false, false);
}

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
