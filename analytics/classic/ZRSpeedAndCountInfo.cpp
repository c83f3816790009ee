/*
 * Reads a speed-and-count record once and draws it on each render call: statistics text first,
 * then the calibration corridor, then the graphs over them. ReadSpeedAndCount builds the data
 * object, and RenderSpeedAndCount reads it without changing it. Each graph is rasterised into a
 * temporary texture that lives for one draw, so no device resource is kept between frames. The
 * loaders bound and clamp what they take from the record, and the drawing code relies on those
 * limits for its coordinates and colours.
 */
#include "analytics/classic/ZRSpeedAndCountInfo.h"

#include <algorithm>

#include "analytics/classic/ClassicRows.h"
#include "display/ZRDirectXResourceMgr.h"
#include "platform/win/Gdi.h"
#include "runtime/ZRFormat.h"

namespace {

using TData = TZRSpeedAndCountInfoData;

// SpeedAndCountText passes its arguments by position, so the placeholders here and the argument
// lists there must change together, in order and in type.
constexpr const char *SAdvancedText =
    "Time Window(TW): %d min | Object Count: %d | ObjectCount(in TW): %d | Speed: %0.2f km/h | AvgSpeed(in TW): "
    "%0.2f km/h | FSynSpeed: %0.2f km/h\n\rObjectType: %s | VehicleLength: %0.2f m | ObjectLength: %0.2f m";
constexpr const char *SSpeedText = "Count density: %d | Speed: %0.2f km/h | AvgSpeed: %0.2f km/h  | ObjectType: %s";
constexpr const char *SCountText = "Count density: %d | AvgSpeed: %0.2f km/h";

// Colours are ARGB. Multiplied by the tint's alpha (0x60 = 96), the box's alpha of 200 becomes 200
// * 96 / 255, about 75, and a bar's alpha of 255 becomes 96, so the bars stay denser than the box
// behind them.
constexpr uint32_t kGraphBack = 0xC8202020, kGraphTint = 0x60FFFFFF, kGraphFoot = 0xFF004000;
constexpr uint32_t kGraphFrame = 0xFF808080, kFirstHill = 0xFFFF0000, kLaterHill = 0xFF0000FF;
// Equal to the largest value a graph can hold, which gives one texel row per percent. Bars are
// drawn unscaled, so another height would need a scale factor in DrawToTexture.
constexpr int32_t kGraphHeight = 100;

// The third column is the default value of the field. The speed's -1 matters: it is not above 0,
// so SpeedAndCountText chooses the count text for a record without a speed.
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
  // Both lists end up with the hills of "SpeedAdditionalInfo", so the two graphs mark the same
  // times; the synchronised list keeps only its own FDifferenceTimeMsec. This has to follow both
  // loads, since loading clears the hills.
  data->FSynSpeedAdditionalInfo.FHillTimeStamps = data->FSpeedAdditionalInfo.FHillTimeStamps;
  for (const ZRPtr<IZRData> &node : d->ReadZRData("MonitorInfo")->ReadZRDatas()) {
    if (data->FGraphs.size() >= 2) break; // only two are drawn
    // The graph is added before it is loaded, so a node without usable values still takes its
    // place. The position decides which hill list a graph is drawn with.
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
  // The corridor needs both lines; with one line or none it is left out while the text and the
  // graphs are still drawn.
  if (AInfo.Option(coDrawCalibrationData) && data.FLines.size() >= 2) {
    auto at = [&](const TPoint &P) { return VirtualPointToScreen(P, ARenderData); };
    const TPoint s0 = at(data.FLines[0].FStart), e0 = at(data.FLines[0].FEnd);
    const TPoint s1 = at(data.FLines[1].FStart), e1 = at(data.FLines[1].FEnd);
    TZRPanelPaper paper(ADirectX, ARenderData, pmThresholdedDirection);
    paper->AddPersDirection(s0.x, s0.y, e0.x, e0.y, s1.x, s1.y, e1.x, e1.y, data.FLines[0].FThicknessVirtual,
                            data.FLines[1].FThicknessVirtual, false);
    paper.Paint();
  }
  // Graphs are half the panel wide and stacked upwards from its lower right corner, the first one
  // lowest. On a panel 640 wide w is 320; 200 values give an aspect of 0.5 and a height of 160, so
  // the second graph's bottom edge lies 160 above the panel's.
  const double w = RoundHalfEven(panel.GetWidth() * 0.5);
  double bottom = panel.FBottom;
  for (size_t g = 0; g < data.FGraphs.size() && g < 2; ++g) {
    const TData::TGraph &graph = data.FGraphs[g];
    const double height = w * graph.FAspect;
    const TZRDXRect box(float(panel.FRight - w), float(bottom - height), panel.FRight, float(bottom));
    graph.DrawToTexture(ADirectX, box, g == 0 ? data.FSynSpeedAdditionalInfo : data.FSpeedAdditionalInfo);
    // The height is taken even when the graph drew nothing. Without values it is 0 and leaves no
    // gap, but a graph with values and no time span leaves its space empty.
    bottom -= height;
  }
}

} // namespace

