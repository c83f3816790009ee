// The player of one recording on GStreamer: a playbin per load with an appsink for BGRx pictures, the bus
// handled where messages are posted, and everything the GUI must see handed over through the pool's poster.
#include "viewer/ZRAviPlayer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gst/AviStreamFormat.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/DebugOutput.h"
#include "viewer/ZRFileAccess.h"
#include "viewer/ZRPlayerStreaming.h"

#define GST_CAT_DEFAULT zr_player_debug

namespace {

constexpr FOURCC KRV1FourCC = mmioFOURCC('K', 'R', 'V', '1');

// playbin's flags: video, audio, subtitles and its own volume; no deinterlacer or colour balance, which
// recordings of cameras do not need and which would cost every picture a pass.
constexpr guint PlaybinFlagVideo = 1u << 0, PlaybinFlagAudio = 1u << 1, PlaybinFlagText = 1u << 2,
                PlaybinFlagSoftVolume = 1u << 4;

// A recording that stops this close to its end has ended: what it may leave unplayed is not worth a box.
constexpr int64_t QuietEndNs = GST_SECOND;

// How often the watch of a load looks at its demultiplexers and its deadline.
constexpr GstClockTime LoadWatchPeriod = 50 * GST_MSECOND;

// Faster than this, a player decodes and shows only the key frames. Every frame at eight or sixteen times its
// speed is more decoding than four cameras get done on a busy machine: each camera falls behind the shared
// clock by its own amount, and their pictures drift seconds apart. Key frames alone are a fraction of the
// work, so each camera shows the key frame of the clock's time, in step with the others.
constexpr double KeyFramesOnlyAboveRate = 4;

// The frame rates that count as reported; anything else leaves the last valid one.
constexpr double MinFPS = 0.5, MaxFPS = 120;

constexpr int32_t MinVolume = -10000; // hundredths of a decibel

std::string MinutesAndSeconds(int64_t AMs) {
  const int64_t s = AMs / 1000;
  const std::string ss = std::to_string(s % 60);
  return std::to_string(s / 60) + ":" + (ss.size() < 2 ? "0" : "") + ss;
}

// A recording that the pipeline finds clearly shorter than its stream header says was cut short or
// damaged: the words for the user, empty when it is whole or either length is unknown. A second, or a
// twentieth of the length, is allowed for headers that count a frame or two more than the data holds.
std::string EarlyEndText(int64_t ADeclaredMs, int64_t AActualMs) {
  if (ADeclaredMs <= 0 || AActualMs <= 0) return {};
  if (ADeclaredMs - AActualMs <= std::max<int64_t>(1000, ADeclaredMs / 20)) return {};
  return "It holds " + MinutesAndSeconds(AActualMs) + " of the " + MinutesAndSeconds(ADeclaredMs) +
         " its header gives: the file is cut short or damaged.";
}

} // namespace

// ---- The pool's clock -------------------------------------------------------------------------------------

// GStreamer's system clock, monotonic unless someone in the process changed its type.
TZRPlaybackClock::TZRPlaybackClock() : FClock(gst_system_clock_obtain()), FBase(GST_CLOCK_TIME_NONE) {}

TZRPlaybackClock::~TZRPlaybackClock() { gst_object_unref(FClock); }

uint64_t TZRPlaybackClock::Now() const { return gst_clock_get_time(FClock); }

uint64_t TZRPlaybackClock::Join(uint64_t ARunningTime) {
  const GstClockTime now = Now();
  std::lock_guard<std::mutex> l(FLock);
  const bool joinable = FPlaying > 0 && FBase != GST_CLOCK_TIME_NONE && now >= FBase &&
                        uint64_t(std::llabs(GST_CLOCK_DIFF(ARunningTime, now - FBase))) <= JoinTolerance;
  if (!joinable) FBase = now > ARunningTime ? now - ARunningTime : 0;
  ++FPlaying;
  return FBase;
}

void TZRPlaybackClock::Leave() {
  std::lock_guard<std::mutex> l(FLock);
  if (FPlaying > 0) --FPlaying;
}

void TZRPlaybackClock::Rejoin() {
  std::lock_guard<std::mutex> l(FLock);
  ++FPlaying;
}

const char *const TZRAviPlayer::NoPictureText = "It holds no picture to show.";
const char *const TZRAviPlayer::LoadTimeoutReason = "It did not show its first picture within 30 seconds.";
static_assert(TZRAviPlayer::LoadTimeoutMs == 30000, "the reason names the bound");

TZRAviPlayer::TZRAviPlayer(TZRGuiPoster APoster, TZRPlayerNotify AOnComplete, std::string ARendererChoice,
                           std::shared_ptr<TZRPlaybackClock> AClock)
    : FPoster(std::move(APoster)), FOnComplete(std::move(AOnComplete)),
      FRendererChoice(std::move(ARendererChoice)), FShared(std::make_shared<TShared>()),
      FClock(AClock ? std::move(AClock) : std::make_shared<TZRPlaybackClock>()),
      FDamageNotes(std::make_shared<TZRDamageNotes>()) {
  zrplayer::EnsureDebugCategory();
  FShared->Self = FShared;
  FShared->Poster = FPoster;
  FShared->Owner = this;
}

TZRAviPlayer::~TZRAviPlayer() {
  DropPipeline();
  FShared->Owner = nullptr;
  FShared->Sink = nullptr;
}

void TZRAviPlayer::FrameNotice() {
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->NoticePending = false;
    if (!FShared->Latest) return;
  }
  if (FShared->Sink) FShared->Sink->FrameReady();
}

void TZRAviPlayer::SetFrameSink(IZRFrameSink *ASink) { FShared->Sink = ASink; }

void TZRAviPlayer::SetDamageNotes(std::shared_ptr<TZRDamageNotes> ANotes) {
  if (ANotes) FDamageNotes = std::move(ANotes);
}

void TZRAviPlayer::SetCaptionSource(TZRCaptionSource ASource) { FShared->CaptionOf = std::move(ASource); }

TZRPlayerFramePtr TZRAviPlayer::TakeFrame() {
  std::lock_guard<std::mutex> l(FShared->Lock);
  return std::move(FShared->Latest);
}

uint64_t TZRAviPlayer::CurrentGeneration() const {
  std::lock_guard<std::mutex> l(FShared->Lock);
  return FShared->Generation;
}

bool TZRAviPlayer::SameLoad(const std::shared_ptr<TShared> &AShared, const TZRAviPlayer *APlayer, uint64_t AGeneration) {
  if (AShared->Owner != APlayer) return false;
  std::lock_guard<std::mutex> l(AShared->Lock);
  return AShared->Generation == AGeneration;
}

bool TZRAviPlayer::NotifyComplete(const std::shared_ptr<TShared> &AShared, uint64_t AGeneration) {
  // A copy runs: the handler may give the player another one.
  if (const TZRPlayerNotify onComplete = FOnComplete) {
    try {
      onComplete(*this);
    } catch (...) {
      LogCurrentException();
    }
  }
  return SameLoad(AShared, this, AGeneration);
}

