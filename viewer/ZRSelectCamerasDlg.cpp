// The camera selection dialog and the busy box.
#include "viewer/ZRSelectCamerasDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "codec/ui/ZRVirtualTreeUtils.h"

namespace {
constexpr int FileNameRole = Qt::UserRole + 1;
}

std::string CameraNameOfFile(const std::string &AFileName) {
  const size_t slash = AFileName.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  const size_t underscore = base.find('_');
  return underscore == std::string::npos ? base : base.substr(0, underscore);
}

TZRSelectCamerasDialog::TZRSelectCamerasDialog(const std::vector<std::string> &AFileList,
                                               const std::vector<std::string> &ASelectedFileList,
                                               int32_t AMaxSelectCount)
    : FMaxSelectCount(AMaxSelectCount) {
  setWindowTitle(QString("%1 (up to %2)").arg("Select Cameras").arg(AMaxSelectCount));
  resize(344, 366);
  auto *layout = new QVBoxLayout(this);
  FTree = new QTreeWidget(this);
  FTree->setColumnCount(1);
  FTree->setHeaderLabels({"Cameras"});
  FTree->header()->setSortIndicatorShown(true);
  FTree->setRootIsDecorated(true);
  FTree->setSelectionMode(QAbstractItemView::NoSelection);
  FTree->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(FTree);
  auto *buttons = new QDialogButtonBox(this);
  QPushButton *select = buttons->addButton("Select", QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  select->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  InitVirtualTreeWithOptions(FTree, 0);
  FGuard = true;
  for (const std::string &file : AFileList) {
    QTreeWidgetItem *item = AddCheckNode(FTree, false, nullptr, QString::fromStdString(CameraNameOfFile(file)));
    item->setData(0, FileNameRole, QString::fromStdString(file));
  }
  FTree->sortItems(0, Qt::AscendingOrder);
  int32_t ticked = 0;
  for (int32_t i = 0; i < FTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = FTree->topLevelItem(i);
    const std::string file = item->data(0, FileNameRole).toString().toStdString();
    const bool tick = ASelectedFileList.empty()
                          ? ticked < AMaxSelectCount
                          : std::find(ASelectedFileList.begin(), ASelectedFileList.end(), file) != ASelectedFileList.end();
    if (tick) {
      item->setCheckState(0, Qt::Checked);
      ++ticked;
    }
    // A ticked camera is drawn bold.
    QFont f = item->font(0);
    f.setBold(tick);
    item->setFont(0, f);
  }
  FGuard = false;
  connect(FTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *AItem, int AColumn) {
    if (AColumn == 0) CamerasVSTChecking(AItem);
  });
}

int32_t TZRSelectCamerasDialog::CheckedCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < FTree->topLevelItemCount(); ++i)
    if (FTree->topLevelItem(i)->checkState(0) == Qt::Checked) ++n;
  return n;
}

std::vector<std::string> TZRSelectCamerasDialog::CheckedFiles() const {
  std::vector<std::string> r;
  for (int32_t i = 0; i < FTree->topLevelItemCount(); ++i)
    if (FTree->topLevelItem(i)->checkState(0) == Qt::Checked)
      r.push_back(FTree->topLevelItem(i)->data(0, FileNameRole).toString().toStdString());
  return r;
}

void TZRSelectCamerasDialog::CamerasVSTChecking(QTreeWidgetItem *AItem) {
  if (FGuard) return;
  FGuard = true;
  const bool checked = AItem->checkState(0) == Qt::Checked;
  const int32_t count = CheckedCount();
  // Qt reports the change after it happened: a tick that made more than the maximum, or an untick that left
  // none, is undone.
  if (checked && count > FMaxSelectCount)
    AItem->setCheckState(0, Qt::Unchecked);
  else if (!checked && count == 0)
    AItem->setCheckState(0, Qt::Checked);
  QFont f = AItem->font(0);
  f.setBold(AItem->checkState(0) == Qt::Checked);
  AItem->setFont(0, f);
  FGuard = false;
}

bool TZRSelectCamerasDialog::Execute(std::vector<std::string> &AFileList,
                                     const std::vector<std::string> &ASelectedFileList, int32_t AMaxSelectCount) {
  TZRSelectCamerasDialog dialog(AFileList, ASelectedFileList, AMaxSelectCount);
  if (dialog.exec() != QDialog::Accepted) return false;
  AFileList = dialog.CheckedFiles();
  return true;
}

// ---- Busy box ------------------------------------------------------------------------------------------------

namespace {
QPointer<QDialog> &Box() {
  static QPointer<QDialog> box;
  return box;
}
} // namespace

void ShowWorkingForm(const std::string &ACaption, const std::string &AText) {
  const bool created = !Box();
  if (created) {
    auto *box = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    box->setFixedSize(269, 86);
    auto *label = new QLabel(box);
    label->setObjectName("WorkLabel");
    label->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(label);
    Box() = box;
  }
  Box()->setWindowTitle(QString::fromStdString(ACaption));
  Box()->findChild<QLabel *>("WorkLabel")->setText(QString::fromStdString(AText));
  if (created) {
    Box()->show();
    Box()->repaint();
  }
}

void HideWorkingForm() {
  if (!Box()) return;
  Box()->hide();
  delete Box().data();
  Box() = nullptr;
}

QDialog *WorkingForm() { return Box().data(); }
