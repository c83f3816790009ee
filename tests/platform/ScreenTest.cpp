// The screen's monitors: the real display's (an Xvfb server of a known size stands for it), the default
// monitor when no display answers, monitors injected by a test, and the software Direct3D device's
// adapters when the screen is switched to them.
#include <gtest/gtest.h>

#include <climits>

#include <filesystem>
#include <new>

#include "platform/d3d9/SoftD3D9.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/X11Display.h"
#include "tests/AllocFailure.h"
#include "tests/XvfbServer.h"

using xvfb::TDisplayVariable;
using xvfb::TXvfbServer;

namespace {

TMonitor Monitor(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight, bool APrimary) {
  TMonitor m;
  m.BoundsRect = Rect(ALeft, ATop, ALeft + AWidth, ATop + AHeight);
  m.Primary = APrimary;
  return m;
}

class ScreenTest : public ::testing::Test {
protected:
  void TearDown() override {
    SetDisplayMonitorsForTesting({});
    SetScreenSource(TScreenSource::Display);
    SoftD3D9::ResetMonitors();
  }
};

TEST_F(ScreenTest, WithoutADisplayTheScreenIsOneDefaultPrimaryMonitor) {
  for (const char *display : {"", ":2147483"}) { // none, and one that does not answer
    TDisplayVariable d(display);
    ASSERT_EQ(Screen().MonitorCount(), 1) << display;
    const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(primary->Primary);
    EXPECT_EQ(primary->MonitorNum, 0);
    EXPECT_EQ(primary->BoundsRect.left, 0);
    EXPECT_EQ(primary->BoundsRect.top, 0);
    EXPECT_EQ(primary->Width(), 1920);
    EXPECT_EQ(primary->Height(), 1080);
  }
}

TEST_F(ScreenTest, TheRealDisplayGivesTheMonitorsWhenItAnswers) {
  TXvfbServer server(1600, 1000);
  if (!server.Started()) GTEST_SKIP() << "no Xvfb";
  TDisplayVariable d(server.Display());
  ASSERT_EQ(Screen().MonitorCount(), 1);
  const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->BoundsRect.left, 0);
  EXPECT_EQ(primary->BoundsRect.top, 0);
  EXPECT_EQ(primary->Width(), 1600);
  EXPECT_EQ(primary->Height(), 1000);
  EXPECT_FALSE(primary->DeviceName.empty());
}

// A library that could not be loaded is looked for again at the next question.
TEST_F(ScreenTest, ALibraryThatCouldNotBeLoadedIsTriedAgain) {
  TXvfbServer server(800, 600);
  if (!server.Started()) GTEST_SKIP() << "no Xvfb";
  TDisplayVariable d(server.Display());
  SetX11LibraryNamesForTesting("libX11-missing.so.6", "libXrandr-missing.so.2");
  EXPECT_TRUE(ReadX11Monitors().empty());
  SetX11LibraryNamesForTesting(nullptr, nullptr);
  const std::vector<TX11Monitor> monitors = ReadX11Monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].Width, 800);
  // The server's own monitor (Xvfb names its one "screen" and marks none primary), not the whole screen that
  // stands in for a server without monitors.
  EXPECT_EQ(monitors[0].Name, "screen");
  EXPECT_FALSE(monitors[0].Primary);
}

