// The version-2.0 analytics infos: every metadata class name of the second generation is a row of one table,
// TZRSecondKind, over the bases of ZRPelluxMotionInfo.h: its info class name and interface GUID, its base
// (the motion base, or the tracker base whose records carry figures), the reader of its "Data" node, its
// drawer, whether it keeps the record's embedded OSD, whether it fills its areas with the traffic stripe,
// its display options as setting rows, and its mask caption. One generic info (TZRSecondInfo), one generic
// settings class per base and one generic display detector per base serve every row; the family table
// (ZRAnalyticsClasses.h) takes its second-generation entries from this table, so one row feeds
// RegisterMotionInfoClass and both display factories.
//
// Each row has an interface of its own (IZRCoverInfo, IZRPelluxTripwireInfo, ...) with the operations its
// family offers, and an info class that is the generic info with that interface mixed in (TZRSecondInfoOf);
// the registry hands the info out through the row's interface.
//
// A row that extends another family (the traffic families over intelligent motion, tripwire, direction and
// stolen object) names it as Base: its info class extends the base row's, so the info answers the interfaces
// of the whole chain, "keep" stripe rows take the stripe of their base, and the row usually reuses the base's
// reader, drawer and setting rows.
//
// Rows come from two files: the core's (SecondKindsTable.cpp) and the tracker families' (SecondKindsTracker.cpp),
// whose list SecondKindsTracker() returns; both are appended into one table, as the classic table does.
//
// Infos, settings and detectors take no locks; they live on the rendering thread.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/second/ZRPelluxMotionInfo.h"

struct TZRSecondKind;
class TZRSecondInfo;

// ---- Options -----------------------------------------------------------------------------------------------------

// The Boolean switches of a second-generation info. soShowMask and soShowFigures are the tracker base's
// FShowMask and FShowFigures (motion-base rows use soShowMask for their one area switch). Further families
// add their own from soFirstFree on.
enum TZRSecondOption : uint8_t {
  soShowMask,
  soShowFigures,
  soShowForbiddenDirections,
  soShowMotionInfos,
  soShowThreshold,
  soShowDirection,
  soFirstFree = 8,
};
using TZRSecondOptions = uint32_t;
// The bit of AOption in a word of options; none for an option past the word's 32, which names no switch.
constexpr TZRSecondOptions SecondOptionBit(TZRSecondOption AOption) {
  return AOption < 32 ? TZRSecondOptions(1u << AOption) : 0;
}
constexpr TZRSecondOptions SecondOptions(std::initializer_list<TZRSecondOption> AOptions) {
  TZRSecondOptions r = 0;
  for (TZRSecondOption o : AOptions) r |= 1u << o;
  return r;
}

// One stored switch of a row's settings, after the base's keys. For tracker-base rows "ShowMask" and
// "ShowFigures" are the base settings' own and are not rows.
struct TZRSecondSettingRow {
  const char *Key;          // the item of the stored node
  TZRSecondOption Option;   // the switch it sets on the info
  bool Default;             // the settings constructor's value
  bool LoadDefault;         // the value a node without the key gives
  const char *MenuText;     // nil: stored, never offered as an item
  int32_t ItemID;
};

// ---- Row pieces ----------------------------------------------------------------------------------------------------

enum class TZRSecondBase : uint8_t { sbMotion, sbTracker };
// Whether the info builds the record's embedded OSD info.
enum class TZRSecondOSD : uint8_t { osKept, osNever };
// The traffic stripe fill of the areas: the base's value, on, or off.
enum class TZRSecondStripe : uint8_t { ssKeep, ssSet, ssClear };

// What a data reader gets: the record's "Data" node (never nil), the frame (possibly nil) and the row.
struct TZRSecondReadContext {
  ZRPtr<IZRData> Data;
  ZRPtr<IInterface> SourceVideoFrame;
  const TZRSecondKind &Kind;
  // The name the data answers from GetMotionDetectorClassName (the base family's for extending rows).
  std::string DataName;
};

// Returns a TZRPelluxMotionInfoData, or a TZRPelluxTrackerBaseMotionInfoData for tracker-base rows.
using TZRSecondDataReader = std::unique_ptr<TZRPelluxMotionInfoData> (*)(const TZRSecondReadContext &AContext);
// Draws the info; called only when a device is given, the info has data and (unless the row draws whatever
// CanShow answers) the row's CanShow holds.
using TZRSecondDrawer = void (*)(TZRSecondInfo &AInfo, TZRDirectX *ADirectX,
                                 const TZRMotionInfoRenderingData &ARenderData);
