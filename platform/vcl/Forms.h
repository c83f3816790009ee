// The screen object with its monitors, the application object, and the desktop's colour depth.
//
// The screen's monitors come from one of two sources. By default they are the real display's: the X
// server's monitors when $DISPLAY answers (platform/vcl/X11Display.h), otherwise one primary monitor of
// DefaultScreenWidth x DefaultScreenHeight. A program that draws on the software Direct3D 9 device's own
// invented monitors (the display engine's tests) switches the screen to that device's adapters instead, so
// that monitor i is adapter i as the engine expects. Every question re-reads the list, so a monitor that
// was unplugged or added shows at once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"

struct TMonitor {
  int32_t MonitorNum = 0; // index in the list; the adapter ordinal when the screen shows the adapters
  std::string DeviceName;
  TRect BoundsRect{};
  bool Primary = false;
  int32_t Width() const { return BoundsRect.right - BoundsRect.left; }
  int32_t Height() const { return BoundsRect.bottom - BoundsRect.top; }
};

enum TMonitorDefaultTo : uint8_t { mdNearest, mdNull, mdPrimary };

// Where the screen's monitors come from.
enum class TScreenSource : uint8_t {
  Display,         // the real display: X's monitors, else one default monitor (the start setting)
  Direct3DAdapters // the software Direct3D 9 device's adapters, one monitor each
};
void SetScreenSource(TScreenSource ASource);
TScreenSource ScreenSource();

// The one primary monitor of the screen when no display answers.
constexpr int32_t DefaultScreenWidth = 1920;
constexpr int32_t DefaultScreenHeight = 1080;

// For tests: the monitors that the real display reports, in place of X's and the default monitor; an
// empty list gives them back.
void SetDisplayMonitorsForTesting(std::vector<TMonitor> AMonitors);

class TScreen {
public:
  int32_t MonitorCount() const;
  // The monitor of that index; raises EListError outside 0..MonitorCount - 1.
  TMonitor Monitors(int32_t AIndex) const;
  std::vector<TMonitor> MonitorList() const;
  // The primary monitor (the first one when the list marks none); empty without monitors.
  std::optional<TMonitor> PrimaryMonitor() const;
  // The monitor that shows the largest part of ARect; when it lies on none: the nearest monitor
  // (mdNearest), none (mdNull) or the primary one (mdPrimary).
  std::optional<TMonitor> MonitorFromRect(const TRect &ARect, TMonitorDefaultTo ADefault = mdNearest) const;
  std::optional<TMonitor> MonitorFromControl(const TWinControl &AControl,
                                             TMonitorDefaultTo ADefault = mdNearest) const {
    return MonitorFromRect(AControl.BoundsRect(), ADefault);
  }
};
TScreen &Screen();

class TApplication {
public:
  // The program's main form; null in a library and before the program made one.
  TCustomForm *MainForm() const { return FMainForm; }
  void SetMainForm(TCustomForm *AForm) { FMainForm = AForm; }

private:
  TCustomForm *FMainForm = nullptr;
};
TApplication &Application();

// The desktop window and the bits per pixel of its device context. The desktop here is 32-bit; tests can
// pretend another depth.
HWND GetDesktopWindow();
int32_t DesktopBitsPerPixel();
void SetDesktopBitsPerPixelForTesting(int32_t ABits); // 0 restores the real depth
