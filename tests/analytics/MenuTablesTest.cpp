// The menu-item model as a caller meets it: a collection of sub-items (the first, one that replaces it, one
// that merges entries of one ID) and Assign made whole or not at all when an allocation fails; every handler a
// caller sets (the item's click, the parent's sub-item click, the collect handler) dropping the menu, calling
// back into it or raising; and the item's states (closed, open, collecting again) under every call.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/ZRDisplayMenu.h"
#include "analytics/ZRTrackerInfo.h"
#include "tests/AllocFailure.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace menu_tables_test {

namespace {

ZRPtr<IZRDisplayDropDownMenu> ItemAt(TZRInterfaceList &AItems, int32_t AIndex) {
  return AItems.GetItem(AIndex).As<IZRDisplayDropDownMenu>();
}
TZRDisplayDropDownMenu &Of(const ZRPtr<IZRDisplayDropDownMenu> &AItem) {
  return dynamic_cast<TZRDisplayDropDownMenu &>(*AItem);
}

// What a caller can see of an item and its sub-items.
struct TView {
  struct TSub {
    IZRDisplayDropDownMenu *Item;
    int32_t ID;
    std::string Text;
    TZRBaseDisplayDetectorSettings *Data;
    TZRDisplayMenuItemCheckState Check;
    bool AlwaysLast;
    TZRDisplayDropDownMenu *Parent;
    bool operator==(const TSub &) const = default;
  };
  std::vector<TSub> Subs;
  std::string Longest;
  bool Expanded;
  bool ReCollecting;
  int32_t Selected;
  bool operator==(const TView &) const = default;
};
TView ViewOf(TZRDisplayDropDownMenu &AItem) {
  TView v{{}, AItem.LongestSubItemText(), AItem.GetExpanded(), AItem.GetReCollecting(), AItem.GetSelectedSubItemIndex()};
  for (int32_t i = 0; i < AItem.SubItems().GetCount(); ++i) {
    const ZRPtr<IZRDisplayDropDownMenu> sub = ItemAt(AItem.SubItems(), i);
    v.Subs.push_back({sub.Get(), sub->GetID(), sub->GetText(), sub->GetData(), sub->GetCheckState(),
                      sub->GetAlwaysLast(), Of(sub).Parent()});
  }
  return v;
}

// Texts long enough to live outside the string object, so copying them allocates.
std::string Long(const std::string &AText) { return AText + " - a caption longer than any short string"; }

// A root whose collect handler gives the items AWanted names, made anew at every collection: (ID, text) pairs,
// entries of one ID merging into the first of them.
using TItemList = std::vector<std::pair<int32_t, std::string>>;
ZRPtr<TZRDisplayDropDownMenu> Root(const TItemList *&AWanted, TZRBaseDisplayDetectorSettings *AData) {
  return ZRPtr<TZRDisplayDropDownMenu>(new TZRDisplayDropDownMenu(
      nullptr, 0, "root", dcsNoChackable, nullptr,
      [&AWanted, AData](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
        for (const auto &[id, text] : *AWanted) {
          ZRPtr<IZRDisplayDropDownMenu> item = CreateSettingsCheckItem(
              Long(text), id, AData, dcsChecked, [](const ZRPtr<IZRDisplayDropDownMenu> &) {});
          item->SetAlwaysLast(id == 2);
          AItems.Add(ZRPtr<IInterface>(item));
        }
      },
      true, true));
}

} // namespace

// ---- Failed allocations -----------------------------------------------------------------------------------

