// The second-generation rows' shared parts: the generic info, settings and display detector every row uses.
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

// The row an info class was made from (KindInfoClassIn keeps it in the class), so that an info finds its row
// without asking the table above it.
const TZRSecondKind &KindOfClass(const TZRMotionInfoClass &AClass) {
  // Row carries no type and the cast checks nothing, so the descriptor must be one made from this
  // table. A nil row is the one mistake caught here.
  const auto *kind = static_cast<const TZRSecondKind *>(AClass.Row);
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

// The base is built before FKind exists, hence the separate KindOfClass call for its argument.
// FOptions and FUseStripTexture are computed from FKind, so FKind must stay declared ahead of
// them.
TZRSecondInfo::TZRSecondInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                             const ZRPtr<IInterface> &ASourceVideoFrame)
    : TZRPelluxTrackerBaseMotionInfo(AClass, AData, ASourceVideoFrame,
                                     KindOfClass(AClass).OSD == TZRSecondOSD::osKept),
      FKind(KindOfClass(AClass)), FOptions(FKind.InitialOptions), FUseStripTexture(SecondKindStripe(FKind)) {
  // These two switches also live in the base's fields, which must start out equal to their bits in
  // FOptions.
  FShowMask = (FOptions >> soShowMask & 1u) != 0;
  FShowFigures = (FOptions >> soShowFigures & 1u) != 0;
  if (FKind.ReadData) {
    // A nil record, or one without "Data", gives the reader an empty node, so the info still gets
    // data made of the reader's defaults. FData is left nil when the row has no reader.
    const ZRPtr<IZRData> data = AData && AData->IndexOf("Data") >= 0 ? AData->ReadZRData("Data") : nullptr;
    FData = FKind.ReadData(
        TZRSecondReadContext{data ? data : NewZRData(), ASourceVideoFrame, FKind, DataNameOf(FKind)});
  }
}

HRESULT TZRSecondInfo::QueryInterface(const TGUID &AIID, void **AObj) {
  if (!AObj) return E_POINTER;
  if (ZRQueryInterfaceOf<IZRSecondInfo>(this, AIID, AObj)) return S_OK;
  // The class inherits the tracker interface whatever its row, so a motion-base row has to refuse
  // it here, before the base's lookup would find it.
  if (AIID == IZRPelluxTrackerBaseMotionInfo::IID && FKind.BaseKind != TZRSecondBase::sbTracker) {
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  return TZRPelluxTrackerBaseMotionInfo::QueryInterface(AIID, AObj);
}

void TZRSecondInfo::Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) {
  if (!ADirectX || !FData || !FKind.Draw || (!FKind.DrawsWhateverCanShow && !CanShow())) return;
  FKind.Draw(*this, ADirectX, ARenderData);
}

// The row's function is called with data present, so it may use DataAs without a check.
TZRDXRect TZRSecondInfo::GetMaskBound() {
  return FKind.MaskBound && FData ? FKind.MaskBound(*this) : TZRDXRect(0, 0, 0, 0);
}

uint32_t TZRSecondInfo::GetKorviFigureCount() {
  return FKind.BaseKind == TZRSecondBase::sbTracker ? TZRPelluxTrackerBaseMotionInfo::GetKorviFigureCount() : 0;
}

// The row's switches are set after the base's, so they win where both touch the same one. The rows
// walked are the info's own: if the settings belong to another row, an option that row does not
// list reads as False unless SetValue set it. Options without a setting row are not touched by the
// loop.
void TZRSecondInfo::UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ASettings) return;
  if (FKind.BaseKind == TZRSecondBase::sbTracker) TZRPelluxTrackerBaseMotionInfo::UpdateSettings(ASettings);
  const auto *values = dynamic_cast<const TZRSecondSettingValues *>(ASettings);
  if (!values) return;
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) SetOption(row.Option, values->Value(row.Option));
}

// The cast relies on the readers of tracker-base rows returning tracker data.
TZRPelluxTrackerBaseMotionInfoData *TZRSecondInfo::GetTrackerBaseData() {
  return FKind.BaseKind == TZRSecondBase::sbTracker ? static_cast<TZRPelluxTrackerBaseMotionInfoData *>(FData.get())
                                                    : nullptr;
}

