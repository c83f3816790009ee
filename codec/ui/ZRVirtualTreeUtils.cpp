#include "codec/ui/ZRVirtualTreeUtils.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

namespace {

// The previous check state of an item, kept for the handler.
constexpr int PrevCheckRole = Qt::UserRole + 0x4B5;
const char *const GuardProperty = "korvaneCheckGuard";
const char *const SortColumnProperty = "korvaneSortColumn";
const char *const SortOrderProperty = "korvaneSortOrder";
const char *const AutoSizeColumnProperty = "korvaneAutoSizeColumn";
const char *const FitPendingProperty = "korvaneFitPending";
const char *const ColumnDragProperty = "korvaneColumnDrag";
// The text margin of a tree's cells, and the narrower one of trees with more than one column.
constexpr int kTextMargin = 4, kColumnsTextMargin = 2;

// The cells' texts kept AMargin pixels from the edges of their text area (past the check box and the
// picture); the style draws the rest of the cell.
class TTextMarginDelegate : public QStyledItemDelegate {
public:
  TTextMarginDelegate(QObject *AParent, int AMargin) : QStyledItemDelegate(AParent), FMargin(AMargin) {}
  int Margin() const { return FMargin; }

  void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override {
    QStyleOptionViewItem opt(AOption);
    initStyleOption(&opt, AIndex);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                           .adjusted(FMargin, 0, -FMargin, 0);
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, APainter, widget);
    if (text.isEmpty() || area.width() <= 0) return;
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active)  ? QPalette::Active
                                                                             : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    APainter->save();
    APainter->setFont(opt.font);
    APainter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QString shown = QFontMetrics(opt.font).elidedText(text, opt.textElideMode, area.width());
    APainter->drawText(area, int(opt.displayAlignment) | Qt::TextSingleLine, shown);
    APainter->restore();
  }

  // The style's own margin on each side of the text gives way to FMargin.
  QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    if (AIndex.data(Qt::DisplayRole).toString().isEmpty()) return size;
    const QWidget *widget = AOption.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const int styleMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    size.rwidth() += 2 * (FMargin - styleMargin);
    return size;
  }

private:
  int FMargin;
};

void Remember(QTreeWidgetItem *AItem) {
  AItem->setData(0, PrevCheckRole, static_cast<int>(AItem->checkState(0)));
}

// Tooltips with the cell text and column fitting on resize.
class TTreeFilter : public QObject {
public:
  TTreeFilter(QTreeWidget *ATree, bool AHints, bool AResize)
      : QObject(ATree), FHints(AHints), FResize(AResize), FTree(ATree) {}
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (FHints && AEvent->type() == QEvent::ToolTip && AWatched == FTree->viewport()) {
      auto *help = static_cast<QHelpEvent *>(AEvent);
      if (QTreeWidgetItem *item = FTree->itemAt(help->pos())) {
        const int column = FTree->columnAt(help->pos().x());
        QToolTip::showText(help->globalPos(), TZRVirtualTreeEvents::VSTGetHint(item, column), FTree);
        return true;
      }
    }
    // The viewport's own resize: it follows the tree's once the tree has laid out its header and scroll bars.
    if (FResize && AEvent->type() == QEvent::Resize && AWatched == FTree->viewport())
      TZRVirtualTreeEvents::VSTResize(FTree);
    // A column-width drag runs from a press on the header that resizes a section to the release. (The
    // header's viewport is kept: the tree itself is not asked, since events still come while it goes.)
    const bool press = AEvent->type() == QEvent::MouseButtonPress;
    if ((press || AEvent->type() == QEvent::MouseButtonRelease) && AWatched == FHeaderViewport) {
      FHeaderPressed = press;
      if (!press) FTree->setProperty(ColumnDragProperty, false);
    }
    return false;
  }
  bool FHints, FResize;
  bool FHeaderPressed = false;
  QPointer<QWidget> FHeaderViewport;

