// The screen object with its monitors, the application object, and the desktop's colour depth.
//
// The monitors are those of the platform's display list, which the adapters of the software Direct3D 9 device
// mirror one to one: monitor i is adapter i. Every question re-reads the list, so a monitor that was
// unplugged or added shows at once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Types.h"

struct TMonitor {
  int32_t MonitorNum = 0; // index in the monitor list, equal to the Direct3D adapter ordinal
  std::string DeviceName;
  TRect BoundsRect{};
  bool Primary = false;
  int32_t Width() const { return BoundsRect.right - BoundsRect.left; }
  int32_t Height() const { return BoundsRect.bottom - BoundsRect.top; }
};

enum TMonitorDefaultTo : uint8_t { mdNearest, mdNull, mdPrimary };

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
