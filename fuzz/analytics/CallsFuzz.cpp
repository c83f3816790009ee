// Calls on the analytics framework's stateful units, chosen by the input: display menu items (collections with
// and without index IDs, clears, clicks, merges, the on-video operations), the quick menu with its items and
// animators, and the class registry with its infos, display detectors and settings. Every handler the units
// call (an item's click, its parent's sub-item click, its collect handler, a caller's subclass of the item with
// its text, collapse and destructor; the quick menu's clicks, show and hide) does what the input says: nothing,
// read back, remove another entry, remove itself, drop the owner, add an entry, raise, or call in again.
//
// Rules after every call:
//   - no sanitizer report and no hang;
//   - counts match contents: an item's sub-items are menu items, each once; the quick menu's current items are
//     of its preset, each once, no more than it has in all, and no more visible than current;
//   - a parent/child link is mutual: an item naming a parent is among its sub-items, and a sub-item names its
//     parent (unless the caller gave it to another item or set its parent itself);
//   - a walk calls no entry after it was removed (the collapse of the sub-items, the search by text);
//   - a call that raised after a failed allocation, or that refused its values, changes nothing of its unit
//     (calls whose handlers changed something are judged by the other rules only);
//   - a mouse move selects exactly the quick-menu items the point lies strictly inside;
//   - an info answers the class asked for; a figure asked for past either end is nil;
//   - settings saved, loaded into new settings and saved again give the same node; a menu item bound to them
//     with a check mark changes them on a click (and is then offered with the other mark) and restores them on a
//     second;
//   - a motion info drawn into a texture the caller gives (any format, size and pool, a foreign device's, a
//     deleted or a missing one) leaves the render-target stack, the live records, the device's states and the
//     frame it draws as they were, and raises only after a failed allocation;
//   - once the units' clock has passed the longest fade, hint delay and plate hold, nothing is pending: a hiding
//     quick menu is hidden, a shown one has no item between states, a plate detector whose info holds no valid
//     result shows none;
//   - once the input's objects are gone, the device's default-pool objects, the resource manager's live records
//     (fonts, textures, surfaces, sprites, effects) and the uses of the shared texture pools are back where they
//     were.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/ZRAlarmMessages.h"
#include "analytics/ZRAnalyticsClasses.h"
#include "analytics/ZRAnalyticsNames.h"
#include "analytics/ZRAnalyticsUnits.h"
#include "analytics/ZRDisplayDetector.h"
#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRMotionDetectorCommon.h"
#include "analytics/ZRMotionInfo.h"
#include "analytics/ZRTrackerInfo.h"
#include "analytics/classic/ClassicKinds.h"
#include "analytics/classic/ZRBlockMotionInfo.h"
#include "analytics/classic/ZRLPRDisplayDetector.h"
#include "analytics/second/SecondKinds.h"
#include "analytics/second/ZRLicensePlateReaderInfo.h"
#include "analytics/second/ZRMapFastMenu.h"
#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "analytics/second/ZRPelluxTrackerMotionInfo.h"
#include "analytics/second/ZRSharedTexturePools.h"
#include "analytics/second/ZRSimpleMotionInfo.h"
#include "analytics/second/ZRSlideShowCommon.h"
#include "display/ZRDirectXResourceMgr.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/d3d9/SoftD3D9.h"
#include "runtime/data/ZRData.h"
#include "tools/krv1gen/ClassicRecords.h"
#include "tools/krv1gen/SecondRecords.h"
#include "tools/krv1gen/SecondTrackerRecords.h"
#include "video/ZRVideoMonitoring.h"

// The set of texts the runtime's code-page converter keeps is a template libFuzzer's runtime holds a copy of too,
// compiled without exceptions: a failure inside that copy would unwind past its cleanups and lose a node. This
// object comes first in the link, so its copy, with the cleanups, is the one taken.
template class std::set<std::string>;

namespace {

using namespace callfuzz;

constexpr int32_t kW = 64, kH = 48;
constexpr int kMaxCalls = 160;
constexpr int kMaxDepth = 3;
constexpr int kSlots = 6;

TChoices *gIn = nullptr;
// The units' clock: the platform's tick count and the tick source of the quick menu and the plate detectors.
TClock *gClock = nullptr;
// Deeds running inside deeds.
int gDepth = 0;
// Deeds so far that changed something: a call during which this grew is not compared before and after.
uint64_t gEffects = 0;
// Deeds run so far (any, changing something or not): a call during which a deed ran may raise what the deed
// raised or what a call it made refused, so it is held to the rules of its unit only.
uint64_t gDeeds = 0;

// A callback's deed is the caller's code: the armed allocation failure is set aside while it runs, so a failure
// is always the unit's own. Nested deeds stop at kMaxDepth.
template <class TWork> void AsCaller(TWork &&AWork) {
  if (gQuiet || gDepth >= kMaxDepth || !gIn) return;
  ++gDeeds;
  RunAsCaller(gDepth, std::forward<TWork>(AWork));
}

void Effect(TDeed ADeed) {
  if (ADeed != TDeed::Nothing && ADeed != TDeed::ReadBack && ADeed != TDeed::Raise) ++gEffects;
}

// The failing allocation of a call that runs a handler of the program's (a click): the failure has to fall inside
// the handler's call, and there the first allocations are the copy made before it acts. A failure three times in
// four, two of those three at the first or second allocation, the third at any of the first 64.
uint64_t HandlerFailAt() {
  const uint8_t b = gIn->Byte();
  switch (b % 4) {
  case 0: return 0;
  case 1: return 1;
  case 2: return 2;
  default: return 1 + uint64_t(b >> 2) % 64;
  }
}


// A call of a unit: Checked when no deed changed anything meanwhile, else only run. It ends as AExpect says
// (TExpect): a raise where the unit must take the call is a finding, but for the chosen failed allocation and a
// raise out of a deed of the program's. A call that runs a handler of the program's has an allocation fail more
// often: the failure must be met inside the handler's call, not only around it.
template <class TStateFn>
TOutcome Call(const char *AName, TExpect AExpect, TStateFn &&AState, const std::function<void()> &ACall,
              bool ARunsHandler = false) {
  const uint64_t failAt = ARunsHandler ? HandlerFailAt() : gIn->FailAt();
  TTrail::Note(failAt ? std::string(AName) + " [allocation " + std::to_string(failAt) + " fails]" : AName);
  std::string before;
  {
    TQuiet q;
    before = AState();
  }
  const uint64_t effects = gEffects, deeds = gDeeds;
  TOutcome r = Run(failAt, ACall);
  const bool deedRaised = r.What == TDeedRaise().what();
  if (r.Raised && effects == gEffects && !deedRaised) {
    TQuiet q;
    const std::string after = AState();
    if (before != after)
      Violation(__FILE__, __LINE__,
                std::string(AName) + " raised \"" + r.What + "\" and changed its unit\n  before: " + before +
                    "\n  after:  " + after);
  }
  CheckExpected(AName, deedRaised || deeds != gDeeds ? TExpect::Either : AExpect, r);
  return r;
}

// ---- Display menu items ---------------------------------------------------------------------------------------

std::set<const TZRDisplayDropDownMenu *> gLiveItems;
// Items the caller gave to a second parent or whose parent it set itself: their parent's side of the link is
// the caller's business.
std::set<const TZRDisplayDropDownMenu *> gShared;
ZRPtr<TZRDisplayDropDownMenu> gItems[kSlots];
// The walker of the collapse walk under way (nil: a call of the program's own, no walk).
std::vector<const TZRDisplayDropDownMenu *> gWalkers;
// The list of the search by text under way.
TZRInterfaceList *gTextWalk = nullptr;
std::unique_ptr<TZRBaseDisplayDetectorSettings> gSettings[3];

enum THook : uint8_t { hkClick, hkSubClick, hkCollect, hkText, hkCollapse, hkDestroy };
const char *HookName(THook A) {
  static const char *const names[] = {"click", "sub-item click", "collect", "text", "collapse", "destructor"};
  return names[A];
}

bool Holds(const TZRDisplayDropDownMenu *AParent, const TZRDisplayDropDownMenu *AItem) {
  TZRInterfaceList &subs = const_cast<TZRDisplayDropDownMenu *>(AParent)->SubItems();
  for (int32_t i = 0, n = subs.GetCount(); i < n; ++i)
    if (dynamic_cast<TZRDisplayDropDownMenu *>(subs.GetItem(i).As<IZRDisplayDropDownMenu>().Get()) == AItem)
      return true;
  return false;
}

ZRPtr<TZRDisplayDropDownMenu> NewItem();

int FreeSlot() {
  for (int i = 0; i < kSlots; ++i)
    if (!gItems[i]) return i;
  return gIn->Pick(kSlots);
}

ZRPtr<TZRDisplayDropDownMenu> AnyItem() { return gItems[gIn->Pick(kSlots)]; }

TZRBaseDisplayDetectorSettings *AnySettings() {
  return gIn->Nil() ? nullptr : gSettings[gIn->Pick(3)].get();
}

// Releases every slot holding AItem.
void DropFromSlots(const TZRDisplayDropDownMenu *AItem) {
  for (auto &slot : gItems)
    if (slot.Get() == AItem) slot = nullptr;
}

void ItemDeed(TZRDisplayDropDownMenu *AItem, THook AHook);

// A caller's subclass: its text, its collapse and its destructor act as the input says.
class TFuzzItem : public TZRDisplayDropDownMenu {
public:
  TFuzzItem(int32_t AID, const std::string &AText, TZRDisplayMenuItemCheckState ACheck, TZROnDisplayMenuOnClick AOnClick,
            TZROnDisplayMenuCollectItems ACollect, bool AEnabled, bool AHasSubItems, uint8_t AActs)
      : TZRDisplayDropDownMenu(nullptr, AID, AText, ACheck, std::move(AOnClick), std::move(ACollect), AEnabled,
                               AHasSubItems),
        FActs(AActs) {
    gLiveItems.insert(this);
  }

  std::string GetText() override {
    if (!gQuiet) {
      if (gTextWalk)
        CALLFUZZ_RULE(gTextWalk->Contains(ZRPtr<IInterface>(static_cast<IZRDisplayDropDownMenu *>(this))),
                      "the search by text asked an entry no longer in its list");
      if (FActs & (1u << hkText)) {
        TZRInterfaceList *walk = gTextWalk;
        gTextWalk = nullptr;
        struct TBack {
          TZRInterfaceList *Walk;
          ~TBack() { gTextWalk = Walk; }
        } back{walk};
        ItemDeed(this, hkText);
      }
    }
    return TZRDisplayDropDownMenu::GetText();
  }

  void Collapse(bool APresent, bool AFadeOut, bool ACollapseChildren, bool ADelayed) override {
    // Called by a walk over its parent's sub-items: still one of them (an item the caller gave to a second
    // parent may be walked by either).
    if (!gQuiet && !gWalkers.empty() && gWalkers.back() && !gShared.count(this))
      CALLFUZZ_RULE(Parent() && Holds(Parent(), this), "the collapse walk called an item no longer among the sub-items");
    if (!gQuiet && (FActs & (1u << hkCollapse))) {
      gWalkers.push_back(nullptr);
      struct TPop {
        ~TPop() { gWalkers.pop_back(); }
      } pop;
      ItemDeed(this, hkCollapse);
    }
    TZRDisplayDropDownMenu::Collapse(APresent, AFadeOut, ACollapseChildren, ADelayed);
  }

