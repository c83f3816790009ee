// The picker of custom render layers: a small check-list dialog in which the user chooses which text blocks or
// layers of a "FrameInfo" record are shown ("Select All", "Deselect All", "Ok"). The analytics reach it through
// the hook SetCustomRenderLayersPicker, which RegisterCodecUIPickers fills at the codec's start; the dialog runs
// modally on the UI thread, where the codec's menus and their clicks live.
#pragma once
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <string>

#include "analytics/classic/ZRCustomRenderInfo.h"

class TZRCustomRenderLayersForm : public QDialog {
public:
  explicit TZRCustomRenderLayersForm(QWidget *AParent = nullptr);

  // One checked line per pair whose state is 1, unchecked otherwise, in order.
  void SetLayers(const TZRNameStates &ALayers);
  // One pair per line in order: the name as it came (its bytes kept, whatever their code page) and 1 when
  // checked, 0 otherwise.
  void GetLayers(TZRNameStates &ALayers) const;
  void SelectAll() { SetAllChecked(true); }
  void DeselectAll() { SetAllChecked(false); }

  QListWidget *LayersCheckListBox() const { return FLayersCheckListBox; }
  QPushButton *SelectAllButton() const { return FSelectAllButton; }
  QPushButton *DeselectAllButton() const { return FDeselectAllButton; }
  QPushButton *OkButton() const { return FOkButton; }

private:
  void SetAllChecked(bool AChecked);

  QListWidget *FLayersCheckListBox;
  QPushButton *FSelectAllButton;
  QPushButton *FDeselectAllButton;
  QPushButton *FOkButton;
};

// The picker: the dialog titled ATitle on AStates, shown modally; True (and AStates rewritten) when closed with
// "Ok". Off the UI thread, or without UI, nothing is shown and the answer is False.
bool ShowCustomRenderLayersQtForm(const std::string &ATitle, TZRNameStates &AStates);
