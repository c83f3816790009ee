// The popup-menu manager: the item tree, its order rules and the QMenu that mirrors it.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ui/ZRCodecConfigureForm.h"
#include "codec/ui/ZRPopUpManager.h"
#include "tests/AllocFailure.h"
#include "tests/ui/QtTestApp.h"

namespace {

// Records the events it receives as "click:NAME" and "hide:NAME".
struct TEventLog {
  std::vector<std::string> Lines;
  bool Raise = false;
  static void OnClick(void *AData, IZRPopUpItem *ASender) {
    auto *log = static_cast<TEventLog *>(AData);
    log->Lines.push_back("click:" + ASender->GetName());
    if (log->Raise) throw std::runtime_error("click failed");
  }
  static void OnHide(void *AData, IZRPopUpItem *ASender) {
    static_cast<TEventLog *>(AData)->Lines.push_back("hide:" + ASender->GetName());
  }
  TZRPopUpEvent Click() { return {&OnClick, this}; }
  TZRPopUpEvent Hide() { return {&OnHide, this}; }
};

// An exception whose text is asked for just as memory runs out: the thread's next allocation fails.
struct TOutOfMemoryOnWhat : std::exception {
  const char *what() const noexcept override {
    test_support::alloc_failure::State().Countdown = 1;
    return "the click ran out of memory, and so does whatever would tell of it at length";
  }
};

std::vector<std::string> Names(IZRPopUpItem &AItem) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AItem.SubItemCount(); ++i)
    names.push_back(AItem.SubItem(i)->GetName());
  return names;
}

// The texts of a menu's entries, "-" for a separator.
std::vector<std::string> EntryTexts(QMenu *AMenu) {
  std::vector<std::string> texts;
  for (QAction *a : AMenu->actions())
    texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return texts;
}

class PopUpManagerTest : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
};

} // namespace

TEST_F(PopUpManagerTest, AlwaysLastItemsStayAtTheEndInTheirOrder) {
  ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("P", {}, nullptr, false);
  for (const char *name : {"A", "B"}) {
    ZRPtr<IZRPopUpItem> item = CreatePopUpItem(name, {}, nullptr, false);
    item->SetAlwaysLast(true);
    parent->AddObject(item);
  }
  parent->AddItem("C", {}, nullptr, false);
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"C", "A", "B"}));
  parent->InsertObject(0, CreatePopUpItem("D", {}, nullptr, false));
  parent->InsertObject(3, CreatePopUpItem("E", {}, nullptr, false));
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"D", "C", "E", "A", "B"}));
  // A flag set later takes effect at the parent's next change; setting the parent's own flag is one.
  parent->GetItem("D")->SetAlwaysLast(true);
  EXPECT_EQ(Names(*parent).front(), "D");
  parent->SetAlwaysLast(false);
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"C", "E", "D", "A", "B"}));
  parent->DeleteItem("C");
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"E", "D", "A", "B"}));
  EXPECT_THROW(parent->InsertObject(5, CreatePopUpItem("F", {}, nullptr, false)), std::exception);
  EXPECT_THROW(parent->InsertObject(-1, CreatePopUpItem("F", {}, nullptr, false)), std::exception);
}

TEST_F(PopUpManagerTest, AddReplacesByNameOnlyWhenAskedAndUnknownParentsMeanTheRoot) {
  TZRPopUpManager mgr(new QMenu);
  mgr.AddItem("", CreatePopUpItem("Hide Label", {}, nullptr, false), false);
  mgr.AddItem("", CreatePopUpItem("Tools", {}, nullptr, false), false);
  mgr.AddItem("", CreatePopUpItem("Hide Label", {}, nullptr, true), false);
  EXPECT_EQ(Names(*mgr.Root()), (std::vector<std::string>{"Hide Label", "Tools", "Hide Label"}));
  mgr.AddItem("", CreatePopUpItem("Hide Label", {}, nullptr, true), true);
  EXPECT_EQ(Names(*mgr.Root()), (std::vector<std::string>{"Tools", "Hide Label", "Hide Label"}));
  mgr.AddItem("Tools", CreatePopUpItem("Inner", {}, nullptr, false), false);
  mgr.AddItem("Nowhere", CreatePopUpItem("Stray", {}, nullptr, false), false);
  EXPECT_EQ(Names(*mgr.GetItem("Tools")), (std::vector<std::string>{"Inner"}));
  EXPECT_EQ(Names(*mgr.Root()).back(), "Stray");
  // Deleting under a parent that no root item has deletes from the root as well.
  mgr.AddItem("", CreatePopUpItem("Gone", {}, nullptr, false), false);
  mgr.DeleteItem("Nowhere", "Gone");
  EXPECT_EQ(mgr.GetItem("Gone"), nullptr);
  // The menu mirrors the tree, the sub-item in the entry's own menu.
  EXPECT_EQ(EntryTexts(mgr.PopUpMenu()),
            (std::vector<std::string>{"Tools", "Hide Label", "Hide Label", "Stray"}));
  QAction *tools = mgr.GetItem("Tools")->GetMenuItem();
  ASSERT_NE(tools, nullptr);
  ASSERT_NE(tools->menu(), nullptr);
  EXPECT_EQ(EntryTexts(tools->menu()), (std::vector<std::string>{"Inner"}));
  mgr.InsertItem("", CreatePopUpItem("-", {}, nullptr, false), 0, true);
  mgr.InsertItem("", CreatePopUpItem("First", {}, nullptr, false), 0, true);
  EXPECT_EQ(EntryTexts(mgr.PopUpMenu()),
            (std::vector<std::string>{"First", "-", "Tools", "Hide Label", "Hide Label", "Stray"}));
  EXPECT_THROW(mgr.InsertItem("", CreatePopUpItem("X", {}, nullptr, false), 7, false), std::exception);
  // A refused place keeps the item the insert would have replaced, in the tree and in the menu.
  EXPECT_THROW(mgr.InsertItem("", CreatePopUpItem("Stray", {}, nullptr, false), 6, true), std::exception);
  EXPECT_EQ(Names(*mgr.Root()), (std::vector<std::string>{"First", "-", "Tools", "Hide Label", "Hide Label", "Stray"}));
  EXPECT_EQ(EntryTexts(mgr.PopUpMenu()),
            (std::vector<std::string>{"First", "-", "Tools", "Hide Label", "Hide Label", "Stray"}));
  delete mgr.PopUpMenu();
}

