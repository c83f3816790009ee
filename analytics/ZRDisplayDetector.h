// Display detectors and their settings. An info belongs to one frame; a display detector belongs to one
// detector (by GUID) of one codec instance and lives across frames: it holds the detector's latest info,
// draws it with the detector's settings, and offers the detector's display options as menu items. The
// settings are a separate object that exists only while the user has the detector switched on; it saves
// itself as an IZRData node and loads one, reading every key with its own default, so nodes of older or other
// settings classes load.
//
// The factories choose the display-detector class and the settings class by metadata class name from the
// family table (ZRAnalyticsClasses.h); names without a class of their own get the base classes.
//
// Most settings are Boolean options, one key and one menu item each. They are described once, as rows
// {key, field, default, menu text, item ID} over member pointers: SaveSettingRows and LoadSettingRows store
// and read them, AppendSettingItems offers them as checkable menu items, FlipSettingOfItem is the click. A
// settings class of that shape derives from TZRTableSettings and lists its rows; a display detector whose
// options are those rows derives from TZRSettingsDisplayDetector and writes only how the settings reach its
// info.
//
// Detectors and settings take no locks; the codec instance uses them on its rendering thread.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRMotionInfo.h"
#include "display/ZRDirectX.h"
#include "overlay/ZRDetectorInfoCommon.h"
#include "platform/vcl/Controls.h"
#include "runtime/data/ZRData.h"

// ---- Settings ---------------------------------------------------------------------------------------------

class TZRBaseDisplayDetectorSettings {
public:
  virtual ~TZRBaseDisplayDetectorSettings() = default;
  // A new empty node; subclasses add their keys to the node of their base.
  virtual ZRPtr<IZRData> SaveToZRData();
  // Nothing; subclasses read their keys with their defaults.
  virtual void LoadFromZRData(const ZRPtr<IZRData> &AData) {}
};

// One Boolean option of settings class S.
template <class S> struct TZRBoolSettingRow {
  const char *Key; // the item of the stored node
  bool S::*Field;
  bool Default;         // the constructor's value
  const char *MenuText; // the option's menu item, nil when it has none
  int32_t ItemID;       // the item's ID; the click flips the row with the clicked ID
  bool LoadDefault;     // the value a node without the key gives

  constexpr TZRBoolSettingRow(const char *AKey, bool S::*AField, bool ADefault,
                              const char *AMenuText = nullptr, int32_t AItemID = -1)
      : Key(AKey), Field(AField), Default(ADefault), MenuText(AMenuText), ItemID(AItemID),
        LoadDefault(ADefault) {}
  // For an option whose stored default differs from the constructor's.
  constexpr TZRBoolSettingRow WithLoadDefault(bool AValue) const {
    TZRBoolSettingRow r = *this;
    r.LoadDefault = AValue;
    return r;
  }
};
template <class S> using TZRBoolSettingRows = std::span<const TZRBoolSettingRow<S>>;

template <class S> void SetSettingDefaults(S &ASettings, TZRBoolSettingRows<S> ARows) {
  for (const auto &row : ARows)
    ASettings.*row.Field = row.Default;
}
template <class S> void SaveSettingRows(const S &ASettings, TZRBoolSettingRows<S> ARows, IZRData &AData) {
  for (const auto &row : ARows)
    AData.WriteBoolean(row.Key, ASettings.*row.Field);
}
// The rows' values in a node (a nil node gives every row its load default), read aside: a key of another type
// is read past with a complaint, which allocates and so may fail, and settings take the values only once all
// of them were read.
template <class S> std::vector<bool> ReadSettingRows(TZRBoolSettingRows<S> ARows, const ZRPtr<IZRData> &AData) {
  std::vector<bool> values;
  values.reserve(ARows.size());
  for (const auto &row : ARows) values.push_back(AData ? AData->ReadBoolean(row.Key, row.LoadDefault) : row.LoadDefault);
  return values;
}
template <class S>
void TakeSettingRows(S &ASettings, TZRBoolSettingRows<S> ARows, const std::vector<bool> &AValues) noexcept {
  for (size_t i = 0; i < ARows.size() && i < AValues.size(); ++i) ASettings.*ARows[i].Field = AValues[i];
}
template <class S>
void LoadSettingRows(S &ASettings, TZRBoolSettingRows<S> ARows, const ZRPtr<IZRData> &AData) {
  TakeSettingRows<S>(ASettings, ARows, ReadSettingRows<S>(ARows, AData));
}