// The first collection, one that replaces it, and one whose entries merge: each that meets a failed allocation
// leaves the sub-items, their parent, the longest text and the flags as they were, and leaks nothing.
TEST(MenuTables, ACollectionIsTakenWholeOrNotAtAll) {
  TZRTrackerDisplayDetectorSettings settings;
  const TItemList first{{1, "one"}, {2, "two"}, {3, "three"}};
  const TItemList second{{5, "five"}, {2, "two again"}, {6, "the longest of them all"}, {7, "seven"}};
  const TItemList merging{{1, "one"}, {1, "one merged"}, {2, "two"}, {1, "one merged twice"}};
  const TItemList *items = &first;
  ZRPtr<TZRDisplayDropDownMenu> root = Root(items, &settings);
  // Closed, nothing collected yet: Expand.
  TView before = ViewOf(*root);
  uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { root->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false); },
      [&] { EXPECT_TRUE(ViewOf(*root) == before); });
  EXPECT_GT(failures, 0u);
  ASSERT_EQ(root->SubItems().GetCount(), 3);
  // Open: ReCollect in place with another set, then with one whose entries merge.
  for (const TItemList *next : {&second, &merging}) {
    items = next;
    before = ViewOf(*root);
    failures = test_support::ExpectFailedAllocationsChangeNothing(
        [&] { root->ReCollect(); }, [&] { EXPECT_TRUE(ViewOf(*root) == before); });
    EXPECT_GT(failures, 0u);
  }
  // The last collection as a collection that met no failure makes it.
  const TView got = ViewOf(*root);
  ASSERT_EQ(got.Subs.size(), 2u);
  EXPECT_EQ(got.Subs[0].ID, 1);
  EXPECT_EQ(got.Subs[0].Text, Long("one merged twice"));
  EXPECT_EQ(got.Subs[1].Text, Long("two"));
  EXPECT_EQ(got.Longest, Long("one merged twice"));
  for (const TView::TSub &sub : got.Subs) EXPECT_EQ(sub.Parent, root.Get());
  EXPECT_TRUE(got.Expanded);
  EXPECT_FALSE(got.ReCollecting);
}

// Clear with its items: the sub-items leave and no longer name the item as their parent, both or neither, however
// the allocations go.
TEST(MenuTables, ClearLetsGoOfTheSubItemsAndTheirParentTogether) {
  TZRTrackerDisplayDetectorSettings settings;
  const TItemList three{{1, "one"}, {2, "two"}, {3, "three"}};
  const TItemList *items = &three;
  ZRPtr<TZRDisplayDropDownMenu> root = Root(items, &settings);
  root->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
  const TView before = ViewOf(*root);
  ASSERT_EQ(before.Subs.size(), 3u);
  std::vector<ZRPtr<IZRDisplayDropDownMenu>> held;
  for (int32_t i = 0; i < 3; ++i) held.push_back(ItemAt(root->SubItems(), i));
  test_support::ExpectFailedAllocationsChangeNothing([&] { root->Clear(true); },
                                                     [&] { EXPECT_TRUE(ViewOf(*root) == before); });
  EXPECT_EQ(root->SubItems().GetCount(), 0);
  EXPECT_EQ(root->LongestSubItemText(), "");
  for (const auto &sub : held) EXPECT_EQ(Of(sub).Parent(), nullptr);
}

TEST(MenuTables, AssignCopiesWholeOrNotAtAll) {
  TZRTrackerDisplayDetectorSettings settings;
  // A collect handler holding more than a handler keeps in place: copying it allocates too.
  const std::string held = Long("held");
  ZRPtr<IZRDisplayDropDownMenu> source = CreateDropDownItem(
      Long("source"), 2, true, dcsNoChackable,
      [held](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &, bool &) {}, nullptr, false);
  source->SetData(&settings);
  source->SetUseSeparator(true);
  ZRPtr<IZRDisplayDropDownMenu> target = CreateDropDownItem(Long("target"), 1, false, dcsChecked, nullptr, nullptr, true);
  auto state = [&] {
    return std::tuple(target->GetText(), target->GetData(), target->GetEnabled(), target->GetCheckState(),
                      target->GetHasSubItems(), target->GetUseSeparator(), bool(target->GetOnCollectItems()));
  };
  const auto before = state();
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing([&] { target->Assign(source); },
                                                               [&] { EXPECT_EQ(state(), before); }),
            0u);
  EXPECT_EQ(state(), std::tuple(Long("source"), static_cast<TZRBaseDisplayDetectorSettings *>(&settings), false,
                                dcsNoChackable, true, true, true));
}

// ---- States ---------------------------------------------------------------------------------------------

