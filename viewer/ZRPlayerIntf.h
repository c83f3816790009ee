// What the rest of the viewer sees of a player and of the pool of players: the panels, the display and the
// main form drive recordings through IZRAviPlayer and take players from IZRPlayerPool, and know neither Qt
// nor GStreamer here, so that their tests run on fakes.
//
// Threads. Every call of these interfaces is made on the GUI thread. The playback itself runs on the media
// framework's streaming threads, which reach the GUI only through the poster (TZRGuiPoster) the host gives
// the pool: a posted task runs later on the GUI thread, and posting never waits. Three things travel so:
//  - the outcome of a load: a load only starts the pipeline, and the GUI never waits for it;
//  - the completion event (end of the recording, or after an error box), and
//  - frames: a streaming thread keeps only the latest picture of a player under a small lock and, unless a
//    notice is already on its way, posts one; on the GUI thread the player then calls its frame sink's
//    FrameReady, and the sink takes the picture with TakeFrame. Pictures the GUI never took are dropped, so
//    a slow GUI sees fewer frames, never old ones, and stopping a player never waits for the GUI.
// Nor does the GUI wait for a player: a seek, a step or a rewind of a player that is not playing returns at once,
// and its picture comes later like any other; the player is settling until then, and says so when it is done.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The state of a player's pipeline, as the transport controls see it.
enum class TZRPlayerGraphState : uint8_t {
  Uninitialised, // nothing loaded, or emptied by Reset
  Loading,       // a load waits for its outcome; the transport commands do nothing yet
  Stopped,       // rewound to 0 by Stop, showing the first picture
  Paused,
  Playing,
};

// One picture as the player delivers it: 32 bits a pixel in the byte order B, G, R, x, top-down, Stride bytes
// a line. Bits stays valid as long as the frame object lives.
struct TZRPlayerFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  const uint8_t *Bits = nullptr;
  int64_t PositionMs = -1; // the picture's place in the recording, -1 when unknown
  // The caption the codec gave when it drew this picture (its time, site and camera); none where the codec
  // does not draw the recording. The codec draws ahead of the screen (the pictures wait for their time), so
  // only this one belongs to the picture.
  std::optional<std::string> Caption;
  virtual ~TZRPlayerFrame() = default;
};
using TZRPlayerFramePtr = std::shared_ptr<const TZRPlayerFrame>;

// Where a player's pictures go (a panel's surface). Called on the GUI thread only.
class IZRFrameSink {
public:
  // A newer picture than the last one taken is waiting: take it with the player's TakeFrame.
  virtual void FrameReady() = 0;

protected:
  ~IZRFrameSink() = default;
};

// What a player counted since its load, for the playback lines of the debug output.
struct TZRPlayerStats {
  uint64_t Pulled = 0;      // pictures the sink handed over while playing (prerolled ones not counted)
  uint64_t Late = 0;        // frames only decoded, already too late to be shown
  uint64_t SinkDropped = 0; // pictures the sink dropped as too late
};

// One audio stream of a recording that has a stream selector.
struct TZRAudioStreamInfo {
  int32_t Index = 0; // the number SelectAudioStream takes
  // From the stream's own tags (not the recording's): title, else language; "Audio <n>" (n = Index + 1) without
  // either, added in brackets to a name another stream has as well. No two streams have the same name.
  std::string Name;
};

class IZRAviPlayer;
// The completion event: the recording reached its end, or the player reported an error.
using TZRPlayerNotify = std::function<void(IZRAviPlayer &APlayer)>;
// The outcome of a load, on the GUI thread: true when the recording is loaded.
using TZRLoadDone = std::function<void(bool ALoaded)>;
// The caption codec instance AInstanceIndex gives now, that of the picture it drew last ("" when none). Called
// on streaming threads, so it never waits for the GUI.
using TZRCaptionSource = std::function<std::string(int32_t AInstanceIndex)>;
// Runs ATask later on the GUI thread; callable from any thread, never waits. The pool may post tasks until
// it is destroyed; tasks posted by a destroyed pool do nothing when they run.
using TZRGuiPoster = std::function<void(std::function<void()> ATask)>;

// The player of one recording.
class IZRAviPlayer {
public:
  virtual ~IZRAviPlayer() = default;

  // Starts to open AFileName (an .avi or .mp4 file) and returns without waiting for it; pictures go to ASink
  // (nil: nowhere). The outcome comes through AOnDone: true once the recording shows its first picture,
  // paused; false after a missing file's "File not found !" or an unplayable file's "Error opening video !"
  // (a folder's among them, and a recording whose video holds no picture to show; a message box naming the
  // file and, where known, why; then the completion event). A load that does not settle within a bound fails
  // with that reason. AOnDone runs once, on the GUI thread, usually from a posted task (a player that knows
  // the outcome at once may call it before Load returns); a Reset, another Load or the player's end before
  // the outcome drops it. A recording that holds clearly less than its header's length says so when it
  // reaches its end, before the completion event. A KRV1 recording whose demultiplexer stops at a sample it
  // cannot read plays on from the next key frame it can read, in step with the others; where none follows, a
  // box names the file and where it stopped (one box for the cameras of a pool that stop so together).
  // Players loaded one after the other, each once the one before has its outcome, open their codec instances
  // in that order.
  virtual void Load(const std::string &AFileName, IZRFrameSink *ASink, TZRLoadDone AOnDone) = 0;
  // Changes where pictures go (nil: nowhere); after it returns the old sink is never called again.
  virtual void SetFrameSink(IZRFrameSink *ASink) = 0;
  // The latest picture not taken yet, or nil. GUI thread only.
  virtual TZRPlayerFramePtr TakeFrame() = 0;