bool TZRAviPlayer::ReportError(const std::string &AText, const std::string &AWhy, bool AWhyIsWhole) {
  // The pipeline's words ("Could not open file for reading", "Stream contains no data.") do not say what is
  // wrong with the file: the user's words go first, the pipeline's follow as the detail.
  std::string why = AWhy;
  if (AText == zrplayer::OpenErrorText && !AWhyIsWhole) {
    std::string problem = FileReadProblem(FFileName);
    if (problem.empty() && AWhy != LoadTimeoutReason) problem = UnplayableFileText(FFileName);
    if (!problem.empty()) why = problem + (why.empty() ? "" : "\n" + why);
  }
  const std::shared_ptr<TShared> shared = FShared;
  const uint64_t generation = CurrentGeneration();
  MessageDlg(AText + "\n" + FFileName + (why.empty() ? "" : "\n" + why), mtError, MsgDlgButton(mbOK));
  return SameLoad(shared, this, generation) && NotifyComplete(shared, generation);
}

std::string TZRAviPlayer::PipelineError() const {
  std::lock_guard<std::mutex> l(FShared->Lock);
  return FShared->ErrorMessage;
}

void TZRAviPlayer::Completed() {
  // A search past damage seeks within the recording; an end it meets is its own business. A player held at
  // damage has had its end.
  if (FSearch || FHeldAtNs) return;
  if (FState == TZRPlayerGraphState::Playing && FIsQVDCodec && SearchPastDamage()) return;
  EndOfRecording();
}

bool TZRAviPlayer::EndOfRecording() {
  const std::shared_ptr<TShared> shared = FShared;
  const uint64_t generation = CurrentGeneration();
  if (!FEarlyEndText.empty()) {
    // Once a load: the user has been told after the first run to the end.
    MessageDlg("The recording ends early:\n" + FFileName + "\n" + std::exchange(FEarlyEndText, std::string()),
               mtWarning, MsgDlgButton(mbOK));
    if (!SameLoad(shared, this, generation)) return false;
  }
  return NotifyComplete(shared, generation);
}

bool TZRAviPlayer::SearchPastDamage() {
  GstClockTime stopped, length;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    stopped = FShared->InputEnd == GST_CLOCK_TIME_NONE ? 0 : FShared->InputEnd;
    length = FShared->InputLength;
  }
  gint64 duration = 0;
  if (!gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &duration) || duration <= 0) return false;
  // The demultiplexer read its last sample, or stopped within the last second (a file cut short in its last
  // sample, which its early end tells if its header gives more): the end. Its duration counts the samples
  // its index names.
  if (int64_t(stopped) + std::max<int64_t>(int64_t(length) / 2, QuietEndNs) >= duration) return false;
  const int64_t firstStep = length > 0 ? int64_t(length) : int64_t(40 * GST_MSECOND);
  // The damage met before, where nothing after it could be read: it holds there at once, told already.
  if (FDamageAtNs && int64_t(stopped) + firstStep >= *FDamageAtNs) {
    HoldAtDamage(*FDamageAtNs);
    return true;
  }

  // Where the other cameras are now, from the clock: the recording goes on there.
  const GstClockTime now = FClock->Now();
  const int64_t place = ClockPosition();
  gst_element_set_state(FPipeline, GST_STATE_PAUSED);
  LeaveClock();
  OutputDebugText("Player: " + FFileName + " stopped at " + std::to_string(stopped / GST_MSECOND) + " of " +
                  std::to_string(duration / GST_MSECOND) + " ms, a sample it cannot read; looking for the next key frame");
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->HoldPictures = true;
  }
  // The first key frame after the sample that could not be read: a seek to a key frame at or before a place
  // further and further on, until the key frame it finds lies beyond that sample.
  FSearch = TSearch{int64_t(stopped), duration, firstStep, now, place};
  ++FDamageNotes->Searching;
  SearchNext();
  return true;
}

void TZRAviPlayer::SearchNext() {
  const int64_t at = FSearch->StoppedNs + FSearch->StepNs;
  if (at >= FSearch->DurationNs || !SeekKeyFrame(at)) SearchEnded(-1);
}

void TZRAviPlayer::SearchGoesOn(bool ASettled) {
  if (!FSearch) return;
  if (!ASettled) {
    // Told as the damage that stops playback, not as an error of its own.
    {
      std::lock_guard<std::mutex> l(FShared->Lock);
      FShared->ErrorPosted = true;
    }
    SearchEnded(-1);
    return;
  }
  GstQuery *query = gst_query_new_segment(GST_FORMAT_TIME);
  gint64 start = -1;
  GstFormat format = GST_FORMAT_UNDEFINED;
  if (gst_element_query(FPipeline, query)) gst_query_parse_segment(query, nullptr, &format, &start, nullptr);
  gst_query_unref(query);
  if (format != GST_FORMAT_TIME || start < 0) {
    SearchEnded(-1);
    return;
  }
  // A key frame whose own sample cannot be read leaves the decoder without input: none found there.
  int64_t found;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    found = FShared->InputEnd != GST_CLOCK_TIME_NONE && int64_t(FShared->InputEnd) > start ? start : -1;
  }
  if (found > FSearch->StoppedNs) {
    SearchEnded(found);
    return;
  }
  FSearch->StepNs *= 2;
  SearchNext();
}

void TZRAviPlayer::SearchEnded(int64_t AKeyNs) {
  const TSearch search = *FSearch;
  EndSearch(false);
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->HoldPictures = false;
  }
  bool playsOn = false;
  if (AKeyNs < 0) {
    OutputDebugText("Player: " + FFileName + " has no key frame it can read after " +
                    std::to_string(search.StoppedNs / int64_t(GST_MSECOND)) + " ms");
  } else {
    OutputDebugText("Player: " + FFileName + " plays on from " + std::to_string(AKeyNs / int64_t(GST_MSECOND)) + " ms");
    // The key frame shows when the clock's time reaches it, as it would have in a whole recording; the base
    // time is kept through the seek's flush (no start time), so the pipeline joins the clock on a base time
    // of its own.
    const double rate = FRate > 0 ? FRate : 1.0;
    const int64_t base = int64_t(search.StartedAt) + int64_t(double(AKeyNs - search.PlaceNs) / rate);
    FBaseTime = GstClockTime(std::max<int64_t>(base, 0));
    gst_element_set_start_time(FPipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(FPipeline, FBaseTime);
    FClock->Rejoin();
    FOnClock = true;
    FStepped = false;
    playsOn = gst_element_set_state(FPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (!playsOn) LeaveClock();
  }
  if (playsOn) {
    TellDamage(FDamageNotes);
    return;
  }
  // Its end: it holds its last picture there, as a camera at its end does, and goes on with the others' Pause
  // and Play without playing (see HeldAtDamage).
  FHeldAtNs = FDamageAtNs = search.StoppedNs;
  if (!std::exchange(FDamageTold, true))
    FDamageNotes->Notes.push_back(FFileName + "\nIt stops at " +
                                  MinutesAndSeconds(search.StoppedNs / int64_t(GST_MSECOND)) + " of " +
                                  MinutesAndSeconds(search.DurationNs / int64_t(GST_MSECOND)) + ".");
  const std::shared_ptr<TShared> shared = FShared;
  const uint64_t generation = CurrentGeneration();
  TellDamage(FDamageNotes);
  if (SameLoad(shared, this, generation)) EndOfRecording();
}

void TZRAviPlayer::EndSearch(bool ATellLater) {
  if (!FSearch) return;
  FSearch.reset();
  --FDamageNotes->Searching;
  if (!ATellLater || FDamageNotes->Searching > 0 || FDamageNotes->Notes.empty()) return;
  // What other cameras met waited for this search: told from a task, not inside the command that ended it.
  if (!FPoster) return;
  FPoster([weak = std::weak_ptr<TZRDamageNotes>(FDamageNotes)] {
    if (const std::shared_ptr<TZRDamageNotes> notes = weak.lock()) TellDamage(notes);
  });
}

void TZRAviPlayer::TellDamage(const std::shared_ptr<TZRDamageNotes> &ANotes) {
  // Cameras that meet damage together are told in one box, once none of them still looks past it.
  if (ANotes->Searching > 0 || ANotes->Notes.empty()) return;
  // In the order of their files' names, whichever search ended first.
  std::vector<std::string> notes = std::exchange(ANotes->Notes, {});
  std::sort(notes.begin(), notes.end());
  std::string text = notes.size() == 1 ? "The recording is damaged and cannot be played on:"
                                       : "The recordings are damaged and cannot be played on:";
  for (const std::string &note : notes)
    text += "\n" + note;
  MessageDlg(text, mtWarning, MsgDlgButton(mbOK));
}

void TZRAviPlayer::CancelSearch() {
  if (!FSearch) return;
  OutputDebugText("Player: " + FFileName + ": the search for a key frame gives way to a command");
  EndSearch(true);
  if (FChange == TChange::KeySeek) EndChange();
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->HoldPictures = false;
  }
  FState = TZRPlayerGraphState::Paused;
}