// The item's states (never opened, open, closed again with its sub-items kept, without collect handler) under
// every call, each made twice: whether it is open, how many sub-items it holds and how often it collected. The
// on-video menu's operations (mouse, fading, drawing) do nothing in every state: no such menu is shown.
TEST(MenuTables, TheItemAnswersEveryCallInEveryState) {
  enum TState { sNew, sOpen, sClosedAgain, sNoHandler };
  enum TCall { cExpand, cExpandAsPossible, cReCollect, cCollapse, cCollapseSubItems, cClearKeep, cClearItems,
               cClick, cMenuOperations };
  struct TRow {
    TState State;
    TCall Call;
    bool Expanded;
    int32_t SubItems;
    int Collects; // by the two calls
  } rows[] = {
      {sNew, cExpand, true, 2, 2},          {sNew, cExpandAsPossible, true, 2, 2},
      {sNew, cReCollect, true, 2, 2},       {sNew, cCollapse, false, 0, 0},
      {sNew, cCollapseSubItems, false, 0, 0}, {sNew, cClearKeep, false, 0, 0},
      {sNew, cClearItems, false, 0, 0},     {sNew, cClick, false, 0, 0},
      {sNew, cMenuOperations, false, 0, 0},
      {sOpen, cExpand, true, 2, 2},         {sOpen, cExpandAsPossible, true, 2, 2},
      {sOpen, cReCollect, true, 2, 2},      {sOpen, cCollapse, false, 2, 0},
      {sOpen, cCollapseSubItems, true, 2, 0}, {sOpen, cClearKeep, true, 2, 0},
      {sOpen, cClearItems, true, 0, 0},     {sOpen, cClick, true, 2, 0},
      {sOpen, cMenuOperations, true, 2, 0},
      {sClosedAgain, cExpand, true, 2, 2},  {sClosedAgain, cReCollect, true, 2, 2},
      {sClosedAgain, cCollapse, false, 2, 0}, {sClosedAgain, cClearItems, false, 0, 0},
      {sClosedAgain, cClick, false, 2, 0},  {sClosedAgain, cMenuOperations, false, 2, 0},
      {sNoHandler, cExpand, false, 0, 0},   {sNoHandler, cExpandAsPossible, false, 0, 0},
      {sNoHandler, cReCollect, false, 0, 0}, {sNoHandler, cCollapse, false, 0, 0},
      {sNoHandler, cClick, false, 0, 0},    {sNoHandler, cMenuOperations, false, 0, 0},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE("state " + std::to_string(row.State) + ", call " + std::to_string(row.Call));
    int collects = 0, clicks = 0;
    TZROnDisplayMenuCollectItems collect = [&](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
      ++collects;
      for (int32_t id : {1, 2})
        AItems.Add(ZRPtr<IInterface>(CreateDropDownItem("i", id, false, dcsChecked, nullptr, nullptr, true)));
    };
    ZRPtr<TZRDisplayDropDownMenu> item(new TZRDisplayDropDownMenu(
        nullptr, 0, "item", dcsChecked, [&](const ZRPtr<IZRDisplayDropDownMenu> &) { ++clicks; },
        row.State == sNoHandler ? nullptr : collect, true, true));
    if (row.State == sOpen || row.State == sClosedAgain) item->Expand(D3DXVECTOR2(3, 4), dalRight, Rect(0, 0, 9, 9), true);
    if (row.State == sClosedAgain) item->Collapse(true, true, true, false);
    collects = 0;
    for (int twice = 0; twice < 2; ++twice) {
      switch (row.Call) {
      case cExpand: item->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), true); break;
      case cExpandAsPossible: item->ExpandAsPossible(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), true); break;
      case cReCollect: item->ReCollect(); break;
      case cCollapse: item->Collapse(true, true, true, false); break;
      case cCollapseSubItems: item->CollapseSubItems(); break;
      case cClearKeep: item->Clear(false); break;
      case cClearItems: item->Clear(true); break;
      case cClick: item->OnClick(); break;
      case cMenuOperations:
        EXPECT_FALSE(item->IsMouseOverSubItems(1, 1));
        EXPECT_FALSE(item->MouseMove(1, 1, true));
        EXPECT_FALSE(item->MouseDown(1, 1, mbLeft));
        EXPECT_FALSE(item->UpDateFadeOut(20));
        item->StartFadeOut(true);
        item->InvalidateItems();
        item->Render(true, true, true);
        break;
      }
    }
    EXPECT_EQ(item->GetExpanded(), row.Expanded);
    EXPECT_EQ(item->SubItems().GetCount(), row.SubItems);
    EXPECT_EQ(collects, row.Collects);
    EXPECT_EQ(clicks, row.Call == cClick ? 2 : 0);
    EXPECT_EQ(item->GetSelectedSubItemIndex(), -1);
    EXPECT_FALSE(item->GetReCollecting());
  }
}