private:
  QTreeWidget *FTree;
};

TTreeFilter *FilterOf(QTreeWidget *ATree) {
  // The filter has no meta-object of its own, so it is found by its C++ type among the direct children.
  TTreeFilter *filter = nullptr;
  for (QObject *child : ATree->children())
    if ((filter = dynamic_cast<TTreeFilter *>(child))) break;
  if (!filter) {
    filter = new TTreeFilter(ATree, false, false);
    ATree->installEventFilter(filter);
    ATree->viewport()->installEventFilter(filter);
    filter->FHeaderViewport = ATree->header()->viewport();
    filter->FHeaderViewport->installEventFilter(filter);
    QObject::connect(ATree->header(), &QHeaderView::sectionResized, filter, [filter, ATree] {
      if (filter->FHeaderPressed) ATree->setProperty(ColumnDragProperty, true);
    });
  }
  return filter;
}

} // namespace

bool TZRTreeItem::operator<(const QTreeWidgetItem &AOther) const {
  const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
  return text(column).compare(AOther.text(column), Qt::CaseInsensitive) < 0;
}

void TZRVirtualTreeEvents::VSTHeaderClick(QTreeWidget *ATree, int32_t AColumn) {
  QHeaderView *header = ATree->header();
  if (ATree->isSortingEnabled() || AColumn < 0 || AColumn >= ATree->columnCount()) return;
  // The sort column and direction are the tree's own: a header that shows its indicator flips the indicator
  // itself before it reports the click, so the indicator cannot tell what the tree was sorted by.
  const QVariant column = ATree->property(SortColumnProperty);
  Qt::SortOrder order = Qt::AscendingOrder;
  if (column.isValid() && column.toInt() == AColumn)
    order = ATree->property(SortOrderProperty).toInt() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  ATree->setProperty(SortColumnProperty, AColumn);
  ATree->setProperty(SortOrderProperty, static_cast<int>(order));
  header->setSortIndicatorShown(true);
  header->setSortIndicator(AColumn, order);
  ATree->sortItems(AColumn, order);
}

QString TZRVirtualTreeEvents::VSTGetHint(QTreeWidgetItem *AItem, int32_t AColumn) {
  return AItem ? AItem->text(AColumn < 0 ? 0 : AColumn) : QString();
}

int32_t TZRVirtualTreeEvents::VSTCompareNodes(QTreeWidgetItem *A1, QTreeWidgetItem *A2, int32_t AColumn) {
  return A1->text(AColumn).compare(A2->text(AColumn), Qt::CaseInsensitive);
}

void TZRVirtualTreeEvents::VSTResize(QTreeWidget *ATree) {
  if (!ColumnDragged(ATree)) FitColumns(ATree);
}

void TZRVirtualTreeEvents::FitColumns(QTreeWidget *ATree) {
  const int32_t autoSize = AutoSizeColumn(ATree);
  int32_t others = 0;
  for (int i = 0; i < ATree->columnCount(); ++i) {
    ATree->resizeColumnToContents(i);
    if (i != autoSize) others += ATree->columnWidth(i);
  }
  if (autoSize < 0 || autoSize >= ATree->columnCount()) return;
  ATree->setColumnWidth(autoSize,
                        std::min(ATree->columnWidth(autoSize), ATree->viewport()->width() - others));
}

void SetAutoSizeColumn(QTreeWidget *ATree, int32_t AColumn) {
  ATree->setProperty(AutoSizeColumnProperty, AColumn);
}

int32_t AutoSizeColumn(QTreeWidget *ATree) {
  const QVariant column = ATree->property(AutoSizeColumnProperty);
  return column.isValid() ? column.toInt() : -1;
}

Qt::CheckState TZRVirtualTreeEvents::VSTChecking(QTreeWidgetItem *AItem, Qt::CheckState ANewState) {
  QTreeWidgetItem *parent = AItem->parent();
  if (ANewState == Qt::Unchecked && parent && parent->checkState(0) != Qt::Unchecked)
    return Qt::PartiallyChecked;
  return ANewState;
}

