#include "analytics/ZRDisplayMenu.h"

#include <algorithm>
#include <vector>

namespace {

// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t CharCount(const std::string &AText) {
  size_t n = 0;
  for (unsigned char c : AText)
    n += (c & 0xC0) != 0x80;
  return n;
}

} // namespace

ZRPtr<TZRInterfaceList> NewInterfaceList() {
  return ZRPtr<TZRInterfaceList>(new TZRList<ZRPtr<IInterface>>());
}

TZRDisplayDropDownMenu::TZRDisplayDropDownMenu(IZRDisplayMenu *AOwner, int32_t AID, const std::string &AText,
                                               TZRDisplayMenuItemCheckState ACheckState,
                                               TZROnDisplayMenuOnClick AOnClick,
                                               TZROnDisplayMenuCollectItems AOnCollectItems, bool AEnabled,
                                               bool AHasSubItems)
    : FID(AID), FText(AText), FOwner(AOwner), FEnabled(AEnabled), FOnClick(std::move(AOnClick)),
      FSubItems(NewInterfaceList()), FCheckState(ACheckState), FHasSubItems(AHasSubItems),
      FOnCollectItems(std::move(AOnCollectItems)) {}

TZRDisplayDropDownMenu::~TZRDisplayDropDownMenu() {
  FData = nullptr;
  // A sub-item that someone still holds must not reach back to this item once it is gone.
  for (int32_t i = 0, n = FSubItems->GetCount(); i < n; ++i)
    Disown(FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>());
  // Out of the list before it goes: a list released with items reports each, which allocates.
  FSubItems->ExtractItems();
}

void TZRDisplayDropDownMenu::LastRelease() {
  for (int32_t i = 0, n = FSubItems->GetCount(); i < n; ++i)
    Disown(FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>());
  TInterfacedObject::LastRelease();
}

void TZRDisplayDropDownMenu::Disown(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  if (auto *sub = dynamic_cast<TZRDisplayDropDownMenu *>(AItem.Get()); sub && sub->FParent == this)
    sub->FParent = nullptr;
}

void TZRDisplayDropDownMenu::SetOwner(IZRDisplayMenu *AOwner, TZRDisplayDropDownMenu *AParent) {
  FOwner = AOwner;
  FParent = AParent;
}

void TZRDisplayDropDownMenu::Clear(bool AClearItems) {
  if (AClearItems) {
    // Out of the list first, without a report (a list cleared with reports sets its items aside, which
    // allocates): then the items let go, which may still be held (a click in progress), no longer have this
    // item as parent. Both sides of every link change together.
    const TZRArray<ZRPtr<IInterface>> items = FSubItems->ExtractItems();
    for (int32_t i = 0, n = items.Length(); i < n; ++i) Disown(items[i].As<IZRDisplayDropDownMenu>());
  }
  FLongestSubItemText.clear();
  FSelectedSubItemIndex = -1;
}

void TZRDisplayDropDownMenu::OnClick() {
  // The handlers may drop the last outside reference to this item or to its parent (a menu rebuilt from the
  // click): both are held until the click is done.
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  const ZRPtr<IZRDisplayDropDownMenu> parentHold(FParent);
  TZRDisplayDropDownMenu *parent = FParent;
  if (FOnClick) FOnClick(self);
  if (parent && parent->FSubItemsOnClick) parent->FSubItemsOnClick(self);
}

TZRDisplayDropDownMenu::TValues TZRDisplayDropDownMenu::ValuesOf(IZRDisplayDropDownMenu &AItem) {
  return TValues{AItem.GetText(),         AItem.GetData(),         AItem.GetEnabled(),
                 AItem.GetCheckState(),   AItem.GetAlwaysLast(),   AItem.GetHasSubItems(),
                 AItem.GetUseSeparator(), AItem.GetOnCollectItems(), AItem.GetCollapseBeforeClick()};
}

void TZRDisplayDropDownMenu::TakeValues(TValues &AValues) noexcept {
  FText.swap(AValues.Text);
  FData = AValues.Data;
  FEnabled = AValues.Enabled;
  FCheckState = AValues.CheckState;
  FAlwaysLast = AValues.AlwaysLast;
  FHasSubItems = AValues.HasSubItems;
  FUseSeparator = AValues.UseSeparator;
  FOnCollectItems.swap(AValues.OnCollectItems);
  FCollapseBeforeClick = AValues.CollapseBeforeClick;
}

void TZRDisplayDropDownMenu::Assign(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  if (!AItem) return;
  // Copied aside first: a copy that fails leaves the item as it was.
  TValues values = ValuesOf(*AItem);
  TakeValues(values);
}

bool TZRDisplayDropDownMenu::IsOrHolds(IZRDisplayDropDownMenu *AItem) const {
  if (AItem == static_cast<const IZRDisplayDropDownMenu *>(this)) return true;
  const auto *item = dynamic_cast<const TZRDisplayDropDownMenu *>(AItem);
  if (!item) return false;
  for (int32_t i = 0, n = item->FSubItems->GetCount(); i < n; ++i)
    if (IsOrHolds(item->FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>().Get())) return true;
  return false;
}

