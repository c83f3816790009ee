// TZRAviPlayer: the player of one recording (.avi or .mp4) on GStreamer. Each load builds a playbin whose
// video sink is an appsink taking BGRx pictures; KRV1 streams are decoded by krv1dec, which the pool
// registers in the program at primary rank and which the player sizes from the file's stream format when
// playbin sets it up. After a load the player reads what the pipeline offers: whether the codec decodes the
// video, audio, the audio-stream selector, stepping and the frame rate.
//
// Loading never holds the GUI: a missing file, or an AVI file whose head is broken, fails before any pipeline
// is built; otherwise the load settles by the first of its bus's preroll or error, a watch, or its deadline.
// The watch is for a demultiplexer whose streaming task stopped before it found any stream: while decodebin
// plugs an element it keeps back that element's errors and drops them once its state change succeeded, so
// a demultiplexer that fails at once on a thread that is already running (a warm process) leaves nothing on
// the bus and no preroll would ever come. Whatever settles the load first hands the outcome to the GUI.
//
// Clock: the players of a pool run on one clock (TZRPlaybackClock) and the players that play together on one
// base time, so that every camera's running time is the same: a camera that falls behind drops its late
// frames (krv1dec only decodes a frame that is already too late to be shown) and stays in step instead of
// drifting. A pipeline's own base-time handling is switched off while it plays (its start time is none);
// when it pauses, the player records its running time as its start time, and a flushing seek starts it at 0.
//
// Changes while not playing (a seek, a step, a rewind, the search for a key frame past damage) only start the
// pipeline moving and return: the change ends when its picture has prerolled (the bus's ASYNC_DONE, and STEP_DONE
// for a step, handed to the GUI by the poster), by an error, or at its deadline, whose box says so. What was
// asked for meanwhile follows then (steps added up, a play); a seek, a rewind, a rate change or a load given
// meanwhile takes the place of the change under way. A bus message of a change that another one replaced
// finds the pipeline still changing, and the change waits on for its own.
//
// Threads: the public calls run on the GUI thread. The pipeline's bus is handled synchronously on whichever
// thread posts a message; the streaming threads store the latest picture under a small lock. Both reach the
// GUI only through the pool's poster, whose tasks hold the player's shared state weakly and check the load
// they belong to, so a task that comes after a reset or after the player is gone does nothing, and no
// streaming thread ever waits for the GUI (see ZRPlayerIntf.h).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/ZRPlayerIntf.h"

typedef struct _GstElement GstElement;
typedef struct _GstClock GstClock;

// The clock of a pool's players and the base time of those that play together (times in nanoseconds of the
// clock): a player that starts to play
// at running time R while others play takes their base time when their running time is within
// JoinTolerance of R (they were paused, seeked or loaded together); otherwise its base time is now - R, and
// it becomes the group's. Any thread.
class TZRPlaybackClock {
public:
  // GStreamer's system clock.
  TZRPlaybackClock();
  ~TZRPlaybackClock();
  TZRPlaybackClock(const TZRPlaybackClock &) = delete;
  TZRPlaybackClock &operator=(const TZRPlaybackClock &) = delete;

  GstClock *Clock() const { return FClock; }
  uint64_t Now() const;
  // A player starts to play from running time ARunningTime: the base time it plays with.
  uint64_t Join(uint64_t ARunningTime);
  // A player that joined stops playing.
  void Leave();
  // A player that left plays again on a base time of its own that keeps it in step with the others (it
  // resumes where their time has got to); the group's base time stays.
  void Rejoin();
  // The players of a display are paused, seeked while playing or started one after the other from the GUI
  // thread, a few milliseconds apart: far below this.
  static constexpr uint64_t JoinTolerance = 250000000; // 250 ms

private:
  GstClock *FClock;
  std::mutex FLock;
  uint64_t FBase;
  int32_t FPlaying = 0;
};

// The damage that stops the recordings of players that play together, not told yet. Cameras that stop at
// damage together are told in one box: a note waits while another player still looks for a key frame past
// damage. GUI thread only.
struct TZRDamageNotes {
  int32_t Searching = 0;          // players looking for a key frame past damage
  std::vector<std::string> Notes; // per recording: its file, then where it stops
};

class TZRAviPlayer final : public IZRAviPlayer {
public:
  // AClock is the pool's clock (nil: one of the player's own).
  TZRAviPlayer(TZRGuiPoster APoster, TZRPlayerNotify AOnComplete, std::string ARendererChoice,
               std::shared_ptr<TZRPlaybackClock> AClock = nullptr);
  ~TZRAviPlayer() override;
  TZRAviPlayer(const TZRAviPlayer &) = delete;
  TZRAviPlayer &operator=(const TZRAviPlayer &) = delete;