// The mask and figure switches are answered from the base's fields, so a value the base puts there
// counts even when the bit in FOptions differs.
bool TZRSecondInfo::Option(TZRSecondOption AOption) {
  if (AOption == soShowMask) return FShowMask;
  if (AOption == soShowFigures) return FShowFigures;
  return (FOptions & SecondOptionBit(AOption)) != 0;
}

// soShowThreshold, for example, is option 4 and so bit 16. An option of 32 or more has no bit and
// changes nothing.
void TZRSecondInfo::SetOption(TZRSecondOption AOption, bool AValue) {
  if (AOption == soShowMask) FShowMask = AValue;
  if (AOption == soShowFigures) FShowFigures = AValue;
  if (AValue) FOptions |= SecondOptionBit(AOption);
  else FOptions &= ~SecondOptionBit(AOption);
}

// The pointer is borrowed: it holds no reference, so the caller must keep the info alive while
// using it.
TZRSecondInfo *SecondInfoOf(IZRMotionInfo *AInfo) {
  return AInfo ? dynamic_cast<TZRSecondInfo *>(AInfo->GetSelf()) : nullptr;
}

// ---- Settings ------------------------------------------------------------------------------------------------------

TZRSecondSettingValues::TZRSecondSettingValues(const TZRSecondKind &AKind) : FKind(AKind) {
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) SetValue(row.Option, row.Default);
}

void TZRSecondSettingValues::SetValue(TZRSecondOption AOption, bool AValue) {
  if (AValue) FValues |= SecondOptionBit(AOption);
  else FValues &= ~SecondOptionBit(AOption);
}

// Rows without a menu text are written too.
void TZRSecondSettingValues::SaveRows(IZRData &AData) const {
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) AData.WriteBoolean(row.Key, Value(row.Option));
}

// Starting from FValues keeps switches that have no row. A row with Default True and LoadDefault
// False is on in new settings, but off after loading a node that lacks its key.
TZRSecondOptions TZRSecondSettingValues::ReadRows(const ZRPtr<IZRData> &AData) const {
  TZRSecondOptions values = FValues;
  for (const TZRSecondSettingRow &row : SecondSettingRows(FKind)) {
    const TZRSecondOptions bit = SecondOptionBit(row.Option);
    if (AData ? AData->ReadBoolean(row.Key, row.LoadDefault) : row.LoadDefault)
      values |= bit;
    else
      values &= ~bit;
  }
  return values;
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
  // The lambda dereferences values, which is nil for settings of another class; the flag before it
  // tells the helper whether values can be asked.
  AppendOptionRowItems<TZRSecondSettingRow>(
      SecondSettingRows(FKind), ASettings, values != nullptr,
      [values](const TZRSecondSettingRow &ARow) { return values->Value(ARow.Option); }, AItems, &FlipOptionOfItem);
  // The hook runs last because it may remove items that the steps above added.
  if (FKind.AfterCollectItems) FKind.AfterCollectItems(AItems, ASettings);
}

// Static, since the item brings its settings along; the rows searched are those of the settings'
// own kind.
void TZRSecondDisplayDetector::FlipOptionOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  FlipOptionRowOfItem<TZRSecondSettingValues>(AItem, [](const TZRSecondSettingValues &ASettings) { return SecondSettingRows(ASettings.Kind()); });
}

// ---- Row chains ----------------------------------------------------------------------------------------------------

bool SecondKindStripe(const TZRSecondKind &AKind) {
  // The nearest entry other than ssKeep decides. Over a base with ssSet, a row with ssKeep gets
  // the stripe and one with ssClear does not.
  for (const TZRSecondKind *kind = &AKind; kind; kind = kind->Base) {
    if (kind->Stripe == TZRSecondStripe::ssSet) return true;
    if (kind->Stripe == TZRSecondStripe::ssClear) return false;
  }
  return false;
}

// Rows are inherited as a whole, not merged: a row with one setting of its own hides all of its
// base's and must repeat those it wants. An empty list means the base's rows, so it cannot be used
// to drop them.
std::span<const TZRSecondSettingRow> SecondSettingRows(const TZRSecondKind &AKind) {
  for (const TZRSecondKind *kind = &AKind; kind; kind = kind->Base)
    if (!kind->Settings.empty()) return kind->Settings;
  return {};
}
