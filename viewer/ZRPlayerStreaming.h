// The GStreamer side of the player of one recording (TZRAviPlayer, ZRAviPlayer.h): what the streaming
// threads, the bus and the posted tasks share with the player (TZRAviPlayer::TShared), the callbacks
// GStreamer calls on its own threads (the appsink's pictures, playbin's element setup, the load's watch, the
// bus), and the helpers over playbin's elements that the player uses. Only the player's sources include it.
#pragma once
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gst/GstCallGuard.h"
#include "runtime/ZRSysUtils.h"
#include "viewer/ZRAviPlayer.h"

GST_DEBUG_CATEGORY_EXTERN(zr_player_debug);

namespace zrplayer {

inline const char *const FileNotFoundText = "File not found !";
inline const char *const OpenErrorText = "Error opening video !";
inline const char *const PlayErrorText = "Error playing video !";

// The player's debug category and GStreamer's codec descriptions, set up once in the process.
void EnsureDebugCategory();

// Runs ABody, as GstCallGuard does, for code GStreamer calls: no exception leaves it.
template <class F, class... R> auto Guarded(const char *AWhere, F &&ABody, R &&...AOnFailure) noexcept {
  return krv1gst::GstCallGuard(zr_player_debug, nullptr, AWhere, std::forward<F>(ABody),
                               std::forward<R>(AOnFailure)...);
}

// The audio sink: the element KORVANE_AUDIO_SINK names (a factory name, nothing parsed), else the automatic
// one when it can open a device, else a fake sink that keeps time, as on a machine without sound.
GstElement *MakeAudioSink();

// The names of ABin's elements and of those of the bins in it, added to ANames.
void ListElements(GstBin *ABin, std::vector<std::string> &ANames);

// playbin's audio streams meet in its audio selector: the selector's input of stream AIndex, and its output
// (new references; nil without them).
GstPad *AudioSelectorInput(GstElement *APlaybin, gint AIndex);
GstPad *AudioSelectorOutput(GstElement *APlaybin);

// The selector passes on the audio of stream AIndex now.
bool AudioSelectorPasses(GstElement *APlaybin, gint AIndex);

// The tags of playbin's audio stream AIndex alone: those of stream scope that reached its selector input (a new
// list; nil without any). The recording's own tags are no stream's: AVI's stream names, for one, come joined
// there, each stream's under every stream.
GstTagList *AudioStreamTags(GstElement *APlaybin, gint AIndex);

std::string TagText(const GstTagList *ATags, const char *ATag);

// The pipeline's callbacks, on GStreamer's threads. AData is the load's TShared; the load watch's is a
// std::weak_ptr to it.
GstFlowReturn OnPreroll(GstAppSink *ASink, gpointer AData);
GstFlowReturn OnSample(GstAppSink *ASink, gpointer AData);
void OnElementSetup(GstElement *, GstElement *AElement, gpointer AData);
gboolean OnLoadWatch(GstClock *, GstClockTime ATime, GstClockID, gpointer AData);
GstBusSyncReply OnBusMessage(GstBus *, GstMessage *AMessage, gpointer AData);

} // namespace zrplayer

// What the streaming threads, the bus and the posted tasks share with the player.
struct TZRAviPlayer::TShared {
  std::mutex Lock;
  TZRGuiPoster Poster;
  // GUI thread only: the player while it lives, and where its pictures go.
  TZRAviPlayer *Owner = nullptr;
  IZRFrameSink *Sink = nullptr;

  // Under Lock:
  uint64_t Generation = 0; // one per load; tasks of an older one do nothing
  TZRPlayerFramePtr Latest;
  bool NoticePending = false;
  bool AsyncDone = false;
  bool StepDone = false;
  bool Failed = false;
  bool ErrorPosted = false;
  // The change under way (see the player's header): its number, whether it ends only once its step is done as
  // well, and whether its end has been posted. A search past damage tells its failures itself (as the damage
  // that stops playback), not as errors of their own.
  uint64_t Change = 0;
  bool ChangeWaits = false, ChangeWantsStep = false, ChangePosted = false;
  bool Searching = false;
  // A load waits for its outcome; whichever settles it first (preroll, error, the watch) clears this.
  bool Loading = false;
  // A load's outcome that could not be posted (see PostLoadOutcome).
  struct TLostOutcome {
    uint64_t Generation;
    bool Loaded;
    const char *Text;
    std::string Why;
  };
  std::optional<TLostOutcome> LostOutcome;
  GstClockTime LoadDeadline = GST_CLOCK_TIME_NONE; // on the pool's clock
  // The demultiplexers of the load whose streaming task started: their sink pad and themselves (references).
  std::vector<std::pair<GstPad *, GstElement *>> Demuxers;
  // The formats of the load's streams that no installed element decodes, in words: of its video, and of any
  // other stream (the first of each).
  std::string NoVideoDecoder, NoOtherDecoder;
  std::string ErrorDetail;       // the pipeline's first error, for the debug output
  std::string ErrorMessage;      // the same in words for the user
  GstElement *Decoder = nullptr; // krv1dec of the current load (a reference)

