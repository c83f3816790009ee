/*
 * Runs every classic info from its table row. On construction an info finds its row, lets the
 * row's reader build the data object from the record's "Data" node and takes the row's initial
 * switches. At draw time the display detector copies the switches from the settings into the info,
 * and the row's renderer then reads them back through Option. Settings keep one bit per switch,
 * and the row's setting table drives their defaults, storing, loading and menu items. The colour
 * mixing and tracker lookups near the top are helpers for the readers and renderers.
 */
#include "analytics/classic/ClassicKinds.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRKindTable.h"
#include "analytics/ZRKindTableShared.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicRows.h"
#include "video/ZRVideoMonitoring.h"

// ---- Colours -------------------------------------------------------------------------------------------------------

namespace {

uint8_t ChannelByte(float AValue) {
  if (AValue > 1) return 255;
  // Written as a negated comparison because every comparison with NaN is false; a plain "less than
  // 0" test would let NaN through to the cast below, which is undefined for it.
  if (!(AValue >= 0)) return 0; // NaN as well: it has no byte
  // Adding one half before truncating rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and
  // 0.25 gives 63.75 + 0.5 = 64.25, so 64.
  return static_cast<uint8_t>(std::trunc(AValue * 255 + 0.5f));
}

} // namespace

// Works on each byte of the ARGB word separately, from the lowest up, so alpha is mixed like the
// colours. AT is not limited here; ChannelByte clamps the result of each channel instead.
uint32_t MixColor(uint32_t AFrom, uint32_t ATo, double AT) {
  const auto t = static_cast<float>(AT);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float from = float((AFrom >> shift) & 0xFF) * (1.0f / 255);
    const float to = float((ATo >> shift) & 0xFF) * (1.0f / 255);
    // A channel that both colours share stays as it is: a huge degree (single precision turns it into an
    // infinity) times no difference would give no value at all.
    const float value = from == to ? from : from + t * (to - from);
    result |= uint32_t(ChannelByte(value)) << shift;
  }
  return result;
}

// Green falls as red rises while alpha stays 255. A degree of 0.25 gives green 191 and red 64, so
// 0xFF40BF00; a degree of 2 clamps to full red, the same as 1.
uint32_t AlarmGradientColor(double AAlarmPercent) {
  // A NaN degree would give no channel at all; the readers replace it by 1 before, this keeps the rule total.
  return MixColor(0xFF00FF00, 0xFFFF0000, std::isnan(AAlarmPercent) ? 1.0 : AAlarmPercent);
}

double AlarmPercentOf(double AValue) { return std::isnan(AValue) ? 1.0 : AValue; }

// ---- Data and figures ----------------------------------------------------------------------------------------------

std::string TZRClassicInfoData::GetMotionDetectorClassName() const { return FKind.Name; }

ZRPtr<IInterface> FrameTrackerInfo(const ZRPtr<IInterface> &ASourceVideoFrame) {
  const ZRPtr<IZRTrackerInfo> tracker = FrameMotionInfo(ASourceVideoFrame, TrackerDetectorID).As<IZRTrackerInfo>();
  return ZRPtr<IInterface>(tracker);
}

// The figure comes back as a plain pointer, so the caller keeps the tracker info referenced while
// using it, as ReadFigures does when it copies the figure.
TZRFigure *TrackerFigureByID(const ZRPtr<IInterface> &ATrackerInfo, int32_t AID) {
  const ZRPtr<IZRTrackerInfo> tracker = ATrackerInfo.As<IZRTrackerInfo>();
  return tracker ? tracker->GetFigureByID(AID) : nullptr;
}

// ---- The info ------------------------------------------------------------------------------------------------------

namespace {

// The row an info class was made from (KindInfoClassIn keeps it in the class), so that an info finds its row
// without asking the table above it.
const TZRClassicKind &KindOfClass(const TZRMotionInfoClass &AClass) {
  const auto *kind = static_cast<const TZRClassicKind *>(AClass.Row);
  // Without a row nothing else in the info could work, so construction stops here rather than
  // binding a reference to null.
  if (!kind) throw ZRException("no classic row for " + std::string(AClass.MotionInfoClassName));
  return *kind;
}

} // namespace

