// The popup-menu manager: the item tree, its order rules and the QMenu that mirrors it.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/ui/ZRPopUpManager.h"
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
  // A flag set later takes effect at the parent's next change.
  parent->GetItem("D")->SetAlwaysLast(true);
  EXPECT_EQ(Names(*parent).front(), "D");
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

// Without a menu the manager keeps the tree only; entries come with the first opening's menu.
TEST_F(PopUpManagerTest, ManagerWithoutMenuKeepsTheTreeOnly) {
  TZRPopUpManager mgr;
  ZRPtr<IZRPopUpItem> item = CreatePopUpItem("-", {}, nullptr, false);
  mgr.AddItem("", item, false);
  EXPECT_EQ(mgr.PopUpMenu(), nullptr);
  EXPECT_EQ(item->GetMenuItem(), nullptr);
  EXPECT_EQ(Names(*mgr.Root()), (std::vector<std::string>{"-"}));
}
