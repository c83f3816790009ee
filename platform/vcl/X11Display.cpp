#include "platform/vcl/X11Display.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace {

// The few Xlib and libXrandr calls used, by their C signatures. Xlib's Display, Window and Atom are an
// opaque pointer and unsigned longs on the client side.
struct XDisplay;
using TXWindow = unsigned long;
using TXAtom = unsigned long;

// libXrandr's XRRMonitorInfo (RandR 1.5).
struct TXRRMonitorInfo {
  TXAtom name;
  int primary;
  int automatic;
  int noutput;
  int x, y, width, height;
  int mwidth, mheight;
  unsigned long *outputs;
};

template <class F> F Symbol(void *ALibrary, const char *AName) {
  return ALibrary ? reinterpret_cast<F>(dlsym(ALibrary, AName)) : nullptr;
}

// The calls, from libraries loaded at the first question that finds them and kept: a display closes through
// hooks that libXrandr registers on it, and both libraries keep per-process state that must stay reachable.
struct TXCalls {
  XDisplay *(*OpenDisplay)(const char *) = nullptr;
  int (*CloseDisplay)(XDisplay *) = nullptr;
  int (*DefaultScreen)(XDisplay *) = nullptr;
  int (*DisplayWidth)(XDisplay *, int) = nullptr;
  int (*DisplayHeight)(XDisplay *, int) = nullptr;
  TXWindow (*RootWindow)(XDisplay *, int) = nullptr;
  char *(*GetAtomName)(XDisplay *, TXAtom) = nullptr;
  int (*Free)(void *) = nullptr;
  // libXrandr's, all null without it.
  int (*RRQueryVersion)(XDisplay *, int *, int *) = nullptr;
  TXRRMonitorInfo *(*RRGetMonitors)(XDisplay *, TXWindow, int, int *) = nullptr;
  void (*RRFreeMonitors)(TXRRMonitorInfo *) = nullptr;

  // Loads what is still missing: libX11's calls until all are found, libXrandr's until it is found. A
  // library that could not be loaded once (out of memory, for instance) is tried again at the next question.
  void Load(const char *AXlibName, const char *AXrandrName) {
    if (!Complete()) {
      void *xlib = dlopen(AXlibName, RTLD_NOW | RTLD_LOCAL);
      if (!xlib) return;
      OpenDisplay = Symbol<decltype(OpenDisplay)>(xlib, "XOpenDisplay");
      CloseDisplay = Symbol<decltype(CloseDisplay)>(xlib, "XCloseDisplay");
      DefaultScreen = Symbol<decltype(DefaultScreen)>(xlib, "XDefaultScreen");
      DisplayWidth = Symbol<decltype(DisplayWidth)>(xlib, "XDisplayWidth");
      DisplayHeight = Symbol<decltype(DisplayHeight)>(xlib, "XDisplayHeight");
      RootWindow = Symbol<decltype(RootWindow)>(xlib, "XRootWindow");
      GetAtomName = Symbol<decltype(GetAtomName)>(xlib, "XGetAtomName");
      Free = Symbol<decltype(Free)>(xlib, "XFree");
      if (!Complete()) return;
    }
    if (RRQueryVersion && RRGetMonitors && RRFreeMonitors) return;
    void *xrandr = dlopen(AXrandrName, RTLD_NOW | RTLD_LOCAL);
    if (!xrandr) return;
    RRQueryVersion = Symbol<decltype(RRQueryVersion)>(xrandr, "XRRQueryVersion");
    RRGetMonitors = Symbol<decltype(RRGetMonitors)>(xrandr, "XRRGetMonitors");
    RRFreeMonitors = Symbol<decltype(RRFreeMonitors)>(xrandr, "XRRFreeMonitors");
  }
  bool Complete() const {
    return OpenDisplay && CloseDisplay && DefaultScreen && DisplayWidth && DisplayHeight && RootWindow &&
           GetAtomName && Free;
  }
};

std::mutex gXCallsLock;
TXCalls gXCalls;
const char *gXlibName = "libX11.so.6";
const char *gXrandrName = "libXrandr.so.2";

// The calls as far as they could be found; a found call never changes again, so a copy stays valid.
TXCalls XCalls() {
  std::lock_guard g(gXCallsLock);
  gXCalls.Load(gXlibName, gXrandrName);
  return gXCalls;
}

// Runs its action when it goes, whichever way the scope ends.
template <class F> struct TOnExit {
  F Action;
  ~TOnExit() { Action(); }
};
template <class F> TOnExit(F) -> TOnExit<F>;

// The server's active monitors through RandR 1.5; empty without the extension or at an older version,
// whose server would answer the monitor request with a protocol error (which Xlib's default handler turns
// into the end of the process).
std::vector<TX11Monitor> RandRMonitors(const TXCalls &X, XDisplay *ADisplay, TXWindow ARoot) {
  std::vector<TX11Monitor> result;
  if (!X.RRQueryVersion || !X.RRGetMonitors || !X.RRFreeMonitors) return result;
  int major = 0, minor = 0;
  if (!X.RRQueryVersion(ADisplay, &major, &minor) || major < 1 || (major == 1 && minor < 5)) return result;
  int count = 0;
  TXRRMonitorInfo *monitors = X.RRGetMonitors(ADisplay, ARoot, 1, &count);
  if (!monitors) return result;
  TOnExit freeMonitors{[&] { X.RRFreeMonitors(monitors); }};
  for (int i = 0; i < count; ++i) {
    const TXRRMonitorInfo &m = monitors[i];
    if (m.width <= 0 || m.height <= 0) continue;
    TX11Monitor t;
    if (char *name = m.name ? X.GetAtomName(ADisplay, m.name) : nullptr) {
      TOnExit freeName{[&] { X.Free(name); }};
      t.Name = name;
    }
    t.Left = m.x;
    t.Top = m.y;
    t.Width = m.width;
    t.Height = m.height;
    t.Primary = m.primary != 0;
    result.push_back(std::move(t));
  }
  return result;
}

} // namespace

std::vector<TX11Monitor> ReadX11Monitors() {
  const char *name = std::getenv("DISPLAY");
  if (!name || !*name) return {};
  const TXCalls X = XCalls();
  if (!X.Complete()) return {};
  XDisplay *display = X.OpenDisplay(name);
  if (!display) return {};
  TOnExit closeDisplay{[&] { X.CloseDisplay(display); }};
  const int screen = X.DefaultScreen(display);
  std::vector<TX11Monitor> result = RandRMonitors(X, display, X.RootWindow(display, screen));
  if (result.empty()) {
    TX11Monitor whole;
    whole.Name = name;
    whole.Width = X.DisplayWidth(display, screen);
    whole.Height = X.DisplayHeight(display, screen);
    whole.Primary = true;
    if (whole.Width > 0 && whole.Height > 0) result.push_back(std::move(whole));
  }
  return result;
}

void SetX11LibraryNamesForTesting(const char *AXlibName, const char *AXrandrName) {
  std::lock_guard g(gXCallsLock);
  gXlibName = AXlibName ? AXlibName : "libX11.so.6";
  gXrandrName = AXrandrName ? AXrandrName : "libXrandr.so.2";
  // Other names: the calls found so far are forgotten (their libraries stay loaded), so the names take effect.
  if (AXlibName || AXrandrName) gXCalls = TXCalls();
}
