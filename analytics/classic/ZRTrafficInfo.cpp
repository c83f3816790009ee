/*
 * Turns one traffic record into an info object and draws it on a panel. ReadTraffic fills the
 * lane, the on-screen text, the window statistics and the vehicle figures; RenderTraffic later
 * projects the lane to the screen and adds text and figures as the options allow.
 * ClassicTrafficKind at the end hands both functions and the setting rows to the classic table as
 * pointers.
 */
#include "analytics/classic/ZRTrafficInfo.h"

#include "analytics/classic/ClassicRows.h"

namespace {

constexpr const char *SShowOSD = "Show OSD";
constexpr const char *SShowLane = "Show Lane";
constexpr uint32_t kVehicleColor = 0xFFFFFF00;

constexpr TZRKeyRow<TZRTrafficInfoData> kTrafficKeys[] = {
    {"OSD", &TZRTrafficInfoData::FOSD, ""},
    {"ObjectCountPerTimeWindow", &TZRTrafficInfoData::FObjectCountPerTimeWindow, int32_t(0)},
    {"SpeedAvgKmPerHPerTimeWindow", &TZRTrafficInfoData::FSpeedAvgKmPerHPerTimeWindow, 0.0},
};

std::unique_ptr<TZRClassicInfoData> ReadTraffic(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TZRTrafficInfoData>(AContext.Kind);
  const ZRPtr<IZRData> &d = AContext.Data;
  const TZRMask areas = ReadMaskFromData(d->ReadZRData("Areas"));
  // Just the first area counts, and of it the first four points. With fewer than four, FLane stays
  // empty and RenderTraffic draws no corridor.
  if (!areas.empty() && areas.front().size() > 3) data->FLane.assign(areas.front().begin(), areas.front().begin() + 4);
  ReadKeyRows<TZRTrafficInfoData>(*data, kTrafficKeys, *d);
  ReadFigures<TZRTrafficFigure>(TZRFigureSource::fsTrackerByID, d->ReadZRData("Figues"), AContext.SourceVideoFrame, "ID",
                                data->Figures());
  return data;
}

void RenderTraffic(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TZRTrafficInfoData>();
  TZRInfoDrawScope scope(ADirectX);
  if (data.FLane.size() == 4 && AInfo.Option(coShowLane)) {
    TPoint p[4];
    for (int i = 0; i < 4; ++i) p[i] = VirtualPointToScreen(data.FLane[size_t(i)], ARenderData);
    TZRPanelPaper paper(ADirectX, ARenderData);
    // The last two corners go in swapped, so for points listed around the outline the sides 0-1
    // and 3-2 run the same way.
    paper->AddPersDirection(p[0].x, p[0].y, p[1].x, p[1].y, p[3].x, p[3].y, p[2].x, p[2].y, 2, 2, false);
    paper.Paint();
  }
  if (AInfo.Option(coShowOSD)) DrawPanelText(ADirectX, ARenderData, data.FOSD);
  // A mask-only pass leaves out the figures, but still draws the lane and text if their options
  // are on.
  if (!ARenderData.FMaskOnly) AInfo.DrawMatchedFigures(ADirectX, ARenderData);
}

constexpr TZRClassicSettingRow kTrafficSettings[] = {
    {"ShowOSD", coShowOSD, false, false, false, SShowOSD, 0},
    {"ShowLane", coShowLane, true, true, true, SShowLane, 1},
};

} // namespace

void TZRTrafficFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FID = static_cast<int32_t>(AData->ReadInt64("ID", 0)); // the figure keeps the key's low 32 bits
  FColor = kVehicleColor;
  FKmPerH = AData->ReadInteger("KmPerH", 0);
  FVisualLengthM = AData->ReadInteger("VisualLengthM", 0);
}

// InitialOptions holds just coShowLane, so a new info starts with the lane on and the text off.
constexpr TZRClassicKind ClassicTrafficKind{
    .Name = "AlarmDetectorTraffic",
    .InfoClass = "TZRTrafficInfo",
    .InterfaceID = IID_IZRTrafficInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRTrafficInfo>,
    .ReadData = &ReadTraffic,
    .Render = &RenderTraffic,
    .Settings = kTrafficSettings,
    .InitialOptions = ClassicOptions({coShowLane}),
    .SupportKorviZoom = true,
};
