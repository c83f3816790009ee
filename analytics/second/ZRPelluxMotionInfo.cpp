// The version-2.0 info bases: common keys and alarm colours, figures linked to the frame's tracker, the
// embedded OSD, and the display detectors that draw the OSD layers under the detector's own shapes.
#include "analytics/second/ZRPelluxMotionInfo.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "analytics/ZRTrackerInfo.h"
#include "video/ZRVideoMonitoring.h"

// ---- Alarm colours ----------------------------------------------------------------------------------------------

const D3DCOLORVALUE PelluxAlarmColor0{0, 200.0f / 255, 0, 96.0f / 255};
const D3DCOLORVALUE PelluxAlarmColor100{1, 0, 0, 0.5f};
const D3DCOLORVALUE PelluxBorderColor0{0, 200.0f / 255, 0, 0.5f};
const D3DCOLORVALUE PelluxBorderColor100{1, 0, 0, 0.5f};

D3DCOLORVALUE MixColorValue(const D3DCOLORVALUE &AFrom, const D3DCOLORVALUE &ATo, float AT) {
  return D3DCOLORVALUE{AFrom.r + AT * (ATo.r - AFrom.r), AFrom.g + AT * (ATo.g - AFrom.g),
                       AFrom.b + AT * (ATo.b - AFrom.b), AFrom.a + AT * (ATo.a - AFrom.a)};
}

namespace {

uint32_t ChannelByte(float AValue) {
  if (AValue > 1) return 255;
  if (!(AValue >= 0)) return 0; // NaN as well
  return static_cast<uint32_t>(std::trunc(AValue * 255 + 0.5f));
}

std::atomic<bool> GResolutionLogged{false};

// The info as a version-2.0 info (nil for nil); an info of another interface is the interface-cast error: the
// factories pair these detectors with version-2.0 infos only, so it is a caller's fault, not a record's.
ZRPtr<IZRPelluxMotionInfo> PelluxInfoOf(const ZRPtr<IZRMotionInfo> &AInfo) {
  ZRPtr<IZRPelluxMotionInfo> info = AInfo.As<IZRPelluxMotionInfo>();
  if (AInfo && !info) throw EIntfCastError("Interface not supported");
  return info;
}

} // namespace

uint32_t AlarmColorToARGB(const D3DCOLORVALUE &AColor) {
  return ChannelByte(AColor.a) << 24 | ChannelByte(AColor.r) << 16 | ChannelByte(AColor.g) << 8 |
         ChannelByte(AColor.b);
}

uint32_t PelluxAlarmARGB(double AAlarmPercent) {
  return AlarmColorToARGB(MixColorValue(PelluxAlarmColor0, PelluxAlarmColor100, float(AAlarmPercent / 100)));
}

bool ValidSecondSize(int32_t AWidth, int32_t AHeight) {
  return AWidth > 0 && AHeight > 0 && AWidth <= MaxSecondTextureSize && AHeight <= MaxSecondTextureSize;
}

// ---- Data ---------------------------------------------------------------------------------------------------------

TZRPelluxMotionInfoData::TZRPelluxMotionInfoData(const ZRPtr<IZRData> &AData, const ZRPtr<IInterface> &,
                                                 std::string ADetectorClassName)
    : FDetectorClassName(std::move(ADetectorClassName)) {
  if (AData) {
    FVersion = AData->ReadInteger("Version", 0);
    FPredicted = AData->ReadBoolean("Predicted", false);
    FAlarmPercent = AData->ReadDouble("AlarmPercent", 0.0);
    if (AData->IndexOf("Resolution") >= 0) {
      const ZRPtr<IZRData> resolution = AData->ReadZRData("Resolution");
      const int32_t width = resolution ? resolution->ReadInteger("Width", 0) : 0;
      const int32_t height = resolution ? resolution->ReadInteger("Height", 0) : 0;
      if (ValidSecondSize(width, height)) FResolution = TSize{width, height};
      else if (width != 0 || height != 0)
        LogOSDLimitOnce(GResolutionLogged, "Version-2.0 record: \"Resolution\" outside 1..4096 ignored");
    }
  }
  const auto t = static_cast<float>(FAlarmPercent / 100);
  FAlarmColor = MixColorValue(PelluxAlarmColor0, PelluxAlarmColor100, t);
  FAlarmBorderColor = MixColorValue(PelluxBorderColor0, PelluxBorderColor100, t);
}

