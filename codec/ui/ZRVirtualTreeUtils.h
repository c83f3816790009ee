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
  static void VSTResize(QTreeWidget *ATree) { FitColumns(ATree); }
  static void VSTUpdating(QTreeWidget *ATree) { FitColumns(ATree); }
  // The propagation after AItem's mark changed (see the header).
  static void VSTChecked(QTreeWidget *ATree, QTreeWidgetItem *AItem);
  // The state an untick becomes: mixed below a parent that is not unticked.
  static Qt::CheckState VSTChecking(QTreeWidgetItem *AItem, Qt::CheckState ANewState);
  static void FitColumns(QTreeWidget *ATree);
};

void InitVirtualTreeWithOptions(QTreeWidget *ATree, uint32_t AOptions);
void InitVirtualTree(QTreeWidget *ATree);
void SetSortHandlers(QTreeWidget *ATree);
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
