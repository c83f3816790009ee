// The second-generation table: the generic info, settings and display detector every row shares, and the
// list of rows.
#include "analytics/second/SecondKinds.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "analytics/ZRKindTable.h"
#include "analytics/ZRKindTableShared.h"
#include "analytics/second/SecondRows.h"

// ---- The info ------------------------------------------------------------------------------------------------------

namespace {

const TZRSecondKind &KindOfClass(const TZRMotionInfoClass &AClass) {
  const TZRSecondKind *kind = FindSecondKind(AClass.MotionInfoClassName);
  if (!kind) throw ZRException("no second-generation row for " + std::string(AClass.MotionInfoClassName));
  return *kind;
}

// The name a row's data answers: that of the first row of its chain that is not an extension.
const char *DataNameOf(const TZRSecondKind &AKind) {
  const TZRSecondKind *kind = &AKind;
  while (kind->Base) kind = kind->Base;
  return kind->Name;
}

} // namespace

TZRSecondInfo::TZRSecondInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                             const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRPelluxTrackerBaseMotionInfo(AClass, AData, ASourceVideoFrame,
                                     KindOfClass(AClass).OSD == TZRSecondOSD::osKept),
      FKind(KindOfClass(AClass)), FOptions(FKind.InitialOptions), FUseStripTexture(SecondKindStripe(FKind)) {
  FShowMask = (FOptions >> soShowMask & 1u) != 0;
  FShowFigures = (FOptions >> soShowFigures & 1u) != 0;
  if (FKind.ReadData) {
    const ZRPtr<IZRData> data = AData && AData->IndexOf("Data") >= 0 ? AData->ReadZRData("Data") : nullptr;
    FData = FKind.ReadData(
        TZRSecondReadContext{data ? data : NewZRData(), ASourceVideoFrame, FKind, DataNameOf(FKind)});
  }
}

HRESULT TZRSecondInfo::QueryInterface(const TGUID &AIID, void **AObj) {
  if (!AObj) return E_POINTER;
  if (ZRQueryInterfaceOf<IZRSecondInfo>(this, AIID, AObj)) return S_OK;
  if (AIID == IZRPelluxTrackerBaseMotionInfo::IID && FKind.BaseKind != TZRSecondBase::sbTracker) {
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  return TZRPelluxTrackerBaseMotionInfo::QueryInterface(AIID, AObj);
}

void TZRSecondInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !FData || !FKind.Draw || !CanShow()) return;
  FKind.Draw(*this, ADirectX, ARenderData);
}

TZRDXRect TZRSecondInfo::GetMaskBound() {
  return FKind.MaskBound && FData ? FKind.MaskBound(*this) : TZRDXRect(0, 0, 0, 0);
}

uint32_t TZRSecondInfo::GetKorviFigureCount() {
  return FKind.BaseKind == TZRSecondBase::sbTracker ? TZRPelluxTrackerBaseMotionInfo::GetKorviFigureCount() : 0;
}

void TZRSecondInfo::UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ASettings) return;
  if (FKind.BaseKind == TZRSecondBase::sbTracker) TZRPelluxTrackerBaseMotionInfo::UpdateSettings(ASettings);
  const auto *values = dynamic_cast<const TZRSecondSettingValues *>(ASettings);
  if (!values) return;
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) SetOption(row.Option, values->Value(row.Option));
}

TZRPelluxTrackerBaseMotionInfoData *TZRSecondInfo::GetTrackerBaseData() {
  return FKind.BaseKind == TZRSecondBase::sbTracker ? static_cast<TZRPelluxTrackerBaseMotionInfoData *>(FData.get())
                                                    : nullptr;
}

bool TZRSecondInfo::Option(TZRSecondOption AOption) {
  if (AOption == soShowMask) return FShowMask;
  if (AOption == soShowFigures) return FShowFigures;
  return (FOptions >> AOption & 1u) != 0;
}

void TZRSecondInfo::SetOption(TZRSecondOption AOption, bool AValue) {
  if (AOption == soShowMask) FShowMask = AValue;
  if (AOption == soShowFigures) FShowFigures = AValue;
  if (AValue) FOptions |= 1u << AOption;
  else FOptions &= ~(1u << AOption);
}

TZRSecondInfo *SecondInfoOf(IZRMotionInfo *AInfo) {
  return AInfo ? dynamic_cast<TZRSecondInfo *>(AInfo->GetSelf()) : nullptr;
}

// ---- Settings ------------------------------------------------------------------------------------------------------

TZRSecondSettingValues::TZRSecondSettingValues(const TZRSecondKind &AKind) : FKind(AKind) {
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) SetValue(row.Option, row.Default);
}

void TZRSecondSettingValues::SetValue(TZRSecondOption AOption, bool AValue) {
  if (AValue) FValues |= 1u << AOption;
  else FValues &= ~(1u << AOption);
}

void TZRSecondSettingValues::SaveRows(IZRData &AData) const {
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) AData.WriteBoolean(row.Key, Value(row.Option));
}

void TZRSecondSettingValues::LoadRows(const ZRPtr<IZRData> &AData) {
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind))
    SetValue(row.Option, AData ? AData->ReadBoolean(row.Key, row.LoadDefault) : row.LoadDefault);
}

// ---- Display detector ----------------------------------------------------------------------------------------------