void TZRPelluxFigure::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  if (!AData) return;
  FType = AData->ReadString("ObjectType", "");
  FAlarmPercent = AData->ReadDouble("AlarmPercent", 0.0);
  FOldAlarmPercent = static_cast<float>(FAlarmPercent);
  FColor = PelluxAlarmARGB(FAlarmPercent);
}

void TZRPelluxFigure::RenderFigure(TZRDirectX *ADirectX, const TRect &AScreenRect) {
  TZRFigure::RenderFigure(ADirectX, AScreenRect);
  if (!HasDirection()) return;
  const D3DXVECTOR2 centre((AScreenRect.left + AScreenRect.right) / 2.0f,
                           (AScreenRect.top + AScreenRect.bottom) / 2.0f);
  const D3DXVECTOR2 end(centre.x + Direction().x, centre.y + Direction().y);
  if (std::isfinite(end.x) && std::isfinite(end.y)) ADirectX->RenderDirection(centre, end, 0xFFFFFF00, 0xFFFF0000, 2);
}

ZRPtr<IZRMotionInfo> FrameTrackerInfoOf(const ZRPtr<IInterface> &ASourceVideoFrame) {
  return FrameMotionInfo(ASourceVideoFrame, TrackerDetectorID);
}

TZRFigure *TrackerFigureOf(IZRMotionInfo *ATracker, int32_t AID) {
  if (!ATracker) return nullptr;
  // Only a second-generation tracker names the objects of version-2.0 records; a classic tracker record beside
  // them gives them no figures.
  const ZRPtr<IZRMotionInfo> tracker(ATracker);
  if (const ZRPtr<IZRTrackerFigureSource> source = tracker.As<IZRTrackerFigureSource>())
    return source->GetTrackerFigureByID(AID);
  return nullptr;
}

TZRPelluxTrackerBaseMotionInfoData::TZRPelluxTrackerBaseMotionInfoData(const ZRPtr<IZRData> &AData,
                                                                       const ZRPtr<IInterface> &ASourceVideoFrame,
                                                                       std::string ADetectorClassName)
    : TZRPelluxMotionInfoData(AData, ASourceVideoFrame, std::move(ADetectorClassName)),
      FTrackerInfo(FrameTrackerInfoOf(ASourceVideoFrame)) {
  if (!FTrackerInfo || !AData || AData->IndexOf("Figures") < 0) return;
  const ZRPtr<IZRData> figures = AData->ReadZRData("Figures");
  if (!figures) return;
  for (int32_t i = 0, n = figures->GetCount(); i < n && FFigures.size() < size_t(ZRMaxFiguresPerRecord); ++i) {
    const ZRPtr<IZRData> item = figures->ReadZRData(i);
    if (!item) continue;
    // The tracker ID is an Int64 on the wire and a 32-bit key in the tracker.
    const auto id = static_cast<int32_t>(item->ReadInt64("Id", 0));
    if (const TZRFigure *base = TrackerFigureOf(FTrackerInfo.Get(), id))
      FFigures.push_back(TZRFigure::Create<TZRPelluxFigure>(*base, item, "Figure_Id"));
  }
}

TZRPelluxFigure *TZRPelluxTrackerBaseMotionInfoData::FigureByID(int32_t AID) const {
  for (const auto &figure : FFigures)
    if (static_cast<int32_t>(figure->ID()) == AID) return figure.get();
  return nullptr;
}

