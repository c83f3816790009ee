#include "analytics/ZRDisplayMenu.h"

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
    // The items let go may still be held (a click in progress): they no longer have this item as parent.
    for (int32_t i = 0, n = FSubItems->GetCount(); i < n; ++i)
      Disown(FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>());
    FSubItems->Clear();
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

void TZRDisplayDropDownMenu::Assign(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  if (!AItem) return;
  FText = AItem->GetText();
  FData = AItem->GetData();
  FEnabled = AItem->GetEnabled();
  FCheckState = AItem->GetCheckState();
  FAlwaysLast = AItem->GetAlwaysLast();
  FHasSubItems = AItem->GetHasSubItems();
  FUseSeparator = AItem->GetUseSeparator();
  FOnCollectItems = AItem->GetOnCollectItems();
  FCollapseBeforeClick = AItem->GetCollapseBeforeClick();
}

bool TZRDisplayDropDownMenu::CollectSubItems() {
  if (!FOnCollectItems) return false;
  const ZRPtr<IZRDisplayDropDownMenu> self(this);
  ZRPtr<TZRInterfaceList> collected = NewInterfaceList();
  bool autoSetIndexAsID = false;
  FOnCollectItems(self, *collected, autoSetIndexAsID);
  Clear(true);
  for (int32_t i = 0, n = collected->GetCount(); i < n; ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = collected->GetItem(i).As<IZRDisplayDropDownMenu>();
    if (!item) continue;
    const std::string text = item->GetText();
    if (CharCount(text) > CharCount(FLongestSubItemText)) FLongestSubItemText = text;
    item->SetOwner(FOwner, this);
    if (autoSetIndexAsID) item->SetID(i);
    // A later entry with the ID of an earlier one merges into it; the earlier one keeps its click handler.
    ZRPtr<IZRDisplayDropDownMenu> same;
    for (int32_t k = 0, m = FSubItems->GetCount(); k < m && !same; ++k) {
      ZRPtr<IZRDisplayDropDownMenu> sub = FSubItems->GetItem(k).As<IZRDisplayDropDownMenu>();
      if (sub && sub->GetID() == item->GetID()) same = sub;
    }
    if (same) {
      same->Assign(item);
      // Merged into the earlier entry, it is no sub-item of this one (unless it is that entry itself).
      if (same.Get() != item.Get()) Disown(item);
    } else
      FSubItems->Add(ZRPtr<IInterface>(item));
  }
  return true;
}

void TZRDisplayDropDownMenu::Expand(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign,
                                    const TRect &ASubItemsRect, bool) {
  FExpanded = false;
  if (!FOnCollectItems) return;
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
  for (int32_t i = 0, n = FSubItems->GetCount(); i < n; ++i)
    if (ZRPtr<IZRDisplayDropDownMenu> sub = FSubItems->GetItem(i).As<IZRDisplayDropDownMenu>())
      sub->Collapse(false, false, true, false);
  FSelectedSubItemIndex = -1;
}

void TZRDisplayDropDownMenu::ReCollect() {
  if (!FExpanded) {
    Expand(FExpandPoint, FExpandAlign, FExpandRect, true);
    return;
  }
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
  for (int32_t i = 0, n = AItems.GetCount(); i < n; ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = AItems.GetItem(i).As<IZRDisplayDropDownMenu>();
    if (item && item->GetText() == AText) return i;
  }
  return -1;
}
