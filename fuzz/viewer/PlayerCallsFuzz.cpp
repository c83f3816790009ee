// Calls on the viewer's players and their pool, chosen by the input, on small recordings made once at start and
// kept read-only (two KRV1 cameras, one of them damaged so that playback stops at a sample it cannot read or plays
// on past it, one cut short, MPEG-4 in AVI, mp4 with two audio streams, a broken head, an empty file, a text, a
// folder, a missing file). The program's thread is the GUI thread: the players post their tasks to the program's
// queue, which runs them when the input says (a settle, a drain, or inside a box as its event loop would).
//
// Calls: the pool's GetPlayer, Reset, UnreadableRecording, TryRecording, CancelTry, TakeTriedPlayer, a new pool;
// a player of its own on its own clock; every player's Load (good, damaged, missing files; with a sink or none),
// SetFrameSink, TakeFrame, Start, Stop, Pause, Reset, SetPosition, StepForward, Cue, SetRate, SetVolume, the audio
// streams, the readings (position, duration, rate, FPS, filters, stats, codec instance, sinks and clock), the
// bound on a change; the players of the pool sought, settled and started together; a whole recording played to
// its end; the shared clock's Join, Leave and Rejoin. Callbacks (a load's outcome, the completion event, the settled event, a picture's notice, a
// box) do what the input says: nothing, read back and run the GUI's tasks, reset another player or their own,
// load anew, raise, call in again, or end the pool.
//
// Rules after every call:
//   - no sanitizer report and no hang (a picture held back on its way to the sink, as a slow decoder holds it,
//     stops no call: the GUI thread never waits for a load, a decode or a picture);
//   - a call that raised after a failed allocation leaves its unit as it was, and a call the unit must take does
//     not raise otherwise;
//   - a load returns while loading, its outcome comes once, later, and never after a reset, another load or the
//     pool's end; a pending load, seek, step or try ends once the program waits for it, within its own bound;
//   - the transport commands move the state as the interface says (Pause toggles, Stop rewinds, a seek ends
//     paused or playing), the readings stay within their ranges, every picture is whole, a sink replaced is
//     never called, and nothing of a pool that is gone reaches the program;
//   - what UnreadableRecording says of a file is what its load's box says;
//   - players sought and started together play on one base time;
//   - a whole recording started shortly before its end completes within the program's bound, its place moved on
//     from where it was sought, its sink told of pictures meanwhile.
// Every input starts from the same state: a new pool, players and sinks, and every task of the last run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "fuzz/calls/CallFuzz.h"
#include "platform/vcl/Dialogs.h"
#include "tests/ToolRun.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/viewer/PictureGate.h"
#include "viewer/ZRAviPlayer.h"
#include "viewer/ZRMediaPlayer.h"

namespace {

using namespace callfuzz;

constexpr int kMaxCalls = 40;
constexpr int kMaxLoads = 8; // loads and tries one input may start (each runs a pipeline)
constexpr int kMaxDepth = 2;
constexpr int kSinks = 3;
// The program's own bound on what is pending: above a load's own bound, so a load that runs into it is seen
// failing by it, not by this.
constexpr auto kSettleBound = std::chrono::milliseconds(TZRAviPlayer::LoadTimeoutMs + 15000);

// ---- The recordings, made once ----------------------------------------------------------------------------

struct TFile {
  std::string Name;
  std::string Path;
};
std::vector<TFile> gFiles;
std::string gDir;

std::string FileBytes(const std::string &AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeRecordings() {
  char pattern[] = "/tmp/korvane-calls-player-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  gDir = pattern;
  codectest::SetUpHostFolder(gDir, CODEC_LIBRARY, GST_REGISTRY_FILE);
  unsetenv("DISPLAY");
  auto run = [](const std::string &AProgram, const std::vector<std::string> &AArgs) {
    const tool_run::TRun r = tool_run::RunTool(AProgram, AArgs, gDir);
    if (r.ExitCode != 0) {
      fprintf(stderr, "calls_player: %s failed: %s\n", AProgram.c_str(), r.Err.c_str());
      std::abort();
    }
  };
  // Four seconds at ten pictures a second, a key frame every tenth.
  run(KRV1GEN, {"--out", gDir + "/rec", "--cameras", "2", "--seconds", "4", "--fps", "10", "--size", "96x64",
                "--codec", "mpeg4"});
  const std::string camera = gDir + "/rec/camera1.avi";
  const std::string bytes = FileBytes(camera);
  auto add = [](const std::string &AName, const std::string &APath) { gFiles.push_back({AName, APath}); };
  auto write = [&add](const std::string &AName, const std::string &ABytes) {
    const std::string path = gDir + "/" + AName;
    codectest::WriteFile(path, ABytes);
    add(AName, path);
  };
  add("camera1", camera);
  add("camera2", gDir + "/rec/camera2.avi");
  write("gap.avi", codectest::WithUnreadableSamples(bytes, 13, 13)); // plays on past a sample it cannot read
  write("stops.avi", codectest::WithUnreadableSamples(bytes, 13, 39)); // stops at damage for good
  write("cut.avi", bytes.substr(0, bytes.size() * 3 / 10));     // ends early
  write("broken.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(200, 'x'));
  {
    std::string noMain = bytes;
    const size_t main = noMain.find("avih");
    if (main != std::string::npos) noMain.replace(main, 4, "xvih");
    write("no-main-header.avi", noMain);
  }
  write("empty.avi", "");
  write("text.avi", "not a recording at all\n");
  const std::vector<std::string> video = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=96x64:rate=10:duration=2"};
  std::vector<std::string> args = video;
  args.insert(args.end(), {"-c:v", "mpeg4", gDir + "/mpeg4.avi"});
  run("/usr/bin/ffmpeg", args);
  add("mpeg4.avi", gDir + "/mpeg4.avi");
  args = video;
  args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=880:duration=2", "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4",
                           "-c:a", "aac", "-shortest", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
                           "language=eng", gDir + "/two-audio.mp4"});
  run("/usr/bin/ffmpeg", args);
  add("two-audio.mp4", gDir + "/two-audio.mp4");
  std::filesystem::create_directories(gDir + "/folder.avi");
  add("folder.avi", gDir + "/folder.avi");
  add("missing.avi", gDir + "/missing.avi");
  add("no name", "");
}

// ---- The GUI thread's queue ---------------------------------------------------------------------------------

std::mutex gQueueLock;
std::deque<std::function<void()>> gTasks;

TZRGuiPoster Poster() {
  return [](std::function<void()> ATask) {
    std::lock_guard<std::mutex> l(gQueueLock);
    gTasks.push_back(std::move(ATask));
  };
}

// Runs the tasks waiting now and those they post, at most AMax.
void RunTasks(int AMax = 1 << 30) {
  for (int i = 0; i < AMax; ++i) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> l(gQueueLock);
      if (gTasks.empty()) return;
      task = std::move(gTasks.front());
      gTasks.pop_front();
    }
    task();
  }
}

