// The guard over nested event loops and the viewer's message boxes.
#include "viewer/ZRModalGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <utility>
#include <vector>

#include "platform/ui/ModalLoops.h"
#include "platform/win/DebugOutput.h"
#include "viewer/ZRWorkingFrm.h"

namespace {

struct TWaiting {
  QPointer<QObject> Context;
  std::function<void()> Action;
};

std::vector<TWaiting> &Waiting() {
  static std::vector<TWaiting> waiting;
  return waiting;
}

// Each waiting action goes to the event loop: the code that held the last guard finishes first.
void PostWaiting() {
  for (TWaiting &w : std::exchange(Waiting(), {}))
    if (w.Context) QTimer::singleShot(0, w.Context.data(), std::move(w.Action));
}

} // namespace

bool ModalRunning() {
  return ModalLoopsHeld() > 0;
}

void AfterModal(QObject *AContext, std::function<void()> AAction) {
  // The loops counted are also those of the codec library's dialogs: the last one to end, of whichever library,
  // lets the waiting actions go.
  SetModalLoopsOverHandler(&PostWaiting);
  Waiting().push_back({AContext, std::move(AAction)});
  if (!ModalRunning()) PostWaiting();
}

TModalResult ViewerMessageBox(const std::string &AMsg, TMsgDlgType AType, TMsgDlgButtons) {
  if (QThread::currentThread() != qApp->thread()) {
    OutputDebugText("[Dialog] " + AMsg);
    return mrOk;
  }
  // Every box the user sees is in the debug output too, for whoever follows a run there.
  OutputDebugText("KorvaneViewer: message box: " + AMsg);
  const TZRModalGuard modal;
  // The busy box never stands behind a box: it goes first, and comes back for the load that goes on (what the
  // players report meanwhile waits for the guard, so the load is where it was).
  QString busyCaption, busyText;
  const bool busy = WorkingForm();
  if (busy) busyCaption = WorkingForm()->windowTitle(), busyText = WorkingForm()->WorkLabel->text();
  HideWorkingForm();
  const QString text = QString::fromStdString(AMsg);
  if (AType == mtError)
    QMessageBox::critical(nullptr, QApplication::applicationName(), text);
  else if (AType == mtWarning)
    QMessageBox::warning(nullptr, QApplication::applicationName(), text);
  else
    QMessageBox::information(nullptr, QApplication::applicationName(), text);
  if (busy) ShowWorkingForm(busyCaption.toStdString(), busyText.toStdString());
  return mrOk;
}
