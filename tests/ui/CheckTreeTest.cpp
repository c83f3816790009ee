// Check-box trees: mark propagation, the refused untick, click-to-sort; and the "OSD Layers" dialog on them.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "codec/ui/ZRPelluxOSDLayersForm.h"
#include "platform/ui/ModalLoops.h"
#include "codec/ui/ZRVirtualTreeUtils.h"
#include "tests/ui/QtTestApp.h"

namespace {

class CheckTreeTest : public testing::Test {
protected:
  static void SetUpTestSuite() { QtTestApp(); }
};

std::vector<Qt::CheckState> States(const std::vector<QTreeWidgetItem *> &AItems) {
  std::vector<Qt::CheckState> states;
  for (QTreeWidgetItem *i : AItems)
    states.push_back(i->checkState(0));
  return states;
}

constexpr Qt::CheckState U = Qt::Unchecked, M = Qt::PartiallyChecked, C = Qt::Checked;

} // namespace

TEST_F(CheckTreeTest, TickingAParentMixesItsUntickedDescendants) {
  QTreeWidget tree;
  SetCheckHandlers(&tree);
  QTreeWidgetItem *parent = AddCheckNode(&tree, false, nullptr, "P");
  QTreeWidgetItem *a = AddCheckNode(&tree, false, parent, "A");
  QTreeWidgetItem *b = AddCheckNode(&tree, false, parent, "B");
  QTreeWidgetItem *c = AddCheckNode(&tree, false, parent, "C");
  QTreeWidgetItem *a1 = AddCheckNode(&tree, false, a, "A1");
  parent->setCheckState(0, C);
  EXPECT_EQ(States({a, b, c, a1}), (std::vector<Qt::CheckState>{M, M, M, M}));
  parent->setCheckState(0, U);
  EXPECT_EQ(States({a, b, c, a1}), (std::vector<Qt::CheckState>{U, U, U, U}));
  // A child ticked by itself keeps its mark, and so do the nodes below it.
  b->setCheckState(0, C);
  parent->setCheckState(0, C);
  EXPECT_EQ(States({a, b, c}), (std::vector<Qt::CheckState>{M, C, M}));
  parent->setCheckState(0, U);
  EXPECT_EQ(States({a, b, c}), (std::vector<Qt::CheckState>{U, C, U}));
}

// The walk that mixes a ticked parent's descendants tells each change to every handler of the tree: the first
// one told takes out another descendant, takes out itself, ends the tree, or adds a descendant. No item is
// touched once it is out, nothing freed is read (the ASan tree), and the descendants still there are mixed.
TEST_F(CheckTreeTest, AChangeHandlerMayTakeItemsOutEndTheTreeOrAddOne) {
  for (const std::string action : {"B goes", "A goes", "the tree ends", "an item comes"}) {
    SCOPED_TRACE(action);
    auto *tree = new QTreeWidget;
    QPointer<QTreeWidget> alive(tree);
    SetCheckHandlers(tree);
    QTreeWidgetItem *parent = AddCheckNode(tree, false, nullptr, "P");
    QTreeWidgetItem *a = AddCheckNode(tree, false, parent, "A");
    QTreeWidgetItem *b = AddCheckNode(tree, false, parent, "B");
    QTreeWidgetItem *c = AddCheckNode(tree, false, parent, "C");
    bool done = false;
    QObject::connect(tree, &QTreeWidget::itemChanged, tree, [&](QTreeWidgetItem *AItem) {
      if (AItem != a || std::exchange(done, true)) return;
      if (action == "B goes") delete b;
      else if (action == "A goes") delete a;
      else if (action == "the tree ends") delete tree;
      else AddCheckNode(tree, false, parent, "D");
    });
    parent->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(done);
    if (action == "the tree ends") {
      EXPECT_TRUE(alive.isNull());
      continue;
    }
    EXPECT_EQ(c->checkState(0), M);
    delete tree;
  }
}

TEST_F(CheckTreeTest, AChildOfATickedParentCannotBeUnticked) {
  QTreeWidget tree;
  SetCheckHandlers(&tree);
  QTreeWidgetItem *parent = AddCheckNode(&tree, true, nullptr, "P");
  QTreeWidgetItem *child = AddCheckNode(&tree, true, parent, "A");
  child->setCheckState(0, U);
  EXPECT_EQ(child->checkState(0), M);
  // Below an unticked parent the untick holds.
  QTreeWidgetItem *free = AddCheckNode(&tree, true, AddCheckNode(&tree, false, nullptr, "Q"), "B");
  free->setCheckState(0, U);
  EXPECT_EQ(free->checkState(0), U);
}

