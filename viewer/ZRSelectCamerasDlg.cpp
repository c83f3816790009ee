// The camera selection dialog.
#include "viewer/ZRSelectCamerasDlg.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "codec/ui/ZRStandardDialog.h"
#include "codec/ui/ZRVirtualTreeUtils.h"
#include "viewer/ZRWorkingFrm.h"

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
                                               int32_t AMaxSelectCount, const std::vector<std::string> &AMissing)
    : FMaxSelectCount(AMaxSelectCount) {
  // At least one camera stays ticked, so a maximum below one leaves no choice to make.
  if (AMaxSelectCount < 1) throw std::invalid_argument("camera selection: the maximum must be at least 1");
  setWindowTitle(QString("%1 (up to %2)").arg("Select Cameras").arg(AMaxSelectCount));
  setFixedSize(344, 366);
  setFont(QFont("Tahoma"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FTree = new QTreeWidget(this);
  FTree->setColumnCount(1);
  FTree->setHeaderLabels({"Cameras"});
  FTree->header()->setStretchLastSection(false);
  FTree->setColumnWidth(0, 340);
  FTree->header()->setSectionsMovable(true);
  FTree->header()->setSortIndicatorShown(true);
  FTree->setRootIsDecorated(true);
  FTree->setSelectionMode(QAbstractItemView::NoSelection);
  FTree->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(FTree);
  auto *footer = new TZRFooter(this);
  FSelectButton = new TZRFooterBtn("Select", footer);
  FCancelButton = new TZRFooterBtn("Cancel", footer);
  FSelectButton->setDefault(true);
  connect(FSelectButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(footer);
  CentreOnMainForm(this);

  InitVirtualTreeWithOptions(FTree, 0);
  FGuard = true;
  const auto listed = [](const std::vector<std::string> &AList, const std::string &AFile) {
    return std::find(AList.begin(), AList.end(), AFile) != AList.end();
  };
  for (const std::string &file : AFileList) {
    const bool missing = listed(AMissing, file);
    QTreeWidgetItem *item = AddCheckNode(
        FTree, false, nullptr, QString::fromStdString(CameraNameOfFile(file) + (missing ? MissingCameraMark : "")));
    item->setData(0, FileNameRole, QString::fromStdString(file));
    // A camera without its file would show a black cell: it is there to be seen, not chosen.
    if (missing) item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
  }
  FTree->sortItems(0, Qt::AscendingOrder);
  // The previous choice, when it names a camera that can be ticked; else (none, or one of another recording)
  // the first cameras. Either way no more than the maximum are ticked.
  const bool previous = std::any_of(AFileList.begin(), AFileList.end(), [&](const std::string &AFile) {
    return listed(ASelectedFileList, AFile) && !listed(AMissing, AFile);
  });
  int32_t ticked = 0;
  for (int32_t i = 0; i < FTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = FTree->topLevelItem(i);
    const std::string file = item->data(0, FileNameRole).toString().toStdString();
    const bool tick =
        !listed(AMissing, file) && ticked < AMaxSelectCount && (!previous || listed(ASelectedFileList, file));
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
  // A double click on a row toggles its tick as a click on its box does, within the same limits; the row of a
  // camera whose file is missing takes no tick.
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *AItem, int) { ToggleTick(AItem); });
}

void TZRSelectCamerasDialog::ToggleTick(QTreeWidgetItem *AItem) {
  if (!AItem || !(AItem->flags() & Qt::ItemIsUserCheckable) || !(AItem->flags() & Qt::ItemIsEnabled)) return;
  AItem->setCheckState(0, AItem->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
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
                                     const std::vector<std::string> &ASelectedFileList, int32_t AMaxSelectCount,
                                     const std::vector<std::string> &AMissing) {
  TZRSelectCamerasDialog dialog(AFileList, ASelectedFileList, AMaxSelectCount, AMissing);
  if (dialog.exec() != QDialog::Accepted) return false;
  AFileList = dialog.CheckedFiles();
  return true;
}
