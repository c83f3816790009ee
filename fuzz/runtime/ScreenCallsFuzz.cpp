// The class library's screen, its monitors and windowed controls, driven by calls an input chooses against a
// model of the monitors the display reports:
// - the monitor count and every monitor read by index are the list the input set, numbered in order; an index
//   outside the list is refused with the list's error and changes nothing;
// - the primary monitor is the first one marked so, else the first one;
// - the monitor of a rectangle (or of a control, by its bounds) shows the largest part of it; a rectangle on no
//   monitor gets the nearest one, none or the primary one, as asked;
// - a control's bounds, handle, scale factor and repaint count read back as set, its client rectangle and its
//   client points on the desktop follow its bounds (held at the ends of the coordinates);
// - the desktop's depth reads back as set (32 when unset), the screen's source as set, the application's main
//   form as set.
// Every input starts from the display's own monitors, the real depth, the display source and the application's
// main form as they were, and puts them back, so a finding replays alone.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/win/SysUtils.h"

using namespace callfuzz;

namespace {

std::string Str(int64_t AValue) { return std::to_string(AValue); }

TRect PickRect(TChoices &AIn) {
  if (AIn.Chance(8)) return TRect{AIn.Int(), AIn.Int(), AIn.Int(), AIn.Int()};
  const int32_t l = AIn.IntIn(-3000, 5000), t = AIn.IntIn(-2000, 3000);
  auto end = [](int32_t AStart, int32_t ASpan) {
    return int32_t(std::clamp<int64_t>(int64_t(AStart) + ASpan, INT32_MIN, INT32_MAX));
  };
  return TRect{l, t, end(l, AIn.IntIn(0, 2600)), end(t, AIn.IntIn(0, 1600))};
}

std::string RectText(const TRect &AR) {
  return "(" + Str(AR.left) + "," + Str(AR.top) + "," + Str(AR.right) + "," + Str(AR.bottom) + ")";
}

int64_t Overlap(const TRect &A, const TRect &B) {
  const int64_t w = int64_t(std::min(A.right, B.right)) - std::max(A.left, B.left);
  const int64_t h = int64_t(std::min(A.bottom, B.bottom)) - std::max(A.top, B.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// How far apart two rectangles lie, squared (0 when they touch or overlap), exact across the whole plane.
unsigned __int128 Gap2(const TRect &A, const TRect &B) {
  // The larger of the two gaps along an axis (a rectangle given upside down may show both).
  auto gap = [](int64_t ALo1, int64_t AHi1, int64_t ALo2, int64_t AHi2) -> int64_t {
    return std::max<int64_t>({0, ALo2 - AHi1, ALo1 - AHi2});
  };
  const auto dx = static_cast<unsigned __int128>(gap(A.left, A.right, B.left, B.right));
  const auto dy = static_cast<unsigned __int128>(gap(A.top, A.bottom, B.top, B.bottom));
  return dx * dx + dy * dy;
}

bool SameMonitor(const TMonitor &A, const TMonitor &B) {
  return A.MonitorNum == B.MonitorNum && A.DeviceName == B.DeviceName && A.Primary == B.Primary &&
         A.BoundsRect.left == B.BoundsRect.left && A.BoundsRect.top == B.BoundsRect.top &&
         A.BoundsRect.right == B.BoundsRect.right && A.BoundsRect.bottom == B.BoundsRect.bottom;
}

// The monitor of a rectangle, checked against the list: largest overlap, else the default asked for.
void CheckMonitorOf(const std::vector<TMonitor> &AList, const TRect &ARect, TMonitorDefaultTo ADefault,
                    const std::optional<TMonitor> &AGot, const char *AWhat) {
  int64_t best = 0;
  for (const TMonitor &m : AList) best = std::max(best, Overlap(ARect, m.BoundsRect));
  if (best > 0) {
    CALLFUZZ_RULE(AGot && Overlap(ARect, AGot->BoundsRect) == best,
                  std::string(AWhat) + " of " + RectText(ARect) + " is not a monitor that shows the most of it");
    return;
  }
  if (AList.empty() || ADefault == mdNull) {
    CALLFUZZ_RULE(!AGot, std::string(AWhat) + " of " + RectText(ARect) + " found a monitor where none shows it");
    return;
  }
  CALLFUZZ_RULE(bool(AGot), std::string(AWhat) + " of " + RectText(ARect) + " found no monitor");
  if (ADefault == mdPrimary) {
    const TMonitor *primary = &AList.front();
    for (const TMonitor &m : AList)
      if (m.Primary) {
        primary = &m;
        break;
      }
    CALLFUZZ_RULE(SameMonitor(*AGot, *primary), std::string(AWhat) + " is not the primary monitor");
    return;
  }
  unsigned __int128 nearest = Gap2(ARect, AList.front().BoundsRect);
  for (const TMonitor &m : AList) nearest = std::min(nearest, Gap2(ARect, m.BoundsRect));
  CALLFUZZ_RULE(Gap2(ARect, AGot->BoundsRect) == nearest, std::string(AWhat) + " of " + RectText(ARect) +
                                                               " is not the nearest monitor");
}

struct TControlModel {
  std::unique_ptr<TCustomForm> Control;
  HWND Handle = nullptr;
  TRect Bounds{};
  double Scale = 1.0;
  int32_t Repaints = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  TCustomForm *const mainFormBefore = Application().MainForm();
  const TScreenSource sourceBefore = ScreenSource();
  SetScreenSource(TScreenSource::Display);
  std::vector<TMonitor> list; // the model's; empty: the display's own, which the program does not model
  TControlModel controls[2];
  for (auto &c : controls) c.Control = std::make_unique<TCustomForm>();
  int32_t depth = 0;
  int steps = 0;
  while (in.More() && steps++ < 120) {
    switch (in.Pick(9)) {
    case 0: { // the monitors the display reports
      const int n = in.Pick(5);
      std::vector<TMonitor> next;
      for (int i = 0; i < n; ++i) {
        TMonitor m;
        m.MonitorNum = in.Int(); // numbered anew by the list
        m.DeviceName = in.Word({"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2", "HDMI-1", ""});
        m.BoundsRect = PickRect(in);
        m.Primary = in.Chance(3);
        next.push_back(m);
      }
      TTrail::Note("SetDisplayMonitorsForTesting " + Str(n));
      SetDisplayMonitorsForTesting(next);
      for (size_t i = 0; i < next.size(); ++i) next[i].MonitorNum = int32_t(i);
      list = next;
      break;
    }
    case 1: { // the monitors read back, one of them by an index that may lie outside
      if (list.empty()) break;
      CALLFUZZ_RULE(Screen().MonitorCount() == int32_t(list.size()), "the monitor count is " +
                                                                          Str(Screen().MonitorCount()) + ", not " +
                                                                          Str(int64_t(list.size())));
      const int32_t index = in.Chance(3) ? in.Int() : in.IntIn(-1, int32_t(list.size()));
      const bool inside = index >= 0 && index < int32_t(list.size());
      TMonitor got;
      const TOutcome r = Checked(in, "TScreen::Monitors", RefusedIf(!inside),
                                 [&] { return Str(Screen().MonitorCount()); }, [&] { got = Screen().Monitors(index); });
      if (!r.Raised) CALLFUZZ_RULE(SameMonitor(got, list[size_t(index)]), "monitor " + Str(index) + " is not the one set");
      else if (!r.FailedAlloc)
        CALLFUZZ_RULE(r.What == "List index out of bounds (" + Str(index) + ")", "a monitor index was refused with \"" + r.What + "\"");
      const std::vector<TMonitor> all = Screen().MonitorList();
      CALLFUZZ_RULE(all.size() == list.size(), "the monitor list has another length");
      for (size_t i = 0; i < all.size(); ++i) CALLFUZZ_RULE(SameMonitor(all[i], list[i]), "the monitor list differs");
      const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
      const TMonitor *due = &list.front();
      for (const TMonitor &m : list)
        if (m.Primary) {
          due = &m;
          break;
        }
      CALLFUZZ_RULE(primary && SameMonitor(*primary, *due), "the primary monitor is not the first one marked so");
      break;
    }
    case 2: { // the monitor of a rectangle
      if (list.empty()) break;
      const TRect r = PickRect(in);
      const auto def = TMonitorDefaultTo(in.Pick(3));
      TTrail::Note("MonitorFromRect " + RectText(r) + " default " + Str(def));
      CheckMonitorOf(list, r, def, Screen().MonitorFromRect(r, def), "the monitor");
      break;
    }
    case 3: { // a control's bounds, and its monitor
      TControlModel &c = controls[in.Pick(2)];
      c.Bounds = PickRect(in);
      TTrail::Note("SetBoundsRect " + RectText(c.Bounds));
      c.Control->SetBoundsRect(c.Bounds);
      const TRect &b = c.Control->BoundsRect();
      CALLFUZZ_RULE(b.left == c.Bounds.left && b.top == c.Bounds.top && b.right == c.Bounds.right &&
                        b.bottom == c.Bounds.bottom,
                    "a control's bounds are " + RectText(b) + ", not " + RectText(c.Bounds));
      const int64_t w = int64_t(c.Bounds.right) - c.Bounds.left, h = int64_t(c.Bounds.bottom) - c.Bounds.top;
      if (w == int32_t(w) && h == int32_t(h)) {
        const TRect client = c.Control->GetClientRect();
        CALLFUZZ_RULE(c.Control->Width() == w && c.Control->Height() == h && client.left == 0 && client.top == 0 &&
                          client.right == w && client.bottom == h,
                      "a control's size or client rectangle does not follow its bounds");
      }
      const TPoint p{in.Int(), in.Int()};
      const TPoint s = c.Control->ClientToScreen(p);
      auto held = [](int64_t AV) { return int32_t(std::clamp<int64_t>(AV, INT32_MIN, INT32_MAX)); };
      CALLFUZZ_RULE(s.x == held(int64_t(p.x) + c.Bounds.left) && s.y == held(int64_t(p.y) + c.Bounds.top),
                    "a client point on the desktop is not the point moved by the bounds' corner");
      if (!list.empty()) {
        const auto def = TMonitorDefaultTo(in.Pick(3));
        CheckMonitorOf(list, c.Bounds, def, Screen().MonitorFromControl(*c.Control, def), "the control's monitor");
      }
      break;
    }
    case 4: { // a control's window, scale and repaints
      TControlModel &c = controls[in.Pick(2)];
      const int what = in.Pick(3);
      if (what == 0) {
        c.Handle = in.Nil() ? nullptr : reinterpret_cast<HWND>(uintptr_t(in.U32()));
        c.Control->SetHandle(c.Handle);
      } else if (what == 1) {
        c.Scale = in.Float();
        c.Control->SetScaleFactor(c.Scale);
      } else {
        const int n = in.Pick(4);
        for (int i = 0; i < n; ++i) c.Control->Repaint();
        c.Repaints += n;
      }
      TTrail::Note("control " + Str(what));
      const double got = c.Control->ScaleFactor();
      CALLFUZZ_RULE(c.Control->Handle() == c.Handle && (got == c.Scale || (got != got && c.Scale != c.Scale)) &&
                        c.Control->RepaintCount() == c.Repaints,
                    "a control's window, scale factor or repaint count is not what was set");
      break;
    }
    case 5: { // the desktop's depth
      static const int32_t kDepths[] = {8, 15, 16, 24, 32};
      depth = in.Chance(3) ? 0 : in.PickOf(kDepths);
      TTrail::Note("SetDesktopBitsPerPixelForTesting " + Str(depth));
      SetDesktopBitsPerPixelForTesting(depth);
      CALLFUZZ_RULE(DesktopBitsPerPixel() == (depth ? depth : 32), "the desktop's depth is " + Str(DesktopBitsPerPixel()));
      break;
    }
    case 6: { // the screen's source
      const auto source = in.Bool() ? TScreenSource::Direct3DAdapters : TScreenSource::Display;
      SetScreenSource(source);
      CALLFUZZ_RULE(ScreenSource() == source, "the screen's source is not the one set");
      if (source == TScreenSource::Direct3DAdapters) {
        // The adapters' monitors, numbered by their ordinals; never the list set for the display.
        const std::vector<TMonitor> all = Screen().MonitorList();
        for (size_t i = 0; i < all.size(); ++i) CALLFUZZ_RULE(all[i].MonitorNum == int32_t(i), "an adapter's monitor number");
        SetScreenSource(TScreenSource::Display);
      }
      break;
    }
    case 7: { // the application's main form
      TCustomForm *form = in.Nil() ? nullptr : controls[in.Pick(2)].Control.get();
      Application().SetMainForm(form);
      CALLFUZZ_RULE(Application().MainForm() == form, "the main form is not the one set");
      break;
    }
    default: break;
    }
  }
  // What the input changed goes back: the display's monitors, the real depth, the source, the main form.
  SetDisplayMonitorsForTesting({});
  SetDesktopBitsPerPixelForTesting(0);
  SetScreenSource(sourceBefore);
  Application().SetMainForm(mainFormBefore);
  CALLFUZZ_RULE(DesktopBitsPerPixel() == 32 && Application().MainForm() == mainFormBefore, "the input's settings stayed");
  return 0;
}