namespace {

// Whether AItem is one of ATree's items now.
bool InTree(QTreeWidget *ATree, const QTreeWidgetItem *AItem) {
  const std::vector<QTreeWidgetItem *> all = GetAllNodes(ATree);
  return std::find(all.begin(), all.end(), AItem) != all.end();
}

} // namespace

void TZRVirtualTreeEvents::VSTChecked(QTreeWidget *ATree, QTreeWidgetItem *AItem) {
  const QPointer<QTreeWidget> tree(ATree);
  const bool guarded = ATree->property(GuardProperty).toBool();
  ATree->setProperty(GuardProperty, true);
  const bool ticked = AItem->checkState(0) != Qt::Unchecked;
  // Each change is told to the tree's other handlers, which may take items out, add some or end the tree: the
  // walk goes over the descendants as they were and touches only those still in the tree at their turn.
  for (QTreeWidgetItem *item : GetChildNodesWithState(AItem, ticked ? Qt::Unchecked : Qt::PartiallyChecked)) {
    if (!tree) return;
    if (!InTree(tree, item)) continue;
    item->setCheckState(0, ticked ? Qt::PartiallyChecked : Qt::Unchecked);
    if (!tree) return;
    if (InTree(tree, item)) Remember(item);
  }
  tree->setProperty(GuardProperty, guarded);
}

void InitVirtualTreeWithOptions(QTreeWidget *ATree, uint32_t AOptions) {
  QHeaderView *header = ATree->header();
  if ((!header->isHidden() && header->isSortIndicatorShown() && ATree->columnCount() > 0) ||
      (AOptions & vtoSortHandlers))
    SetSortHandlers(ATree);
  if (AOptions & vtoResizeHandlers) SetResizeHandlers(ATree);
  FilterOf(ATree)->FHints = true;
  // A tree drawn by the view's own delegate gets the text margin, narrower between several columns; a tree
  // with a delegate of its owner's keeps it.
  QAbstractItemDelegate *delegate = ATree->itemDelegate();
  if (delegate && delegate->metaObject() == &QStyledItemDelegate::staticMetaObject &&
      !dynamic_cast<TTextMarginDelegate *>(delegate))
    ATree->setItemDelegate(
        new TTextMarginDelegate(ATree, ATree->columnCount() > 1 ? kColumnsTextMargin : kTextMargin));
}

int32_t TextMargin(QTreeWidget *ATree) {
  const auto *delegate = dynamic_cast<TTextMarginDelegate *>(ATree->itemDelegate());
  return delegate ? delegate->Margin() : -1;
}

bool ColumnDragged(QTreeWidget *ATree) {
  return ATree->property(ColumnDragProperty).toBool();
}

void InitVirtualTree(QTreeWidget *ATree) {
  InitVirtualTreeWithOptions(ATree, 0);
}

void SetSortHandlers(QTreeWidget *ATree) {
  if (ATree->property("korvaneSortHandlers").toBool()) return;
  ATree->setProperty("korvaneSortHandlers", true);
  // A header reports clicks only on sections that take them, which a tree's header does not by default.
  ATree->header()->setSectionsClickable(true);
  QObject::connect(ATree->header(), &QHeaderView::sectionClicked, ATree,
                   [ATree](int AColumn) { TZRVirtualTreeEvents::VSTHeaderClick(ATree, AColumn); });
}

