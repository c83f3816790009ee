/*
 * Answers questions about the screen from a monitor list that is built anew for each call.
 * ReadMonitors chooses between the software device's adapters and the display; the display side
 * takes the test list first, then X's monitors, then one default monitor. Because two calls may
 * see different lists, a count from MonitorCount can be out of date when Monitors runs, whereas
 * MonitorList gives one consistent snapshot. The source switch and the colour depth are atomics,
 * and the test list has its own mutex.
 */
#include "platform/vcl/Forms.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "platform/d3d9/SoftD3D9.h"
#include "platform/vcl/X11Display.h"
#include "platform/win/SysUtils.h"

namespace {

std::atomic<TScreenSource> gScreenSource{TScreenSource::Display};
std::mutex gTestMonitorsLock;
std::vector<TMonitor> gTestMonitors;

std::vector<TMonitor> AdapterMonitors() {
  std::vector<TMonitor> result;
  int32_t n = 0;
  for (const SoftD3D9::TMonitor &m : SoftD3D9::GetMonitors()) {
    TMonitor t;
    t.MonitorNum = n++;
    t.DeviceName = m.DeviceName;
    t.BoundsRect = Rect(m.Left, m.Top, m.Left + int32_t(m.Width), m.Top + int32_t(m.Height));
    t.Primary = m.Primary;
    result.push_back(std::move(t));
  }
  return result;
}

std::vector<TMonitor> DisplayMonitors() {
  {
    std::lock_guard g(gTestMonitorsLock);
    // The block ends the lock before the X server is asked, so a slow display does not hold up a
    // thread that sets the test list.
    if (!gTestMonitors.empty()) return gTestMonitors;
  }
  std::vector<TMonitor> result;
  int32_t n = 0;
  for (const TX11Monitor &m : ReadX11Monitors()) {
    TMonitor t;
    t.MonitorNum = n++;
    t.DeviceName = m.Name;
    t.BoundsRect = Rect(m.Left, m.Top, m.Left + m.Width, m.Top + m.Height);
    t.Primary = m.Primary;
    result.push_back(std::move(t));
  }
  // Keeps the display source from ever giving an empty list; only the adapter source can do that.
  if (result.empty()) {
    TMonitor t;
    t.DeviceName = "Default";
    t.BoundsRect = Rect(0, 0, DefaultScreenWidth, DefaultScreenHeight);
    t.Primary = true;
    result.push_back(std::move(t));
  }
  return result;
}

std::vector<TMonitor> ReadMonitors() {
  return gScreenSource.load() == TScreenSource::Direct3DAdapters ? AdapterMonitors() : DisplayMonitors();
}

int64_t OverlapArea(const TRect &A, const TRect &B) {
  int64_t w = int64_t(std::min(A.right, B.right)) - std::max(A.left, B.left);
  int64_t h = int64_t(std::min(A.bottom, B.bottom)) - std::max(A.top, B.top);
  // Both sides must be positive: for rectangles apart in both directions w and h are negative, and
  // their product would look like a real overlap.
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the two rectangles (0 when they touch or overlap). Rectangles may lie anywhere in the
// 32-bit plane: a gap is below 2^32, its square below 2^64, and the sum of the two squares is kept in 128 bits.
unsigned __int128 Distance2(const TRect &A, const TRect &B) {
  // At most one difference is positive for well-formed rectangles: with A ending at 100 and B
  // starting at 130, dx is 30.
  const auto dx = static_cast<unsigned __int128>(std::max<int64_t>({0, int64_t(B.left) - A.right, int64_t(A.left) - B.right}));
  const auto dy = static_cast<unsigned __int128>(std::max<int64_t>({0, int64_t(B.top) - A.bottom, int64_t(A.top) - B.bottom}));
  return dx * dx + dy * dy;
}

std::atomic<int32_t> gDesktopBits{0};

} // namespace

void SetScreenSource(TScreenSource ASource) { gScreenSource.store(ASource); }

TScreenSource ScreenSource() { return gScreenSource.load(); }

void SetDisplayMonitorsForTesting(std::vector<TMonitor> AMonitors) {
  // Numbers given by the caller are overwritten, so that MonitorNum equals the index here as well.
  for (size_t i = 0; i < AMonitors.size(); ++i)
    AMonitors[i].MonitorNum = int32_t(i);
  std::lock_guard g(gTestMonitorsLock);
  gTestMonitors = std::move(AMonitors);
}

int32_t TScreen::MonitorCount() const { return int32_t(ReadMonitors().size()); }

TMonitor TScreen::Monitors(int32_t AIndex) const {
  std::vector<TMonitor> list = ReadMonitors();
  if (AIndex < 0 || AIndex >= int32_t(list.size()))
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return list[size_t(AIndex)];
}

std::vector<TMonitor> TScreen::MonitorList() const { return ReadMonitors(); }

std::optional<TMonitor> TScreen::PrimaryMonitor() const {
  std::vector<TMonitor> list = ReadMonitors();
  if (list.empty()) return std::nullopt;
  for (const TMonitor &m : list)
    if (m.Primary) return m;
  return list.front();
}

std::optional<TMonitor> TScreen::MonitorFromRect(const TRect &ARect, TMonitorDefaultTo ADefault) const {
  std::vector<TMonitor> list = ReadMonitors();
  const TMonitor *best = nullptr;
  int64_t bestArea = 0;
  for (const TMonitor &m : list) {
    int64_t a = OverlapArea(ARect, m.BoundsRect);
    // Strictly greater, so the earlier monitor wins a tie. An empty ARect has area 0 everywhere
    // and goes on to ADefault, even when it lies inside a monitor.
    if (a > bestArea) {
      bestArea = a;
      best = &m;
    }
  }
  if (best) return *best;
  switch (ADefault) {
  case mdNull:
    return std::nullopt;
  case mdPrimary:
    return PrimaryMonitor();
  case mdNearest:
    break;
  }
  bool found = false;
  unsigned __int128 bestDistance = 0;
  for (const TMonitor &m : list) {
    const unsigned __int128 d = Distance2(ARect, m.BoundsRect);
    // The flag is needed because 0 is a valid distance, so bestDistance cannot mark by itself that
    // nothing was measured yet.
    if (!found || d < bestDistance) {
      found = true;
      bestDistance = d;
      best = &m;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

TScreen &Screen() {
  static TScreen screen;
  return screen;
}

TApplication &Application() {
  static TApplication application;
  return application;
}

HWND GetDesktopWindow() {
  // Only the address matters: it is a unique, non-null handle that stays the same for the whole
  // process.
  static int desktop;
  return &desktop;
}

int32_t DesktopBitsPerPixel() {
  int32_t bits = gDesktopBits.load();
  return bits ? bits : 32;
}

void SetDesktopBitsPerPixelForTesting(int32_t ABits) { gDesktopBits.store(ABits); }
