/*
 * Reads watched areas with their objects and draws them for three related detectors. The rows at
 * the end share RenderEntry and the ReadEntryData template, and the template argument decides
 * which figure class a record is filled with. A speeding object extends the entry object's loading
 * and drawing, calling the base method first in both. GetAlarmedFiguresBound works on the loaded
 * figures alone and needs no drawing surface.
 */
#include "analytics/classic/ZREntryInfo.h"

#include <limits>

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"

namespace {

constexpr const char *SShowObjectType = "Show object type";
constexpr const char *SKmPerHour = "km/h";

// TFig must derive from TZREntryFigure, because GetAlarmedFiguresBound casts each figure to that
// class without a check.
template <class TFig> std::unique_ptr<TZRClassicInfoData> ReadEntryData(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZREntryInfoData>(AContext.Kind);
  data->FArea = ReadPointsFromData(AContext.Data->ReadZRData("Area"), false, 0);
  ReadFigures<TFig>(TZRFigureSource::fsOwnKeys, AContext.Data->ReadZRData("Figures"), nullptr, "Figure_Id",
                    data->Figures());
  return data;
}

// The area, then the objects unless only masks are wanted.
void RenderEntry(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  TZRInfoDrawScope scope(ADirectX);
  DrawMaskPolygon(ADirectX, ARenderData, AInfo.DataAs<TZREntryInfoData>().Area());
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

constexpr TZRClassicSettingRow kEntrySettings[] = {
    {"ShowObjectType", coShowObjectType, true, true, true, SShowObjectType, 0},
};

} // namespace

void TZREntryFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  TZRFigure::LoadFromZRData(AData);
  // Must come after the base load, whose type it replaces, even with an empty text when
  // "ObjectType" is absent.
  FType = AData->ReadString("ObjectType", "");
  FDetected = AData->ReadBoolean("Detected", false);
  FAlarmPercent = AlarmPercentOf(AData->ReadDouble("AlarmPercent", 1.0));
  FRect = ReadRectFromData(AData);
  FTracked = FDetected;
  FColor = AlarmGradientColor(FAlarmPercent);
}

void TZRSpeedFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  TZREntryFigure::LoadFromZRData(AData);
  // The base method returns early on a nil node but cannot end this one, so the node is tested
  // again; FSpeed then keeps its value.
  if (AData) FSpeed = AData->ReadInteger("Speed", 0);
}

void TZRSpeedFigure::RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) {
  TZREntryFigure::RenderFigure(ADirectX, AScreenRect);
  // The subtraction is done in 64 bits so that extreme coordinates cannot overflow. A box 30
  // pixels high gets no text, one of 31 does.
  if (int64_t(AScreenRect.bottom) - AScreenRect.top <= MinBoxHeightForSpeed) return;
  // Widened by 100 pixels on both sides so that the text has room on a narrow box: one from 200 to
  // 220 gives a place from 100 to 320, still centred on 210.
  const TRect place = ::Rect(AScreenRect.left - 100, AScreenRect.top, AScreenRect.right + 100, AScreenRect.bottom);
  ADirectX->RenderText(std::to_string(FSpeed) + SKmPerHour, place, DT_CENTER | DT_TOP, false, false);
}

bool TZREntryInfoData::GetAlarmedFiguresBound(TZRDXRect &ABound) const {
  // Starts with the sides inside out, so the first box taken replaces all four: min(2147483648,
  // 10) is 10. A caller must check the result, since on False ABound keeps these extremes and is
  // no usable rectangle.
  ABound = TZRDXRect(2147483648.0f, 2147483648.0f, -2147483648.0f, -2147483648.0f);
  bool any = false;
  float left = ABound.FLeft, top = ABound.FTop, right = ABound.FRight, bottom = ABound.FBottom;
  for (const std::unique_ptr<TZRFigure> &f : Figures()) {
    const auto *figure = static_cast<const TZREntryFigure *>(f.get());
    if (figure->AlarmPercent() - 100 >= 0.0001) continue;
    const TRect &box = figure->Rect();
    left = std::min(left, float(box.left));
    top = std::min(top, float(box.top));
    right = std::max(right, float(box.right));
    bottom = std::max(bottom, float(box.bottom));
    any = true;
  }
  if (any) ABound = TZRDXRect(left, top, right, bottom);
  return any;
}

constexpr TZRClassicKind ClassicEntryKind{
    .Name = "AlarmDetectorEntry",
    .InfoClass = "TZREntryInfo",
    .InterfaceID = IID_IZREntryInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZREntryInfo>,
    .ReadData = &ReadEntryData<TZREntryFigure>,
    .Render = &RenderEntry,
    .Settings = kEntrySettings,
    .SupportKorviZoom = true,
};

// Reads TZRSpeedFigure objects where the entry row reads TZREntryFigure; renderer and settings are
// the same.
constexpr TZRClassicKind ClassicSpeedingKind{
    .Name = "AlarmDetectorSpeeding",
    .InfoClass = "TZRSpeedingInfo",
    .InterfaceID = IID_IZRSpeedingInfo,
    .Base = &ClassicEntryKind,
    .CreateInfo = &ConstructMotionInfo<TZRSpeedingInfo>,
    .ReadData = &ReadEntryData<TZRSpeedFigure>,
    .Render = &RenderEntry,
    .Settings = kEntrySettings,
    .SupportKorviZoom = true,
};

// No display detector of its own: its objects draw with the object type off unless the info is told.
constexpr TZRClassicKind ClassicIntelligentMotionKind{
    .Name = "AlarmDetectorIntelligentMotion",
    .InfoClass = "TZRIntelligentMotionInfo",
    .InterfaceID = IID_IZRIntelligentMotionInfo,
    .Base = &ClassicEntryKind,
    .CreateInfo = &ConstructMotionInfo<TZRIntelligentMotionInfo>,
    .ReadData = &ReadEntryData<TZREntryFigure>,
    .Render = &RenderEntry,
    .Settings = {},
    .SupportKorviZoom = true,
};