  void Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) override;
  void SetFrameSink(IZRFrameSink *ASink) override;
  // The completion event from now on (nil: none).
  void SetOnComplete(TZRPlayerNotify AOnComplete) { FOnComplete = std::move(AOnComplete); }
  // Where the pictures the codec draws take their captions from (nil: they carry none). Before a load.
  void SetCaptionSource(TZRCaptionSource ASource);
  // The notes shared with the players that play together (the pool's); by default the player's own. Before a
  // load.
  void SetDamageNotes(std::shared_ptr<TZRDamageNotes> ANotes);
  TZRPlayerFramePtr TakeFrame() override;

  void Start() override;
  void Stop() override;
  void Pause() override;
  void Reset() override;
  TZRPlayerGraphState GetState() const override { return FState; }

  int32_t GetPosition() override;
  int32_t GetDuration() override;
  void SetPosition(int32_t APos) override;

  bool HasStepControl() const override { return FHasStepControl; }
  void StepForward(int32_t AFrameCount) override;

  bool Settling() const override { return FChange == TChange::Seek || FChange == TChange::Step; }
  bool HeldAtDamage() const override { return FHeldAtNs.has_value(); }
  void SetOnSettled(std::function<void()> AOnSettled) override { FOnSettled = std::move(AOnSettled); }
  void Cue() override;

  double SetRate(double ARate) override;
  double GetRate() override;

  bool HasAudioControl() const override { return FHasAudio; }
  void SetVolume(int32_t AVolume) override;

  bool HasAudioStreamSelector() const override { return FHasSelector; }
  std::vector<TZRAudioStreamInfo> GetAudioStreams() override;
  int32_t SelectedAudioStream() const override { return FSelectedAudioStream; }
  void SelectAudioStream(int32_t AIndex) override;

  bool IsQVDCodec() const override { return FIsQVDCodec; }
  int32_t CodecInstanceIndex() const override;

  double GetFPS() override;
  std::string GetFilterList() const override { return FFilterList; }
  TZRPlayerStats GetStats() override;

  // For tests and diagnostics: the pipeline's clock (a new reference, nil without a pipeline) and base time,
  // and the pipeline, its video and its audio sink of the current load (new references, nil without one).
  GstClock *PipelineClock() const;
  GstElement *Pipeline() const;
  uint64_t PipelineBaseTime() const;
  GstElement *VideoSink() const;
  GstElement *AudioSink() const;
  // For tests: the bound on a change (below) in place of ChangeTimeoutMs.
  void SetChangeTimeoutMs(int32_t AMs) { FChangeTimeoutMs = AMs; }

  // Audio is muted (away from 1x).
  bool IsMuted() const;
  // The linear volume that SetVolume gave the pipeline (1 at 0 dB).
  double GetLinearVolume() const;

  // The linear volume of AVolume hundredths of a decibel (10^(AVolume / 2000)), within 0 to 1.
  static double LinearVolume(int32_t AVolume);

  // How long a load may take to show its first picture, and the reason its box gives when it did not.
  static constexpr int32_t LoadTimeoutMs = 30000;
  static const char *const LoadTimeoutReason;
  // The reason the box of a recording gives whose video holds no picture to show.
  static const char *const NoPictureText;
  // How long a seek or step while not playing may take to show its picture; the box of one that did not says
  // "Error playing video !" with ChangeTimeoutText.
  static constexpr int32_t ChangeTimeoutMs = 10000;
  static std::string ChangeTimeoutText(int32_t ATimeoutMs);

  struct TShared;