// The base of settings classes whose keys are rows: S lists them in a static SettingRows() and its
// constructor calls SetDefaults(). TBase is the settings class S extends (its keys come first in the node).
template <class S, class TBase = TZRBaseDisplayDetectorSettings> class TZRTableSettings : public TBase {
public:
  ZRPtr<IZRData> SaveToZRData() override {
    ZRPtr<IZRData> data = TBase::SaveToZRData();
    SaveSettingRows<S>(static_cast<const S &>(*this), S::SettingRows(), *data);
    return data;
  }
  // Its own rows are read first, then the base loads its keys (whole or not at all), then the rows are taken:
  // a load that fails leaves the settings as they were.
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override {
    const std::vector<bool> values = ReadSettingRows<S>(S::SettingRows(), AData);
    TBase::LoadFromZRData(AData);
    TakeSettingRows<S>(static_cast<S &>(*this), S::SettingRows(), values);
  }

protected:
  void SetDefaults() { SetSettingDefaults<S>(static_cast<S &>(*this), S::SettingRows()); }
};

// ---- Menu items of setting rows ---------------------------------------------------------------------------

// Appends one checkable item per row that has a menu text, in the order of the item IDs, each bound to
// ASettings (its check state from ASettings, or from the row's default when there is none).
template <class S>
void AppendSettingItems(S *ASettings, TZRBoolSettingRows<S> ARows, TZRInterfaceList &AItems,
                        const TZROnDisplayMenuOnClick &AOnClick) {
  std::vector<const TZRBoolSettingRow<S> *> rows;
  for (const auto &row : ARows)
    if (row.MenuText) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->ItemID < b->ItemID; });
  for (const TZRBoolSettingRow<S> *row : rows) {
    const bool value = ASettings ? ASettings->*row->Field : row->Default;
    AItems.Add(ZRPtr<IInterface>(
        CreateSettingsCheckItem(row->MenuText, row->ItemID, ASettings, BoolToCheckState(value), AOnClick)));
  }
}

// The click of such an item: inverts the row the item's ID selects in the settings object of the item's Data.
// Data that is not an S, or an ID no row has, changes nothing (False).
template <class S>
bool FlipSettingOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem, TZRBoolSettingRows<S> ARows) {
  if (!AItem) return false;
  S *settings = dynamic_cast<S *>(AItem->GetData());
  if (!settings) return false;
  const int32_t id = AItem->GetID();
  for (const auto &row : ARows)
    if (row.MenuText && row.ItemID == id) {
      settings->*row.Field = !(settings->*row.Field);
      return true;
    }
  return false;
}

// ---- Display detectors ------------------------------------------------------------------------------------

// What a host links to display detectors to act on playback; no part of this system makes one.
class TZRBaseDisplayLink {
public:
  virtual ~TZRBaseDisplayLink() = default;
};

class TZRBaseDisplayDetector {
public:
  // Sets the fields. Make detectors with CreateDisplayDetectorOf, which then hands the info over through the
  // virtual UpDate, as every detector expects, and runs AfterConstruction.
  TZRBaseDisplayDetector(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                         int32_t ASourceSurface, TZRDirectX *ADirectX);
  virtual ~TZRBaseDisplayDetector();
  TZRBaseDisplayDetector(const TZRBaseDisplayDetector &) = delete;
  TZRBaseDisplayDetector &operator=(const TZRBaseDisplayDetector &) = delete;

  // Whether the detector offers a sub-menu of display options.
  virtual bool GetUsePopUpSubMenu() { return false; }
  // Draws the info, when there is one; ASettings is nil while the detector is off. A view that shows nothing
  // (ShowsAnything false) draws nothing, or the texts and marks an info places by the panel would land beside
  // it; an info the user cannot switch off (the privacy zones) draws by its own rules whatever the view.
  virtual void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
                    TZRBaseDisplayDetectorSettings *ASettings);
  // Keeps the info (releasing the previous one); with an info, ObjectClass becomes its class name and the
  // info's source surface ASourceSurface; without one ObjectClass becomes empty.
  virtual void UpDate(const ZRPtr<IZRMotionInfo> &AMotionInfo, int32_t ASourceSurface);
  // The part of a detector's construction that follows the UpDate of its first info; CreateDisplayDetectorOf
  // runs it. The base does nothing.
  virtual void AfterConstruction() {}
  // Appends one item per display option to AItems, in menu order, bound to ASettings (the detector's own
  // settings object). The base adds nothing.
  virtual void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                                 TZRBaseDisplayDetectorSettings *ASettings) {}
  virtual void OnMouseMove(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                           bool &ARepaintNeeded);
  // The base takes no click: False, and ARepaintNeeded left as it was.
  virtual bool OnMouseClick(const TZRMotionInfoRenderingData &ARenderData, TShiftState AShift,
                            bool &ARepaintNeeded);

  // Draw on the detector's own device.
  void Draw(const TZRMotionInfoRenderingData &ARenderData, TZRBaseDisplayDetectorSettings *ASettings);
  bool UsePopUpSubMenu() { return GetUsePopUpSubMenu(); }
  void SetAlpha(double AAlpha);
  void SetDisplayLink(TZRBaseDisplayLink *ALink) { FDisplayLink = ALink; }
  // "Draw Motioninfos" is available.
  static bool CanDrawMotionInfos();
  // The view shows a part of the picture: a panel and a zoom with finite edges and room, and a usable image
  // size when one is given.
  static bool ShowsAnything(const TZRMotionInfoRenderingData &ARenderData);

  int32_t Tag() const { return FTag; }
  void SetTag(int32_t AValue) { FTag = AValue; }
  bool Empty() const { return FEmpty; }
  void SetEmpty(bool AValue) { FEmpty = AValue; }
  const std::string &ObjectClass() const { return FClass; }
  TZRDirectX *DirectX() const { return FDirectX; }
  // The owner's: the codec sets the time of the frame a detector is about to meet (0 when it has none), and
  // detectors that remember frames time what they remember by it.
  TUTCTime TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TUTCTime AValue) { FTimeStamp = AValue; }
  const TGUID &ID() const { return FDetectorID; }
  const ZRPtr<IZRMotionInfo> &MotionInfo() const { return FMotionInfo; }
  // Replaces the info only (ObjectClass stays): the codec drops an empty detector's info so.
  void SetMotionInfo(const ZRPtr<IZRMotionInfo> &AValue) { FMotionInfo = AValue; }
  const std::string &DisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::string &AValue) { FDisplayName = AValue; }
  TZRBaseDisplayLink *DisplayLink() const { return FDisplayLink; }