  // The pictures shown since the last jump backwards, for a rate where the caps give none: the first and
  // last one's time in the stream and their number. Under Lock.
  GstClockTime FirstShown = GST_CLOCK_TIME_NONE, LastShown = GST_CLOCK_TIME_NONE;
  uint32_t Shown = 0;
  // Every picture the sink handed over while playing, this load. Under Lock.
  uint64_t Pulled = 0;
  // The place of the latest picture handed to the panel (milliseconds; -1 before the first). Under Lock.
  int64_t ShownMs = -1;
  // A picture has come since the load began (prerolled or played). Under Lock.
  bool Pictured = false;
  // Where the decoder's input has got to: the end of the last sample the demultiplexer handed it (stream
  // time, GST_CLOCK_TIME_NONE before the first) and that sample's length. Under Lock.
  GstClockTime InputEnd = GST_CLOCK_TIME_NONE, InputLength = 0;
  // While the player looks for a place to play on from, the pictures its seeks preroll are not shown: the
  // panel keeps the last one played. Under Lock.
  bool HoldPictures = false;
  // A seek that shows key frames only and keeps its exact place (where the other cameras are) has no picture
  // when no key frame lies between that place and the end: the decoder would end the stream without one (krv1dec
  // with an error, GStreamer's own decoders leaving the picture of before, at the place sought). Such a seek is
  // numbered (SeekId); while no video decoder has given a picture since its flush, its end is held back and the
  // player goes to the last key frame instead. Under Lock.
  bool KeyOnlySeek = false, DecodedSinceFlush = false;
  uint64_t SeekId = 0;

  void CountShown(GstClockTime APts) {
    std::lock_guard<std::mutex> l(Lock);
    ++Pulled;
    if (APts == GST_CLOCK_TIME_NONE) return;
    if (LastShown == GST_CLOCK_TIME_NONE || APts <= LastShown) {
      FirstShown = APts;
      Shown = 0;
    }
    LastShown = APts;
    ++Shown;
  }
  // Pictures a second over the pictures counted, 0 with fewer than three.
  double ShownRate() {
    std::lock_guard<std::mutex> l(Lock);
    if (Shown < 3 || LastShown <= FirstShown) return 0;
    return double(Shown - 1) * GST_SECOND / double(LastShown - FirstShown);
  }

  // The captions of the pictures the codec drew, by their time in the stream, the latest last. The codec draws
  // ahead of the sink (pictures wait for their time there), so a picture's caption is the one its instance
  // gave when the picture left the decoder, before the next one was drawn. Under Lock.
  TZRCaptionSource CaptionOf; // set before a load
  std::deque<std::pair<GstClockTime, std::string>> Captions;
  static constexpr size_t MaxCaptions = 64; // far more pictures than wait between the decoder and the sink

  void KeepCaption(GstClockTime APts, std::string ACaption) {
    std::lock_guard<std::mutex> l(Lock);
    Captions.emplace_back(APts, std::move(ACaption));
    if (Captions.size() > MaxCaptions) Captions.pop_front();
  }
  std::optional<std::string> CaptionAt(GstClockTime APts) {
    std::lock_guard<std::mutex> l(Lock);
    for (auto it = Captions.rbegin(); it != Captions.rend(); ++it)
      if (it->first == APts) return it->second;
    return std::nullopt;
  }

  // Set before a load, read by element-setup.
  int32_t Width = 0, Height = 0, BitCount = 0;
  GstElement *VideoSink = nullptr; // the appsink of the current load (a reference)

  void Post(std::function<void()> ATask) {
    if (Poster) Poster(std::move(ATask));
  }

  // A task for the GUI that runs ABody with the player, unless the load it belongs to is gone.
  std::function<void()> ForGui(std::function<void(TZRAviPlayer &)> ABody, uint64_t AGeneration) {
    std::weak_ptr<TShared> weak = Self;
    return [weak, AGeneration, body = std::move(ABody)] {
      const std::shared_ptr<TShared> s = weak.lock();
      if (!s) return;
      {
        std::lock_guard<std::mutex> l(s->Lock);
        if (s->Generation != AGeneration) return;
      }
      if (!s->Owner) return;
      // The task runs from the GUI's event loop, which no exception may cross: what a handler raised is logged.
      try {
        body(*s->Owner);
      } catch (...) {
        LogCurrentException();
      }
    };
  }