void TZRAviPlayer::HoldSearchAtStop(bool APause) {
  const int64_t stop = FSearch->StoppedNs;
  const bool playing = !APause && FState == TZRPlayerGraphState::Playing;
  OutputDebugText("Player: " + FFileName + ": a command comes while it looks for a key frame; it holds at " +
                  std::to_string(stop / int64_t(GST_MSECOND)) + " ms");
  EndSearch(true);
  if (FChange == TChange::KeySeek) EndChange();
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->HoldPictures = false;
  }
  FState = playing ? TZRPlayerGraphState::Playing : TZRPlayerGraphState::Paused;
  HoldAtDamage(stop);
}

bool TZRAviPlayer::SeekKeyFrame(int64_t ANs) {
  BeginChange(TChange::KeySeek);
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->InputEnd = GST_CLOCK_TIME_NONE;
    FShared->KeyOnlySeek = false;
    ++FShared->SeekId;
  }
  auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
  if (FRate > KeyFramesOnlyAboveRate)
    flags = static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_TRICKMODE_KEY_UNITS | GST_SEEK_FLAG_TRICKMODE_NO_AUDIO);
  if (FlushingSeek(FRate, flags, ANs)) return true;
  EndChange();
  return false;
}

// ---- Changes while not playing ----------------------------------------------------------------------------

namespace {

// What the deadline of a change hands the GUI: the player's state and the change it belongs to.
struct TChangeDeadline {
  std::weak_ptr<TZRAviPlayer::TShared> Shared;
  uint64_t Generation, Change;
};

} // namespace

std::string TZRAviPlayer::ChangeTimeoutText(int32_t ATimeoutMs) {
  // Rounded up in 64 bits: the largest bound would go round in 32.
  const int64_t seconds = std::max<int64_t>(1, (int64_t(ATimeoutMs) + 999) / 1000);
  return "It did not show the picture of the new place within " + std::to_string(seconds) +
         (seconds == 1 ? " second." : " seconds.");
}

void TZRAviPlayer::BeginChange(TChange AKind) {
  EndChange();
  FChange = AKind;
  uint64_t generation, change;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    // Cleared before the seek or step is sent, so that its own messages count; a message of the change it
    // replaces that still comes finds the pipeline changing (ChangeMessage).
    FShared->AsyncDone = FShared->StepDone = FShared->Failed = false;
    FShared->ChangeWaits = true;
    FShared->ChangeWantsStep = AKind == TChange::Step;
    FShared->ChangePosted = false;
    FShared->Searching = AKind == TChange::KeySeek;
    change = ++FShared->Change;
    generation = FShared->Generation;
  }
  FChangeDeadline = gst_clock_new_single_shot_id(FClock->Clock(),
                                                 FClock->Now() + GstClockTime(FChangeTimeoutMs) * GST_MSECOND);
  gst_clock_id_wait_async(
      FChangeDeadline,
      [](GstClock *, GstClockTime, GstClockID, gpointer AData) -> gboolean {
        zrplayer::Guarded("change deadline", [&] {
          const auto *d = static_cast<TChangeDeadline *>(AData);
          if (const auto s = d->Shared.lock())
            s->Post(s->ForGui([change = d->Change](TZRAviPlayer &APlayer) { APlayer.ChangeOverdue(change); },
                              d->Generation));
        });
        return TRUE;
      },
      new TChangeDeadline{FShared, generation, change},
      [](gpointer AData) { delete static_cast<TChangeDeadline *>(AData); });
}

TZRAviPlayer::TChange TZRAviPlayer::EndChange() {
  if (FChangeDeadline) {
    gst_clock_id_unschedule(FChangeDeadline);
    gst_clock_id_unref(FChangeDeadline);
    FChangeDeadline = nullptr;
  }
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->ChangeWaits = false;
    FShared->Searching = false;
  }
  return std::exchange(FChange, TChange::None);
}

bool TZRAviPlayer::StillChanging() const {
  return FPipeline && gst_element_get_state(FPipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC;
}

void TZRAviPlayer::ChangeMessage(uint64_t AChange) {
  bool failed;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (FChange == TChange::None || FShared->Change != AChange) return;
    failed = FShared->Failed;
  }
  if (!failed && StillChanging()) {
    // A message of the change this one replaced, sent before the pipeline went on to this one: wait on for its
    // own. Armed again first, so that one that comes meanwhile is posted, and looked at once more after.
    {
      std::lock_guard<std::mutex> l(FShared->Lock);
      FShared->AsyncDone = false;
      FShared->ChangePosted = false;
    }
    if (StillChanging()) return;
  }
  ChangeDone(!failed);
}

void TZRAviPlayer::ChangeOverdue(uint64_t AChange) {
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (FChange == TChange::None || FShared->Change != AChange) return;
  }
  // Settled after all, its message lost to a change it replaced.
  if (!StillChanging()) {
    ChangeDone(true);
    return;
  }
  OutputDebugText("Player: " + FFileName + ": no picture of the new place within " + std::to_string(FChangeTimeoutMs) +
                  " ms");
  const bool search = FChange == TChange::KeySeek;
  {
    // An error the pipeline still reports of it is not told again.
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->ErrorPosted = true;
  }
  ChangeDone(false);
  // The search tells it as the damage that stops playback.
  if (!search) ReportError(zrplayer::PlayErrorText, ChangeTimeoutText(FChangeTimeoutMs));
}

void TZRAviPlayer::ChangeDone(bool ASettled) {
  if (EndChange() == TChange::KeySeek) {
    SearchGoesOn(ASettled);
    return;
  }
  if (!ASettled) {
    FQueuedSteps = 0;
    if (std::exchange(FPlayWhenSettled, false)) FState = TZRPlayerGraphState::Paused;
  }
  if (FQueuedSteps > 0 && SendStep(std::exchange(FQueuedSteps, 0))) return;
  if (std::exchange(FPlayWhenSettled, false)) {
    // Not playing yet: Start plays now, or cues the picture stepped to first and plays once it has come. A play
    // that fails tells so in a box, after which the player may be another load's, or gone.
    FState = TZRPlayerGraphState::Paused;
    const std::shared_ptr<TShared> shared = FShared;
    const uint64_t generation = CurrentGeneration();
    Start();
    if (!SameLoad(shared, this, generation) || Settling()) return;
  }
  if (FOnSettled) {
    // A copy runs: the handler may give the player another one.
    const std::function<void()> settled = FOnSettled;
    settled();
  }
}