size_t OpenFileCount() {
  size_t n = 0;
  for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A reading whose own allocations fail at any step raises or answers, and leaves no connection open; the
// leak check of the sanitizer build also sees the names and lists the libraries hand out.
TEST_F(ScreenTest, AReadingWithoutMemoryKeepsNothingOpen) {
  // libX11 itself does not survive a failed malloc (it crashes inside XOpenDisplay), so only the builds that
  // fail operator new alone can walk this.
  if (test_support::alloc_failure::FailsMalloc()) GTEST_SKIP() << "libX11 does not survive a failed malloc";
  TXvfbServer server(800, 600);
  if (!server.Started()) GTEST_SKIP() << "no Xvfb";
  TDisplayVariable d(server.Display());
  ASSERT_EQ(ReadX11Monitors().size(), 1u); // the libraries are loaded
  const size_t files = OpenFileCount();
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    test_support::TFailNthAllocation f(n);
    try {
      (void)ReadX11Monitors();
    } catch (const std::bad_alloc &) {
    }
    return f.Hit();
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(OpenFileCount(), files);
}

TEST_F(ScreenTest, InjectedMonitorsStandForTheDisplayUntilTakenBack) {
  TDisplayVariable d("");
  SetDisplayMonitorsForTesting({Monitor(0, 0, 2560, 1440, false), Monitor(2560, 0, 1280, 1024, true)});
  ASSERT_EQ(Screen().MonitorCount(), 2);
  const std::optional<TMonitor> primary = Screen().PrimaryMonitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->MonitorNum, 1);
  EXPECT_EQ(primary->Width(), 1280);
  EXPECT_EQ(primary->Height(), 1024);
  // A rectangle on the right-hand monitor, and one beyond its right edge, nearest to it.
  EXPECT_EQ(Screen().MonitorFromRect(Rect(3000, 100, 3100, 200))->MonitorNum, 1);
  EXPECT_EQ(Screen().MonitorFromRect(Rect(5000, 100, 5100, 200))->MonitorNum, 1);
  EXPECT_EQ(Screen().MonitorFromRect(Rect(100, 100, 200, 200))->MonitorNum, 0);

  SetDisplayMonitorsForTesting({});
  ASSERT_EQ(Screen().MonitorCount(), 1);
  EXPECT_EQ(Screen().PrimaryMonitor()->Width(), 1920);
}

// Rectangles anywhere in the 32-bit plane: a gap of almost 2^32 on both axes squares past 64 bits, and the
// monitor across the whole plane must still count as the farther one.
TEST_F(ScreenTest, TheNearestMonitorIsFoundAcrossTheWholePlane) {
  TDisplayVariable d("");
  TMonitor far;
  far.BoundsRect = Rect(INT32_MIN, INT32_MIN, INT32_MIN + 100, INT32_MIN + 100);
  SetDisplayMonitorsForTesting({far, Monitor(0, 0, 100, 100, true)});
  const TRect corner = Rect(INT32_MAX - 100, INT32_MAX - 100, INT32_MAX, INT32_MAX);
  for (TMonitorDefaultTo to : {mdNearest, mdPrimary}) {
    const std::optional<TMonitor> m = Screen().MonitorFromRect(corner, to);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MonitorNum, 1);
  }
  // From the other corner the first monitor is the nearer one.
  EXPECT_EQ(Screen().MonitorFromRect(Rect(INT32_MIN, INT32_MIN + 200, INT32_MIN + 1, INT32_MIN + 201))->MonitorNum, 0);
}

TEST_F(ScreenTest, SwitchedToTheAdaptersTheScreenMirrorsTheSoftwareDevice) {
  TDisplayVariable d("");
  SetDisplayMonitorsForTesting({Monitor(0, 0, 800, 600, true)});
  SetScreenSource(TScreenSource::Direct3DAdapters);
  EXPECT_EQ(ScreenSource(), TScreenSource::Direct3DAdapters);
  SoftD3D9::SetMonitors(
      {{"\\\\.\\DISPLAY1", 0, 0, 1920, 1200, false}, {"\\\\.\\DISPLAY2", 1920, 0, 2560, 1080, true}});
  ASSERT_EQ(Screen().MonitorCount(), 2);
  const TMonitor second = Screen().Monitors(1);
  EXPECT_EQ(second.DeviceName, "\\\\.\\DISPLAY2");
  EXPECT_EQ(second.BoundsRect.left, 1920);
  EXPECT_EQ(second.Width(), 2560);
  EXPECT_EQ(Screen().PrimaryMonitor()->MonitorNum, 1);
  ASSERT_TRUE(SoftD3D9::RemoveMonitor(1));
  EXPECT_EQ(Screen().MonitorCount(), 1);

  // Back on the display, the device's list no longer matters.
  SetScreenSource(TScreenSource::Display);
  ASSERT_EQ(Screen().MonitorCount(), 1);
  EXPECT_EQ(Screen().PrimaryMonitor()->Width(), 800);
}

} // namespace
