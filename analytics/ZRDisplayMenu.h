// The menu-item model of the display detectors: each detector offers its display options ("Show object type",
// the OSD switch, ...) as a small tree of TZRDisplayDropDownMenu items, made in OnCollectOSDItems with the
// builders below. The codec instance turns the items into entries of its context menu and forwards a click on
// an entry to the item's OnClick. A checkable option item holds the detector's settings object as its Data,
// so the click handler finds the setting it flips.
//
// The same item is the drop-down of an on-video Direct3D menu, which lays out and draws the sub-items and
// feeds them mouse input. This system shows no such menu: the item keeps those operations in its interface,
// and they do nothing here (layout, drawing, fading and mouse input answer "nothing happened"). What the
// model does is complete: the data, the click with its parent's sub-item handler, Assign, and the collection
// of sub-items in Expand and ReCollect, which merges entries of equal ID.
//
// Items are reference-counted and used on one thread at a time; the settings object in Data is not owned.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "display/ZRRect.h"
#include "lists/ZRList.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"
#include "platform/win/Interface.h"

class IZRDisplayDropDownMenu;
class TZRBaseDisplayDetectorSettings;
class TZRDisplayDropDownMenu;

enum TZRDisplayMenuItemCheckState : uint8_t { dcsChecked = 0, dcsNonChecked = 1, dcsNoChackable = 2 };
enum TZRDisplayMenuItemAlign : uint8_t { dalTop, dalRight, dalNoAlign };

// A reference-counted list of interface references; menu items are its IZRDisplayDropDownMenu entries.
using TZRInterfaceList = IZRList<ZRPtr<IInterface>>;
ZRPtr<TZRInterfaceList> NewInterfaceList();

// AMenu is the clicked item.
using TZROnDisplayMenuOnClick = std::function<void(const ZRPtr<IZRDisplayDropDownMenu> &AMenu)>;
// Fills AItems with the sub-items of AParent; AAutoSetIndexAsID (False on entry) asks that each collected
// item gets its position in AItems as its ID.
using TZROnDisplayMenuCollectItems = std::function<void(const ZRPtr<IZRDisplayDropDownMenu> &AParent,
                                                        TZRInterfaceList &AItems, bool &AAutoSetIndexAsID)>;

// The on-video menu that shows items; no part of this system makes one.
class IZRDisplayMenu : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{03FA3903-BCF0-416D-A9F4-A481CBE9100A}");
};

class IZRDisplayDropDownMenu : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{684FA1EB-4620-49E8-82C8-938B3303C763}");
  virtual int32_t GetID() = 0;
  virtual std::string GetText() = 0;
  virtual TZRBaseDisplayDetectorSettings *GetData() = 0;
  virtual ZRPtr<IZRDisplayMenu> GetOwner() = 0;
  virtual bool GetEnabled() = 0;
  virtual bool GetExpanded() = 0;
  virtual TZRDisplayMenuItemCheckState GetCheckState() = 0;
  virtual TZRDXRect GetSubItemsRect() = 0;
  virtual bool GetHasSubItems() = 0;
  virtual bool GetUseSeparator() = 0;
  virtual int32_t GetSelectedSubItemIndex() = 0;
  virtual bool GetAlwaysLast() = 0;
  virtual TZROnDisplayMenuCollectItems GetOnCollectItems() = 0;
  virtual bool GetCollapseBeforeClick() = 0;
  virtual TZROnDisplayMenuOnClick GetSubItemsOnClick() = 0;
  virtual bool GetReCollecting() = 0;
  virtual void SetID(int32_t AID) = 0;
  virtual void SetText(const std::string &AText) = 0;
  virtual void SetData(TZRBaseDisplayDetectorSettings *AData) = 0;
  // The owner menu and the item whose sub-item this is (either may be nil).
  virtual void SetOwner(IZRDisplayMenu *AOwner, TZRDisplayDropDownMenu *AParent) = 0;
  virtual void SetEnabled(bool AEnabled) = 0;
  virtual void SetIsButtonMenu(bool AValue) = 0;
  virtual void SetCheckState(TZRDisplayMenuItemCheckState AState) = 0;
  virtual void SetUseSeparator(bool AValue) = 0;
  virtual void SetHasSubItems(bool AValue) = 0;
  virtual void SetAlwaysLast(bool AValue) = 0;
  virtual void SetCollapseBeforeClick(bool AValue) = 0;
  virtual void SetSubItemsOnClick(TZROnDisplayMenuOnClick AEvent) = 0;
  // The item's click handler, then its parent's sub-item handler; the enabled flag is not looked at.
  virtual void OnClick() = 0;
  // Copies text, data, enabled, check state, always-last, has-sub-items, separator, collect handler and
  // collapse-before-click of AItem (nothing for nil); ID, click handlers, owner and parent stay. All or nothing.
  virtual void Assign(const ZRPtr<IZRDisplayDropDownMenu> &AItem) = 0;
  // Collects the sub-items and opens them when there are any. A collection replaces the sub-items whole: one
  // that fails (its handler raises, an allocation fails) leaves them as they were, the item closed.
  virtual void Expand(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign, const TRect &ASubItemsRect,
                      bool APresent) = 0;
  virtual void ExpandAsPossible(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign,
                                const TRect &ASubItemsRect, bool AAsPossible) = 0;
  virtual void Collapse(bool APresent, bool AFadeOut, bool ACollapseChildren, bool ADelayed) = 0;
  virtual void CollapseSubItems() = 0;
  // Open: collects the sub-items again in place; closed: opens them.
  virtual void ReCollect() = 0;
  virtual bool IsMouseOverSubItems(int32_t AX, int32_t AY) = 0;
  virtual bool MouseMove(int32_t AX, int32_t AY, bool AUpdateOpacity) = 0;
  virtual bool MouseDown(int32_t AX, int32_t AY, TMouseButton AButton) = 0;
  virtual bool UpDateFadeOut(int32_t AElapsed) = 0;
  virtual void StartFadeOut(bool ADelayed) = 0;
  virtual void InvalidateItems() = 0;
  virtual void Render(bool ANeedBeginScene, bool AUpdatBackground, bool ARenderChild) = 0;
};

