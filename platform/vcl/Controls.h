// A windowed control as the display engine sees it: the window it draws for, where that window lies on the
// desktop (screen coordinates) and its scale factor. Forms are controls too. The overlay editors also read
// its client area and ask it to repaint, and set the screen cursor; the mouse-event argument types live here.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/vcl/Types.h"
#include "platform/win/WinTypes.h"

// Mouse buttons and the shift state of mouse events (a set: one bit per TShiftStateFlag).
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = uint16_t;
constexpr bool InShiftState(TShiftState AState, TShiftStateFlag AFlag) { return (AState >> AFlag) & 1; }
constexpr TShiftState ShiftStateOf(TShiftStateFlag AFlag) { return TShiftState(1u << AFlag); }

// An event with its sender.
using TNotifyEvent = std::function<void(void *Sender)>;

// Cursor shapes by the class library's numbers; the host maps them to its own shapes.
using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crCross = -3;
constexpr TCursor crDrag = -12;
constexpr TCursor crHSplit = -14;
constexpr TCursor crHelp = -20;
constexpr TCursor crSizeAll = -22;
// The screen's cursor (the class library's Screen.Cursor): what editors ask the host to show.
inline std::atomic<TCursor> ScreenCursor{crDefault};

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

  // The client area in the control's own coordinates: (0, 0) to the window's width and height.
  int32_t Width() const { return FBoundsRect.right - FBoundsRect.left; }
  int32_t Height() const { return FBoundsRect.bottom - FBoundsRect.top; }
  TRect GetClientRect() const { return TRect{0, 0, Width(), Height()}; }
  // A client point on the desktop. A point past the end of the coordinates lies at their end (a mouse event may
  // carry any position), rather than wrapping round to the other side.
  TPoint ClientToScreen(const TPoint &APoint) const {
    auto add = [](int64_t A, int64_t B) { return int32_t(std::clamp<int64_t>(A + B, INT32_MIN, INT32_MAX)); };
    return TPoint{add(APoint.x, FBoundsRect.left), add(APoint.y, FBoundsRect.top)};
  }
  // Asks for the control to be drawn again; counted, so that hosts and tests can see it.
  virtual void Repaint() { ++FRepaintCount; }
  int32_t RepaintCount() const { return FRepaintCount; }

private:
  HWND FHandle = nullptr;
  TRect FBoundsRect{};
  double FScaleFactor = 1.0;
  int32_t FRepaintCount = 0;
};

class TCustomForm : public TWinControl {
public:
  using TWinControl::TWinControl;
};