// A collect handler that hands back the item itself or one of the items it hangs under would make the menu
// hold itself: closing it would recurse without end. Such an entry is refused, the rest of the collection
// taken; an item from elsewhere is taken as any other.
TEST(MenuTables, ACollectedEntryThatWouldHoldTheItemItselfIsRefused) {
  enum TTarget { tItself, tParent, tGrandParent, tElsewhere };
  const char *const names[] = {"the item itself", "its parent", "its grand-parent", "an item elsewhere"};
  for (TTarget target : {tItself, tParent, tGrandParent, tElsewhere}) {
    SCOPED_TRACE(names[target]);
    // root > child > grand; grand collects "leaf" and the row's entry. The handlers hold the items they hand
    // back only while they collect, so the menu holds no reference to itself through them.
    TZRDisplayDropDownMenu *entry = nullptr;
    const ZRPtr<IZRDisplayDropDownMenu> elsewhere =
        CreateDropDownItem("elsewhere", 9, false, dcsChecked, nullptr, nullptr, true);
    auto collecting = [](std::vector<ZRPtr<IZRDisplayDropDownMenu>> AItems) {
      return [AItems](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AList, bool &) {
        for (const ZRPtr<IZRDisplayDropDownMenu> &item : AItems)
          AList.Add(ZRPtr<IInterface>(item));
      };
    };
    const ZRPtr<IZRDisplayDropDownMenu> grand = CreateDropDownItem(
        "grand", 2, true, dcsNoChackable,
        [&entry](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AList, bool &) {
          AList.Add(
              ZRPtr<IInterface>(CreateDropDownItem("leaf", 7, false, dcsChecked, nullptr, nullptr, true)));
          AList.Add(ZRPtr<IInterface>(ZRPtr<IZRDisplayDropDownMenu>(entry)));
        },
        nullptr, true);
    const ZRPtr<IZRDisplayDropDownMenu> child =
        CreateDropDownItem("child", 1, true, dcsNoChackable, collecting({grand}), nullptr, true);
    const ZRPtr<IZRDisplayDropDownMenu> root =
        CreateDropDownItem("root", 0, true, dcsNoChackable, collecting({child}), nullptr, true);
    root->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
    child->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
    entry = &Of(target == tItself        ? grand
                : target == tParent      ? child
                : target == tGrandParent ? root
                                         : elsewhere);
    TZRDisplayDropDownMenu *const entryParent = entry->Parent();

    grand->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
    std::vector<std::string> texts;
    for (const TView::TSub &sub : ViewOf(Of(grand)).Subs)
      texts.push_back(sub.Text);
    const std::vector<std::string> taken = target == tElsewhere
                                               ? std::vector<std::string>{"leaf", "elsewhere"}
                                               : std::vector<std::string>{"leaf"};
    ASSERT_EQ(texts, taken);
    EXPECT_TRUE(grand->GetExpanded());
    EXPECT_EQ(entry->Parent(), target == tElsewhere ? &Of(grand) : entryParent);
    // Closing the whole menu reaches every item once.
    root->Collapse(false, false, true, false);
    EXPECT_FALSE(grand->GetExpanded());
  }
}

