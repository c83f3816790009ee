// Players end while their streaming threads work: a player, or the whole pool, destroyed while a streaming thread
// hands it pictures (or while its load prerolls, or while the pool's fifth player tries a recording) waits for
// those threads, and the notices they posted before find nothing and do nothing. Run under the sanitizers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "tests/AllocFailure.h"
#include "tests/ToolRun.h"
#include "tests/viewer/GuiQueue.h"
#include "viewer/ZRAviPlayer.h"
#include "viewer/ZRMediaPlayer.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace player_threads_test {
namespace fs = std::filesystem;

namespace {

using TTasks = viewer_test::TGuiQueue;

// A panel's surface: takes every picture it is told of, and counts them.
class TSink final : public IZRFrameSink {
public:
  void FrameReady() override {
    ++Notices;
    if (Player && Player->TakeFrame()) ++Taken;
  }
  IZRAviPlayer *Player = nullptr;
  int Notices = 0, Taken = 0;
};

class PlayerThreads : public testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new std::string(fs::path(testing::TempDir()) / ("viewer-threads-" + std::to_string(::getpid())));
    fs::create_directories(*Dir);
    setenv("KORVANE_AUDIO_SINK", "fakesink", 1);
    setenv("GST_REGISTRY", GST_REGISTRY_FILE, 1);
    unsetenv("DISPLAY");
    // Ten seconds at fifty pictures a second, which GStreamer's own decoders play: at 16x the streaming
    // thread hands over a picture every few milliseconds.
    const tool_run::TRun r =
        tool_run::RunTool("/usr/bin/ffmpeg",
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=50:duration=10",
                           "-c:v", "mpeg4", *Dir + "/rec.avi"},
                          *Dir);
    Problem = new std::string(r.ExitCode == 0 ? "" : "ffmpeg: " + r.Err);
    // A pool readies GStreamer for the players made on their own.
    TZRMediaPlayerMgr(TZRPlayerPoolConfig{[](std::function<void()>) {}, nullptr, ""});
    SetMessageDlgSink([](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
      ADD_FAILURE() << "a box: " << AMsg;
      return mrOk;
    });
  }
  static void TearDownTestSuite() {
    SetMessageDlgSink(nullptr);
    std::error_code ec;
    fs::remove_all(*Dir, ec);
    delete Dir;
    delete Problem;
  }
  void SetUp() override { ASSERT_TRUE(Problem->empty()) << *Problem; }
  static std::string Recording() { return *Dir + "/rec.avi"; }

  static std::string *Dir;
  static std::string *Problem;
  TTasks Tasks;
};
std::string *PlayerThreads::Dir = nullptr;
std::string *PlayerThreads::Problem = nullptr;

} // namespace