void TZRAviPlayer::ForgetChanges() {
  EndChange();
  EndSearch(true);
  FHeldAtNs.reset();
  FQueuedSteps = 0;
  FPlayWhenSettled = false;
}

void TZRAviPlayer::DropPipeline() {
  LeaveClock();
  StopLoadWatch();
  ForgetChanges();
  FOnLoadDone = nullptr;
  for (GstElement **pipeline : {&FPipeline, &FLoadingPipeline}) {
    if (!*pipeline) continue;
    gst_element_set_state(*pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(*pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(*pipeline);
    *pipeline = nullptr;
  }
  GstElement *decoder, *sink;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    ++FShared->Generation;
    FShared->Loading = false;
    FShared->LoadDeadline = GST_CLOCK_TIME_NONE;
    FShared->ReleaseDemuxers();
    FShared->Latest.reset();
    FShared->NoticePending = false;
    FShared->AsyncDone = FShared->StepDone = FShared->Failed = FShared->ErrorPosted = false;
    FShared->ErrorDetail.clear();
    FShared->ErrorMessage.clear();
    FShared->NoVideoDecoder.clear();
    FShared->NoOtherDecoder.clear();
    FShared->FirstShown = FShared->LastShown = GST_CLOCK_TIME_NONE;
    FShared->Shown = 0;
    FShared->Pulled = 0;
    FShared->ShownMs = -1;
    FShared->Pictured = false;
    FShared->Captions.clear();
    FShared->InputEnd = GST_CLOCK_TIME_NONE;
    FShared->InputLength = 0;
    FShared->HoldPictures = false;
    FShared->KeyOnlySeek = false;
    decoder = std::exchange(FShared->Decoder, nullptr);
    sink = std::exchange(FShared->VideoSink, nullptr);
  }
  if (decoder) gst_object_unref(decoder);
  if (sink) gst_object_unref(sink);
  FState = TZRPlayerGraphState::Uninitialised;
  FIsQVDCodec = FHasAudio = FHasSelector = FHasStepControl = false;
  FSelectedAudioStream = -1;
  FAudioUnsettled = false;
  FRate = 1;
  FEarlyEndText.clear();
  FDamageTold = false;
  FDamageAtNs.reset();
  FDeclaredMs = 0;
}

void TZRAviPlayer::StartLoadWatch() {
  auto *data = new std::weak_ptr<TShared>(FShared);
  FLoadWatch = gst_clock_new_periodic_id(FClock->Clock(), FClock->Now() + LoadWatchPeriod, LoadWatchPeriod);
  gst_clock_id_wait_async(FLoadWatch, zrplayer::OnLoadWatch, data,
                          [](gpointer AData) { delete static_cast<std::weak_ptr<TShared> *>(AData); });
}

void TZRAviPlayer::StopLoadWatch() {
  if (!FLoadWatch) return;
  gst_clock_id_unschedule(FLoadWatch);
  gst_clock_id_unref(FLoadWatch);
  FLoadWatch = nullptr;
}

void TZRAviPlayer::Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) {
  // What the load finds out about the file, and everything else that needs memory before the pipeline is made,
  // comes before the player lets go of what it holds: a load that raises for want of memory leaves the player as
  // it was, not loading with no outcome on its way.
  std::string fileName = AFileName;
  std::error_code ec;
  // A folder is there: not found would send the user looking for it. Its box says it is a folder.
  const bool folder = std::filesystem::is_directory(AFileName, ec);
  const bool found = folder || std::filesystem::is_regular_file(AFileName, ec);
  // An AVI file whose head is broken is told at once: a demultiplexer would fail on it, and might do so where
  // its error never reaches the bus.
  krv1gst::TAviVideoFormat format;
  if (found && !folder) format = krv1gst::ReadAviVideoFormatFile(AFileName, KRV1FourCC);
  const std::string note = format.Damaged ? "Player: cannot open " + format.Error
                                          : "Player: renderer choice \"" + FRendererChoice +
                                                "\" (pictures go to the panel in any case)";

  DropPipeline();
  FFPS = 0;
  FFilterList.clear();
  FFileName.swap(fileName);
  FShared->Sink = ASink;
  FOnLoadDone = std::move(AOnDone);
  FState = TZRPlayerGraphState::Loading;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->Loading = true;
  }
  if (!found || folder) {
    FailLoadLater(folder ? zrplayer::OpenErrorText : zrplayer::FileNotFoundText);
    return;
  }
  OutputDebugText(note);
  if (format.Damaged) {
    FailLoadLater(zrplayer::OpenErrorText, std::move(format.Reason));
    return;
  }
  FDeclaredMs = format.DeclaredDurationMs();
  FShared->Width = format.Ok ? format.Format.biWidth : 0;
  FShared->Height = format.Ok ? std::abs(format.Format.biHeight) : 0;
  FShared->BitCount = format.Ok ? format.Format.biBitCount : 0;

  try {
    GError *error = nullptr;
    gchar *uri = gst_filename_to_uri(AFileName.c_str(), &error);
    g_clear_error(&error);
    GstElement *pipeline = uri ? gst_element_factory_make("playbin", nullptr) : nullptr;
    GstElement *videoSink = uri ? gst_element_factory_make("appsink", nullptr) : nullptr;
    if (!pipeline || !videoSink) {
      g_free(uri);
      if (pipeline) gst_object_unref(gst_object_ref_sink(pipeline));
      if (videoSink) gst_object_unref(gst_object_ref_sink(videoSink));
      FailLoadLater(zrplayer::OpenErrorText);
      return;
    }
    FLoadingPipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), FClock->Clock());
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(videoSink, "caps", caps, "sync", TRUE, "qos", TRUE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = zrplayer::OnPreroll;
    callbacks.new_sample = zrplayer::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &callbacks, FShared.get(), nullptr);
    FShared->VideoSink = GST_ELEMENT(gst_object_ref(videoSink));

    g_object_set(pipeline, "uri", uri, "video-sink", videoSink, "flags",
                 PlaybinFlagVideo | PlaybinFlagAudio | PlaybinFlagText | PlaybinFlagSoftVolume, nullptr);
    g_free(uri);
    if (GstElement *audioSink = zrplayer::MakeAudioSink())
      g_object_set(pipeline, "audio-sink", audioSink, nullptr);
    g_signal_connect(pipeline, "element-setup", G_CALLBACK(zrplayer::OnElementSetup), FShared.get());
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, zrplayer::OnBusMessage, FShared.get(), nullptr);
    gst_object_unref(bus);

    // The watch, from now until the outcome.
    const GstClockTime now = FClock->Now();
    {
      std::lock_guard<std::mutex> l(FShared->Lock);
      FShared->LoadDeadline = now + GstClockTime(LoadTimeoutMs) * GST_MSECOND;
    }
    StartLoadWatch();

    switch (gst_element_set_state(pipeline, GST_STATE_PAUSED)) {
    case GST_STATE_CHANGE_FAILURE:
      FailLoadLater(zrplayer::OpenErrorText, PipelineError());
      break;
    case GST_STATE_CHANGE_ASYNC: break; // the bus or the watch settles it
    default: {
      // Settled at once: no preroll message follows.
      uint64_t generation;
      {
        std::lock_guard<std::mutex> l(FShared->Lock);
        if (!FShared->SettleLoad()) break;
        generation = FShared->Generation;
      }
      FShared->PostLoadOutcome(generation, true);
      break;
    }
    }
  } catch (const std::exception &e) {
    OutputDebugText(std::string("Player: load failed: ") + e.what());
    FailLoadLater(zrplayer::OpenErrorText);
  }
}