namespace {

// An item whose text, asked for the first time, opens it: it collects what its handler gives.
class TOpensWhenRead : public TZRDisplayDropDownMenu {
public:
  using TZRDisplayDropDownMenu::TZRDisplayDropDownMenu;
  std::string GetText() override {
    if (!FRead) {
      FRead = true;
      Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
    }
    return TZRDisplayDropDownMenu::GetText();
  }

private:
  bool FRead = false;
};

} // namespace

// An entry that comes to hold the collecting item while the collection runs (its text, read by the collection,
// makes it collect that item) is refused as one that held it from the start: the two never hold each other.
TEST(MenuTables, AnEntryThatComesToHoldTheItemWhileCollectedIsRefused) {
  ZRPtr<IZRDisplayDropDownMenu> item;
  const ZRPtr<TZRDisplayDropDownMenu> entry(new TOpensWhenRead(
      nullptr, 2, "entry", dcsChecked, nullptr,
      [&item](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AList, bool &) { AList.Add(ZRPtr<IInterface>(item)); },
      true, true));
  item = CreateDropDownItem(
      "item", 1, true, dcsNoChackable,
      [&entry](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AList, bool &) {
        AList.Add(ZRPtr<IInterface>(static_cast<IZRDisplayDropDownMenu *>(entry.Get())));
      },
      nullptr, true);
  item->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
  EXPECT_EQ(Of(item).SubItems().GetCount(), 0);
  EXPECT_FALSE(item->GetExpanded());
  ASSERT_EQ(entry->SubItems().GetCount(), 1);
  EXPECT_EQ(Of(item).Parent(), entry.Get());
  // The entry lets go of the item; both go with the test's references (no cycle keeps them).
  entry->Clear(true);
}

namespace {

// A caller's item whose destructor clicks its first sub-item and notes the parent the sub-item named then.
class TClicksWhenGone : public TZRDisplayDropDownMenu {
public:
  TClicksWhenGone(TZRDisplayDropDownMenu **AParentSeen, int *AClicks)
      : TZRDisplayDropDownMenu(nullptr, 0, "going", dcsNoChackable, nullptr,
                               [](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AList, bool &) {
                                 AList.Add(ZRPtr<IInterface>(CreateDropDownItem("sub", 1, false, dcsChecked, nullptr,
                                                                                nullptr, true)));
                               },
                               true, true),
        FParentSeen(AParentSeen) {
    SetSubItemsOnClick([AClicks](const ZRPtr<IZRDisplayDropDownMenu> &) { ++*AClicks; });
  }

protected:
  ~TClicksWhenGone() override {
    const ZRPtr<IZRDisplayDropDownMenu> sub = ItemAt(SubItems(), 0);
    *FParentSeen = Of(sub).Parent();
    // Reaching its parent, the click would hold an item whose last reference has gone, and free it again.
    if (!*FParentSeen) sub->OnClick();
  }

private:
  TZRDisplayDropDownMenu **FParentSeen;
};

} // namespace

// Once an item's last reference has gone, its sub-items name no parent, before any destructor runs: a caller's
// subclass that reaches a sub-item as it goes (a click) never reaches the item being freed.
TEST(MenuTables, AnItemGoingIsNoParentWhileItsDestructorsRun) {
  TZRDisplayDropDownMenu *parentSeen = reinterpret_cast<TZRDisplayDropDownMenu *>(1);
  int clicks = 0;
  ZRPtr<TZRDisplayDropDownMenu> item(new TClicksWhenGone(&parentSeen, &clicks));
  item->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
  ASSERT_EQ(item->SubItems().GetCount(), 1);
  item = nullptr;
  EXPECT_EQ(parentSeen, nullptr);
  EXPECT_EQ(clicks, 0);
}

// ---- Handlers ---------------------------------------------------------------------------------------------

namespace {

enum class THandler { Click, SubItemClick, Collect };
enum class TDoes { DropsTheMenu, CallsBack, Raises };

// A menu as the codec's root holds it: a root whose collect handler makes two items, "a" (ID 1, with a click
// handler of its own) and "b" (ID 2), and whose sub-item handler counts; the handler under test is one of the
// three, doing one of the three things. The test holds the root only through Root and "a" through A.
struct TMenu {
  ZRPtr<TZRDisplayDropDownMenu> Root;
  ZRPtr<IZRDisplayDropDownMenu> A;
  int Collects = 0, Clicks = 0, SubItemClicks = 0;
  THandler Handler;
  TDoes Does;