// A parent whose sub-items were added through the item itself has fewer entries than sub-items: a place the
// list has but the entries lack is refused before the insert replaces anything.
TEST_F(PopUpManagerTest, AnInsertRefusedByTheEntriesKeepsTheItemItWouldReplace) {
  TZRPopUpManager mgr(new QMenu);
  mgr.AddItem("", CreatePopUpItem("Tools", {}, nullptr, false), false);
  mgr.AddItem("Tools", CreatePopUpItem("A", {}, nullptr, false), false);
  mgr.GetItem("Tools")->AddItem("No entry", {}, nullptr, false);
  EXPECT_THROW(mgr.InsertItem("Tools", CreatePopUpItem("A", {}, nullptr, false), 1, true), std::exception);
  EXPECT_EQ(Names(*mgr.GetItem("Tools")), (std::vector<std::string>{"A", "No entry"}));
  EXPECT_EQ(EntryTexts(mgr.GetItem("Tools")->GetMenuItem()->menu()), (std::vector<std::string>{"A"}));
  // Where the entries have the place too, the insert replaces.
  mgr.InsertItem("Tools", CreatePopUpItem("A", {}, nullptr, true), 0, true);
  EXPECT_EQ(Names(*mgr.GetItem("Tools")), (std::vector<std::string>{"A", "No entry"}));
  EXPECT_TRUE(mgr.GetItem("Tools")->GetItem("A")->GetChecked());
  delete mgr.PopUpMenu();
}

// Entries follow the item while bound: text, check mark, the enabled flag and the picture index.
TEST_F(PopUpManagerTest, BoundEntriesFollowTheItem) {
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("Option", {}, nullptr, true);
  item->SetEnabled(false);
  mgr.AddItem("", item, false);
  QAction *entry = item->GetMenuItem();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isChecked());
  EXPECT_FALSE(entry->isEnabled());
  // While bound the item's mark is the entry's, whoever set it.
  entry->setChecked(false);
  EXPECT_FALSE(item->GetChecked());
  item->SetChecked(false);
  item->SetEnabled(true);
  item->SetName("Renamed");
  EXPECT_EQ(entry->data().toInt(), -1);
  item->SetImageIndex(2);
  EXPECT_FALSE(entry->isChecked());
  EXPECT_TRUE(entry->isEnabled());
  EXPECT_EQ(entry->text().toStdString(), "Renamed");
  EXPECT_EQ(entry->data().toInt(), 2);
}

