// What the two family tables (classic and second-generation) share: the list of rows (the core rows, then
// the further ones), the look-ups over it, one display-detector and one settings constructor per table
// position (the factories' constructors take no row), and the menu items of a row's option switches.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRDisplayMenu.h"
#include "runtime/ZRExceptions.h"

// The core rows followed by the further ones; more than AMax rows is a fault of the table (AWhat says which).
template <class TKind>
std::vector<const TKind *> JoinKinds(std::span<const TKind *const> ACore, std::span<const TKind *const> AMore,
                                     size_t AMax, const char *AWhat) {
  std::vector<const TKind *> r(ACore.begin(), ACore.end());
  r.insert(r.end(), AMore.begin(), AMore.end());
  if (r.size() > AMax) throw ZRException(std::string("too many ") + AWhat + " rows");
  return r;
}

template <class TKind> size_t IndexOfKindIn(std::span<const TKind *const> AKinds, const TKind &AKind) {
  return size_t(std::find(AKinds.begin(), AKinds.end(), &AKind) - AKinds.begin());
}

template <class TKind> const TKind *FindKindIn(std::span<const TKind *const> AKinds, std::string_view AName) {
  for (const TKind *kind : AKinds)
    if (AName == kind->Name) return kind;
  return nullptr;
}

// The constructors per table position: ATable is a struct with the row type TKind, the display detector
// TDetector (built from a row), the bound MaxKinds, All() (the rows) and MakeSettings(row).
template <class ATable> class TZRKindMakers {
  using TKind = typename ATable::TKind;

  template <size_t I>
  static std::unique_ptr<TZRBaseDisplayDetector>
  MakeDetectorAt(const TGUID &ADetectorID, const ZRPtr<IZRMotionInfo> &AInfo, int32_t ASourceSurface,
                 TZRDirectX *ADirectX) {
    std::unique_ptr<TZRBaseDisplayDetector> detector = std::make_unique<typename ATable::TDetector>(
        *ATable::All()[I], ADetectorID, AInfo, ASourceSurface, ADirectX);
    detector->UpDate(AInfo, ASourceSurface);
    return detector;
  }
  template <size_t I> static std::unique_ptr<TZRBaseDisplayDetectorSettings> MakeSettingsAt() {
    return ATable::MakeSettings(*ATable::All()[I]);
  }
  template <size_t... I> static constexpr auto DetectorMakers(std::index_sequence<I...>) {
    return std::array<TZRDisplayDetectorConstructor, sizeof...(I)>{&MakeDetectorAt<I>...};
  }
  template <size_t... I> static constexpr auto SettingsMakers(std::index_sequence<I...>) {
    return std::array<TZRDisplaySettingsConstructor, sizeof...(I)>{&MakeSettingsAt<I>...};
  }
  static constexpr auto kDetectorMakers = DetectorMakers(std::make_index_sequence<ATable::MaxKinds>());
  static constexpr auto kSettingsMakers = SettingsMakers(std::make_index_sequence<ATable::MaxKinds>());

public:
  static TZRDisplayDetectorConstructor Detector(const TKind &AKind) {
    return kDetectorMakers.at(IndexOfKindIn<TKind>(ATable::All(), AKind));
  }
  static TZRDisplaySettingsConstructor Settings(const TKind &AKind) {
    return kSettingsMakers.at(IndexOfKindIn<TKind>(ATable::All(), AKind));
  }
};

// One checkable item per row that has a menu text, in the order of the item IDs, bound to ASettings; its
// check state is AValueOf(row) when there are settings, else the row's default.
template <class TRow, class TValueOf>
void AppendOptionRowItems(std::span<const TRow> ARows, TZRBaseDisplayDetectorSettings *ASettings,
                          bool AHasValues, TValueOf AValueOf, TZRInterfaceList &AItems,
                          const TZROnDisplayMenuOnClick &AOnClick) {
  std::vector<const TRow *> rows;
  for (const TRow &row : ARows)
    if (row.MenuText) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->ItemID < b->ItemID; });
  for (const TRow *row : rows) {
    const bool value = AHasValues ? AValueOf(*row) : row->Default;
    AItems.Add(ZRPtr<IInterface>(
        CreateSettingsCheckItem(row->MenuText, row->ItemID, ASettings, BoolToCheckState(value), AOnClick)));
  }
}