TEST_F(CheckTreeTest, HeaderClicksSortAscendingThenDescendingIgnoringCase) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  tree.resize(300, 200);
  InitVirtualTreeWithOptions(&tree, vtoSortHandlers);
  tree.show();
  for (const char *name : {"beta", "Alpha", "gamma", "Delta"})
    AddCheckNode(&tree, false, nullptr, name);
  auto order = [&] {
    std::vector<std::string> names;
    for (QTreeWidgetItem *i : GetAllNodes(&tree))
      names.push_back(i->text(0).toStdString());
    return names;
  };
  // Real clicks on the header: its sections must take them.
  QtClickHeaderSection(tree.header(), 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
  QtClickHeaderSection(tree.header(), 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"gamma", "Delta", "beta", "Alpha"}));
  emit tree.header()->sectionClicked(5); // not a column: nothing
  EXPECT_EQ(order().front(), "gamma");
}

// Columns fit their contents when the tree is resized or its items change; an auto-size column takes no more
// than what the other columns leave in the viewport.
TEST_F(CheckTreeTest, ColumnsFitTheirContentsAndTheAutoSizeColumnTheRoomLeft) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  // Every column as wide as it is made, the last one too.
  tree.header()->setStretchLastSection(false);
  tree.resize(600, 200);
  InitVirtualTreeWithOptions(&tree, vtoResizeHandlers);
  tree.show();
  QTreeWidgetItem *item = AddCheckNode(&tree, false, nullptr, "short");
  item->setText(1, "7");
  const int narrow = tree.columnWidth(0);
  item->setText(0, "a name long enough to need a wide column of its own");
  // The fit follows the change once the event loop is back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tree.columnWidth(0) <= narrow && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const int contents = tree.columnWidth(0);
  ASSERT_GT(contents, narrow);
  EXPECT_LT(contents, tree.viewport()->width() - tree.columnWidth(1));

  SetAutoSizeColumn(&tree, 0);
  tree.resize(contents / 2, 200);
  EXPECT_EQ(tree.columnWidth(0), tree.viewport()->width() - tree.columnWidth(1));
  tree.resize(900, 200);
  EXPECT_EQ(tree.columnWidth(0), contents);
}

// A cell's text keeps 4 pixels from the edge of its text area in a tree of one column, 2 in a tree of more;
// the column fitted to its contents is as much wider.
TEST_F(CheckTreeTest, TheTextMarginIsFourAndTwoForMoreThanOneColumn) {
  struct TShot {
    int FirstInk = -1, Fitted = 0;
  };
  auto shoot = [](int AColumns) {
    QTreeWidget tree;
    tree.setColumnCount(AColumns);
    tree.setHeaderHidden(true);
    tree.header()->setStretchLastSection(false);
    tree.setRootIsDecorated(false);
    tree.resize(300, 100);
    InitVirtualTree(&tree);
    AddCheckNode(&tree, false, nullptr, "WWW");
    tree.show();
    QApplication::sendPostedEvents();
    tree.resizeColumnToContents(0);
    TShot shot;
    shot.Fitted = tree.columnWidth(0);
    const QRect row = tree.visualItemRect(tree.topLevelItem(0));
    const QImage image = tree.viewport()->grab().toImage();
    // The first dark pixel right of the check box, on the row's middle lines.
    const int from = row.left() + tree.style()->pixelMetric(QStyle::PM_IndicatorWidth) + 2;
    for (int x = from; x < row.right() && shot.FirstInk < 0; ++x)
      for (int y = row.top() + 2; y < row.bottom() - 1; ++y)
        if (qGray(image.pixel(x, y)) < 100) {
          shot.FirstInk = x;
          break;
        }
    EXPECT_EQ(TextMargin(&tree), AColumns > 1 ? 2 : 4);
    return shot;
  };
  const TShot one = shoot(1), two = shoot(2);
  ASSERT_GE(one.FirstInk, 0);
  ASSERT_GE(two.FirstInk, 0);
  EXPECT_EQ(one.FirstInk - two.FirstInk, 2);
  EXPECT_EQ(one.Fitted - two.Fitted, 4);
}

