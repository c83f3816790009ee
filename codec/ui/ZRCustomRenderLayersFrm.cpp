#include "codec/ui/ZRCustomRenderLayersFrm.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QHBoxLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidget>

#include "codec/ui/ZRCodecUIPickers.h"
#include "platform/ui/UIDispatcher.h"
#include "platform/win/CodePage.h"

namespace {

constexpr int kNameRole = Qt::UserRole;
constexpr int kFooterHeight = 37;
constexpr int kItemHeight = 13;
constexpr QSize kClientSize(284, 318);

// Lines of the check list kItemHeight pixels high, whatever the style would give the font.
class TFixedRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override {
    return QSize(QStyledItemDelegate::sizeHint(AOption, AIndex).width(), kItemHeight);
  }
};

} // namespace

TZRCustomRenderLayersForm::TZRCustomRenderLayersForm(QWidget *AParent) : QDialog(AParent) {
  setWindowTitle("CustomRenderSelectionForm");
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  // The client area of 284 x 318 is also the smallest: the window with its frame is then 292 x 345.
  resize(kClientSize);
  setMinimumSize(kClientSize);
  FLayersCheckListBox = new QListWidget(this);
  FLayersCheckListBox->setObjectName("LayersCheckListBox");
  FLayersCheckListBox->setUniformItemSizes(true);
  FLayersCheckListBox->setItemDelegate(new TFixedRowDelegate(FLayersCheckListBox));
  auto *footer = new QWidget(this);
  footer->setFixedHeight(kFooterHeight);
  auto *buttons = new QHBoxLayout(footer);
  buttons->setContentsMargins(8, 7, 8, 7);
  // "Select All" at 8 and "Deselect All" at 86; "Ok" keeps its distance to the right edge.
  buttons->setSpacing(4);
  FSelectAllButton = new QPushButton("Select All", footer);
  FDeselectAllButton = new QPushButton("Deselect All", footer);
  FOkButton = new QPushButton("Ok", footer);
  for (QPushButton *b : {FSelectAllButton, FDeselectAllButton, FOkButton}) b->setFixedSize(74, 23);
  buttons->addWidget(FSelectAllButton);
  buttons->addWidget(FDeselectAllButton);
  buttons->addStretch(1);
  buttons->addWidget(FOkButton); // stays at the right edge when the dialog grows
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(FLayersCheckListBox, 1);
  layout->addWidget(footer);
  connect(FSelectAllButton, &QPushButton::clicked, this, [this] { SelectAllButtomClick(); });
  connect(FDeselectAllButton, &QPushButton::clicked, this, [this] { DeselectAllButtonClick(); });
  connect(FOkButton, &QPushButton::clicked, this, &QDialog::accept);
  // Centred over the application's main window, when there is one.
  if (QWidget *main = QApplication::activeWindow()) move(main->geometry().center() - rect().center());
}

void TZRCustomRenderLayersForm::SetLayers(const TZRNameStates &ALayers) {
  FLayersCheckListBox->clear();
  for (const auto &[name, state] : ALayers) {
    auto *item = new QListWidgetItem(QString::fromStdString(AnsiToUtf8(name)), FLayersCheckListBox);
    item->setData(kNameRole, QByteArray(name.data(), qsizetype(name.size())));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(state == 1 ? Qt::Checked : Qt::Unchecked);
  }
}

void TZRCustomRenderLayersForm::GetLayers(TZRNameStates &ALayers) const {
  ALayers.clear();
  for (int i = 0; i < FLayersCheckListBox->count(); ++i) {
    const QListWidgetItem *item = FLayersCheckListBox->item(i);
    const QByteArray name = item->data(kNameRole).toByteArray();
    ALayers.emplace_back(std::string(name.constData(), size_t(name.size())), item->checkState() == Qt::Checked ? 1 : 0);
  }
}

void TZRCustomRenderLayersForm::SetAllChecked(bool AChecked) {
  for (int i = 0; i < FLayersCheckListBox->count(); ++i)
    FLayersCheckListBox->item(i)->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

bool ShowCustomRenderLayersQtForm(const std::string &ATitle, TZRNameStates &AStates) {
  // The menus whose items reach here run on the UI thread; anywhere else a modal dialog cannot be shown.
  if (!UIAvailable() || !IsUIThread()) return false;
  TZRCustomRenderLayersForm form;
  form.setWindowTitle(QString::fromStdString(ATitle));
  form.SetLayers(AStates);
  if (form.exec() != QDialog::Accepted) return false;
  form.GetLayers(AStates);
  return true;
}

void RegisterCodecUIPickers() { SetCustomRenderLayersPicker(&ShowCustomRenderLayersQtForm); }

void UnregisterCodecUIPickers() { SetCustomRenderLayersPicker(nullptr); }