TZRSecondDisplayDetector::TZRSecondDisplayDetector(const TZRSecondKind &AKind, const TGUID &ADetectorID,
                                                   const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface,
                                                   TZRDirectX *ADirectX)
    : TZRPelluxDisplayDetector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX), FKind(AKind) {}

void TZRSecondDisplayDetector::OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                 TZRInterfaceList &AItems,
                                                 TZRBaseDisplayDetectorSettings *ASettings) {
  TZRPelluxDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
  if (FKind.BaseKind == TZRSecondBase::sbTracker) AppendTrackerBaseItems(AItems, ASettings, FKind.MaskCaption);
  auto *values = dynamic_cast<TZRSecondSettingValues *>(ASettings);
  AppendOptionRowItems<TZRSecondSettingRow>(
      SecondSettingRows(FKind), ASettings, values != nullptr,
      [values](const TZRSecondSettingRow &ARow) { return values->Value(ARow.Option); }, AItems, &FlipOptionOfItem);
  if (FKind.AfterCollectItems) FKind.AfterCollectItems(AItems, ASettings);
}

void TZRSecondDisplayDetector::FlipOptionOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  FlipOptionRowOfItem<TZRSecondSettingValues>(AItem, [](const TZRSecondSettingValues &ASettings) { return SecondSettingRows(ASettings.Kind()); });
}

// ---- The table -----------------------------------------------------------------------------------------------------

namespace {

const TZRSecondKind *const kCoreKinds[] = {
    &SecondSimpleMotionKind,
    &SecondCoverKind,
    &SecondRotationKind,
    &SecondStolenObjectKind,
    &SecondEntryKind,
    &SecondDirectionKind,
    &SecondIMKind,
    &SecondTripwireKind,
    &SecondPeopleCounterKind,
    &SecondAbandonedObjectKind,
    &SecondEmergencyLaneKind,
    &SecondForbiddenZoneKind,
    &SecondLaneKind,
    &SecondTrafficFlowKind,
    &SecondStopPlateKind,
    &SecondUTurnKind,
    &SecondWhiteLineKind,
    &SecondTrafficLineKind,
    &SecondWrongWayKind,
    &SecondCongestionKind,
    &SecondStoppedObjectKind,
};

struct TZRSecondTable {
  using TKind = TZRSecondKind;
  using TDetector = TZRSecondDisplayDetector;
  static constexpr size_t MaxKinds = 48;
  static std::span<const TZRSecondKind *const> All() {
    static const std::vector<const TZRSecondKind *> kinds =
        JoinKinds<TZRSecondKind>(kCoreKinds, SecondKindsTracker(), MaxKinds, "second-generation");
    return kinds;
  }
  static std::unique_ptr<TZRBaseDisplayDetectorSettings> MakeSettings(const TZRSecondKind &AKind) {
    if (AKind.BaseKind == TZRSecondBase::sbTracker) return std::make_unique<TZRSecondTrackerSettings>(AKind);
    return std::make_unique<TZRSecondMotionSettings>(AKind);
  }
};
using TZRSecondMakers = TZRKindMakers<TZRSecondTable>;

} // namespace

std::span<const TZRSecondKind *const> SecondKinds() { return TZRSecondTable::All(); }

const TZRSecondKind *FindSecondKind(std::string_view AName) {
  return FindKindIn<TZRSecondKind>(TZRSecondTable::All(), AName);
}

bool SecondKindStripe(const TZRSecondKind &AKind) {
  for (const TZRSecondKind *kind = &AKind; kind; kind = kind->Base) {
    if (kind->Stripe == TZRSecondStripe::ssSet) return true;
    if (kind->Stripe == TZRSecondStripe::ssClear) return false;
  }
  return false;
}

std::span<const TZRSecondSettingRow> SecondSettingRows(const TZRSecondKind &AKind) {
  for (const TZRSecondKind *kind = &AKind; kind; kind = kind->Base)
    if (!kind->Settings.empty()) return kind->Settings;
  return {};
}

const TZRMotionInfoClass &SecondInfoClass(const TZRSecondKind &AKind) {
  return KindInfoClassIn<TZRSecondKind>(TZRSecondTable::All(), AKind, [](const TZRSecondKind &AKind) { return AKind.BaseKind == TZRSecondBase::sbTracker; });
}

TZRDisplayDetectorConstructor SecondDisplayDetectorConstructor(const TZRSecondKind &AKind) {
  if (AKind.CreateDisplayDetector) return AKind.CreateDisplayDetector;
  return TZRSecondMakers::Detector(AKind);
}

TZRDisplaySettingsConstructor SecondSettingsConstructor(const TZRSecondKind &AKind) {
  const TZRSecondKind &owner = AKind.SettingsOf ? *AKind.SettingsOf : AKind;
  if (owner.CreateSettings) return owner.CreateSettings;
  return TZRSecondMakers::Settings(owner);
}

TZRAnalyticsFamily WithSecondKind(const TZRAnalyticsFamily &AFamily) {
  TZRAnalyticsFamily family = AFamily;
  const TZRSecondKind *kind = FindSecondKind(AFamily.Name);
  if (!kind) return family;
  family.Info = &SecondInfoClass(*kind);
  family.CreateDisplayDetector = SecondDisplayDetectorConstructor(*kind);
  family.CreateSettings = SecondSettingsConstructor(*kind);
  return family;
}
