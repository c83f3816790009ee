// The pool of four players, and the one-time start of GStreamer with krv1dec registered in the program.
#include "viewer/ZRMediaPlayer.h"

#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/gst/AviStreamFormat.h"
#include "platform/gst/Krv1Dec.h"
#include "platform/win/DebugOutput.h"
#include "viewer/ZRAviPlayer.h"
#include "viewer/ZRFileAccess.h"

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

TZRMediaPlayerMgr::TZRMediaPlayerMgr(TZRPlayerPoolConfig AConfig) : FOnVideoStopped(AConfig.OnVideoStopped) {
  if (!StartGStreamer()) return;
  // One clock for every player, so that the cameras of a recording play in step.
  auto clock = std::make_shared<TZRPlaybackClock>();
  // And one box for the cameras that stop at damage together.
  auto notes = std::make_shared<TZRDamageNotes>();
  for (int32_t i = 0; i < PoolSize; ++i) {
    try {
      FPlayers.push_back(
          std::make_unique<TZRAviPlayer>(AConfig.Poster, AConfig.OnVideoStopped, AConfig.RendererChoice, clock));
      FPlayers.back()->SetCaptionSource(AConfig.CaptionOf);
      FPlayers.back()->SetDamageNotes(notes);
    } catch (const std::exception &e) {
      OutputDebugText(std::string("Player: a player cannot be created: ") + e.what());
    }
  }
  // The spare tries recordings for the main form; its end of playback concerns no display until it is handed
  // out. Its pictures carry captions and its damage is told with the others', as it may become a display's.
  try {
    FSpare = std::make_unique<TZRAviPlayer>(AConfig.Poster, nullptr, AConfig.RendererChoice, clock);
    FSpare->SetCaptionSource(AConfig.CaptionOf);
    FSpare->SetDamageNotes(notes);
  } catch (const std::exception &e) {
    OutputDebugText(std::string("Player: the spare player cannot be created: ") + e.what());
  }
  Reset();
}

void TZRMediaPlayerMgr::CancelTry() {
  FTried.clear();
  if (FSpare) FSpare->Reset();
}

void TZRMediaPlayerMgr::TryRecording(const std::string &AFileName, std::function<void(bool)> AOnDone) {
  if (!FSpare) return;
  FTried.clear();
  FSpare->Reset();
  FSpare->Load(AFileName, nullptr, [this, AFileName, onDone = std::move(AOnDone)](bool ALoaded) {
    // A recording that plays stays on the spare, paused on its first picture: its load takes that player.
    if (ALoaded) FTried = AFileName;
    onDone(ALoaded);
  });
}

IZRAviPlayer *TZRMediaPlayerMgr::TakeTriedPlayer(const std::string &AFileName) {
  if (!FSpare || FTried.empty() || FTried != AFileName || FCurrentPlayerIndex >= Capacity()) return nullptr;
  FTried.clear();
  const TZRPlayerGraphState state = FSpare->GetState();
  if (state == TZRPlayerGraphState::Uninitialised || state == TZRPlayerGraphState::Loading) return nullptr;
  std::unique_ptr<TZRAviPlayer> &slot = FPlayers[size_t(FCurrentPlayerIndex)];
  // The player it replaces holds nothing (it was not handed out since the last reset); it tries from now on.
  slot->Reset();
  slot->SetOnComplete(nullptr);
  FSpare->SetOnComplete(FOnVideoStopped);
  std::swap(slot, FSpare);
  return FPlayers[size_t(FCurrentPlayerIndex++)].get();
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

std::string TZRMediaPlayerMgr::UnreadableRecording(const std::string &AFileName) const {
  // What a player's load would find at once, or GStreamer's type finding on the file's first bytes, told in the
  // words of the player's box: the box's text, the file, then why.
  const auto openError = [&AFileName](const std::string &AProblem, const std::string &AReason) {
    return "Error opening video !\n" + AFileName + "\n" + AProblem + (AReason.empty() ? "" : "\n" + AReason);
  };
  std::error_code ec;
  if (std::filesystem::is_directory(AFileName, ec)) return openError(FileReadProblem(AFileName), "");
  if (!std::filesystem::is_regular_file(AFileName, ec)) return "File not found !\n" + AFileName;
  if (const std::string problem = FileReadProblem(AFileName); !problem.empty()) return openError(problem, "");
  const krv1gst::TAviVideoFormat format =
      krv1gst::ReadAviVideoFormatFile(AFileName, mmioFOURCC('K', 'R', 'V', '1'));
  if (format.Damaged) return openError(UnplayableFileText(AFileName), format.Reason);
  if (!gst_is_initialized()) return std::string();
  // Playbin finds the kind of the file from its first bytes too: where nothing is found, nothing plays.
  std::ifstream in(AFileName, std::ios::binary);
  std::vector<char> head(64 * 1024);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::streamsize got = in.gcount();
  // An empty file has no kind either; the pipeline's type finder says so in words of its own, which its box gives.
  if (got <= 0)
    return openError(UnplayableFileText(AFileName), g_dgettext("gstreamer-1.0", "Stream contains no data."));
  if (GstCaps *caps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8 *>(head.data()),
                                                    static_cast<gsize>(got), nullptr)) {
    gst_caps_unref(caps);
    return std::string();
  }
  gchar *words = gst_error_get_message(GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND);
  const std::string reason = words ? words : "";
  g_free(words);
  return openError(UnplayableFileText(AFileName), reason);
}
