// The pool of the viewer's four players (TZRMediaPlayerMgr): the main form creates it once at start, the
// players share one playback clock (ZRAviPlayer.h), the camera panels take its players in order, and a reset empties every player handed out before the next
// recording loads. Its players are TZRAviPlayer (ZRAviPlayer.h), which play through GStreamer; this header
// keeps GStreamer out of the main form.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "viewer/ZRPlayerIntf.h"

// What the main form gives the pool at creation.
struct TZRPlayerPoolConfig {
  TZRGuiPoster Poster;           // runs a task later on the GUI thread (see ZRPlayerIntf.h)
  TZRPlayerNotify OnVideoStopped; // every player's completion event
  std::string RendererChoice;    // the INI's renderer choice, upper-cased; only logged
  TZRCaptionSource CaptionOf;    // gives each picture the codec draws its caption (none: pictures carry none)
};

// Keeps the allocator to two arenas (ZRMediaPlayer.cpp says why). The program calls it first, before any
// thread starts; the pool calls it too when it readies GStreamer, for a host that did not.
void LimitAllocatorArenas();

class TZRAviPlayer;

class TZRMediaPlayerMgr final : public IZRPlayerPool {
public:
  // Readies GStreamer (once per process, with krv1dec registered in the program) and creates the four
  // players; a player that cannot be created is skipped, so the pool may hold fewer.
  explicit TZRMediaPlayerMgr(TZRPlayerPoolConfig AConfig);
  ~TZRMediaPlayerMgr() override;
  TZRMediaPlayerMgr(const TZRMediaPlayerMgr &) = delete;
  TZRMediaPlayerMgr &operator=(const TZRMediaPlayerMgr &) = delete;

  IZRAviPlayer *GetPlayer() override;
  void Reset() override;
  int32_t PlayerCount() const override { return FCurrentPlayerIndex; }
  std::string UnreadableRecording(const std::string &AFileName) const override;
  bool CanTryRecordings() const override { return FSpare != nullptr; }
  void TryRecording(const std::string &AFileName, std::function<void(bool)> AOnDone) override;
  void CancelTry() override;
  IZRAviPlayer *TakeTriedPlayer(const std::string &AFileName) override;
  // The number of players the pool holds (four unless a creation failed).
  int32_t Capacity() const { return static_cast<int32_t>(FPlayers.size()); }

  static constexpr int32_t PoolSize = 4;

private:
  std::vector<std::unique_ptr<TZRAviPlayer>> FPlayers;
  int32_t FCurrentPlayerIndex = 0;
  // A fifth player: it tries a recording up to its first picture while the four play on, and is handed out in
  // place of another, which becomes the fifth, when the recording it tried loads.
  std::unique_ptr<TZRAviPlayer> FSpare;
  std::string FTried; // the recording the spare holds loaded after a try that showed its first picture
  TZRPlayerNotify FOnVideoStopped;
};
