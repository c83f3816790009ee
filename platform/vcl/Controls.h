// A windowed control as the display engine sees it: the window it draws for, where that window lies on the
// desktop (screen coordinates) and its scale factor. Forms are controls too.
#pragma once
#include "platform/vcl/Types.h"
#include "platform/win/WinTypes.h"

class TWinControl {
public:
  TWinControl() = default;
  TWinControl(HWND AHandle, const TRect &ABoundsRect, double AScaleFactor = 1.0)
      : FHandle(AHandle), FBoundsRect(ABoundsRect), FScaleFactor(AScaleFactor) {}
  virtual ~TWinControl() = default;
  TWinControl(const TWinControl &) = delete;
  TWinControl &operator=(const TWinControl &) = delete;

  // The window; null for a control without one.
  HWND Handle() const { return FHandle; }
  void SetHandle(HWND AHandle) { FHandle = AHandle; }
  // The window's rectangle on the desktop.
  const TRect &BoundsRect() const { return FBoundsRect; }
  void SetBoundsRect(const TRect &ARect) { FBoundsRect = ARect; }
  // The factor by which the control's contents are scaled for its monitor's resolution (1.0 = 96 dpi).
  double ScaleFactor() const { return FScaleFactor; }
  void SetScaleFactor(double AValue) { FScaleFactor = AValue; }

private:
  HWND FHandle = nullptr;
  TRect FBoundsRect{};
  double FScaleFactor = 1.0;
};

class TCustomForm : public TWinControl {
public:
  using TWinControl::TWinControl;
};
