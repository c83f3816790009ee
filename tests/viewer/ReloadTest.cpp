// The main window on the real players, loading one export of four krv1gen cameras again and again as a user
// does with the folder button: each load plays two seconds, and after twenty of them the process holds about
// the memory and exactly the descriptors it held after two. A load that leaves a pipeline, a decoder
// instance, its render target or a panel behind grows both with every load; so does memory that the allocator
// spreads over more arenas with every load (H.264 and two seconds of play, so that the decoding threads do a
// load's real work). A program of its own, so that what other suites leave in the process does not blur the
// figures.
#include <gtest/gtest.h>

#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/ZRClientOEMHandler.h"
#include "platform/vcl/Dialogs.h"
#include "tests/ToolRun.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/MainFrm.h"
#include "viewer/ZRMediaPlayer.h"

namespace reload_test {
using namespace viewer_test;
namespace fs = std::filesystem;

namespace {

// The resident memory of this process in kilobytes, from /proc.
long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The descriptors this process holds open, but for the wakeup descriptors of threads' event loops: Qt's
// painting threads start when a picture first needs them and end when idle, each with one, whatever is loaded.
long OpenDescriptors() {
  long n = 0;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:[eventfd]") ++n;
  }
  return n;
}

class Reload : public TWidgetSuite {
protected:
  void SetUp() override {
    Dir = fs::path(testing::TempDir()) / ("viewer-reload-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    for (const char *sub : {"Data", "system", "keys"}) fs::create_directories(Dir / sub);
    std::ofstream(Dir / "keys" / "StreamKey.txt") << "QWERTYUIOPASDFGHJKLZ";
    setenv("KORVANE_KEY_DIR", (Dir / "keys").c_str(), 1);
    setenv("KORVANE_SYSTEM_DIR", (Dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    setenv("KORVANE_AUDIO_SINK", "fakesink", 1);
    setenv("GST_REGISTRY", GST_REGISTRY_FILE, 1);
    std::ofstream(Dir / "drivers32") << "vidc.KRV1=" << CODEC_LIBRARY << "\nVideoCodec.so=" << CODEC_LIBRARY << "\n";
    setenv("KORVANE_VFW_DRIVERS", (Dir / "drivers32").c_str(), 1);
    SetDataFolder((Dir / "Data").string() + "/");
    Previous = SetMessageDlgSink([this](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Boxes.push_back(AMsg);
      return mrOk;
    });
  }
  void TearDown() override {
    SetMessageDlgSink(Previous);
    SetDataFolder("");
  }

  fs::path Dir;
  TMessageDlgSink Previous;
  std::vector<std::string> Boxes;
};

} // namespace

TEST_F(Reload, TwentyLoadsOfOneExportKeepMemoryAndDescriptors) {
  const tool_run::TRun gen = tool_run::RunTool(KRV1GEN,
                                               {"--out", (Dir / "rec").string(), "--cameras", "4", "--seconds", "6",
                                                "--fps", "10", "--size", "320x240", "--codec", "h264"},
                                               Dir.string());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  const std::string zrv = (Dir / "rec" / "export.zrv").string();

  auto form = std::make_unique<TMainForm>(TZRViewerSettings{}, TZRViewerCommandLine{}, [](TZRPlayerPoolConfig AConfig) {
    return std::unique_ptr<IZRPlayerPool>(std::make_unique<TZRMediaPlayerMgr>(std::move(AConfig)));
  });
  ASSERT_TRUE(form->Created());
  form->show();

  long rssAfter2 = 0, fdsAfter2 = 0;
  for (int load = 1; load <= 20; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    // As the folder button does: load, then play; every camera shows a moment of its recording.
    ASSERT_TRUE(form->DoLoadFromFile(zrv));
    ASSERT_TRUE(PumpUntil([&] { return form->VideoDisplay() && !form->VideoDisplay()->Loading(); }));
    ASSERT_EQ(form->VideoDisplay()->PanelCount(), 4);
    form->DoPlayPause();
    ASSERT_TRUE(PumpUntil([&] {
      for (int32_t i = 0; i < 4; ++i)
        if (form->VideoDisplay()->Panel(i)->Player()->GetPosition() < 2000) return false;
      return true;
    }));
    form->DoPlayPause();
    const long rss = ResidentKb(), fds = OpenDescriptors();
    std::printf("load %d: %ld kB resident, %ld descriptors\n", load, rss, fds);
    if (load == 2) rssAfter2 = rss, fdsAfter2 = fds;
    if (load == 20) {
      EXPECT_LE(rss, rssAfter2 + rssAfter2 / 10) << "after 2 loads: " << rssAfter2 << " kB";
      EXPECT_EQ(fds, fdsAfter2);
    }
  }
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
  form->DoStop();
}

} // namespace reload_test