TZRClassicInfo::TZRClassicInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                               const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRMotionInfo(AClass, AData, ASourceVideoFrame), FKind(KindOfClass(AClass)),
      FOptions(FKind.InitialOptions) {
  // Both a nil record and a record without a "Data" node end in an empty node, so row readers can
  // use their Data unchecked and get their keys' defaults.
  const ZRPtr<IZRData> data = AData ? AData->ReadZRData("Data") : NewZRData();
  FData = FKind.ReadData(TZRClassicReadContext{data ? data : NewZRData(), ASourceVideoFrame, FKind});
  for (uint32_t o = 0; o < 32; ++o) {
    TZRRenderFigureOption figure;
    // Initial switches that are figure render options must be passed on, because Option reads
    // those from the render options and not from FOptions. Only set bits are passed; a clear bit
    // leaves the render option as the base class set it up.
    if ((FOptions >> o & 1u) && FigureOptionOf(TZRClassicOption(o), figure)) SetRenderFigureOption(figure, true);
  }
}

// AFigure is written only when the result is true, so callers must test the result before using
// it.
bool TZRClassicInfo::FigureOptionOf(TZRClassicOption AOption, TZRRenderFigureOption &AFigure) const {
  if (AOption == coShowObjectType) {
    AFigure = rfoObjectType;
    return true;
  }
  for (const TZRClassicFigureOption &f : FKind.FigureOptions)
    if (f.Option == AOption) {
      AFigure = f.Figure;
      return true;
    }
  return false;
}

void TZRClassicInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !CanShow() || !FKind.Render) return;
  FKind.Render(*this, ADirectX, ARenderData);
}

bool TZRClassicInfo::Checkable() { return FKind.Checkable; }

uint32_t TZRClassicInfo::GetKorviFigureCount() {
  return FKind.SupportKorviZoom ? uint32_t(FData->Figures().size()) : 0;
}

TZRFigure *TZRClassicInfo::GetKorviFigureByIndex(int32_t AIndex) {
  const TZRFigureList &figures = FData->Figures();
  // The zoom flag is tested here as well as in GetKorviFigureCount, so a row without zoom support
  // reports 0 figures and gives nil for every index.
  if (!FKind.SupportKorviZoom || AIndex < 0 || size_t(AIndex) >= figures.size()) return nullptr;
  return figures[size_t(AIndex)].get();
}

bool TZRClassicInfo::Option(TZRClassicOption AOption) {
  TZRRenderFigureOption figure;
  // For a figure switch the render options are the authority: a change made directly through
  // SetRenderFigureOption is seen here, although the bit in FOptions stays as it was.
  if (FigureOptionOf(AOption, figure)) return HasRenderFigureOption(FFigureRenderOptions, figure);
  return (FOptions & ClassicOptionBit(AOption)) != 0;
}

void TZRClassicInfo::SetOption(TZRClassicOption AOption, bool AValue) {
  TZRRenderFigureOption figure;
  if (FigureOptionOf(AOption, figure)) SetRenderFigureOption(figure, AValue);
  // An option of 32 or more has an empty bit, so both branches leave the word unchanged.
  if (AValue) FOptions |= ClassicOptionBit(AOption);
  else FOptions &= ~ClassicOptionBit(AOption);
}

// The list borrows the figures for this one call; FData goes on owning them.
void TZRClassicInfo::DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  std::vector<TZRFigure *> figures;
  figures.reserve(FData->Figures().size());
  for (const std::unique_ptr<TZRFigure> &f : FData->Figures()) figures.push_back(f.get());
  DrawFigureList(figures, ADirectX, ARenderData, FFigureRenderOptions, true);
}

TZRClassicInfo *ClassicInfoOf(IZRMotionInfo *AInfo) {
  return AInfo ? dynamic_cast<TZRClassicInfo *>(AInfo->GetSelf()) : nullptr;
}

// ---- Settings ------------------------------------------------------------------------------------------------------

TZRClassicSettings::TZRClassicSettings(const TZRClassicKind &AKind) : FKind(AKind) {
  for (const TZRClassicSettingRow &row : FKind.Settings) SetValue(row.Option, row.Default);
}

void TZRClassicSettings::SetValue(TZRClassicOption AOption, bool AValue) {
  if (AValue) FValues |= ClassicOptionBit(AOption);
  else FValues &= ~ClassicOptionBit(AOption);
}

