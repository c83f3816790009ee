// A host without Qt (only the video-compression manager) meets the codec's user interface: without a display
// nothing is shown and no thread starts; under an X server of the test's own, the about box appears without
// the host waiting for it, and freeing the library with the box open joins the library's UI thread.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codec/KorvaneVideoCodec.h"
#include "platform/vfw/Vfw.h"
#include "tests/TestSupport.h"
#include "tests/XvfbServer.h"
#include "tests/codec/CodecTestUtil.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace codec_plain_host_test {
using namespace codectest;
using test_support::ThreadCount;

namespace {

constexpr FOURCC KRV1 = mmioFOURCC('K', 'R', 'V', '1');

class PlainHostTest : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(Dir / "keys/StreamKey.txt", NewStreamKeyText());
    WriteFile(Dir / "drivers32", std::string("[drivers32]\nvidc.KRV1=") + CODEC_LIBRARY + "\n");
    setenv("KORVANE_KEY_DIR", (Dir / "keys").c_str(), 1);
    setenv("KORVANE_VFW_DRIVERS", (Dir / "drivers32").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (Dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }
  TTempDir Dir;
};

// The number of windows xdotool finds by that exact name.
int WindowsNamed(const std::string &AName) {
  const std::string command = "xdotool search --name '^" + AName + "$' 2>/dev/null | wc -l";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int count = -1;
  if (fscanf(pipe, "%d", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

// The threads of this process with that name.
int ThreadsNamed(const std::string &AName) {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == AName;
  }
  return n;
}

} // namespace

TEST_F(PlainHostTest, WithoutDisplayTheUICallsReturnAndStartNoThread) {
  const size_t before = ThreadCount();
  HDRVR driver = OpenDriver(CODEC_LIBRARY, nullptr, 0);
  ASSERT_NE(driver, nullptr);
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, nullptr);
  const size_t open = ThreadCount();
  auto show =
      reinterpret_cast<TShowInstancePopupFunc>(dlsym(DrvGetModuleHandle(driver), "ShowInstancePopup"));
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(ICSendMessage(hic, ICM_ABOUT, 0, 0), ICERR_OK);
  show(0, 10, 10);
  EXPECT_EQ(ThreadCount(), open);
  ICClose(hic);
  CloseDriver(driver, 0, 0);
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(PlainHostTest, AboutBoxUnderXvfbAndTheLibraryFreedWithItOpen) {
  if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
  // Xvfb picks its own display number and says when it accepts clients, so a busy machine or another
  // suite's server never makes the library meet a display that is not (yet) there.
  xvfb::TXvfbServer xvfb(800, 600);
  ASSERT_TRUE(xvfb.Started()) << "Xvfb did not start";
  xvfb::TDisplayVariable display(xvfb.Display());
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(ICSendMessage(hic, ICM_ABOUT, 0, 0), ICERR_OK);
  int found = 0;
  for (int i = 0; i < 600 && found == 0; ++i) {
    found = WindowsNamed("About Korvane Video Codec");
    if (found == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(found, 1);
  EXPECT_EQ(ThreadsNamed("KorvaneUI"), 1);
  ICClose(hic);
  EXPECT_EQ(WindowsNamed("About Korvane Video Codec"), 0);
  // Qt may keep threads of its own (its D-Bus connection manager) after the library is gone; the library's
  // UI thread is joined.
  EXPECT_EQ(ThreadsNamed("KorvaneUI"), 0);
}

// A display that answers the socket but refuses this process (a server that admits only the holders of its
// cookie) is no display for the library: the about box is not shown and no UI thread starts, where Qt,
// unable to connect, would end the host process.
TEST_F(PlainHostTest, AServerThatRefusesTheHostLeavesTheLibraryWithoutUI) {
  if (system("command -v Xvfb >/dev/null && command -v xauth >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
  const std::string cookies = Dir / "server.auth";
  ASSERT_EQ(system(("xauth -q -f '" + cookies + "' add :0 . 0123456789abcdef0123456789abcdef 2>/dev/null").c_str()), 0);
  xvfb::TXvfbServer xvfb(800, 600, {"-auth", cookies});
  ASSERT_TRUE(xvfb.Started()) << "Xvfb did not start";
  xvfb::TDisplayVariable display(xvfb.Display());
  // The host holds no cookie of that server.
  WriteFile(Dir / "empty.auth", "");
  setenv("XAUTHORITY", (Dir / "empty.auth").c_str(), 1);
  HIC hic = ICOpen(ICTYPE_VIDEO, KRV1, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(ICSendMessage(hic, ICM_ABOUT, 0, 0), ICERR_OK);
  // The UI thread that tried the display ends by itself, and the library stays without UI from then on.
  for (int i = 0; i < 600 && ThreadsNamed("KorvaneUI") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ThreadsNamed("KorvaneUI"), 0);
  EXPECT_EQ(ICSendMessage(hic, ICM_ABOUT, 0, 0), ICERR_OK);
  EXPECT_EQ(ThreadsNamed("KorvaneUI"), 0);
  ICClose(hic);
  unsetenv("XAUTHORITY");
}

} // namespace codec_plain_host_test