private:
  // Reports AText in a message box, with the file's name and, where known, AWhy (after the user's words for a
  // file that cannot be opened, unless AWhyIsWhole); then the completion event. A box runs an event loop: where
  // the player was emptied, loaded anew or destroyed in it, the event belongs to no load and is not given, and
  // the answer is false (the caller touches nothing of the player then).
  bool ReportError(const std::string &AText, const std::string &AWhy = std::string(), bool AWhyIsWhole = false);
  // The load of AGeneration is still the one of the player APlayer whose shared state is AShared: neither emptied,
  // loaded anew nor destroyed since (by what ran in a box's event loop).
  static bool SameLoad(const std::shared_ptr<TShared> &AShared, const TZRAviPlayer *APlayer, uint64_t AGeneration);
  uint64_t CurrentGeneration() const;
  // The completion event of the load of AGeneration (what its handler raises is logged: no exception leaves the
  // player's tasks); false where the handler ended that load (emptied, loaded anew or destroyed the player).
  bool NotifyComplete(const std::shared_ptr<TShared> &AShared, uint64_t AGeneration);
  std::string NoDecoderText(bool AVideo) const;
  // The pipeline's first error in words ("" when none).
  std::string PipelineError() const;
  // The recording reached its end: a recording cut short says so once, then the completion event. A recording
  // whose demultiplexer stopped at a sample it could not read, before the end, plays on past it first
  // (SearchPastDamage); where nothing after it can be read, a box names the file and the time.
  void Completed();
  // False where the box of a recording cut short ended the load (as ReportError).
  bool EndOfRecording();
  // Called when the pipeline ends while playing: false when it ended at the recording's end. Otherwise it
  // starts to look for the first key frame after the sample it could not read (the pipeline paused, its
  // pictures held back) and returns true: SearchGoesOn takes each key frame found, and SearchEnded plays on from
  // the one beyond the damage in step with the pool's clock, or says that playback cannot go on.
  bool SearchPastDamage();
  void SearchNext();
  void SearchGoesOn(bool ASettled);
  void SearchEnded(int64_t AKeyNs);
  // The search under way ends: the damage notes of the other players no longer wait for it (with ATellLater,
  // they are told from a task). TellDamage shows the notes in one box once no player of ANotes still
  // searches.
  void EndSearch(bool ATellLater);
  static void TellDamage(const std::shared_ptr<TZRDamageNotes> &ANotes);
  // A seek, Stop or a step ends a search under way: the player is paused where the search left it.
  void CancelSearch();
  // Pause (APause) or a rate change ends a search under way: the player holds at the place it stopped, as at
  // damage it cannot play past, so that it never plays on alone, out of step with the cameras that obeyed the
  // command; a seek or Stop moves it again.
  void HoldSearchAtStop(bool APause);
  // On the GUI thread: a picture is waiting; the sink hears of it.
  void FrameNotice();
  // The outcome of the load under way, on the GUI thread: the pipeline prerolled, or the load failed with
  // AText and AWhy (reported, then the completion event). Then the load's AOnDone.
  void LoadSettled();
  void LoadFailed(const std::string &AText, const std::string &AWhy);
  // The load fails with AText and AWhy from a task posted now (before any pipeline is built). Takes AWhy
  // without copying it, so that a load that is told to fail needs no memory for that.
  void FailLoadLater(const char *AText, std::string AWhy = std::string());
  // The load's watch (TShared::WatchLoad), on the pool's clock, until StopLoadWatch.
  void StartLoadWatch();
  void StopLoadWatch();
  // A flushing seek to APositionNs at ARate: playing, the pipeline plays on from there once it has prerolled;
  // otherwise a change that ends with the picture of the new place. False when the pipeline refused it.
  bool SeekTo(int64_t APositionNs, double ARate);
  // A key-frames-only seek numbered ASeek found no key frame between its place and the end: unless another
  // seek came since, the player goes to the last key frame, as a seek to the end does.
  void KeyOnlySeekEmpty(uint64_t ASeek);
  // A flushing seek to the key frame at or before ANs, as a change of the search past damage.
  bool SeekKeyFrame(int64_t ANs);
  // A flushing seek (gst_element_seek's arguments) that settles the audio stream chosen (FAudioUnsettled).
  // False when the pipeline refused it.
  bool FlushingSeek(double ARate, int32_t AFlags, int64_t APositionNs);
  // Steps AFrameCount frames while paused, as a change; false when the pipeline refused.
  bool SendStep(int32_t AFrameCount);
  // Changes (GUI thread): one begins before its seek or step is sent (an earlier one is replaced) and has a
  // deadline; EndChange forgets the one under way and gives its kind. ChangeDone is its end: what waited for it
  // follows, then the settled event. ChangeMessage and ChangeOverdue take a change's bus messages and deadline.
  enum class TChange { None, Seek, Step, KeySeek };
  void BeginChange(TChange AKind);
  TChange EndChange();
  void ChangeDone(bool ASettled);
  void ChangeMessage(uint64_t AChange);
  void ChangeOverdue(uint64_t AChange);
  // The pipeline is still on its way to the state it changes to.
  bool StillChanging() const;
  // Everything a change, a search or a command waiting for them holds is dropped (the pipeline goes).
  void ForgetChanges();
  // Plays now, on the pool's clock; a failure reports "Error playing video !".
  void PlayNow();
  // Held at damage: the completion event follows from a task, as a camera at its end tells its end again when
  // it is played again. HoldAtDamage holds the player on its last picture before AStopNs (the damage met this
  // load, or the place a search past damage started from).
  void PostHeldEnd();
  void HoldAtDamage(int64_t AStopNs);
  // The place in the recording (nanoseconds) that the pipeline's running time on the clock gives: the start of
  // its segment plus the running time at its rate; the sink's position after frames were stepped while paused
  // (they move the picture, not the running time) or where the segment cannot be read.
  int64_t ClockPosition();
  // Playing on the pool's clock: joins it at the pipeline's start time and sets PLAYING; and the way back.
  bool PlayOnClock();
  void LeaveClock();
  void Inspect();
  void DropPipeline();

  TZRGuiPoster FPoster;
  TZRPlayerNotify FOnComplete;
  std::string FRendererChoice;
  std::shared_ptr<TShared> FShared;
  std::shared_ptr<TZRPlaybackClock> FClock;
  std::shared_ptr<TZRDamageNotes> FDamageNotes;
  uint64_t FBaseTime = 0;
  bool FOnClock = false; // joined: playing on FClock with FBaseTime
  // Frames were stepped since the last seek or play. A step moves the picture but not the pipeline's running
  // time, which it starts again from the step; so a play after steps starts from a seek to the picture shown.
  bool FStepped = false;
  // The audio stream chosen (FSelectedAudioStream) is not yet what the pipeline passes on, or it was switched
  // to while playing and the flushing seek that settles it has not come yet.
  //
  // playbin's audio streams meet in a selector, which passes on only the data and events of the stream
  // chosen. While the pipeline does not play, the audio sink holds its preroll and the queue before it is
  // full, so the streaming thread of the stream it passes waits there to push, holding its stream locks. Were
  // another stream chosen then (or just before a pause, before that push got through), a flushing seek's
  // flush of that thread's stream would stop at the selector, and the demultiplexer's queue, pausing its
  // task, would wait for that thread for good: the flush of the new stream, which would empty the audio
  // queue, comes after it. The seek, and the GUI thread with it, would never return. And a flush of the
  // stream just chosen, before it passed on any data, clears what the selector was to send first (the
  // stream's start, its format), so that its audio would go on under the other stream's.
  //
  // So the selector is switched only while the pipeline plays; otherwise the choice waits for the next
  // flushing seek, at the latest the one that readies a play (Cue). That seek, and the first one after a
  // switch while playing, settles it: the other streams are held at the selector's input, the selector's
  // output is flushed first (whatever waits to push there returns), another stream is passed through the
  // seek, and the chosen one after it.
  bool FAudioUnsettled = false;
  // The change under way, its number (under FShared's lock as well), where a seek goes, its deadline (the
  // clock's entry), and what waits for it: steps asked for meanwhile, a play.
  TChange FChange = TChange::None;
  int64_t FChangeTargetNs = 0;
  void *FChangeDeadline = nullptr;
  int32_t FChangeTimeoutMs = ChangeTimeoutMs;
  int32_t FQueuedSteps = 0;
  bool FPlayWhenSettled = false;
  std::function<void()> FOnSettled;
  // The search past damage under way: where the demultiplexer stopped, the recording's length, how far beyond
  // the stop the next key frame is looked for, and the clock's time and the place it gave when the search
  // began (the recording goes on from there as the other cameras do).
  struct TSearch {
    int64_t StoppedNs, DurationNs, StepNs;
    uint64_t StartedAt;
    int64_t PlaceNs;
  };
  std::optional<TSearch> FSearch;
  // Where the recording stopped at damage it could not be played past (nanoseconds): while it is held there,
  // and for the load (a place sought at or after it holds it there).
  std::optional<int64_t> FHeldAtNs, FDamageAtNs;

  GstElement *FPipeline = nullptr;        // the playbin of the current load, once it has loaded
  GstElement *FLoadingPipeline = nullptr; // the playbin of a load under way
  void *FLoadWatch = nullptr;             // the clock's periodic entry that watches a load under way
  TZRLoadDone FOnLoadDone;                // of the load under way
  int64_t FDeclaredMs = 0;                // the length the file's stream header gives
  TZRPlayerGraphState FState = TZRPlayerGraphState::Uninitialised;
  double FFPS = 0;
  double FRate = 1;
  double FVolume = 1;
  bool FIsQVDCodec = false;
  bool FHasAudio = false;
  bool FHasSelector = false;
  bool FHasStepControl = false;
  int32_t FSelectedAudioStream = -1;
  std::string FFilterList;
  std::string FFileName;     // of the last load
  std::string FEarlyEndText; // why the recording ends before its header's length; told at its end
  bool FDamageTold = false;  // the box that playback cannot go on was shown this load
};
