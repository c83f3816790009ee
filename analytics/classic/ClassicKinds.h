// The classic (version 1.0) analytics infos: twenty metadata class names drawn by one shape. Each name is a
// row of the classic table, TZRClassicKind: its info class name and interface GUID, the reader of its "Data"
// node, its renderer, its display options as setting rows, and hooks for what no row can say. One generic
// info (TZRClassicInfo), one generic settings class (TZRClassicSettings) and one generic display detector
// (TZRClassicDisplayDetector) serve every row; the family table (ZRAnalyticsClasses.h) takes its classic
// entries from this table, so one row feeds RegisterMotionInfoClass and both display factories.
//
// Pieces of a row and where they meet:
//   - the data reader builds the row's data object (a TZRClassicInfoData subclass) from the record's "Data"
//     node; plain keys are rows of TZRKeyRow read by ReadKeyRows, figures come from ReadFigures<TFig> over one
//     of three sources (their own keys, the frame's tracker figures by ID, none);
//   - the renderer draws the data with the info's options (the Boolean switches the display detector hands
//     over from the settings before each draw);
//   - setting rows {key, option, constructor default, load default, default without settings, menu text,
//     item ID} give the settings constructor, SaveToZRData, LoadFromZRData, the menu items and their click;
//   - hooks: the items after collection (enabling one by another), and own display-detector or settings
//     classes for rows whose detectors do more than pass switches (the block-motion texture).
//
// Each row has an interface of its own (IZREntryInfo, IZRTripWireInfo, ...) with the operations that family
// offers its callers, and an info class that is the generic info with that interface mixed in
// (TZRClassicInfoOf); the registry hands the info out through the row's interface, and the info answers the
// interfaces of the rows it extends as well. The families' operations are mostly one line each: the data's
// accessors and the option switches.
//
// Infos, settings and detectors take no locks; they live on the rendering thread.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRMotionInfo.h"
#include "overlay/ZRDetectorInfoCommon.h"

struct TZRClassicKind;
class TZRClassicInfo;

// ---- Colours ---------------------------------------------------------------------------------------------------

// The colour of a classic object by its alarm degree (0..1): each ARGB channel runs from 0xFF00FF00 to
// 0xFFFF0000 in single precision; degrees outside 0..1 extrapolate and each channel is clamped.
uint32_t AlarmGradientColor(double AAlarmPercent);
// Channel-wise mix of two ARGB colours at AT (single precision, each channel clamped, rounded as above).
uint32_t MixColor(uint32_t AFrom, uint32_t ATo, double AT);
// The alarm degree of a record: 1.0 for NaN (the key absent reads its default 1.0 already).
double AlarmPercentOf(double AValue);

// ---- Options -----------------------------------------------------------------------------------------------------

// The Boolean switches of an info that its display detector sets from the settings before each draw. The
// object-type switch is the figure render option rfoObjectType. Rows of further families add their own from
// coFirstFree on.
enum TZRClassicOption : uint8_t {
  coShowObjectType,
  coShowDirection,
  coShowThreshold,
  coShowTripCounts,
  coShowForbiddenDirections,
  coShowDetails,
  coShowOSD,
  coShowLane,
  coDrawCalibrationData,
  coFirstFree = 16,
};
using TZRClassicOptions = uint32_t;
// The bit of AOption in a word of options; none for an option past the word's 32, which names no switch.
constexpr TZRClassicOptions ClassicOptionBit(TZRClassicOption AOption) {
  return AOption < 32 ? TZRClassicOptions(1u << AOption) : 0;
}
// A switch of a row that is one of the info's figure render options: reading and setting it reads and sets that
// option (SetRenderFigureOption), so the info's render options decide what its figures show.
struct TZRClassicFigureOption {
  TZRClassicOption Option;
  TZRRenderFigureOption Figure;
};
constexpr TZRClassicOptions ClassicOptions(std::initializer_list<TZRClassicOption> AOptions) {
  TZRClassicOptions r = 0;
  for (TZRClassicOption o : AOptions) r |= 1u << o;
  return r;
}

// ---- Record keys bound to members --------------------------------------------------------------------------------