  TMenu(THandler AHandler, TDoes ADoes) : Handler(AHandler), Does(ADoes) {
    Root = ZRPtr<TZRDisplayDropDownMenu>(new TZRDisplayDropDownMenu(
        nullptr, 0, "root", dcsNoChackable, nullptr,
        [this](const ZRPtr<IZRDisplayDropDownMenu> &AParent, TZRInterfaceList &AItems, bool &) {
          ++Collects;
          AItems.Add(ZRPtr<IInterface>(CreateDropDownItem(
              "a", 1, false, dcsChecked, nullptr,
              [this](const ZRPtr<IZRDisplayDropDownMenu> &) {
                ++Clicks;
                if (Handler == THandler::Click) Act(*Root);
              },
              true)));
          AItems.Add(ZRPtr<IInterface>(CreateDropDownItem("b", 2, false, dcsChecked, nullptr, nullptr, true)));
          if (Handler == THandler::Collect && Collects > 1) Act(Of(AParent));
        },
        true, true));
    Root->SetSubItemsOnClick([this](const ZRPtr<IZRDisplayDropDownMenu> &) {
      ++SubItemClicks;
      if (Handler == THandler::SubItemClick) Act(*Root);
    });
    Root->Expand(D3DXVECTOR2(0, 0), dalTop, Rect(0, 0, 10, 10), false);
    A = ItemAt(Root->SubItems(), 0);
  }
  // What the handler under test does; ARoot is the menu (reached before anything is dropped).
  void Act(TZRDisplayDropDownMenu &ARoot) {
    switch (Does) {
    case TDoes::DropsTheMenu:
      Root = nullptr;
      A = nullptr;
      break;
    case TDoes::CallsBack: ARoot.ReCollect(); break;
    case TDoes::Raises: throw std::runtime_error("handler failed");
    }
  }
};

const char *Name(THandler A) {
  return A == THandler::Click ? "click" : A == THandler::SubItemClick ? "sub-item click" : "collect";
}
const char *Name(TDoes A) {
  return A == TDoes::DropsTheMenu ? "drops the menu" : A == TDoes::CallsBack ? "calls back" : "raises";
}

} // namespace

// Each handler a caller sets, dropping the menu, calling back into it, or raising: the call that ran it returns
// soundly (under AddressSanitizer nothing freed is touched), a raise reaches the caller with the menu as it was,
// and the menu ends as the table says.
TEST(MenuTables, EveryHandlerDroppingTheMenuCallingBackOrRaisingLeavesItSound) {
  for (THandler handler : {THandler::Click, THandler::SubItemClick, THandler::Collect})
    for (TDoes does : {TDoes::DropsTheMenu, TDoes::CallsBack, TDoes::Raises}) {
      SCOPED_TRACE(std::string(Name(handler)) + " handler " + Name(does));
      TMenu m(handler, does);
      ASSERT_EQ(m.Collects, 1);
      const TView before = ViewOf(*m.Root);
      // Held by the test's own reference, as a menu entry holds its item while the click runs.
      const ZRPtr<IZRDisplayDropDownMenu> a = m.A;
      TZRDisplayDropDownMenu *root = m.Root.Get();
      bool raised = false;
      try {
        if (handler == THandler::Collect)
          m.Root->ReCollect();
        else
          a->OnClick();
      } catch (const std::runtime_error &) {
        raised = true;
      }
      EXPECT_EQ(raised, does == TDoes::Raises);
      if (handler != THandler::Collect) {
        EXPECT_EQ(m.Clicks, 1);
        // The parent's sub-item handler follows the item's own, unless that raised.
        EXPECT_EQ(m.SubItemClicks, handler == THandler::Click && does == TDoes::Raises ? 0 : 1);
      }
      switch (does) {
      case TDoes::DropsTheMenu:
        // Gone once the call let go of it; the item the test still holds reaches no parent.
        EXPECT_FALSE(m.Root);
        EXPECT_EQ(Of(a).Parent(), nullptr);
        break;
      case TDoes::CallsBack:
        if (handler == THandler::Collect) {
          // Collecting again from inside a collection collects nothing more: one collection, whole.
          EXPECT_EQ(m.Collects, 2);
        } else {
          // The click collected the items anew: the clicked item is let go, the menu holds new ones.
          EXPECT_EQ(m.Collects, 2);
          EXPECT_EQ(Of(a).Parent(), nullptr);
        }
        ASSERT_EQ(m.Root->SubItems().GetCount(), 2);
        EXPECT_NE(ItemAt(m.Root->SubItems(), 0).Get(), a.Get());
        EXPECT_EQ(Of(ItemAt(m.Root->SubItems(), 0)).Parent(), root);
        EXPECT_TRUE(m.Root->GetExpanded());
        EXPECT_FALSE(m.Root->GetReCollecting());
        break;
      case TDoes::Raises:
        // The menu as it was, and open when the collection that raised found it open.
        EXPECT_TRUE(ViewOf(*m.Root) == before);
        break;
      }
    }
}

} // namespace menu_tables_test