// Rows without a menu text are written too, so switches that no item offers still survive a save
// and load.
ZRPtr<IZRData> TZRClassicSettings::SaveToZRData() {
  ZRPtr<IZRData> node = TZRBaseDisplayDetectorSettings::SaveToZRData();
  for (const TZRClassicSettingRow &row : FKind.Settings) node->WriteBoolean(row.Key, Value(row.Option));
  return node;
}

void TZRClassicSettings::LoadFromZRData(const ZRPtr<IZRData> &AData) {
  // Read aside and taken whole: a key of another type is read past with a complaint, which may fail.
  TZRClassicOptions values = FValues;
  // A missing key, or a nil node, gives the row's LoadDefault, which may differ from the Default
  // the constructor used. Bits that belong to no row keep their earlier value.
  for (const TZRClassicSettingRow &row : FKind.Settings) {
    const TZRClassicOptions bit = ClassicOptionBit(row.Option);
    if (AData ? AData->ReadBoolean(row.Key, row.LoadDefault) : row.LoadDefault)
      values |= bit;
    else
      values &= ~bit;
  }
  // Assigned only after every key has been read, so a read that throws leaves the previous
  // settings intact.
  FValues = values;
}

// ---- Display detector ----------------------------------------------------------------------------------------------

TZRClassicDisplayDetector::TZRClassicDisplayDetector(const TZRClassicKind &AKind, const TGUID &ADetectorID,
                                                     const ZRPtr<IZRMotionInfo> &AMotionInfo,
                                                     int32_t ASourceSurface, TZRDirectX *ADirectX)
    : TZRBaseDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX), FKind(AKind) {}

TZRClassicSettings *ClassicSettingsOf(const TZRClassicKind &AKind, TZRBaseDisplayDetectorSettings *ASettings) {
  auto *settings = dynamic_cast<TZRClassicSettings *>(ASettings);
  // Rows are compared by address, so settings made for another row count as none, and callers then
  // fall back to the behaviour without settings.
  return settings && &settings->Kind() == &AKind ? settings : nullptr;
}

void ApplyClassicSettings(const TZRClassicKind &AKind, TZRClassicInfo &AInfo, const TZRClassicSettings *ASettings) {
  for (const TZRClassicSettingRow &row : AKind.Settings)
    AInfo.SetOption(row.Option, ASettings ? ASettings->Value(row.Option) : row.NoSettingsDefault);
}

void AppendClassicSettingItems(const TZRClassicKind &AKind, TZRClassicSettings *ASettings, TZRInterfaceList &AItems) {
  // The value callback dereferences ASettings, so it may be called only when the third argument
  // says that settings exist.
  AppendOptionRowItems<TZRClassicSettingRow>(
      AKind.Settings, ASettings, ASettings != nullptr,
      [ASettings](const TZRClassicSettingRow &ARow) { return ASettings->Value(ARow.Option); }, AItems,
      &TZRClassicDisplayDetector::FlipOptionOfItem);
}

void TZRClassicDisplayDetector::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                                     TZRBaseDisplayDetectorSettings *ASettings) {
  // The switches must reach the info before the base class draws, since the renderer reads them
  // from there. This happens on every draw, so a value set on the info by hand for one of the
  // row's options lasts only until the next one.
  if (TZRClassicInfo *info = ClassicInfoOf(FMotionInfo.Get()))
    ApplyClassicSettings(FKind, *info, ClassicSettingsOf(FKind, ASettings));
  TZRBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
}

void TZRClassicDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                  TZRInterfaceList &AItems,
                                                  TZRBaseDisplayDetectorSettings *ASettings) {
  TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  TZRClassicSettings *settings = ClassicSettingsOf(FKind, ASettings);
  AppendClassicSettingItems(FKind, settings, AItems);
  // Runs after the row items have been added, so the hook can find and change them; the settings
  // it receives may be nil.
  if (FKind.AfterCollectItems) FKind.AfterCollectItems(AItems, settings);
}

void TZRClassicDisplayDetector::FlipOptionOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  // The handler is static and has no detector, so the rows are taken from the settings object that
  // the item carries.
  FlipOptionRowOfItem<TZRClassicSettings>(AItem, [](const TZRClassicSettings &ASettings) { return ASettings.Kind().Settings; });
}