// While the user drags a column's width on the header, a resize of the tree leaves the columns as the drag
// makes them; after the release a resize fits them again.
TEST_F(CheckTreeTest, AResizeDuringAColumnDragKeepsTheDraggedWidth) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  tree.header()->setStretchLastSection(false);
  tree.resize(400, 200);
  InitVirtualTreeWithOptions(&tree, vtoResizeHandlers);
  QTreeWidgetItem *item = AddCheckNode(&tree, false, nullptr, "name");
  item->setText(1, "7");
  tree.show();
  QApplication::sendPostedEvents();
  TZRVirtualTreeEvents::FitColumns(&tree);
  const int fitted = tree.columnWidth(0);
  QHeaderView *header = tree.header();
  // The mouse on the border between the two columns, pressed, moved 60 pixels to the right.
  static const QPointingDevice *mouse =
      new QPointingDevice("drag mouse", 2, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                          QInputDevice::Capability::Position, 1, 3);
  auto send = [&](QEvent::Type AType, QPoint AAt, Qt::MouseButtons AButtons) {
    QMouseEvent e(AType, QPointF(AAt), QPointF(header->viewport()->mapToGlobal(AAt)),
                  AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, AButtons, Qt::NoModifier, mouse);
    QApplication::sendEvent(header->viewport(), &e);
  };
  const QPoint border(header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
  send(QEvent::MouseButtonPress, border, Qt::LeftButton);
  send(QEvent::MouseMove, border + QPoint(60, 0), Qt::LeftButton);
  const int dragged = tree.columnWidth(0);
  ASSERT_GT(dragged, fitted) << "the drag did not widen the column";
  EXPECT_TRUE(ColumnDragged(&tree));
  tree.resize(380, 190);
  QApplication::sendPostedEvents();
  EXPECT_EQ(tree.columnWidth(0), dragged);
  send(QEvent::MouseButtonRelease, border + QPoint(60, 0), Qt::NoButton);
  EXPECT_FALSE(ColumnDragged(&tree));
  tree.resize(400, 200);
  QApplication::sendPostedEvents();
  EXPECT_EQ(tree.columnWidth(0), fitted);
}

// ---- "OSD Layers"
// ----------------------------------------------------------------------------------------------------

namespace {

struct TTestNode {
  bool FVisible = false;
};

struct TNodes {
  ZRPtr<IZRObjectList<std::string, TTestNode *>> List{new TZRObjectList<std::string, TTestNode *>(otOwner)};
  TZROSDLayerNodeList<TTestNode> View{List};
  TTestNode *Add(const std::string &AID, bool AVisible) {
    auto *node = new TTestNode{AVisible};
    List->AddObject(AID, node);
    return node;
  }
};

// Each top-level item as "name(child,child)".
std::string Shape(QTreeWidgetItem *AItem) {
  std::string s = AItem->text(0).toStdString();
  if (AItem->childCount() == 0) return s;
  s += "(";
  for (int i = 0; i < AItem->childCount(); ++i)
    s += (i ? "," : "") + Shape(AItem->child(i));
  return s + ")";
}

} // namespace

TEST_F(CheckTreeTest, OSDLayersTreeShowsTheLayersBelowTheRoot) {
  TNodes nodes;
  nodes.Add("R*", true);
  nodes.Add("R*A*", true);
  TTestNode *b = nodes.Add("R*A*B*", true);
  TTestNode *c = nodes.Add("R*C*", false);
  nodes.Add("", true); // fewer than two parts: nothing
  TZRPelluxOSDLayersForm form;
  form.Init(&nodes.View);
  QTreeWidget *tree = form.LayersVST();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(Shape(tree->topLevelItem(0)), "A(B)");
  EXPECT_EQ(Shape(tree->topLevelItem(1)), "C");
  EXPECT_EQ(tree->topLevelItem(1)->checkState(0), U);
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());

  // Untick B, "Apply": only B's node changes; "Cancel" afterwards keeps that.
  tree->topLevelItem(0)->child(0)->setCheckState(0, U);
  tree->topLevelItem(1)->setCheckState(0, C);
  form.ApplyButton()->click();
  EXPECT_FALSE(b->FVisible);
  EXPECT_TRUE(c->FVisible);
  // Only a ticked layer is shown: a mixed mark (a caller may set one) is not a tick.
  tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::PartiallyChecked);
  form.ApplyButton()->click();
  EXPECT_FALSE(b->FVisible);
  tree->topLevelItem(1)->setCheckState(0, U);
  form.SetFadeActive(false);
  form.CancelButton()->click();
  EXPECT_EQ(form.result(), 2);
  EXPECT_FALSE(b->FVisible);
  EXPECT_TRUE(c->FVisible);
  EXPECT_TRUE(nodes.List->GetObject(0)->FVisible);
}