namespace menu_tables_test {

namespace {

// A sub-item whose Collapse and GetText call out to the test.
class TCalloutItem : public TZRDisplayDropDownMenu {
public:
  TCalloutItem(int32_t AID, std::vector<int32_t> &ACalls)
      : TZRDisplayDropDownMenu(nullptr, AID, "item " + std::to_string(AID), dcsNoChackable, nullptr, nullptr, true,
                               false),
        FCalls(ACalls) {}
  // The walk whose calls count: a text asked for, or a Collapse; none while Counting is off.
  static inline bool ByText = false, Counting = true;
  std::function<void(int32_t AID)> Callout;
  void Collapse(bool APresent, bool AFadeOut, bool ACollapseChildren, bool ADelayed) override {
    if (!ByText && Counting) Called();
    TZRDisplayDropDownMenu::Collapse(APresent, AFadeOut, ACollapseChildren, ADelayed);
  }
  std::string GetText() override {
    if (ByText && Counting) Called();
    return TZRDisplayDropDownMenu::GetText();
  }

private:
  void Called() {
    FCalls.push_back(GetID());
    if (Callout) std::exchange(Callout, nullptr)(GetID());
  }
  std::vector<int32_t> &FCalls;
};

} // namespace

// The walks over a list of items that call each item: closing the sub-items (each item's Collapse) and finding an
// item by its text (each item's GetText). The first item's call in turn drops another item from the list (which
// held its last reference besides the walk), drops itself, drops the last reference to the walker, or adds an
// item. No item is called after it has left, and the walker outlives its walk (ASan tells a freed item or menu
// read).
TEST(MenuTables, AnItemCalledDuringAWalkChangingTheWalkLeavesItSound) {
  enum TChange { chDropOther, chDropSelf, chDropWalker, chAdd };
  const struct {
    const char *Name;
    TChange Change;
    std::vector<int32_t> Called; // the items called, in order
  } cases[] = {
      {"another item dropped", chDropOther, {1, 3}},
      {"the item drops itself", chDropSelf, {1, 2, 3}},
      {"the walker's last reference dropped", chDropWalker, {1, 2, 3}},
      {"an item added", chAdd, {1, 2, 3}},
  };
  for (bool byText : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (byText ? ", finding by text" : ", closing"));
      std::vector<int32_t> calls;
      std::vector<ZRPtr<IZRDisplayDropDownMenu>> entries;
      ZRPtr<TZRInterfaceList> list = NewInterfaceList();
      ZRPtr<IZRDisplayDropDownMenu> parent = CreateDropDownItem(
          "parent", 0, true, dcsNoChackable,
          [&](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
            for (const auto &e : entries) AItems.Add(ZRPtr<IInterface>(e));
          },
          nullptr, true);
      for (int32_t id = 1; id <= 3; ++id) entries.emplace_back(new TCalloutItem(id, calls));
      auto *first = dynamic_cast<TCalloutItem *>(entries[0].Get());
      TCalloutItem::ByText = byText;
      // The change, through the collection (closing) or the list walked (finding); the entries are then the
      // list's only references.
      const auto refill = [&] {
        if (byText) {
          list->Clear();
          for (const auto &e : entries) list->Add(ZRPtr<IInterface>(e));
        } else {
          parent->ReCollect();
        }
      };
      parent->Expand(D3DXVECTOR2(0, 0), dalNoAlign, TRect{}, false);
      if (byText) refill();
      calls.clear();
      first->Callout = [&, change = c.Change](int32_t) {
        if (change == chDropOther) entries.erase(entries.begin() + 1);
        if (change == chDropSelf) entries.erase(entries.begin());
        if (change == chAdd) entries.emplace_back(new TCalloutItem(4, calls));
        if (change == chDropWalker) {
          if (byText) list = nullptr;
          else parent = nullptr;
          return;
        }
        TCalloutItem::Counting = false; // the collection asks for texts; they do not count
        refill();
        TCalloutItem::Counting = true;
        entries.clear();
      };
      TZRInterfaceList *walked = list.Get();
      TZRDisplayDropDownMenu *walker = &Of(parent);
      if (byText) {
        EXPECT_EQ(IndexOfItemByText(*walked, "none"), -1);
      } else {
        walker->CollapseSubItems();
      }
      EXPECT_EQ(calls, c.Called);
    }
  }
}