// The info's mask bound (virtual coordinates); nil: the empty rectangle.
using TZRSecondMaskBound = TZRDXRect (*)(TZRSecondInfo &AInfo);
// Items after the collected ones (people counter: one removed).
using TZRSecondItemsHook = void (*)(TZRInterfaceList &AItems, TZRBaseDisplayDetectorSettings *ASettings);

struct TZRSecondKind {
  const char *Name;                       // the metadata class name (a wire value)
  const char *InfoClass;                  // "TZRCoverInfo"
  TGUID InterfaceID;                      // the row's own info interface
  const TZRSecondKind *Base;              // the family this one extends; nil
  TZRSecondBase BaseKind;
  TZRSecondDataReader ReadData;           // nil: the info has no data and draws nothing
  TZRSecondDrawer Draw;
  TZRSecondOSD OSD = TZRSecondOSD::osKept;
  TZRSecondStripe Stripe = TZRSecondStripe::ssKeep;
  std::span<const TZRSecondSettingRow> Settings = {}; // empty: the base row's
  const char *MaskCaption = SShowMasks;   // the tracker base's mask item
  TZRSecondOptions InitialOptions = 0;    // the info's switches after construction
  // The settings nest the OSD layer settings ("OSD" node).
  bool OSDSettings = true;
  // The row whose settings class this row's detectors are given (nil: its own).
  const TZRSecondKind *SettingsOf = nullptr;
  TZRSecondMaskBound MaskBound = nullptr;
  TZRSecondItemsHook AfterCollectItems = nullptr;
  bool (*CanShow)() = &MotionInfoCanShow;
  // The info draws also while CanShow answers False (the class still answers it, for the instance's menu).
  bool DrawsWhateverCanShow = false;
  bool SupportRotation = false;
  // Own display-detector and settings classes (nil: the generic ones).
  TZRDisplayDetectorConstructor CreateDisplayDetector = nullptr;
  TZRDisplaySettingsConstructor CreateSettings = nullptr;
  // The row's info class, which answers InterfaceID.
  TZRMotionInfoConstructor CreateInfo = nullptr;
};

// ---- The info ----------------------------------------------------------------------------------------------------

// The interface of every second-generation info of the table, with which the generic pieces reach the info.
// Motion-base rows do not answer IZRPelluxTrackerBaseMotionInfo.
class IZRSecondInfo : public virtual IZRPelluxMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{8F5C2D61-3A7B-4E90-B1C4-6D2E9A0F7B35}");
  virtual const TZRSecondKind &Kind() = 0;
  // Nil when the info was built without data.
  virtual TZRPelluxMotionInfoData *SecondData() = 0;
  virtual bool Option(TZRSecondOption AOption) = 0;
  virtual void SetOption(TZRSecondOption AOption, bool AValue) = 0;
};

class TZRSecondInfo : public TZRPelluxTrackerBaseMotionInfo, public virtual IZRSecondInfo {
public:
  TZRSecondInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                const ZRPtr<IInterface> &ASourceVideoFrame);
  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override;

  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  TZRDXRect GetMaskBound() override;
  uint32_t GetKorviFigureCount() override;
  // The tracker base's switches, then every setting row of the row from settings of this table.
  void UpdateSettings(TZRBaseDisplayDetectorSettings *ASettings) override;
  TZRPelluxTrackerBaseMotionInfoData *GetTrackerBaseData() override;

  const TZRSecondKind &Kind() override { return FKind; }
  TZRPelluxMotionInfoData *SecondData() override { return FData.get(); }
  bool Option(TZRSecondOption AOption) override;
  void SetOption(TZRSecondOption AOption, bool AValue) override;
  // The stripe fill after the row chain's Stripe entries.
  bool UseStripTexture() const { return FUseStripTexture; }

  // The data as the row's own class (the caller knows the row's reader).
  template <class D> D &DataAs() { return static_cast<D &>(*FData); }

private:
  const TZRSecondKind &FKind;
  std::unique_ptr<TZRPelluxMotionInfoData> FData;
  TZRSecondOptions FOptions;
  bool FUseStripTexture = false;
};

// The second-generation info behind an interface reference; nil for other infos.
TZRSecondInfo *SecondInfoOf(IZRMotionInfo *AInfo);