// ---- The units and the program's hold on them ---------------------------------------------------------------

TChoices *gIn = nullptr;
int gDepth = 0;
int gLoads = 0;
uint64_t gEpoch = 0;     // one per pool: a callback of a pool that is gone is a finding
uint64_t gCallbacks = 0; // callbacks so far
std::vector<std::string> gBoxes;

class TSink;

// A player the program holds: handed out by the pool, or the program's own.
struct TPlayer {
  IZRAviPlayer *Player = nullptr;
  TZRAviPlayer *Real = nullptr;
  std::unique_ptr<TZRAviPlayer> Own; // the program's own player
  std::unique_ptr<viewer_test::TPictureGate> Gate;
  TSink *Sink = nullptr;  // where its pictures go
  uint64_t Ticket = 0;    // its load under way or done (0: none)
  uint64_t Completions = 0; // completion events it gave
};

std::unique_ptr<TZRMediaPlayerMgr> gPool;
std::vector<std::unique_ptr<TPlayer>> gPlayers; // the pool's handed out, in order; then the program's own
std::unique_ptr<TPlayer> gLone;

// A load's outcome as the program expects it.
struct TTicket {
  bool Live = true; // not dropped by a reset, another load or the pool's end
  bool Done = false;
  bool Try = false;
  std::string File;
  std::string Unreadable; // what the pool said of the file beforehand ("" when it may load)
  size_t BoxesBefore = 0;
  const IZRAviPlayer *Player = nullptr;
};
std::map<uint64_t, TTicket> gTickets;
uint64_t gNextTicket = 0;
uint64_t gTryTicket = 0;  // the pool's try under way or done
std::string gTried;       // the file of a try that loaded and is held

class TSink final : public IZRFrameSink {
public:
  void FrameReady() override;
  int Index = 0;
  uint64_t Pictures = 0; // pictures it was told of
};
TSink gSinks[kSinks];

std::vector<TPlayer *> AllPlayers() {
  std::vector<TPlayer *> all;
  for (auto &p : gPlayers) all.push_back(p.get());
  if (gLone) all.push_back(gLone.get());
  return all;
}

TPlayer *Find(const IZRAviPlayer *APlayer) {
  for (TPlayer *p : AllPlayers())
    if (p->Player == APlayer) return p;
  return nullptr;
}

void Drop(uint64_t ATicket) {
  auto it = gTickets.find(ATicket);
  if (it != gTickets.end()) it->second.Live = false;
}

// Every picture gate lets its pictures go: a pipeline that is emptied waits for its streaming threads.
void OpenGates() {
  TOwnAllocations own; // the program's bookkeeping, also inside a call whose allocation is to fail
  for (TPlayer *p : AllPlayers()) p->Gate.reset();
}

bool Loaded(IZRAviPlayer *APlayer) {
  const TZRPlayerGraphState s = APlayer->GetState();
  return s == TZRPlayerGraphState::Stopped || s == TZRPlayerGraphState::Paused || s == TZRPlayerGraphState::Playing;
}

std::string StateName(TZRPlayerGraphState AState) {
  switch (AState) {
  case TZRPlayerGraphState::Uninitialised: return "empty";
  case TZRPlayerGraphState::Loading: return "loading";
  case TZRPlayerGraphState::Stopped: return "stopped";
  case TZRPlayerGraphState::Paused: return "paused";
  case TZRPlayerGraphState::Playing: return "playing";
  }
  return "state " + std::to_string(int(AState));
}

// What the GUI thread sees of a player without waiting on its threads.
std::string PlayerState(IZRAviPlayer *APlayer) {
  TOwnAllocations own;
  return StateName(APlayer->GetState()) + (APlayer->Settling() ? " settling" : "") +
         (APlayer->HeldAtDamage() ? " held" : "") + (APlayer->HasStepControl() ? " steps" : "") +
         (APlayer->HasAudioControl() ? " audio" : "") +
         (APlayer->HasAudioStreamSelector() ? " selector " + std::to_string(APlayer->SelectedAudioStream()) : "") +
         (APlayer->IsQVDCodec() ? " krv1" : "") + " filters " + std::to_string(APlayer->GetFilterList().size());
}

std::string PoolState() {
  TOwnAllocations own;
  if (!gPool) return "no pool";
  std::string s = "count " + std::to_string(gPool->PlayerCount()) + " of " + std::to_string(gPool->Capacity()) +
                  (gPool->CanTryRecordings() ? " tries" : "");
  for (TPlayer *p : AllPlayers()) s += "; " + PlayerState(p->Player);
  return s;
}

// ---- What the program does to the units, from calls and from callbacks ---------------------------------------

void ResetPlayer(TPlayer &APlayer) {
  OpenGates();
  Drop(APlayer.Ticket);
  APlayer.Player->Reset();
}

void ResetPool() {
  OpenGates();
  for (auto &p : gPlayers) Drop(p->Ticket);
  gPool->Reset();
  gPlayers.clear();
}

void EndPool() {
  OpenGates();
  for (auto &[id, t] : gTickets)
    if (!gLone || t.Player != gLone->Player) t.Live = false;
  gPlayers.clear();
  gTryTicket = 0;
  gTried.clear();
  gPool.reset();
  ++gEpoch;
}