  void CollapseSubItems() override {
    gWalkers.push_back(this);
    struct TPop {
      ~TPop() { gWalkers.pop_back(); }
    } pop;
    TZRDisplayDropDownMenu::CollapseSubItems();
  }

protected:
  ~TFuzzItem() override {
    gLiveItems.erase(this);
    gShared.erase(this);
    if (FActs & (1u << hkDestroy)) {
      // A destructor raises nothing: what its deed raises ends here.
      try {
        ItemDeed(nullptr, hkDestroy);
      } catch (...) {
      }
    }
  }

private:
  uint8_t FActs;
};

TZRDisplayDropDownMenu *Of(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  return dynamic_cast<TZRDisplayDropDownMenu *>(AItem.Get());
}

TZROnDisplayMenuOnClick MakeClick() {
  return [](const ZRPtr<IZRDisplayDropDownMenu> &AMenu) {
    if (TZRDisplayDropDownMenu *item = Of(AMenu)) ItemDeed(item, hkClick);
  };
}

// The sub-item click of AOwner (which holds it: the handler lives no longer than its item).
TZROnDisplayMenuOnClick MakeSubClick(TZRDisplayDropDownMenu *AOwner) {
  return [AOwner](const ZRPtr<IZRDisplayDropDownMenu> &) { ItemDeed(AOwner, hkSubClick); };
}

// An entry a collect handler hands in.
ZRPtr<IInterface> CollectedEntry(TZRDisplayDropDownMenu *AParent, const TZRInterfaceList &AItems) {
  switch (gIn->Pick(9)) {
  case 0:
  case 1:
    return ZRPtr<IInterface>(static_cast<IZRDisplayDropDownMenu *>(NewItem().Get()));
  case 2:
    return ZRPtr<IInterface>(CreateSettingsCheckItem(gIn->Text(8), gIn->IntIn(-2, 8), AnySettings(),
                                                     gIn->Enum<TZRDisplayMenuItemCheckState>(0, 2), MakeClick()));
  case 3:
    return ZRPtr<IInterface>(CreateRootDropDownItem(gIn->Text(8), gIn->IntIn(-2, 8), gIn->Bool(), nullptr));
  case 4: {
    // An item another parent holds, or one from the slots: now a second parent's.
    ZRPtr<TZRDisplayDropDownMenu> item = AnyItem();
    if (item && gIn->Bool() && item->SubItems().GetCount() > 0)
      item = ZRPtr<TZRDisplayDropDownMenu>(
          Of(item->SubItems().GetItem(gIn->Pick(item->SubItems().GetCount())).As<IZRDisplayDropDownMenu>()));
    if (item && item.Get() != AParent) gShared.insert(item.Get());
    return item ? ZRPtr<IInterface>(static_cast<IZRDisplayDropDownMenu *>(item.Get())) : nullptr;
  }
  case 5:
    return ZRPtr<IInterface>(static_cast<IZRDisplayDropDownMenu *>(AParent));
  case 6:
    return nullptr;
  case 7:
    return ZRPtr<IInterface>(NewZRData());
  default:
    // The entry before again.
    return const_cast<TZRInterfaceList &>(AItems).GetCount() > 0
               ? const_cast<TZRInterfaceList &>(AItems).Last()
               : nullptr;
  }
}

TZROnDisplayMenuCollectItems MakeCollect() {
  return [](const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems, bool &AAuto) {
    TZRDisplayDropDownMenu *parent = Of(AParent);
    AsCaller([&] {
      AAuto = gIn->Bool();
      for (int i = 0, n = gIn->Pick(6); i < n; ++i) {
        ZRPtr<IInterface> entry = CollectedEntry(parent, AItems);
        if (gIn->Chance(3))
          AItems.Insert(gIn->Pick(AItems.GetCount() + 1), entry);
        else
          AItems.Add(entry);
      }
      if (AItems.GetCount() > 0 && gIn->Chance(4)) AItems.Delete(gIn->Pick(AItems.GetCount()));
    });
    if (parent) ItemDeed(parent, hkCollect);
  };
}

ZRPtr<TZRDisplayDropDownMenu> NewItem() {
  const uint8_t acts = gIn->Chance(2) ? gIn->Byte() : 0;
  ZRPtr<TZRDisplayDropDownMenu> item(new TFuzzItem(
      gIn->IntIn(-2, 8), gIn->Text(12), gIn->Enum<TZRDisplayMenuItemCheckState>(0, 2), gIn->Nil() ? nullptr : MakeClick(),
      gIn->Chance(4) ? nullptr : MakeCollect(), gIn->Bool(), gIn->Bool(), acts));
  if (gIn->Chance(3)) item->SetSubItemsOnClick(MakeSubClick(item.Get()));
  if (gIn->Chance(4)) item->SetData(AnySettings());
  return item;
}

// What AHook of AItem does (AItem nil for a destructor: it acts on others only).
void ItemDeed(TZRDisplayDropDownMenu *AItem, THook AHook) {
  AsCaller([&] {
    const TDeed deed = PickDeed(*gIn);
    TTrail::Note(std::string("  ") + HookName(AHook) + " handler: " + DeedName(deed));
    Effect(deed);
    // Held while the deed runs: it may drop every other reference.
    const ZRPtr<TZRDisplayDropDownMenu> hold(AItem);
    TZRDisplayDropDownMenu *parent = AItem ? AItem->Parent() : nullptr;
    const ZRPtr<TZRDisplayDropDownMenu> parentHold(parent);
    switch (deed) {
    case TDeed::Nothing:
      break;
    case TDeed::ReadBack:
      if (AItem) {
        (void)AItem->GetID();
        (void)AItem->SubItems().GetCount();
        (void)AItem->LongestSubItemText();
        (void)AItem->GetExpanded();
      }
      break;
    case TDeed::RemoveOther:
      switch (gIn->Pick(3)) {
      case 0:
        gItems[gIn->Pick(kSlots)] = nullptr;
        break;
      case 1:
        if (ZRPtr<TZRDisplayDropDownMenu> other = AnyItem()) other->Clear(true);
        break;
      default:
        // Another entry of the container being walked goes.
        if (parent) parent->Clear(true);
        else if (AItem) AItem->Clear(true);
      }
      break;
    case TDeed::RemoveSelf:
      switch (AHook) {
      case hkSubClick:
        if (AItem) AItem->SetSubItemsOnClick(nullptr); // the running handler goes
        break;
      case hkCollect:
        // The running collect handler is replaced by another item's (none).
        if (AItem) AItem->Assign(CreateDropDownItem("", 0, false, dcsNoChackable, nullptr, nullptr, true));
        break;
      default:
        if (AItem) DropFromSlots(AItem);
        if (parent) parent->Clear(true);
      }
      break;
    case TDeed::DropOwner:
      if (parent) DropFromSlots(parent);
      if (AItem) DropFromSlots(AItem);
      if (!AItem)
        for (auto &slot : gItems) slot = nullptr;
      break;
    case TDeed::AddEntry:
      if (gIn->Bool() || !AItem)
        gItems[FreeSlot()] = NewItem();
      else if (AHook != hkCollect)
        (parent ? parent : AItem)->ReCollect();
      break;
    case TDeed::Raise:
      if (AHook != hkDestroy) throw TDeedRaise();
      break;
    case TDeed::Reenter:
      if (!AItem) {
        if (ZRPtr<TZRDisplayDropDownMenu> other = AnyItem()) other->OnClick();
        break;
      }
      switch (AHook) {
      case hkClick:
      case hkSubClick:
        AItem->OnClick();
        break;
      case hkCollect:
        AItem->ReCollect();
        break;
      case hkText:
        if (parent) (void)IndexOfItemByText(parent->SubItems(), "x");
        break;
      case hkCollapse:
        AItem->Collapse(false, false, true, false);
        break;
      case hkDestroy:
        break;
      }
      break;
    case TDeed::Count:
      break;
    }
  });
}

// What a caller can see of an item: its values and sub-items (each with its ID, text and parent).
std::string ItemForm(TZRDisplayDropDownMenu *AItem, bool AWithExpanded = true) {
  if (!AItem) return "(none)";
  std::ostringstream s;
  s << AItem->GetID() << " '" << AItem->GetText() << "' data " << AItem->GetData() << " owner "
    << AItem->GetOwner().Get() << " enabled " << AItem->GetEnabled() << " check " << int(AItem->GetCheckState())
    << " sub " << AItem->GetHasSubItems() << " separator " << AItem->GetUseSeparator() << " last "
    << AItem->GetAlwaysLast() << " collapse " << AItem->GetCollapseBeforeClick() << " collect "
    << bool(AItem->GetOnCollectItems()) << " subclick " << bool(AItem->GetSubItemsOnClick()) << " longest '"
    << AItem->LongestSubItemText() << "' selected " << AItem->GetSelectedSubItemIndex() << " recollecting "
    << AItem->GetReCollecting() << " parent " << AItem->Parent();
  if (AWithExpanded) s << " expanded " << AItem->GetExpanded();
  TZRInterfaceList &subs = AItem->SubItems();
  for (int32_t i = 0, n = subs.GetCount(); i < n; ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> sub = subs.GetItem(i).As<IZRDisplayDropDownMenu>();
    s << " [" << sub.Get();
    if (sub) s << " " << sub->GetID() << " '" << sub->GetText() << "' parent " << (Of(sub) ? Of(sub)->Parent() : nullptr);
    s << "]";
  }
  return s.str();
}

void CheckItems() {
  TQuiet q;
  for (const TZRDisplayDropDownMenu *c : gLiveItems) {
    auto *item = const_cast<TZRDisplayDropDownMenu *>(c);
    TZRInterfaceList &subs = item->SubItems();
    const TZRArray<ZRPtr<IInterface>> entries = subs.GetItems();
    CALLFUZZ_RULE(entries.Length() == subs.GetCount(), "an item's sub-item count is not its entries");
    std::set<const IInterface *> seen;
    for (int32_t i = 0; i < entries.Length(); ++i) {
      const ZRPtr<IZRDisplayDropDownMenu> sub = entries[i].As<IZRDisplayDropDownMenu>();
      CALLFUZZ_RULE(sub, "a sub-item that is no menu item");
      CALLFUZZ_RULE(seen.insert(entries[i].Get()).second, "one sub-item held twice");
      if (TZRDisplayDropDownMenu *s = Of(sub); s && !gShared.count(s))
        CALLFUZZ_RULE(s->Parent() == item, "a sub-item that does not name its parent");
    }
    if (TZRDisplayDropDownMenu *parent = item->Parent())
      CALLFUZZ_RULE(Holds(parent, item), "an item names a parent that does not hold it");
    CALLFUZZ_RULE(item->GetSelectedSubItemIndex() == -1, "a sub-item selected without an on-video menu");
    CALLFUZZ_RULE(!item->GetReCollecting(), "an item still collecting after the call");
  }
}

void ItemCall() {
  const int slot = gIn->Pick(kSlots);
  ZRPtr<TZRDisplayDropDownMenu> &ref = gItems[slot];
  if (!ref) {
    TTrail::Note("new item in slot " + std::to_string(slot));
    switch (gIn->Pick(4)) {
    case 0:
      ref = ZRPtr<TZRDisplayDropDownMenu>(Of(CreateDropDownItem(gIn->Text(8), gIn->Int(), gIn->Bool(),
                                                               gIn->Enum<TZRDisplayMenuItemCheckState>(0, 2),
                                                               gIn->Nil() ? nullptr : MakeCollect(),
                                                               gIn->Nil() ? nullptr : MakeClick(), gIn->Bool())));
      break;
    default:
      ref = NewItem();
    }
    return;
  }
  const ZRPtr<TZRDisplayDropDownMenu> item = ref;
  auto form = [&] { return ItemForm(item.Get()); };
  auto formClosed = [&] { return ItemForm(item.Get(), false); };
  const TRect rect{gIn->Int(), gIn->Int(), gIn->Int(), gIn->Int()};
  const D3DXVECTOR2 point(float(gIn->Float()), float(gIn->Float()));
  const auto align = gIn->Enum<TZRDisplayMenuItemAlign>(0, 2);
  switch (gIn->Pick(24)) {
  case 0:
    // A collection that fails leaves the item closed.
    Call("Expand", TExpect::Takes, formClosed, [&] { item->Expand(point, align, rect, gIn->Bool()); });
    break;
  case 1:
    Call("ExpandAsPossible", TExpect::Takes, formClosed, [&] { item->ExpandAsPossible(point, align, rect, gIn->Bool()); });
    break;
  case 2:
    Call("ReCollect", TExpect::Takes, form, [&] { item->ReCollect(); });
    break;
  case 3:
    Call("Collapse", TExpect::Takes, form, [&] { item->Collapse(gIn->Bool(), gIn->Bool(), gIn->Bool(), gIn->Bool()); });
    break;
  case 4:
    Call("CollapseSubItems", TExpect::Takes, form, [&] { item->CollapseSubItems(); });
    break;
  case 5: {
    const bool items = gIn->Bool();
    Call(items ? "Clear(True)" : "Clear(False)", TExpect::Takes, form, [&] { item->Clear(items); });
    break;
  }
  case 6:
    Call("OnClick", TExpect::Takes, form, [&] { item->OnClick(); }, true);
    break;
  case 7: {
    // A sub-item's click reaches its parent's sub-item handler.
    TZRInterfaceList &subs = item->SubItems();
    if (subs.GetCount() == 0) break;
    const ZRPtr<IZRDisplayDropDownMenu> sub = subs.GetItem(gIn->Pick(subs.GetCount())).As<IZRDisplayDropDownMenu>();
    Call("sub-item OnClick", TExpect::Takes, form, [&] { sub->OnClick(); }, true);
    break;
  }
  case 8: {
    const ZRPtr<TZRDisplayDropDownMenu> source = gIn->Nil() ? nullptr : AnyItem();
    Call("Assign", TExpect::Takes, form, [&] { item->Assign(ZRPtr<IZRDisplayDropDownMenu>(source.Get())); });
    break;
  }
  case 9: {
    const int32_t id = gIn->Int();
    Call("SetID", TExpect::Takes, form, [&] { item->SetID(id); });
    break;
  }
  case 10: {
    const std::string text = gIn->Text(40);
    Call("SetText", TExpect::Takes, form, [&] { item->SetText(text); });
    break;
  }
  case 11:
    item->SetData(AnySettings());
    item->SetEnabled(gIn->Bool());
    item->SetCheckState(gIn->Enum<TZRDisplayMenuItemCheckState>(0, 2));
    break;
  case 12:
    item->SetUseSeparator(gIn->Bool());
    item->SetHasSubItems(gIn->Bool());
    item->SetAlwaysLast(gIn->Bool());
    item->SetCollapseBeforeClick(gIn->Bool());
    item->SetIsButtonMenu(gIn->Bool());
    break;
  case 13:
    Call("SetSubItemsOnClick", TExpect::Takes, form,
         [&] { item->SetSubItemsOnClick(gIn->Nil() ? nullptr : MakeSubClick(item.Get())); });
    break;
  case 14:
    // The caller sets the item's place itself: no parent (another parent's side is the caller's business).
    gShared.insert(item.Get());
    item->SetOwner(nullptr, nullptr);
    break;
  case 15: {
    const int32_t x = gIn->Int(), y = gIn->Int();
    CALLFUZZ_RULE(!item->IsMouseOverSubItems(x, y), "a sub-item under the mouse without an on-video menu");
    CALLFUZZ_RULE(!item->MouseMove(x, y, gIn->Bool()), "a mouse move taken without an on-video menu");
    CALLFUZZ_RULE(!item->MouseDown(x, y, gIn->Enum<TMouseButton>(0, 2)), "a press taken without an on-video menu");
    CALLFUZZ_RULE(!item->UpDateFadeOut(gIn->Int()), "a fade without an on-video menu");
    item->StartFadeOut(gIn->Bool());
    item->InvalidateItems();
    item->Render(gIn->Bool(), gIn->Bool(), gIn->Bool());
    break;
  }
  case 16: {
    // The search by text over the item's sub-items or over a list of the program's own.
    ZRPtr<TZRInterfaceList> list = NewInterfaceList();
    TZRInterfaceList *walked = &item->SubItems();
    if (gIn->Bool()) {
      for (int i = 0, n = gIn->Pick(5); i < n; ++i) list->Add(CollectedEntry(item.Get(), *list));
      walked = list.Get();
    }
    const ZRPtr<TZRInterfaceList> hold(walked);
    const std::string text = gIn->Bool() ? gIn->Text(8) : std::string("x");
    TTrail::Note("IndexOfItemByText");
    int32_t found = -1;
    {
      gTextWalk = walked;
      struct TEnd {
        ~TEnd() { gTextWalk = nullptr; }
      } end;
      try {
        found = IndexOfItemByText(*walked, text);
      } catch (const TDeedRaise &) {
        break;
      }
    }
    TQuiet q;
    CALLFUZZ_RULE(found >= -1 && found < walked->GetCount(), "the search by text answered an index outside the list");
    if (found >= 0) {
      const ZRPtr<IZRDisplayDropDownMenu> hit = walked->GetItem(found).As<IZRDisplayDropDownMenu>();
      CALLFUZZ_RULE(hit && hit->GetText() == text, "the search by text found another text");
    }
    break;
  }
  case 17: {
    const auto state = gIn->Enum<TZRDisplayMenuItemCheckState>(0, 2);
    CALLFUZZ_RULE(CheckStateToBool(state) == (state == dcsChecked), "only a checked state is True");
    break;
  }
  case 18:
    TTrail::Note("drop slot " + std::to_string(slot));
    ref = nullptr;
    break;
  case 19:
    // Another slot takes this item too.
    gItems[gIn->Pick(kSlots)] = item;
    break;
  case 20: {
    // A sub-item into a slot of its own.
    TZRInterfaceList &subs = item->SubItems();
    if (subs.GetCount() > 0)
      gItems[gIn->Pick(kSlots)] =
          ZRPtr<TZRDisplayDropDownMenu>(Of(subs.GetItem(gIn->Pick(subs.GetCount())).As<IZRDisplayDropDownMenu>()));
    break;
  }
  default:
    // Read back.
    (void)item->GetOwner();
    (void)item->GetSubItemsRect();
    (void)item->GetOnCollectItems();
    (void)item->GetSubItemsOnClick();
    (void)item->IsButtonMenu();
    (void)CheckStateToBool(item->GetCheckState());
    break;
  }
}

// ---- The quick menu -----------------------------------------------------------------------------------------

std::unique_ptr<TFastMenu> gMenu;
// The caller set an item's state or worked its animator itself: the states it left are the caller's business,
// and a fade or a hide need not end by the menu's own steps.
bool gMenuStatesSet = false;
// A fade's start delay stays below kFadeDelay; a fade takes kFadeDraws draws of 20 ms at the menu's speed.
constexpr uint64_t kFadeDelay = 300;
constexpr int kFadeDraws = 12;
const std::vector<std::string> kPresets = {"", "p", "a preset named with more letters than fit in place"};
const std::vector<std::string> kItemNames = {"I0", "I1", "I2", "an item named with more letters than fit in place", ""};

void MenuDeed(const std::string &AName, const char *AHandler);

TFastMenuNotify MenuHandler(const std::string &AName, const char *AHandler) {
  return [AName, AHandler](void *) { MenuDeed(AName, AHandler); };
}

// An item of the current preset one time in two, so that it takes clicks.
void AddMenuItem() {
  const std::string name = gIn->PickOf(kItemNames);
  const std::string hint = gIn->Bool() ? "hint " + name : gIn->Text(12);
  const bool checkable = gIn->Bool();
  TFastMenuNotify handler = gIn->Nil() ? nullptr : MenuHandler(name, "click");
  const std::string preset = gIn->Bool() ? gMenu->PresetName() : gIn->PickOf(kPresets);
  // Read in the order the values always were, so that an input means what it meant.
  const int32_t texture = gIn->IntIn(-1, 4);
  const THintPosition hintPos = gIn->Enum<THintPosition>(0, 5);
  const bool checked = gIn->Bool();
  const int32_t checkTexture = gIn->IntIn(-1, 4);
  const int32_t index = int32_t(gMenu->MenuItems().size());
  const TFastMenu::TFastMenuItem &added = gMenu->AddMenuItem(texture, name, hint, checkable, std::move(handler),
                                                             preset, hintPos, checked, checkTexture);
  // A new item numbers after the current ones and shows where it stands, with what it was given.
  CALLFUZZ_RULE(added.Index() == index && added.HintPos() == hintPos && added.Checked() == checked &&
                    added.Name() == name && added.Hint() == hint && added.Preset() == preset,
                "a new quick-menu item does not answer what it was given");
  const TZRDXRect &shown = added.VisibleRect(), &at = added.CurrentRect();
  CALLFUZZ_RULE(shown.FLeft == at.FLeft && shown.FTop == at.FTop && shown.FRight == at.FRight &&
                    shown.FBottom == at.FBottom,
                "a new quick-menu item does not show where it stands");
}

// A current item's name three times in four, else any of the names items are given.
std::string ClickName() {
  if (gMenu && !gMenu->MenuItems().empty() && gIn->Pick(4) != 0)
    return gMenu->MenuItems()[size_t(gIn->Pick(int(gMenu->MenuItems().size())))]->Name();
  return gIn->PickOf(kItemNames);
}

void MenuDeed(const std::string &AName, const char *AHandler) {
  AsCaller([&] {
    const TDeed deed = PickDeed(*gIn);
    TTrail::Note(std::string("  menu ") + AHandler + " handler: " + DeedName(deed));
    Effect(deed);
    if (!gMenu) return;
    switch (deed) {
    case TDeed::Nothing:
      break;
    case TDeed::ReadBack:
      (void)gMenu->GetVisibleItemCount();
      (void)gMenu->MenuItems().size();
      break;
    case TDeed::RemoveOther:
      gMenu->RemoveMenuItem(gIn->PickOf(kItemNames));
      break;
    case TDeed::RemoveSelf:
      if (gIn->Bool())
        gMenu->RemoveMenuItem(AName);
      else
        gMenu->SetPreset(gIn->PickOf(kPresets));
      break;
    case TDeed::DropOwner:
      gMenu.reset();
      break;
    case TDeed::AddEntry:
      AddMenuItem();
      break;
    case TDeed::Raise:
      throw TDeedRaise();
    case TDeed::Reenter:
      if (gIn->Bool())
        gMenu->EmulateClick(AName);
      else if (gIn->Bool())
        gMenu->Show(gIn->Bool() ? MenuHandler(AName, "show") : nullptr, gIn->Bool(), 0);
      else
        gMenu->Hide(gIn->Bool() ? MenuHandler(AName, "hide") : nullptr, gIn->Bool());
      break;
    case TDeed::Count:
      break;
    }
  });
}

std::string MenuForm() {
  if (!gMenu) return "(no menu)";
  const TFastMenu &m = *gMenu;
  std::ostringstream s;
  s << m.PresetName() << " | " << m.MainItemCount() << " items | visible " << m.Visible() << " hiding " << m.Hiding()
    << " | radius " << m.Radius() << " centre " << m.Center().x << "," << m.Center().y << " | area "
    << m.WorkingArea().FLeft << "," << m.WorkingArea().FTop << "," << m.WorkingArea().FRight << ","
    << m.WorkingArea().FBottom << " | view " << m.ViewPort().X << "," << m.ViewPort().Y << ","
    << m.ViewPort().Width << "," << m.ViewPort().Height << " | space " << m.Space() << " hint font "
    << m.HintFontID() << " delay " << m.HintDelayMs() << " | backdrop " << m.BackdropAnimator() << " |";
  for (const TFastMenu::TFastMenuItem *item : m.MenuItems()) {
    const TZRDXRect &r = item->CurrentRect();
    s << " " << item->Name() << "@" << r.FLeft << "," << r.FTop << "," << r.FRight << "," << r.FBottom << " state "
      << int(item->State()) << " selected " << item->Selected() << " visible " << item->Visible() << " checked "
      << item->Checked() << " disabled " << item->Disabled() << " texture " << item->TextureIndex() << " hint '"
      << item->Hint() << "'";
  }
  return s.str();
}

bool Inside(const TZRDXRect &ARect, int32_t AX, int32_t AY) {
  return float(AX) > ARect.FLeft && float(AX) < ARect.FRight && float(AY) > ARect.FTop && float(AY) < ARect.FBottom;
}

void CheckMenu() {
  if (!gMenu) return;
  TQuiet q;
  const auto &items = gMenu->MenuItems();
  std::set<const TFastMenu::TFastMenuItem *> seen;
  int32_t visible = 0;
  for (const TFastMenu::TFastMenuItem *item : items) {
    CALLFUZZ_RULE(seen.insert(item).second, "a quick-menu item twice among the current ones");
    CALLFUZZ_RULE(item->Preset() == gMenu->PresetName(), "a current quick-menu item of another preset");
    CALLFUZZ_RULE(item->State() <= TFastMenu::adDone, "a quick-menu item in no state");
    visible += item->Visible();
  }
  CALLFUZZ_RULE(int32_t(items.size()) <= gMenu->MainItemCount(), "more current quick-menu items than items");
  CALLFUZZ_RULE(gMenu->GetVisibleItemCount() == visible, "the visible count is not the visible items");
}

// A point at a part of a current item (its centre, an edge, a corner, just outside) or anywhere.
TPoint MenuPoint() {
  if (gMenu && !gMenu->MenuItems().empty() && gIn->Pick(4) != 0) {
    const TZRDXRect r = gMenu->MenuItems()[size_t(gIn->Pick(int(gMenu->MenuItems().size())))]->CurrentRect();
    const float xs[] = {r.FLeft, r.FCenter.x, r.FRight, r.FLeft + 1, r.FRight - 1, r.FLeft - 1};
    const float ys[] = {r.FTop, r.FCenter.y, r.FBottom, r.FTop + 1, r.FBottom - 1, r.FBottom + 1};
    const float x = gIn->PickOf(xs), y = gIn->PickOf(ys);
    auto toInt = [](float F) { return std::isfinite(F) && std::fabs(F) < 1e9f ? int32_t(F) : 0; };
    return Point(toInt(x), toInt(y));
  }
  return Point(gIn->Int(), gIn->Int());
}

D3DVIEWPORT9 ViewPortValue() {
  if (gIn->Bool()) return D3DVIEWPORT9{0, 0, DWORD(kW), DWORD(kH), 0, 1};
  return D3DVIEWPORT9{gIn->U32(), gIn->U32(), gIn->U32(), gIn->U32(), float(gIn->Float()), float(gIn->Float())};
}

TZRDXRect RectValue() {
  if (gIn->Bool()) return TZRDXRect(float(gIn->IntIn(-8, kW)), float(gIn->IntIn(-8, kH)), float(gIn->IntIn(0, 2 * kW)),
                                    float(gIn->IntIn(0, 2 * kH)));
  return TZRDXRect(float(gIn->Float()), float(gIn->Float()), float(gIn->Float()), float(gIn->Float()));
}

void AnimatorCall(TZRSlideShowAnimator &A) {
  switch (gIn->Pick(8)) {
  case 0:
    A.StartColorAnim(gIn->U32(), gIn->U32(), gIn->Float(), gIn->IntIn(0, 400), TZRAnimationFlags(gIn->Byte()));
    break;
  case 1:
    A.NextColorAnim(uint32_t(gIn->IntIn(0, 300)));
    break;
  case 2:
    A.EndColorAnim();
    break;
  case 3:
    A.StartAnim(RectValue(), RectValue(), gIn->Float(), gIn->IntIn(0, 400), TZRAnimationFlags(gIn->Byte()));
    break;
  case 4:
    A.NextAnim(uint32_t(gIn->IntIn(0, 300)));
    break;
  case 5:
    A.EndAnim();
    break;
  case 6:
    A.SetAnimTime(gIn->Float());
    break;
  default:
    A.ProcessFlags(gIn->Enum<TZRAnimationType>(0, 1));
    (void)A.GetColor();
    (void)A.GetDestColor();
    (void)A.GetColorAnimTime();
    (void)A.GetRef();
    (void)A.GetVisible();
    (void)A.GetAnimDestination();
    break;
  }
}

void Settle(TZRDirectX &ADX);

void MenuCall(TZRDirectX &ADX) {
  if (!gMenu) {
    TTrail::Note("new quick menu");
    gMenu = std::make_unique<TFastMenu>(RectValue(), nullptr);
    gMenu->SetTickSource(gClock->Source());
    gMenuStatesSet = false;
    return;
  }
  auto form = [] { return MenuForm(); };
  switch (gIn->Pick(24)) {
  case 0:
  case 1:
    Call("AddMenuItem", TExpect::Takes, form, [] { AddMenuItem(); });
    break;
  case 2: {
    const std::string preset = gIn->Bool() ? gIn->PickOf(kPresets) : gIn->Text(12);
    Call("SetPreset", TExpect::Takes, form, [&] { gMenu->SetPreset(preset); });
    break;
  }
  case 3: {
    const std::string name = gIn->PickOf(kItemNames);
    Call("RemoveMenuItem", TExpect::Takes, form, [&] { gMenu->RemoveMenuItem(name); });
    break;
  }
  case 4: {
    const std::string name = gIn->PickOf(kItemNames), hint = gIn->Text(20);
    const int32_t texture = gIn->Int();
    Call("ChangeItem", TExpect::Takes, form, [&] { gMenu->ChangeItem(name, hint, texture); });
    break;
  }
  case 5: {
    const std::string name = gIn->PickOf(kItemNames);
    switch (gIn->Pick(3)) {
    case 0: gMenu->SetVisibleItem(name, gIn->Bool()); break;
    case 1: gMenu->SetDisableItem(name, gIn->Bool()); break;
    default: gMenu->SetCheckState(name, gIn->Bool()); break;
    }
    break;
  }
  case 6:
  case 20:
  case 21: {
    // A click runs the item's handler: chosen often, of an item that is there, so that a failed allocation
    // inside it is met.
    const std::string name = ClickName();
    Call("EmulateClick", TExpect::Takes, form, [&] { gMenu->EmulateClick(name); }, true);
    break;
  }
  case 7: {
    const bool animate = gIn->Bool();
    const uint32_t force = gIn->Pick(3) == 0 ? gIn->U32() : gIn->Bool() ? 0xFF010101u : 0u;
    TFastMenuNotify handler = gIn->Nil() ? nullptr : MenuHandler("", "show");
    Call("Show", TExpect::Takes, form, [&] { gMenu->Show(handler, animate, force); });
    break;
  }
  case 8: {
    const bool atOnce = gIn->Bool();
    TFastMenuNotify handler = gIn->Nil() ? nullptr : MenuHandler("", "hide");
    Call("Hide", TExpect::Takes, form, [&] { gMenu->Hide(handler, atOnce); });
    break;
  }
  case 9: {
    const TPoint p = MenuPoint();
    TTrail::Note("mouse move at " + std::to_string(p.x) + "," + std::to_string(p.y));
    const bool visible = gMenu->Visible();
    const bool changed = gMenu->OnMouseMove(p.x, p.y);
    CALLFUZZ_RULE(visible || !changed, "a hidden quick menu took a mouse move");
    if (visible) {
      TQuiet q;
      for (const TFastMenu::TFastMenuItem *item : gMenu->MenuItems())
        CALLFUZZ_RULE(item->Selected() == Inside(item->CurrentRect(), p.x, p.y),
                      "a mouse move selected an item the point is not strictly inside, or not one it is");
    }
    break;
  }
  case 10: {
    const TPoint p = MenuPoint();
    Call("mouse click", TExpect::Takes, form, [&] { gMenu->OnMouseClick(p.x, p.y); }, true);
    break;
  }
  case 11: {
    const TPoint p = MenuPoint();
    TFastMenu::TFastMenuItem *hit = gMenu->GetSelected(p.x, p.y);
    if (hit) {
      const TZRDXRect r = hit->CurrentRect();
      const TZRDXRect out(std::floor(r.FLeft), std::floor(r.FTop), std::ceil(r.FRight), std::ceil(r.FBottom));
      CALLFUZZ_RULE(Inside(out, p.x, p.y), "GetSelected found an item the point is not inside");
    }
    bool changed = false;
    TFastMenu::TFastMenuItem *selected = gMenu->SetSelectedByCoord(p.x, p.y, changed);
    // The last item strictly around the point is the one selected, the only one; asked again, nothing changes.
    {
      TQuiet q;
      TFastMenu::TFastMenuItem *last = nullptr;
      for (TFastMenu::TFastMenuItem *item : gMenu->MenuItems()) {
        CALLFUZZ_RULE(item->Selected() == Inside(item->CurrentRect(), p.x, p.y),
                      "a selection by point selected an item the point is not strictly inside, or not one it is");
        if (item->Selected()) last = item;
      }
      CALLFUZZ_RULE(selected == last, "a selection by point answers another item than the last one selected");
      CALLFUZZ_RULE(gMenu->SetSelectedByCoord(p.x, p.y) == selected, "the same point selects another item");
    }
    break;
  }
  case 12: {
    const TZRDXRect area = RectValue();
    const D3DVIEWPORT9 view = ViewPortValue();
    const float size = gIn->Bool() ? 32.0f : float(gIn->Float());
    const bool centre = gIn->Bool();
    Call("SetWorkingArea", TExpect::Takes, form, [&] { gMenu->SetWorkingArea(area, view, size, centre); });
    break;
  }
  case 13: {
    const TZRDXRect area = RectValue();
    const D3DVIEWPORT9 view = ViewPortValue();
    const float size = gIn->Bool() ? 32.0f : float(gIn->Float());
    const bool centre = gIn->Bool();
    Call("SetWorkingAreaV", TExpect::Takes, form, [&] { gMenu->SetWorkingAreaV(area, view, size, centre); });
    break;
  }
  case 14: {
    const D3DXVECTOR2 centre(float(gIn->IntIn(-8, kW + 8)), float(gIn->IntIn(-8, kH + 8)));
    const double radius = gIn->Bool() ? double(gIn->IntIn(0, 80)) : gIn->Float();
    const float size = gIn->Bool() ? 10.0f : float(gIn->Float());
    const D3DVIEWPORT9 view = ViewPortValue();
    const double start = gIn->Bool() ? 0.0 : gIn->Float();
    Call("SetWorkingCircle", TExpect::Takes, form, [&] { gMenu->SetWorkingCircle(centre, radius, size, view, start); });
    break;
  }
  case 15: {
    // A draw steps every fade by 20 ms; the hide handler may run.
    gClock->Step(*gIn, kFadeDelay);
    TTrail::Note("quick menu Draw");
    Run(gIn->FailAt(), [&] { gMenu->Draw(&ADX); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after the quick menu's draw");
    break;
  }
  case 16: {
    TZRSlideShowAnimator *anim = gMenu->BackdropAnimator();
    if (!gMenu->MenuItems().empty() && gIn->Bool()) {
      anim = &gMenu->MenuItems()[size_t(gIn->Pick(int(gMenu->MenuItems().size())))]->Animator();
      gMenuStatesSet = true;
    }
    if (anim) AnimatorCall(*anim);
    break;
  }
  case 17:
    switch (gIn->Pick(4)) {
    case 0: gMenu->SetSpace(gIn->Float()); break;
    case 1: gMenu->SetHintDelayMs(gIn->U32()); break;
    case 2: gMenu->SetHintFontID(gIn->Int()); break;
    default: gMenu->SetOnMenuHide(gIn->Nil() ? nullptr : MenuHandler("", "hide")); break;
    }
    break;
  case 18:
    TTrail::Note("free the quick menu");
    {
      // Its hide handler may run as it goes, and see no menu.
      std::unique_ptr<TFastMenu> gone = std::move(gMenu);
      try {
        gone.reset();
      } catch (...) {
        CALLFUZZ_RULE(false, "the quick menu's destructor raised");
      }
    }
    break;
  case 22: {
    // An item's own setters, as a host calls them on an item it holds.
    if (gMenu->MenuItems().empty()) break;
    TFastMenu::TFastMenuItem &item = *gMenu->MenuItems()[size_t(gIn->Pick(int(gMenu->MenuItems().size())))];
    switch (gIn->Pick(9)) {
    case 0: {
      const std::string hint = gIn->Text(40);
      if (!Call("item SetHint", TExpect::Takes, form, [&] { item.SetHint(hint); }).Raised)
        CALLFUZZ_RULE(item.Hint() == hint, "an item's hint is not the one set");
      break;
    }
    case 1: {
      const bool v = gIn->Bool();
      item.SetChecked(v);
      CALLFUZZ_RULE(item.Checked() == v, "an item's check is not the one set");
      break;
    }
    case 2: {
      const bool v = gIn->Bool();
      item.SetDisabled(v);
      CALLFUZZ_RULE(item.Disabled() == v, "an item's disabled flag is not the one set");
      break;
    }
    case 3: {
      const bool v = gIn->Bool();
      item.SetVisible(v);
      CALLFUZZ_RULE(item.Visible() == v, "an item's visible flag is not the one set");
      break;
    }
    case 4:
      item.SetState(TFastMenu::TAnimDir(gIn->Pick(TFastMenu::adDone + 1)));
      gMenuStatesSet = true;
      break;
    case 5: item.SetSelected(gIn->Bool()); break;
    case 6: item.SetTextureIndex(gIn->Int()); break;
    case 7: item.SetCurrentRect(RectValue()); break;
    default: {
      // A rectangle saved comes back over any set since.
      TTrail::Note("item SaveCurrentRect, SetCurrentRect, LoadCurrentRect");
      const TZRDXRect saved = item.CurrentRect();
      item.SaveCurrentRect();
      item.SetCurrentRect(RectValue());
      item.LoadCurrentRect();
      const TZRDXRect &back = item.CurrentRect();
      CALLFUZZ_RULE(std::memcmp(&back, &saved, sizeof saved) == 0, "a saved rectangle does not come back");
      break;
    }
    }
    break;
  }
  case 23: {
    // The menu's clock is the program's; a fade's random start delay stays below 300 ms.
    TTrail::Note("TickSource, RandomDelay");
    CALLFUZZ_RULE(gMenu->TickSource() && gMenu->TickSource()() == gClock->Now() && gMenu->Now() == gClock->Now(),
                  "the quick menu does not keep the tick source it was given");
    CALLFUZZ_RULE(gMenu->RandomDelay() < 300, "a fade's random delay of 300 ms or more");
    break;
  }
  default:
    Settle(ADX);
    break;
  }
}

// ---- The registry, infos, display detectors and settings ------------------------------------------------------

std::vector<std::string> gFamilyNames;
const std::vector<std::string> kTrackerNames = {"Tracker", "Trackerv20", "HikvisionTrackerv20", "SmartMetaData"};
ZRPtr<IZRMotionInfo> gInfos[3];

// What a detector's call may change of an info and of the device: the info's source surface, the device's
// textures.
std::string InfoState(const ZRPtr<IZRMotionInfo> &AInfo) {
  std::ostringstream s;
  if (AInfo) s << AInfo->GetClassName() << " surface " << AInfo->GetSourceSurface();
  s << " | textures " << (DirectXResourceMgr ? DirectXResourceMgr->TextureCount() : -1);
  return s.str();
}

// What a caller sees of a detector: its info, class and values, and the result a plate detector shows.
std::string DetectorState(TZRBaseDisplayDetector &ADetector) {
  std::ostringstream s;
  s << ADetector.ObjectClass() << " info " << ADetector.MotionInfo().Get() << " tag " << ADetector.Tag() << " empty "
    << ADetector.Empty() << " name '" << ADetector.DisplayName() << "'";
  if (auto *plate = dynamic_cast<TZRLPRDisplayDetector *>(&ADetector))
    s << " | plate '" << plate->PlateMsg() << "' colours " << plate->PlateBackColor() << "," << plate->PlateTextColor()
      << " vehicle " << plate->MMRData().Valid << " line '" << plate->InfoText(true) << "'";
  if (auto *reader = dynamic_cast<TZRLPReaderDisplayDetector *>(&ADetector)) {
    s << " | plates";
    for (const TZRPlateData &p : reader->Plates())
      s << " '" << p.FPlate << "' " << p.FHasColorData << " " << p.FPlateBackColor << "," << p.FPlateTextColor;
  }
  return s.str();
}
std::unique_ptr<TZRBaseDisplayDetector> gDetectors[3];
// The device and the link each detector was given.
TZRDirectX *gDetectorDX[3] = {};
TZRBaseDisplayLink *gDetectorLink[3] = {};

std::string ClassName() {
  switch (gIn->Pick(6)) {
  case 0:
    return gIn->Text(24);
  case 1: {
    // A known name cut or bent.
    std::string n = gIn->PickOf(gFamilyNames);
    if (!n.empty()) n.resize(size_t(gIn->Pick(int(n.size()) + 1)));
    if (gIn->Bool()) n += gIn->Bool() ? "v20" : "v";
    return n;
  }
  default:
    return gIn->PickOf(gFamilyNames);
  }
}

// The registry as the start list fills it.
std::string gFullRegistry;

std::string RegistryForm() {
  std::ostringstream s;
  TZRMotionInfoClassList &list = MotionInfoClasses();
  s << list.GetCount() << ":";
  for (int32_t i = 0, n = list.GetCount(); i < n; ++i) s << " " << list.GetItem(i);
  return s.str();
}

// ---- Records as their readers ask for them --------------------------------------------------------------------

// The recording generator's record of every class it writes, and the item names the readers ask for while infos
// are made of them (noted by a name watch over those makings), both made once at start.
struct TTemplate {
  std::string Asked; // the class the record asks for, with its version
  ZRPtr<IZRData> Record;
};
std::vector<TTemplate> gTemplates;
std::vector<std::string> gKeys;
std::set<std::string> *gWatched = nullptr;

void NoteName(std::string_view AName) {
  if (gWatched && !AName.empty()) gWatched->insert(std::string(AName));
}

void MakeTemplates() {
  krv1gen::TClassicScene scene{{}, kW, kH, 3, 0.3};
  scene.Objects = {{1001, "Vehicle", 10, 20, 24, 24}, {1002, "Human", 40, 10, 12, 24}};
  ZRPtr<IZRData> infos = NewZRData();
  krv1gen::AddClassicRecords(scene, *infos);
  krv1gen::AddMoreClassicRecords(scene, *infos);
  krv1gen::AddSecondRecords(scene, *infos);
  krv1gen::AddSecondTrackerRecords(scene, *infos);
  std::set<std::string> names;
  gWatched = &names;
  SetZRDataNameWatch(&NoteName);
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    const ZRPtr<IZRData> record = infos->ReadZRData(i);
    const ZRPtr<IZRData> copy = record->Clone();
    const std::string name = copy->ReadString("Class", "");
    const uint32_t version =
        uint32_t(copy->ReadZRData("Data")->ReadInteger("Version", int32_t(ZRMotionInfoVersion10)));
    gTemplates.push_back({MotionInfoClassNameWithVersion(name, version), record});
    (void)CreateMotionInfo(record->Clone(), nullptr);
  }
  SetZRDataNameWatch(nullptr);
  gWatched = nullptr;
  gKeys.assign(names.begin(), names.end());
}

// A key the readers ask for, one of ANode's own, or any text.
std::string Key(const ZRPtr<IZRData> &ANode) {
  switch (gIn->Pick(4)) {
  case 0:
    return ANode->GetCount() > 0 ? ANode->GetName(gIn->Pick(ANode->GetCount())) : gIn->Text(8);
  case 1:
    return gIn->Text(8);
  default:
    return gKeys.empty() ? gIn->Text(8) : gIn->PickOf(gKeys);
  }
}

// One item of ANode's tree (its "Version" aside) deleted, or written with a value of any type under a key the
// readers ask for.
void Mutate(ZRPtr<IZRData> ANode) {
  for (int depth = 0; depth < 4 && ANode->GetCount() > 0 && gIn->Bool(); ++depth) {
    const int32_t i = gIn->Pick(ANode->GetCount());
    if (ANode->GetDataType(i) != dtZRData) break;
    ANode = ANode->ReadZRData(i);
  }
  const std::string key = Key(ANode);
  if (key == "Version") return;
  switch (gIn->Pick(9)) {
  case 0:
    if (const int32_t i = ANode->IndexOf(key); i >= 0) ANode->Delete(i);
    break;
  case 1: ANode->WriteInteger(key, gIn->Int()); break;
  case 2: ANode->WriteString(key, gIn->Text(64)); break;
  case 3: ANode->WriteBoolean(key, gIn->Bool()); break;
  case 4: ANode->WriteInt64(key, gIn->Int64()); break;
  case 5: ANode->WriteDouble(key, gIn->Float()); break;
  case 6: ANode->WriteUTCTime(key, gIn->Int64()); break;
  case 7: ANode->WriteZRData(key)->WriteInteger(Key(ANode), gIn->Int()); break;
  default: ANode->AddZRData()->WriteString(Key(ANode), gIn->Text(16)); break;
  }
}

// The generator's record of AName (of any class when it writes none), its values changed as the input says.
ZRPtr<IZRData> TemplateRecord(const std::string &AName, uint32_t &AVersion) {
  std::vector<const TTemplate *> of;
  for (const TTemplate &t : gTemplates)
    if (t.Asked == AName) of.push_back(&t);
  const TTemplate &t = of.empty() || gIn->Chance(8) ? gIn->PickOf(gTemplates) : *gIn->PickOf(of);
  ZRPtr<IZRData> record = t.Record->Clone();
  ZRPtr<IZRData> data = record->ReadZRData("Data");
  AVersion = uint32_t(data->ReadInteger("Version", int32_t(ZRMotionInfoVersion10)));
  for (int i = 0, n = gIn->Pick(5); i < n; ++i) Mutate(data);
  return record;
}

// A record of AName: the generator's own with values changed, or its "Data" with a version and a few items the
// families read.
ZRPtr<IZRData> Record(const std::string &AName, uint32_t &AVersion) {
  if (!gTemplates.empty() && gIn->Bool()) return TemplateRecord(AName, AVersion);
  ZRPtr<IZRData> record = NewZRData();
  std::string name = AName;
  AVersion = ZRMotionInfoVersion10;
  if (gIn->Bool() && name.size() > 3 && name.compare(name.size() - 3, 3, "v20") == 0) {
    name.resize(name.size() - 3);
    AVersion = 0x00020000;
  } else if (gIn->Chance(8)) {
    AVersion = gIn->U32();
  }
  record->WriteString("Class", name);
  ZRPtr<IZRData> data = record->WriteZRData("Data");
  data->WriteInteger("Version", int32_t(AVersion));
  if (gIn->Bool()) data->WriteString("Status", gIn->Text(8));
  if (gIn->Bool()) data->WriteString("OSD", gIn->Text(8));
  if (gIn->Bool()) {
    ZRPtr<IZRData> figures = data->WriteZRData(gIn->Bool() ? "Figures" : "Figues");
    // Objects over the middle of the picture or the whole of it, stopped or not, so that the mouse finds them.
    static const char *const kStates[] = {"stopped", "active", "lost", ""};
    for (int i = 0, n = gIn->Pick(3); i < n; ++i) {
      ZRPtr<IZRData> f = figures->AddZRData();
      const int64_t id = gIn->Bool() ? int64_t(gIn->Pick(4)) : gIn->Int64();
      f->WriteInt64("ID", id);
      f->WriteInt64("Figure_Id", id);
      ZRPtr<IZRData> box = f->WriteZRData("BoundingBox");
      const bool whole = gIn->Bool();
      box->WriteInteger("X1", whole ? 0 : gIn->IntIn(0, 5000));
      box->WriteInteger("Y1", whole ? 0 : gIn->IntIn(0, 5000));
      box->WriteInteger("X2", whole ? 10000 : gIn->IntIn(5000, 10000));
      box->WriteInteger("Y2", whole ? 10000 : gIn->IntIn(5000, 10000));
      f->WriteString("FigureState", gIn->PickOf(kStates));
      f->WriteBoolean("Tracked", gIn->Bool());
      f->WriteUTCTime("StopTimeMs", gIn->Int64());
      f->WriteUTCTime("FigureAppearanceTimestamp", gIn->Int64());
    }
  }
  return record;
}

TZRMotionInfoRenderingData View() {
  TZRMotionInfoRenderingData view =
      InitRenderingData(gIn->Chance(4) ? RectValue() : TZRDXRect(0, 0, kW, kH), rt0, gIn->Chance(4));
  view.FMousePos = MenuPoint();
  switch (gIn->Pick(4)) {
  case 0:
    // The middle, where the objects of the records lie.
    view.FMousePos = Point(kW / 2, kH / 2);
    break;
  case 1:
    // A button of a tracker's quick menu.
    for (const auto &detector : gDetectors)
      if (auto *tracker = dynamic_cast<TZRPelluxTrackerDisplayDetector *>(detector.get()))
        if (TFastMenu *menu = tracker->FigureMenu(); menu && !menu->MenuItems().empty()) {
          const D3DXVECTOR2 c = menu->MenuItems()[size_t(gIn->Pick(int(menu->MenuItems().size())))]->CurrentRect().FCenter;
          if (std::isfinite(c.x) && std::isfinite(c.y) && std::fabs(c.x) < 1e6f && std::fabs(c.y) < 1e6f)
            view.FMousePos = Point(int32_t(c.x), int32_t(c.y));
          break;
        }
    break;
  default:
    break;
  }
  return view;
}

// What a host links to a tracker's detector: its jumps do as the input says, the detector that sent one going
// (its slot emptied) among them.
class TFuzzLink : public TZRTrackerDisplayLink {
public:
  void JumpToAppearance(TZRBaseDisplayDetector *ASender, TUTCTime) override { Jump(ASender, "appearance"); }
  void JumpToStop(TZRBaseDisplayDetector *ASender, TUTCTime) override { Jump(ASender, "stop"); }

private:
  static void Jump(TZRBaseDisplayDetector *ASender, const char *AWhat) {
    AsCaller([&] {
      const TDeed deed = PickDeed(*gIn);
      TTrail::Note(std::string("  jump to ") + AWhat + ": " + DeedName(deed));
      Effect(deed);
      switch (deed) {
      case TDeed::RemoveOther:
        for (auto &d : gDetectors)
          if (d.get() != ASender) {
            d.reset();
            break;
          }
        break;
      case TDeed::RemoveSelf:
      case TDeed::DropOwner:
        for (auto &d : gDetectors)
          if (d.get() == ASender) d.reset();
        break;
      case TDeed::AddEntry:
        gInfos[gIn->Pick(3)] = nullptr;
        break;
      case TDeed::Raise:
        throw TDeedRaise();
      case TDeed::Reenter: {
        bool repaint = false;
        if (ASender) ASender->OnMouseClick(View(), 0, repaint);
        break;
      }
      default:
        break;
      }
    });
  }
} gLink;

void CheckInfo(const ZRPtr<IZRMotionInfo> &AInfo, const std::string &AAsked) {
  if (!AInfo) return;
  TQuiet q;
  CALLFUZZ_RULE(AInfo->GetClassName() == AAsked, "an info of another class than asked");
  CALLFUZZ_RULE(FindMotionInfoClass(AAsked) != nullptr, "an info of a class nobody registered");
}

// Saved, loaded into new settings of the same name and saved again: the same node.
void CheckSettingsRoundTrip(const std::string &AName, TZRBaseDisplayDetectorSettings &ASettings) {
  TQuiet q;
  const TBytes saved = ASettings.SaveToZRData()->SaveToBytes();
  std::unique_ptr<TZRBaseDisplayDetectorSettings> again = CreateDisplayDetectorSettings(AName);
  ZRPtr<IZRData> node = NewZRData();
  node->LoadFromBytes(saved);
  again->LoadFromZRData(node);
  CALLFUZZ_RULE(again->SaveToZRData()->SaveToBytes() == saved, "settings differ after their node's round trip");
}

std::string gSettingsNames[3];

std::string SettingsForm(TZRBaseDisplayDetectorSettings *ASettings) {
  if (!ASettings) return "(none)";
  const TBytes bytes = ASettings->SaveToZRData()->SaveToBytes();
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// A settings node: the keys of AName's settings (and others) with values of any type, or nothing.
ZRPtr<IZRData> SettingsNode(const std::string &AName) {
  if (gIn->Chance(8)) return nullptr;
  ZRPtr<IZRData> node = NewZRData();
  std::vector<std::string> keys;
  {
    std::unique_ptr<TZRBaseDisplayDetectorSettings> fresh = CreateDisplayDetectorSettings(AName);
    keys = fresh->SaveToZRData()->GetNames();
  }
  keys.push_back(gIn->Bool() || gKeys.empty() ? gIn->Text(8) : gIn->PickOf(gKeys));
  for (const std::string &key : keys) {
    switch (gIn->Pick(6)) {
    case 0: break;
    case 1: node->WriteInteger(key, gIn->Int()); break;
    case 2: node->WriteString(key, gIn->Text(8)); break;
    case 3: node->WriteZRData(key)->WriteBoolean(gIn->Text(4), gIn->Bool()); break;
    default: node->WriteBoolean(key, gIn->Bool()); break;
    }
  }
  return node;
}

// The check mark of the item of AID and AText the detector offers for ASettings now; dcsNoChackable when none.
TZRDisplayMenuItemCheckState CheckOfItem(TZRBaseDisplayDetector &ADetector, TZRBaseDisplayDetectorSettings *ASettings,
                                         int32_t AID, const std::string &AText) {
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  ADetector.OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, ASettings);
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
    if (item && item->GetID() == AID && item->GetText() == AText) return item->GetCheckState();
  }
  return dcsNoChackable;
}

// Every item the detector offers for ASettings (made for the class ASettingsName) restores the settings on a second
// click. With the settings of the detector's own class, as the codec hands them, an option (an item with a check
// mark) changes them on the first click, and the detector then offers it with the other mark; settings of
// another class the items only carry.
void CheckItemsOfDetector(TZRBaseDisplayDetector &ADetector, TZRBaseDisplayDetectorSettings *ASettings,
                          const std::string &ASettingsName) {
  const bool ownSettings = ASettings && ASettingsName == ADetector.ObjectClass();
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  const ZRPtr<TZRDisplayDropDownMenu> parent = gIn->Bool() ? AnyItem() : nullptr;
  TTrail::Note("OnCollectOSDItems");
  ADetector.OnCollectOSDItems(parent ? ZRPtr<IZRDisplayDropDownMenu>(parent.Get())
                                     : CreateRootDropDownItem("", 0, false, nullptr),
                              *items, ASettings);
  TQuiet q;
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> item = items->GetItem(i).As<IZRDisplayDropDownMenu>();
    CALLFUZZ_RULE(item, "a detector offered an entry that is no menu item");
    if (!ASettings || item->GetData() != ASettings) continue;
    const std::string before = SettingsForm(ASettings);
    const TZRDisplayMenuItemCheckState check = item->GetCheckState();
    TTrail::Note("click on the item " + item->GetText());
    item->OnClick();
    // Items that open forms or lists (no picker here) change nothing; option items change their setting.
    if (ownSettings && check != dcsNoChackable) {
      CALLFUZZ_RULE(SettingsForm(ASettings) != before, "one click on an option changed no setting");
      CALLFUZZ_RULE(CheckOfItem(ADetector, ASettings, item->GetID(), item->GetText()) ==
                        (check == dcsChecked ? dcsNonChecked : dcsChecked),
                    "one click on an option left its check mark as it was");
    }
    item->OnClick();
    CALLFUZZ_RULE(SettingsForm(ASettings) == before, "two clicks on an option did not restore its settings");
  }
}