bool TZRDisplayDropDownMenu::CollectSubItems() {
  if (!FOnCollectItems) return false;
  // A handler that opens this item again while it collects would collect without end.
  if (FCollecting) return false;
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  ZRPtr<TZRInterfaceList> collected = NewInterfaceList();
  bool autoSetIndexAsID = false;
  FCollecting = true;
  try {
    FOnCollectItems(self, *collected, autoSetIndexAsID);
  } catch (...) {
    FCollecting = false;
    throw;
  }
  FCollecting = false;
  // Taken out of the list at once: a list released with its items reports each of them, which allocates, and
  // the end of this call must not fail.
  const TZRArray<ZRPtr<IInterface>> items = collected->ExtractItems();
  // The new sub-items are worked out aside, everything that allocates included; only then do they replace the
  // old ones, so a collection that fails leaves the sub-items, and the items they are, as they were.
  //
  // First everything is read of the entries (their text, ID and values): that is the caller's code, which may
  // change any item, this one included. Only then is it decided which entries become sub-items, with nothing
  // read any more: an entry that holds this item by then (one it hangs under, or this item itself) would make
  // it its own sub-item, and closing the menu would recurse without end; it is refused, as a handler that opens
  // the item again is.
  struct TRead {
    ZRPtr<IZRDisplayDropDownMenu> Item;
    int32_t ID;
    std::string Text;
    TValues Values; // read only where the entry may merge into an earlier one
  };
  std::vector<TRead> read;
  for (int32_t i = 0, n = items.Length(); i < n; ++i) {
    ZRPtr<IZRDisplayDropDownMenu> item = items[i].As<IZRDisplayDropDownMenu>();
    if (!item) continue;
    std::string text = item->GetText();
    const int32_t id = autoSetIndexAsID ? i : item->GetID();
    read.push_back({std::move(item), id, std::move(text), {}});
  }
  if (!autoSetIndexAsID)
    for (size_t k = 0; k < read.size(); ++k)
      if (std::any_of(read.begin(), read.begin() + ptrdiff_t(k),
                      [&](const TRead &R) { return R.ID == read[k].ID && R.Item != read[k].Item; }))
        read[k].Values = ValuesOf(*read[k].Item);

  struct TEntry {
    ZRPtr<IZRDisplayDropDownMenu> Item;
    int32_t ID;
  };
  struct TMerge {
    ZRPtr<IZRDisplayDropDownMenu> Into, Item;
    TValues Values; // the values Into takes (its own class)
  };
  std::vector<TEntry> entries;
  std::vector<TMerge> merges;
  std::string longest;
  for (TRead &r : read) {
    if (IsOrHolds(r.Item.Get())) continue;
    if (CharCount(r.Text) > CharCount(longest)) longest = std::move(r.Text);
    if (autoSetIndexAsID) {
      // Each entry takes its position as its ID; one object met again takes its later position and stays one
      // sub-item.
      auto same = std::find_if(entries.begin(), entries.end(), [&](const TEntry &E) { return E.Item == r.Item; });
      if (same == entries.end())
        entries.push_back({std::move(r.Item), r.ID});
      else
        same->ID = r.ID;
      continue;
    }
    // A later entry with the ID of an earlier one merges into it; the earlier one keeps its click handler.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const TEntry &E) { return E.ID == r.ID; });
    if (same == entries.end()) {
      entries.push_back({std::move(r.Item), r.ID});
      continue;
    }
    // The same object again: a merge into itself changes nothing (what merged into it meanwhile stays).
    if (same->Item == r.Item) continue;
    merges.push_back({same->Item, std::move(r.Item), std::move(r.Values)});
  }
  // Items of another implementation take a merge by their own Assign, before anything here changes; that is
  // the caller's code again, so what holds this item is looked at once more after it.
  for (TMerge &merge : merges)
    if (!dynamic_cast<TZRDisplayDropDownMenu *>(merge.Into.Get())) merge.Into->Assign(merge.Item);
  std::erase_if(entries, [this](const TEntry &E) { return IsOrHolds(E.Item.Get()); });
  std::erase_if(merges, [&entries](const TMerge &M) {
    return std::none_of(entries.begin(), entries.end(), [&M](const TEntry &E) { return E.Item == M.Into; });
  });
  ZRPtr<TZRInterfaceList> subItems = NewInterfaceList();
  for (const TEntry &entry : entries) subItems->Add(ZRPtr<IInterface>(entry.Item));

  // Nothing below raises.
  for (int32_t i = 0, n = FSubItems->GetCount(); i < n; ++i) Disown(FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>());
  for (TEntry &entry : entries) {
    entry.Item->SetOwner(FOwner, this);
    if (autoSetIndexAsID) entry.Item->SetID(entry.ID);
  }
  for (TMerge &merge : merges) {
    if (auto *into = dynamic_cast<TZRDisplayDropDownMenu *>(merge.Into.Get())) into->TakeValues(merge.Values);
    // Merged into the earlier entry, it is no sub-item of this one.
    merge.Item->SetOwner(FOwner, this);
    Disown(merge.Item);
  }
  FSubItems.Swap(subItems);
  FLongestSubItemText.swap(longest);
  FSelectedSubItemIndex = -1;
  // The old items leave without a report (see above); those no one else holds go with the array.
  subItems->ExtractItems();
  return true;
}