  void StoreFrame(TZRPlayerFramePtr AFrame) {
    uint64_t generation;
    {
      std::lock_guard<std::mutex> l(Lock);
      if (HoldPictures) return;
      Pictured = true;
      if (AFrame->PositionMs >= 0) ShownMs = AFrame->PositionMs;
      Latest = std::move(AFrame);
      if (NoticePending) return;
      NoticePending = true;
      generation = Generation;
    }
    try {
      Post(ForGui([](TZRAviPlayer &APlayer) { APlayer.FrameNotice(); }, generation));
    } catch (...) {
      // No notice is on its way: the next picture posts one again.
      std::lock_guard<std::mutex> l(Lock);
      NoticePending = false;
      throw;
    }
  }

  void PostError(uint64_t AGeneration) {
    Post(ForGui([](TZRAviPlayer &APlayer) { APlayer.ReportError(zrplayer::PlayErrorText, APlayer.PipelineError()); },
                AGeneration));
  }
  void PostComplete(uint64_t AGeneration) {
    Post(ForGui([](TZRAviPlayer &APlayer) { APlayer.Completed(); }, AGeneration));
  }
  void PostKeyOnlySeekEmpty(uint64_t AGeneration, uint64_t ASeek) {
    Post(ForGui([ASeek](TZRAviPlayer &APlayer) { APlayer.KeyOnlySeekEmpty(ASeek); }, AGeneration));
  }
  void PostLoadSettled(uint64_t AGeneration) {
    Post(ForGui([](TZRAviPlayer &APlayer) { APlayer.LoadSettled(); }, AGeneration));
  }
  void PostLoadFailed(uint64_t AGeneration, std::string AText, std::string AWhy) {
    Post(ForGui([text = std::move(AText), why = std::move(AWhy)](
                    TZRAviPlayer &APlayer) { APlayer.LoadFailed(text, why); },
                AGeneration));
  }

  // Claims the outcome of the load under way: true once, for whoever settles it first. Under Lock.
  bool SettleLoad() { return std::exchange(Loading, false); }

  // The outcome claimed by SettleLoad, to the GUI: loaded, or failed with AText and AWhy. Whoever claimed it
  // is the only one to tell it, so a task that cannot be posted (no memory) is kept for the load's watch,
  // which posts it again at its next look; the load's outcome never goes missing. Never raises.
  void PostLoadOutcome(uint64_t AGeneration, bool ALoaded, const char *AText = "",
                       std::string AWhy = {}) noexcept {
    try {
      if (ALoaded)
        PostLoadSettled(AGeneration);
      else
        PostLoadFailed(AGeneration, AText, AWhy);
      return;
    } catch (...) {
      LogCurrentException();
    }
    std::lock_guard<std::mutex> l(Lock);
    if (Generation == AGeneration) LostOutcome = TLostOutcome{AGeneration, ALoaded, AText, std::move(AWhy)};
  }
  // Posts the outcome kept by PostLoadOutcome, if any, again: true when there was one.
  bool PostLostOutcome() noexcept {
    std::optional<TLostOutcome> lost;
    {
      std::lock_guard<std::mutex> l(Lock);
      lost.swap(LostOutcome);
      if (lost && lost->Generation != Generation) return true; // its load is gone
    }
    if (!lost) return false;
    PostLoadOutcome(lost->Generation, lost->Loaded, lost->Text, std::move(lost->Why));
    return true;
  }

  // Whether the change under way has just come to its end (its picture prerolled, or the pipeline failed), once
  // for each change. Under Lock.
  bool ChangeEnds() {
    if (!ChangeWaits || ChangePosted) return false;
    if (!Failed && !(AsyncDone && (!ChangeWantsStep || StepDone))) return false;
    ChangePosted = true;
    return true;
  }
  void PostChangeEnd(uint64_t AGeneration, uint64_t AChange) {
    Post(ForGui([AChange](TZRAviPlayer &APlayer) { APlayer.ChangeMessage(AChange); }, AGeneration));
  }

  // The watch of a load, on the clock's thread: a demultiplexer that stopped without a stream, or the
  // deadline, fails it.
  void WatchLoad(GstClockTime ANow);

  // Under Lock.
  void ReleaseDemuxers() {
    for (const auto &[pad, demuxer] : Demuxers) {
      gst_object_unref(pad);
      gst_object_unref(demuxer);
    }
    Demuxers.clear();
  }

  std::weak_ptr<TShared> Self;
};