void DrawInfoToTexture(TZRDirectX &ADX);

// What a detector keeps of what it was given, and what it offers: a detector with display options to offer
// says it uses a sub-menu; the base detector takes no click and leaves the repaint flag as it was.
void DetectorReads(int ASlot) {
  TZRBaseDisplayDetector *detector = gDetectors[ASlot].get();
  if (!detector) return;
  TTrail::Note("detector reads " + detector->ObjectClass());
  TQuiet q;
  CALLFUZZ_RULE(detector->DirectX() == gDetectorDX[ASlot], "a detector does not keep the device it was made for");
  CALLFUZZ_RULE(detector->DisplayLink() == gDetectorLink[ASlot], "a detector does not keep the link it was given");
  std::unique_ptr<TZRBaseDisplayDetectorSettings> own = CreateDisplayDetectorSettings(detector->ObjectClass());
  ZRPtr<TZRInterfaceList> items = NewInterfaceList();
  detector->OnCollectOSDItems(CreateRootDropDownItem("", 0, false, nullptr), *items, own.get());
  const bool subMenu = detector->GetUsePopUpSubMenu();
  if (items->GetCount() > 0) CALLFUZZ_RULE(subMenu, "a detector offers display options but no sub-menu for them");
  if (typeid(*detector) == typeid(TZRBaseDisplayDetector)) {
    const bool repaint = gIn->Bool();
    bool flag = repaint;
    CALLFUZZ_RULE(!detector->OnMouseClick(View(), TShiftState(gIn->U16()), flag) && flag == repaint,
                  "the base detector took a click or changed the repaint flag");
  }
  // The fonts an on-screen-display detector keeps for its records' texts: no more than its bound, each one made.
  if (auto *osd = dynamic_cast<TZRPelluxOSDDisplayDetector *>(detector))
    CALLFUZZ_RULE(osd->Fonts().Count() <= TZRFontCache::MaxFonts && size_t(osd->Fonts().FontsMade()) >= osd->Fonts().Count(),
                  "a detector keeps more fonts than its bound, or more than it made");
}