// One key of a data class D read into a member with a default. A text member takes the item as this code base's
// text: an 8-bit item from the system code page, a Unicode item as it is (the plate texts, which are UTF-8 bytes,
// are read by hand).
template <class D> struct TZRKeyRow {
  using TField = std::variant<bool D::*, int32_t D::*, int64_t D::*, double D::*, std::string D::*>;
  using TDefault = std::variant<bool, int32_t, int64_t, double, const char *>;
  const char *Key;
  TField Field;
  TDefault Default;
};

template <class D> void ReadKeyRows(D &AObject, std::span<const TZRKeyRow<D>> ARows, IZRData &AData) {
  for (const TZRKeyRow<D> &row : ARows) {
    std::visit(
        [&](auto field) {
          using T = std::remove_reference_t<decltype(AObject.*field)>;
          if constexpr (std::is_same_v<T, bool>) AObject.*field = AData.ReadBoolean(row.Key, std::get<bool>(row.Default));
          else if constexpr (std::is_same_v<T, int32_t>)
            AObject.*field = AData.ReadInteger(row.Key, std::get<int32_t>(row.Default));
          else if constexpr (std::is_same_v<T, int64_t>)
            AObject.*field = AData.ReadInt64(row.Key, std::get<int64_t>(row.Default));
          else if constexpr (std::is_same_v<T, double>)
            AObject.*field = AData.ReadDouble(row.Key, std::get<double>(row.Default));
          else AObject.*field = AData.ReadText(row.Key, std::get<const char *>(row.Default));
        },
        row.Field);
  }
}

// ---- Data --------------------------------------------------------------------------------------------------------

using TZRFigureList = std::vector<std::unique_ptr<TZRFigure>>;

// What every classic data object holds: its row (for the detector's class name) and its figures, in record
// order (empty for rows without figures).
class TZRClassicInfoData : public TZRMotionInfoData {
public:
  explicit TZRClassicInfoData(const TZRClassicKind &AKind) : FKind(AKind) {}
  std::string GetMotionDetectorClassName() const override;
  const TZRClassicKind &Kind() const { return FKind; }
  // Whether the record gives the info anything to draw; rows whose data can be empty say so.
  virtual bool ContainDataToDraw() const { return true; }
  const TZRFigureList &Figures() const { return FFigures; }
  TZRFigureList &Figures() { return FFigures; }

private:
  const TZRClassicKind &FKind;
  TZRFigureList FFigures;
};

// What a data reader gets: the record's "Data" node (never nil), the frame (possibly nil) and the row.
struct TZRClassicReadContext {
  ZRPtr<IZRData> Data;
  ZRPtr<IInterface> SourceVideoFrame;
  const TZRClassicKind &Kind;
};

// Where a row's figures come from.
enum class TZRFigureSource : uint8_t {
  fsOwnKeys,     // each item is a whole figure node, read by TFig's reader with the key "Figure_Id"
  fsTrackerByID, // each item names a figure of the frame's tracker record by the Int64 of AIDKey cut to 32
                 // bits; the tracker figure is copied and TFig's reader reads the item over it; items whose
                 // ID the tracker lacks are skipped, and without a frame or tracker record nothing is read
  fsNone,
};

// The frame's tracker info (under TrackerDetectorID); nil without a frame or tracker record.
ZRPtr<IInterface> FrameTrackerInfo(const ZRPtr<IInterface> &ASourceVideoFrame);
TZRFigure *TrackerFigureByID(const ZRPtr<IInterface> &ATrackerInfo, int32_t AID);

// The figures of the list node AList from ASource, appended to AFigures, until AFigures holds
// ZRMaxFiguresPerRecord.
template <class TFig>
void ReadFigures(TZRFigureSource ASource, const ZRPtr<IZRData> &AList, const ZRPtr<IInterface> &ASourceVideoFrame,
                 const char *AIDKey, TZRFigureList &AFigures) {
  if (ASource == TZRFigureSource::fsNone || !AList) return;
  const auto full = [&] { return AFigures.size() >= size_t(ZRMaxFiguresPerRecord); };
  if (ASource == TZRFigureSource::fsOwnKeys) {
    for (int32_t i = 0, n = AList->GetCount(); i < n && !full(); ++i)
      AFigures.push_back(TZRFigure::Create<TFig>(AList->ReadZRData(i), "Figure_Id"));
    return;
  }
  const ZRPtr<IInterface> tracker = FrameTrackerInfo(ASourceVideoFrame);
  if (!tracker) return;
  for (int32_t i = 0, n = AList->GetCount(); i < n && !full(); ++i) {
    const ZRPtr<IZRData> item = AList->ReadZRData(i);
    const TZRFigure *base = TrackerFigureByID(tracker, static_cast<int32_t>(item->ReadInt64(AIDKey, 0)));
    if (base) AFigures.push_back(TZRFigure::Create<TFig>(*base, item, "Figure_Id"));
  }
}