// UnCheckItems clears the marks of the direct sub-items, in the menu too, and leaves deeper ones alone.
TEST_F(PopUpManagerTest, UnCheckItemsClearsTheMarksOfTheDirectSubItems) {
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("P", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> a = parent->AddItem("A", {}, nullptr, true), b = parent->AddItem("B", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> deeper = a->AddItem("A1", {}, nullptr, true);
  mgr.AddItem("", parent, false);
  parent->UnCheckItems();
  EXPECT_FALSE(a->GetChecked());
  EXPECT_FALSE(b->GetChecked());
  EXPECT_FALSE(a->GetMenuItem()->isChecked());
  EXPECT_TRUE(deeper->GetChecked());
}

// A separator item is drawn as a plain separator line: the menu looks exactly like one built with Qt's own
// separator (a separator's text would be drawn as a section title).
TEST_F(PopUpManagerTest, ASeparatorIsDrawnAsALineOnly) {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  ASSERT_TRUE(fusion);
  auto grab = [&](QMenu &AMenu) {
    AMenu.setStyle(fusion.get());
    AMenu.ensurePolished();
    AMenu.adjustSize();
    return AMenu.grab().toImage();
  };
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  for (const char *name : {"First", "-", "Second"}) mgr.AddItem("", CreatePopUpItem(name, {}, nullptr, false), false);
  QAction *separator = mgr.Root()->SubItem(1)->GetMenuItem();
  ASSERT_TRUE(separator && separator->isSeparator());
  EXPECT_TRUE(separator->text().isEmpty());
  QMenu plain;
  plain.addAction("First");
  plain.addSeparator();
  plain.addAction("Second");
  const QImage ours = grab(menu), theirs = grab(plain);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);
}

TEST_F(PopUpManagerTest, ClearKeepsTheItemsStateForTheNextPlacement) {
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  TEventLog log;
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("Original video", log.Click(), nullptr, false);
  item->SetImageIndex(1);
  item->AddItem("Sub", {}, nullptr, false);
  mgr.AddItem("", item, false);
  ASSERT_EQ(menu.actions().size(), 1);
  // An entry the host put in the menu itself goes as well.
  menu.addAction("Host's entry");
  mgr.Clear();
  EXPECT_TRUE(menu.actions().isEmpty());
  EXPECT_EQ(item->GetMenuItem(), nullptr);
  EXPECT_EQ(item->SubItemCount(), 0);
  item->SetChecked(true);
  EXPECT_TRUE(menu.actions().isEmpty());
  mgr.AddItem("", item, false);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_TRUE(menu.actions()[0]->isChecked());
  EXPECT_EQ(item->GetImageIndex(), 1);
  menu.actions()[0]->trigger();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:Original video"}));
  // The entry keeps the item's mark: only an auto-check item toggles by itself.
  EXPECT_TRUE(item->GetChecked());
}

// An item taken out of an entry it does not own (one bound with SetMenuItem, which stays in its menu) lets go
// of its sub-items' entries too: their marks and clicks are the items' own again, and the entries left in the
// menu run nothing of theirs.
TEST_F(PopUpManagerTest, AnItemTakenOutOfAnEntryItDoesNotOwnUnbindsItsSubItems) {
  QMenu menu;
  QAction *entry = menu.addAction("Host's entry");
  TEventLog log;
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("P", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> sub = item->AddItem("S", log.Click(), nullptr, false);
  item->SetMenuItem(entry);
  sub->BuildMenuItem(entry);
  QPointer<QAction> subEntry = sub->GetMenuItem();
  ASSERT_TRUE(subEntry);
  item->RemoveMenuItem(nullptr);
  ASSERT_TRUE(subEntry) << "the sub-entry lives in a menu the item does not own";
  EXPECT_EQ(sub->GetMenuItem(), nullptr);
  sub->SetChecked(true);
  EXPECT_TRUE(sub->GetChecked());
  EXPECT_FALSE(subEntry->isChecked());
  subEntry->trigger();
  EXPECT_TRUE(log.Lines.empty());
}

TEST_F(PopUpManagerTest, ClickRunsTheEventThenTheHideEvent) {
  TEventLog log;
  ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("P", {}, nullptr, false, log.Hide());
  ZRPtr<IZRPopUpItem> withEvent = parent->AddItem("A", log.Click(), nullptr, false);
  ZRPtr<IZRPopUpItem> without = parent->AddItem("B", {}, nullptr, false);
  withEvent->Click();
  without->Click();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:A", "hide:A"}));
  log.Raise = true;
  EXPECT_THROW(withEvent->Click(), std::runtime_error);
  EXPECT_EQ(log.Lines.back(), "hide:A");
  // Through the entry, a raising event stays inside the menu.
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  mgr.AddItem("", parent, false);
  QAction *entry = withEvent->GetMenuItem();
  ASSERT_NE(entry, nullptr);
  EXPECT_NO_THROW(entry->trigger());
  EXPECT_EQ(log.Lines.size(), 6u);
}

// Entries of one group form an exclusive radio group; with auto check a click moves the mark, and the items
// follow their entries (also after the menu is cleared). Group 0 is no group.
TEST_F(PopUpManagerTest, AutoCheckItemsOfOneGroupAreRadioEntries) {
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  TEventLog log;
  ZRPtr<IZRPopUpItem> a = CreatePopUpItem("A", log.Click(), nullptr, true);
  ZRPtr<IZRPopUpItem> b = CreatePopUpItem("B", log.Click(), nullptr, false);
  ZRPtr<IZRPopUpItem> loose = CreatePopUpItem("Loose", log.Click(), nullptr, true);
  a->SetGroup(1, true);
  b->SetGroup(1, true);
  for (const auto &item : {a, b, loose})
    mgr.AddItem("", item, false);
  QAction *ea = a->GetMenuItem(), *eb = b->GetMenuItem(), *el = loose->GetMenuItem();
  ASSERT_TRUE(ea && eb && el);
  EXPECT_TRUE(ea->isCheckable());
  EXPECT_TRUE(eb->isCheckable());
  ASSERT_NE(ea->actionGroup(), nullptr);
  EXPECT_EQ(ea->actionGroup(), eb->actionGroup());
  EXPECT_EQ(ea->actionGroup()->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
  EXPECT_EQ(el->actionGroup(), nullptr);
  EXPECT_TRUE(ea->isChecked());
  EXPECT_FALSE(eb->isChecked());

  eb->trigger();
  EXPECT_TRUE(eb->isChecked());
  EXPECT_FALSE(ea->isChecked());
  EXPECT_TRUE(b->GetChecked());
  EXPECT_FALSE(a->GetChecked());
  EXPECT_TRUE(el->isChecked()) << "an entry of no group keeps its mark";
  eb->trigger();
  EXPECT_TRUE(eb->isChecked()) << "a click on the checked entry keeps it checked";
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:B", "click:B"}));

  // Setting the mark through an item clears the other entry of the group.
  a->SetChecked(true);
  EXPECT_TRUE(ea->isChecked());
  EXPECT_FALSE(eb->isChecked());
  // Cleared and placed again, the items show the marks they had.
  mgr.Clear();
  EXPECT_TRUE(a->GetChecked());
  EXPECT_FALSE(b->GetChecked());
  mgr.AddItem("", b, false);
  mgr.AddItem("", a, false);
  EXPECT_TRUE(a->GetMenuItem()->isChecked());
  EXPECT_FALSE(b->GetMenuItem()->isChecked());
  EXPECT_EQ(a->GetMenuItem()->actionGroup(), b->GetMenuItem()->actionGroup());
}

// Without auto check a click leaves every mark to the item's click event; the group still keeps one mark.
// SetGroup moves a bound entry into or out of its group; groups belong to one menu.
TEST_F(PopUpManagerTest, GroupsWithoutAutoCheckAndGroupsChangedLater) {
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  auto checkSender = [](void *, IZRPopUpItem *ASender) { ASender->SetChecked(true); };
  ZRPtr<IZRPopUpItem> a = CreatePopUpItem("A", {}, nullptr, true);
  ZRPtr<IZRPopUpItem> b = CreatePopUpItem("B", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> c = CreatePopUpItem("C", {checkSender, nullptr}, nullptr, false);
  for (const auto &item : {a, b, c}) {
    item->SetGroup(2, false);
    mgr.AddItem("", item, false);
  }
  QAction *ea = a->GetMenuItem(), *eb = b->GetMenuItem(), *ec = c->GetMenuItem();
  ASSERT_TRUE(ea && eb && ec);
  eb->trigger();
  EXPECT_TRUE(ea->isChecked());
  EXPECT_FALSE(eb->isChecked());
  EXPECT_FALSE(b->GetChecked());
  ec->trigger(); // its click event checks it
  EXPECT_TRUE(ec->isChecked());
  EXPECT_FALSE(ea->isChecked());
  EXPECT_FALSE(a->GetChecked());

  // Out of the group: no longer cleared by the others.
  a->SetGroup(0, false);
  EXPECT_EQ(ea->actionGroup(), nullptr);
  a->SetChecked(true);
  EXPECT_TRUE(ec->isChecked());
  // Into another group, then back.
  b->SetGroup(3, true);
  EXPECT_NE(eb->actionGroup(), ec->actionGroup());
  b->SetGroup(2, true);
  EXPECT_EQ(eb->actionGroup(), ec->actionGroup());

  // The same index in a sub-menu is a group of its own.
  ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("Sub", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> inner = parent->AddItem("Inner", {}, nullptr, true);
  inner->SetGroup(2, true);
  mgr.AddItem("", parent, false);
  ASSERT_NE(inner->GetMenuItem(), nullptr);
  ASSERT_NE(inner->GetMenuItem()->actionGroup(), nullptr);
  EXPECT_NE(inner->GetMenuItem()->actionGroup(), ec->actionGroup());
  EXPECT_TRUE(inner->GetMenuItem()->isChecked());
  EXPECT_TRUE(ec->isChecked());
}

// Without a menu the manager keeps the tree only; entries come with the first opening's menu.
// Entries show the pictures their items' indexes name in the manager's image list, sub-menus too, and follow a
// changed index; an entry of a menu without an image list keeps its own picture.
TEST_F(PopUpManagerTest, EntriesShowThePicturesTheirIndexesName) {
  const QList<QIcon> images = CodecMenuImages();
  ASSERT_EQ(images.size(), 3);
  QMenu menu;
  TZRPopUpManager mgr(&menu);
  ZRPtr<IZRPopUpItem> original = CreatePopUpItem("Original video", {}, nullptr, false);
  original->SetImageIndex(1);
  ZRPtr<IZRPopUpItem> infos = CreatePopUpItem("Detector Infos", {}, nullptr, false);
  infos->SetImageIndex(2);
  ZRPtr<IZRPopUpItem> inner = infos->AddItem("Tracker", {}, nullptr, false);
  inner->SetImageIndex(0);
  ZRPtr<IZRPopUpItem> plain = CreatePopUpItem("Hide Label", {}, nullptr, false);
  ZRPtr<IZRPopUpItem> beyond = CreatePopUpItem("Beyond", {}, nullptr, false);
  beyond->SetImageIndex(3);
  mgr.AddItem("", original, false);
  mgr.SetImages(images); // also for entries made before
  for (const ZRPtr<IZRPopUpItem> &item : {infos, plain, beyond}) mgr.AddItem("", item, false);
  auto key = [](const ZRPtr<IZRPopUpItem> &AItem) { return AItem->GetMenuItem()->icon().cacheKey(); };
  EXPECT_EQ(key(original), images[1].cacheKey());
  EXPECT_EQ(key(infos), images[2].cacheKey());
  EXPECT_EQ(key(inner), images[0].cacheKey());
  EXPECT_TRUE(plain->GetMenuItem()->icon().isNull());
  EXPECT_TRUE(beyond->GetMenuItem()->icon().isNull());
  original->SetImageIndex(0);
  EXPECT_EQ(key(original), images[0].cacheKey());
  original->SetImageIndex(-1);
  EXPECT_TRUE(original->GetMenuItem()->icon().isNull());

  // A host's entry in a menu without an image list keeps its picture.
  QMenu host;
  QAction *entry = host.addAction(images[2], "Host");
  original->SetMenuItem(entry);
  EXPECT_EQ(entry->icon().cacheKey(), images[2].cacheKey());
}

// The codec's three pictures are drawings of their own, each different.
TEST_F(PopUpManagerTest, TheCodecsMenuPicturesAreThreeDrawings) {
  const QList<QIcon> images = CodecMenuImages();
  ASSERT_EQ(images.size(), 3);
  std::vector<QImage> drawn;
  for (const QIcon &icon : images) {
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(16, 16).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 40) << "a picture of little more than nothing";
    for (const QImage &other : drawn) EXPECT_FALSE(image == other);
    drawn.push_back(image);
  }
}

// An entry runs the click of the item bound to it last, and only that one; the earlier item lets it go.
TEST_F(PopUpManagerTest, AnEntryBoundAgainRunsOnlyTheNewItem) {
  QMenu menu;
  QAction *entry = menu.addAction("Entry");
  TEventLog log;
  ZRPtr<IZRPopUpItem> first = CreatePopUpItem("First", log.Click(), nullptr, false);
  ZRPtr<IZRPopUpItem> second = CreatePopUpItem("Second", log.Click(), nullptr, false);
  first->SetMenuItem(entry);
  second->SetMenuItem(entry);
  entry->trigger();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:Second"}));
  EXPECT_EQ(first->GetMenuItem(), nullptr);
  EXPECT_EQ(second->GetMenuItem(), entry);
  // The first item's changes no longer reach the entry, and binding the same item twice stays one click.
  first->SetName("Stale");
  EXPECT_EQ(entry->text().toStdString(), "Second");
  second->SetMenuItem(entry);
  log.Lines.clear();
  entry->trigger();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:Second"}));
  first = nullptr; // the item that let the entry go leaves the second's binding alone
  log.Lines.clear();
  entry->trigger();
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"click:Second"}));
}

// The manager's end drops its root only: an item held elsewhere keeps its sub-items and can be placed again.
TEST_F(PopUpManagerTest, TheManagersEndLeavesItemsHeldElsewhereWhole) {
  ZRPtr<IZRPopUpItem> kept = CreatePopUpItem("Detector Infos", {}, nullptr, false);
  kept->AddItem("Tracker", {}, nullptr, true)->AddItem("Show paths", {}, nullptr, false);
  QMenu menu;
  {
    TZRPopUpManager mgr(&menu);
    mgr.AddItem("", kept, false);
    ASSERT_NE(kept->GetMenuItem(), nullptr);
  }
  EXPECT_TRUE(menu.actions().isEmpty());
  EXPECT_EQ(kept->GetMenuItem(), nullptr);
  ASSERT_EQ(Names(*kept), (std::vector<std::string>{"Tracker"}));
  EXPECT_EQ(kept->GetItem("Tracker")->SubItemCount(), 1);
  TZRPopUpManager again(&menu);
  again.AddItem("", kept, false);
  ASSERT_EQ(menu.actions().size(), 1);
  ASSERT_NE(menu.actions()[0]->menu(), nullptr);
  EXPECT_EQ(EntryTexts(menu.actions()[0]->menu()), (std::vector<std::string>{"Tracker"}));
}

TEST_F(PopUpManagerTest, ManagerWithoutMenuKeepsTheTreeOnly) {
  TZRPopUpManager mgr;
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("-", {}, nullptr, false);
  mgr.AddItem("", item, false);
  EXPECT_EQ(mgr.PopUpMenu(), nullptr);
  EXPECT_EQ(item->GetMenuItem(), nullptr);
  EXPECT_EQ(Names(*mgr.Root()), (std::vector<std::string>{"-"}));
}

namespace {

// The items of a tree by identity, depth first: what a failed change must leave as it was.
void CollectTree(IZRPopUpItem &AItem, std::vector<std::pair<IZRPopUpItem *, std::string>> &AOut) {
  for (int32_t i = 0; i < AItem.SubItemCount(); ++i) {
    ZRPtr<IZRPopUpItem> sub = AItem.SubItem(i);
    AOut.emplace_back(sub.Get(), sub->GetName());
    CollectTree(*sub, AOut);
  }
}

std::vector<std::pair<IZRPopUpItem *, std::string>> Tree(IZRPopUpItem &ARoot) {
  std::vector<std::pair<IZRPopUpItem *, std::string>> tree;
  CollectTree(ARoot, tree);
  return tree;
}

} // namespace

// Every change of an item list that fails for want of memory leaves the tree as it was: no item lost, none
// added, none moved; a replacing add keeps the item it would have replaced. A change that completes gives the
// tree it gives without failures. The lists are full (a root of four items, a parent of one), so that every
// change that adds must grow one. The trees have no menu: the entries are Qt's, which promises nothing when an
// allocation fails inside it.
TEST_F(PopUpManagerTest, AFailedAllocationLeavesTheItemListsAsTheyWere) {
  struct TCase {
    const char *Name;
    const char *NewName; // of the item the change places ("N" below)
    std::function<void(TZRPopUpManager &, const ZRPtr<IZRPopUpItem> &)> Change;
    std::vector<std::string> Root, Parent; // the names afterwards
  };
  const TCase cases[] = {
      {"item AddItem", "N", [](TZRPopUpManager &m, auto &) { m.Root()->AddItem("N", {}, nullptr, false); },
       {"A", "P", "X", "N", "Hide Label"}, {"A"}},
      {"item AddObject", "N", [](TZRPopUpManager &m, auto &n) { m.Root()->AddObject(n); },
       {"A", "P", "X", "N", "Hide Label"}, {"A"}},
      {"item InsertObject", "N", [](TZRPopUpManager &m, auto &n) { m.Root()->InsertObject(1, n); },
       {"A", "N", "P", "X", "Hide Label"}, {"A"}},
      {"add", "N", [](TZRPopUpManager &m, auto &n) { m.AddItem("", n, false); },
       {"A", "P", "X", "N", "Hide Label"}, {"A"}},
      {"add replacing", "A", [](TZRPopUpManager &m, auto &n) { m.AddItem("", n, true); },
       {"P", "X", "N", "Hide Label"}, {"A"}},
      {"add replacing an always-last item", "Hide Label", [](TZRPopUpManager &m, auto &n) { m.AddItem("", n, true); },
       {"A", "P", "X", "N"}, {"A"}},
      {"add under a parent, replacing", "A", [](TZRPopUpManager &m, auto &n) { m.AddItem("P", n, true); },
       {"A", "P", "X", "Hide Label"}, {"N"}},
      {"add under a parent", "N", [](TZRPopUpManager &m, auto &n) { m.AddItem("P", n, false); },
       {"A", "P", "X", "Hide Label"}, {"A", "N"}},
      {"insert", "N", [](TZRPopUpManager &m, auto &n) { m.InsertItem("", n, 0, false); },
       {"N", "A", "P", "X", "Hide Label"}, {"A"}},
      {"insert replacing, before its place", "X", [](TZRPopUpManager &m, auto &n) { m.InsertItem("", n, 1, true); },
       {"A", "N", "P", "Hide Label"}, {"A"}},
      {"insert replacing, after its place", "A", [](TZRPopUpManager &m, auto &n) { m.InsertItem("", n, 2, true); },
       {"P", "X", "N", "Hide Label"}, {"A"}},
      {"the same item again, replacing", "A", [](TZRPopUpManager &m, auto &) { m.AddItem("", m.GetItem("A"), true); },
       {"P", "X", "A", "Hide Label"}, {"A"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZRPopUpManager manager;
    for (const char *name : {"A", "P", "X", "Hide Label"})
      manager.AddItem("", CreatePopUpItem(name, {}, nullptr, false), false);
    manager.GetItem("P")->AddItem("A", {}, nullptr, false);
    manager.GetItem("Hide Label")->SetAlwaysLast(true);
    ZRPtr<IZRPopUpItem> added = CreatePopUpItem(c.NewName, {}, nullptr, false);
    if (std::string(c.NewName) == "Hide Label") added->SetAlwaysLast(true);
    const auto before = Tree(*manager.Root());
    const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
        [&] { c.Change(manager, added); }, [&] { EXPECT_EQ(Tree(*manager.Root()), before); });
    if (HasFailure()) return;
    // A replacing change frees the place it fills first, so it needs no memory and cannot fail half way.
    const bool replaces = std::string(c.Name).find("replacing") != std::string::npos;
    EXPECT_EQ(failures > 0, !replaces) << failures;
    // The item placed reads "N" below, whatever its name.
    const auto names = [&](IZRPopUpItem &AItem) {
      std::vector<std::string> result;
      for (int32_t i = 0; i < AItem.SubItemCount(); ++i)
        result.push_back(AItem.SubItem(i) == added ? "N" : AItem.SubItem(i)->GetName());
      return result;
    };
    EXPECT_EQ(names(*manager.Root()), c.Root);
    EXPECT_EQ(names(*manager.GetItem("P")), c.Parent);
  }
}

// Handlers of an entry's click (and of its hide event), triggered through the entry as a menu triggers it:
// one that frees the manager (and with it the menu that holds the entry), one that clears the manager (which
// frees the entry itself), one that takes its own item out of the tree (dropping the tree's reference), one
// that calls back into the manager and the item, one that raises. The trigger returns, nothing freed is touched
// (the AddressSanitizer run), and the tree is as the handler left it.
TEST_F(PopUpManagerTest, ClickAndHideHandlersMayFreeOrChangeWhatCalledThem) {
  struct TState {
    std::unique_ptr<TZRPopUpManager> Manager;
    std::unique_ptr<QMenu> Menu;
    std::vector<std::string> Log;
    std::function<void(IZRPopUpItem *)> OnClick, OnHide;
  };
  static TState *state = nullptr;
  const TZRPopUpEvent click{[](void *, IZRPopUpItem *ASender) {
                              state->Log.push_back("click:" + ASender->GetName());
                              if (state->OnClick) state->OnClick(ASender);
                            },
                            nullptr};
  const TZRPopUpEvent hide{[](void *, IZRPopUpItem *ASender) {
                             state->Log.push_back("hide:" + ASender->GetName());
                             if (state->OnHide) state->OnHide(ASender);
                           },
                           nullptr};
  struct TCase {
    const char *Name;
    bool InHide; // the handler is the hide event's (the click only logs)
    std::function<void(TState &, IZRPopUpItem *)> Handler;
    std::vector<std::string> Root; // afterwards ("(gone)": the manager was freed)
    std::vector<std::string> Log;
  };
  const TCase cases[] = {
      {"frees the manager and its menu", false,
       [](TState &S, IZRPopUpItem *) {
         S.Manager.reset();
         S.Menu.reset();
       },
       {"(gone)"}, {"click:A", "hide:A"}},
      {"clears the manager", false, [](TState &S, IZRPopUpItem *) { S.Manager->Clear(); }, {}, {"click:A", "hide:A"}},
      {"takes its own item out", false, [](TState &S, IZRPopUpItem *) { S.Manager->DeleteItem("", "A"); }, {"B"},
       {"click:A", "hide:A"}},
      {"calls back into the manager and the item", false,
       [](TState &S, IZRPopUpItem *ASender) {
         ASender->SetName("A2");
         ASender->SetChecked(true);
         S.Manager->AddItem("", CreatePopUpItem("C", {}, nullptr, false), false);
         S.Manager->InsertItem("", CreatePopUpItem("A2", {}, nullptr, false), 0, true);
       },
       {"A2", "B", "C"}, {"click:A", "hide:A2"}},
      {"raises", false, [](TState &, IZRPopUpItem *) { throw std::runtime_error("failed"); }, {"A", "B"},
       {"click:A", "hide:A"}},
      {"raises as memory runs out", false, [](TState &, IZRPopUpItem *) { throw TOutOfMemoryOnWhat(); },
       {"A", "B"}, {"click:A", "hide:A"}},
      {"hide frees the manager and its menu", true,
       [](TState &S, IZRPopUpItem *) {
         S.Manager.reset();
         S.Menu.reset();
       },
       {"(gone)"}, {"click:A", "hide:A"}},
      {"hide clears the manager", true, [](TState &S, IZRPopUpItem *) { S.Manager->Clear(); }, {},
       {"click:A", "hide:A"}},
      {"hide raises", true, [](TState &, IZRPopUpItem *) { throw std::runtime_error("failed"); }, {"A", "B"},
       {"click:A", "hide:A"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TState s;
    state = &s;
    s.Menu = std::make_unique<QMenu>();
    s.Manager = std::make_unique<TZRPopUpManager>(s.Menu.get());
    s.Manager->AddItem("", CreatePopUpItem("A", click, nullptr, false, hide), false);
    s.Manager->AddItem("", CreatePopUpItem("B", click, nullptr, false, hide), false);
    (c.InHide ? s.OnHide : s.OnClick) = [&](IZRPopUpItem *ASender) { c.Handler(s, ASender); };
    QPointer<QAction> entry = s.Manager->GetItem("A")->GetMenuItem();
    ASSERT_TRUE(entry);
    EXPECT_NO_THROW(entry->trigger());
    EXPECT_EQ(s.Log, c.Log);
    EXPECT_EQ(s.Manager ? Names(*s.Manager->Root()) : std::vector<std::string>{"(gone)"}, c.Root);
    if (s.Manager && s.Menu) EXPECT_EQ(EntryTexts(s.Menu.get()), c.Root);
    state = nullptr;
  }
}

// Every call of the manager in every state of its menu, once and twice: closed (built, not shown), open (the
// manager's PopUp runs), nested open (a sub-menu is shown as well), and closing (the menu hides). A change of
// the tree does the same in every state, and the menu's entries follow it; dropping the menu empties it; a
// PopUp while the menu is open is refused at once, so that one opening's loop never ends another's. Every
// PopUp returns (a deadline closes a menu left open and fails the row).
TEST_F(PopUpManagerTest, EveryCallInEveryStateOfTheMenu) {
  enum TState { Closed, Open, NestedOpen, Closing };
  enum TCall { Add, InsertReplacing, Delete, Clear, Rename, Drop, PopUpAgain };
  struct TRow {
    TCall Call;
    std::vector<std::string> Once, Twice; // the root's names afterwards
    bool EntriesFollow;                     // the menu shows the root (else it is empty)
  };
  const std::vector<std::string> base{"A", "P", "Z"};
  const TRow rows[] = {
      {Add, {"A", "P", "Z", "N"}, {"A", "P", "Z", "N", "N"}, true},
      {InsertReplacing, {"A", "P", "Z"}, {"A", "P", "Z"}, true},
      {Delete, {"P", "Z"}, {"P", "Z"}, true},
      {Clear, {}, {}, true},
      {Rename, {"A2", "P", "Z"}, {"A2", "P", "Z"}, true},
      {Drop, base, base, false},
      {PopUpAgain, base, base, true},
  };
  for (const TState state : {Closed, Open, NestedOpen, Closing})
    for (const TRow &row : rows)
      for (const int times : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "state " << state << ", call " << row.Call << ", " << times << "x");
        QMenu menu;
        TZRPopUpManager manager(&menu);
        for (const char *name : {"A", "P", "Z"}) manager.AddItem("", CreatePopUpItem(name, {}, nullptr, false), false);
        manager.GetItem("P")->AddItem("Sub", {}, nullptr, false);
        manager.GetItem("P")->GetItem("Sub")->BuildMenuItem(manager.GetItem("P")->GetMenuItem());
        int opened = 0;
        const auto call = [&] {
          for (int i = 0; i < times; ++i) switch (row.Call) {
            case Add:
              manager.AddItem("", CreatePopUpItem("N", {}, nullptr, false), false);
              break;
            case InsertReplacing:
              manager.InsertItem("", CreatePopUpItem("A", {}, nullptr, false), 0, true);
              break;
            case Delete:
              manager.DeleteItem("", "A");
              break;
            case Clear:
              manager.Clear();
              break;
            case Rename:
              manager.GetItem(i == 0 ? "A" : "A2")->SetName("A2");
              break;
            case Drop:
              manager.DropMenu();
              break;
            case PopUpAgain:
              manager.PopUp(30, 30);
              break;
            }
        };
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        // Closes the open menus, a bounded number of times (a menu that would not close must not hang the test).
        const auto closeMenus = [] {
          for (int i = 0; i < 10; ++i)
            if (QWidget *w = QApplication::activePopupWidget()) w->close();
        };
        QObject::connect(&deadline, &QTimer::timeout, [&] {
          timedOut = true;
          closeMenus();
        });
        deadline.start(10000);
        QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++opened; });
        if (state == Closing)
          QObject::connect(&menu, &QMenu::aboutToHide, [&, done = false]() mutable {
            if (!std::exchange(done, true)) call();
          });
        // While the menu is open (a timer of this row, so that none outlives it): the call, then every menu
        // closed.
        QTimer whileOpen;
        whileOpen.setInterval(0);
        QObject::connect(&whileOpen, &QTimer::timeout, [&] {
          if (!QApplication::activePopupWidget()) return;
          whileOpen.stop();
          if (state == NestedOpen) {
            QAction *p = manager.GetItem("P")->GetMenuItem();
            if (p && p->menu()) p->menu()->popup(QPoint(80, 40));
          }
          if (state == Open || state == NestedOpen) call();
          closeMenus();
          if (state == Closed) whileOpen.start(); // the next opening of PopUpAgain
        });
        whileOpen.start();
        if (state == Closed) call();
        if (state != Closed || row.Call != PopUpAgain) manager.PopUp(10, 10);
        EXPECT_FALSE(timedOut) << "a PopUp did not return";
        // A PopUp while the menu is open does not open it again.
        if (row.Call == PopUpAgain) EXPECT_EQ(opened, state == Closed ? times : 1);
        EXPECT_EQ(Names(*manager.Root()), times == 1 ? row.Once : row.Twice);
        std::vector<std::string> shown = Names(*manager.Root());
        EXPECT_EQ(EntryTexts(&menu), row.EntriesFollow ? shown : std::vector<std::string>{});
      }
}

namespace {

// An item whose walked calls are logged, and whose first such call runs Hook once the item's own work is done.
class THookItem final : public TZRPopUpItem {
public:
  THookItem(const std::string &AName, std::vector<std::string> &ALog) : TZRPopUpItem(AName, {}, nullptr, false, {}), Log(ALog) {}
  std::function<void()> Hook;
  void BuildMenuItem(QAction *AParentEntry) override {
    TZRPopUpItem::BuildMenuItem(AParentEntry);
    Walked();
  }
  void SetMenuItem(QAction *AMenuItem) override {
    TZRPopUpItem::SetMenuItem(AMenuItem);
    if (!AMenuItem) Walked();
  }
  void RemoveMenuItem(QAction *AParentEntry) override {
    TZRPopUpItem::RemoveMenuItem(AParentEntry);
    Walked();
  }
  void SetChecked(bool AValue) override {
    TZRPopUpItem::SetChecked(AValue);
    Walked();
  }
  void Clear() override {
    TZRPopUpItem::Clear();
    Walked();
  }

private:
  void Walked() {
    Log.push_back(GetName());
    if (const std::function<void()> hook = std::exchange(Hook, nullptr)) hook();
  }
  std::vector<std::string> &Log;
};

} // namespace

// Every walk over an item's sub-items or the manager's items that calls them: the first item called takes
// another item out, takes itself out, lets go of what walks, or adds an item. No item is called once it is out,
// nothing freed is read (the ASan tree), and what walks lives to the end of its walk.
TEST_F(PopUpManagerTest, WalksSurviveTheItemsTheyCallChangingTheList) {
  enum TAction { OtherOut, SelfOut, WalkerGone, Added };
  struct TWalk {
    const char *Name;
    bool Manager; // the manager's walk over its root; else an item's over its sub-items
    std::function<void(IZRPopUpItem *, TZRPopUpManager *, QMenu &)> Run;
  };
  const TWalk walks[] = {
      {"an item's entries built", false, [](IZRPopUpItem *P, TZRPopUpManager *, QMenu &M) { P->BuildMenuItem(M.menuAction()); }},
      {"an item's entries taken out", false,
       [](IZRPopUpItem *P, TZRPopUpManager *, QMenu &M) { P->RemoveMenuItem(M.menuAction()); }},
      {"an item's marks cleared", false, [](IZRPopUpItem *P, TZRPopUpManager *, QMenu &) { P->UnCheckItems(); }},
      {"an item cleared", false, [](IZRPopUpItem *P, TZRPopUpManager *, QMenu &) { P->Clear(); }},
      {"the manager's menu dropped", true, [](IZRPopUpItem *, TZRPopUpManager *G, QMenu &) { G->DropMenu(); }},
      {"the manager cleared", true, [](IZRPopUpItem *, TZRPopUpManager *G, QMenu &) { G->Clear(); }},
      {"the manager's own menu made at its opening", true,
       [](IZRPopUpItem *, TZRPopUpManager *G, QMenu &) {
         QTimer::singleShot(0, [] {
           if (QWidget *w = QApplication::activePopupWidget()) w->close();
         });
         G->PopUp(10, 10);
       }},
  };
  for (const TWalk &walk : walks)
    for (const TAction action : {OtherOut, SelfOut, WalkerGone, Added}) {
      SCOPED_TRACE(std::string(walk.Name) + ", action " + std::to_string(action));
      std::vector<std::string> log;
      QMenu menu;
      std::unique_ptr<TZRPopUpManager> manager;
      ZRPtr<IZRPopUpItem> parent;
      std::vector<ZRPtr<IZRPopUpItem>> items;
      THookItem *first = nullptr;
      for (const char *name : {"A", "B", "C"}) {
        auto *item = new THookItem(name, log);
        if (!first) first = item;
        items.emplace_back(item);
      }
      if (walk.Manager) {
        const bool ownMenu = std::string(walk.Name).find("own menu") != std::string::npos;
        manager = std::make_unique<TZRPopUpManager>(ownMenu ? nullptr : &menu);
        for (const auto &item : items) manager->AddItem("", item, false);
      } else {
        parent = CreatePopUpItem("P", {}, nullptr, false);
        for (const auto &item : items) parent->AddObject(item);
        parent->BuildMenuItem(menu.menuAction());
      }
      IZRPopUpItem *owner = walk.Manager ? manager->Root().Get() : parent.Get();
      log.clear();
      bool otherCalledAfterOut = false;
      first->Hook = [&] {
        switch (action) {
        case OtherOut: owner->DeleteItem("B"); break;
        case SelfOut: owner->DeleteItem("A"); break;
        case WalkerGone:
          if (walk.Manager) manager.reset();
          else parent = nullptr;
          break;
        case Added: owner->AddItem("D", {}, nullptr, false); break;
        }
        log.push_back("|");
      };
      ZRPtr<IZRPopUpItem> walker = parent; // the test's own walk call needs its object until it is called
      IZRPopUpItem *walkerRaw = walker.Get();
      walker = nullptr;
      walk.Run(walkerRaw, manager.get(), menu);
      // What was called after the hook ran.
      const auto hook = std::find(log.begin(), log.end(), "|");
      ASSERT_NE(hook, log.end()) << ::testing::PrintToString(log);
      const std::vector<std::string> after(hook + 1, log.end());
      if (action == OtherOut) otherCalledAfterOut = std::count(after.begin(), after.end(), "B") > 0;
      EXPECT_FALSE(otherCalledAfterOut) << ::testing::PrintToString(log);
      if (action != WalkerGone || !walk.Manager)
        EXPECT_GE(std::count(after.begin(), after.end(), "C"), 1) << "an item still in the list was skipped: "
                                                                  << ::testing::PrintToString(log);
    }
}

// Building an item's entries calls out (each sub-item's BuildMenuItem): a sub-item may take the entry being filled
// away meanwhile. The sub-items after it get no entry, and nothing freed is read (the ASan tree).
TEST_F(PopUpManagerTest, EntriesBuiltStopWhenASubItemTakesTheEntryAway) {
  std::vector<std::string> log;
  QMenu menu;
  ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("P", {}, nullptr, false);
  auto *a = new THookItem("A", log);
  parent->AddObject(ZRPtr<IZRPopUpItem>(a));
  parent->AddObject(ZRPtr<IZRPopUpItem>(new THookItem("B", log)));
  a->Hook = [&] {
    parent->RemoveMenuItem(menu.menuAction());
    log.push_back("|");
  };
  parent->BuildMenuItem(menu.menuAction());
  const auto hook = std::find(log.begin(), log.end(), "|");
  ASSERT_NE(hook, log.end()) << ::testing::PrintToString(log);
  EXPECT_EQ(std::count(hook + 1, log.end(), "B"), 0) << ::testing::PrintToString(log);
  EXPECT_EQ(parent->GetMenuItem(), nullptr);
  EXPECT_TRUE(menu.actions().isEmpty());
}

// A deletion calls out as the item's entry goes (the item's own RemoveMenuItem, its sub-items' SetMenuItem):
// the item may take itself out of the list meanwhile, or the last reference to the parent may go. Nothing
// else leaves the list, and nothing freed is read (the ASan tree).
TEST_F(PopUpManagerTest, ADeletionSurvivesTheItemLeavingOnItsOwn) {
  for (const bool dropParent : {false, true}) {
    SCOPED_TRACE(dropParent ? "the parent let go" : "the item takes itself out");
    std::vector<std::string> log;
    ZRPtr<IZRPopUpItem> parent = CreatePopUpItem("P", {}, nullptr, false);
    auto *a = new THookItem("A", log);
    parent->AddObject(ZRPtr<IZRPopUpItem>(a));
    parent->AddItem("B", {}, nullptr, false);
    IZRPopUpItem *p = parent.Get();
    ZRPtr<IZRPopUpItem> b = parent->GetItem("B");
    a->Hook = [&] {
      if (dropParent)
        parent = nullptr;
      else
        p->DeleteItem("A");
    };
    p->DeleteItem("A");
    if (!dropParent) EXPECT_EQ(Names(*parent), std::vector<std::string>{"B"});
    EXPECT_EQ(b->GetName(), "B");
  }
}

// Placing an item builds its entries, which calls out (the item's own BuildMenuItem): the parent it goes
// under may leave the tree meanwhile. The placing finishes on that parent and reads nothing freed (the ASan
// tree).
TEST_F(PopUpManagerTest, APlacingSurvivesItsParentLeavingMeanwhile) {
  std::vector<std::string> log;
  QMenu menu;
  TZRPopUpManager manager(&menu);
  manager.AddItem("", CreatePopUpItem("P", {}, nullptr, false), false);
  auto *item = new THookItem("X", log);
  ZRPtr<IZRPopUpItem> keep(item);
  item->Hook = [&] { manager.DeleteItem("", "P"); };
  // The tree alone holds "P".
  manager.AddItem("P", keep, false);
  EXPECT_EQ(item->Hook, nullptr) << "the entries were not built";
  EXPECT_EQ(Names(*manager.Root()), std::vector<std::string>{});
}

// An insert checks its place first, then calls out (the item it replaces takes its entry out, the new item's
// sub-items build theirs): a callback may take items out of the target meanwhile, so the place checked lies past
// the list's end. The item still goes in, last, with its entry beside it: never an entry without its item.
TEST_F(PopUpManagerTest, AnInsertWhoseTargetShrinksMeanwhileGoesLast) {
  for (const bool onRemoval : {true, false}) {
    SCOPED_TRACE(onRemoval ? "the replaced item's removal" : "a sub-item's build");
    std::vector<std::string> log;
    QMenu menu;
    TZRPopUpManager manager(&menu);
    auto *hooked = new THookItem("A", log);
    const ZRPtr<IZRPopUpItem> keepHooked(hooked);
    ZRPtr<IZRPopUpItem> inserted = CreatePopUpItem("A", {}, nullptr, false);
    if (onRemoval)
      manager.AddItem("", keepHooked, false);
    else {
      manager.AddItem("", CreatePopUpItem("A", {}, nullptr, false), false);
      inserted->AddObject(keepHooked);
    }
    manager.AddItem("", CreatePopUpItem("B", {}, nullptr, false), false);
    manager.AddItem("", CreatePopUpItem("C", {}, nullptr, false), false);
    log.clear();
    hooked->Hook = [&] { manager.DeleteItem("", "B"); };
    // Two is the end of the list less the "A" replaced, when the insert is checked.
    EXPECT_NO_THROW(manager.InsertItem("", inserted, 2, true));
    EXPECT_EQ(hooked->Hook, nullptr) << "the callback did not run";
    EXPECT_EQ(Names(*manager.Root()), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(EntryTexts(&menu), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(manager.Root()->GetItem("A"), inserted);
  }
}

// A menu is open through one manager and a second manager over the same menu is asked to open it (the program
// made a new manager while the first one's menu was up). The second opening is refused as a manager's own second
// opening is: the menu's loop would run inside the first one, and closing the menu would end only the inner loop,
// leaving the first opening waiting for a menu already closed.
TEST_F(PopUpManagerTest, AMenuOpenThroughAnotherManagerIsNotOpenedAgain) {
  QMenu menu;
  auto first = std::make_unique<TZRPopUpManager>(&menu);
  first->AddItem("", CreatePopUpItem("A", {}, nullptr, false), false);
  std::unique_ptr<TZRPopUpManager> second;
  int opened = 0;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++opened; });
  bool secondReturned = false;
  QTimer deadline, whileOpen;
  deadline.setSingleShot(true);
  // A first opening left waiting cannot be ended from here: its loop is known to nobody.
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    ADD_FAILURE() << "the first opening did not return once the menu was closed";
    std::fflush(stdout);
    std::_Exit(1);
  });
  whileOpen.setInterval(0);
  QObject::connect(&whileOpen, &QTimer::timeout, [&] {
    if (!QApplication::activePopupWidget()) return;
    whileOpen.stop();
    first.reset(); // the program lets go of the first manager, as a new one takes the menu
    second = std::make_unique<TZRPopUpManager>(&menu);
    second->AddItem("", CreatePopUpItem("B", {}, nullptr, false), false);
    second->PopUp(20, 20);
    secondReturned = true;
    if (QWidget *w = QApplication::activePopupWidget()) w->close();
  });
  deadline.start(10000);
  whileOpen.start();
  TZRPopUpManager *opener = first.get();
  opener->PopUp(10, 10);
  EXPECT_TRUE(secondReturned);
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(EntryTexts(&menu), std::vector<std::string>{"B"});
}
