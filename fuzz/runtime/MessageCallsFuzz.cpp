// Thread message queues and message-only windows, driven by calls an input chooses on three threads of its own
// (each made for the input and ended with it) and on the input's thread, against a model of what every queue
// holds and what every window's procedure was given.
//
// The model keeps, per thread: whether it has a queue (and whether that queue ended), its posted messages in
// order with their times on the units' clock, the quit request, the kinds of message that arrived since it last
// looked, the sends waiting for it, its send-wait hook and whether a wake is pending; per window: its owner,
// whether it lives, and how often its procedure ran. Every call is held to it:
// - a peek delivers every waiting send first (each sender gets the procedure's answer, or 0 with the error the
//   failure names) and then hands out the first posted message that passes the filters, or the quit request;
// - a post, a dispatch, a destroy and a send to a window that is gone, a thread without a queue, a window of
//   another thread or a full queue fail with the error that says so, and change nothing;
// - a send to another thread's window waits until that thread takes it; while it waits, the sender answers
//   the sends addressed to its own windows and runs its hook when woken; a wait the model says must end and
//   that does not within a deadline is a finding named so, never libFuzzer's time limit;
// - the queue status shows what the queue holds now and what arrived since it was last asked;
// - a thread whose queue ends loses its windows, its posted messages and its hook, and its waiting senders are
//   answered.
// A procedure does what the message's lParam says: answer, take the default handling, raise, destroy its
// window, or send to itself. It never raises inside a send wait of its thread: a sender that a procedure
// leaves by raising leaves its own message behind with nobody waiting, a case this program does not model.
//
// The threads are thread objects: each finds itself as the current thread, answers how many commands its
// body ran, and holds the raise that ended its body when the input ends it so.
// The input also names the threads for the kernel, whose name is cut to 15 bytes at a character's boundary.
//
// Every input starts from fresh threads with no queue, no window and the clock at one value, and ends with
// every thread freed, so no queue or window outlives it and a finding replays alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "platform/win/WinTypes.h"

