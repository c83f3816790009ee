// Nested event loops. A modal dialog, a message box or a menu shown with exec() runs an event loop of its
// own: whatever the user or a player does meanwhile runs inside it, also the events queued behind the key or
// click that closes it (the window is hidden, but exec() has not returned yet). The code that shows one holds
// a TZRModalGuard for as long as the loop runs; what would start a load or end the display shown (Load,
// "Select Cameras", a display whose cameras have all failed) does not happen while a guard is held, so that
// the code that runs the loop finds what it holds still there once the loop returns. The loops counted are
// those of the whole process (platform/ui/ModalLoops.h): a dialog the codec library shows counts as well.
//
// ViewerMessageBox is the program's message-dialog sink: each box of the viewer and its players a Qt message
// box under a guard, with the busy box closed first so that it never stands behind one.
//
// GUI thread only (ViewerMessageBox from any other thread writes the box to the debug output).
#pragma once
#include <QObject>
#include <functional>
#include <string>

#include "platform/ui/ModalLoops.h"
#include "platform/vcl/Dialogs.h"

class TZRModalGuard {
public:
  TZRModalGuard() = default;
  TZRModalGuard(const TZRModalGuard &) = delete;
  TZRModalGuard &operator=(const TZRModalGuard &) = delete;

private:
  TModalLoop FLoop;
};

// A guard is held: a nested event loop runs, or code that shows one is on its way.
bool ModalRunning();
// Runs AAction from the event loop once no guard is held any more (at its next turn when none is held now);
// never once AContext is gone.
void AfterModal(QObject *AContext, std::function<void()> AAction);

TModalResult ViewerMessageBox(const std::string &AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons);
