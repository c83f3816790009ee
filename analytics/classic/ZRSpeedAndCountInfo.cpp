#include "analytics/classic/ZRSpeedAndCountInfo.h"

#include <algorithm>

#include "analytics/classic/ClassicRows.h"
#include "platform/win/Gdi.h"
#include "runtime/ZRFormat.h"

namespace {

using TData = TZRSpeedAndCountInfoData;

constexpr const char *SAdvancedText =
    "Time Window(TW): %d min | Object Count: %d | ObjectCount(in TW): %d | Speed: %0.2f km/h | AvgSpeed(in TW): "
    "%0.2f km/h | FSynSpeed: %0.2f km/h\n\rObjectType: %s | VehicleLength: %0.2f m | ObjectLength: %0.2f m";
constexpr const char *SSpeedText = "Count density: %d | Speed: %0.2f km/h | AvgSpeed: %0.2f km/h  | ObjectType: %s";
constexpr const char *SCountText = "Count density: %d | AvgSpeed: %0.2f km/h";

constexpr uint32_t kGraphBack = 0xC8202020, kGraphTint = 0x60FFFFFF, kGraphFoot = 0xFF004000;
constexpr uint32_t kGraphFrame = 0xFF808080, kFirstHill = 0xFFFF0000, kLaterHill = 0xFF0000FF;
constexpr int32_t kGraphHeight = 100;

constexpr TZRKeyRow<TData> kKeys[] = {
    {"Count", &TData::FCount, int32_t(0)},
    {"ObjectType", &TData::FObjectType, "?"},
    {"SpeedKmPerH", &TData::FSpeedKmPerH, -1.0},
    {"ObjectLength", &TData::FObjectLength, 0.0},
    {"VehicleLength", &TData::FVehicleLength, 0.0},
    {"SyncronizedSpeedKmPerH", &TData::FSynSpeedKmPerH, 0.0},
    {"TimeWindowInSec", &TData::FTimeWindowInSec, int32_t(0)},
    {"ShowAdvancedInfo", &TData::FShowAdvancedInfo, false},
    {"SpeedDetectorStatus", &TData::FSpeedDetectorStatus, ""},
    {"ObjectCountPerTimeWindow", &TData::FObjectCountPerTimeWindow, int32_t(0)},
    {"SpeedAvgKmPerHPerTimeWindow", &TData::FAvgSpeedPerTimeWindowKmPerH, 0.0},
    {"ObjectCounterDetectorStatus", &TData::FObjectCounterDetectorStatus, ""},
};

std::unique_ptr<TZRClassicInfoData> ReadSpeedAndCount(const TZRClassicReadContext &AContext) {
  auto data = std::make_unique<TData>(AContext.Kind);
  const ZRPtr<IZRData> &d = AContext.Data;
  ReadKeyRows<TData>(*data, kKeys, *d);
  data->FSpeedAdditionalInfo.LoadFromZRData(d->ReadZRData("SpeedAdditionalInfo"));
  data->FSynSpeedAdditionalInfo.LoadFromZRData(d->ReadZRData("SyncronizedSpeedAdditionalInfo"));
  data->FSynSpeedAdditionalInfo.FHillTimeStamps = data->FSpeedAdditionalInfo.FHillTimeStamps;
  for (const ZRPtr<IZRData> &node : d->ReadZRData("MonitorInfo")->ReadZRDatas()) {
    if (data->FGraphs.size() >= 2) break; // only two are drawn
    data->FGraphs.emplace_back();
    data->FGraphs.back().LoadFromZRData(node);
  }
  for (const ZRPtr<IZRData> &node : d->ReadZRData("Lines")->ReadZRDatas()) {
    if (data->FLines.size() >= 2) break; // only the first two make the corridor
    data->FLines.push_back(TData::TLine{Point(node->ReadInteger("X0Virtual", 0), node->ReadInteger("Y0Virtual", 0)),
                                        Point(node->ReadInteger("X1Virtual", 0), node->ReadInteger("Y1Virtual", 0)),
                                        node->ReadInteger("ThicknessVirtual", 0)});
  }
  return data;
}

D3DXVECTOR2 V(double AX, double AY) { return D3DXVECTOR2(float(AX), float(AY)); }

void RenderSpeedAndCount(TZRClassicInfo &AInfo, TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const auto &data = AInfo.DataAs<TData>();
  const TZRDXRect &panel = ARenderData.FPanel;
  TZRInfoDrawScope scope(ADirectX);
  ADirectX->RenderText(SpeedAndCountText(data), TRect(panel), DT_CENTER | DT_WORDBREAK, true, false);
  if (AInfo.Option(coDrawCalibrationData) && data.FLines.size() >= 2) {
    auto at = [&](const TPoint &P) { return VirtualPointToScreen(P, ARenderData); };
    const TPoint s0 = at(data.FLines[0].FStart), e0 = at(data.FLines[0].FEnd);
    const TPoint s1 = at(data.FLines[1].FStart), e1 = at(data.FLines[1].FEnd);
    TZRPanelPaper paper(ADirectX, ARenderData, pmThresholdedDirection);
    paper->AddPersDirection(s0.x, s0.y, e0.x, e0.y, s1.x, s1.y, e1.x, e1.y, data.FLines[0].FThicknessVirtual,
                            data.FLines[1].FThicknessVirtual, false);
    paper.Paint();
  }
  const double w = RoundHalfEven(panel.GetWidth() * 0.5);
  double bottom = panel.FBottom;
  for (size_t g = 0; g < data.FGraphs.size() && g < 2; ++g) {
    const TData::TGraph &graph = data.FGraphs[g];
    const double height = w * graph.FAspect;
    const TZRDXRect box(float(panel.FRight - w), float(bottom - height), panel.FRight, float(bottom));
    graph.DrawToTexture(ADirectX, box, g == 0 ? data.FSynSpeedAdditionalInfo : data.FSpeedAdditionalInfo);
    bottom -= height;
  }
}

} // namespace