void TZRAviPlayer::FailLoadLater(const char *AText, std::string AWhy) {
  std::string why = std::move(AWhy); // taken before the load is claimed
  uint64_t generation;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (!FShared->SettleLoad()) return;
    FShared->ErrorPosted = true;
    generation = FShared->Generation;
  }
  FShared->PostLoadOutcome(generation, false, AText, std::move(why));
  // An outcome that could not be posted is posted again by the load's watch: before the pipeline is made
  // there is none yet, so it starts for that.
  if (FLoadWatch) return;
  bool lost;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    lost = FShared->LostOutcome.has_value();
  }
  if (lost) StartLoadWatch();
}

// The stream of the load under way that no installed element decodes, in the user's words ("" when each has
// its decoder): its video, else another.
std::string TZRAviPlayer::NoDecoderText(bool AVideo) const {
  std::lock_guard<std::mutex> l(FShared->Lock);
  const std::string &format = AVideo ? FShared->NoVideoDecoder : FShared->NoOtherDecoder;
  if (format.empty()) return format;
  return std::string("No decoder is installed for its ") + (AVideo ? "video" : "audio or text") + " format: " + format +
         ".";
}

void TZRAviPlayer::LoadSettled() {
  if (FState != TZRPlayerGraphState::Loading || !FLoadingPipeline) return;
  // Prerolled on its other streams, a recording whose video nothing decodes would play a black picture.
  if (const std::string why = NoDecoderText(true); !why.empty()) {
    LoadFailed(zrplayer::OpenErrorText, why);
    return;
  }
  // A recording whose video stream holds no picture it can show (a whole header and nothing after it)
  // prerolls on the end of its streams: it cannot be played at all.
  gint videos = 0;
  g_object_get(FLoadingPipeline, "n-video", &videos, nullptr);
  bool pictured;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    pictured = FShared->Pictured;
  }
  if (videos > 0 && !pictured) {
    LoadFailed(zrplayer::OpenErrorText, NoPictureText);
    return;
  }
  StopLoadWatch();
  FPipeline = std::exchange(FLoadingPipeline, nullptr);
  try {
    FState = TZRPlayerGraphState::Paused;
    Inspect();
    FEarlyEndText = EarlyEndText(FDeclaredMs, GetDuration());
  } catch (const std::exception &e) {
    OutputDebugText(std::string("Player: load failed: ") + e.what());
    FState = TZRPlayerGraphState::Loading;
    LoadFailed(zrplayer::OpenErrorText, std::string());
    return;
  }
  // It plays its picture; what of it cannot be heard or read is said, as a load's error is. Where the box's event
  // loop emptied the player or loaded it anew, this load's outcome is dropped, as a Reset or Load drops it.
  TZRLoadDone done = std::exchange(FOnLoadDone, nullptr);
  if (const std::string why = NoDecoderText(false); !why.empty()) {
    const std::shared_ptr<TShared> shared = FShared;
    const uint64_t generation = CurrentGeneration();
    MessageDlg("Part of the recording cannot be played:\n" + FFileName + "\n" + why, mtWarning, MsgDlgButton(mbOK));
    if (!SameLoad(shared, this, generation)) return;
  }
  if (done) done(true);
}

void TZRAviPlayer::LoadFailed(const std::string &AText, const std::string &AWhy) {
  if (FState != TZRPlayerGraphState::Loading) return;
  TZRLoadDone done = std::exchange(FOnLoadDone, nullptr);
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (!FShared->ErrorDetail.empty()) OutputDebugText("Player: cannot open " + FFileName + ": " + FShared->ErrorDetail);
  }
  // A stream without a decoder is what failed it, whatever words the pipeline had for that.
  std::string why = NoDecoderText(true);
  if (why.empty()) why = NoDecoderText(false);
  const bool noDecoder = !why.empty();
  if (!noDecoder) why = AWhy;
  // Emptied before the box, whose own event loop may run other tasks: those of this load do nothing.
  DropPipeline();
  if (ReportError(AText, why, noDecoder) && done) done(false);
}

void TZRAviPlayer::Inspect() {
  gint videos = 0, audios = 0, texts = 0;
  g_object_get(FPipeline, "n-video", &videos, "n-audio", &audios, "n-text", &texts, nullptr);
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (FShared->Decoder) {
      GstPad *pad = gst_element_get_static_pad(FShared->Decoder, "sink");
      FIsQVDCodec = pad && gst_pad_is_linked(pad) && gst_pad_has_current_caps(pad);
      if (pad) gst_object_unref(pad);
    }
  }
  FHasAudio = audios > 0;
  FHasStepControl = videos > 0;
  FHasSelector = audios > 0 && videos + audios + texts >= 3;
  FSelectedAudioStream = -1;
  if (FHasSelector) SelectAudioStream(0);
  g_object_set(FPipeline, "volume", FVolume, "mute", FALSE, nullptr);

  std::vector<std::string> names;
  zrplayer::ListElements(GST_BIN(FPipeline), names);
  gchar *top = gst_element_get_name(FPipeline);
  names.insert(names.begin(), top ? top : "");
  g_free(top);
  std::string list;
  int number = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    list += "[" + std::to_string(++number) + "]: " + it->substr(0, 128) + "\r\n";
  FFilterList = std::move(list);
}

