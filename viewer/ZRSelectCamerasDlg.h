// The camera selection of a multiple-export descriptor: a check-box tree of the cameras (named by their files,
// sorted by name) of which the user ticks at most N and at least one (by a click on a box or a double click on
// a row), and a footer with "Select" and "Cancel". The dialog exists only while Execute shows it.
#pragma once
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <string>
#include <vector>

class TZRSelectCamerasDialog : public QDialog {
public:
  // Shows the dialog modally; on "Select" AFileList becomes the ticked files (in the tree's sorted order) and
  // the answer is True; otherwise AFileList is left as it was. The files of AMissing (not there) are listed
  // marked as missing, unticked, and cannot be ticked. The previous choice ticks the cameras it names (the
  // first AMaxSelectCount of them); when it names none of the list, the first AMaxSelectCount are ticked. A
  // maximum below 1 raises std::invalid_argument before anything shows.
  static bool Execute(std::vector<std::string> &AFileList, const std::vector<std::string> &ASelectedFileList,
                      int32_t AMaxSelectCount, const std::vector<std::string> &AMissing = {});

  TZRSelectCamerasDialog(const std::vector<std::string> &AFileList, const std::vector<std::string> &ASelectedFileList,
                         int32_t AMaxSelectCount, const std::vector<std::string> &AMissing = {});
  QTreeWidget *CamerasVST() const { return FTree; }
  QPushButton *SelectButton() const { return FSelectButton; }
  QPushButton *CancelButton() const { return FCancelButton; }
  std::vector<std::string> CheckedFiles() const;
  int32_t CheckedCount() const;

private:
  // Reverts a tick beyond the maximum and the untick of the last ticked node.
  void CamerasVSTChecking(QTreeWidgetItem *AItem);
  // A double click on AItem's row.
  void ToggleTick(QTreeWidgetItem *AItem);

  QTreeWidget *FTree;
  QPushButton *FSelectButton;
  QPushButton *FCancelButton;
  int32_t FMaxSelectCount;
  bool FGuard = false;
};

// What the list shows of a camera whose file is missing, after its name.
inline constexpr const char *MissingCameraMark = " (file missing)";
// The camera's name of an exported file: the part of the name before the first "_" (all of it without one).
std::string CameraNameOfFile(const std::string &AFileName);