// The info class of a row: TBase (TZRSecondInfo, or the info class of the row this one extends) that also
// answers the row's interface I. A family whose interface adds operations derives from it and writes them.
template <class TBase, class I> class TZRSecondInfoOf : public TBase, public virtual I {
public:
  using TInterface = I;
  using TBase::TBase;
  ZR_INTERFACE_TABLE(TBase, I)
};

// ---- Settings ----------------------------------------------------------------------------------------------------

// The row values of a generic settings object, whichever base settings class it extends.
class TZRSecondSettingValues {
public:
  explicit TZRSecondSettingValues(const TZRSecondKind &AKind);
  virtual ~TZRSecondSettingValues() = default;
  const TZRSecondKind &Kind() const { return FKind; }
  bool Value(TZRSecondOption AOption) const { return (FValues & SecondOptionBit(AOption)) != 0; }
  void SetValue(TZRSecondOption AOption, bool AValue);

protected:
  void SaveRows(IZRData &AData) const;
  // The switches with the rows of AData read over them (a nil node: the load defaults); TakeRows sets them.
  // Apart, so that a load takes nothing until every key was read.
  TZRSecondOptions ReadRows(const ZRPtr<IZRData> &AData) const;
  void TakeRows(TZRSecondOptions AValues) noexcept { FValues = AValues; }

private:
  const TZRSecondKind &FKind;
  TZRSecondOptions FValues = 0;
};

// Generic settings over TBase (TZRPelluxDisplayDetectorSettings or TZRPelluxTrackerBaseDisplayDetectorSettings):
// the base's keys, then the row's.
template <class TBase> class TZRSecondSettings : public TBase, public TZRSecondSettingValues {
public:
  explicit TZRSecondSettings(const TZRSecondKind &AKind)
      : TBase(AKind.OSDSettings), TZRSecondSettingValues(AKind) {}
  ZRPtr<IZRData> SaveToZRData() override {
    ZRPtr<IZRData> data = TBase::SaveToZRData();
    SaveRows(*data);
    return data;
  }
  // The rows read first, then the base's keys (whole or not at all), then the rows taken.
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override {
    const TZRSecondOptions rows = ReadRows(AData);
    TBase::LoadFromZRData(AData);
    TakeRows(rows);
  }
};
using TZRSecondMotionSettings = TZRSecondSettings<TZRPelluxDisplayDetectorSettings>;
using TZRSecondTrackerSettings = TZRSecondSettings<TZRPelluxTrackerBaseDisplayDetectorSettings>;

// ---- Display detector --------------------------------------------------------------------------------------------

// The generic detector of a row: the OSD item, for tracker-base rows the mask (with the row's caption) and
// figure items, then one check item per setting row with a menu text, in item-ID order, then the row's hook.
class TZRSecondDisplayDetector : public TZRPelluxDisplayDetector {
public:
  TZRSecondDisplayDetector(const TZRSecondKind &AKind, const TGUID &ADetectorID,
                           const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface, TZRDirectX *ADirectX);
  bool GetUsePopUpSubMenu() override { return true; }
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  const TZRSecondKind &Kind() const { return FKind; }
  // The click of a row item: inverts the row of the item's ID in the generic settings of the item's Data.
  static void FlipOptionOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem);

private:
  const TZRSecondKind &FKind;
};

// ---- The table ---------------------------------------------------------------------------------------------------

// Every row: the core's, then SecondKindsTracker()'s.
std::span<const TZRSecondKind *const> SecondKinds();
// The rows of the tracker families (SecondKindsTracker.cpp).
std::span<const TZRSecondKind *const> SecondKindsTracker();
// The row of a name (exact comparison); nil when none.
const TZRSecondKind *FindSecondKind(std::string_view AName);
// The info-class descriptor, display-detector and settings constructors of a row; the descriptors live as
// long as the process.
const TZRMotionInfoClass &SecondInfoClass(const TZRSecondKind &AKind);
TZRDisplayDetectorConstructor SecondDisplayDetectorConstructor(const TZRSecondKind &AKind);
TZRDisplaySettingsConstructor SecondSettingsConstructor(const TZRSecondKind &AKind);
// The family row AFamily with its second-generation row's classes filled in (unchanged for other names).
TZRAnalyticsFamily WithSecondKind(const TZRAnalyticsFamily &AFamily);
// The stripe fill a row ends with after its chain (ssKeep climbs to the base; no base: off).
bool SecondKindStripe(const TZRSecondKind &AKind);
// The row's settings rows: its own, else those of the nearest row of its chain that has any.
std::span<const TZRSecondSettingRow> SecondSettingRows(const TZRSecondKind &AKind);
