// The "OSD Layers" dialog: the layer nodes of an OSD detector's settings as a check-box tree whose ticks are
// written back into the nodes' visible flags ("Apply", "Ok"; "Cancel" writes nothing).
//
// A node's ID is the chain of layer names from the OSD root down to the node, each followed by "*"; the tree
// shows every layer below the root under its parent, made by the first node that names it. The node list is
// shared with the settings while the dialog is open and is read and written only under its own lock.
#pragma once
#include <QTreeWidget>
#include <cstdint>
#include <string>

#include "analytics/second/ZRPelluxOSDDisplayDetector.h"
#include "codec/ui/ZRStandardDialog.h"
#include "lists/ZRKeyedList.h"

class TZRFooterBtn;

// What the dialog needs of the settings' node list.
class IZROSDLayerNodes {
public:
  virtual ~IZROSDLayerNodes() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int32_t Count() = 0;
  virtual std::string NodeID(int32_t AIndex) = 0;
  virtual bool NodeVisible(int32_t AIndex) = 0;
  virtual void SetNodeVisible(int32_t AIndex, bool AValue) = 0;
};

// The node list of the settings: node objects with a Boolean FVisible, keyed by their IDs.
template <class TNode> class TZROSDLayerNodeList : public IZROSDLayerNodes {
public:
  explicit TZROSDLayerNodeList(ZRPtr<IZRObjectList<std::string, TNode *>> AList) : FList(std::move(AList)) {}
  void Lock() override { FList->Lock(); }
  void Unlock() override { FList->Unlock(); }
  int32_t Count() override { return FList->GetCount(); }
  std::string NodeID(int32_t AIndex) override { return FList->GetItem(AIndex); }
  bool NodeVisible(int32_t AIndex) override {
    TNode *node = FList->GetObject(AIndex);
    return node && node->FVisible;
  }
  void SetNodeVisible(int32_t AIndex, bool AValue) override {
    if (TNode *node = FList->GetObject(AIndex)) node->FVisible = AValue;
  }

private:
  ZRPtr<IZRObjectList<std::string, TNode *>> FList;
};

// The node store of an OSD detector's settings, which the dialog keeps alive while it is open (the detector
// may be switched off and its settings freed meanwhile).
class TZROSDLayerNodeStore : public IZROSDLayerNodes {
public:
  explicit TZROSDLayerNodeStore(ZRPtr<TZRPelluxOSDNodeStore> AStore) : FStore(std::move(AStore)) {}
  void Lock() override { FStore->Lock(); }
  void Unlock() override { FStore->Unlock(); }
  int32_t Count() override { return FStore->Count(); }
  std::string NodeID(int32_t AIndex) override { return FStore->NodeID(AIndex); }
  bool NodeVisible(int32_t AIndex) override { return FStore->Node(AIndex).Visible(); }
  void SetNodeVisible(int32_t AIndex, bool AValue) override { FStore->Node(AIndex).SetVisible(AValue); }

private:
  ZRPtr<TZRPelluxOSDNodeStore> FStore;
};

class TZRPelluxOSDLayersForm : public TZRStandardDialog {
public:
  explicit TZRPelluxOSDLayersForm(QWidget *AParent = nullptr);

  // Keeps the list and fills the tree from it (under its lock), fully expanded.
  void Init(IZROSDLayerNodes *ANodes);
  // Drops the list.
  void Done() { FNodes = nullptr; }
  // Every tree node's tick into the visible flag of the list node of its ID (under the list's lock).
  void ApplyLayerStates();

  QTreeWidget *LayersVST() const { return FLayersVST; }
  TZRFooterBtn *ApplyButton() const { return FApplyButton; }
  TZRFooterBtn *OkButton() const { return FOkButton; }
  TZRFooterBtn *CancelButton() const { return FCancelButton; }

  // Closes with the cancel button's result, 2 (Escape comes here).
  void reject() override;

private:
  void FillTree();

  IZROSDLayerNodes *FNodes = nullptr;
  QTreeWidget *FLayersVST;
  TZRFooterBtn *FApplyButton;
  TZRFooterBtn *FOkButton;
  TZRFooterBtn *FCancelButton;
};

// Shows the dialog modally on ANodes (UI thread); True when it was closed with "Ok".
bool ShowOSDLayersForm(IZROSDLayerNodes *ANodes, QWidget *AParent = nullptr);
// The handler of an OSD detector's "Show Layers": opens the dialog on the settings' layer nodes on the UI
// thread, after the caller (a menu click, under the detectors' lock) has returned; nothing without UI.
void OnPelluxOSDShowLayersWindow(TZRPelluxOSDDisplayDetectorSettings *ASender);