  // Plays; a failure reports "Error playing video !". A player that is settling, or whose picture frame steps
  // moved (Cue), plays once the picture it is to play from has come.
  virtual void Start() = 0;
  virtual void Stop() = 0;  // rewinds to 0 and holds there (settling until the first picture has come)
  virtual void Pause() = 0; // playing -> paused, paused -> playing, stopped stays stopped
  virtual void Reset() = 0; // stops and empties the player; it can load again
  virtual TZRPlayerGraphState GetState() const = 0;

  // Milliseconds; 0 when unknown. While a seek settles, the place it goes to.
  virtual int32_t GetPosition() = 0;
  virtual int32_t GetDuration() = 0;
  // Seeks to APos ms. A player that is stopped or paused ends paused, showing the picture of the new place once
  // it has come; at or past the recording's end that is its last picture.
  virtual void SetPosition(int32_t APos) = 0;

  // Frame stepping (while paused). Steps asked for while the player settles follow once it has settled.
  virtual bool HasStepControl() const = 0;
  virtual void StepForward(int32_t AFrameCount) = 0;

  // A seek, step or rewind of a player that is not playing is under way: its picture has not come yet. It ends
  // with its picture, with an error (its box), or with a box that says it did not show its picture within a
  // bound; a seek, Stop, a rate change or a load given meanwhile takes its place. Once the player has settled
  // and nothing it was asked for meanwhile is left to do, the settled event runs (from a task on the GUI
  // thread, never within a call of this interface).
  virtual bool Settling() const = 0;
  virtual void SetOnSettled(std::function<void()> AOnSettled) = 0;
  // The recording stopped while playing at damage it could not be played past, before its end (a box said
  // where), or a pause or a rate change came while it looked for a place past damage to play on from: that is
  // its end. It holds its last picture there and tells that place as its position; Play and
  // Pause change its state alone, as they do for a camera at its end, steps and rates find nothing to play;
  // a seek before that place or Stop plays it again from the place given; a seek there or past it, for the
  // rest of the load, holds it there again.
  virtual bool HeldAtDamage() const { return false; }
  // Readies a play from the picture shown: frame steps move the picture but not the time the player plays
  // from, and an audio stream chosen while not playing is switched to by a seek, so after either it seeks to
  // the picture (and settles); otherwise nothing. A display cues all its
  // players and starts them together once none is settling, so that they start at one moment.
  virtual void Cue() = 0;

  // Sets the playback rate (1 to 16) and answers the rate the pipeline now holds (the previous one when it
  // refused). Audio is muted away from 1x.
  virtual double SetRate(double ARate) = 0;
  virtual double GetRate() = 0;

  // Audio: present when the recording has an audio stream. AVolume is in hundredths of a decibel, -10000
  // (silence) to 0 (full).
  virtual bool HasAudioControl() const = 0;
  virtual void SetVolume(int32_t AVolume) = 0;

  // The audio stream selector exists when the recording has at least three streams (video, audio and text
  // together) and one of them is audio.
  virtual bool HasAudioStreamSelector() const = 0;
  virtual std::vector<TZRAudioStreamInfo> GetAudioStreams() = 0; // empty without a selector
  virtual int32_t SelectedAudioStream() const = 0;               // -1 without a selector
  // Chooses the audio stream in any state; what plays next, and after every seek, step, stop or rate change,
  // is that stream.
  virtual void SelectAudioStream(int32_t AIndex) = 0;

  // The codec library decodes the video (a KRV1 stream).
  virtual bool IsQVDCodec() const = 0;
  // The position of this player's decoder instance in the codec's registry (what the control exports take
  // as their instance index); -1 when the codec does not decode this recording.
  virtual int32_t CodecInstanceIndex() const = 0;

  // The last valid frame rate since the load (0.5 to below 120 frames a second), 0 before any.
  virtual double GetFPS() = 0;
  // The pipeline's elements of the last load, one line "[n]: name" each, CR LF ended.
  virtual std::string GetFilterList() const = 0;
  // Counts of the current load.
  virtual TZRPlayerStats GetStats() = 0;
};

// The pool of players that the panels take in order.
class IZRPlayerPool {
public:
  virtual ~IZRPlayerPool() = default;
  // The next player not handed out yet, in creation order, or nil when all are handed out. Not owned.
  virtual IZRAviPlayer *GetPlayer() = 0;
  // Resets every player handed out; none is handed out afterwards.
  virtual void Reset() = 0;
  // The number of players handed out.
  virtual int32_t PlayerCount() const = 0;
  // Why AFileName cannot be loaded at all, in the words of the box its player would show, found without
  // loading it; "" when a load may be tried.
  virtual std::string UnreadableRecording(const std::string &) const { return std::string(); }
  // Whether the pool has a player apart from those handed out, to try recordings on (TryRecording).
  virtual bool CanTryRecordings() const { return false; }
  // Tries AFileName up to its first picture on that player, while those handed out play on: AOnDone(true)
  // once it has shown it, AOnDone(false) after the box of a recording that cannot be played (its player's
  // box). AOnDone runs later, on the GUI thread; another try or the pool's end before it drops it. A recording
  // that plays stays loaded on that player, paused on its first picture, until TakeTriedPlayer or CancelTry.
  virtual void TryRecording(const std::string &, std::function<void(bool)>) {}
  // Calls off the try under way, if any: its AOnDone never runs; a recording tried and not taken is emptied.
  virtual void CancelTry() {}
  // The player that has tried AFileName, holding it loaded, handed out as the next player: it takes the place
  // of the player that would have been handed out next, which becomes the one that tries. Its recording is not
  // opened again (nor are its boxes shown again). Nil when no such try is held.
  virtual IZRAviPlayer *TakeTriedPlayer(const std::string &) { return nullptr; }
};