bool TZRAviPlayer::PlayOnClock() {
  FStepped = false;
  if (!FOnClock) {
    // The running time the pipeline resumes from: where it paused, or 0 after a load or a flushing seek.
    GstClockTime start = gst_element_get_start_time(FPipeline);
    if (start == GST_CLOCK_TIME_NONE) start = 0;
    FBaseTime = FClock->Join(start);
    FOnClock = true;
    // With no start time the pipeline keeps the base time given, also through a flushing seek.
    gst_element_set_start_time(FPipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(FPipeline, FBaseTime);
  }
  return gst_element_set_state(FPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void TZRAviPlayer::LeaveClock() {
  if (!FOnClock) return;
  FOnClock = false;
  FClock->Leave();
  if (!FPipeline) return;
  // The pipeline's running time when it stops playing, from which it resumes.
  const GstClockTime now = FClock->Now();
  gst_element_set_start_time(FPipeline, now > FBaseTime ? now - FBaseTime : 0);
}

void TZRAviPlayer::Start() {
  // A search past damage plays on by itself once it has found where.
  if (!FPipeline || FSearch) return;
  if (FHeldAtNs) {
    FState = TZRPlayerGraphState::Playing;
    PostHeldEnd();
    return;
  }
  // After steps the running time no longer matches the picture, and an audio stream chosen meanwhile is
  // switched to by a seek: the play goes on from a seek to the picture shown.
  if (!Settling()) Cue();
  if (Settling()) {
    FPlayWhenSettled = true;
    FState = TZRPlayerGraphState::Playing;
    return;
  }
  PlayNow();
}

void TZRAviPlayer::PostHeldEnd() {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    generation = FShared->Generation;
  }
  FShared->Post(FShared->ForGui(
      [](TZRAviPlayer &APlayer) {
        if (APlayer.FHeldAtNs && APlayer.FState == TZRPlayerGraphState::Playing)
          APlayer.NotifyComplete(APlayer.FShared, APlayer.CurrentGeneration());
      },
      generation));
}

void TZRAviPlayer::HoldAtDamage(int64_t AStopNs) {
  if (FHeldAtNs) return;
  const bool playing = FState == TZRPlayerGraphState::Playing;
  FPlayWhenSettled = false;
  if (FOnClock) {
    gst_element_set_state(FPipeline, GST_STATE_PAUSED);
    LeaveClock();
  }
  // Its last picture before the damage, every picture of it (at a high rate a seek would look for key frames up to
  // the end, past the damage). The rate the player holds is the one it plays at after the hold.
  SeekTo(AStopNs - int64_t(GST_MSECOND), 1.0);
  FHeldAtNs = AStopNs;
  FState = playing ? TZRPlayerGraphState::Playing : TZRPlayerGraphState::Paused;
  if (playing) PostHeldEnd();
}

void TZRAviPlayer::PlayNow() {
  if (!PlayOnClock()) {
    LeaveClock();
    ReportError(zrplayer::PlayErrorText, PipelineError());
    return;
  }
  FState = TZRPlayerGraphState::Playing;
}

void TZRAviPlayer::Cue() {
  if (!FPipeline || !(FStepped || FAudioUnsettled) || FOnClock || FSearch || FHeldAtNs || Settling()) return;
  SeekTo(int64_t(GetPosition()) * GST_MSECOND, FRate);
}

void TZRAviPlayer::Stop() {
  if (!FPipeline) return;
  CancelSearch();
  FHeldAtNs.reset();
  FPlayWhenSettled = false;
  gst_element_set_state(FPipeline, GST_STATE_PAUSED);
  LeaveClock();
  SeekTo(0, FRate);
  FState = TZRPlayerGraphState::Stopped;
}

void TZRAviPlayer::Pause() {
  if (FSearch) {
    HoldSearchAtStop(true);
    return;
  }
  if (FHeldAtNs) {
    if (FState == TZRPlayerGraphState::Playing || FState == TZRPlayerGraphState::Paused)
      FState = FState == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Playing;
    return;
  }
  switch (FState) {
  case TZRPlayerGraphState::Playing:
    // Also a play that waits for a picture: it does not follow.
    FPlayWhenSettled = false;
    gst_element_set_state(FPipeline, GST_STATE_PAUSED);
    LeaveClock();
    FState = TZRPlayerGraphState::Paused;
    break;
  case TZRPlayerGraphState::Paused: Start(); break;
  default: break;
  }
}

void TZRAviPlayer::Reset() {
  DropPipeline();
  FFilterList.clear();
}

int32_t TZRAviPlayer::GetPosition() {
  // A player held at damage is at its stop, also while the seek to its last picture there settles; the search
  // past damage shows the last picture before the damage meanwhile.
  if (FHeldAtNs) return int32_t(std::min<int64_t>(*FHeldAtNs / GST_MSECOND, INT32_MAX));
  if (FChange == TChange::Seek) return int32_t(std::min<int64_t>(FChangeTargetNs / GST_MSECOND, INT32_MAX));
  if (FSearch) return int32_t(std::min<int64_t>(FSearch->StoppedNs / GST_MSECOND, INT32_MAX));
  // After frame steps while not playing, the place of the picture shown: the pipeline's position counts the
  // steps from the running time where the pause left the clock, which is past the picture shown then (by up
  // to a frame).
  if (FStepped && !FOnClock) {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (FShared->ShownMs >= 0) return int32_t(std::min<int64_t>(FShared->ShownMs, INT32_MAX));
  }
  gint64 position = 0;
  if (!FPipeline || !gst_element_query_position(FPipeline, GST_FORMAT_TIME, &position) || position < 0) return 0;
  return int32_t(std::min<gint64>(position / GST_MSECOND, INT32_MAX));
}

int32_t TZRAviPlayer::GetDuration() {
  gint64 duration = 0;
  if (!FPipeline || !gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &duration) || duration < 0) return 0;
  return int32_t(std::min<gint64>(duration / GST_MSECOND, INT32_MAX));
}

bool TZRAviPlayer::SeekTo(int64_t APositionNs, double ARate) {
  FStepped = false;
  FQueuedSteps = 0;
  // At its end or past it a recording has no picture: the decoder would end the stream without one, which is an
  // error. Its last picture stands there instead (it lasts to the end); while only key frames show, its last key
  // frame, which the seek snaps back to (the pictures after it are not shown at that rate).
  bool atEnd = false;
  if (gint64 duration = 0; ARate > 0 && gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &duration) &&
                           duration > int64_t(GST_MSECOND) && APositionNs >= duration - int64_t(GST_MSECOND)) {
    APositionNs = duration - int64_t(GST_MSECOND);
    atEnd = true;
  }
  APositionNs = std::max<int64_t>(APositionNs, 0);
  if (FOnClock) {
    // Playing: the flushing seek starts the running time at 0, so the pipeline joins the clock again at 0
    // before it (the players seeked together share the new base time); it plays on once it has prerolled.
    LeaveClock();
    gst_element_set_start_time(FPipeline, 0);
    PlayOnClock();
  } else {
    // Not playing: the flush starts the running time at 0 as well (the pipeline has a start time), from which
    // a play after it starts.
    BeginChange(TChange::Seek);
    FChangeTargetNs = APositionNs;
  }
  auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
  if (ARate > KeyFramesOnlyAboveRate) {
    flags = static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_TRICKMODE_KEY_UNITS | GST_SEEK_FLAG_TRICKMODE_NO_AUDIO);
    if (atEnd)
      flags = static_cast<GstSeekFlags>((flags & ~GST_SEEK_FLAG_ACCURATE) | GST_SEEK_FLAG_KEY_UNIT |
                                        GST_SEEK_FLAG_SNAP_BEFORE);
  }
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->KeyOnlySeek = (flags & GST_SEEK_FLAG_ACCURATE) && (flags & GST_SEEK_FLAG_TRICKMODE_KEY_UNITS);
    ++FShared->SeekId;
  }
  if (FlushingSeek(ARate, flags, APositionNs)) return true;
  // Refused: nothing changes, and nothing waits for it.
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->KeyOnlySeek = false;
  }
  if (FChange == TChange::Seek) EndChange();
  return false;
}