// One Boolean option of a settings class of the program's own, its rows made as a caller makes them.
struct TRowSettings {
  bool A = false, B = false;
};

// The tables beside the registry: the detector-configuration converters of the families, an age group's node,
// and setting rows made at run time.
void TableCalls() {
  switch (gIn->Pick(3)) {
  case 0: {
    const std::string name = ClassName();
    TTrail::Note("FindDetectorConfigConverter " + name);
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(name);
    const bool found = FindDetectorConfigConverter(name) != nullptr;
    // Converters come from the families only: one is found for a family that has one, and none for a name
    // that is no family's.
    if (family && family->ConfigConverter) CALLFUZZ_RULE(found, "a family's converter is not found by its name");
    if (!family) CALLFUZZ_RULE(!found, "a converter found for a name that is no family's");
    break;
  }
  case 1: {
    TQFTAgeGroup group;
    group.Lo = gIn->Int();
    group.Hi = gIn->Int();
    const int32_t age = gIn->IntIn(-1, 256);
    TTrail::Note("age group " + std::to_string(group.Lo) + ".." + std::to_string(group.Hi));
    ZRPtr<IZRData> record = NewZRData();
    record->WriteZRData("AgeGroup")->Assign(group.SaveToZRData());
    TQFTAgeGroup read{-5, -5};
    CALLFUZZ_RULE(ReadAgeGroup(age, record, read) && read.Lo == group.Lo && read.Hi == group.Hi,
                  "an age group read back from its node differs");
    break;
  }
  default: {
    // Two rows of any keys, defaults and load defaults: saved and loaded the settings come back; a node
    // without a row's key gives its load default.
    const std::string keyA = gIn->Bool() ? "A" : gIn->Text(6), keyB = gIn->Bool() ? "B" : gIn->Text(6);
    const bool defaultA = gIn->Bool(), defaultB = gIn->Bool(), loadB = gIn->Bool();
    const TZRBoolSettingRow<TRowSettings> rows[] = {
        TZRBoolSettingRow<TRowSettings>(keyA.c_str(), &TRowSettings::A, defaultA, "A", 1),
        TZRBoolSettingRow<TRowSettings>(keyB.c_str(), &TRowSettings::B, defaultB).WithLoadDefault(loadB)};
    TTrail::Note("setting rows '" + keyA + "' '" + keyB + "'");
    TRowSettings settings;
    SetSettingDefaults<TRowSettings>(settings, rows);
    CALLFUZZ_RULE(settings.A == defaultA && settings.B == defaultB, "rows set other defaults than theirs");
    settings.A = gIn->Bool();
    settings.B = gIn->Bool();
    ZRPtr<IZRData> node = NewZRData();
    SaveSettingRows<TRowSettings>(settings, rows, *node);
    TRowSettings loaded{!settings.A, !settings.B};
    LoadSettingRows<TRowSettings>(loaded, rows, node);
    // A node's keys are C strings matched without regard to ASCII letter case: keys that match are one key.
    const auto sameKey = [](const std::string &AA, const std::string &AB) {
      const std::string a = AA.c_str(), b = AB.c_str();
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
      });
    };
    if (!sameKey(keyA, keyB))
      CALLFUZZ_RULE(loaded.A == settings.A && loaded.B == settings.B, "rows saved and loaded differ");
    TRowSettings empty{!defaultA, !loadB};
    LoadSettingRows<TRowSettings>(empty, rows, NewZRData());
    CALLFUZZ_RULE(empty.A == defaultA && empty.B == loadB, "a node without the rows' keys gave other than their load defaults");
    break;
  }
  }
}

