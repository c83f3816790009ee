// The busy box the main window shows while it loads: one line of text centred in a small box without border
// icons, centred on the main window. One box exists at a time: a second ShowWorkingForm only changes the
// texts of the box shown, HideWorkingForm frees it.
//
// CentreOnMainForm places the windows of a load (this box, the camera selection) over the middle of the main
// window, which is the shown top-level window that is no dialog, tool window or popup.
#pragma once
#include <QDialog>
#include <QLabel>
#include <string>

class TZRWorkingForm : public QDialog {
public:
  TZRWorkingForm();
  QLabel *WorkLabel;
  // The box stands for a load that goes on: Escape and a close request leave it, only HideWorkingForm ends
  // it.
  void reject() override {}
};

void ShowWorkingForm(const std::string &ACaption, const std::string &AText);
void HideWorkingForm();
// The box shown now, nil when none.
TZRWorkingForm *WorkingForm();

// Centres AForm's client area on the main window's; nothing without a shown main window.
void CentreOnMainForm(QWidget *AForm);