protected:
  int32_t FTag = 0;
  bool FEmpty = false;
  std::string FClass;
  TZRDirectX *FDirectX;
  TUTCTime FTimeStamp = 0;
  TGUID FDetectorID;
  ZRPtr<IZRMotionInfo> FMotionInfo;
  std::string FDisplayName;
  TZRBaseDisplayLink *FDisplayLink = nullptr;
};

template <class T>
std::unique_ptr<TZRBaseDisplayDetector>
CreateDisplayDetectorOf(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AMotionInfo,
                        int32_t ASourceSurface, TZRDirectX *ADirectX) {
  // A creation that fails after the info was handed over gives the info its source surface back: the caller's
  // info is as it was.
  const int32_t surface = AMotionInfo ? AMotionInfo->GetSourceSurface() : 0;
  try {
    std::unique_ptr<TZRBaseDisplayDetector> detector =
        std::make_unique<T>(ADetectorID, AMotionInfo, ASourceSurface, ADirectX);
    detector->UpDate(AMotionInfo, ASourceSurface);
    detector->AfterConstruction();
    return detector;
  } catch (...) {
    if (AMotionInfo) AMotionInfo->SetSourceSourface(surface);
    throw;
  }
}

template <class T> std::unique_ptr<TZRBaseDisplayDetectorSettings> CreateDisplaySettingsOf() {
  return std::make_unique<T>();
}

// A display detector whose options are the Boolean rows of TSettings: it offers them as a sub-menu, flips
// them on click, and before drawing hands the settings (the constructor defaults while the detector is off,
// or when the settings object is of another class) to its info through ApplySettings.
template <class TSettings> class TZRSettingsDisplayDetector : public TZRBaseDisplayDetector {
public:
  using TZRBaseDisplayDetector::Draw;
  using TZRBaseDisplayDetector::TZRBaseDisplayDetector;

  bool GetUsePopUpSubMenu() override { return true; }
  void Draw(TZRDirectX *ADirectX, const TZRMotionInfoRenderingData &ARenderData,
            TZRBaseDisplayDetectorSettings *ASettings) override {
    if (FMotionInfo) ApplySettings(*FMotionInfo, SettingsOrDefaults(ASettings));
    TZRBaseDisplayDetector::Draw(ADirectX, ARenderData, ASettings);
  }
  void OnCollectOSDItems(const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems,
                         TZRBaseDisplayDetectorSettings *ASettings) override {
    TZRBaseDisplayDetector::OnCollectOSDItems(AParent, AItems, ASettings);
    AppendSettingItems<TSettings>(dynamic_cast<TSettings *>(ASettings), TSettings::SettingRows(), AItems,
                                  [](const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
                                    FlipSettingOfItem<TSettings>(AItem, TSettings::SettingRows());
                                  });
  }

  // ASettings as TSettings; the constructor defaults when it is nil or of another class.
  static const TSettings &SettingsOrDefaults(TZRBaseDisplayDetectorSettings *ASettings) {
    static const TSettings defaults;
    const TSettings *settings = dynamic_cast<const TSettings *>(ASettings);
    return settings ? *settings : defaults;
  }

protected:
  virtual void ApplySettings(IZRMotionInfo &AInfo, const TSettings &ASettings) {}
};

// The factories that make the display-detector and settings class of a metadata class name look the name up
// in the family table, so they live with it (ZRAnalyticsClasses.h), above every family.
