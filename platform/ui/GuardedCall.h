// Code that C code calls back never lets an exception out. Here Qt runs its event loop on GLib's, so a slot,
// an event handler or a queued job that raises would unwind through GLib's C code; GStreamer's and GLib's own
// callbacks are C calls as well.
#pragma once
#include <utility>

// Logs the exception being handled as AWhat's failure: with its text when the line can be made, else (memory
// ran out) AWhat alone, which needs no memory of its own. Call it inside a catch block only. Never raises.
void LogGuardedFailure(const char *AWhat) noexcept;

// Runs ABody; whatever it raises ends here and is logged as AWhat's failure.
template <class F> void GuardedCall(const char *AWhat, F &&ABody) noexcept {
  try {
    std::forward<F>(ABody)();
  } catch (...) {
    LogGuardedFailure(AWhat);
  }
}
