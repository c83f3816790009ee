// Check-box trees of the dialogs over QTreeWidget: a common preparation (cell-text tooltips, click-to-sort
// headers comparing texts without regard to case, column fitting) and the propagation of check marks.
//
// Propagation: ticking a node makes every descendant reached through unticked nodes "mixed" (included through
// its parent); unticking it unticks every descendant reached through mixed nodes; descendants ticked by
// themselves keep their mark. A node whose parent is not unticked cannot be unticked: it becomes mixed. Qt
// reports a check change only after it happened, so the handler keeps each node's previous state and applies
// both rules in one guarded itemChanged (its own changes do not re-enter).
#pragma once
#include <QTreeWidget>
#include <cstdint>
#include <vector>

// Option flags of InitVirtualTreeWithOptions.
enum TZRVirtualTreeOption : uint32_t { vtoSortHandlers = 1, vtoResizeHandlers = 2 };

// An item that sorts by its text without regard to case.
class TZRTreeItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem &AOther) const override;
};

class TZRVirtualTreeEvents {
public:
  // A click on the current sort column reverses the direction; on another column it sorts ascending by it.
  static void VSTHeaderClick(QTreeWidget *ATree, int32_t AColumn);
  // The hint of a cell is its text.
  static QString VSTGetHint(QTreeWidgetItem *AItem, int32_t AColumn);
  static int32_t VSTCompareNodes(QTreeWidgetItem *A1, QTreeWidgetItem *A2, int32_t AColumn);
  // The tree was resized (not while the user drags a column's width: the drag decides that width), or its
  // items changed: the columns fit again.
  static void VSTResize(QTreeWidget *ATree);
  static void VSTUpdating(QTreeWidget *ATree) { FitColumns(ATree); }
  // The propagation after AItem's mark changed (see the header).
  static void VSTChecked(QTreeWidget *ATree, QTreeWidgetItem *AItem);
  // The state an untick becomes: mixed below a parent that is not unticked.
  static Qt::CheckState VSTChecking(QTreeWidgetItem *AItem, Qt::CheckState ANewState);
  // Without an auto-size column every column takes the width of its contents; with one, the others do, and
  // the auto-size column takes the smaller of its contents' width and the width the others leave in the
  // viewport.
  static void FitColumns(QTreeWidget *ATree);
};

// The column that fills what the others leave (FitColumns); -1 (the default): none.
void SetAutoSizeColumn(QTreeWidget *ATree, int32_t AColumn);
int32_t AutoSizeColumn(QTreeWidget *ATree);

// The handlers the options ask for, cell-text tooltips, and a text margin of 4 pixels on each side of a cell's
// text, 2 in a tree of more than one column (unless the tree draws with a delegate of its own).
void InitVirtualTreeWithOptions(QTreeWidget *ATree, uint32_t AOptions);
void InitVirtualTree(QTreeWidget *ATree);
// The text margin InitVirtualTree gave the tree; -1 when it gave none.
int32_t TextMargin(QTreeWidget *ATree);
// The user is dragging a column's width on the header (from the press that resized a section to the release).
bool ColumnDragged(QTreeWidget *ATree);
void SetSortHandlers(QTreeWidget *ATree);
// VSTResize when the tree is resized, VSTUpdating when items come or go.
void SetResizeHandlers(QTreeWidget *ATree);
// The guarded itemChanged that applies VSTChecking and VSTChecked to changes of column 0's mark.
void SetCheckHandlers(QTreeWidget *ATree);

// The children of AItem in AState, each followed by its own descendants gathered the same way.
std::vector<QTreeWidgetItem *> GetChildNodesWithState(QTreeWidgetItem *AItem, Qt::CheckState AState);
// A checkable item (column 0) under AParent (nil: the top level), checked or unchecked, with AText in column
// 0.
QTreeWidgetItem *AddCheckNode(QTreeWidget *ATree, bool AChecked, QTreeWidgetItem *AParent,
                              const QString &AText);
// Every item in tree order.
std::vector<QTreeWidgetItem *> GetAllNodes(QTreeWidget *ATree);