void EndLone() {
  if (!gLone) return;
  OpenGates();
  Drop(gLone->Ticket);
  std::unique_ptr<TPlayer> lone = std::move(gLone);
  lone->Own.reset();
}

void Deed(TPlayer *APlayer, bool AMayRaise);

// A load of AFile into APlayer, with the outcome's checks.
void LoadInto(TPlayer &APlayer, const TFile &AFile, TSink *ASink) {
  OpenGates();
  // A load that raises leaves the player as it was: its sink, and its load under way with the outcome to come.
  const uint64_t before = APlayer.Ticket;
  TSink *const sinkBefore = APlayer.Sink;
  const bool liveBefore = before && gTickets.count(before) && gTickets[before].Live;
  Drop(APlayer.Ticket);
  const uint64_t ticket = ++gNextTicket;
  {
    TOwnAllocations own;
    TTicket t;
    t.File = AFile.Path;
    t.Unreadable = gPool ? gPool->UnreadableRecording(AFile.Path) : std::string();
    t.BoxesBefore = gBoxes.size();
    t.Player = APlayer.Player;
    gTickets[ticket] = std::move(t);
  }
  APlayer.Ticket = ticket;
  APlayer.Sink = ASink;
  ++gLoads;
  const uint64_t epoch = gEpoch;
  try {
    APlayer.Player->Load(AFile.Path, ASink, [ticket, epoch, lone = &APlayer == gLone.get()](bool ALoaded) {
      TOwnAllocations own;
      ++gCallbacks;
      CALLFUZZ_RULE(lone || epoch == gEpoch, "a load's outcome came from a pool that is gone");
      TTicket &t = gTickets[ticket];
      TTrail::Note(std::string("  load ") + (ALoaded ? "done: " : "failed: ") + t.File);
      CALLFUZZ_RULE(t.Live, "a load's outcome came after a reset, another load or the player's end");
      CALLFUZZ_RULE(!t.Done, "a load's outcome came twice");
      t.Done = true;
      TPlayer *p = Find(t.Player);
      CALLFUZZ_RULE(p != nullptr, "a load's outcome came for a player that is gone");
      const TZRPlayerGraphState state = p->Player->GetState();
      CALLFUZZ_RULE(state == (ALoaded ? TZRPlayerGraphState::Paused : TZRPlayerGraphState::Uninitialised),
                    "a load's outcome " + std::string(ALoaded ? "loaded" : "failed") + " with the player " +
                        StateName(state));
      if (!t.Unreadable.empty()) {
        CALLFUZZ_RULE(!ALoaded, t.File + " loaded, said unreadable: " + t.Unreadable);
        std::string shown;
        for (size_t i = t.BoxesBefore; i < gBoxes.size(); ++i) shown += "\n  a box: " + gBoxes[i];
        CALLFUZZ_RULE(std::find(gBoxes.begin() + long(t.BoxesBefore), gBoxes.end(), t.Unreadable) != gBoxes.end(),
                      "the box of a load differs from what the pool said of its file: " + t.Unreadable + shown);
      }
      Deed(p, true);
    });
  } catch (...) {
    TOwnAllocations own;
    gTickets[ticket].Live = false;
    APlayer.Ticket = before;
    APlayer.Sink = sinkBefore;
    if (liveBefore) gTickets[before].Live = true;
    throw;
  }
  // The GUI never waits for a load: it returns loading, and its outcome comes later.
  CALLFUZZ_RULE(APlayer.Player->GetState() == TZRPlayerGraphState::Loading || !gTickets[ticket].Live,
                "Load returned " + StateName(APlayer.Player->GetState()));
  CALLFUZZ_RULE(!gTickets[ticket].Done, "a load's outcome came before Load returned");
}

void TryInPool(const TFile &AFile) {
  if (gTryTicket) Drop(gTryTicket);
  gTried.clear();
  const uint64_t ticket = ++gNextTicket;
  {
    TOwnAllocations own;
    TTicket t;
    t.Try = true;
    t.File = AFile.Path;
    t.Unreadable = gPool->UnreadableRecording(AFile.Path);
    t.BoxesBefore = gBoxes.size();
    gTickets[ticket] = std::move(t);
  }
  gTryTicket = ticket;
  ++gLoads;
  const uint64_t epoch = gEpoch;
  gPool->TryRecording(AFile.Path, [ticket, epoch](bool ALoaded) {
    TOwnAllocations own;
    ++gCallbacks;
    CALLFUZZ_RULE(epoch == gEpoch, "a try's outcome came from a pool that is gone");
    TTicket &t = gTickets[ticket];
    CALLFUZZ_RULE(t.Live, "a try's outcome came after another try or its cancel");
    CALLFUZZ_RULE(!t.Done, "a try's outcome came twice");
    t.Done = true;
    if (ALoaded) gTried = t.File;
    if (!t.Unreadable.empty()) CALLFUZZ_RULE(!ALoaded, t.File + " tried, said unreadable: " + t.Unreadable);
    Deed(nullptr, true);
  });
  CALLFUZZ_RULE(!gTickets[ticket].Done, "a try's outcome came before TryRecording returned");
}

// Half the time a KRV1 recording that plays, whole or damaged (the first five), so that what a load makes is met
// often.
const TFile &PickFile() {
  return gFiles[size_t(gIn->Pick(gIn->Bool() ? 5 : int(gFiles.size())))];
}

TSink *PickSink() { return gIn->Nil() ? nullptr : &gSinks[gIn->Pick(kSinks)]; }