// ---- The info ----------------------------------------------------------------------------------------------------

// The interface every classic info answers besides its family's, through which the generic pieces reach it.
class IZRClassicInfo : public virtual IZRMotionInfo {
public:
  static constexpr TGUID IID = TGUID::Parse("{57A023EF-897F-40BC-BAFC-4675C17C87DD}");
  virtual const TZRClassicKind &Kind() = 0;
  virtual TZRClassicInfoData &ClassicData() = 0;
  virtual bool Option(TZRClassicOption AOption) = 0;
  // coShowObjectType sets the figure render option rfoObjectType, and a row's figure switches theirs.
  virtual void SetOption(TZRClassicOption AOption, bool AValue) = 0;
  // Every figure, tracked or not, with the info's figure options.
  virtual void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) = 0;
};

using TZRClassicDataReader = std::unique_ptr<TZRClassicInfoData> (*)(const TZRClassicReadContext &AContext);
// Draws the info; called only when the row's CanShow holds and a device is given.
using TZRClassicRenderer = void (*)(TZRClassicInfo &AInfo, TZRDirectX *ADirectX,
                                    const TZRMotionInfoRenderingData &ARenderData);

class TZRClassicInfo : public TZRMotionInfo, public virtual IZRClassicInfo {
public:
  TZRClassicInfo(const TZRMotionInfoClass &AClass, const ZRPtr<IZRData> &AData,
                 const ZRPtr<IInterface> &ASourceVideoFrame);
  ZR_INTERFACE_TABLE(TZRMotionInfo, IZRClassicInfo)

  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;
  bool Checkable() override;
  bool ContainDataToDraw() override { return FData->ContainDataToDraw(); }
  uint32_t GetKorviFigureCount() override;
  TZRFigure *GetKorviFigureByIndex(int32_t AIndex) override;

  const TZRClassicKind &Kind() override { return FKind; }
  TZRClassicInfoData &ClassicData() override { return *FData; }
  bool Option(TZRClassicOption AOption) override;
  void SetOption(TZRClassicOption AOption, bool AValue) override;
  void DrawMatchedFigures(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData) override;

  // The data as the row's own class.
  template <class D> D &DataAs() { return static_cast<D &>(*FData); }

private:
  // The figure render option a switch is; false for a switch of the info's own.
  bool FigureOptionOf(TZRClassicOption AOption, TZRRenderFigureOption &AFigure) const;

  const TZRClassicKind &FKind;
  std::unique_ptr<TZRClassicInfoData> FData;
  TZRClassicOptions FOptions;
};

// The classic info behind an interface reference; nil for other infos.
TZRClassicInfo *ClassicInfoOf(IZRMotionInfo *AInfo);

// The info class of a row: TBase (TZRClassicInfo, or the info class of the row this one extends) that also
// answers the row's interface I. A family whose interface adds operations derives from it and writes them.
template <class TBase, class I> class TZRClassicInfoOf : public TBase, public virtual I {
public:
  using TInterface = I;
  using TBase::TBase;
  ZR_INTERFACE_TABLE(TBase, I)
};

// ---- Settings ----------------------------------------------------------------------------------------------------

struct TZRClassicSettingRow {
  const char *Key;          // the item of the stored node
  TZRClassicOption Option;  // the switch it sets on the info
  bool Default;             // the settings constructor's value
  bool LoadDefault;         // the value a node without the key gives
  bool NoSettingsDefault;   // the value drawn with while the detector has no settings object
  const char *MenuText;     // nil: stored, never offered as an item
  int32_t ItemID;
};

class TZRClassicSettings : public TZRBaseDisplayDetectorSettings {
public:
  explicit TZRClassicSettings(const TZRClassicKind &AKind);
  ZRPtr<IZRData> SaveToZRData() override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;

  const TZRClassicKind &Kind() const { return FKind; }
  bool Value(TZRClassicOption AOption) const { return (FValues & ClassicOptionBit(AOption)) != 0; }
  void SetValue(TZRClassicOption AOption, bool AValue);

private:
  const TZRClassicKind &FKind;
  TZRClassicOptions FValues = 0;
};

