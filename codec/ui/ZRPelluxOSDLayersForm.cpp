#include "codec/ui/ZRPelluxOSDLayersForm.h"

#include <QByteArray>
#include <QFont>
#include <QVBoxLayout>
#include <mutex>
#include <vector>

#include "codec/ui/ZRVirtualTreeUtils.h"
#include "platform/ui/ModalLoops.h"
#include "platform/ui/UIDispatcher.h"

namespace {

// An item's node ID and its layer's name, each as the bytes the node list gave: names come from the stream and
// need not be UTF-8, and a text converted there and back would name no node (and merge layers whose names
// differ only in bytes the screen cannot show).
constexpr int IDRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 1;

QByteArray Bytes(const std::string &AText) { return QByteArray(AText.data(), qsizetype(AText.size())); }
// The buttons' modal results.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
// Qt sizes the client: 344 x 444 is the client of the smallest window of 360 x 480 with its frame.
constexpr QSize kLayersFormClientSize(344, 444);

// Brackets the node list's lock.
struct TNodesLock {
  IZROSDLayerNodes &FNodes;
  explicit TNodesLock(IZROSDLayerNodes &ANodes) : FNodes(ANodes) { FNodes.Lock(); }
  ~TNodesLock() { FNodes.Unlock(); }
};

std::vector<std::string> SplitID(const std::string &AID) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t star; (star = AID.find('*', start)) != std::string::npos; start = star + 1)
    parts.push_back(AID.substr(start, star - start));
  parts.push_back(AID.substr(start));
  return parts;
}

} // namespace

TZRPelluxOSDLayersForm::TZRPelluxOSDLayersForm(QWidget *AParent) : TZRStandardDialog(AParent) {
  setWindowTitle("OSD Layers");
  // A title bar without any button: no system menu, no close, minimise, maximise or help button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setMinimumSize(kLayersFormClientSize);
  resize(kLayersFormClientSize);
  FLayersVST = new QTreeWidget(ClientArea());
  FLayersVST->setHeaderHidden(true);
  FLayersVST->setColumnCount(1);
  FLayersVST->setRootIsDecorated(true);
  FLayersVST->setSelectionMode(QAbstractItemView::NoSelection);
  FLayersVST->setFocusPolicy(Qt::NoFocus);
  QFont bold = FLayersVST->font();
  bold.setBold(true);
  FLayersVST->setFont(bold);
  auto *layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FLayersVST);

  FApplyButton = new TZRFooterBtn("Apply", Footer());
  FOkButton = new TZRFooterBtn("Ok", Footer());
  FCancelButton = new TZRFooterBtn("Cancel", Footer());
  FOkButton->setDefault(true);
  FOkButton->setFocus();
  QObject::connect(FApplyButton, &QPushButton::clicked, this, [this] { ApplyLayerStates(); });
  QObject::connect(FOkButton, &QPushButton::clicked, this, [this] {
    ApplyLayerStates();
    done(kResultOk);
  });
  QObject::connect(FCancelButton, &QPushButton::clicked, this, [this] { done(kResultCancel); });
}

// Escape is the cancel button's.
void TZRPelluxOSDLayersForm::reject() {
  done(kResultCancel);
}

void TZRPelluxOSDLayersForm::Init(IZROSDLayerNodes *ANodes) {
  FNodes = ANodes;
  InitVirtualTree(FLayersVST);
  FillTree();
}

void TZRPelluxOSDLayersForm::FillTree() {
  FLayersVST->clear();
  if (!FNodes) return;
  {
    TNodesLock lock(*FNodes);
    for (int32_t i = 0; i < FNodes->Count(); ++i) {
      const std::string id = FNodes->NodeID(i);
      const std::vector<std::string> parts = SplitID(id);
      // The first part is the OSD root, the last one the empty rest after the final "*".
      QTreeWidgetItem *current = nullptr;
      for (size_t p = 1; p + 1 < parts.size(); ++p) {
        const QByteArray name = Bytes(parts[p]);
        QTreeWidgetItem *found = nullptr;
        const int count = current ? current->childCount() : FLayersVST->topLevelItemCount();
        for (int c = 0; c < count && !found; ++c) {
          QTreeWidgetItem *child = current ? current->child(c) : FLayersVST->topLevelItem(c);
          if (child->data(0, NameRole).toByteArray() == name) found = child;
        }
        if (!found) {
          found = AddCheckNode(FLayersVST, FNodes->NodeVisible(i), current, QString::fromStdString(parts[p]));
          found->setData(0, NameRole, name);
          found->setData(0, IDRole, Bytes(id));
        }
        current = found;
      }
    }
  }
  FLayersVST->expandAll();
}

void TZRPelluxOSDLayersForm::ApplyLayerStates() {
  if (!FNodes) return;
  TNodesLock lock(*FNodes);
  for (QTreeWidgetItem *item : GetAllNodes(FLayersVST)) {
    const QByteArray bytes = item->data(0, IDRole).toByteArray();
    const std::string id(bytes.constData(), size_t(bytes.size()));
    for (int32_t i = 0; i < FNodes->Count(); ++i)
      if (FNodes->NodeID(i) == id) {
        FNodes->SetNodeVisible(i, item->checkState(0) == Qt::Checked);
        break;
      }
  }
}

bool ShowOSDLayersForm(IZROSDLayerNodes *ANodes, QWidget *AParent) {
  // Its loop is one of the host's nested loops too: the dialog is posted, so the host's own guard around the
  // menu that asked for it is gone by now.
  const TModalLoop loop;
  TZRPelluxOSDLayersForm form(AParent);
  form.Init(ANodes);
  const int result = form.exec();
  form.Done();
  return result == 1;
}

void OnPelluxOSDShowLayersWindow(TZRPelluxOSDDisplayDetectorSettings *ASender) {
  if (!ASender) return;
  // Posted, so the render that waits for the detectors' lock is never held up by the modal loop.
  PostUI([store = ASender->Nodes()] {
    TZROSDLayerNodeStore nodes(store);
    ShowOSDLayersForm(&nodes);
  });
}
