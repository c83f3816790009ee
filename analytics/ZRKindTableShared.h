// The further steps the two family tables (classic and second-generation) take alike, beside ZRKindTable.h:
// flipping a row's option from its menu item, and the info class of every row of a table, made once.
#pragma once
#include <span>
#include <vector>

#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRKindTable.h"

// Flips the option of the row (among ARowsOf(settings)) whose item ID the menu item carries, in the settings
// of type TSettings the item is bound to; an item without such settings or row changes nothing.
template <class TSettings, class TRowsOf>
void FlipOptionRowOfItem(const ZRPtr<IZRDisplayDropDownMenu> &AItem, TRowsOf ARowsOf) {
  if (!AItem) return;
  auto *settings = dynamic_cast<TSettings *>(AItem->GetData());
  if (!settings) return;
  for (const auto &row : ARowsOf(*settings))
    if (row.MenuText && row.ItemID == AItem->GetID()) {
      settings->SetValue(row.Option, !settings->Value(row.Option));
      return;
    }
}

// The info class of AKind, one per row of AKinds, built at the first call from the rows' fields; AKorviZoom
// says whether a row's info supports the zoom onto figures. One list per table (TKind and the call's
// AKorviZoom type tell the tables apart).
template <class TKind, class TKorviZoom>
const TZRMotionInfoClass &KindInfoClassIn(std::span<const TKind *const> AKinds, const TKind &AKind,
                                          TKorviZoom AKorviZoom) {
  static const std::vector<TZRMotionInfoClass> classes = [&] {
    std::vector<TZRMotionInfoClass> r;
    for (const TKind *kind : AKinds)
      r.push_back(TZRMotionInfoClass{.MotionInfoClassName = kind->Name,
                                     .ClassName = kind->InfoClass,
                                     .InterfaceID = kind->InterfaceID,
                                     .Create = kind->CreateInfo,
                                     .CanShow = kind->CanShow,
                                     .SupportRotation = kind->SupportRotation,
                                     .SupportKorviZoom = AKorviZoom(*kind),
                                     .Row = kind});
    return r;
  }();
  return classes.at(IndexOfKindIn<TKind>(AKinds, AKind));
}
