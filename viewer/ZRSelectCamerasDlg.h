// Two small windows used while a recording loads: the camera selection of a multiple-export descriptor
// (tick at most N cameras, at least one) and the busy box with one line of text.
#pragma once
#include <QDialog>
#include <QTreeWidget>
#include <string>
#include <vector>

class TZRSelectCamerasDialog : public QDialog {
public:
  // Shows the dialog modally; on "Select" AFileList becomes the ticked files (in the tree's sorted order) and
  // the answer is True; otherwise AFileList is left as it was.
  static bool Execute(std::vector<std::string> &AFileList, const std::vector<std::string> &ASelectedFileList,
                      int32_t AMaxSelectCount);

  TZRSelectCamerasDialog(const std::vector<std::string> &AFileList, const std::vector<std::string> &ASelectedFileList,
                         int32_t AMaxSelectCount);
  QTreeWidget *CamerasVST() const { return FTree; }
  std::vector<std::string> CheckedFiles() const;
  int32_t CheckedCount() const;

private:
  // Reverts a tick beyond the maximum and the untick of the last ticked node.
  void CamerasVSTChecking(QTreeWidgetItem *AItem);

  QTreeWidget *FTree;
  int32_t FMaxSelectCount;
  bool FGuard = false;
};

// The camera's name of an exported file: the part of the name before the first "_" (all of it without one).
std::string CameraNameOfFile(const std::string &AFileName);

// The one busy box: a second ShowWorkingForm only changes the texts; HideWorkingForm frees it.
void ShowWorkingForm(const std::string &ACaption, const std::string &AText);
void HideWorkingForm();
// The box shown now, nil when none (tests).
QDialog *WorkingForm();