// What a callback does, on the player it concerns (nil: none).
void Deed(TPlayer *APlayer, bool AMayRaise) {
  if (gQuiet || gDepth >= kMaxDepth || !gIn) return;
  const TDeed deed = PickDeed(*gIn);
  if (deed == TDeed::Nothing) return;
  TTrail::Note(std::string("  deed: ") + DeedName(deed));
  RunAsCaller(gDepth, [&] {
    std::vector<TPlayer *> all = AllPlayers();
    TPlayer *other = all.empty() ? nullptr : all[size_t(gIn->Pick(int(all.size())))];
    switch (deed) {
    case TDeed::ReadBack:
      for (TPlayer *p : all) {
        p->Player->GetPosition();
        p->Player->GetDuration();
        p->Player->GetRate();
      }
      // As a box's event loop does.
      RunTasks(gIn->Pick(8));
      break;
    case TDeed::RemoveOther:
      if (other) ResetPlayer(*other);
      break;
    case TDeed::RemoveSelf:
      if (APlayer) ResetPlayer(*APlayer);
      break;
    case TDeed::DropOwner:
      if (gIn->Bool())
        EndLone();
      else if (gPool)
        EndPool();
      break;
    case TDeed::AddEntry:
      if ((APlayer || other) && gLoads < kMaxLoads) LoadInto(APlayer ? *APlayer : *other, PickFile(), PickSink());
      break;
    case TDeed::Raise:
      if (AMayRaise) throw TDeedRaise();
      break;
    case TDeed::Reenter:
      if (APlayer) {
        switch (gIn->Pick(4)) {
        case 0: APlayer->Player->Start(); break;
        case 1: APlayer->Player->Stop(); break;
        case 2: APlayer->Player->SetPosition(gIn->IntIn(0, 5000)); break;
        default: APlayer->Player->StepForward(1); break;
        }
      }
      break;
    default: break;
    }
  });
}

void CheckFrame(const TZRPlayerFramePtr &AFrame) {
  if (!AFrame) return;
  CALLFUZZ_RULE(AFrame->Width > 0 && AFrame->Height > 0 && AFrame->Bits,
                "a picture of " + std::to_string(AFrame->Width) + " x " + std::to_string(AFrame->Height));
  CALLFUZZ_RULE(AFrame->Stride >= AFrame->Width * 4, "a picture's lines are shorter than its width");
  // Its first and last byte are there (the sanitizer says where they are not).
  volatile uint8_t sum = AFrame->Bits[0];
  sum = uint8_t(sum + AFrame->Bits[size_t(AFrame->Height - 1) * size_t(AFrame->Stride) + size_t(AFrame->Width) * 4 - 1]);
  (void)sum;
}

void TSink::FrameReady() {
  ++gCallbacks;
  TPlayer *mine = nullptr;
  {
    TOwnAllocations own;
    for (TPlayer *p : AllPlayers())
      if (p->Sink == this) mine = p;
  }
  CALLFUZZ_RULE(mine != nullptr, "a sink that no player has any more was told of a picture");
  ++Pictures;
  {
    TOwnAllocations own;
    CheckFrame(mine->Player->TakeFrame());
  }
  Deed(mine, true);
}

// ---- The calls ----------------------------------------------------------------------------------------------

TPlayer *PickPlayer() {
  std::vector<TPlayer *> all = AllPlayers();
  if (all.empty()) return nullptr;
  return all[size_t(gIn->Pick(int(all.size())))];
}

// Whether any load, change or try is still pending.
bool Pending() {
  for (TPlayer *p : AllPlayers())
    if (p->Player->GetState() == TZRPlayerGraphState::Loading || p->Player->Settling()) return true;
  if (gTryTicket) {
    const TTicket &t = gTickets[gTryTicket];
    if (t.Live && !t.Done) return true;
  }
  return false;
}