void TZRDisplayDropDownMenu::Expand(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign,
                                    const TRect &ASubItemsRect, bool) {
  FExpanded = false;
  if (!FOnCollectItems) return;
  // The collect handler may drop the last outside reference to this item.
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  FExpandPoint = APoint;
  FExpandAlign = AAlign;
  FExpandRect = ASubItemsRect;
  CollectSubItems();
  FExpanded = FSubItems->GetCount() > 0;
}

void TZRDisplayDropDownMenu::ExpandAsPossible(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign,
                                              const TRect &ASubItemsRect, bool) {
  // Opening "as far as there is room" is the on-video menu's layout; without it the item opens in place.
  Expand(APoint, AAlign, ASubItemsRect, false);
}

void TZRDisplayDropDownMenu::Collapse(bool, bool, bool ACollapseChildren, bool) {
  if (ACollapseChildren) CollapseSubItems();
  FExpanded = false;
}

void TZRDisplayDropDownMenu::CollapseSubItems() {
  // A sub-item's Collapse may collect this item's sub-items again or drop the last reference to this item: it
  // is held, and the walk goes over the sub-items as they were, calling each only while it is still one.
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  const TZRArray<ZRPtr<IInterface>> items = FSubItems->GetItems();
  for (int32_t i = 0, n = items.Length(); i < n; ++i)
    if (FSubItems->Contains(items[i]))
      if (ZRPtr<IZRDisplayDropDownMenu> sub = items[i].As<IZRDisplayDropDownMenu>()) sub->Collapse(false, false, true, false);
  FSelectedSubItemIndex = -1;
}

void TZRDisplayDropDownMenu::ReCollect() {
  if (!FExpanded) {
    Expand(FExpandPoint, FExpandAlign, FExpandRect, true);
    return;
  }
  // The collect handler may drop the last outside reference to this item.
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  FReCollecting = true;
  try {
    CollectSubItems();
  } catch (...) {
    FReCollecting = false;
    throw;
  }
  FReCollecting = false;
  FExpanded = FSubItems->GetCount() > 0;
}

// ---- Builders ---------------------------------------------------------------------------------------------

ZRPtr<IZRDisplayDropDownMenu> CreateDropDownItem(const std::string &AText, int32_t AID, bool AHasSubItems,
                                                 TZRDisplayMenuItemCheckState ACheckState,
                                                 TZROnDisplayMenuCollectItems AOnCollectItems,
                                                 TZROnDisplayMenuOnClick AOnClick, bool AEnabled) {
  return ZRPtr<IZRDisplayDropDownMenu>(
      new TZRDisplayDropDownMenu(nullptr, AID, AText, ACheckState, std::move(AOnClick),
                                 std::move(AOnCollectItems), AEnabled, AHasSubItems));
}

ZRPtr<IZRDisplayDropDownMenu> CreateSettingsCheckItem(const std::string &AText, int32_t AID,
                                                      TZRBaseDisplayDetectorSettings *ASettings,
                                                      TZRDisplayMenuItemCheckState ACheckState,
                                                      TZROnDisplayMenuOnClick AOnClick) {
  ZRPtr<IZRDisplayDropDownMenu> item =
      CreateDropDownItem(AText, AID, false, ACheckState, nullptr, std::move(AOnClick), true);
  item->SetData(ASettings);
  return item;
}

ZRPtr<IZRDisplayDropDownMenu> CreateRootDropDownItem(const std::string &AText, int32_t AID, bool AChecked,
                                                     TZROnDisplayMenuOnClick AOnClick) {
  return CreateDropDownItem(AText, AID, false, BoolToCheckState(AChecked), nullptr, std::move(AOnClick),
                            true);
}

bool CheckStateToBool(TZRDisplayMenuItemCheckState AState) {
  return AState == dcsChecked;
}

TZRDisplayMenuItemCheckState BoolToCheckState(bool AValue) {
  return AValue ? dcsChecked : dcsNonChecked;
}

int32_t IndexOfItemByText(TZRInterfaceList &AItems, const std::string &AText) {
  // An item's GetText may change the list or drop the last reference to it: the list is held, the walk goes
  // over the items as they were, asking each only while it is still in the list, and the index is taken last.
  const ZRPtr<TZRInterfaceList> hold(&AItems);
  const TZRArray<ZRPtr<IInterface>> items = AItems.GetItems();
  for (int32_t i = 0, n = items.Length(); i < n; ++i) {
    if (!AItems.Contains(items[i])) continue;
    const ZRPtr<IZRDisplayDropDownMenu> item = items[i].As<IZRDisplayDropDownMenu>();
    if (item && item->GetText() == AText) return AItems.IndexOf(items[i]);
  }
  return -1;
}