// A nil at each entry of an item: no handlers (nothing collected, a click that calls nothing), nothing to
// copy, no data, no owner or parent, no sub-item click, and nil entries among the items collected or searched.
TEST(MenuTables, ANilAtEveryEntryOfAnItemMeansNothing) {
  int32_t clicks = 0;
  const ZRPtr<IZRDisplayDropDownMenu> bare = CreateDropDownItem("bare", 1, true, dcsChecked, nullptr, nullptr, true);
  bare->Expand(D3DXVECTOR2(0, 0), dalNoAlign, TRect{}, false);
  EXPECT_FALSE(bare->GetExpanded());
  bare->ReCollect();
  EXPECT_EQ(Of(bare).SubItems().GetCount(), 0);
  bare->OnClick();
  bare->Assign(nullptr);
  EXPECT_EQ(bare->GetText(), "bare");
  EXPECT_EQ(bare->GetCheckState(), dcsChecked);
  bare->SetData(nullptr);
  EXPECT_EQ(bare->GetData(), nullptr);
  bare->SetOwner(nullptr, nullptr);
  EXPECT_FALSE(bare->GetOwner());
  // A parent without a sub-item click: the sub-item's own click alone. Nil entries are no sub-items.
  const ZRPtr<IZRDisplayDropDownMenu> parent = CreateDropDownItem(
      "parent", 0, true, dcsNoChackable,
      [&](const ZRPtr<IZRDisplayDropDownMenu> &, TZRInterfaceList &AItems, bool &) {
        AItems.Add(nullptr);
        AItems.Add(ZRPtr<IInterface>(CreateDropDownItem("child", 2, false, dcsChecked, nullptr,
                                                        [&](const ZRPtr<IZRDisplayDropDownMenu> &) { ++clicks; }, true)));
        AItems.Add(nullptr);
      },
      nullptr, true);
  parent->SetSubItemsOnClick(nullptr);
  parent->Expand(D3DXVECTOR2(0, 0), dalNoAlign, TRect{}, false);
  ASSERT_EQ(Of(parent).SubItems().GetCount(), 1);
  ItemAt(Of(parent).SubItems(), 0)->OnClick();
  EXPECT_EQ(clicks, 1);
  parent->Collapse(false, false, true, false);
  EXPECT_FALSE(parent->GetExpanded());
  ZRPtr<TZRInterfaceList> list = NewInterfaceList();
  list->Add(nullptr);
  list->Add(ZRPtr<IInterface>(bare));
  EXPECT_EQ(IndexOfItemByText(*list, "bare"), 1);
  EXPECT_EQ(IndexOfItemByText(*list, ""), -1);
}

} // namespace menu_tables_test
