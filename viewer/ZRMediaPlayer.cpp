// The pool of four players, and the one-time start of GStreamer with krv1dec registered in the program.
#include "viewer/ZRMediaPlayer.h"

#include <gst/gst.h>
#include <malloc.h>

#include <mutex>

#include "platform/gst/Krv1Dec.h"
#include "platform/win/DebugOutput.h"
#include "viewer/ZRAviPlayer.h"

namespace {

// GStreamer once per process, and krv1dec at primary rank, so that playbin picks it for KRV1 streams even
// where the plugin file is not installed.
bool StartGStreamer() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    LimitAllocatorArenas();
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      OutputDebugText(std::string("Player: GStreamer does not start: ") + (error ? error->message : "?"));
      g_clear_error(&error);
      return;
    }
    started = RegisterKrv1Dec(nullptr, GST_RANK_PRIMARY);
    if (!started) OutputDebugText("Player: krv1dec cannot be registered");
  });
  return started;
}

} // namespace

// Four cameras play on some sixty threads (streaming, decoding, drawing), and the allocator would give each
// of them an arena of its own, up to eight per core. The threads take turns at the tasks of a load, so every
// load spreads its pictures and buffers over more arenas, and each arena keeps the pages that blocks left in
// it hold: resident memory climbed by a tenth over twenty loads of one export although nothing leaked. Two
// arenas keep a load's memory together for the trim after a reset (Reset()); the decoders' hot paths work
// from buffer pools, and four 1080p cameras take no more processor time so. The limit holds for arenas made
// after it: threads that have their arena keep it, and once there are more than eight the allocator fixes its
// own limit.
void LimitAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

TZRMediaPlayerMgr::TZRMediaPlayerMgr(TZRPlayerPoolConfig AConfig) {
  if (!StartGStreamer()) return;
  // One clock for every player, so that the cameras of a recording play in step.
  auto clock = std::make_shared<TZRPlaybackClock>();
  for (int32_t i = 0; i < PoolSize; ++i) {
    try {
      FPlayers.push_back(
          std::make_unique<TZRAviPlayer>(AConfig.Poster, AConfig.OnVideoStopped, AConfig.RendererChoice, clock));
      FPlayers.back()->SetCaptionSource(AConfig.CaptionOf);
    } catch (const std::exception &e) {
      OutputDebugText(std::string("Player: a player cannot be created: ") + e.what());
    }
  }
  Reset();
}

TZRMediaPlayerMgr::~TZRMediaPlayerMgr() = default;

IZRAviPlayer *TZRMediaPlayerMgr::GetPlayer() {
  if (FCurrentPlayerIndex >= Capacity()) return nullptr;
  return FPlayers[size_t(FCurrentPlayerIndex++)].get();
}

void TZRMediaPlayerMgr::Reset() {
  const bool emptied = FCurrentPlayerIndex > 0;
  for (int32_t i = 0; i < FCurrentPlayerIndex; ++i) FPlayers[size_t(i)]->Reset();
  FCurrentPlayerIndex = 0;
  // The recordings' pipelines, decoders and codec instances are gone now. Their pictures and buffers were
  // allocated on many threads (streaming, decoding, rendering), and the allocator keeps what each thread's
  // arena freed for later: without giving it back, every load of other threads keeps a few more megabytes
  // resident, until the process holds a whole load's worth more than it uses.
  if (emptied) malloc_trim(0);
}