// ---- Display detector --------------------------------------------------------------------------------------------

class TZRClassicDisplayDetector : public TZRBaseDisplayDetector {
public:
  TZRClassicDisplayDetector(const TZRClassicKind &AKind, const TGUID &ADetectorID,
                            const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface, TZRDirectX *ADirectX);
  using TZRBaseDisplayDetector::Draw;

  bool GetUsePopUpSubMenu() override { return true; }
  // Hands every row's value (from ASettings, or the row's default without settings) to a classic info, then
  // draws it.
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override;
  // One check item per row with a menu text, in item-ID order, then the row's item hook.
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override;
  const TZRClassicKind &Kind() const { return FKind; }
  // The click of an item: inverts the row of the item's ID in the classic settings of the item's Data.
  static void FlipOptionOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem);

private:
  const TZRClassicKind &FKind;
};

// What every detector of a classic row does with its settings, also the rows' own detector classes: ASettings
// as the row's classic settings (nil when it is none or of another row); each row's value (or its default
// without settings) handed to the info; one check item per row with a menu text, in item-ID order, flipped by
// FlipOptionOfItem.
TZRClassicSettings *ClassicSettingsOf(const TZRClassicKind &AKind, TZRBaseDisplayDetectorSettings *ASettings);
void ApplyClassicSettings(const TZRClassicKind &AKind, TZRClassicInfo &AInfo, const TZRClassicSettings *ASettings);
void AppendClassicSettingItems(const TZRClassicKind &AKind, TZRClassicSettings *ASettings, TZRInterfaceList &AItems);

// ---- The row -----------------------------------------------------------------------------------------------------

using TZRClassicItemsHook = void (*)(TZRInterfaceList &AItems, TZRClassicSettings *ASettings);

struct TZRClassicKind {
  const char *Name;                             // the metadata class name (a wire value)
  const char *InfoClass;                        // "TZREntryInfo"
  TGUID InterfaceID;                            // the row's own info interface
  const TZRClassicKind *Base;                   // the row whose interface this one extends; nil
  TZRMotionInfoConstructor CreateInfo;          // the row's info class, which answers InterfaceID
  TZRClassicDataReader ReadData;
  TZRClassicRenderer Render;
  std::span<const TZRClassicSettingRow> Settings; // empty: no settings class of its own
  TZRClassicOptions InitialOptions = 0;         // the info's switches after construction
  bool (*CanShow)() = &MotionInfoCanShow;
  bool SupportKorviZoom = false;
  // Hooks: the items after the rows' items; own display-detector and settings classes (nil: the generic
  // ones when the row has settings, the base classes otherwise).
  TZRClassicItemsHook AfterCollectItems = nullptr;
  TZRDisplayDetectorConstructor CreateDisplayDetector = nullptr;
  TZRDisplaySettingsConstructor CreateSettings = nullptr;
  TZRDetectorConfigConverter ConfigConverter = nullptr;
  // An info the user cannot switch off (drawn whether its detector is shown or not), and one that follows the
  // picture's rotation.
  bool Checkable = true;
  bool SupportRotation = false;
  // Switches besides coShowObjectType (always rfoObjectType) that are figure render options.
  std::span<const TZRClassicFigureOption> FigureOptions = {};
};

// Every classic row: the core's, then those of ClassicKindsMore.
std::span<const TZRClassicKind *const> ClassicKinds();
// The rows of the further classic families (ClassicKindsMore.cpp).
std::span<const TZRClassicKind *const> ClassicKindsMore();
// The row of a name (exact comparison); nil when none.
const TZRClassicKind *FindClassicKind(std::string_view AName);
// The info-class descriptor, display-detector and settings constructors of a row, as the family table uses
// them; the descriptors live as long as the process.
const TZRMotionInfoClass &ClassicInfoClass(const TZRClassicKind &AKind);
TZRDisplayDetectorConstructor ClassicDisplayDetectorConstructor(const TZRClassicKind &AKind);
TZRDisplaySettingsConstructor ClassicSettingsConstructor(const TZRClassicKind &AKind);
// The family row AFamily with its classic row's classes filled in (unchanged for names without one).
TZRAnalyticsFamily WithClassicKind(const TZRAnalyticsFamily &AFamily);
