// The UI dispatcher: the one road from the codec library to Qt widgets, which live only on the thread of the
// process's QApplication.
//
// Which thread that is gets decided at the first UI need, once per loaded library:
// - the host made a QApplication (a Qt program such as the viewer): UI runs on the host's GUI thread,
// directly
//   when the caller is already on it, otherwise posted to it; a call never waits for that thread, since a GUI
//   thread that is tearing down a pipeline would deadlock with a streaming thread waiting for it;
// - there is no QCoreApplication at all: the library starts a UI thread of its own with its own QApplication
//   (Fusion style), but only when a display connects (DISPLAY or WAYLAND_DISPLAY names a server that accepts
//   a connection, or QT_QPA_PLATFORM asks for the offscreen platform, which needs none);
// - the host made only a QCoreApplication, or no display connects: there is no UI; every UI call does nothing
//   and its caller answers its default at once.
//
// ShutdownUI (at DRV_FREE) ends all of it: the library's own UI thread quits, leaving any modal loop, and is
// joined after every widget it holds is gone; in a Qt host the jobs not run yet are dropped. After that no
// job runs any more, so no Qt object of the library outlives it, until RestartUI (at the next DRV_LOAD).
#pragma once
#include <functional>

enum class TUIMode : unsigned char {
  Undecided, // no UI need yet
  None,      // no UI: calls do nothing
  Host,      // the host's QApplication
  Own,       // the library's own UI thread
};

// Decides the mode at the first call (and starts the own UI thread when that is the mode); answers it.
TUIMode UIMode();
// UIMode() is Host or Own.
bool UIAvailable();
// The caller is the thread of the QApplication the UI uses.
bool IsUIThread();

// Runs AJob on the UI thread: at once when the caller is on it, otherwise posted. Never waits. Without UI
// nothing runs and False is answered. An exception of the job is caught and written to the debugger output.
bool RunUI(std::function<void()> AJob);
// The same, but always posted (also from the UI thread), so the job runs after the caller has returned.
bool PostUI(std::function<void()> AJob);

// Ends the UI of the library (see above). Safe to call when no UI was ever used; UI calls afterwards do
// nothing.
void ShutdownUI();
// At DRV_LOAD: a library loaded again after ShutdownUI while it stayed in the process (a host freed the
// driver and opens it again) decides its UI anew at the next call, as at its first load.
void RestartUI();
// For tests without a display server: QT_QPA_PLATFORM=offscreen then counts as a display for the own thread.
void LetOffscreenCountAsDisplay(bool AValue);

// The name the own UI thread carries (as the system lists it).
inline constexpr const char *OwnUIThreadName = "KorvaneUI";
// The own UI thread exists (started and not yet joined).
bool OwnUIThreadRunning();

// True when DISPLAY or WAYLAND_DISPLAY names a server that accepts a connection now.
bool DisplayConnects();