// Layer names come from the stream as bytes, not always UTF-8: a tick goes back to the node of exactly those
// bytes, and two names that differ only in bytes the screen cannot show stay two layers.
TEST_F(CheckTreeTest, OSDLayersTickReachesANodeWhoseIDIsNotUTF8) {
  TNodes nodes;
  TTestNode *ff = nodes.Add("R*\xff*", false);
  TTestNode *fe = nodes.Add("R*\xfe*", false);
  TZRPelluxOSDLayersForm form;
  form.Init(&nodes.View);
  QTreeWidget *tree = form.LayersVST();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  tree->topLevelItem(0)->setCheckState(0, C);
  form.ApplyButton()->click();
  EXPECT_TRUE(ff->FVisible);
  EXPECT_FALSE(fe->FVisible);
  tree->topLevelItem(1)->setCheckState(0, C);
  form.ApplyButton()->click();
  EXPECT_TRUE(fe->FVisible);
}

TEST_F(CheckTreeTest, OSDLayersOfAnEmptyListAnswerOkAndChangeNothing) {
  TNodes nodes;
  // The dialog's loop counts among the process's nested loops while it runs, and the count is back after it.
  const int loopsBefore = ModalLoopsHeld();
  int loopsWhileOpen = -1, overs = 0;
  SetModalLoopsOverHandler([&] { ++overs; });
  QTimer::singleShot(0, [&] {
    loopsWhileOpen = ModalLoopsHeld();
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *form = dynamic_cast<TZRPelluxOSDLayersForm *>(w)) {
        EXPECT_EQ(form->LayersVST()->topLevelItemCount(), 0);
        form->OkButton()->click();
      }
  });
  EXPECT_TRUE(ShowOSDLayersForm(&nodes.View));
  SetModalLoopsOverHandler(nullptr);
  EXPECT_EQ(nodes.List->GetCount(), 0);
  EXPECT_EQ(loopsWhileOpen, loopsBefore + 1);
  EXPECT_EQ(ModalLoopsHeld(), loopsBefore);
  EXPECT_EQ(overs, loopsBefore == 0 ? 1 : 0);
}