void SetResizeHandlers(QTreeWidget *ATree) {
  if (ATree->property("korvaneResizeHandlers").toBool()) return;
  ATree->setProperty("korvaneResizeHandlers", true);
  FilterOf(ATree)->FResize = true;
  // Items come, go or change in batches (a fill adds an item, then sets its texts): the columns fit once the
  // batch is done, as the event loop comes back.
  const auto updated = [ATree] {
    if (ATree->property(FitPendingProperty).toBool()) return;
    ATree->setProperty(FitPendingProperty, true);
    QMetaObject::invokeMethod(
        ATree,
        [ATree] {
          ATree->setProperty(FitPendingProperty, false);
          TZRVirtualTreeEvents::VSTUpdating(ATree);
        },
        Qt::QueuedConnection);
  };
  QAbstractItemModel *model = ATree->model();
  QObject::connect(model, &QAbstractItemModel::rowsInserted, ATree, updated);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, ATree, updated);
  QObject::connect(model, &QAbstractItemModel::dataChanged, ATree, updated);
  QObject::connect(model, &QAbstractItemModel::modelReset, ATree, updated);
}

void SetCheckHandlers(QTreeWidget *ATree) {
  if (ATree->property("korvaneCheckHandlers").toBool()) return;
  ATree->setProperty("korvaneCheckHandlers", true);
  // The handler tells a change of mark by the mark it remembers: marks a caller set before it was in place are
  // where it starts from (else a tick back to a mark remembered earlier would look like no change).
  const bool guarded = ATree->property(GuardProperty).toBool();
  ATree->setProperty(GuardProperty, true);
  for (QTreeWidgetItem *item : GetAllNodes(ATree))
    Remember(item);
  ATree->setProperty(GuardProperty, guarded);
  QObject::connect(ATree, &QTreeWidget::itemChanged, ATree, [ATree](QTreeWidgetItem *AItem, int AColumn) {
    if (AColumn != 0 || ATree->property(GuardProperty).toBool()) return;
    const QVariant prev = AItem->data(0, PrevCheckRole);
    const Qt::CheckState now = AItem->checkState(0);
    if (prev.isValid() && prev.toInt() == static_cast<int>(now)) return; // another part of the item changed
    ATree->setProperty(GuardProperty, true);
    const Qt::CheckState allowed = TZRVirtualTreeEvents::VSTChecking(AItem, now);
    const QPointer<QTreeWidget> tree(ATree);
    if (allowed != now) {
      // Told to the tree's other handlers, which may take the item out or end the tree.
      AItem->setCheckState(0, allowed);
      if (!tree) return;
      if (!InTree(ATree, AItem)) {
        ATree->setProperty(GuardProperty, false);
        return;
      }
    }
    Remember(AItem);
    ATree->setProperty(GuardProperty, false);
    TZRVirtualTreeEvents::VSTChecked(ATree, AItem);
  });
}

std::vector<QTreeWidgetItem *> GetChildNodesWithState(QTreeWidgetItem *AItem, Qt::CheckState AState) {
  std::vector<QTreeWidgetItem *> result;
  for (int i = 0; i < AItem->childCount(); ++i) {
    QTreeWidgetItem *child = AItem->child(i);
    if (child->checkState(0) != AState) continue;
    result.push_back(child);
    const std::vector<QTreeWidgetItem *> below = GetChildNodesWithState(child, AState);
    result.insert(result.end(), below.begin(), below.end());
  }
  return result;
}

QTreeWidgetItem *AddCheckNode(QTreeWidget *ATree, bool AChecked, QTreeWidgetItem *AParent,
                              const QString &AText) {
  TZRTreeItem *item = AParent ? new TZRTreeItem(AParent) : new TZRTreeItem(ATree);
  const bool guarded = ATree->property(GuardProperty).toBool();
  ATree->setProperty(GuardProperty, true);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setText(0, AText);
  item->setCheckState(0, AChecked ? Qt::Checked : Qt::Unchecked);
  Remember(item);
  ATree->setProperty(GuardProperty, guarded);
  return item;
}

std::vector<QTreeWidgetItem *> GetAllNodes(QTreeWidget *ATree) {
  std::vector<QTreeWidgetItem *> result;
  for (QTreeWidgetItemIterator it(ATree); *it; ++it)
    result.push_back(*it);
  return result;
}