class TZRDisplayDropDownMenu : public TInterfacedObject, public virtual IZRDisplayDropDownMenu {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRDisplayDropDownMenu)

  TZRDisplayDropDownMenu(IZRDisplayMenu *AOwner, int32_t AID, const std::string &AText,
                         TZRDisplayMenuItemCheckState ACheckState, TZROnDisplayMenuOnClick AOnClick,
                         TZROnDisplayMenuCollectItems AOnCollectItems, bool AEnabled, bool AHasSubItems);

  // The collected sub-items, each an IZRDisplayDropDownMenu.
  TZRInterfaceList &SubItems() { return *FSubItems; }
  TZRDisplayDropDownMenu *Parent() const { return FParent; }
  const std::string &LongestSubItemText() const { return FLongestSubItemText; }
  bool IsButtonMenu() const { return FIsButtonMenu; }
  // Empties the sub-items when AClearItems; always forgets the longest text and the selected sub-item.
  void Clear(bool AClearItems);

  int32_t GetID() override { return FID; }
  std::string GetText() override { return FText; }
  TZRBaseDisplayDetectorSettings *GetData() override { return FData; }
  ZRPtr<IZRDisplayMenu> GetOwner() override { return ZRPtr<IZRDisplayMenu>(FOwner); }
  bool GetEnabled() override { return FEnabled; }
  bool GetExpanded() override { return FExpanded; }
  TZRDisplayMenuItemCheckState GetCheckState() override { return FCheckState; }
  TZRDXRect GetSubItemsRect() override { return TZRDXRect(); }
  bool GetHasSubItems() override { return FHasSubItems; }
  bool GetUseSeparator() override { return FUseSeparator; }
  int32_t GetSelectedSubItemIndex() override { return FSelectedSubItemIndex; }
  bool GetAlwaysLast() override { return FAlwaysLast; }
  TZROnDisplayMenuCollectItems GetOnCollectItems() override { return FOnCollectItems; }
  bool GetCollapseBeforeClick() override { return FCollapseBeforeClick; }
  TZROnDisplayMenuOnClick GetSubItemsOnClick() override { return FSubItemsOnClick; }
  bool GetReCollecting() override { return FReCollecting; }
  void SetID(int32_t AID) override { FID = AID; }
  void SetText(const std::string &AText) override { FText = AText; }
  void SetData(TZRBaseDisplayDetectorSettings *AData) override { FData = AData; }
  void SetOwner(IZRDisplayMenu *AOwner, TZRDisplayDropDownMenu *AParent) override;
  void SetEnabled(bool AEnabled) override { FEnabled = AEnabled; }
  void SetIsButtonMenu(bool AValue) override { FIsButtonMenu = AValue; }
  void SetCheckState(TZRDisplayMenuItemCheckState AState) override { FCheckState = AState; }
  void SetUseSeparator(bool AValue) override { FUseSeparator = AValue; }
  void SetHasSubItems(bool AValue) override { FHasSubItems = AValue; }
  void SetAlwaysLast(bool AValue) override { FAlwaysLast = AValue; }
  void SetCollapseBeforeClick(bool AValue) override { FCollapseBeforeClick = AValue; }
  void SetSubItemsOnClick(TZROnDisplayMenuOnClick AEvent) override { FSubItemsOnClick = std::move(AEvent); }
  void OnClick() override;
  void Assign(const ZRPtr<IZRDisplayDropDownMenu> &AItem) override;
  void Expand(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign, const TRect &ASubItemsRect,
              bool APresent) override;
  void ExpandAsPossible(const D3DXVECTOR2 &APoint, TZRDisplayMenuItemAlign AAlign, const TRect &ASubItemsRect,
                        bool AAsPossible) override;
  void Collapse(bool APresent, bool AFadeOut, bool ACollapseChildren, bool ADelayed) override;
  void CollapseSubItems() override;
  void ReCollect() override;
  // The on-video menu's operations; without that menu nothing is shown, so nothing is hit or drawn.
  bool IsMouseOverSubItems(int32_t, int32_t) override { return false; }
  bool MouseMove(int32_t, int32_t, bool) override { return false; }
  bool MouseDown(int32_t, int32_t, TMouseButton) override { return false; }
  bool UpDateFadeOut(int32_t) override { return false; }
  void StartFadeOut(bool) override {}
  void InvalidateItems() override {}
  void Render(bool, bool, bool) override {}