void TData::TSpeedAdditionalInfo::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  FHillTimeStamps.clear();
  if (!AData) return;
  FDifferenceTimeMsec = AData->ReadInt64("DifferenceTimeMsec", 0);
  // Item 0 is not part of a pair. Six items give (6 - 1) / 2 = 2 hills from items 1 to 4, and item
  // 5 is ignored. An empty node gives -1 / 2, which C++ truncates to 0.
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
    // The drawing depends on this limit: a value above 100 would put the bar's top above the
    // texture, and its green component would exceed 255 and spill into red.
    for (uint8_t &v : FValues) v = std::min<uint8_t>(v, 100);
  }
  FAspect = FValues.empty() ? 0 : 100.0 / double(FValues.size());
}

void TData::TGraph::DrawToTexture(TZRDirectX *ADirectX, const TZRDXRect &ARect,
                                  const TSpeedAdditionalInfo &AInfo) const {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  IDirect3DDevice9 *device = ADirectX->D3DDevice();
  if (!Drawable() || !mgr || !device) return;
  const auto n = int32_t(FValues.size());
  // The values are drawn at their own resolution, one texel column per value, and stretched into the box: the
  // bars then replace the dark box where they stand instead of darkening it further, and the box shows the
  // same steps at any size.
  int32_t texture = -1;
  // Captures the id by reference because it is assigned only later. Being declared before the
  // layer scope, it runs after that scope has ended, and it also covers a creation that fails
  // after setting the id.
  TZRFinally release([&texture] {
    if (texture != -1 && DirectXResourceMgr) DirectXResourceMgr->DeleteTexture(texture);
  });
  // Direct3D 9 accepts render targets only in the default pool.
  if (FAILED(mgr->CreateTexture(ADirectX, uint32_t(n), uint32_t(kGraphHeight), 1, D3DUSAGE_RENDERTARGET,
                                D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture)) ||
      texture == -1)
    return;
  TZRTextureLayerScope scope(ADirectX);
  {
    // The inner block ends the use of the texture as render target before it is sampled below;
    // Direct3D 9 does not support doing both at once.
    ADirectX->ActivateRenderTargetTexture(texture);
    TZRFinally back([ADirectX, texture] { ADirectX->DeActivateRenderTargetTexture(texture); });
    ADirectX->ClearTarget(kGraphBack);
    TZRScreenVertexList lines(size_t(n) * 2);
    // Each value is a vertical line from the bottom row up. A value of 50 runs from y = 100 to y =
    // 50, and its green is 50 / 100 * 191 = 95.5, rounded to 96, plus 64 = 160. Green thus spans
    // 64 to 255.
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t v = FValues[size_t(i)];
      const uint32_t top = 0xFF000000u | uint32_t(RoundHalfEven(v / 100.0 * 191) + 64) << 8;
      lines[size_t(2 * i)] = TZRScreenVertex{{float(i), float(kGraphHeight), 0, 1}, kGraphFoot, {0, 0}};
      lines[size_t(2 * i + 1)] = TZRScreenVertex{{float(i), float(kGraphHeight - v), 0, 1}, top, {0, 0}};
    }
    ADirectX->SetTexture(-1);
    device->SetFVF(ZRScreenVertexFVF);
    device->DrawPrimitiveUP(D3DPT_LINELIST, UINT(n), lines.data(), sizeof(TZRScreenVertex));
  }
  ADirectX->SetFilter(false);
  ADirectX->SetAlphaBlend(true);
  ADirectX->SetTexture(texture);
  {
    // The tint's alpha thins the whole picture, bars and box alike: stage 0 multiplies the texel's alpha by
    // the colour's for this one draw (its resting alpha is the texel's alone).
    DWORD op = D3DTOP_SELECTARG1, arg1 = D3DTA_TEXTURE, arg2 = D3DTA_CURRENT;
    // The states are read so that they can be put back after the draw; if the device refuses a
    // query, the initial value above is restored instead.
    device->GetTextureStageState(0, D3DTSS_ALPHAOP, &op);
    device->GetTextureStageState(0, D3DTSS_ALPHAARG1, &arg1);
    device->GetTextureStageState(0, D3DTSS_ALPHAARG2, &arg2);
    TZRFinally restore([device, op, arg1, arg2] {
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, op);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG1, arg1);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG2, arg2);
    });
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    ADirectX->RenderTexturedRect(ARect, kGraphTint);
  }
  const double span = double(FEndTime) - double(FStartTime);
  // Snaps a time to the nearest value column, so that markers line up with the bars. With 200
  // values over 1000 ms, a time 253 ms after the start gives 50.6, rounded to column 51, or 25.5 %
  // of the width. The inner clamp keeps far-off times within what can be rounded; the outer limits
  // keep the marker inside the box.
  auto hillX = [&](int64_t ATime) {
    const double t = (double(ATime) - double(FStartTime)) / span;
    const double steps = n;
    const double x = ARect.FLeft + RoundHalfEven(std::clamp(steps * t, -1e9, 1e9)) / steps * ARect.GetWidth();
    return std::min(std::max(x, double(ARect.FLeft)), double(ARect.FRight) - 2);
  };
  // A hill partly outside the graph's time is cut at the edge; one wholly outside shrinks to no
  // length there.
  for (size_t k = 0; k < AInfo.FHillTimeStamps.size(); ++k) {
    const THill &hill = AInfo.FHillTimeStamps[k];
    const double y = ARect.FTop + 5;
    ADirectX->RenderLine(V(hillX(hill.FTimeStamp0), y), V(hillX(hill.FTimeStamp1), y), k == 0 ? kFirstHill : kLaterHill);
  }
  ADirectX->RenderRect(ARect, kGraphFrame, uint8_t(1));
}

