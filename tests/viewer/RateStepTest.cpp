// Four cameras of one display at high rates, with the real players on the built codec and two cores, as a
// busy machine gives them: at 8x and 16x, for 20 s each, the cameras' places stay within half a second of
// recording time of each other. Every frame at such a rate is more decoding than two cores get done; a
// camera that falls behind shows (and reports) the last picture it drew, each by its own amount.
#include <gtest/gtest.h>
#include <sched.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "tests/ToolRun.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/viewer/FakePlayers.h"
#include "viewer/ZRMediaPlayer.h"
#include "viewer/ZRVideoDisplay.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace rate_step_test {
using namespace viewer_test;

namespace {

// The process keeps the first two of the cores it may run on, for itself and every thread it starts later.
void KeepTwoCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  sched_setaffinity(0, sizeof two, &two);
}

class RateStep : public TWidgetSuite {
protected:
  void SetUp() override {
    const std::string dir = Dir.Path();
    codectest::SetUpHostFolder(dir, CODEC_LIBRARY, GST_REGISTRY_FILE);
    Previous = SetMessageDlgSink([this](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      Boxes.push_back(AMsg);
      return mrOk;
    });
  }
  void TearDown() override { SetMessageDlgSink(Previous); }

  codectest::TTempDir Dir;
  TMessageDlgSink Previous;
  std::vector<std::string> Boxes;
};

struct TSpread {
  std::vector<int32_t> Spreads; // of each sample, milliseconds of recording time
  int32_t FirstPosition = 0, LastPosition = 0;
  int32_t Percentile(int APercent) const {
    std::vector<int32_t> s = Spreads;
    std::sort(s.begin(), s.end());
    return s.empty() ? -1 : s[std::min(s.size() - 1, s.size() * size_t(APercent) / 100)];
  }
};

// Plays for ASeconds, taking every camera's place ten times a second.
TSpread Sample(TZRVideoDisplay &ADisplay, int ASeconds) {
  TSpread r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  auto next = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    if (std::chrono::steady_clock::now() < next) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    next += std::chrono::milliseconds(100);
    std::vector<int32_t> places;
    for (int32_t i = 0; i < ADisplay.PanelCount(); ++i) places.push_back(ADisplay.Panel(i)->Player()->GetPosition());
    const auto [lo, hi] = std::minmax_element(places.begin(), places.end());
    r.Spreads.push_back(*hi - *lo);
    if (r.Spreads.size() == 1) r.FirstPosition = places[0];
    r.LastPosition = places[0];
  }
  return r;
}

} // namespace

TEST_F(RateStep, FourCamerasStayInStepAtEightAndSixteenTimesTheirSpeed) {
  // 330 s of 720p, one key frame a second: 16x for 20 s plays 320 s of it.
  const std::string file = Dir.Path() + "/rec/camera1.avi";
  const tool_run::TRun gen =
      tool_run::RunTool(KRV1GEN,
                        {"--out", Dir.Path() + "/rec", "--cameras", "1", "--seconds", "330", "--fps", "10", "--size",
                         "1280x720", "--codec", "mpeg4", "--objects", "1"},
                        Dir.Path());
  ASSERT_EQ(gen.ExitCode, 0) << gen.Err;
  KeepTwoCores();

  TZRPlayerPoolConfig config;
  config.Poster = [](std::function<void()> ATask) {
    QMetaObject::invokeMethod(qApp, std::move(ATask), Qt::QueuedConnection);
  };
  TZRMediaPlayerMgr pool(std::move(config));
  ASSERT_EQ(pool.Capacity(), TZRMediaPlayerMgr::PoolSize);
  const TZRCodecLink codec;
  TZRViewerServices services;
  services.Codec = &codec;
  services.Pool = &pool;
  QWidget parent;
  parent.resize(1280, 720);
  auto *control = new QWidget(&parent);
  parent.show();
  {
    TZRVideoDisplay display(control, services);
    display.SetLayout(PredefinedLayouts(4).front());
    for (int32_t i = 0; i < display.PanelCount(); ++i) display.Panel(i)->SetURL(file);
    // Two minutes: four players of a large recording open on two cores.
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (int32_t i = 0; i < display.PanelCount(); ++i)
            if (!display.Panel(i)->Player() || display.Panel(i)->Player()->GetDuration() < 300000) return false;
          return true;
        },
        std::chrono::minutes(2)))
        << ::testing::PrintToString(Boxes);
    display.SetState(TPlayerState::psPlay);

    for (const int rate : {8, 16}) {
      SCOPED_TRACE("at " + std::to_string(rate) + "x");
      // From the start of the recording, so that 20 s fit in at either rate.
      display.SetTimeInPercent(0);
      ASSERT_EQ(display.SetRate(rate), rate);
      const TSpread s = Sample(display, 20);
      ASSERT_GE(s.Spreads.size(), 100u);
      // The rate holds: the first camera played on by most of 20 s times the rate.
      EXPECT_GE(s.LastPosition - s.FirstPosition, rate * 15000);
      // In step: half a second of recording time at 16x is 31 ms, which a busy machine's scheduling may take
      // from one camera now and then; a camera falling behind keeps the spread up for good.
      EXPECT_LE(s.Percentile(50), 100) << ::testing::PrintToString(s.Spreads);
      EXPECT_LE(s.Percentile(90), 500) << ::testing::PrintToString(s.Spreads);
    }
    display.SetState(TPlayerState::psStop);
  }
  EXPECT_TRUE(Boxes.empty()) << ::testing::PrintToString(Boxes);
}

} // namespace rate_step_test