protected:
  ~TZRDisplayDropDownMenu() override;
  // The last reference went: the sub-items let go of this item before any destructor runs, so that a caller's
  // subclass reaching a sub-item as it goes (a click holds the parent) never reaches this item again.
  void LastRelease() override;

private:
  // What Assign copies.
  struct TValues {
    std::string Text;
    TZRBaseDisplayDetectorSettings *Data = nullptr;
    bool Enabled = false;
    TZRDisplayMenuItemCheckState CheckState = dcsNoChackable;
    bool AlwaysLast = false, HasSubItems = false, UseSeparator = false;
    TZROnDisplayMenuCollectItems OnCollectItems;
    bool CollapseBeforeClick = false;
  };
  static TValues ValuesOf(IZRDisplayDropDownMenu &AItem);
  // Takes the values over (AValues is left with the old ones); cannot fail.
  void TakeValues(TValues &AValues) noexcept;
  // Runs the collect handler and merges its entries into the sub-items, all or nothing; false without a
  // handler, and while the handler runs (a handler that opens the item again gets nothing collected).
  bool CollectSubItems();
  // Whether AItem is this item or holds it among its sub-items, at any depth.
  bool IsOrHolds(IZRDisplayDropDownMenu *AItem) const;
  // AItem no longer has this item as its parent (when it had).
  void Disown(const ZRPtr<IZRDisplayDropDownMenu> &AItem);

  int32_t FID;
  std::string FText;
  TZRBaseDisplayDetectorSettings *FData = nullptr;
  IZRDisplayMenu *FOwner;
  TZRDisplayDropDownMenu *FParent = nullptr;
  bool FEnabled;
  TZROnDisplayMenuOnClick FOnClick;
  bool FExpanded = false;
  ZRPtr<TZRInterfaceList> FSubItems;
  bool FAlwaysLast = false;
  TZRDisplayMenuItemCheckState FCheckState;
  bool FHasSubItems;
  bool FUseSeparator = false;
  TZROnDisplayMenuCollectItems FOnCollectItems;
  TZROnDisplayMenuOnClick FSubItemsOnClick;
  std::string FLongestSubItemText;
  bool FCollapseBeforeClick = false;
  int32_t FSelectedSubItemIndex = -1;
  bool FReCollecting = false;
  bool FCollecting = false;
  bool FIsButtonMenu = false;
  // Where the sub-items were last opened, for ReCollect.
  D3DXVECTOR2 FExpandPoint{0, 0};
  TZRDisplayMenuItemAlign FExpandAlign = dalTop;
  TRect FExpandRect{0, 0, 0, 0};
};

// ---- Builders (each returns a new item, owner nil) --------------------------------------------------------

ZRPtr<IZRDisplayDropDownMenu> CreateDropDownItem(const std::string &AText, int32_t AID, bool AHasSubItems,
                                                 TZRDisplayMenuItemCheckState ACheckState,
                                                 TZROnDisplayMenuCollectItems AOnCollectItems,
                                                 TZROnDisplayMenuOnClick AOnClick, bool AEnabled);
// An enabled item without sub-items or collect handler whose Data is ASettings.
ZRPtr<IZRDisplayDropDownMenu> CreateSettingsCheckItem(const std::string &AText, int32_t AID,
                                                      TZRBaseDisplayDetectorSettings *ASettings,
                                                      TZRDisplayMenuItemCheckState ACheckState,
                                                      TZROnDisplayMenuOnClick AOnClick);
// An enabled item without sub-items or collect handler, checked as AChecked: the parent the codec instance
// hands to OnCollectOSDItems (empty text, ID 0, False, no handler).
ZRPtr<IZRDisplayDropDownMenu> CreateRootDropDownItem(const std::string &AText, int32_t AID, bool AChecked,
                                                     TZROnDisplayMenuOnClick AOnClick);

// True only for dcsChecked.
bool CheckStateToBool(TZRDisplayMenuItemCheckState AState);
TZRDisplayMenuItemCheckState BoolToCheckState(bool AValue);

// The index of the first menu item of AItems whose text equals AText exactly; entries that are nil or of
// another interface are skipped. -1 when none.
int32_t IndexOfItemByText(TZRInterfaceList &AItems, const std::string &AText);