std::string SpeedAndCountText(const TZRSpeedAndCountInfoData &AData) {
  // The advanced flag takes precedence over the speed. Minutes are whole: a window of 90 seconds
  // is shown as 1 min.
  if (AData.FShowAdvancedInfo)
    return Format(SAdvancedText, AData.FTimeWindowInSec / 60, AData.FCount, AData.FObjectCountPerTimeWindow,
                  AData.FSpeedKmPerH, AData.FAvgSpeedPerTimeWindowKmPerH, AData.FSynSpeedKmPerH, AData.FObjectType,
                  AData.FVehicleLength, AData.FObjectLength);
  // A speed of 0 is treated like an unknown one and left out. The count in both short texts is
  // that of the time window, not FCount.
  if (AData.FSpeedKmPerH > 0)
    return Format(SSpeedText, AData.FObjectCountPerTimeWindow, AData.FSpeedKmPerH, AData.FAvgSpeedPerTimeWindowKmPerH,
                  AData.FObjectType);
  return Format(SCountText, AData.FObjectCountPerTimeWindow, AData.FAvgSpeedPerTimeWindowKmPerH);
}

// RenderSpeedAndCount casts the info's data to TZRSpeedAndCountInfoData unconditionally, so
// ReadData and Render must stay paired on that type.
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