namespace {
using namespace callfuzz;

// How long a call the model says must end may take before it is a finding: generous, and within the ten
// seconds libFuzzer gives an input.
constexpr auto kStuck = std::chrono::seconds(6);
constexpr int kThreads = 3;
constexpr int kSlots = 6;
constexpr int kSteps = 160;
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

std::string Str(uint64_t AValue) { return std::to_string(AValue); }

// ---- What the procedures and hooks saw (written on the windows' threads) -----------------------------------

std::mutex gSeenLock;
int gCalls[kSlots];                   // procedure calls per window slot
bool gDestroyedInProc[kSlots];        // the procedure destroyed its window
int gHookRuns[kThreads];              // runs of each thread's hooks
DWORD gThreadIds[kThreads];           // the threads' ids, for the rule that a procedure runs on its owner
int gOwnerOf[kSlots];                 // the slot's owner, set before its window is made
HWND gHandles[kSlots];                // the slot's window, set once made
thread_local bool tInCrossSend = false; // the thread waits in a send to another thread's window

// The answer a procedure gives for a message it answers itself.
LRESULT Answer(int ASlot, UINT AMsg, WPARAM AW, LPARAM AL) {
  return LRESULT(uint64_t(AW) * 31u + uint64_t(AMsg) * 7u + uint64_t(ASlot) + (uint64_t(AL) >> 3));
}

enum TProcDeed { pdDefault = 3, pdRaise = 4, pdDestroy = 5, pdReenter = 6 };
int DeedOf(LPARAM AL) { return int(uint64_t(AL) & 7u); }

// AWnd is the window the procedure is called for, or null where the caller does not say (a method).
LRESULT Procedure(int ASlot, HWND AWnd, UINT AMsg, WPARAM AW, LPARAM AL) {
  // The procedure is the program's: none of its allocations (its raise's among them) is the one that fails.
  TOwnAllocations own;
  {
    std::lock_guard g(gSeenLock);
    ++gCalls[ASlot];
    CALLFUZZ_RULE(GetCurrentThreadId() == gThreadIds[gOwnerOf[ASlot]],
                  "window " + Str(ASlot) + "'s procedure ran on another thread than its owner");
    CALLFUZZ_RULE(!AWnd || AWnd == gHandles[ASlot], "window " + Str(ASlot) + "'s procedure was given another window");
    AWnd = gHandles[ASlot];
  }
  switch (DeedOf(AL)) {
  case pdDefault: {
    const LRESULT r = DefWindowProc(AWnd, AMsg, AW, AL);
    CALLFUZZ_RULE(r == 0, "DefWindowProc answered " + Str(uint64_t(r)));
    return r;
  }
  case pdRaise:
    if (!tInCrossSend) throw TDeedRaise();
    break;
  case pdDestroy: {
    // Only the owner calls the procedure and only while the window lives, so this destroy must be taken.
    const BOOL ok = DestroyWindow(AWnd);
    CALLFUZZ_RULE(ok == TRUE, "a procedure could not destroy its own window");
    CALLFUZZ_RULE(!IsWindow(AWnd), "a window destroyed by its procedure still shows");
    std::lock_guard g(gSeenLock);
    gDestroyedInProc[ASlot] = true;
    break;
  }
  case pdReenter: {
    // A send to a window of the calling thread calls the procedure at once, inside this one.
    const LPARAM inner = LPARAM(uint64_t(AL) & ~uint64_t(7));
    const LRESULT r = SendMessage(AWnd, AMsg + 1, AW, inner);
    CALLFUZZ_RULE(r == Answer(ASlot, AMsg + 1, AW, inner), "a send from a procedure to its own window answered " +
                                                                Str(uint64_t(r)));
    break;
  }
  default: break;
  }
  return Answer(ASlot, AMsg, AW, AL);
}

// A hook the program sets, told apart from the others by its number.
struct THook {
  int Thread = 0;
  int Id = 0;
  void operator()() const {
    TOwnAllocations own;
    std::lock_guard g(gSeenLock);
    ++gHookRuns[Thread];
  }
};
int HookId(const TSendWaitHook &AHook) {
  if (!AHook) return 0;
  const THook *h = AHook.target<THook>();
  return h ? h->Id : -1;
}

// ---- The threads --------------------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()> &ASign);

// One of the input's threads: a thread object whose body runs the commands the input hands it one at a time,
// and answers how many it ran. It ends when told to, by returning or by raising as the input chose.
class TPuppet : public TThread {
public:
  explicit TPuppet(int AIndex) : TThread(false), FIndex(AIndex) {}
  // Waits until the body runs, so that its thread's id is known to the procedures.
  void AwaitRunning() {
    std::unique_lock g(FLock);
    if (!FChanged.wait_for(g, kStuck, [&] { return FRunning; }))
      Violation(__FILE__, __LINE__, "thread " + Str(FIndex) + " did not start");
  }
  DWORD Id() const { return ThreadID(); }
  void Start(std::function<void()> ACmd) {
    std::lock_guard g(FLock);
    FCmd = std::move(ACmd);
    FBusy = true;
    FChanged.notify_all();
  }
  bool Busy() {
    std::lock_guard g(FLock);
    return FBusy;
  }
  // Waits for the command to end; one that does not end within the deadline is a finding.
  void Finish(const std::string &AStuck) {
    std::unique_lock g(FLock);
    if (!FChanged.wait_for(g, kStuck, [&] { return !FBusy; })) Violation(__FILE__, __LINE__, AStuck);
  }
  void Do(const std::string &AWhat, std::function<void()> ACmd) {
    Start(std::move(ACmd));
    Finish(AWhat + ": the call on thread " + Str(FIndex) + " did not end");
  }
  int Ran() const { return FRan; }
  // Ends the body, by a return or a raise, and checks what the thread object then tells of it.
  void End(bool ARaise) {
    {
      std::lock_guard g(FLock);
      FQuit = true;
      FRaise = ARaise;
      FChanged.notify_all();
    }
    if (!WaitUntil([&] { return Finished(); }))
      Violation(__FILE__, __LINE__, "thread " + Str(FIndex) + "'s body did not end when told to");
    const DWORD answer = TThread::WaitFor();
    CALLFUZZ_RULE(answer == DWORD(FRan) && ReturnValue() == answer,
                  "thread " + Str(FIndex) + " answers " + Str(answer) + " and holds " + Str(ReturnValue()) +
                      " where its body ran " + Str(FRan) + " commands");
    const std::exception_ptr fatal = FatalException();
    CALLFUZZ_RULE(bool(fatal) == ARaise, "thread " + Str(FIndex) + (ARaise ? " ended by a raise that it does not hold"
                                                                            : " holds a raise where it returned"));
    if (fatal) {
      bool ours = false;
      try {
        std::rethrow_exception(fatal);
      } catch (const TDeedRaise &) {
        ours = true;
      } catch (...) {
      }
      CALLFUZZ_RULE(ours, "thread " + Str(FIndex) + " holds another raise than the one that ended it");
    }
  }

protected:
  void Execute() override {
    CALLFUZZ_RULE(TThread::CurrentThread() == this, "a thread object's body does not find itself as the current thread");
    CALLFUZZ_RULE(GetCurrentThreadId() == ThreadID(), "a thread object's id is not its thread's");
    {
      std::lock_guard g(FLock);
      FRunning = true;
      FChanged.notify_all();
    }
    for (;;) {
      std::function<void()> cmd;
      {
        std::unique_lock g(FLock);
        FChanged.wait(g, [&] { return FBusy || FQuit; });
        if (FQuit && !FBusy) break;
        cmd = std::move(FCmd);
      }
      cmd();
      ++FRan;
      SetReturnValue(DWORD(FRan));
      std::lock_guard g(FLock);
      FBusy = false;
      FChanged.notify_all();
    }
    if (FRaise) throw TDeedRaise();
  }

private:
  int FIndex;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void()> FCmd;
  bool FBusy = false;
  bool FQuit = false;
  bool FRaise = false;
  bool FRunning = false;
  int FRan = 0;
};

bool WaitUntil(const std::function<bool()> &ASign) {
  const auto deadline = std::chrono::steady_clock::now() + kStuck;
  while (!ASign()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// ---- The model ----------------------------------------------------------------------------------------------

struct TPostedModel {
  HWND Wnd = nullptr;
  UINT Msg = 0;
  WPARAM W = 0;
  LPARAM L = 0;
  DWORD Time = 0;
};

struct TSentModel {
  int Sender = 0;
  int Slot = 0;
  UINT Msg = 0;
  WPARAM W = 0;
  LPARAM L = 0;
};

struct TQueueModel {
  bool Has = false, Ended = false;
  std::deque<TPostedModel> Posted;
  bool Quit = false;
  int QuitCode = 0;
  UINT Arrived = 0;
  std::deque<TSentModel> Sent;
  int Hook = 0; // 0: none
  bool HookPending = false;
  int HookRuns = 0;
  // Its own send that waits (the thread takes no calls meanwhile), and the answer that send must give.
  bool Blocked = false;
  int BlockedOn = -1; // the slot
  LRESULT Result = 0;
  DWORD Error = 0;
  bool Raised = false;
  bool Done = false;
  // The last message its peek handed out, for a dispatch.
  MSG Last{};
};

struct TWindowModel {
  HWND Handle = nullptr;
  int Owner = -1;
  bool Alive = false;
  int Calls = 0;
};

struct TWorld {
  std::vector<TThreadPtr<TPuppet>> Threads;
  bool EndByRaise[kThreads] = {};
  TQueueModel Q[kThreads];
  TWindowModel W[kSlots];
  TClock *Clock = nullptr;
  int NextHook = 1;
  bool Filled = false;
};

DWORD Now(TWorld &AW) { return DWORD(AW.Clock->Now()); }

std::string SlotName(int ASlot) { return "window " + Str(ASlot); }

// The window a call names: a slot's (living or gone), none, or one never made.
struct TTarget {
  int Slot = -1; // -1: not a slot's
  HWND Wnd = nullptr;
};
TTarget PickTarget(TChoices &AIn, TWorld &AW, bool AAllowNull) {
  const int k = AIn.Pick(8);
  if (k == 7 && AAllowNull) return {};
  if (k == 6) return {-1, reinterpret_cast<HWND>(uintptr_t(0x7ff0))}; // never a window
  const int slot = AIn.Pick(kSlots);
  return {slot, AW.W[slot].Handle};
}
bool Lives(const TWorld &AW, const TTarget &AT) { return AT.Slot >= 0 && AT.Wnd && AW.W[AT.Slot].Alive; }

const UINT kMsgs[] = {WM_NULL, WM_USER, WM_USER + 1, WM_USER + 7, 0x8000, 0xBFFF, 0xFFFF, WM_QUIT};
UINT PickMsg(TChoices &AIn) { return AIn.Chance(6) ? UINT(AIn.U16()) : AIn.PickOf(kMsgs); }
WPARAM PickW(TChoices &AIn) { return AIn.Chance(4) ? WPARAM(AIn.U64()) : WPARAM(AIn.Pick(5)); }
// The lParam carries the procedure's deed in its low bits.
LPARAM PickL(TChoices &AIn) { return LPARAM((uint64_t(AIn.Pick(6)) << 3) | uint64_t(AIn.Pick(8))); }

// ---- Model steps ---------------------------------------------------------------------------------------------

// Marks windows that procedures destroyed as gone, answering the sends that waited for them.
void AnswerSendsFor(TWorld &AW, int ASlot, std::vector<int> &AFinished);

void SyncDestroyed(TWorld &AW, std::vector<int> &AFinished) {
  for (int s = 0; s < kSlots; ++s) {
    bool destroyed;
    {
      std::lock_guard g(gSeenLock);
      destroyed = gDestroyedInProc[s];
      gDestroyedInProc[s] = false;
    }
    if (destroyed) {
      AW.W[s].Alive = false;
      AnswerSendsFor(AW, s, AFinished);
    }
  }
}

void Answered(TWorld &AW, int ASender, LRESULT AResult, DWORD AError, std::vector<int> &AFinished) {
  TQueueModel &q = AW.Q[ASender];
  q.Blocked = false;
  q.Done = true;
  q.Result = AResult;
  q.Error = AError;
  AFinished.push_back(ASender);
}

void AnswerSendsFor(TWorld &AW, int ASlot, std::vector<int> &AFinished) {
  TQueueModel &q = AW.Q[AW.W[ASlot].Owner];
  for (auto it = q.Sent.begin(); it != q.Sent.end();) {
    if (it->Slot != ASlot) {
      ++it;
      continue;
    }
    Answered(AW, it->Sender, 0, ERROR_INVALID_WINDOW_HANDLE, AFinished);
    it = q.Sent.erase(it);
  }
}

// What one procedure call does to the model: the calls it counts, its answer, and whether it raises.
struct TProcResult {
  LRESULT Result = 0;
  bool Raises = false;
};
TProcResult ModelProc(TWorld &AW, int ASlot, UINT AMsg, WPARAM AWp, LPARAM AL, bool AInCrossSend,
                      std::vector<int> &AFinished) {
  TWindowModel &w = AW.W[ASlot];
  ++w.Calls;
  switch (DeedOf(AL)) {
  case pdDefault: return {0, false};
  case pdRaise:
    if (!AInCrossSend) return {0, true};
    break;
  case pdDestroy:
    w.Alive = false;
    AnswerSendsFor(AW, ASlot, AFinished);
    break;
  case pdReenter: ++w.Calls; break;
  default: break;
  }
  return {Answer(ASlot, AMsg, AWp, AL), false};
}

// Delivers the sends waiting for thread AT, as its peek or its own send wait does. False when a procedure
// raised (the rest stay queued).
bool ModelDeliver(TWorld &AW, int AT, bool AInCrossSend, std::vector<int> &AFinished) {
  TQueueModel &q = AW.Q[AT];
  while (!q.Sent.empty()) {
    const TSentModel s = q.Sent.front();
    q.Sent.pop_front();
    const TWindowModel &w = AW.W[s.Slot];
    if (!w.Alive || w.Owner != AT) {
      Answered(AW, s.Sender, 0, ERROR_INVALID_WINDOW_HANDLE, AFinished);
      continue;
    }
    const TProcResult r = ModelProc(AW, s.Slot, s.Msg, s.W, s.L, AInCrossSend, AFinished);
    if (r.Raises) {
      Answered(AW, s.Sender, 0, ERROR_OPERATION_ABORTED, AFinished);
      return false;
    }
    Answered(AW, s.Sender, r.Result, 0, AFinished);
  }
  return true;
}

bool Passes(const TPostedModel &AM, HWND AWnd, UINT AMin, UINT AMax) {
  if (AM.Msg == WM_QUIT) return true;
  if (AWnd == kThreadOnly) {
    if (AM.Wnd) return false;
  } else if (AWnd && AM.Wnd != AWnd) {
    return false;
  }
  return (AMin == 0 && AMax == 0) || (AMin <= AM.Msg && AM.Msg <= AMax);
}

// Ends thread AT's queue in the model, as its end or EndMessageQueue does.
void ModelEnd(TWorld &AW, int AT, std::vector<int> &AFinished) {
  TQueueModel &q = AW.Q[AT];
  q.Ended = true;
  q.Posted.clear();
  q.Hook = 0;
  for (int s = 0; s < kSlots; ++s)
    if (AW.W[s].Owner == AT) AW.W[s].Alive = false;
  while (!q.Sent.empty()) {
    Answered(AW, q.Sent.front().Sender, 0, ERROR_INVALID_WINDOW_HANDLE, AFinished);
    q.Sent.pop_front();
  }
}

// ---- Checks --------------------------------------------------------------------------------------------------

// Every sender the model says was answered has ended its call with the answer the model gives.
struct TSendOutcome {
  LRESULT Result = 0;
  DWORD Error = 0;
  bool Raised = false;
  bool FailedAlloc = false;
  std::string What;
};
TSendOutcome gSend[kThreads];

void CheckFinished(TWorld &AW, const std::vector<int> &AFinished, const char *AWhen) {
  for (int t : AFinished) {
    AW.Threads[size_t(t)]->Finish(std::string(AWhen) + ": thread " + Str(t) +
                                  "'s send, which the model says was answered, did not end");
    TQueueModel &q = AW.Q[t];
    const TSendOutcome &o = gSend[t];
    CALLFUZZ_RULE(!o.Raised, std::string(AWhen) + ": thread " + Str(t) + "'s answered send raised " + o.What);
    CALLFUZZ_RULE(o.Result == q.Result, std::string(AWhen) + ": thread " + Str(t) + "'s send answered " +
                                            Str(uint64_t(o.Result)) + ", not " + Str(uint64_t(q.Result)));
    if (q.Error)
      CALLFUZZ_RULE(o.Error == q.Error, std::string(AWhen) + ": thread " + Str(t) + "'s send failed with " +
                                            Str(o.Error) + ", not " + Str(q.Error));
    q.Done = false;
  }
}

void CheckWindows(TWorld &AW, const char *AWhen) {
  {
    std::lock_guard g(gSeenLock);
    for (int s = 0; s < kSlots; ++s)
      CALLFUZZ_RULE(gCalls[s] == AW.W[s].Calls, std::string(AWhen) + ": " + SlotName(s) + "'s procedure ran " +
                                                   Str(gCalls[s]) + " times, not " + Str(AW.W[s].Calls));
    for (int t = 0; t < kThreads; ++t)
      CALLFUZZ_RULE(gHookRuns[t] == AW.Q[t].HookRuns, std::string(AWhen) + ": thread " + Str(t) + "'s hooks ran " +
                                                          Str(gHookRuns[t]) + " times, not " + Str(AW.Q[t].HookRuns));
  }
  for (int s = 0; s < kSlots; ++s) {
    const TWindowModel &w = AW.W[s];
    if (!w.Handle) continue;
    const bool alive = IsWindow(w.Handle) == TRUE;
    CALLFUZZ_RULE(alive == w.Alive, std::string(AWhen) + ": IsWindow of " + SlotName(s) + " says " +
                                        (alive ? "alive" : "gone"));
    DWORD pid = 0;
    const DWORD owner = GetWindowThreadProcessId(w.Handle, &pid);
    const DWORD due = w.Alive ? gThreadIds[w.Owner] : 0;
    CALLFUZZ_RULE(owner == due, std::string(AWhen) + ": " + SlotName(s) + "'s thread is " + Str(owner) + ", not " +
                                    Str(due));
    if (w.Alive) {
      CALLFUZZ_RULE(pid == GetCurrentProcessId(), "a window's process id is " + Str(pid));
      CALLFUZZ_RULE(GetWindowThreadProcessId(w.Handle, nullptr) == due, "the thread of a window without a pid");
    } else {
      CALLFUZZ_RULE(GetLastError() == ERROR_INVALID_WINDOW_HANDLE, "a gone window's thread failed with " +
                                                                       Str(GetLastError()));
    }
  }
}

// Hook runs the model is not sure of (a send answered while the sender might still have run its hook) are
// read: at most one more, and a run clears the pending wake.
void SettleHook(TWorld &AW, int AT) {
  TQueueModel &q = AW.Q[AT];
  int runs;
  {
    std::lock_guard g(gSeenLock);
    runs = gHookRuns[AT];
  }
  CALLFUZZ_RULE(runs == q.HookRuns || (runs == q.HookRuns + 1 && q.HookPending && q.Hook),
                "thread " + Str(AT) + "'s hook ran " + Str(runs - q.HookRuns) + " times in one send wait");
  if (runs == q.HookRuns + 1) q.HookPending = false;
  q.HookRuns = runs;
}

void AwaitHook(TWorld &AW, int AT, const char *AWhen) {
  TQueueModel &q = AW.Q[AT];
  const int due = q.HookRuns + 1;
  if (!WaitUntil([&] {
        std::lock_guard g(gSeenLock);
        return gHookRuns[AT] >= due;
      }))
    Violation(__FILE__, __LINE__, std::string(AWhen) + ": thread " + Str(AT) + " waits in a send, woken, and its hook never ran");
  q.HookRuns = due;
  q.HookPending = false;
}

// ---- Calls ---------------------------------------------------------------------------------------------------

bool Free(TWorld &AW, int AT) { return !AW.Q[AT].Blocked; }

// The allocation that fails in a call on thread AT: none while the thread has no queue yet, where a failure
// could leave it with or without one.
uint64_t FailFor(TChoices &AIn, const TWorld &AW, int AT) {
  const uint64_t f = AIn.FailAt();
  return AW.Q[AT].Has ? f : 0;
}

void CallCreate(TChoices &AIn, TWorld &AW, int AT) {
  int slot = -1;
  for (int s = 0; s < kSlots; ++s)
    if (!AW.W[s].Handle) {
      slot = s;
      break;
    }
  const bool nilProc = AIn.Nil();
  const bool allocate = AIn.Bool();
  if (slot < 0 && !nilProc) return;
  const uint64_t failAt = FailFor(AIn, AW, AT);
  TTrail::Note(std::string(allocate ? "AllocateHWnd" : "CreateMessageWindow") + " on thread " + Str(AT) +
               (nilProc ? " (no procedure)" : "") + (failAt ? " [allocation " + Str(failAt) + " fails]" : ""));
  if (slot >= 0) gOwnerOf[slot] = AT;
  HWND h = nullptr;
  DWORD err = 0;
  TOutcome r;
  AW.Threads[size_t(AT)]->Do("create", [&] {
    r = Run(failAt, [&] {
      if (allocate) {
        TWndMethod m;
        if (!nilProc)
          m = [slot](TMessage &AM) { AM.Result = Procedure(slot, nullptr, AM.Msg, AM.WParam, AM.LParam); };
        h = AllocateHWnd(std::move(m));
      } else {
        TWndProc p;
        if (!nilProc)
          p = [slot](HWND AWnd, UINT AMsg, WPARAM AWp, LPARAM AL) { return Procedure(slot, AWnd, AMsg, AWp, AL); };
        h = CreateMessageWindow(std::move(p));
      }
    });
    err = GetLastError();
    if (h && slot >= 0) {
      std::lock_guard g(gSeenLock);
      gHandles[slot] = h;
    }
  });
  CheckExpected("create a window", TExpect::Takes, r);
  TQueueModel &q = AW.Q[AT];
  if (r.Raised) {
    CALLFUZZ_RULE(!h, "a window made by a call that raised");
    return;
  }
  if (nilProc) {
    CALLFUZZ_RULE(!h && err == ERROR_INVALID_PARAMETER, "a window without a procedure was made, or failed with " +
                                                            Str(err));
    return;
  }
  if (q.Ended) {
    CALLFUZZ_RULE(!h && err == ERROR_OPERATION_ABORTED,
                  "a thread whose queue ended made a window, or failed with " + Str(err));
    return;
  }
  CALLFUZZ_RULE(h != nullptr, "a window was not made (error " + Str(err) + ")");
  for (int s = 0; s < kSlots; ++s)
    CALLFUZZ_RULE(AW.W[s].Handle != h, "a new window has the handle of " + SlotName(s));
  q.Has = true;
  AW.W[slot] = TWindowModel{h, AT, true, 0};
}

void CallDestroy(TChoices &AIn, TWorld &AW, int AT) {
  const TTarget t = PickTarget(AIn, AW, true);
  const bool dealloc = AIn.Chance(3);
  TTrail::Note((dealloc ? "DeallocateHWnd " : "DestroyWindow ") +
               (t.Slot >= 0 ? SlotName(t.Slot) : std::string("(none)")) + " on thread " + Str(AT));
  BOOL ok = FALSE;
  DWORD err = 0;
  AW.Threads[size_t(AT)]->Do("destroy", [&] {
    if (dealloc) DeallocateHWnd(t.Wnd);
    else ok = DestroyWindow(t.Wnd);
    err = GetLastError();
  });
  std::vector<int> finished;
  if (Lives(AW, t) && AW.W[t.Slot].Owner == AT) {
    if (!dealloc) CALLFUZZ_RULE(ok == TRUE, "the owner could not destroy its window");
    AW.W[t.Slot].Alive = false;
    AnswerSendsFor(AW, t.Slot, finished);
  } else if (!dealloc) {
    const DWORD due = Lives(AW, t) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
    CALLFUZZ_RULE(ok == FALSE && err == due, "DestroyWindow answered " + Str(ok) + " with error " + Str(err) +
                                                 " where the model says it fails with " + Str(due));
  }
  CheckFinished(AW, finished, "DestroyWindow");
}

// A post from the input's thread (to a window or a thread) or, for a thread message to itself, from a thread.
void CallPost(TChoices &AIn, TWorld &AW) {
  const int how = AIn.Pick(3);
  const UINT msg = PickMsg(AIn);
  const WPARAM wp = PickW(AIn);
  const LPARAM lp = PickL(AIn);
  int to = -1; // the thread whose queue the message goes to
  TTarget target;
  int by = -1;
  if (how == 0) {
    target = PickTarget(AIn, AW, false);
    if (Lives(AW, target)) to = AW.W[target.Slot].Owner;
  } else {
    to = AIn.Pick(kThreads);
    if (how == 2) {
      if (!Free(AW, to)) return;
      by = to;
    }
  }
  TQueueModel *q = to >= 0 ? &AW.Q[to] : nullptr;
  const bool window = how == 0;
  bool expectOk = q && q->Has && !q->Ended;
  // A null window posts to the calling thread: the input's own has no queue.
  DWORD dueErr = window && target.Wnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
  if (expectOk && q->Posted.size() >= kPostedMessageLimit) {
    expectOk = false;
    dueErr = ERROR_NOT_ENOUGH_QUOTA;
  }
  BOOL ok = FALSE;
  DWORD err = 0;
  const uint64_t failAt = AIn.FailAt();
  TTrail::Note(std::string(window ? "PostMessage to " : how == 1 ? "PostThreadMessage to thread " : "PostMessage(null) on thread ") +
               (window ? (target.Slot >= 0 ? SlotName(target.Slot) : "no window") : Str(to)) + " msg " + Str(msg) +
               " w " + Str(uint64_t(wp)) + " l " + Str(uint64_t(lp)) +
               (failAt ? " [allocation " + Str(failAt) + " fails]" : ""));
  TOutcome r;
  auto call = [&] {
    r = Run(failAt, [&] {
      if (how == 0) ok = PostMessage(target.Wnd, msg, wp, lp);
      else if (how == 1) ok = PostThreadMessage(AW.Threads[size_t(to)]->Id(), msg, wp, lp);
      else ok = PostMessage(nullptr, msg, wp, lp);
    });
    err = GetLastError();
  };
  if (by >= 0) AW.Threads[size_t(by)]->Do("post", call);
  else call();
  // A thread's quit message that finds no memory becomes its quit request instead of failing.
  const bool quitRequest = !window && msg == WM_QUIT;
  CheckExpected("post", TExpect::Takes, r);
  if (r.Raised) {
    CALLFUZZ_RULE(!quitRequest, "a thread's quit message raised where it must become the quit request");
    return; // nothing posted: later peeks compare the queue with the model
  }
  CALLFUZZ_RULE((ok == TRUE) == expectOk, "a post answered " + Str(ok) + " where the model says " + Str(expectOk));
  if (!expectOk) {
    CALLFUZZ_RULE(err == dueErr, "a post failed with " + Str(err) + ", not " + Str(dueErr));
    return;
  }
  q->Arrived |= QS_POSTMESSAGE;
  if (quitRequest && r.FailedAlloc) {
    q->Quit = true;
    q->QuitCode = int(intptr_t(wp));
    return;
  }
  q->Posted.push_back(TPostedModel{window ? target.Wnd : nullptr, msg, wp, lp, Now(AW)});
}

void CallQuit(TChoices &AIn, TWorld &AW, int AT) {
  const int code = AIn.Int();
  TTrail::Note("PostQuitMessage " + Str(uint64_t(uint32_t(code))) + " on thread " + Str(AT));
  AW.Threads[size_t(AT)]->Do("quit", [&] { PostQuitMessage(code); });
  TQueueModel &q = AW.Q[AT];
  if (q.Ended) return;
  q.Has = true;
  q.Quit = true;
  q.QuitCode = code;
  q.Arrived |= QS_POSTMESSAGE;
}

std::string MsgText(const MSG &AM) {
  return "{" + Str(uintptr_t(AM.hwnd)) + " " + Str(AM.message) + " " + Str(uint64_t(AM.wParam)) + " " +
         Str(uint64_t(AM.lParam)) + " t" + Str(AM.time) + " " + Str(uint64_t(AM.pt.x)) + "," + Str(uint64_t(AM.pt.y)) +
         "}";
}

// A peek on thread AT with the filters given; checked against the model. Answers whether a message came out.
bool Peek(TChoices *AIn, TWorld &AW, int AT, HWND AWnd, UINT AMin, UINT AMax, UINT AFlags, bool ANil) {
  const uint64_t failAt = AIn ? FailFor(*AIn, AW, AT) : 0;
  TTrail::Note("PeekMessage on thread " + Str(AT) + " wnd " + Str(uintptr_t(AWnd)) + " range " + Str(AMin) + ".." +
               Str(AMax) + " flags " + Str(AFlags) + (ANil ? " (no MSG)" : "") +
               (failAt ? " [allocation " + Str(failAt) + " fails]" : ""));
  MSG got{};
  got.time = 0xDEADBEEF;
  BOOL ok = FALSE;
  TOutcome r;
  AW.Threads[size_t(AT)]->Do("peek", [&] { r = Run(failAt, [&] { ok = PeekMessage(ANil ? nullptr : &got, AWnd, AMin, AMax, AFlags); }); });

  TQueueModel &q = AW.Q[AT];
  std::vector<int> finished;
  bool raises = false;
  bool dueOk = false;
  MSG due{};
  if (!q.Ended) {
    q.Has = true;
    q.Arrived = 0;
    raises = !ModelDeliver(AW, AT, false, finished);
    if (!raises && !ANil) {
      const bool remove = (AFlags & PM_REMOVE) != 0;
      for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
        if (!Passes(*it, AWnd, AMin, AMax)) continue;
        due.hwnd = it->Wnd;
        due.message = it->Msg;
        due.wParam = it->W;
        due.lParam = it->L;
        due.time = it->Time;
        dueOk = true;
        if (remove) q.Posted.erase(it);
        break;
      }
      if (!dueOk && q.Quit) {
        due.message = WM_QUIT;
        due.wParam = WPARAM(intptr_t(q.QuitCode));
        due.time = Now(AW);
        dueOk = true;
        if (remove) q.Quit = false;
      }
    }
  }
  SyncDestroyed(AW, finished);
  if (raises) {
    CALLFUZZ_RULE(r.Raised && r.What == TDeedRaise().what(),
                  "a peek whose procedure raised " + std::string(r.Raised ? "raised " + r.What : "did not raise"));
  } else {
    CheckExpected("PeekMessage", TExpect::Takes, r);
    CALLFUZZ_RULE(!r.Raised, "a peek raised " + r.What);
    CALLFUZZ_RULE((ok == TRUE) == dueOk, "a peek answered " + Str(ok) + " where the model says " + Str(dueOk));
    if (dueOk) {
      CALLFUZZ_RULE(MsgText(got) == MsgText(due), "a peek handed out " + MsgText(got) + ", not " + MsgText(due));
      q.Last = got;
    }
  }
  CheckFinished(AW, finished, "PeekMessage");
  return dueOk;
}

void CallPeek(TChoices &AIn, TWorld &AW, int AT) {
  HWND wnd = nullptr;
  switch (AIn.Pick(4)) {
  case 0: break;
  case 1: wnd = kThreadOnly; break;
  default: wnd = PickTarget(AIn, AW, true).Wnd; break;
  }
  UINT lo = 0, hi = 0;
  switch (AIn.Pick(4)) {
  case 0: break;
  case 1: lo = hi = PickMsg(AIn); break;
  case 2: lo = PickMsg(AIn), hi = PickMsg(AIn); break;
  default: lo = WM_USER, hi = 0xFFFF; break;
  }
  static const UINT kFlags[] = {PM_REMOVE, PM_NOREMOVE, PM_REMOVE | PM_NOYIELD, PM_NOYIELD, 0xFFFF};
  const UINT flags = AIn.PickOf(kFlags);
  Peek(&AIn, AW, AT, wnd, lo, hi, flags, AIn.Nil());
}

void CallDispatch(TChoices &AIn, TWorld &AW, int AT) {
  MSG m = AW.Q[AT].Last;
  const int how = AIn.Pick(4);
  const bool nil = how == 3 && AIn.Bool();
  if (how == 1 || how == 2) {
    const TTarget t = PickTarget(AIn, AW, true);
    m.hwnd = t.Wnd;
    m.message = PickMsg(AIn);
    m.wParam = PickW(AIn);
    m.lParam = PickL(AIn);
  }
  TTrail::Note("DispatchMessage on thread " + Str(AT) + " " + (nil ? "(no MSG)" : MsgText(m)));
  LRESULT res = 0;
  DWORD err = 0;
  BOOL translated = TRUE;
  TOutcome r;
  AW.Threads[size_t(AT)]->Do("dispatch", [&] {
    SetLastError(0);
    translated = TranslateMessage(nil ? nullptr : &m);
    r = Run(0, [&] { res = DispatchMessage(nil ? nullptr : &m); });
    err = GetLastError();
  });
  CALLFUZZ_RULE(translated == FALSE, "TranslateMessage translated a message");
  std::vector<int> finished;
  int slot = -1;
  for (int s = 0; s < kSlots; ++s)
    if (m.hwnd && AW.W[s].Handle == m.hwnd) slot = s;
  LRESULT due = 0;
  DWORD dueErr = 0;
  bool raises = false;
  if (nil) dueErr = ERROR_INVALID_PARAMETER;
  else if (!m.hwnd) dueErr = 0;
  else if (slot < 0 || !AW.W[slot].Alive) dueErr = ERROR_INVALID_WINDOW_HANDLE;
  else if (AW.W[slot].Owner != AT || AW.Q[AT].Ended) dueErr = ERROR_ACCESS_DENIED;
  else {
    const TProcResult p = ModelProc(AW, slot, m.message, m.wParam, m.lParam, false, finished);
    due = p.Result;
    raises = p.Raises;
  }
  SyncDestroyed(AW, finished);
  CALLFUZZ_RULE(r.Raised == raises, "a dispatch " + std::string(r.Raised ? "raised " + r.What : "did not raise") +
                                        " where the model says " + (raises ? "it raises" : "it does not"));
  if (!raises) {
    CALLFUZZ_RULE(res == due, "a dispatch answered " + Str(uint64_t(res)) + ", not " + Str(uint64_t(due)));
    if (dueErr) CALLFUZZ_RULE(err == dueErr, "a dispatch failed with " + Str(err) + ", not " + Str(dueErr));
  }
  CheckFinished(AW, finished, "DispatchMessage");
}

void CallStatus(TChoices &AIn, TWorld &AW, int AT) {
  static const UINT kFlags[] = {0, QS_POSTMESSAGE, QS_SENDMESSAGE, QS_POSTMESSAGE | QS_SENDMESSAGE, 0xFFFF};
  const UINT flags = AIn.Chance(8) ? UINT(AIn.U32()) : AIn.PickOf(kFlags);
  TTrail::Note("GetQueueStatus " + Str(flags) + " on thread " + Str(AT));
  DWORD got = 0;
  AW.Threads[size_t(AT)]->Do("status", [&] { got = GetQueueStatus(flags); });
  TQueueModel &q = AW.Q[AT];
  DWORD due = 0;
  if (!q.Ended) {
    q.Has = true;
    UINT now = 0;
    if (!q.Posted.empty() || q.Quit) now |= QS_POSTMESSAGE;
    if (!q.Sent.empty()) now |= QS_SENDMESSAGE;
    due = (DWORD(now & flags) << 16) | (q.Arrived & flags);
    q.Arrived &= ~flags;
  }
  CALLFUZZ_RULE(got == due, "the queue status is " + Str(got) + ", not " + Str(due));
}

// A send from thread AT. To its own window, or to a window that is gone, it ends at once; to another
// thread's window it waits until that thread takes it: at once when that thread waits in a send of its own,
// else when the input has it peek.
void CallSend(TChoices &AIn, TWorld &AW, int AT) {
  const TTarget t = PickTarget(AIn, AW, true);
  const UINT msg = PickMsg(AIn);
  const WPARAM wp = PickW(AIn);
  const LPARAM lp = PickL(AIn);
  TQueueModel &q = AW.Q[AT];
  const bool alive = Lives(AW, t);
  const int owner = alive ? AW.W[t.Slot].Owner : -1;
  const bool cross = alive && owner != AT && !q.Ended;
  // Two threads that send to each other's windows are left out (see the head of this file), as is a send to a
  // thread that waits on a thread that waits on the sender.
  if (cross && AW.Q[owner].Blocked && AW.W[AW.Q[owner].BlockedOn].Owner == AT) return;
  // A send that fails on the way into a free owner's queue is told from one that waits there by the kind the
  // queue says arrived; into the queue of an owner in a send wait it is taken at once either way.
  const uint64_t failAt = FailFor(AIn, AW, AT);
  if (cross && !AW.Q[owner].Blocked) {
    // The owner's queue forgets which kinds arrived before, so that only this send can make it say one did.
    TQueueModel &target = AW.Q[owner];
    DWORD got = 0;
    AW.Threads[size_t(owner)]->Do("queue status", [&] { got = GetQueueStatus(QS_SENDMESSAGE); });
    const DWORD due = ((target.Sent.empty() ? 0 : DWORD(QS_SENDMESSAGE)) << 16) | (target.Arrived & QS_SENDMESSAGE);
    CALLFUZZ_RULE(got == due, "the queue status before a send is " + Str(got) + ", not " + Str(due));
    target.Arrived &= ~QS_SENDMESSAGE;
  }
  TTrail::Note("SendMessage on thread " + Str(AT) + " to " + (t.Slot >= 0 ? SlotName(t.Slot) : "no window") +
               " msg " + Str(msg) + " w " + Str(uint64_t(wp)) + " l " + Str(uint64_t(lp)) +
               (failAt ? " [allocation " + Str(failAt) + " fails]" : ""));
  TSendOutcome &o = gSend[AT];
  o = TSendOutcome{};
  TPuppet &p = *AW.Threads[size_t(AT)];
  p.Start([&o, failAt, cross, wnd = t.Wnd, msg, wp, lp] {
    tInCrossSend = cross;
    const TOutcome r = Run(failAt, [&] { o.Result = SendMessage(wnd, msg, wp, lp); });
    tInCrossSend = false;
    o.Error = GetLastError();
    o.Raised = r.Raised;
    o.FailedAlloc = r.FailedAlloc;
    o.What = r.What;
  });
  std::vector<int> finished;
  if (!cross) {
    p.Finish("a send that ends at once did not end");
    LRESULT due = 0;
    DWORD dueErr = 0;
    bool raises = false;
    if (!alive) dueErr = ERROR_INVALID_WINDOW_HANDLE;
    else if (q.Ended) dueErr = ERROR_OPERATION_ABORTED;
    else {
      const TProcResult r = ModelProc(AW, t.Slot, msg, wp, lp, false, finished);
      due = r.Result;
      raises = r.Raises;
    }
    SyncDestroyed(AW, finished);
    CALLFUZZ_RULE(o.Raised == raises, "a send " + std::string(o.Raised ? "raised " + o.What : "did not raise") +
                                          " where the model says " + (raises ? "it raises" : "it does not"));
    if (!raises) {
      CALLFUZZ_RULE(o.Result == due, "a send answered " + Str(uint64_t(o.Result)) + ", not " + Str(uint64_t(due)));
      if (dueErr) CALLFUZZ_RULE(o.Error == dueErr, "a send failed with " + Str(o.Error) + ", not " + Str(dueErr));
    }
    CheckFinished(AW, finished, "SendMessage");
    return;
  }
  TQueueModel &target = AW.Q[owner];
  if (target.Blocked) {
    // The owner waits in a send of its own and takes this one meanwhile; the sender's hook may or may not
    // run before the answer comes.
    p.Finish("a send to a thread that waits in a send of its own was not taken");
    if (o.Raised) {
      CALLFUZZ_RULE(o.FailedAlloc, "a send raised " + o.What);
      return;
    }
    q.Has = true;
    target.Arrived |= QS_SENDMESSAGE;
    const TProcResult r = ModelProc(AW, t.Slot, msg, wp, lp, true, finished);
    SyncDestroyed(AW, finished);
    CALLFUZZ_RULE(o.Result == r.Result, "a send taken in the owner's send wait answered " + Str(uint64_t(o.Result)) +
                                            ", not " + Str(uint64_t(r.Result)));
    SettleHook(AW, AT);
    CheckFinished(AW, finished, "SendMessage");
    return;
  }
  // The owner is free: the send waits in its queue unless it failed on the way in. The owner looks for its
  // arrival until it shows or the sender has ended.
  bool shows = false;
  TPuppet &ownerThread = *AW.Threads[size_t(owner)];
  ownerThread.Do("look for a send", [&] {
    bool ended = false;
    WaitUntil([&] {
      ended = !p.Busy(); // read first: a send that arrives and is then answered is not missed
      shows = (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0;
      return shows || ended;
    });
  });
  target.Has = true;
  if (!shows) {
    p.Finish("a send that did not reach its window's thread did not end");
    CALLFUZZ_RULE(o.Raised && o.FailedAlloc, "a send that never reached the window's thread " +
                                                 std::string(o.Raised ? "raised " + o.What : "did not raise"));
    target.Arrived &= ~QS_SENDMESSAGE;
    return;
  }
  target.Arrived &= ~QS_SENDMESSAGE;
  // It waits: first it answers the sends waiting for it, then runs its hook if woken.
  q.Has = true;
  target.Sent.push_back(TSentModel{AT, t.Slot, msg, wp, lp});
  q.Blocked = true;
  q.BlockedOn = t.Slot;
  ModelDeliver(AW, AT, true, finished);
  SyncDestroyed(AW, finished);
  CheckFinished(AW, finished, "a send's wait");
  if (q.HookPending && q.Hook) AwaitHook(AW, AT, "SendMessage");
  CALLFUZZ_RULE(p.Busy(), "a send to a thread that has not taken it ended");
}

void CallHook(TChoices &AIn, TWorld &AW, int AT) {
  const bool none = AIn.Chance(4);
  THook h{AT, none ? 0 : AW.NextHook++};
  TTrail::Note("SetSendWaitHook " + Str(h.Id) + " on thread " + Str(AT));
  int previous = -2;
  AW.Threads[size_t(AT)]->Do("hook", [&] {
    TSendWaitHook hook;
    if (!none) hook = h;
    previous = HookId(SetSendWaitHook(std::move(hook)));
  });
  TQueueModel &q = AW.Q[AT];
  if (q.Ended) {
    CALLFUZZ_RULE(previous == 0, "a thread whose queue ended had a hook");
    return;
  }
  CALLFUZZ_RULE(previous == q.Hook, "SetSendWaitHook answered hook " + Str(uint64_t(previous)) + ", not " +
                                        Str(uint64_t(q.Hook)));
  q.Has = true;
  q.Hook = h.Id;
}

void CallWake(TChoices &AIn, TWorld &AW) {
  const int to = AIn.Pick(kThreads);
  const bool byThread = AIn.Bool();
  int by = -1;
  if (byThread) {
    by = AIn.Pick(kThreads);
    if (!Free(AW, by)) by = -1;
  }
  TTrail::Note("WakeSendWait thread " + Str(to) + (by >= 0 ? " from thread " + Str(by) : ""));
  BOOL ok = FALSE;
  DWORD err = 0;
  auto call = [&] {
    ok = WakeSendWait(AW.Threads[size_t(to)]->Id());
    err = GetLastError();
  };
  if (by >= 0) AW.Threads[size_t(by)]->Do("wake", call);
  else call();
  TQueueModel &q = AW.Q[to];
  const bool dueOk = q.Has && !q.Ended;
  CALLFUZZ_RULE((ok == TRUE) == dueOk, "WakeSendWait answered " + Str(ok) + " where the model says " + Str(dueOk));
  if (!dueOk) {
    CALLFUZZ_RULE(err == ERROR_INVALID_THREAD_ID, "WakeSendWait failed with " + Str(err));
    return;
  }
  q.HookPending = true;
  if (q.Blocked && q.Hook) AwaitHook(AW, to, "WakeSendWait");
}

void CallEnd(TWorld &AW, int AT) {
  TTrail::Note("EndMessageQueue on thread " + Str(AT));
  AW.Threads[size_t(AT)]->Do("end", [] { EndMessageQueue(); });
  std::vector<int> finished;
  ModelEnd(AW, AT, finished);
  CheckFinished(AW, finished, "EndMessageQueue");
}

// Posts to a thread until its queue is full: exactly as many as fit are taken, the next fails with the quota's
// error, and a peek still hands out the first.
void CallFill(TWorld &AW, int AT) {
  TQueueModel &q = AW.Q[AT];
  if (AW.Filled || !q.Has || q.Ended || !Afford(kPostedMessageLimit)) return;
  AW.Filled = true;
  TTrail::Note("fill thread " + Str(AT) + "'s queue");
  const DWORD id = AW.Threads[size_t(AT)]->Id();
  size_t taken = 0;
  DWORD err = 0;
  for (size_t i = 0; i <= kPostedMessageLimit; ++i) {
    if (!PostThreadMessage(id, WM_USER + 2, WPARAM(i), 0)) {
      err = GetLastError();
      break;
    }
    q.Posted.push_back(TPostedModel{nullptr, WM_USER + 2, WPARAM(i), 0, Now(AW)});
    ++taken;
  }
  q.Arrived |= QS_POSTMESSAGE;
  CALLFUZZ_RULE(q.Posted.size() == kPostedMessageLimit && err == ERROR_NOT_ENOUGH_QUOTA,
                "a queue took " + Str(q.Posted.size()) + " messages and then failed with " + Str(err));
}

// Whether AText is well-formed UTF-8 (no stray, cut or overlong sequences are told apart: only the lengths).
bool WholeCharacters(const std::string &AText) {
  for (size_t i = 0; i < AText.size();) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > AText.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The kernel's name of thread AT, given by the input: at most 15 bytes and never a character cut in two, up to
// a NUL. A well-formed name keeps as many whole characters as fit; any name keeps a prefix that loses at most
// the three bytes of one character.
void CallName(TChoices &AIn, TWorld &AW, int AT) {
  static const char *const kNames[] = {"msg 0",
                                       "message thread 0",
                                       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                       "a\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad",
                                       "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
                                       "fifteen bytes!!"};
  const std::string name = AIn.Bool() ? std::string(AIn.PickOf(kNames)) : AIn.Text(24);
  TTrail::Note("SetKernelThreadName on thread " + Str(AT) + " (" + Str(name.size()) + " bytes)");
  std::string got;
  AW.Threads[size_t(AT)]->Do("name", [&] {
    SetKernelThreadName(name);
    got = GetKernelThreadName();
  });
  const std::string upToNul = name.substr(0, name.find('\0'));
  CALLFUZZ_RULE(got.size() <= 15 && upToNul.compare(0, got.size(), got) == 0,
                "a thread's kernel name is not a prefix of at most 15 bytes of the name it was given");
  CALLFUZZ_RULE(got.size() + 3 >= std::min<size_t>(upToNul.size(), 15) || name.find('\0') < 15,
                "a thread's kernel name lost more than one character");
  if (WholeCharacters(name) && name.find('\0') == std::string::npos) {
    std::string due;
    for (size_t i = 0; i < name.size();) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (due.size() + n > 15) break;
      due += name.substr(i, n);
      i += n;
    }
    CALLFUZZ_RULE(got == due, "a thread's kernel name is \"" + got + "\", not \"" + due + "\"");
  }
}

// A thread that sleeps takes no message meanwhile: a send waiting for it still waits afterwards (and later
// peeks find the queue as the model holds it). The sleep lasts at least as long as asked (0 only yields).
void CallSleep(TChoices &AIn, TWorld &AW, int AT) {
  const DWORD ms = DWORD(AIn.Pick(3));
  TTrail::Note("Sleep " + Str(ms) + " on thread " + Str(AT));
  std::vector<int> waiting;
  for (int t = 0; t < kThreads; ++t)
    if (AW.Q[t].Blocked && AW.W[AW.Q[t].BlockedOn].Owner == AT) waiting.push_back(t);
  std::chrono::steady_clock::duration took{};
  AW.Threads[size_t(AT)]->Do("sleep", [&] {
    const auto start = std::chrono::steady_clock::now();
    Sleep(ms);
    took = std::chrono::steady_clock::now() - start;
  });
  CALLFUZZ_RULE(took >= std::chrono::milliseconds(ms), "Sleep(" + Str(ms) + ") ended early");
  for (int t : waiting)
    CALLFUZZ_RULE(AW.Threads[size_t(t)]->Busy(), "a send to a sleeping thread was taken while it slept");
}

// Lets every waiting send end: each waits on a thread that does not wait itself, whose peek takes it.
void Unblock(TWorld &AW) {
  for (int round = 0; round < kThreads * 2; ++round) {
    int waiting = -1;
    for (int t = 0; t < kThreads; ++t)
      if (AW.Q[t].Blocked) waiting = t;
    if (waiting < 0) return;
    Peek(nullptr, AW, AW.W[AW.Q[waiting].BlockedOn].Owner, nullptr, 0, 0, PM_NOREMOVE, true);
  }
  for (int t = 0; t < kThreads; ++t)
    CALLFUZZ_RULE(!AW.Q[t].Blocked, "thread " + Str(t) + "'s send still waits after every thread peeked");
}

// Takes every message of thread AT's queue in one call on the thread (no send waits for it any more) and
// compares them with the model's, the quit request last.
void Drain(TWorld &AW, int AT) {
  TTrail::Note("drain thread " + Str(AT));
  std::vector<MSG> got;
  AW.Threads[size_t(AT)]->Do("drain", [&] {
    TOwnAllocations own;
    MSG m{};
    while (got.size() <= kPostedMessageLimit + 1 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) got.push_back(m);
  });
  TQueueModel &q = AW.Q[AT];
  std::vector<MSG> due;
  if (!q.Ended) {
    for (const TPostedModel &p : q.Posted) {
      MSG m{};
      m.hwnd = p.Wnd, m.message = p.Msg, m.wParam = p.W, m.lParam = p.L, m.time = p.Time;
      due.push_back(m);
    }
    if (q.Quit) {
      MSG m{};
      m.message = WM_QUIT, m.wParam = WPARAM(intptr_t(q.QuitCode)), m.time = Now(AW);
      due.push_back(m);
    }
    q.Posted.clear();
    q.Quit = false;
    q.Has = true;
    q.Arrived = 0;
  }
  CALLFUZZ_RULE(got.size() == due.size(), "thread " + Str(AT) + "'s queue held " + Str(got.size()) +
                                              " messages, not " + Str(due.size()));
  for (size_t i = 0; i < got.size(); ++i)
    CALLFUZZ_RULE(MsgText(got[i]) == MsgText(due[i]), "thread " + Str(AT) + "'s message " + Str(i) + " is " +
                                                          MsgText(got[i]) + ", not " + MsgText(due[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  ResetBudget();
  TChoices in(AData, ASize);
  TClock clock;
  TWorld world;
  world.Clock = &clock;
  {
    std::lock_guard g(gSeenLock);
    for (int s = 0; s < kSlots; ++s) gCalls[s] = 0, gDestroyedInProc[s] = false, gOwnerOf[s] = 0, gHandles[s] = nullptr;
    for (int t = 0; t < kThreads; ++t) gHookRuns[t] = 0;
  }
  CALLFUZZ_RULE(TThread::CurrentThread() == nullptr, "the input's thread, which no thread object made, has one");
  for (int t = 0; t < kThreads; ++t) {
    world.Threads.emplace_back(TThread::Create<TPuppet>(t));
    world.Threads.back()->AwaitRunning();
    gThreadIds[t] = world.Threads.back()->Id();
  }
  int steps = 0;
  while (in.More() && steps++ < kSteps) {
    const int op = in.Pick(16);
    const int t = in.Pick(kThreads);
    const bool free = Free(world, t);
    switch (op) {
    case 0:
    case 1:
      if (free) CallCreate(in, world, t);
      break;
    case 2:
      if (free) CallDestroy(in, world, t);
      break;
    case 3:
    case 4: CallPost(in, world); break;
    case 5:
      if (free) CallQuit(in, world, t);
      break;
    case 6:
    case 7:
      if (free) CallPeek(in, world, t);
      break;
    case 8:
      if (free) CallDispatch(in, world, t);
      break;
    case 9:
      if (free) CallStatus(in, world, t);
      break;
    case 10:
    case 11:
      if (free) CallSend(in, world, t);
      break;
    case 12:
      if (free) CallHook(in, world, t);
      break;
    case 13: CallWake(in, world); break;
    case 14:
      if (free && in.Chance(4)) CallEnd(world, t);
      else if (free && in.Chance(8)) CallFill(world, t);
      else if (free && in.Bool()) CallName(in, world, t);
      else if (free && in.Bool()) CallSleep(in, world, t);
      else world.EndByRaise[t] = !world.EndByRaise[t];
      break;
    default: clock.Step(in, 1000); break;
    }
    CheckWindows(world, "after a call");
  }
  // Every send ends, and every queue hands out exactly what the model holds, in order.
  Unblock(world);
  for (int t = 0; t < kThreads; ++t) Drain(world, t);
  CheckWindows(world, "at the input's end");
  std::vector<HWND> handles;
  for (const TWindowModel &w : world.W)
    if (w.Handle) handles.push_back(w.Handle);
  for (int t = 0; t < kThreads; ++t) world.Threads[size_t(t)]->End(world.EndByRaise[t]);
  world.Threads.clear(); // each thread's end ends its queue and its windows
  for (HWND h : handles) CALLFUZZ_RULE(!IsWindow(h), "a window outlived its thread");
  return 0;
}