void RegistryCall(TZRDirectX &ADX) {
  const int slot = gIn->Pick(3);
  switch (gIn->Pick(20)) {
  case 0:
  case 1: {
    const std::string name = ClassName();
    uint32_t version = 0;
    const ZRPtr<IZRData> record = Record(name, version);
    const std::string asked = MotionInfoClassNameWithVersion(record->ReadString("Class", ""), version);
    ZRPtr<IZRMotionInfo> info;
    Call("CreateMotionInfo", TExpect::Takes, RegistryForm, [&] { info = CreateMotionInfo(record, nullptr); });
    CheckInfo(info, asked);
    gInfos[slot] = info;
    break;
  }
  case 2: {
    // An info made by its frame on first request, beside a tracker record.
    uint32_t version = 0;
    const TGUID id = gIn->Bool() ? TrackerDetectorID : TGUID{gIn->U32(), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ZRPtr<IZRData> frameRecord = NewZRData();
    frameRecord->WriteInteger("FrameID", 1);
    frameRecord->WriteBoolean("KeyFrame", true);
    ZRPtr<IZRData> infos = frameRecord->WriteZRData("MotionInfos");
    // Under the tracker's ID a tracker's record, or any other: one that asks for the tracker's info while it is
    // made finds none.
    const std::string name = id == TrackerDetectorID && gIn->Bool() ? gIn->PickOf(kTrackerNames) : ClassName();
    infos->WriteZRData(id, Record(name, version));
    if (id != TrackerDetectorID && gIn->Bool()) {
      uint32_t trackerVersion = 0;
      infos->WriteZRData(TrackerDetectorID, Record(gIn->Bool() ? "Tracker" : "Trackerv20", trackerVersion));
    }
    TGUID site{}, camera{};
    TTrail::Note("frame info");
    const ZRPtr<IZRVideoFrame> frame = CreateVideoFrameFromZRData(GetVideoFramePool(), frameRecord, site, camera, nullptr,
                                                                  0, 0, false, 0, 0, 0.0, nullptr);
    if (frame) gInfos[slot] = frame->GetMotionInfos().GetMotionInfo(id).As<IZRMotionInfo>();
    break;
  }
  case 3: {
    const ZRPtr<IZRMotionInfo> info = gInfos[slot];
    if (!info) break;
    TTrail::Note("info calls");
    (void)info->Checkable();
    (void)info->ContainDataToDraw();
    info->SetSourceSourface(gIn->Int());
    (void)info->GetSourceSurface();
    (void)info->GetMaskBound();
    info->SetRenderFigureOption(gIn->Enum<TZRRenderFigureOption>(0, rfoNoLocalize), gIn->Bool());
    const double alpha = gIn->Float();
    info->SetAlpha(alpha);
    if (const auto *own = dynamic_cast<const TZRMotionInfo *>(info.Get())) {
      // The alpha as given (a NaN stays one), and the class the info was made of.
      CALLFUZZ_RULE(own->Alpha() == alpha || (std::isnan(alpha) && std::isnan(own->Alpha())),
                    "an info does not keep the alpha it was given");
      CALLFUZZ_RULE(FindMotionInfoClass(info->GetClassName()) == &own->Class(),
                    "an info's class is not the one registered under its name");
    }
    const uint32_t count = info->GetKorviFigureCount();
    const int32_t index = gIn->Int();
    TZRFigure *figure = info->GetKorviFigureByIndex(index);
    // The classic plate info hands out its one figure for any index.
    if ((index < 0 || uint32_t(index) >= count) && info->GetClassName() != "AlarmDetectorLicensePlateRecognition")
      CALLFUZZ_RULE(figure == nullptr, "a figure past either end of " + info->GetClassName());
    break;
  }
  case 4: {
    // The switches an info holds, every value of their enumerations and past each end.
    const ZRPtr<IZRMotionInfo> info = gInfos[slot];
    if (!info) break;
    TTrail::Note("info options");
    if (const ZRPtr<IZRClassicInfo> classic = info.As<IZRClassicInfo>()) {
      const auto option = gIn->Enum<TZRClassicOption>(0, 31);
      const bool value = gIn->Bool();
      classic->SetOption(option, value);
      (void)classic->Option(option);
    }
    if (const ZRPtr<IZRSecondInfo> second = info.As<IZRSecondInfo>()) {
      const auto option = gIn->Enum<TZRSecondOption>(0, 31);
      second->SetOption(option, gIn->Bool());
      (void)second->Option(option);
    }
    break;
  }
  case 5: {
    const ZRPtr<IZRMotionInfo> info = gInfos[slot];
    if (!info) break;
    TTrail::Note("info Draw");
    Run(gIn->FailAt(), [&] { info->Draw(gIn->Chance(8) ? nullptr : &ADX, View()); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after an info's draw");
    break;
  }
  case 6: {
    const std::string name = gIn->Bool() ? ClassName() : std::string();
    const ZRPtr<IZRMotionInfo> info = gIn->Nil() ? nullptr : gInfos[gIn->Pick(3)];
    TTrail::Note("CreateDisplayDetector " + name);
    const TGUID id{gIn->U32(), 0, 0, {}};
    const int32_t surface = gIn->Int();
    TZRDirectX *dx = gIn->Chance(8) ? nullptr : &ADX;
    std::unique_ptr<TZRBaseDisplayDetector> made;
    // A creation that raises leaves the info and the device's textures as they were. A detector made for its
    // info's class must be made; a constructor given another class's info, or none, or no device, may refuse.
    const bool matched = name.empty() || (info && dx && info->GetClassName() == name);
    Call("CreateDisplayDetector", EitherIf(!matched), [&] { return InfoState(info); }, [&] {
      made = name.empty() ? CreateDisplayDetectorForMotionInfo(id, info, surface, &ADX)
                          : CreateDisplayDetector(id, name, info, surface, dx);
    });
    if (!made) break;
    gDetectorDX[slot] = name.empty() ? &ADX : dx;
    gDetectorLink[slot] = gIn->Bool() ? &gLink : nullptr;
    if (gDetectorLink[slot]) made->SetDisplayLink(&gLink);
    // A plate detector's hold on the units' clock as its own tick source, or on the platform's tick count.
    if (gIn->Bool()) {
      if (auto *plate = dynamic_cast<TZRLPRDisplayDetector *>(made.get())) plate->SetTickSource(gClock->Source());
      if (auto *reader = dynamic_cast<TZRLPReaderDisplayDetector *>(made.get())) reader->SetTickSource(gClock->Source());
    }
    {
      TQuiet q;
      CALLFUZZ_RULE(made->ObjectClass() == (info ? info->GetClassName() : std::string()),
                    "a detector takes its info's class");
    }
    gDetectors[slot] = std::move(made);
    break;
  }
  case 7: {
    TZRBaseDisplayDetector *detector = gDetectors[slot].get();
    if (!detector) break;
    // A new result of the detector's own class half the time (the generator's record of it, its values
    // changed), as the codec hands a detector each frame's info; else any info or none.
    ZRPtr<IZRMotionInfo> info;
    if (gIn->Bool() && !detector->ObjectClass().empty()) {
      uint32_t version = 0;
      info = CreateMotionInfo(TemplateRecord(detector->ObjectClass(), version), nullptr);
    } else {
      info = gIn->Nil() ? nullptr : gInfos[gIn->Pick(3)];
    }
    // An info of the detector's own class (or none) must be taken; a detector may refuse another class's info,
    // which no factory pairs with it.
    const bool own = !info || info->GetClassName() == detector->ObjectClass();
    Call("detector UpDate", EitherIf(!own), [&] { return DetectorState(*detector) + " | " + InfoState(info); },
         [&] { detector->UpDate(info, gIn->Int()); });
    break;
  }
  case 8: {
    TZRBaseDisplayDetector *detector = gDetectors[slot].get();
    if (!detector) break;
    const TUTCTime stamp = gIn->Int64();
    detector->SetTimeStamp(stamp);
    CALLFUZZ_RULE(detector->TimeStamp() == stamp, "a detector does not keep the time it was given");
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note("detector Draw " + detector->ObjectClass() +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    Run(failAt, [&] { detector->Draw(&ADX, View(), AnySettings()); });
    CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a detector's draw");
    break;
  }
  case 9: {
    TZRBaseDisplayDetector *detector = gDetectors[slot].get();
    if (!detector) break;
    TTrail::Note("detector mouse");
    bool repaint = gIn->Bool();
    const TShiftState shift = TShiftState(gIn->U16());
    Run(gIn->FailAt(), [&] {
      if (gIn->Bool())
        detector->OnMouseMove(View(), shift, repaint);
      else
        (void)detector->OnMouseClick(View(), shift, repaint);
    });
    // A click's jump may have let the detector go.
    detector = gDetectors[slot].get();
    if (!detector) break;
    detector->SetAlpha(gIn->Float());
    (void)detector->UsePopUpSubMenu();
    break;
  }
  case 10: {
    TZRBaseDisplayDetector *detector = gDetectors[slot].get();
    if (!detector) break;
    const int s = gIn->Pick(3);
    CheckItemsOfDetector(*detector, gSettings[s].get(), gSettingsNames[s]);
    break;
  }
  case 11: {
    const std::string name = ClassName();
    TTrail::Note("CreateDisplayDetectorSettings " + name);
    gSettings[slot] = CreateDisplayDetectorSettings(name);
    gSettingsNames[slot] = name;
    CheckSettingsRoundTrip(name, *gSettings[slot]);
    break;
  }
  case 12: {
    TZRBaseDisplayDetectorSettings *settings = gSettings[slot].get();
    if (!settings) break;
    const ZRPtr<IZRData> node = SettingsNode(gSettingsNames[slot]);
    Call("settings LoadFromZRData", TExpect::Takes, [&] { return SettingsForm(settings); }, [&] { settings->LoadFromZRData(node); });
    CheckSettingsRoundTrip(gSettingsNames[slot], *settings);
    break;
  }
  case 13: {
    // The switches a settings object holds, every value of their enumerations and past each end.
    TZRBaseDisplayDetectorSettings *settings = gSettings[slot].get();
    if (!settings) break;
    TTrail::Note("settings options");
    if (auto *classic = dynamic_cast<TZRClassicSettings *>(settings)) {
      const auto option = gIn->Enum<TZRClassicOption>(0, 31);
      classic->SetValue(option, gIn->Bool());
      (void)classic->Value(option);
    }
    if (auto *second = dynamic_cast<TZRSecondSettingValues *>(settings)) {
      const auto option = gIn->Enum<TZRSecondOption>(0, 31);
      second->SetValue(option, gIn->Bool());
      (void)second->Value(option);
    }
    CheckSettingsRoundTrip(gSettingsNames[slot], *settings);
    break;
  }
  case 14: {
    const std::string name = ClassName();
    TTrail::Note("lookups " + name);
    const TZRMotionInfoClass *cls = FindMotionInfoClass(name);
    const TZRAnalyticsFamily *family = FindAnalyticsFamily(name);
    if (cls) CALLFUZZ_RULE(family && MotionInfoClassOf(*family) == cls, "a registered class without its family");
    (void)MotionInfoClassNameWithVersion(name, gIn->U32());
    break;
  }
  case 15: {
    // A detector's own setters, as the codec calls them on a detector it holds.
    TZRBaseDisplayDetector *detector = gDetectors[slot].get();
    if (!detector) break;
    switch (gIn->Pick(4)) {
    case 0: {
      const ZRPtr<IZRMotionInfo> info = gIn->Nil() ? nullptr : gInfos[gIn->Pick(3)];
      TTrail::Note("detector SetMotionInfo");
      detector->SetMotionInfo(info);
      CALLFUZZ_RULE(detector->MotionInfo() == info, "a detector does not hold the info it was given");
      break;
    }
    case 1: {
      const std::string name = gIn->Text(64);
      if (!Call("detector SetDisplayName", TExpect::Takes, [&] { return DetectorState(*detector); },
                [&] { detector->SetDisplayName(name); })
               .Raised)
        CALLFUZZ_RULE(detector->DisplayName() == name, "a detector's name is not the one set");
      break;
    }
    case 2: {
      const bool empty = gIn->Bool();
      TTrail::Note("detector SetEmpty");
      detector->SetEmpty(empty);
      CALLFUZZ_RULE(detector->Empty() == empty, "a detector's empty flag is not the one set");
      break;
    }
    default: {
      const int32_t tag = gIn->Int();
      TTrail::Note("detector SetTag");
      detector->SetTag(tag);
      CALLFUZZ_RULE(detector->Tag() == tag, "a detector's tag is not the one set");
      break;
    }
    }
    break;
  }
  case 16: {
    // A tracker's scene as a host drives it: a stopped object over the whole picture, the mouse on it, the
    // frame drawn (the quick menu shows on the object) and a click on one of its buttons, whose jump the link
    // takes.
    TTrail::Note("tracker scene");
    ZRPtr<IZRData> record = NewZRData();
    record->WriteString("Class", gIn->Bool() ? "Tracker" : "HikvisionTracker");
    ZRPtr<IZRData> data = record->WriteZRData("Data");
    data->WriteInteger("Version", 0x00020000);
    ZRPtr<IZRData> figure = data->WriteZRData("Figures")->AddZRData();
    figure->WriteInt64("ID", 4);
    ZRPtr<IZRData> box = figure->WriteZRData("BoundingBox");
    box->WriteInteger("X1", 0);
    box->WriteInteger("Y1", 0);
    box->WriteInteger("X2", 10000);
    box->WriteInteger("Y2", 10000);
    figure->WriteString("FigureState", "stopped");
    figure->WriteBoolean("Tracked", true);
    const ZRPtr<IZRMotionInfo> info = CreateMotionInfo(record, nullptr);
    if (!info) break;
    gInfos[slot] = info;
    std::unique_ptr<TZRBaseDisplayDetector> &detector = gDetectors[slot];
    detector.reset();
    Call("CreateDisplayDetectorForMotionInfo", TExpect::Takes, [&] { return InfoState(info); },
         [&] { detector = CreateDisplayDetectorForMotionInfo(TrackerDetectorID, info, -1, &ADX); });
    if (!detector) break;
    gDetectorDX[slot] = &ADX;
    gDetectorLink[slot] = &gLink;
    detector->SetDisplayLink(&gLink);
    TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
    view.FMousePos = Point(kW / 2, kH / 2);
    for (int step = 0; step < 3 && detector; ++step) {
      bool repaint = false;
      Run(gIn->FailAt(), [&] { detector->OnMouseMove(view, TShiftState(gIn->Chance(2) ? 0 : 0xFFFF), repaint); });
      if (detector)
        Call("tracker UpDate", TExpect::Takes, [&] { return DetectorState(*detector) + " | " + InfoState(info); },
             [&] { detector->UpDate(info, -1); });
      if (detector) Run(gIn->FailAt(), [&] { detector->Draw(&ADX, view, AnySettings()); });
      CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a tracker's draw");
    }
    auto *tracker = dynamic_cast<TZRPelluxTrackerDisplayDetector *>(detector.get());
    if (!tracker || !tracker->FigureMenu() || tracker->FigureMenu()->MenuItems().empty()) break;
    const TFastMenu &menu = *tracker->FigureMenu();
    const D3DXVECTOR2 c = menu.MenuItems()[size_t(gIn->Pick(int(menu.MenuItems().size())))]->CurrentRect().FCenter;
    TZRMotionInfoRenderingData click = view;
    click.FMousePos = Point(int32_t(c.x), int32_t(c.y));
    bool repaint = false;
    TTrail::Note("click on the tracker's quick menu");
    Run(gIn->FailAt(), [&] { (void)detector->OnMouseClick(click, 0, repaint); });
    break;
  }
  case 17:
    DrawInfoToTexture(ADX);
    break;
  case 18:
    DetectorReads(slot);
    break;
  case 19:
    TableCalls();
    break;
  default: {
    // The start list again. It is a step of a program's start, which a failure undoes as a whole and takes
    // again from the beginning: a start that failed part way is made whole by the next one.
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note(failAt ? "RegisterAnalyticsUnits [allocation " + std::to_string(failAt) + " fails]"
                        : "RegisterAnalyticsUnits");
    if (Run(failAt, [] { RegisterAnalyticsUnits(); }).Raised) RegisterAnalyticsUnits();
    CALLFUZZ_RULE(RegistryForm() == gFullRegistry, "the start list did not fill the registry afresh");
    break;
  }
  }
}

// ---- Waits that end ------------------------------------------------------------------------------------------

// The longest any unit waits: a fade's delay and steps, the quick menu's hint delay, the plate detectors' holds.
uint64_t LongestWait() {
  uint64_t longest = std::max<uint64_t>({kFadeDelay + 20 * kFadeDraws, TZRLPReaderDisplayDetector::PlateHoldMs,
                                         TZRLPRDisplayDetector::ResultHoldTime});
  if (gMenu) longest = std::max<uint64_t>(longest, gMenu->HintDelayMs());
  return longest;
}

// The clock moved past every wait, and every unit drawn as its owner draws it: whatever a unit started (a fade,
// a hide, a plate's hold) has ended. The handlers do nothing meanwhile, so what ends is the units' own doing.
void Settle(TZRDirectX &ADX) {
  TTrail::Note("settle: the clock past every wait, every unit drawn");
  TQuiet q;
  gClock->Settle(LongestWait());
  // A fade starts at the draw that meets its item's new state, waits out its delay, then steps 20 ms a draw.
  for (int i = 0; i < kFadeDraws && gMenu && gMenu->Visible(); ++i) {
    const TOutcome r = Run(0, [&] { gMenu->Draw(&ADX); });
    CALLFUZZ_RULE(!r.Raised, "the quick menu's draw raised \"" + r.What + "\" without a failed allocation");
    gClock->Settle(kFadeDelay);
  }
  if (gMenu && !gMenuStatesSet) {
    CALLFUZZ_RULE(!(gMenu->Hiding() && gMenu->Visible()), "the quick menu still hiding once its fades had ended");
    if (gMenu->Visible())
      for (const TFastMenu::TFastMenuItem *item : gMenu->MenuItems())
        CALLFUZZ_RULE(item->State() != TFastMenu::adStart && item->State() != TFastMenu::adStop &&
                          item->State() != TFastMenu::adAnimStop,
                      "a quick-menu item of " + item->Name() + " still between states once its fade had ended");
  }
  // A plate stays shown for its hold after the last valid result, not longer: drawn with an info that holds
  // none once the hold is over, a plate detector shows no plate.
  const TZRMotionInfoRenderingData view = InitRenderingData(TZRDXRect(0, 0, kW, kH), rt0, false);
  for (auto &d : gDetectors) {
    if (auto *plate = dynamic_cast<TZRLPRDisplayDetector *>(d.get())) {
      const ZRPtr<IZRPlateRecogInfo> info = plate->MotionInfo().As<IZRPlateRecogInfo>();
      if (!info || info->Valid()) continue;
      if (Run(0, [&] { plate->Draw(&ADX, view, nullptr); }).Raised) continue;
      CALLFUZZ_RULE(plate->PlateMsg().empty(), "a plate still shown past its hold: '" + plate->PlateMsg() + "'");
    } else if (auto *reader = dynamic_cast<TZRLPReaderDisplayDetector *>(d.get())) {
      const ZRPtr<IZRLPReaderInfo> info = reader->MotionInfo().As<IZRLPReaderInfo>();
      if (!info || info->Valid()) continue;
      if (Run(0, [&] { reader->Draw(&ADX, view, nullptr); }).Raised) continue;
      CALLFUZZ_RULE(reader->Plates().empty() || reader->Plates().front().FPlate.empty(),
                    "a read plate still shown past its hold: '" + reader->Plates().front().FPlate + "'");
    }
  }
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after the units' draws");
}

// ---- Infos drawn into a texture the caller gives --------------------------------------------------------------

TZRDirectX *gForeign = nullptr;

// The live records but the textures of the pools the infos fill (a cache that outlasts one drawing).
std::string RecordsForm(TZRDirectX &ADX) {
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  std::set<int32_t> pooled;
  for (TZRDirectX *device : {&ADX, gForeign})
    if (TZRTexturePool *pool = mgr->GetTexturePool("SimpleMotion" + std::to_string(device->Adapter())))
      for (int32_t id : pool->TextureIDs()) pooled.insert(id);
  std::string s = "stack " + std::to_string(ADX.RenderTargetStackCount()) + ", records";
  for (int32_t i = 0; PZRDirectXTexture t = mgr->GetTexture(i); ++i)
    if (!t->Deleted && !pooled.count(i)) s += " t" + std::to_string(i);
  for (int32_t i = 0; PZRDirectXSurface f = mgr->GetSurface(i); ++i)
    if (!f->Deleted) s += " s" + std::to_string(i);
  return s;
}

D3DFORMAT TextureFormat() {
  static const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8, D3DFMT_A8, D3DFMT_R5G6B5,
                                      D3DFMT_YUY2, D3DFMT_D24S8};
  return gIn->PickOf(formats);
}
uint32_t TextureUsage() {
  static const uint32_t usages[] = {0, D3DUSAGE_RENDERTARGET, D3DUSAGE_DYNAMIC, D3DUSAGE_DEPTHSTENCIL};
  return gIn->PickOf(usages);
}
int32_t TextureSide() {
  static const int32_t edges[] = {-1, 0, 1, 4096, 65536, INT32_MAX};
  return gIn->Chance(16) ? gIn->PickOf(edges) : gIn->Pick(kW + 1);
}

// The frame the device draws (its back buffer), to tell that a drawing into a texture left it alone.
std::vector<uint8_t> FrameBytes(TZRDirectX &ADX) {
  std::vector<uint8_t> bytes;
  IDirect3DSurface9 *frame = ADX.BackBuffer();
  D3DSURFACE_DESC d{};
  D3DLOCKED_RECT l{};
  if (!frame || frame->GetDesc(&d) != D3D_OK || frame->LockRect(&l, nullptr, D3DLOCK_READONLY) != D3D_OK) return bytes;
  const auto *p = static_cast<const uint8_t *>(l.pBits);
  for (UINT y = 0; y < d.Height; ++y) bytes.insert(bytes.end(), p + size_t(y) * size_t(l.Pitch), p + size_t(y) * size_t(l.Pitch) + size_t(d.Width) * 4);
  frame->UnlockRect();
  return bytes;
}

// The info of a detector of the registry (or of an info slot) drawn into a texture the caller gives: a block
// map into a device texture, the version-2.0 motion layer into a resource manager's texture ID. A drawing
// leaves the stack, the records and the device's states as they were, and raises only when an allocation
// failed.
void DrawInfoToTexture(TZRDirectX &ADX) {
  const int slot = gIn->Pick(3);
  const ZRPtr<IZRMotionInfo> info = gIn->Bool() && gDetectors[slot] ? gDetectors[slot]->MotionInfo() : gInfos[slot];
  if (!info) return;
  TZRDirectXResourceMgr *mgr = DirectXResourceMgr;
  const uint32_t color = gIn->U32();
  const std::string before = RecordsForm(ADX);
  const std::vector<uint8_t> frame = FrameBytes(ADX);
  TOutcome r;
  if (const ZRPtr<IZRBlockMotionInfo> block = info.As<IZRBlockMotionInfo>()) {
    const int32_t w = TextureSide(), h = TextureSide();
    const uint32_t usage = TextureUsage();
    const D3DFORMAT format = TextureFormat();
    const D3DPOOL pool = D3DPOOL(gIn->Pick(4));
    ZRPtr<IDirect3DTexture9> texture;
    if (!gIn->Nil())
      ADX.D3DDevice()->CreateTexture(UINT(w), UINT(h), 1, usage, format, pool, texture.ReleaseAndGetAddressOf(), nullptr);
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note("block map DrawToTexture into " + std::to_string(w) + "x" + std::to_string(h) + " format " +
                 std::to_string(format) + " pool " + std::to_string(pool) + (texture ? "" : " (none made)") +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    r = Run(failAt, [&] { block->DrawToTexture(texture.Get(), color); });
  } else if (const ZRPtr<IZRSimpleMotionInfo> layer = info.As<IZRSimpleMotionInfo>()) {
    int32_t target = -1;
    bool owned = false;
    std::string what;
    switch (gIn->Pick(4)) {
    case 0:
    case 1: {
      const int32_t w = TextureSide(), h = TextureSide();
      const uint32_t usage = TextureUsage();
      const D3DFORMAT format = TextureFormat();
      const D3DPOOL pool = D3DPOOL(gIn->Pick(4));
      TZRDirectX *owner = gIn->Chance(4) ? gForeign : &ADX;
      mgr->CreateTexture(owner, uint32_t(w), uint32_t(h), 1, usage, format, pool, target);
      owned = true;
      what = std::string(owner == &ADX ? "" : "a foreign ") + "texture " + std::to_string(w) + "x" +
             std::to_string(h) + " format " + std::to_string(format) + " pool " + std::to_string(pool) + " usage " +
             std::to_string(usage);
      break;
    }
    case 2: {
      mgr->CreateTexture(&ADX, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target);
      int32_t gone = target;
      mgr->DeleteTexture(gone);
      what = "a deleted texture";
      break;
    }
    default:
      target = gIn->IntIn(-2, 64);
      what = "ID " + std::to_string(target);
      break;
    }
    TZRDirectX *dx = gIn->Chance(8) ? nullptr : &ADX;
    const std::string made = RecordsForm(ADX);
    const uint64_t failAt = gIn->FailAt();
    TTrail::Note("motion layer DrawToTexture into " + what + (dx ? "" : " without a device") +
                 (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
    r = Run(failAt, [&] { layer->DrawToTexture(dx, target, color); });
    const std::string after = RecordsForm(ADX);
    CALLFUZZ_RULE(after == made, "a motion layer's drawing changed the stack or the records\n  before: " + made +
                                     "\n  after:  " + after);
    if (owned && target >= 0) mgr->DeleteTexture(target);
  } else {
    return;
  }
  CALLFUZZ_RULE(!r.Raised || r.FailedAlloc, "a drawing into a texture raised \"" + r.What + "\" without a failed allocation");
  CALLFUZZ_RULE(RecordsForm(ADX) == before, "a drawing into a texture left records behind: " + RecordsForm(ADX) +
                                                " (before: " + before + ")");
  CALLFUZZ_RULE(fuzzdevice::DeviceAtRest(ADX), "the device not at rest after a drawing into a texture");
  CALLFUZZ_RULE(FrameBytes(ADX) == frame, "a drawing into a texture cleared or drew over the device's frame");
}

void ClearWorld() {
  TQuiet q;
  gMenu.reset();
  for (auto &d : gDetectors) d.reset();
  for (auto &i : gInfos) i = nullptr;
  for (auto &d : gDetectorDX) d = nullptr;
  for (auto &l : gDetectorLink) l = nullptr;
  // A destructor's deed may fill a slot again: released until every slot stays empty.
  for (int round = 0; round < 8; ++round)
    for (auto &slot : gItems) slot = nullptr;
  for (auto &s : gSettings) s.reset();
  gShared.clear();
  gWalkers.clear();
  gTextWalk = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterAnalyticsUnits();
  for (const TZRAnalyticsFamily &family : AnalyticsFamilies()) gFamilyNames.push_back(family.Name);
  gFullRegistry = RegistryForm();
  MakeTemplates();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  static fuzzdevice::TFuzzDevice engine("calls_analytics", kW, kH);
  static auto foreign = std::make_unique<TZRDirectX>(nullptr, 1, "Foreign", false, 16, 16, true, false);
  TZRDirectX &dx = *engine.DX;
  gForeign = foreign.get();
  IDirect3DDevice9 *device = dx.D3DDevice();
  device->BeginScene();
  TChoices in(AData, ASize);
  gIn = &in;
  TClock clock;
  gClock = &clock;
  TTrail::Clear();
  // The start list as a program runs it; a call of the input may have left the registry otherwise.
  if (RegistryForm() != gFullRegistry) RegisterAnalyticsUnits();
  for (auto &s : gSettings) s.reset();
  // What the input's objects share: the devices' default-pool objects and the manager's live records (but the
  // textures of the pools the motion layers fill, a cache that outlasts them).
  TBalance balance;
  for (TZRDirectX *d : {&dx, gForeign})
    balance.Count("the default-pool objects of device " + d->Name(),
                  [d] { return int64_t(SoftD3D9::LiveDefaultPoolObjects(d->D3DDevice())); });
  balance.Count("the live fonts", [] { return int64_t(DirectXResourceMgr->FontCount()); });
  balance.Count("the live sprites", [] { return int64_t(DirectXResourceMgr->SpriteCount()); });
  balance.Count("the live effects", [] { return int64_t(DirectXResourceMgr->EffectCount()); });
  // The uses of the shared texture pools: every detector or info that took one has let it go.
  for (const std::string pool : {std::string("PelluxOSD"), "SimpleMotion" + std::to_string(dx.Adapter()),
                                 "SimpleMotion" + std::to_string(gForeign->Adapter())})
    balance.Count("the uses of the texture pool " + pool, [pool] { return int64_t(TexturePoolUseCount(pool)); });
  balance.Start();
  const std::string records = RecordsForm(dx);
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    switch (in.Pick(8)) {
    case 0:
    case 1:
    case 2:
      ItemCall();
      CheckItems();
      break;
    case 3:
    case 4:
    case 5:
      MenuCall(dx);
      CheckMenu();
      break;
    default:
      RegistryCall(dx);
      break;
    }
    // The deeds of one call reach every family.
    CheckItems();
    CheckMenu();
  }
  ClearWorld();
  CheckItems();
  CALLFUZZ_RULE(gLiveItems.empty(), "menu items left alive after every reference went");
  // The scene ends first: a device keeps a scene's clears and draws, and the targets they write to, until then.
  device->EndScene();
  balance.Check("once the input's objects are gone and its scene has ended");
  CALLFUZZ_RULE(RecordsForm(dx) == records, "records left behind: " + RecordsForm(dx) + " (at the start: " + records + ")");
  gClock = nullptr;
  gIn = nullptr;
  return 0;
}