bool TZRAviPlayer::FlushingSeek(double ARate, int32_t AFlags, int64_t APositionNs) {
  auto seek = [&] {
    return gst_element_seek(FPipeline, ARate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(AFlags),
                            GST_SEEK_TYPE_SET, APositionNs, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE) != FALSE;
  };
  if (!std::exchange(FAudioUnsettled, false)) return seek();
  const gint chosen = FSelectedAudioStream;
  gint audios = 0;
  g_object_get(FPipeline, "n-audio", &audios, nullptr);
  GstPad *output =
      audios > 1 && chosen >= 0 && chosen < audios ? zrplayer::AudioSelectorOutput(FPipeline) : nullptr;
  if (!output) return seek();
  // Every other stream is held at the selector's input: after the seek's flush none of them gets past it.
  std::vector<std::pair<GstPad *, gulong>> held;
  for (gint i = 0; i < audios; ++i)
    if (GstPad *input = i == chosen ? nullptr : zrplayer::AudioSelectorInput(FPipeline, i))
      held.emplace_back(input, gst_pad_add_probe(
                                   input,
                                   GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                   [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_OK; },
                                   nullptr, nullptr));
  // Whatever waits to push into the audio output returns. The output stays flushing until the seek's flush of
  // the stream the selector passes ends it.
  gst_pad_push_event(output, gst_event_new_flush_start());
  // Another stream passes through the seek; the chosen one sends its start, format and segment once chosen
  // after it.
  if (zrplayer::AudioSelectorPasses(FPipeline, chosen))
    g_object_set(FPipeline, "current-audio", chosen == 0 ? 1 : 0, nullptr);
  bool sought = seek();
  if (!sought) {
    // Refused (the seek may have gone the audio way, into the flush): the output plays again, and it is tried
    // once more.
    gst_pad_push_event(output, gst_event_new_flush_stop(TRUE));
    sought = seek();
  }
  g_object_set(FPipeline, "current-audio", chosen, nullptr);
  for (const auto &[input, probe] : held) {
    gst_pad_remove_probe(input, probe);
    gst_object_unref(input);
  }
  gst_object_unref(output);
  // Not settled by a seek that did not happen.
  FAudioUnsettled = !sought;
  return sought;
}

void TZRAviPlayer::KeyOnlySeekEmpty(uint64_t ASeek) {
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    if (FShared->SeekId != ASeek) return; // another seek came meanwhile
  }
  // No key frame between the place and damage nothing after which can be read: the damage is its end, where
  // it holds (the last key frame of the recording lies beyond it).
  if (FDamageAtNs) {
    OutputDebugText("Player: " + FFileName + " has no key frame before the damage; it holds at " +
                    std::to_string(*FDamageAtNs / int64_t(GST_MSECOND)) + " ms");
    HoldAtDamage(*FDamageAtNs);
    return;
  }
  // No key frame after the place: the last one stands there, as at the end.
  OutputDebugText("Player: " + FFileName + " has no key frame after the place sought; it shows its last one");
  SeekTo(std::numeric_limits<int64_t>::max(), FRate);
}

void TZRAviPlayer::SetPosition(int32_t APos) {
  if (!FPipeline) return;
  CancelSearch();
  // Nothing at or after the damage met this load can be read: a place there is the recording's end.
  if (FDamageAtNs && int64_t(APos) * int64_t(GST_MSECOND) >= *FDamageAtNs) {
    HoldAtDamage(*FDamageAtNs);
    return;
  }
  // A player held at damage plays again from the new place when the others play: its pipeline is paused.
  if (FHeldAtNs && FState == TZRPlayerGraphState::Playing) {
    FHeldAtNs.reset();
    FState = TZRPlayerGraphState::Paused;
    SeekTo(int64_t(std::max(APos, 0)) * GST_MSECOND, FRate);
    Start();
    return;
  }
  FHeldAtNs.reset();
  SeekTo(int64_t(std::max(APos, 0)) * GST_MSECOND, FRate);
  if (FState != TZRPlayerGraphState::Playing) FState = TZRPlayerGraphState::Paused;
}

void TZRAviPlayer::StepForward(int32_t AFrameCount) {
  // Held at damage, it has no frame to step to, as a camera at its end.
  if (!FPipeline || !FHasStepControl || AFrameCount <= 0 || FHeldAtNs) return;
  CancelSearch();
  if (FOnClock) {
    // While playing the step skips frames; nothing waits for it.
    if (gst_element_send_event(FPipeline,
                               gst_event_new_step(GST_FORMAT_BUFFERS, guint64(AFrameCount), 1.0, TRUE, FALSE)))
      FStepped = true;
    return;
  }
  if (FState == TZRPlayerGraphState::Stopped) FState = TZRPlayerGraphState::Paused;
  // One step at a time: the steps asked for meanwhile go together once it has its picture.
  if (Settling()) {
    FQueuedSteps += AFrameCount;
    return;
  }
  SendStep(AFrameCount);
}

bool TZRAviPlayer::SendStep(int32_t AFrameCount) {
  BeginChange(TChange::Step);
  // The step is done once the sink has the picture after it.
  if (!gst_element_send_event(FPipeline,
                              gst_event_new_step(GST_FORMAT_BUFFERS, guint64(AFrameCount), 1.0, TRUE, FALSE))) {
    EndChange();
    return false;
  }
  FStepped = true;
  return true;
}

double TZRAviPlayer::GetRate() {
  // While a seek settles the pipeline's segment is still the old one; held at damage, the rate is only kept.
  if (!FPipeline || Settling() || FHeldAtNs) return FRate;
  GstQuery *query = gst_query_new_segment(GST_FORMAT_TIME);
  double rate = FRate;
  if (gst_element_query(FPipeline, query)) gst_query_parse_segment(query, &rate, nullptr, nullptr, nullptr);
  gst_query_unref(query);
  return rate;
}

int64_t TZRAviPlayer::ClockPosition() {
  // A seek under way: where it goes.
  if (FChange == TChange::Seek) return FChangeTargetNs;
  gint64 shown = 0; // where the sink is; after steps while not playing, the picture shown
  if (FStepped && !FOnClock)
    shown = gint64(GetPosition()) * GST_MSECOND;
  else if (!gst_element_query_position(FPipeline, GST_FORMAT_TIME, &shown) || shown < 0)
    shown = 0;
  GstQuery *query = gst_query_new_segment(GST_FORMAT_TIME);
  gdouble rate = 0;
  GstFormat format = GST_FORMAT_UNDEFINED;
  gint64 start = -1;
  const bool known = gst_element_query(FPipeline, query);
  if (known) gst_query_parse_segment(query, &rate, &format, &start, nullptr);
  gst_query_unref(query);
  // The running time: on the clock while playing, where it stopped while paused.
  const GstClockTime now = FClock->Now();
  const GstClockTime running = FOnClock ? now - std::min(FBaseTime, now) : gst_element_get_start_time(FPipeline);
  // Frames stepped while paused move the picture, not the running time: then the picture is the place.
  if (FStepped || !known || format != GST_FORMAT_TIME || start < 0 || !(rate > 0) || running == GST_CLOCK_TIME_NONE)
    return shown;
  return start + int64_t(double(running) * rate);
}

