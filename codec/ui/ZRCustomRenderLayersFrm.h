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

  // One checked line per pair whose state is 1, unchecked otherwise, in order. A name is 8-bit text of the
  // ANSI code page and is shown as such.
  void SetLayers(const TZRNameStates &ALayers);
  // One pair per line in order: the name as it came and 1 when checked, 0 otherwise. The name's own bytes go
  // back, not its shown text converted again: a byte the code page has no character for would come back
  // changed, and the state would then belong to a name no frame brings.
  void GetLayers(TZRNameStates &ALayers) const;
  // "Select All" checks, "Deselect All" unchecks every line.
  void SelectAllButtomClick() { SetAllChecked(true); }
  void DeselectAllButtonClick() { SetAllChecked(false); }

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
