/*
 * Sends each message dialog to the installed sink or, without one, logs its text and picks the
 * answer from the buttons offered.
 */
#include "platform/vcl/Dialogs.h"

#include <mutex>

#include "platform/win/DebugOutput.h"

namespace {

std::mutex gSinkLock;
TMessageDlgSink gSink;

// Tried in this order: Yes, No and Cancel together answer mrYes; No alone answers mrNone.
TModalResult DefaultAnswer(TMsgDlgButtons AButtons) {
  if (AButtons & MsgDlgButton(mbOK)) return mrOk;
  if (AButtons & MsgDlgButton(mbYes)) return mrYes;
  if (AButtons & MsgDlgButton(mbCancel)) return mrCancel;
  return mrNone;
}

} // namespace

TMessageDlgSink SetMessageDlgSink(TMessageDlgSink ASink) {
  std::lock_guard<std::mutex> g(gSinkLock);
  TMessageDlgSink old = std::move(gSink);
  gSink = std::move(ASink);
  return old;
}

TModalResult MessageDlg(const std::string &AMsg, TMsgDlgType AType, TMsgDlgButtons AButtons, int32_t) {
  TMessageDlgSink sink;
  {
    // Copied under the lock but called after its release, so a sink may itself call
    // SetMessageDlgSink.
    std::lock_guard<std::mutex> g(gSinkLock);
    sink = gSink;
  }
  if (sink) return sink(AMsg, AType, AButtons);
  OutputDebugText("[Dialog] " + AMsg);
  return DefaultAnswer(AButtons);
}