double TZRAviPlayer::SetRate(double ARate) {
  // Only a finite rate above 0 is a speed to play at.
  if (!FPipeline || !(ARate > 0) || !std::isfinite(ARate)) return FRate;
  // Looking for a key frame past damage, or at or past damage met before: no place to change the rate of; it
  // holds at its stop, with the rate kept for a play after a seek or Stop.
  if (FSearch) {
    FRate = ARate;
    g_object_set(FPipeline, "mute", FRate != 1.0, nullptr);
    HoldSearchAtStop(false);
    return FRate;
  }
  if (!FHeldAtNs && FDamageAtNs && ClockPosition() >= *FDamageAtNs) HoldAtDamage(*FDamageAtNs);
  if (FHeldAtNs) {
    // Nothing plays to change the rate of: it is kept for a play after a seek or Stop.
    FRate = ARate;
    g_object_set(FPipeline, "mute", FRate != 1.0, nullptr);
    return FRate;
  }
  // From the place the pool's clock gives, not from the last picture the sink drew: pictures trail the clock
  // by a frame, or by more where decoding fell behind, each camera by its own amount; the cameras of a display
  // would keep those offsets at the new rate, and a high rate multiplies them.
  if (SeekTo(ClockPosition(), ARate)) FRate = ARate;
  FRate = GetRate();
  // Audio played away from its own speed only garbles.
  g_object_set(FPipeline, "mute", FRate != 1.0, nullptr);
  return FRate;
}

bool TZRAviPlayer::IsMuted() const {
  gboolean mute = FALSE;
  if (FPipeline) g_object_get(FPipeline, "mute", &mute, nullptr);
  return mute;
}

double TZRAviPlayer::GetLinearVolume() const {
  gdouble volume = FVolume;
  if (FPipeline) g_object_get(FPipeline, "volume", &volume, nullptr);
  return volume;
}

double TZRAviPlayer::LinearVolume(int32_t AVolume) {
  return std::pow(10.0, std::clamp(AVolume, MinVolume, 0) / 2000.0);
}

void TZRAviPlayer::SetVolume(int32_t AVolume) {
  if (!FHasAudio) return;
  FVolume = LinearVolume(AVolume);
  g_object_set(FPipeline, "volume", FVolume, nullptr);
}

std::vector<TZRAudioStreamInfo> TZRAviPlayer::GetAudioStreams() {
  std::vector<TZRAudioStreamInfo> streams;
  if (!FPipeline || !FHasSelector) return streams;
  gint audios = 0;
  g_object_get(FPipeline, "n-audio", &audios, nullptr);
  for (gint i = 0; i < audios; ++i) {
    GstTagList *tags = zrplayer::AudioStreamTags(FPipeline, i);
    std::string name = zrplayer::TagText(tags, GST_TAG_TITLE);
    if (name.empty()) name = zrplayer::TagText(tags, GST_TAG_LANGUAGE_NAME);
    if (name.empty()) {
      // Containers such as mp4 carry only a language code; its name where the system knows it. "und" says
      // that the language is not known.
      std::string code = zrplayer::TagText(tags, GST_TAG_LANGUAGE_CODE);
      if (code == "und") code.clear();
      const gchar *language = code.empty() ? nullptr : gst_tag_get_language_name(code.c_str());
      name = language ? language : code;
    }
    if (tags) gst_tag_list_unref(tags);
    streams.push_back({i, std::move(name)});
  }
  // Each stream is told apart from the others: by its number where it has no name of its own, or shares it.
  std::vector<std::string> names;
  for (const TZRAudioStreamInfo &s : streams) names.push_back(s.Name);
  for (TZRAudioStreamInfo &s : streams) {
    const std::string number = "Audio " + std::to_string(s.Index + 1);
    const auto same = std::count(names.begin(), names.end(), s.Name);
    if (s.Name.empty())
      s.Name = number;
    else if (same > 1)
      s.Name += " (" + number + ")";
  }
  return streams;
}

void TZRAviPlayer::SelectAudioStream(int32_t AIndex) {
  if (!FPipeline || !FHasSelector || AIndex < 0) return;
  gint audios = 0;
  g_object_get(FPipeline, "n-audio", &audios, nullptr);
  if (AIndex >= audios) return;
  FSelectedAudioStream = AIndex;
  // The selector's own choice counts, not playbin's number: until that is set, the selector passes on the
  // stream that came first, which may be another (the first choice after a load is a switch too, now and
  // then).
  if (zrplayer::AudioSelectorPasses(FPipeline, AIndex)) return;
  // Playing, the selector switches at once; otherwise the next flushing seek switches it (see
  // FAudioUnsettled).
  FAudioUnsettled = true;
  if (FOnClock && FState == TZRPlayerGraphState::Playing)
    g_object_set(FPipeline, "current-audio", AIndex, nullptr);
}

int32_t TZRAviPlayer::CodecInstanceIndex() const {
  if (!FIsQVDCodec) return -1;
  std::lock_guard<std::mutex> l(FShared->Lock);
  gint index = -1;
  if (FShared->Decoder) g_object_get(FShared->Decoder, "instance-index", &index, nullptr);
  return index;
}

double TZRAviPlayer::GetFPS() {
  GstElement *sink;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    sink = FShared->VideoSink ? GST_ELEMENT(gst_object_ref(FShared->VideoSink)) : nullptr;
  }
  if (!sink) return FFPS;
  double fps = 0;
  if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
      gint n = 0, d = 1;
      const GstStructure *s = gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
      if (s && gst_structure_get_fraction(s, "framerate", &n, &d) && d > 0) fps = double(n) / d;
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
  }
  gst_object_unref(sink);
  // No rate in the caps (krv1dec's pictures carry none, as avidemux gives the stream none): the spacing of
  // the pictures the sink has shown.
  if (!(fps >= MinFPS && fps < MaxFPS)) fps = FShared->ShownRate();
  if (fps >= MinFPS && fps < MaxFPS) FFPS = fps;
  return FFPS;
}

TZRPlayerStats TZRAviPlayer::GetStats() {
  TZRPlayerStats stats;
  GstElement *decoder, *sink;
  {
    std::lock_guard<std::mutex> l(FShared->Lock);
    stats.Pulled = FShared->Pulled;
    decoder = FShared->Decoder ? GST_ELEMENT(gst_object_ref(FShared->Decoder)) : nullptr;
    sink = FShared->VideoSink ? GST_ELEMENT(gst_object_ref(FShared->VideoSink)) : nullptr;
  }
  auto read = [](GstElement *AElement, const char *AField, uint64_t &AValue) {
    GstStructure *s = nullptr;
    g_object_get(AElement, "stats", &s, nullptr);
    guint64 v = 0;
    if (s && gst_structure_get_uint64(s, AField, &v)) AValue = v;
    if (s) gst_structure_free(s);
  };
  if (decoder) {
    read(decoder, "late", stats.Late);
    gst_object_unref(decoder);
  }
  if (sink) {
    read(sink, "dropped", stats.SinkDropped);
    gst_object_unref(sink);
  }
  return stats;
}

GstClock *TZRAviPlayer::PipelineClock() const { return FPipeline ? gst_element_get_clock(FPipeline) : nullptr; }

uint64_t TZRAviPlayer::PipelineBaseTime() const { return FPipeline ? gst_element_get_base_time(FPipeline) : 0; }

GstElement *TZRAviPlayer::VideoSink() const {
  std::lock_guard<std::mutex> l(FShared->Lock);
  return FShared->VideoSink ? GST_ELEMENT(gst_object_ref(FShared->VideoSink)) : nullptr;
}

GstElement *TZRAviPlayer::Pipeline() const {
  return FPipeline ? GST_ELEMENT(gst_object_ref(FPipeline)) : nullptr;
}

GstElement *TZRAviPlayer::AudioSink() const {
  GstElement *sink = nullptr;
  if (FPipeline) g_object_get(FPipeline, "audio-sink", &sink, nullptr);
  return sink;
}