// Every call of the "OSD Layers" dialog in every state, once and twice: before it has nodes, with nodes but
// not shown, shown (its exec() running), closed (exec() returned) and after Done. Before each call the tree's
// A is unticked (where the tree has it), so a write shows as A's node turning invisible. A row gives A's
// node afterwards, the dialog's result (-1: none given) and the top-level layers the tree shows.
TEST_F(CheckTreeTest, OSDLayersDialogAnswersEveryCallInEveryState) {
  enum TState { Fresh, Initialised, Shown, Closed, AfterDone };
  enum TCall { Init, Apply, Ok, Cancel, Escape, Done };
  struct TOutcome {
    bool AVisible;
    int Result;
    std::vector<std::string> Layers;
  };
  struct TRow {
    TState State;
    TCall Call;
    TOutcome Once, Twice;
  };
  const std::vector<std::string> ab{"A", "B"}, none;
  const TRow rows[] = {
      // No nodes: nothing to write; the buttons still close with their results.
      {Fresh, Init, {true, -1, ab}, {true, -1, ab}},
      {Fresh, Apply, {true, -1, none}, {true, -1, none}},
      {Fresh, Ok, {true, 1, none}, {true, 1, none}},
      {Fresh, Cancel, {true, 2, none}, {true, 2, none}},
      {Fresh, Escape, {true, 2, none}, {true, 2, none}},
      {Fresh, Done, {true, -1, none}, {true, -1, none}},
      // Filled, not shown: Init fills again from the nodes (A ticked again).
      {Initialised, Init, {true, -1, ab}, {true, -1, ab}},
      {Initialised, Apply, {false, -1, ab}, {false, -1, ab}},
      {Initialised, Ok, {false, 1, ab}, {false, 1, ab}},
      {Initialised, Cancel, {true, 2, ab}, {true, 2, ab}},
      {Initialised, Escape, {true, 2, ab}, {true, 2, ab}},
      {Initialised, Done, {true, -1, ab}, {true, -1, ab}},
      // Shown (the dialog is closed with Cancel afterwards where the call leaves it open).
      {Shown, Init, {true, 2, ab}, {true, 2, ab}},
      {Shown, Apply, {false, 2, ab}, {false, 2, ab}},
      {Shown, Ok, {false, 1, ab}, {false, 1, ab}},
      {Shown, Cancel, {true, 2, ab}, {true, 2, ab}},
      {Shown, Escape, {true, 2, ab}, {true, 2, ab}},
      {Shown, Done, {true, 2, ab}, {true, 2, ab}},
      // Closed with Cancel, nodes still held: it writes as before.
      {Closed, Init, {true, 2, ab}, {true, 2, ab}},
      {Closed, Apply, {false, 2, ab}, {false, 2, ab}},
      {Closed, Ok, {false, 1, ab}, {false, 1, ab}},
      {Closed, Cancel, {true, 2, ab}, {true, 2, ab}},
      {Closed, Escape, {true, 2, ab}, {true, 2, ab}},
      {Closed, Done, {true, 2, ab}, {true, 2, ab}},
      // After Done the nodes are no longer the dialog's: nothing is written.
      {AfterDone, Init, {true, 2, ab}, {true, 2, ab}},
      {AfterDone, Apply, {true, 2, ab}, {true, 2, ab}},
      {AfterDone, Ok, {true, 1, ab}, {true, 1, ab}},
      {AfterDone, Cancel, {true, 2, ab}, {true, 2, ab}},
      {AfterDone, Escape, {true, 2, ab}, {true, 2, ab}},
      {AfterDone, Done, {true, 2, ab}, {true, 2, ab}},
  };
  for (const TRow &row : rows)
    for (const int times : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "state " << row.State << ", call " << row.Call << ", " << times << "x");
      const TOutcome &want = times == 1 ? row.Once : row.Twice;
      TNodes nodes;
      nodes.Add("R*", true);
      TTestNode *a = nodes.Add("R*A*", true);
      nodes.Add("R*B*", false);
      TZRPelluxOSDLayersForm form;
      form.SetFadeActive(false); // the fades have their own table
      int result = -1;
      QObject::connect(&form, &QDialog::finished, [&](int r) { result = r; });
      if (row.State != Fresh) form.Init(&nodes.View);
      if (row.State == Closed || row.State == AfterDone) {
        QTimer::singleShot(0, &form, [&] { form.CancelButton()->click(); });
        ASSERT_EQ(form.exec(), 2);
      }
      if (row.State == AfterDone) form.Done();
      const auto untickA = [&] {
        if (form.LayersVST()->topLevelItemCount() > 0) form.LayersVST()->topLevelItem(0)->setCheckState(0, U);
      };
      const auto call = [&] {
        for (int i = 0; i < times; ++i) {
          untickA();
          switch (row.Call) {
          case Init:
            form.Init(&nodes.View);
            break;
          case Apply:
            form.ApplyButton()->click();
            break;
          case Ok:
            form.OkButton()->click();
            break;
          case Cancel:
            form.CancelButton()->click();
            break;
          case Escape:
            form.reject();
            break;
          case Done:
            form.Done();
            break;
          }
        }
      };
      if (row.State == Shown) {
        QTimer::singleShot(0, &form, [&] {
          call();
          if (form.isVisible()) form.CancelButton()->click();
        });
        EXPECT_EQ(form.exec(), want.Result);
      } else {
        call();
      }
      EXPECT_EQ(a->FVisible, want.AVisible);
      EXPECT_EQ(result, want.Result);
      std::vector<std::string> layers;
      for (int i = 0; i < form.LayersVST()->topLevelItemCount(); ++i)
        layers.push_back(form.LayersVST()->topLevelItem(i)->text(0).toStdString());
      EXPECT_EQ(layers, want.Layers);
    }
}

// Marks a caller set before the check handlers were in place are where the handlers start from: a tick after
// that propagates as any other.
TEST_F(CheckTreeTest, MarksSetBeforeTheHandlersAreTakenAsTheyAre) {
  QTreeWidget tree;
  QTreeWidgetItem *parent = AddCheckNode(&tree, true, nullptr, "P");
  parent->setCheckState(0, M);
  QTreeWidgetItem *child = AddCheckNode(&tree, false, parent, "A");
  SetCheckHandlers(&tree);
  parent->setCheckState(0, C);
  EXPECT_EQ(child->checkState(0), M);
  parent->setCheckState(0, U);
  EXPECT_EQ(child->checkState(0), U);
}