// Runs the GUI's tasks until nothing is pending, within the program's bound.
void Settle() {
  OpenGates();
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  for (;;) {
    RunTasks();
    if (!Pending()) return;
    if (std::chrono::steady_clock::now() > deadline) {
      std::string what;
      for (TPlayer *p : AllPlayers()) what += " [" + PlayerState(p->Player) + "]";
      Violation(__FILE__, __LINE__, "something is still pending once its bound has passed:" + what);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NewPool() {
  if (gPool) EndPool();
  const uint64_t epoch = gEpoch;
  TTrail::Note("new pool");
  gPool = std::make_unique<TZRMediaPlayerMgr>(TZRPlayerPoolConfig{
      Poster(),
      [epoch](IZRAviPlayer &APlayer) {
        ++gCallbacks;
        CALLFUZZ_RULE(epoch == gEpoch, "a completion event came from a pool that is gone");
        TPlayer *p = Find(&APlayer);
        CALLFUZZ_RULE(p != nullptr, "a completion event came for a player the pool does not hand out");
        ++p->Completions;
        Deed(p, true);
      },
      "VMR", [](int32_t AInstance) { return "instance " + std::to_string(AInstance); }});
  CALLFUZZ_RULE(gPool->PlayerCount() == 0, "a new pool hands out players");
}

void NewLone() {
  EndLone();
  TTrail::Note("a player of its own");
  gLone = std::make_unique<TPlayer>();
  gLone->Own = std::make_unique<TZRAviPlayer>(Poster(), nullptr, "");
  gLone->Player = gLone->Real = gLone->Own.get();
  TPlayer *lone = gLone.get();
  gLone->Real->SetOnComplete([lone](IZRAviPlayer &APlayer) {
    ++gCallbacks;
    CALLFUZZ_RULE(gLone.get() == lone && &APlayer == lone->Player, "a completion event of a player that is gone");
    ++lone->Completions;
    Deed(lone, true);
  });
  if (gIn->Bool()) gLone->Real->SetDamageNotes(std::make_shared<TZRDamageNotes>());
  if (gIn->Bool()) gLone->Real->SetCaptionSource([](int32_t) { return std::string("caption"); });
}

void PoolCall() {
  if (!gPool) {
    NewPool();
    return;
  }
  switch (gIn->Pick(8)) {
  case 0: {
    IZRAviPlayer *got = nullptr;
    const size_t handed = gPlayers.size();
    Checked(*gIn, "pool GetPlayer", TExpect::Takes, PoolState, [&] { got = gPool->GetPlayer(); });
    TOwnAllocations own;
    CALLFUZZ_RULE((got == nullptr) == (int(handed) >= gPool->Capacity()), "GetPlayer with " +
                                                                                std::to_string(handed) + " handed out");
    if (got) {
      CALLFUZZ_RULE(!Find(got), "GetPlayer handed out a player twice");
      CALLFUZZ_RULE(got->GetState() == TZRPlayerGraphState::Uninitialised, "GetPlayer handed out a player "
                                                                            "that holds a recording");
      auto p = std::make_unique<TPlayer>();
      p->Player = got;
      p->Real = static_cast<TZRAviPlayer *>(got);
      gPlayers.push_back(std::move(p));
    }
    break;
  }
  case 1:
    TTrail::Note("pool Reset");
    ResetPool();
    break;
  case 2: {
    const TFile &f = PickFile();
    std::string said;
    const TOutcome r = Checked(*gIn, ("pool UnreadableRecording " + f.Name).c_str(), TExpect::Takes, PoolState,
                               [&] { said = gPool->UnreadableRecording(f.Path); });
    // A call that ran out of memory said nothing; what it would have said is checked when it answers.
    if (r.Raised) break;
    TOwnAllocations own;
    if (f.Name == "missing.avi" || f.Name == "no name")
      CALLFUZZ_RULE(said.rfind("File not found !\n", 0) == 0, f.Name + ": " + said);
    else if (f.Name == "folder.avi" || f.Name == "empty.avi" || f.Name == "broken.avi" || f.Name == "text.avi")
      CALLFUZZ_RULE(said.rfind("Error opening video !\n" + f.Path + "\n", 0) == 0, f.Name + ": " + said);
    else if (f.Name == "camera1" || f.Name == "camera2" || f.Name == "mpeg4.avi" || f.Name == "two-audio.mp4")
      CALLFUZZ_RULE(said.empty(), f.Name + ": " + said);
    break;
  }
  case 3:
    if (gLoads >= kMaxLoads || !gPool->CanTryRecordings()) break;
    {
      const TFile &f = PickFile();
      TTrail::Note("pool TryRecording " + f.Name);
      TryInPool(f);
    }
    break;
  case 4:
    TTrail::Note("pool CancelTry");
    if (gTryTicket) Drop(gTryTicket);
    gTried.clear();
    gPool->CancelTry();
    break;
  case 5: {
    const TFile &f = gIn->Bool() || gTried.empty() ? PickFile() : TFile{"the file tried", gTried};
    IZRAviPlayer *got = nullptr;
    const std::string tried = gTried;
    Checked(*gIn, ("pool TakeTriedPlayer " + f.Name).c_str(), TExpect::Takes, PoolState,
            [&] { got = gPool->TakeTriedPlayer(f.Path); });
    TOwnAllocations own;
    const bool held = !tried.empty() && tried == f.Path && int(gPlayers.size()) < gPool->Capacity();
    CALLFUZZ_RULE((got != nullptr) == held, std::string("TakeTriedPlayer ") + (got ? "gave" : "gave no") +
                                                " player, the try " + (held ? "held " : "held no ") + f.Path);
    if (got) {
      gTried.clear();
      gTryTicket = 0;
      CALLFUZZ_RULE(!Find(got), "TakeTriedPlayer handed out a player twice");
      CALLFUZZ_RULE(got->GetState() == TZRPlayerGraphState::Paused, "the player tried is " +
                                                                        StateName(got->GetState()));
      auto p = std::make_unique<TPlayer>();
      p->Player = got;
      p->Real = static_cast<TZRAviPlayer *>(got);
      gPlayers.push_back(std::move(p));
    }
    break;
  }
  case 6:
    TTrail::Note("end the pool");
    EndPool();
    break;
  default:
    NewPool();
    break;
  }
}

// The players of the pool sought to one place, settled, and started together: they play on one base time.
void TogetherCall() {
  std::vector<TPlayer *> loaded;
  for (auto &p : gPlayers)
    if (Loaded(p->Player)) loaded.push_back(p.get());
  if (loaded.empty()) return;
  const int32_t place = gIn->IntIn(0, 4000);
  TTrail::Note("seek and start together at " + std::to_string(place));
  // The callbacks do nothing meanwhile: the players stay.
  TQuiet quiet;
  for (TPlayer *p : loaded) {
    if (p->Player->GetState() == TZRPlayerGraphState::Playing) p->Player->Pause();
    p->Player->SetPosition(place);
  }
  Settle();
  for (TPlayer *p : loaded)
    if (!Loaded(p->Player) || p->Player->Settling()) return; // a box of the seek said why
  for (TPlayer *p : loaded) p->Player->Cue();
  Settle();
  std::vector<TPlayer *> started;
  for (TPlayer *p : loaded) {
    if (!Loaded(p->Player) || p->Player->HeldAtDamage()) continue;
    p->Player->Start();
    if (p->Player->GetState() == TZRPlayerGraphState::Playing && !p->Player->Settling() && !p->Player->HeldAtDamage())
      started.push_back(p);
  }
  for (TPlayer *p : started)
    CALLFUZZ_RULE(p->Real->PipelineBaseTime() == started.front()->Real->PipelineBaseTime(),
                  "players started together play on base times of their own");
}

int gPlays = 0;               // plays to the end this input
constexpr int kMaxPlays = 2; // each waits for the rest of a recording

// Whether the recording at APath plays whole to its end (a damaged one may hold at its damage).
bool PlaysWhole(const std::string &APath) {
  for (const TFile &f : gFiles)
    if (f.Path == APath)
      return f.Name == "camera1" || f.Name == "camera2" || f.Name == "mpeg4.avi" || f.Name == "two-audio.mp4";
  return false;
}

// A loaded recording that plays whole, sought a little before its end and started: it plays from there, and its
// completion comes once the rest has played, within the program's bound; meanwhile a sink sees its pictures
// and the player's place moves on from where it was sought.
void PlayToEnd(TPlayer &APlayer) {
  IZRAviPlayer *pl = APlayer.Player;
  const int32_t before = 100 * (1 + gIn->Pick(6)); // how long before the end it starts
  const auto ticket = gTickets.find(APlayer.Ticket);
  if (gPlays >= kMaxPlays || ticket == gTickets.end() || !ticket->second.Live || !ticket->second.Done ||
      !PlaysWhole(ticket->second.File) || !Loaded(pl) || pl->Settling() || pl->HeldAtDamage())
    return;
  const int32_t duration = pl->GetDuration();
  if (duration <= 0) return;
  ++gPlays;
  const int32_t from = std::max(0, duration - before);
  TTrail::Note("play to the end from " + std::to_string(from) + " of " + std::to_string(duration));
  // The callbacks do nothing meanwhile: the player stays and plays on. Its change has the default bound, so that
  // a bound the input chose does not cut the seek short.
  TQuiet quiet;
  APlayer.Real->SetChangeTimeoutMs(TZRAviPlayer::ChangeTimeoutMs);
  const size_t boxes = gBoxes.size();
  const uint64_t completions = APlayer.Completions;
  if (pl->GetState() == TZRPlayerGraphState::Playing) pl->Pause();
  pl->SetPosition(from);
  Settle();
  CALLFUZZ_RULE(gBoxes.size() == boxes && Loaded(pl) && !pl->HeldAtDamage(),
                "a seek before the end of a whole recording left the player " + PlayerState(pl));
  const int32_t sought = pl->GetPosition();
  const uint64_t pictures = APlayer.Sink ? APlayer.Sink->Pictures : 0;
  pl->Start();
  CALLFUZZ_RULE(pl->GetState() == TZRPlayerGraphState::Playing, "Start before the end left the player " +
                                                                     PlayerState(pl));
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  while (APlayer.Completions == completions) {
    RunTasks();
    if (std::chrono::steady_clock::now() > deadline)
      Violation(__FILE__, __LINE__, "a recording started " + std::to_string(duration - sought) +
                                        " ms before its end did not complete within the bound: " + PlayerState(pl));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CALLFUZZ_RULE(gBoxes.size() == boxes, "a whole recording played to its end with a box: " + gBoxes.back());
  const int32_t at = pl->GetPosition();
  CALLFUZZ_RULE(at >= sought && at <= duration + 1000, "a recording sought to " + std::to_string(sought) +
                                                           " completed at " + std::to_string(at) + " of " +
                                                           std::to_string(duration));
  // (Faster, only key frames show, and none may lie in what is left.)
  if (APlayer.Sink && sought + 200 < duration && pl->GetRate() <= 1)
    CALLFUZZ_RULE(APlayer.Sink->Pictures > pictures, "a recording played to its end gave its sink no picture");
}

TZRPlaybackClock *gClock = nullptr;
int gClockPlaying = 0;
std::optional<uint64_t> gClockBase; // the group's, once a player joined

void ClockCall() {
  if (!gClock) gClock = new TZRPlaybackClock;
  TZRPlaybackClock &c = *gClock;
  switch (gIn->Pick(3)) {
  case 0: {
    const uint64_t before = c.Now();
    // Where the group's running time is now, give or take: with the others when near it.
    const bool near = gClockPlaying > 0 && gClockBase && *gClockBase <= before && gIn->Bool();
    const uint64_t running =
        near ? before - *gClockBase : uint64_t(gIn->Int64()) & ((uint64_t(1) << 62) - 1);
    TTrail::Note("clock Join " + std::to_string(running));
    const uint64_t base = c.Join(running);
    const uint64_t after = c.Now();
    CALLFUZZ_RULE(base <= after, "a base time ahead of the clock");
    if (near && after - before < TZRPlaybackClock::JoinTolerance / 4)
      CALLFUZZ_RULE(base == *gClockBase, "a player that joins the group near its time plays on a base of its own");
    gClockBase = base;
    ++gClockPlaying;
    break;
  }
  case 1:
    TTrail::Note("clock Leave");
    c.Leave();
    if (gClockPlaying > 0) --gClockPlaying;
    break;
  default:
    TTrail::Note("clock Rejoin");
    c.Rejoin();
    ++gClockPlaying;
    break;
  }
}

void PlayerCall() {
  TPlayer *pp = PickPlayer();
  if (!pp) {
    if (gPool && gIn->Bool()) {
      if (IZRAviPlayer *got = gPool->GetPlayer()) {
        auto p = std::make_unique<TPlayer>();
        p->Player = got;
        p->Real = static_cast<TZRAviPlayer *>(got);
        gPlayers.push_back(std::move(p));
        TTrail::Note("pool GetPlayer");
      }
    } else {
      NewLone();
    }
    return;
  }
  TPlayer &p = *pp;
  IZRAviPlayer *pl = p.Player;
  // A deed may end the player within the call.
  const auto state = [pl] { return Find(pl) ? PlayerState(pl) : std::string("gone"); };
  const uint64_t callbacks = gCallbacks;
  const TZRPlayerGraphState before = pl->GetState();
  // Whether a callback ran within the call (its deeds may have changed anything).
  const auto quietCall = [&] { return gCallbacks == callbacks && Find(pl) == &p; };
  switch (gIn->Pick(24)) {
  case 0:
  case 1: {
    if (gLoads >= kMaxLoads) break;
    const TFile &f = PickFile();
    TSink *sink = PickSink();
    Checked(*gIn, ("Load " + f.Name).c_str(), TExpect::Takes, state, [&] { LoadInto(p, f, sink); });
    break;
  }
  case 2: {
    TSink *sink = PickSink();
    Checked(*gIn, "SetFrameSink", TExpect::Takes, state, [&] { pl->SetFrameSink(sink); });
    p.Sink = sink;
    break;
  }
  case 3: {
    TZRPlayerFramePtr f;
    Checked(*gIn, "TakeFrame", TExpect::Takes, state, [&] { f = pl->TakeFrame(); });
    CheckFrame(f);
    break;
  }
  case 4: {
    const size_t boxes = gBoxes.size();
    Checked(*gIn, "Start", TExpect::Takes, state, [&] { pl->Start(); });
    // It plays (or will, once the picture it plays from has come), unless a box said why not.
    if (quietCall() && gBoxes.size() == boxes)
      CALLFUZZ_RULE(pl->GetState() == (Loaded(pl) || before == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Playing
                                                                                           : before),
                    "Start made a player " + StateName(before) + " " + StateName(pl->GetState()));
    break;
  }
  case 5:
    Checked(*gIn, "Stop", TExpect::Takes, state, [&] { pl->Stop(); });
    if (quietCall())
      CALLFUZZ_RULE(pl->GetState() == (Loaded(pl) ? TZRPlayerGraphState::Stopped : before),
                    "Stop left the player " + StateName(pl->GetState()));
    break;
  case 6: {
    const size_t boxes = gBoxes.size();
    Checked(*gIn, "Pause", TExpect::Takes, state, [&] { pl->Pause(); });
    if (quietCall() && gBoxes.size() == boxes) {
      const TZRPlayerGraphState want = before == TZRPlayerGraphState::Playing  ? TZRPlayerGraphState::Paused
                                       : before == TZRPlayerGraphState::Paused ? TZRPlayerGraphState::Playing
                                                                               : before;
      CALLFUZZ_RULE(pl->GetState() == want,
                    "Pause made a player " + StateName(before) + " " + StateName(pl->GetState()));
    }
    break;
  }
  case 7:
    Checked(*gIn, "Reset", TExpect::Takes, state, [&] { ResetPlayer(p); });
    if (Find(pl) != &p) break;
    CALLFUZZ_RULE(pl->GetState() == TZRPlayerGraphState::Uninitialised, "Reset left the player " +
                                                                             StateName(pl->GetState()));
    CALLFUZZ_RULE(pl->GetFilterList().empty() && !pl->Settling() && !pl->HeldAtDamage(),
                  "Reset left something of the recording");
    break;
  case 8: {
    const int32_t place = gIn->IntIn(-1000, 6000);
    Checked(*gIn, ("SetPosition " + std::to_string(place)).c_str(), TExpect::Takes, state,
            [&] { pl->SetPosition(place); });
    if (quietCall() && Loaded(pl))
      CALLFUZZ_RULE(pl->GetState() == (before == TZRPlayerGraphState::Playing ? TZRPlayerGraphState::Playing
                                                                              : TZRPlayerGraphState::Paused),
                    "a seek made a player " + StateName(before) + " " + StateName(pl->GetState()));
    break;
  }
  case 9: {
    const int32_t count = gIn->IntIn(-1, 5);
    const bool steps = pl->HasStepControl() && count > 0 && !pl->HeldAtDamage();
    Checked(*gIn, ("StepForward " + std::to_string(count)).c_str(), TExpect::Takes, state,
            [&] { pl->StepForward(count); });
    if (quietCall() && Loaded(pl))
      CALLFUZZ_RULE(pl->GetState() == (before == TZRPlayerGraphState::Stopped && steps ? TZRPlayerGraphState::Paused
                                                                                        : before),
                    "a step made a player " + StateName(before) + " " + StateName(pl->GetState()));
    break;
  }
  case 10:
    Checked(*gIn, "Cue", TExpect::Takes, state, [&] { pl->Cue(); });
    if (quietCall()) CALLFUZZ_RULE(pl->GetState() == before, "Cue changed the player's state");
    break;
  case 11: {
    static const double rates[] = {1, 2, 4, 4.5, 8, 16, 0.5, 0, -1, 1e-300, 1e300, 17};
    const double rate = gIn->Bool() ? gIn->PickOf(rates) : gIn->Float();
    double got = 0;
    Checked(*gIn, ("SetRate " + std::to_string(rate)).c_str(), TExpect::Takes, state, [&] { got = pl->SetRate(rate); });
    CALLFUZZ_RULE(std::isfinite(got) && got > 0, "SetRate answered " + std::to_string(got));
    break;
  }
  case 12: {
    const int32_t volume = gIn->Int();
    Checked(*gIn, ("SetVolume " + std::to_string(volume)).c_str(), TExpect::Takes, state,
            [&] { pl->SetVolume(volume); });
    const double linear = p.Real->GetLinearVolume();
    CALLFUZZ_RULE(linear >= 1e-5 * (1 - 1e-9) && linear <= 1, "a volume of " + std::to_string(linear));
    const double of = TZRAviPlayer::LinearVolume(volume);
    CALLFUZZ_RULE(of >= 1e-5 * (1 - 1e-9) && of <= 1, "LinearVolume gave " + std::to_string(of));
    break;
  }
  case 13: {
    std::vector<TZRAudioStreamInfo> streams;
    Checked(*gIn, "GetAudioStreams", TExpect::Takes, state, [&] { streams = pl->GetAudioStreams(); });
    CALLFUZZ_RULE(streams.empty() != pl->HasAudioStreamSelector() || (streams.empty() && !Loaded(pl)),
                  "audio streams without a selector, or a selector without streams");
    for (size_t i = 0; i < streams.size(); ++i) {
      CALLFUZZ_RULE(streams[i].Index == int32_t(i) && !streams[i].Name.empty(), "an audio stream without a name");
      for (size_t j = 0; j < i; ++j)
        CALLFUZZ_RULE(streams[i].Name != streams[j].Name, "two audio streams named " + streams[i].Name);
    }
    break;
  }
  case 14: {
    const int32_t index = gIn->IntIn(-1, 3);
    const int32_t was = pl->SelectedAudioStream();
    const size_t count = pl->HasAudioStreamSelector() ? pl->GetAudioStreams().size() : 0;
    Checked(*gIn, ("SelectAudioStream " + std::to_string(index)).c_str(), TExpect::Takes, state,
            [&] { pl->SelectAudioStream(index); });
    CALLFUZZ_RULE(pl->SelectedAudioStream() == (index >= 0 && size_t(index) < count ? index : was),
                  "SelectAudioStream " + std::to_string(index) + " chose " + std::to_string(pl->SelectedAudioStream()));
    break;
  }
  case 15: {
    TOwnAllocations own;
    TTrail::Note("readings");
    const int32_t position = pl->GetPosition(), duration = pl->GetDuration();
    CALLFUZZ_RULE(position >= 0 && duration >= 0, "a negative position or length");
    if (duration > 0 && Loaded(pl))
      CALLFUZZ_RULE(position <= duration + 1000, "a position of " + std::to_string(position) + " in a recording of " +
                                                     std::to_string(duration));
    const double fps = pl->GetFPS();
    CALLFUZZ_RULE(fps == 0 || (fps >= 0.5 && fps < 120), "a frame rate of " + std::to_string(fps));
    const double rate = pl->GetRate();
    CALLFUZZ_RULE(std::isfinite(rate), "a rate of " + std::to_string(rate));
    if (!pl->IsQVDCodec()) CALLFUZZ_RULE(pl->CodecInstanceIndex() == -1, "an instance of a codec that decodes nothing");
    pl->GetStats();
    const std::string filters = pl->GetFilterList();
    if (!Loaded(pl)) CALLFUZZ_RULE(filters.empty(), "filters of a player without a recording");
    else CALLFUZZ_RULE(filters.rfind("[1]: ", 0) == 0 && filters.size() >= 2 &&
                           filters.compare(filters.size() - 2, 2, "\r\n") == 0,
                       "a filter list of " + filters);
    p.Real->IsMuted();
    if (GstClock *c = p.Real->PipelineClock()) gst_object_unref(c);
    if (GstElement *e = p.Real->Pipeline()) gst_object_unref(e);
    if (GstElement *e = p.Real->VideoSink()) gst_object_unref(e);
    if (GstElement *e = p.Real->AudioSink()) gst_object_unref(e);
    p.Real->PipelineBaseTime();
    CALLFUZZ_RULE(!TZRAviPlayer::ChangeTimeoutText(gIn->Int()).empty(), "no words for a change's bound");
    break;
  }
  case 16: {
    static const int32_t bounds[] = {1, 20, 200, 1000, 3000, TZRAviPlayer::ChangeTimeoutMs};
    const int32_t ms = gIn->PickOf(bounds);
    TTrail::Note("SetChangeTimeoutMs " + std::to_string(ms));
    p.Real->SetChangeTimeoutMs(ms);
    break;
  }
  case 17: {
    TTrail::Note("SetOnSettled");
    const uint64_t epoch = gEpoch;
    const bool lone = &p == gLone.get();
    if (gIn->Nil())
      pl->SetOnSettled(nullptr);
    else
      pl->SetOnSettled([pl, epoch, lone] {
        ++gCallbacks;
        TPlayer *me = Find(pl);
        CALLFUZZ_RULE(me && (lone || epoch == gEpoch), "a settled event of a player that is gone");
        CALLFUZZ_RULE(!pl->Settling(), "a settled event while settling");
        Deed(me, true);
      });
    break;
  }
  case 18:
    // A picture held back on its way to the sink, as a slow decoder holds it: no call waits for it.
    if (Loaded(pl) && !p.Gate) {
      TTrail::Note("hold pictures back");
      p.Gate = std::make_unique<viewer_test::TPictureGate>(*p.Real);
    }
    break;
  case 19:
    TTrail::Note("run " + std::to_string(gIn->Pick(16)) + " tasks");
    RunTasks(gIn->Pick(16));
    break;
  case 20:
    TTrail::Note("settle");
    Settle();
    break;
  case 21:
    if (&p == gLone.get()) {
      TTrail::Note("end the player of its own");
      EndLone();
    } else {
      TogetherCall();
    }
    break;
  case 23:
    PlayToEnd(p);
    break;
  default:
    // Time passes on the streaming threads: pictures come, the recording plays on, a bound is crossed.
    TTrail::Note("let time pass");
    for (int i = gIn->Pick(8); i >= 0; --i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      RunTasks();
    }
    break;
  }
}

void CheckAll() {
  TOwnAllocations own;
  if (gPool) {
    CALLFUZZ_RULE(gPool->PlayerCount() == int32_t(gPlayers.size()),
                  "the pool counts " + std::to_string(gPool->PlayerCount()) + " players handed out, not " +
                      std::to_string(gPlayers.size()));
    CALLFUZZ_RULE(gPool->Capacity() == TZRMediaPlayerMgr::PoolSize, "a pool of " + std::to_string(gPool->Capacity()));
  }
  for (TPlayer *p : AllPlayers()) {
    const int s = int(p->Player->GetState());
    CALLFUZZ_RULE(s >= 0 && s <= int(TZRPlayerGraphState::Playing), "a state of " + std::to_string(s));
  }
}

void EndInput() {
  Settle();
  const uint64_t callbacks = gCallbacks;
  EndLone();
  if (gPool) EndPool();
  // Nothing of the players that are gone reaches the program.
  RunTasks();
  CALLFUZZ_RULE(gCallbacks == callbacks, "a callback came after the players were gone");
  gTickets.clear();
  gTryTicket = 0;
  gTried.clear();
  delete gClock;
  gClock = nullptr;
  gClockPlaying = 0;
  gClockBase.reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // GStreamer, its plugins and the media libraries under them do not survive a failed malloc.
  OnlyNewMayFail();
  MakeRecordings();
  for (int i = 0; i < kSinks; ++i) gSinks[i].Index = i;
  SetMessageDlgSink([](const std::string &AMsg, TMsgDlgType, TMsgDlgButtons) {
    {
      TOwnAllocations own;
      ++gCallbacks;
      gBoxes.push_back(AMsg);
      TTrail::Note("  a box: " + AMsg.substr(0, 160));
    }
    // A box runs an event loop: whatever the user's world does meanwhile.
    Deed(nullptr, false);
    return mrOk;
  });
  // GStreamer readied once, as the program does it.
  TZRMediaPlayerMgr(TZRPlayerPoolConfig{[](std::function<void()>) {}, nullptr, "", nullptr});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TChoices in(AData, ASize);
  gIn = &in;
  gDepth = 0;
  gLoads = 0;
  gPlays = 0;
  gBoxes.clear();
  TTrail::Clear();
  ResetBudget();
  NewPool();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    switch (in.Pick(8)) {
    case 0:
    case 1: PoolCall(); break;
    case 2: ClockCall(); break;
    default: PlayerCall(); break;
    }
    CheckAll();
  }
  EndInput();
  gIn = nullptr;
  return 0;
}