bool TZRPelluxTrackerBaseMotionInfoData::GetAlarmedFiguresBound(TZRDXRect &ABound) const {
  ABound = TZRDXRect(2147483648.0f, 2147483648.0f, -2147483648.0f, -2147483648.0f);
  bool any = false;
  float left = ABound.FLeft, top = ABound.FTop, right = ABound.FRight, bottom = ABound.FBottom;
  for (const auto &figure : FFigures) {
    if (!figure || !(figure->AlarmPercent() - 100 < 0.0001)) continue;
    const TRect &r = figure->Rect();
    left = std::min(left, float(r.left));
    top = std::min(top, float(r.top));
    right = std::max(right, float(r.right));
    bottom = std::max(bottom, float(r.bottom));
    any = true;
  }
  if (any) ABound = TZRDXRect(left, top, right, bottom);
  return any;
}

// ---- Infos --------------------------------------------------------------------------------------------------------

TZRPelluxMotionInfo::TZRPelluxMotionInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                                         const ZRPtr<IInterface> &ASourceVideoFrame, bool AKeepOSD)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame) {
  if (!AKeepOSD || !AData || AData->IndexOf("Data") < 0) return;
  const ZRPtr<IZRData> data = AData->ReadZRData("Data");
  if (!data || data->IndexOf("OSD") < 0) return;
  ZRPtr<IZRData> record = NewZRData();
  record->WriteZRData("Data", data->ReadZRData("OSD"));
  FPelluxOSDInfo = ZRPtr<IInterface>(static_cast<IZRPelluxOSD *>(
      new TZRPelluxOSDInfo(TZRPelluxOSDInfo::Class, record, ASourceVideoFrame)));
}

uint32_t TZRPelluxTrackerBaseMotionInfo::GetKorviFigureCount() {
  const TZRPelluxTrackerBaseMotionInfoData *data = GetTrackerBaseData();
  return data ? uint32_t(data->FigureCount()) : 0;
}

TZRFigure *TZRPelluxTrackerBaseMotionInfo::GetKorviFigureByIndex(int32_t AIndex) {
  const TZRPelluxTrackerBaseMotionInfoData *data = GetTrackerBaseData();
  if (!data || AIndex < 0 || AIndex >= data->FigureCount()) return nullptr;
  return data->Figures()[size_t(AIndex)].get();
}

void TZRPelluxTrackerBaseMotionInfo::UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) {
  if (const auto *settings = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(ASettings)) {
    FShowMask = settings->ShowMask();
    FShowFigures = settings->ShowFigures();
  }
}

bool TZRPelluxTrackerBaseMotionInfo::GetAlarmedFiguresBound(TZRDXRect &ABound) {
  if (const TZRPelluxTrackerBaseMotionInfoData *data = GetTrackerBaseData()) return data->GetAlarmedFiguresBound(ABound);
  ABound = TZRDXRect(2147483648.0f, 2147483648.0f, -2147483648.0f, -2147483648.0f);
  return false;
}

void TZRPelluxTrackerBaseMotionInfo::DrawFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  const TZRPelluxTrackerBaseMotionInfoData *data = GetTrackerBaseData();
  if (!data || data->Figures().empty()) return;
  std::vector<TZRFigure *> figures;
  figures.reserve(data->Figures().size());
  for (const auto &figure : data->Figures()) figures.push_back(figure.get());
  DrawFigureList(figures, ADirectX, ARenderData, FFigureRenderOptions, true);
}

// ---- Settings -----------------------------------------------------------------------------------------------------

TZRPelluxDisplayDetectorSettings::TZRPelluxDisplayDetectorSettings(bool AWithOSDSettings) {
  if (AWithOSDSettings) FOSDSettings = std::make_unique<TZRPelluxOSDDisplayDetectorSettings>();
}

ZRPtr<IZRData> TZRPelluxDisplayDetectorSettings::SaveToZRData() {
  ZRPtr<IZRData> data = TZRBaseDisplayDetectorSettings::SaveToZRData();
  data->WriteBoolean("OSDEnable", FOSDEnable);
  if (FOSDSettings) data->WriteZRData("OSD", FOSDSettings->SaveToZRData());
  return data;
}

void TZRPelluxDisplayDetectorSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  TZRBaseDisplayDetectorSettings::LoadFromZRData(AData);
  const bool enable = AData ? AData->ReadBoolean("OSDEnable", false) : false;
  // The layer settings first: their load is the part that can fail, and it changes nothing when it does, so the
  // settings never keep half a node. An absent "OSD" node reads as empty: the layer settings take their defaults.
  if (FOSDSettings)
    FOSDSettings->LoadFromZRData(AData && AData->IndexOf("OSD") >= 0 ? AData->ReadZRData("OSD") : NewZRData());
  FOSDEnable = enable;
}

ZRPtr<IZRData> TZRPelluxTrackerBaseDisplayDetectorSettings::SaveToZRData() {
  ZRPtr<IZRData> data = TZRPelluxDisplayDetectorSettings::SaveToZRData();
  data->WriteBoolean("ShowMask", FShowMask);
  data->WriteBoolean("ShowFigures", FShowFigures);
  return data;
}

void TZRPelluxTrackerBaseDisplayDetectorSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // Its own keys read first, then the base's (whole or not at all), then its own taken.
  const bool mask = AData ? AData->ReadBoolean("ShowMask", true) : true;
  const bool figures = AData ? AData->ReadBoolean("ShowFigures", true) : true;
  TZRPelluxDisplayDetectorSettings::LoadFromZRData(AData);
  FShowMask = mask;
  FShowFigures = figures;
}

// ---- Display detectors --------------------------------------------------------------------------------------------

TZRPelluxDisplayDetector::TZRPelluxDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                   int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX), FSourceSurface(ASourceSurface) {
  if (!AMotionInfo) {
    FOSDDisplayDetector =
        std::make_shared<TZRPelluxOSDDisplayDetector>(ADetectorID, nullptr, ASourceSurface, ADirectX);
    return;
  }
  const ZRPtr<IZRPelluxMotionInfo> info = PelluxInfoOf(AMotionInfo);
  if (const ZRPtr<IZRMotionInfo> osd = info->GetPelluxOSDInfo().As<IZRMotionInfo>()) {
    FOSDDisplayDetector = std::make_shared<TZRPelluxOSDDisplayDetector>(ADetectorID, osd, ASourceSurface, ADirectX);
    FOSDDisplayDetector->UpDate(osd, ASourceSurface);
  }
}

void TZRPelluxDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                    TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ShowsAnything(ARenderData)) return;
  auto *settings = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(ASettings);
  // The switch follows the settings drawn with, and only here. The OSD detector may have missed this frame's
  // OSD (the update came while the settings in force had the OSD off, and the settings drawn with now have
  // it on): it takes it first, so no layers of an older frame are drawn.
  if (settings) FOSDEnable = settings->OSDEnable();
  if (FOSDEnable && FOSDDisplayDetector && settings) {
    FollowOSD(false);
    FOSDDisplayDetector->Draw(ADirectX, ARenderData, settings->PelluxOSDSettings());
  }
  if (!FMotionInfo) return;
  const ZRPtr<IZRPelluxMotionInfo> info = PelluxInfoOf(FMotionInfo);
  info->UpdateSettings(ASettings);
  TZRBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void TZRPelluxDisplayDetector::UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface) {
  // An info of another interface is refused before anything changes: the detector keeps its info, its class
  // and its source surface, and the info its own.
  PelluxInfoOf(AMotionInfo);
  TZRBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
  FSourceSurface = ASourceSurface;
  if (FOSDEnable) FollowOSD(true);
}

void TZRPelluxDisplayDetector::FollowOSD(bool AAlways) {
  if (!FOSDDisplayDetector || !FMotionInfo) return;
  const ZRPtr<IZRPelluxMotionInfo> info = FMotionInfo.As<IZRPelluxMotionInfo>();
  if (!info) return;
  const ZRPtr<IZRMotionInfo> osd = info->GetPelluxOSDInfo().As<IZRMotionInfo>();
  if (osd && (AAlways || osd != FOSDDisplayDetector->MotionInfo())) FOSDDisplayDetector->UpDate(osd, FSourceSurface);
}

void TZRPelluxDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                 TZRInterfaceList &AItems,
                                                 TZRBaseDisplayDetectorSettings *ASettings) {
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  if (!FOSDDisplayDetector) return;
  auto *settings = dynamic_cast<TZRPelluxDisplayDetectorSettings *>(ASettings);
  // The settings say what the next draw will do; the detector's own flag only until there are settings.
  const bool on = settings ? settings->OSDEnable() : FOSDEnable.load();
  // The click flips the switch of the settings in the item's Data, nothing else: a host may change a copy of
  // the settings in force, and the detector that built the item may be gone by then (made anew after a jump).
  // The draw with those settings follows them, OSD layers of the frame drawn included.
  auto flip = [](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
    auto *s = AItem ? dynamic_cast<TZRPelluxDisplayDetectorSettings *>(AItem->GetData()) : nullptr;
    if (s) s->SetOSDEnable(!s->OSDEnable());
  };
  TZROnDisplayMenuCollectItems collect;
  if (on) {
    // The codec collects while it builds its menu, with this detector alive; an item a host keeps longer finds
    // the detector gone and collects nothing.
    const std::weak_ptr<TZRPelluxOSDDisplayDetector> weak = FOSDDisplayDetector;
    collect = [weak](const ZRPtr<IZRDisplayDropDownMenu> &AOwner, TZRInterfaceList &ASubItems, bool &) {
      const std::shared_ptr<TZRPelluxOSDDisplayDetector> osd = weak.lock();
      if (!osd) return;
      auto *s = AOwner ? dynamic_cast<TZRPelluxDisplayDetectorSettings *>(AOwner->GetData()) : nullptr;
      osd->OnCollectOSDItems(AOwner, ASubItems, s ? s->PelluxOSDSettings() : nullptr);
    };
  }
  // Off, the item is not enabled in the model; the codec's context menu takes an option's text, check mark
  // and click but not its enabled flag, so the entry still turns the OSD on.
  ZRPtr<IZRDisplayDropDownMenu> item =
      CreateDropDownItem(SOSD, 0, on, on ? dcsChecked : dcsNonChecked, collect, flip, on);
  item->SetData(ASettings);
  item->SetAlwaysLast(true);
  AItems.Add(ZRPtr<IInterface>(item));
}

void TZRPelluxDisplayDetector::SetOSDOnShowLayersWindows(TZROSDShowLayersEvent AEvent) {
  if (FOSDDisplayDetector) FOSDDisplayDetector->SetOnShowLayersWindows(std::move(AEvent));
}

void AppendTrackerBaseItems(TZRInterfaceList &AItems, TZRBaseDisplayDetectorSettings *ASettings,
                            const std::string &AMaskCaption) {
  auto *settings = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(ASettings);
  auto flip = [](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
    if (!AItem) return;
    auto *s = dynamic_cast<TZRPelluxTrackerBaseDisplayDetectorSettings *>(AItem->GetData());
    if (!s) return;
    if (AItem->GetID() == 1) s->SetShowMask(!s->ShowMask());
    else if (AItem->GetID() == 2) s->SetShowFigures(!s->ShowFigures());
  };
  AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(AMaskCaption, 1, ASettings,
                                                       BoolToCheckState(settings ? settings->ShowMask() : true), flip)));
  AItems.Add(ZRPtr<IInterface>(CreateSettingsCheckItem(
      SShowFigures, 2, ASettings, BoolToCheckState(settings ? settings->ShowFigures() : true), flip)));
}

void TZRPelluxTrackerBaseDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                            TZRInterfaceList &AItems,
                                                            TZRBaseDisplayDetectorSettings *ASettings) {
  TZRPelluxDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  AppendTrackerBaseItems(AItems, ASettings, GetShowMaskCaption());
}