// A player destroyed while its streaming thread prerolls its first picture, or hands it pictures at 16x: the
// destruction returns once the thread is done with it, and neither the notices posted before nor the load's
// outcome reach the sink or the caller afterwards.
TEST_F(PlayerThreads, APlayerDestroyedWhileItsStreamingThreadDeliversAPictureTouchesNothingAfterwards) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TSink sink;
    bool loaded = false;
    auto player = std::make_unique<TZRAviPlayer>(Tasks.Poster(), [](IZRAviPlayer &) {}, "");
    sink.Player = player.get();
    player->Load(Recording(), &sink, [&](bool ALoaded) { loaded = ALoaded; });
    if (round > 0) {
      ASSERT_TRUE(Tasks.RunUntil([&] { return loaded; }));
      player->SetRate(16);
      player->Start();
      // Pictures flow; then the GUI stops taking them, while the streaming thread goes on storing them.
      ASSERT_TRUE(Tasks.RunUntil([&] { return sink.Taken >= round; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    }
    const int notices = sink.Notices;
    const bool outcome = loaded;
    player.reset();
    Tasks.Drain();
    EXPECT_EQ(sink.Notices, notices) << "a notice reached the sink of a player that is gone";
    EXPECT_EQ(loaded, outcome);
  }
}

// The pool destroyed while its players play and its fifth player tries a recording: every streaming thread is
// done before the players go, and nothing posted before reaches the sinks or the try's caller.
TEST_F(PlayerThreads, APoolDestroyedWhileItsPlayersPlayAndOneTriesTouchesNothingAfterwards) {
  TSink sinks[2];
  auto pool = std::make_unique<TZRMediaPlayerMgr>(TZRPlayerPoolConfig{Tasks.Poster(), [](IZRAviPlayer &) {}, ""});
  ASSERT_TRUE(pool->CanTryRecordings());
  int loads = 0;
  for (TSink &sink : sinks) {
    sink.Player = pool->GetPlayer();
    ASSERT_NE(sink.Player, nullptr);
    sink.Player->Load(Recording(), &sink, [&](bool ALoaded) { loads += ALoaded; });
    ASSERT_TRUE(Tasks.RunUntil([&] { return loads == int(&sink - sinks) + 1; }));
  }
  for (TSink &sink : sinks) {
    sink.Player->SetRate(16);
    sink.Player->Start();
  }
  ASSERT_TRUE(Tasks.RunUntil([&] { return sinks[0].Taken > 2 && sinks[1].Taken > 2; }));
  bool tried = false;
  pool->TryRecording(Recording(), [&](bool) { tried = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int notices[] = {sinks[0].Notices, sinks[1].Notices};
  pool.reset();
  Tasks.Drain();
  EXPECT_EQ(sinks[0].Notices, notices[0]);
  EXPECT_EQ(sinks[1].Notices, notices[1]);
  EXPECT_FALSE(tried);
}

// A load that runs out of memory before its pipeline is made raises and leaves the player as it was: still
// holding its recording, paused, not loading (a player left loading with no outcome on its way would never settle).
// Once the load gets the memory it needs, its outcome comes.
TEST_F(PlayerThreads, ALoadThatRunsOutOfMemoryLeavesThePlayerAsItWas) {
  if (test_support::alloc_failure::FailsMalloc())
    GTEST_SKIP() << "GStreamer does not survive a failed malloc; run under the sanitizer, which fails operator new only";
  TSink sink;
  TZRAviPlayer player(Tasks.Poster(), [](IZRAviPlayer &) {}, "");
  sink.Player = &player;
  bool loaded = false;
  player.Load(Recording(), &sink, [&](bool ALoaded) { loaded = ALoaded; });
  ASSERT_TRUE(Tasks.RunUntil([&] { return loaded; }));
  const std::string filters = player.GetFilterList();
  std::optional<bool> outcome;
  std::vector<std::string> boxes;
  const TMessageDlgSink was = SetMessageDlgSink([&](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
    boxes.push_back(AMsg);
    return mrOk;
  });
  const uint64_t failed = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { player.Load(Recording(), &sink, [&](bool ALoaded) { outcome = ALoaded; }); },
      [&] {
        EXPECT_EQ(player.GetState(), TZRPlayerGraphState::Paused);
        EXPECT_EQ(player.GetFilterList(), filters);
      });
  EXPECT_GT(failed, 0u);
  EXPECT_TRUE(Tasks.RunUntil([&] { return outcome.has_value(); })) << "the load that went on has no outcome";
  SetMessageDlgSink(was);
  player.Reset();
  Tasks.Drain();
}

// The box of a change that did not show its picture names its bound in whole seconds, rounded up, whatever the
// bound: at least one, and the largest bound a player takes without going round (run here, under the sanitizers,
// which see an arithmetic overflow on the way that an optimised build may hide).
TEST(PlayerTexts, TheBoundOfAChangeIsNamedInWholeSeconds) {
  const struct {
    int32_t Ms;
    const char *Said;
  } cases[] = {
      {1, "1 second."},          {1000, "1 second."},   {1001, "2 seconds."}, {10000, "10 seconds."},
      {0, "1 second."},          {-5000, "1 second."},  {INT32_MIN, "1 second."},
      {INT32_MAX, "2147484 seconds."}, {INT32_MAX - 998, "2147483 seconds."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TZRAviPlayer::ChangeTimeoutText(c.Ms),
              std::string("It did not show the picture of the new place within ") + c.Said)
        << c.Ms;
}

} // namespace player_threads_test