void TData::TSpeedAdditionalInfo::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  FHillTimeStamps.clear();
  if (!AData) return;
  FDifferenceTimeMsec = AData->ReadInt64("DifferenceTimeMsec", 0);
  const int32_t hills = std::min((AData->GetCount() - 1) / 2, MaxHills);
  for (int32_t j = 0; j < hills; ++j)
    FHillTimeStamps.push_back(THill{AData->ReadInt64(2 * j + 1), AData->ReadInt64(2 * j + 2)});
}

void TData::TGraph::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  const ZRPtr<IZRData> values = AData->ReadZRData("ValuesByTime");
  FEndTime = values->ReadInt64("EndTimestamp", 0);
  FStartTime = values->ReadInt64("StartTimestamp", 0);
  if (values->Exists("Data") && values->GetDataTypeByName("Data") == dtRawData) {
    const TBytes bytes = values->ReadRawData("Data");
    FValues.assign(bytes.begin(), bytes.begin() + std::min<ptrdiff_t>(ptrdiff_t(bytes.size()), MaxGraphValues));
    for (uint8_t &v : FValues) v = std::min<uint8_t>(v, 100);
  }
  FAspect = FValues.empty() ? 0 : 100.0 / double(FValues.size());
}

void TData::TGraph::DrawToTexture(TZRDirectX *ADirectX, const TZRDXRect &ARect,
                                  const TSpeedAdditionalInfo &AInfo) const {
  if (!Drawable()) return;
  const auto n = double(FValues.size());
  const uint32_t alpha = (kGraphTint >> 24);
  auto tinted = [&](uint32_t AColor) { return (((AColor >> 24) * alpha / 255) << 24) | (AColor & 0xFFFFFF); };
  ADirectX->RenderTexturedRect(ARect, tinted(kGraphBack));
  const double column = ARect.GetWidth() / n;
  for (size_t i = 0; i < FValues.size(); ++i) {
    const uint8_t v = FValues[i];
    if (v == 0) continue;
    const uint32_t top = 0xFF000000u | uint32_t(RoundHalfEven(v / 100.0 * 191) + 64) << 8;
    const double left = ARect.FLeft + column * double(i);
    const TZRDXRect bar(float(left), float(ARect.FBottom - ARect.GetHeight() * v / kGraphHeight),
                        float(left + column), ARect.FBottom);
    const uint32_t colors[4] = {tinted(top), tinted(top), tinted(kGraphFoot), tinted(kGraphFoot)};
    ADirectX->RenderTexturedRect(bar, colors);
  }
  const double span = double(FEndTime) - double(FStartTime);
  auto hillX = [&](int64_t ATime) {
    const double t = (double(ATime) - double(FStartTime)) / span;
    const double x = ARect.FLeft + RoundHalfEven(std::clamp(n * t, -1e9, 1e9)) / n * ARect.GetWidth();
    return std::min(std::max(x, double(ARect.FLeft)), double(ARect.FRight) - 2);
  };
  for (size_t k = 0; k < AInfo.FHillTimeStamps.size(); ++k) {
    const THill &hill = AInfo.FHillTimeStamps[k];
    const double y = ARect.FTop + 5;
    ADirectX->RenderLine(V(hillX(hill.FTimeStamp0), y), V(hillX(hill.FTimeStamp1), y), k == 0 ? kFirstHill : kLaterHill);
  }
  ADirectX->RenderRect(ARect, kGraphFrame, uint8_t(1));
}

std::string SpeedAndCountText(const TZRSpeedAndCountInfoData &AData) {
  if (AData.FShowAdvancedInfo)
    return Format(SAdvancedText, AData.FTimeWindowInSec / 60, AData.FCount, AData.FObjectCountPerTimeWindow,
                  AData.FSpeedKmPerH, AData.FAvgSpeedPerTimeWindowKmPerH, AData.FSynSpeedKmPerH, AData.FObjectType,
                  AData.FVehicleLength, AData.FObjectLength);
  if (AData.FSpeedKmPerH > 0)
    return Format(SSpeedText, AData.FObjectCountPerTimeWindow, AData.FSpeedKmPerH, AData.FAvgSpeedPerTimeWindowKmPerH,
                  AData.FObjectType);
  return Format(SCountText, AData.FObjectCountPerTimeWindow, AData.FAvgSpeedPerTimeWindowKmPerH);
}

constexpr TZRClassicKind ClassicSpeedAndCountKind{
    .Name = "AlarmDetectorSpeedAndCount",
    .InfoClass = "TZRSpeedAndCountInfo",
    .InterfaceID = IID_IZRSpeedAndCountInfo,
    .Base = nullptr,
    .CreateInfo = &ConstructMotionInfo<TZRSpeedAndCountInfo>,
    .ReadData = &ReadSpeedAndCount,
    .Render = &RenderSpeedAndCount,
    .Settings = {},
    .InitialOptions = ClassicOptions({coDrawCalibrationData}),
};
