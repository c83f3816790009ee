// Message threads, delayed-procedure threads, the thread pool and asynchronous calls, driven by calls that an
// input chooses on two threads at once, with callbacks that act on the very units that run them.
//
// One input works on up to three message threads (each owned either plainly, freed with Free, or by
// references, freed by its last release), up to two delayed-procedure threads, pool tasks, a pool of its own,
// watchdogs, and the objects the calls hand over (contexts, processors, owned objects, a counted interface,
// call counters). Every handler, start and stop hook, window procedure, delayed procedure, task and
// asynchronous method does a deed the input chose when it queued the call: read back, post or queue more,
// terminate, free or drop the last reference to its own thread or another, raise, or call in again.
//
// Rules checked as the input runs and once everything has ended:
// - no sanitizer report and no hang (libFuzzer's -timeout);
// - a call that was refused (answered False or raised, also after a failed allocation) never runs, a call
//   runs at most once, and an entry that a Remove took out never runs;
// - no handler runs for an object that was destroyed, and every object is destroyed exactly once, also a
//   thread whose handlers take and drop references to it while it shuts down;
// - a thread freed while references to it exist refuses (EInvalidPointer) and goes on working;
// - once an input is over and its units are at rest: the counted interface's reference count and every call
//   counter are back where they began, no work item is pending or running, and a thread still running is
//   referenced by its slot alone; once its threads are ended too, every object it handed over is gone and the
//   process has the threads it had before the input;
// - time is the input's: the units' clock moves only when a script moves it. A delayed procedure due before the
//   clock has passed runs (once the input's end has moved the clock past the longest delay queued, nothing
//   queued before is left pending), and a watchdog answers a timeout exactly when more than its time has
//   passed since its last reset;
// - a thread set to free itself on termination does so once it ends, exactly once, and one that references
//   still hold stays until the last of them goes.
//
// Every input starts from the same state, so that a finding replays alone: at an input's end its threads are
// ended and freed, and the runtime's units (the process-wide pool with its workers, the shared
// delayed-procedure thread) end and start anew. At the process's end everything ends, the runtime units too,
// before the leak check looks.
//
// Waiting is kept free of cycles: a callback running on a unit's thread waits only for units after its own
// in a fixed order (delayed-procedure threads, then message threads), and nothing waits for a pool thread
// or for a script; a script or a pool thread may wait for any unit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRClasses.h"
#include "runtime/data/ZRData.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRThreadPool.h"
#include "runtime/ZRWatchdog.h"

namespace {
using namespace callfuzz;

constexpr int kDelayedSlots = 2;
constexpr int kMessageSlots = 3;
constexpr int kTargets = 2;
constexpr UINT WM_DEED = WM_USER + 0x55;
constexpr UINT WM_BARRIER = WM_USER + 0x56; // wParam: a token the handler notes
constexpr int kMaxChained = 32; // entries callbacks may add per input
constexpr int kMaxCallsPerScript = 32;
// Threads are what an input costs most: an input makes at most this many message and delayed-procedure
// threads, and the second script runs on one thread kept for all inputs.
constexpr int kMaxThreadsPerInput = 2;
std::atomic<int> gThreadsMade{0};
std::atomic<bool> gPoolRestarted{false};

// ---- The books: what ran, what was refused or removed, what lives ----------------------------------------

std::mutex gLock; // guards the books and the slots
std::condition_variable gChanged;
uint64_t gNextSerial = 1;
// The first serial of every input: those before it are the objects kept for all inputs. Each input numbers its
// calls and objects from here, so that a removal by serial takes the same entry whether the input runs alone or
// after others.
uint64_t gFirstSerial = 1;
std::set<uint64_t> gRefused, gRemoved, gRan;
std::map<uint64_t, uint32_t> gDeeds;    // serial -> deed word of a queued call
std::map<uint64_t, int> gAdds;          // serial -> times queued (an equal entry may be queued twice)
std::map<uint64_t, int> gDestroyed;     // object serial -> destructions
std::map<uint64_t, const char *> gLive; // objects alive, and what each is
std::map<DWORD, std::pair<int, uint64_t>> gOrderOfThread; // thread id -> order of its unit, and the unit
std::set<uint64_t> gThreads;            // thread objects alive
std::atomic<int> gChained{0};
std::vector<ZRPtr<IZRThreadPoolTask>> gTasks; // tasks queued, waited for at the input's end
// Objects queued with a delayed procedure, as the queue was given them (serial, address), for a removal by
// object: an address is only compared, never followed.
std::vector<std::pair<uint64_t, void *>> gQueuedObjects;

// The units' clock, made anew for every input (so every input starts at the same time) and moved by the
// scripts. Its 64-bit count is rebuilt by the runtime from the 32-bit one: something reads it at least once
// every 2^31 ms of the clock, as the delayed-procedure thread does in a real process, so that no wrap of the
// 32-bit count goes unseen.
std::unique_ptr<TClock> gClock;
constexpr uint64_t kLongestRead = 0x7FFFFFFFu;
std::atomic<uint64_t> gLongestDelay{0}; // the longest delay queued in this input

void MoveClock(uint64_t ASpan) {
  while (ASpan > 0) {
    const uint64_t chunk = ASpan < kLongestRead ? ASpan : kLongestRead;
    gClock->Advance(chunk);
    (void)TZRTickCount64::GetTickCount64();
    ASpan -= chunk;
  }
}

// A span around ALongest, as TClock::Step picks it, moved in reads no wrap escapes.
uint64_t StepClock(TChoices &AIn, uint64_t ALongest) {
  const uint64_t span = gClock->Span(AIn, ALongest);
  MoveClock(span);
  return span;
}

// A delayed procedure that was queued: the thread it waits on, when it falls due at the latest, and whether a
// removal or the thread's end may have taken it out (it need not run then).
struct TDelayedEntry {
  uint64_t Thread;
  uint64_t DueBy;
  bool Excused = false;
};
std::map<uint64_t, TDelayedEntry> gDelayedEntries; // by the serial its run notes
std::set<uint64_t> gAsyncThreads;                    // the delayed threads that hand their work to the pool
// The entries a settle found due before a marker that ran on their thread, with how long before: each has run by
// then.
std::vector<std::pair<uint64_t, uint64_t>> gDueChecks;

uint64_t NewSerial() {
  std::lock_guard g(gLock);
  return gNextSerial++;
}

void Born(uint64_t ASerial, const char *AWhat) {
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  gLive[ASerial] = AWhat;
}

void Died(uint64_t ASerial, const char *AWhat) {
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  const int n = ++gDestroyed[ASerial];
  CALLFUZZ_RULE(n == 1, std::string(AWhat) + " destroyed twice");
  gLive.erase(ASerial);
  gChanged.notify_all();
}

bool IsLive(uint64_t ASerial) {
  std::lock_guard g(gLock);
  return gLive.count(ASerial) != 0;
}

// A call that will never run: it answered False, or raised.
void Refused(uint64_t ASerial) {
  if (!ASerial) return;
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  CALLFUZZ_RULE(!gRan.count(ASerial), "a call that was refused has run");
  gRefused.insert(ASerial);
}

// An entry a Remove took out: it never runs, unless an equal one is still queued.
void Removed(uint64_t ASerial) {
  if (!ASerial) return;
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  if (gAdds[ASerial] == 1) gRemoved.insert(ASerial);
  auto it = gDelayedEntries.find(ASerial);
  if (it != gDelayedEntries.end()) it->second.Excused = true;
}

std::atomic<uint64_t> gQueuedCalls{0}; // every call queued so far: the end of an input waits until it stays put

void Queued(uint64_t ASerial, uint32_t AWord) {
  TOwnAllocations own; // the books, not the call under test
  ++gQueuedCalls;
  std::lock_guard g(gLock);
  gDeeds[ASerial] = AWord;
  ++gAdds[ASerial];
}

// Notes that the call ASerial runs now and answers its deed word.
uint32_t Runs(uint64_t ASerial, const char *AWhat) {
  if (!ASerial) return 0;
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  CALLFUZZ_RULE(!gRefused.count(ASerial), std::string(AWhat) + ": a refused call runs");
  CALLFUZZ_RULE(!gRemoved.count(ASerial), std::string(AWhat) + ": a removed entry runs");
  const bool first = gRan.insert(ASerial).second;
  CALLFUZZ_RULE(first || gAdds[ASerial] > 1, std::string(AWhat) + ": a call runs twice");
  return gDeeds[ASerial];
}

// The order of the unit whose thread calls: delayed-procedure slot d has order d, message slot m has order
// kDelayedSlots + m; scripts and pool threads have -1.
int OrderLocked() {
  auto it = gOrderOfThread.find(GetCurrentThreadId());
  return it == gOrderOfThread.end() ? -1 : it->second.first;
}
int CurrentOrder() {
  std::lock_guard g(gLock);
  return OrderLocked();
}

void SetOrder(DWORD AThread, int AOrder, uint64_t AUnit) {
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  gOrderOfThread[AThread] = {AOrder, AUnit};
}
// Forgets the thread's order, unless a newer unit runs on a thread that got the same id.
void ClearOrder(DWORD AThread, uint64_t AUnit) {
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  auto it = gOrderOfThread.find(AThread);
  if (it != gOrderOfThread.end() && it->second.second == AUnit) gOrderOfThread.erase(it);
}

// A deed word: the deed, a target, a sub-choice and how many more entries a chain may add.
struct TWord {
  TDeed Deed;
  int Target; // 0..7
  int Sub;    // 0..255
  int Depth;  // 0..3
};
TWord Decode(uint32_t AWord) {
  return TWord{TDeed((AWord & 7) % uint32_t(TDeed::Count)), int((AWord >> 3) & 7), int((AWord >> 6) & 255),
               int((AWord >> 14) & 3)};
}
uint32_t Encode(const TWord &AWord) {
  return uint32_t(AWord.Deed) | uint32_t(AWord.Target) << 3 | uint32_t(AWord.Sub) << 6 | uint32_t(AWord.Depth) << 14;
}
// The word of an entry a callback adds: another deed, one step less deep.
uint32_t Chained(uint32_t AWord) {
  uint64_t x = AWord * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  x ^= x >> 29;
  TWord w = Decode(uint32_t(x));
  w.Depth = Decode(AWord).Depth > 0 ? Decode(AWord).Depth - 1 : 0;
  return Encode(w);
}

// ---- Handed-over objects --------------------------------------------------------------------------------

// A procedure target, a call's context, an object a queue owns: each lives in the books.
class TTracked : public TZRObject {
public:
  TTracked() : Serial(NewSerial()) { Born(Serial, "a handed-over object"); }
  ~TTracked() override { Died(Serial, "a handed-over object"); }
  const uint64_t Serial;
};

// The counted interface handed to procedures and calls; its count must come back.
class TCounted : public TInterfacedObject {
public:
  TCounted() : Serial(NewSerial()) { Born(Serial, "the counted interface"); }
  uint64_t Serial;

protected:
  ~TCounted() override { Died(Serial, "the counted interface"); }
};

class TFuzzCounter : public TInterfacedObject, public virtual IZRAsyncMethodCounter {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRAsyncMethodCounter)
  void CallQueued() override { ++FCount; }
  void CallEnded() override { CALLFUZZ_RULE(--FCount >= 0, "a call counter ended more calls than it began"); }
  int32_t GetCallCount() override { return FCount.load(); }
  bool WaitForNoCalls(uint32_t) override {
    while (FCount.load() != 0) std::this_thread::yield();
    return true;
  }

private:
  std::atomic<int32_t> FCount{0};
};

// ---- Slots -------------------------------------------------------------------------------------------------

class TFuzzThread;

struct TMessageSlot {
  TFuzzThread *Raw = nullptr;      // the object while the slot knows it
  ZRPtr<IZRInterfacedThread> Ref; // counted: the slot's reference
  bool Counted = false;
  bool Leaving = false; // plain: being taken out to be freed; no new borrows
  int InUse = 0;        // plain: borrows in progress
};

class TFuzzDelayed;
struct TDelayedSlot {
  TFuzzDelayed *Raw = nullptr;
  bool Async = false;
  bool Leaving = false;
  int InUse = 0;
};

TMessageSlot gMessage[kMessageSlots];
TDelayedSlot gDelayed[kDelayedSlots];
TTracked *gTargets[kTargets];
ZRPtr<TCounted> gCounted;
ZRPtr<TFuzzCounter> gCounters[2];

// A message thread held for one short call: a reference (counted) or a use the freer waits for (plain).
class TMessageBorrow {
public:
  TMessageBorrow(int ASlot) : FSlot(ASlot) {
    std::lock_guard g(gLock);
    TMessageSlot &s = gMessage[ASlot];
    if (!s.Raw) return;
    if (s.Counted) {
      // The borrow's release may be the last one, which waits for the thread's end: only callers that may
      // wait for this unit borrow it.
      if (OrderLocked() > kDelayedSlots + ASlot) return;
      FRef = s.Ref;
      FRaw = s.Raw;
    } else if (!s.Leaving) {
      ++s.InUse;
      FRaw = s.Raw;
      FPlainUse = true;
    }
  }
  ~TMessageBorrow() { Drop(); }
  void Drop() {
    if (FPlainUse) {
      std::lock_guard g(gLock);
      --gMessage[FSlot].InUse;
      gChanged.notify_all();
      FPlainUse = false;
    }
    FRaw = nullptr;
    FRef = nullptr; // may be the last reference
  }
  TFuzzThread *operator->() const { return FRaw; }
  explicit operator bool() const { return FRaw != nullptr; }
  bool Counted() const { return bool(FRef); }
  TFuzzThread *Get() const { return FRaw; }

private:
  int FSlot;
  TFuzzThread *FRaw = nullptr;
  ZRPtr<IZRInterfacedThread> FRef;
  bool FPlainUse = false;
};

class TDelayedBorrow {
public:
  TDelayedBorrow(int ASlot) : FSlot(ASlot) {
    std::lock_guard g(gLock);
    TDelayedSlot &s = gDelayed[ASlot];
    if (!s.Raw || s.Leaving) return;
    ++s.InUse;
    FRaw = s.Raw;
  }
  ~TDelayedBorrow() {
    if (!FRaw) return;
    std::lock_guard g(gLock);
    --gDelayed[FSlot].InUse;
    gChanged.notify_all();
  }
  TZRDelayedProcessThread *operator->() const;
  explicit operator bool() const { return FRaw != nullptr; }
  uint64_t Serial() const;

private:
  int FSlot;
  TFuzzDelayed *FRaw = nullptr;
};

// ---- Deeds ------------------------------------------------------------------------------------------------

// Where a callback runs.
class TFuzzThread;
struct TWhere {
  int MessageSlot = -1;          // a message thread's handler, hook or window procedure
  int DelayedSlot = -1;          // a delayed procedure (on its thread, or on a pool thread)
  IZRThreadPoolTask *Task = nullptr; // a pool task's procedure
  const char *What = "callback";
  TFuzzThread *Self = nullptr;   // that message thread (its slot may hold another by now)
};

// Whether the slot still holds the callback's own message thread (it may have left it and another taken it).
bool HoldsSelf(const TWhere &AWhere) {
  if (AWhere.MessageSlot < 0) return false;
  std::lock_guard g(gLock);
  return gMessage[AWhere.MessageSlot].Raw == AWhere.Self;
}

void DoDeed(uint32_t AWord, const TWhere &AWhere);
void PostDeed(int ASlot, uint32_t AWord);
void AddDelayed(int ASlot, int AKind, uint32_t ADelay, uint32_t AWord, bool AAddOnce, int ACounter);
void QueueAsync(int AForm, uint32_t AWord, int ACounter, bool AIncCounter);
void FreeMessage(int ASlot);
void ReleaseMessage(int ASlot);
void FreeDelayed(int ASlot, bool AShutdownFirst);

class TFuzzThread : public TZRMessageThread {
public:
  TFuzzThread(const std::string &AName, int ASlot, uint32_t AStartWord, uint32_t AStopWord, bool AWindow)
      : TZRMessageThread(AName), Serial(NewSerial()), MadeAs(AName), FSlot(ASlot), FStartWord(AStartWord), FStopWord(AStopWord),
        FWantWindow(AWindow) {
    Born(Serial, "a message thread");
    TOwnAllocations own;
    std::lock_guard g(gLock);
    gThreads.insert(Serial);
  }
  ~TFuzzThread() override {
    ClearOrder(ThreadID(), Serial);
    Died(Serial, "a message thread");
    std::lock_guard g(gLock);
    gThreads.erase(Serial);
    gChanged.notify_all();
  }

  const uint64_t Serial;
  const std::string MadeAs; // the name it was made with, which it keeps for its life
  std::atomic<HWND> Wnd{nullptr};
  std::atomic<bool> Counted{false};
  std::atomic<uint64_t> Barrier{0}; // the last barrier token handled
  std::atomic<bool> StartDone{false}; // its start hook is over and its loop runs: it ends only once terminated

protected:
  void Dispatch(TMessage &AMessage) override {
    if (AMessage.Msg == WM_BARRIER) {
      Barrier = uint64_t(AMessage.WParam);
      return;
    }
    if (AMessage.Msg != WM_DEED) return TZRMessageThread::Dispatch(AMessage);
    Handle(AMessage, "a message handler");
  }
  void DoThreadStart() override {
    SetOrder(GetCurrentThreadId(), kDelayedSlots + FSlot, Serial);
    if (FWantWindow)
      Wnd = AllocateHWnd([this](TMessage &M) {
        if (M.Msg == WM_DEED) Handle(M, "a window procedure");
      });
    // The start hook may do any deed but drop or free its own thread: its creator still holds it plainly
    // or by the reference it is being given.
    TWord w = Decode(FStartWord);
    if (w.Deed == TDeed::RemoveSelf || w.Deed == TDeed::DropOwner || w.Deed == TDeed::Reenter) w.Deed = TDeed::Raise;
    DoDeed(Encode(w), TWhere{FSlot, -1, nullptr, "a start hook", this});
    StartDone = true;
  }
  void DoThreadStop() override {
    if (HWND wnd = Wnd.exchange(nullptr)) DeallocateHWnd(wnd);
    // References taken and dropped while the thread shuts down must not destroy it a second time. With no
    // reference held (a plainly owned thread stopped by Terminate), a pair would destroy it: only sound once
    // its destruction has begun, which the count's top bit tells.
    const bool destroying = FRefCount.load() & INT32_MIN;
    if (Decode(FStopWord).Sub & 1 && (Counted || destroying)) ZRPtr<IZRInterfacedThread> self(this);
    TWord w = Decode(FStopWord);
    if (w.Deed != TDeed::Raise && w.Deed != TDeed::ReadBack) w.Deed = TDeed::Nothing;
    DoDeed(Encode(w), TWhere{FSlot, -1, nullptr, "a stop hook", this});
    // Posts fail once the loop has ended.
    const uint64_t late = NewSerial();
    if (PostMessage(WM_DEED, late, 0)) CALLFUZZ_RULE(false, "a post to a thread whose loop has ended was taken");
  }

private:
  void Handle(TMessage &AMessage, const char *AWhat) {
    CALLFUZZ_RULE(IsLive(Serial), std::string(AWhat) + " runs for a destroyed thread");
    const uint64_t serial = uint64_t(AMessage.WParam);
    const uint32_t word = Runs(serial, AWhat);
    AMessage.Result = LRESULT(serial * 2 + 1);
    DoDeed(word, TWhere{FSlot, -1, nullptr, AWhat, this});
  }

  const int FSlot;
  const uint32_t FStartWord, FStopWord;
  const bool FWantWindow;
};

// A delayed-procedure thread that tells the books when it goes.
class TFuzzDelayed : public TZRDelayedProcessThread {
public:
  TFuzzDelayed(const std::string &AName, bool AAsync)
      : TZRDelayedProcessThread(AName, AAsync), Serial(NewSerial()), MadeAs(AName) {
    Born(Serial, "a delayed-procedure thread");
    TOwnAllocations own;
    std::lock_guard g(gLock);
    gThreads.insert(Serial);
  }
  const uint64_t Serial;
  const std::string MadeAs; // the name it was made with, which it keeps for its life

protected:
  ~TFuzzDelayed() override {
    ClearOrder(ThreadID(), Serial);
    Died(Serial, "a delayed-procedure thread");
    std::lock_guard g(gLock);
    gThreads.erase(Serial);
    gChanged.notify_all();
  }
};

// A GUID argument carrying a serial.
TGUID GuidOf(uint64_t ASerial) {
  TGUID guid;
  guid.D1 = uint32_t(ASerial);
  guid.D2 = uint16_t(ASerial >> 32);
  guid.D3 = uint16_t(ASerial >> 48);
  return guid;
}

// Procedures of the delayed-procedure threads: each call carries its serial as its argument.
class TTarget : public TTracked {
public:
  explicit TTarget(int AIndex) : Index(AIndex) {}
  const int Index;
  std::atomic<int> DelayedSlot{0}; // the delayed thread an entry was last queued on (for its deeds)

  void Empty() { Run(0, "an empty procedure"); }
  void Pointer(void *APointer) { Run(uint64_t(uintptr_t(APointer)), "a pointer procedure"); }
  void Guid(const TGUID &AGUID) {
    Run(uint64_t(AGUID.D1) | uint64_t(AGUID.D2) << 32 | uint64_t(AGUID.D3) << 48, "a GUID procedure");
  }
  void Int64(int64_t AValue) { Run(uint64_t(AValue), "an Int64 procedure"); }
  void Integer(int32_t AValue) { Run(uint64_t(uint32_t(AValue)), "an Integer procedure"); }
  void Object(TZRObject *AObject) {
    if (!AObject) return;
    auto *tracked = static_cast<TTracked *>(AObject);
    CALLFUZZ_RULE(IsLive(tracked->Serial), "an object procedure got an object that was freed");
    Run(tracked->Serial, "an object procedure");
  }
  void Interface(const ZRPtr<IInterface> &AInterface) {
    CALLFUZZ_RULE(!AInterface || AInterface.Get() == static_cast<IInterface *>(gCounted.Get()),
                  "an interface procedure got another interface");
  }

private:
  void Run(uint64_t ASerial, const char *AWhat) {
    CALLFUZZ_RULE(IsLive(Serial), std::string(AWhat) + " runs on a freed target");
    const uint32_t word = Runs(ASerial, AWhat);
    // On a delayed thread itself its own slot; on a pool thread the slot it was last queued on.
    const int order = CurrentOrder();
    DoDeed(word, TWhere{-1, order >= 0 && order < kDelayedSlots ? order : DelayedSlot.load(), nullptr, AWhat});
  }
};

TZRDelayedProcessThread *TDelayedBorrow::operator->() const { return FRaw; }
uint64_t TDelayedBorrow::Serial() const { return FRaw ? FRaw->Serial : 0; }

// Every entry queued so far on the delayed thread AThread may have been taken out (a removal of all of an
// object's entries, or the thread's end): it need not run.
void ExcuseThread(uint64_t AThread) {
  if (!AThread) return;
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  for (auto &[serial, entry] : gDelayedEntries)
    if (entry.Thread == AThread) entry.Excused = true;
}

// The entry ASerial may be taken out by a removal that begins now: it need not run. Said before the removal,
// so that a settle that looks meanwhile does not hold it to run.
void ExcuseSerial(uint64_t ASerial) {
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  auto it = gDelayedEntries.find(ASerial);
  if (it != gDelayedEntries.end()) it->second.Excused = true;
}

// Notes an entry that was queued: it is due by ADelay after now (the clock read after the call).
void NoteDelayed(uint64_t ASerial, uint64_t AThread, uint32_t ADelay) {
  uint64_t longest = gLongestDelay.load();
  while (ADelay > longest && !gLongestDelay.compare_exchange_weak(longest, ADelay)) {
  }
  if (!ASerial) return;
  TOwnAllocations own; // the books, not the call under test
  std::lock_guard g(gLock);
  gDelayedEntries[ASerial] = TDelayedEntry{AThread, gClock->Now() + ADelay};
}

std::atomic<int> gStaticRuns{0};
void StaticProc() { ++gStaticRuns; }

class TFuzzProcessor : public TZRAsyncProcessor {
public:
  TFuzzProcessor(uint64_t ACallSerial) : Serial(NewSerial()), FCall(ACallSerial) { Born(Serial, "a processor"); }
  void AsyncProcess() override {
    CALLFUZZ_RULE(IsLive(Serial), "a processor runs after it was freed");
    // The name a call without a thread name of its own is given comes from here: the processor's own class.
    const std::string name = GetClassName();
    CALLFUZZ_RULE(name.size() >= 14 && name.compare(name.size() - 14, 14, "TFuzzProcessor") == 0,
                  "a processor names its class \"" + name + "\"");
    DoDeed(Runs(FCall, "a processor"), TWhere{-1, -1, nullptr, "a processor"});
  }
  const uint64_t Serial;

protected:
  ~TFuzzProcessor() override { Died(Serial, "a processor"); }

private:
  const uint64_t FCall;
};

// The record a work item gets as its context.
struct TWorkRecord {
  uint64_t Serial;
};
DWORD WorkItem(void *AContext) {
  std::unique_ptr<TWorkRecord> record(static_cast<TWorkRecord *>(AContext));
  if (!record) return 0;
  DoDeed(Runs(record->Serial, "a work item"), TWhere{-1, -1, nullptr, "a work item"});
  return 0;
}

// ---- Calls that scripts and callbacks share ------------------------------------------------------------------

void PostDeed(int ASlot, uint32_t AWord) {
  const uint64_t serial = NewSerial();
  Queued(serial, AWord);
  TMessageBorrow t(ASlot);
  if (!t) return Refused(serial);
  bool posted = false;
  try {
    posted = t->PostMessage(WM_DEED, WPARAM(serial), 0);
  } catch (...) {
    Refused(serial);
    throw;
  }
  if (!posted) Refused(serial);
}

// Delayed procedures of each argument kind, with a fresh serial; a deed word rides along in the books.
// Objects the program still owns although the queue may hold them: handed over by a call that raised, they are
// the program's again and go once the input's threads have ended.
std::vector<TTracked *> gHeldObjects;

// An object queued as the program's, then handed over to the queue with add-once: the equal entry queued first
// takes it over, and a hand-over that raises leaves the object the program's, alive for the entry that still
// holds it. Either way it is freed exactly once, and never while an entry may still run with it.
void HandOverDelayed(TDelayedBorrow &AThread, TTarget *ATarget, uint32_t ADelay, uint32_t AWord,
                     const ZRPtr<IZRAsyncMethodCounter> &ACounter) {
  auto *object = new TTracked();
  const uint64_t objectSerial = object->Serial;
  Queued(objectSerial, AWord);
  {
    TOwnAllocations own;
    std::lock_guard g(gLock);
    if (gQueuedObjects.size() < 64) gQueuedObjects.push_back({objectSerial, object});
  }
  bool added = false;
  try {
    added = AThread->AddProcObject(ADelay, BindProc<&TTarget::Object>(ATarget), object, otNotOwner, ACounter);
  } catch (...) {
    Refused(objectSerial);
    delete object; // never queued: still the program's
    throw;
  }
  if (!added) {
    Refused(objectSerial);
    delete object;
    return;
  }
  NoteDelayed(objectSerial, AThread.Serial(), ADelay);
  // Handed over: from here on the object is the queue's (taken over by the waiting entry, or by a new one should
  // the first have run or been removed meanwhile), unless the call raises.
  Queued(objectSerial, AWord);
  try {
    added = AThread->AddProcObject(ADelay, BindProc<&TTarget::Object>(ATarget), object, otOwner, nullptr, true);
  } catch (...) {
    // Kept for the equal entry that still holds it (the program's again), or freed with the hand-over that
    // found no such entry.
    TOwnAllocations own;
    std::lock_guard g(gLock);
    if (gLive.count(objectSerial)) gHeldObjects.push_back(object);
    throw;
  }
  if (added) NoteDelayed(objectSerial, AThread.Serial(), ADelay);
}

void AddDelayed(int ASlot, int AKind, uint32_t ADelay, uint32_t AWord, bool AAddOnce, int ACounter) {
  const uint64_t serial = NewSerial();
  Queued(serial, AWord);
  TDelayedBorrow d(ASlot);
  if (!d) return Refused(serial);
  TTarget *target = static_cast<TTarget *>(gTargets[AWord % kTargets]);
  target->DelayedSlot = ASlot;
  ZRPtr<IZRAsyncMethodCounter> counter = ACounter < 0 ? nullptr : gCounters[ACounter % 2];
  bool added = false;
  try {
    switch (AKind % 9) {
    case 0: added = d->AddProcEmpty(ADelay, BindProc<&TTarget::Empty>(target), counter, AAddOnce); break;
    case 1:
      added = d->AddProcPointer(ADelay, BindProc<&TTarget::Pointer>(target), reinterpret_cast<void *>(serial), counter,
                                AAddOnce);
      break;
    case 2: {
      added = d->AddProcGUID(ADelay, BindProc<&TTarget::Guid>(target), GuidOf(serial), counter, AAddOnce);
      break;
    }
    case 3: added = d->AddProcInt64(ADelay, BindProc<&TTarget::Int64>(target), int64_t(serial), counter, AAddOnce); break;
    case 4:
      added = d->AddProcInteger(ADelay, BindProc<&TTarget::Integer>(target), int32_t(serial), counter, AAddOnce);
      break;
    case 5: {
      if (AAddOnce && (AWord >> 28) & 1) return HandOverDelayed(d, target, ADelay, AWord, counter);
      // The queue owns this object from here on, whatever the call answers.
      auto *object = new TTracked();
      const uint64_t objectSerial = object->Serial; // the object may be gone once the call returns
      Queued(objectSerial, AWord);
      Refused(serial);
      {
        TOwnAllocations own;
        std::lock_guard g(gLock);
        if (gQueuedObjects.size() < 64) gQueuedObjects.push_back({objectSerial, object});
      }
      try {
        added = d->AddProcObject(ADelay, BindProc<&TTarget::Object>(target), object, otOwner, counter, AAddOnce);
      } catch (...) {
        Refused(objectSerial);
        throw;
      }
      if (!added) Refused(objectSerial);
      if (added) NoteDelayed(objectSerial, d.Serial(), ADelay);
      return;
    }
    case 6:
      added = d->AddProcInterface(ADelay, BindProc<&TTarget::Interface>(target), ZRPtr<IInterface>(gCounted),
                                  counter, AAddOnce);
      break;
    case 7:
      added = d->AddAnonymProc(ADelay,
                               MakeAnonimProc([serial, ASlot] {
                                 DoDeed(Runs(serial, "a closure"), TWhere{-1, ASlot, nullptr, "a closure"});
                               }),
                               counter, AAddOnce);
      break;
    default: added = d->AddStaticProc(ADelay, &StaticProc, counter, AAddOnce); break;
    }
  } catch (...) {
    Refused(serial);
    throw;
  }
  if (!added) return Refused(serial);
  // The empty, interface and static procedures tell no serial when they run.
  const int kind = AKind % 9;
  NoteDelayed(kind == 0 || kind == 6 || kind == 8 ? 0 : serial, d.Serial(), ADelay);
}

// Removes what AddDelayed(kind) with ASerial queued; a found entry never runs.
void RemoveDelayed(int ASlot, int AKind, uint64_t ASerial, int ATarget) {
  TDelayedBorrow d(ASlot);
  if (!d) return;
  TTarget *target = static_cast<TTarget *>(gTargets[ATarget % kTargets]);
  bool removed = false;
  // Excused before the removal begins (a removal by serial may take the entry of that serial; one by object
  // any of the thread's).
  if (AKind % 9 == 5) ExcuseThread(d.Serial());
  else ExcuseSerial(ASerial);
  switch (AKind % 9) {
  case 8: {
    // An object queued earlier (perhaps run and freed since): a found entry never runs.
    std::pair<uint64_t, void *> queued{0, nullptr};
    {
      std::lock_guard g(gLock);
      if (!gQueuedObjects.empty()) queued = gQueuedObjects[ASerial % gQueuedObjects.size()];
    }
    ExcuseSerial(queued.first);
    removed = d->RemoveProcObject(BindProc<&TTarget::Object>(target), static_cast<TZRObject *>(queued.second),
                                  ASerial % 2 ? otOwner : otNotOwner);
    if (removed) Removed(queued.first);
    return;
  }
  case 0: d->RemoveProcEmpty(BindProc<&TTarget::Empty>(target)); return;
  case 1: removed = d->RemoveProcPointer(BindProc<&TTarget::Pointer>(target), reinterpret_cast<void *>(ASerial)); break;
  case 2: {
    removed = d->RemoveProcGUID(BindProc<&TTarget::Guid>(target), GuidOf(ASerial));
    break;
  }
  case 3: removed = d->RemoveProcInt64(BindProc<&TTarget::Int64>(target), int64_t(ASerial)); break;
  case 4: removed = d->RemoveProcInteger(BindProc<&TTarget::Integer>(target), int32_t(ASerial)); break;
  case 5:
    d->RemoveMethodObjects(target);
    ExcuseThread(d.Serial());
    return;
  case 6: d->RemoveStaticProcs(&StaticProc); return;
  default: d->RemoveStaticProc(nullptr); return;
  }
  if (removed) Removed(ASerial);
}

// The asynchronous calls: work items, the three CallMethodAsync forms, and pool tasks.
void QueueAsync(int AForm, uint32_t AWord, int ACounter, bool AIncCounter) {
  const uint64_t serial = NewSerial();
  Queued(serial, AWord);
  ZRPtr<IZRAsyncMethodCounter> counter = ACounter < 0 ? nullptr : gCounters[ACounter % 2];
  const bool empty = (AWord >> 20) % 8 == 0; // no routine or method
  const uint8_t flags = uint8_t(AWord >> 25);
  // A caller that does not let the call count itself counts it first, as the delayed thread does, right
  // before the call: from there on the call gives the counter its end, whatever happens.
  const auto countFirst = [&] {
    if (counter && !AIncCounter) counter->CallQueued();
  };
  try {
    switch (AForm % 7) {
    case 0:
    case 1: {
      auto record = std::make_unique<TWorkRecord>(TWorkRecord{serial});
      auto queue = AForm % 7 == 0 ? &QueueUserWorkItem : &QueueUserWorkItemOrRun;
      if (!queue(empty ? nullptr : &WorkItem, record.get(), AWord)) CALLFUZZ_RULE(false, "a work item answered False");
      record.release(); // the routine's from here on
      CALLFUZZ_RULE(!empty, "a work item without a routine was queued");
      break;
    }
    case 2: {
      TZRAsyncMethod method;
      if (!empty)
        method = [serial](TZRObject *AContext) {
          if (AContext) {
            CALLFUZZ_RULE(IsLive(static_cast<TTracked *>(AContext)->Serial), "a call's context was freed");
            // The context is the object handed over: it names its own class, and its snapshot says the same.
            const std::string name = AContext->ClassName();
            CALLFUZZ_RULE(name.size() >= 8 && name.compare(name.size() - 8, 8, "TTracked") == 0,
                          "a call's context names its class \"" + name + "\"");
            ZRPtr<IZRData> snapshot = AContext->GetDebugData();
            CALLFUZZ_RULE(snapshot && snapshot->GetCount() == 1 && snapshot->ReadText("ClassName", "") == name,
                          "a call's context gives a snapshot of another class");
          }
          DoDeed(Runs(serial, "an asynchronous method"), TWhere{-1, -1, nullptr, "an asynchronous method"});
        };
      std::unique_ptr<TTracked> context((AWord >> 23) & 1 ? nullptr : new TTracked());
      const std::string name = (AWord >> 24) & 1 ? std::string() : "Call";
      countFirst();
      CallMethodAsync(std::move(method), context.release(), counter, name, flags, AIncCounter);
      CALLFUZZ_RULE(!empty, "an empty method was queued");
      break;
    }
    case 3: {
      TZRAsyncMethodInterface method;
      if (!empty)
        method = [serial](const ZRPtr<IInterface> &AContext) {
          CALLFUZZ_RULE(!AContext || AContext.Get() == static_cast<IInterface *>(gCounted.Get()),
                        "an asynchronous method got another context");
          DoDeed(Runs(serial, "an asynchronous method"), TWhere{-1, -1, nullptr, "an asynchronous method"});
        };
      const ZRPtr<IInterface> context = (AWord >> 23) & 1 ? ZRPtr<IInterface>() : ZRPtr<IInterface>(gCounted);
      const std::string name = (AWord >> 24) & 1 ? std::string() : "Iface";
      countFirst();
      CallMethodAsync(std::move(method), context, counter, name, flags, AIncCounter);
      CALLFUZZ_RULE(!empty, "an empty method was queued");
      break;
    }
    case 4: {
      ZRPtr<IZRAsyncProcessor> processor;
      if (!empty) processor = ZRPtr<IZRAsyncProcessor>(new TFuzzProcessor(serial));
      const std::string name = (AWord >> 24) & 1 ? std::string() : "Proc";
      countFirst();
      CallMethodAsync(processor, counter, name, flags, AIncCounter);
      CALLFUZZ_RULE(!empty, "no processor was queued");
      break;
    }
    default: {
      TZRThreadPoolTaskProc proc;
      if (!empty)
        proc = [serial](IZRThreadPoolTask *ATask) {
          CALLFUZZ_RULE(ATask && ATask->GetCurrentThreadIsTaskThread(), "a task runs off its own thread");
          DoDeed(Runs(serial, "a pool task"), TWhere{-1, -1, ATask, "a pool task"});
        };
      ZRPtr<IZRThreadPoolTask> task = TZRThreadPool::CreateTask(proc, (AWord >> 24) & 1 ? std::string() : "Task");
      {
        TOwnAllocations own;
        std::lock_guard g(gLock);
        gTasks.push_back(task);
      }
      TZRThreadPool::QueueTask(task);
      break;
    }
    }
  } catch (...) {
    Refused(serial);
    throw;
  }
  if (empty) Refused(serial);
}

// ---- Freeing and releasing -----------------------------------------------------------------------------------

// Takes a plainly owned message thread out of its slot once no borrow is in progress, and frees it.
void FreeMessage(int ASlot) {
  TFuzzThread *raw;
  {
    std::unique_lock lk(gLock);
    TMessageSlot &s = gMessage[ASlot];
    if (!s.Raw || s.Counted || s.Leaving) return;
    s.Leaving = true;
    gChanged.wait(lk, [&] { return s.InUse == 0; });
    raw = s.Raw;
  }
  try {
    raw->Free();
  } catch (...) {
    std::lock_guard g(gLock);
    gMessage[ASlot].Leaving = false; // still the slot's
    throw;
  }
  std::lock_guard g(gLock);
  gMessage[ASlot].Raw = nullptr;
  gMessage[ASlot].Leaving = false;
}

// Drops the slot's reference to a counted message thread (perhaps the last one).
void ReleaseMessage(int ASlot) {
  ZRPtr<IZRInterfacedThread> ref;
  {
    std::lock_guard g(gLock);
    TMessageSlot &s = gMessage[ASlot];
    if (!s.Counted || !s.Ref) return;
    ref = std::move(s.Ref);
    s.Raw = nullptr;
    s.Counted = false;
  }
  ref = nullptr;
}

// Free on a thread that references hold must refuse and leave it working.
void FreeReferenced(int ASlot) {
  TMessageBorrow t(ASlot);
  if (!t || !t.Counted()) return;
  bool refused = false;
  try {
    t->Free();
  } catch (const EInvalidPointer &) {
    refused = true;
  }
  CALLFUZZ_RULE(refused, "a message thread was freed while references to it exist");
}

// Takes a delayed-procedure thread out of its slot once no borrow is in progress, and frees it (after its
// Shutdown, when asked): only its owner may wait for it.
void FreeDelayed(int ASlot, bool AShutdownFirst) {
  TFuzzDelayed *raw;
  {
    std::unique_lock lk(gLock);
    TDelayedSlot &s = gDelayed[ASlot];
    if (!s.Raw || s.Leaving) return;
    s.Leaving = true;
    gChanged.wait(lk, [&] { return s.InUse == 0; });
    raw = s.Raw;
  }
  try {
    if (AShutdownFirst) raw->Shutdown();
    raw->Free();
  } catch (...) {
    std::lock_guard g(gLock);
    gDelayed[ASlot].Leaving = false;
    throw;
  }
  std::lock_guard g(gLock);
  gDelayed[ASlot].Raw = nullptr;
  gDelayed[ASlot].Leaving = false;
}

// ---- What a callback does --------------------------------------------------------------------------------------

bool MayWaitOnMessage(int ASlot) { return kDelayedSlots + ASlot > CurrentOrder(); }
bool MayWaitOnDelayed(int ASlot) { return ASlot > CurrentOrder(); }

void ReadBack(const TWord &AWord, const TWhere &AWhere) {
  (void)GetCurrentThreadName();
  (void)GetRunningWorkItemCount();
  (void)GetPendingWorkItemCount();
  switch (AWord.Sub % 6) {
  case 0:
    if (AWhere.MessageSlot >= 0) {
      TMessageBorrow t(AWhere.MessageSlot);
      if (t && t.Get() == AWhere.Self) {
        CALLFUZZ_RULE(t->ThreadID() == GetCurrentThreadId(), "a handler runs off its thread");
        (void)t->RefCount();
        CALLFUZZ_RULE(t->ThreadName() == t->MadeAs, "a message thread's name changed while it runs");
      }
    }
    break;
  case 1: (void)GetCallerProcName(AWord.Sub % 2 ? INT_MAX : AWord.Target); break;
  case 2: (void)GetShortProcName(AWord.Sub % 2 ? INT_MIN : AWord.Target); break;
  case 3: {
    const std::string name(size_t(AWord.Sub), char('a' + AWord.Target));
    SetCurrentThreadName(name, TZRThreadNameFlags(AWord.Target));
    CALLFUZZ_RULE(name.empty() || GetCurrentThreadName() == name.substr(0, 255), "a thread name was not kept");
    break;
  }
  case 4:
    if (AWhere.Task) (void)AWhere.Task->WaitFor(0);
    break;
  default: {
    TMessageBorrow t(AWord.Target % kMessageSlots);
    if (t) (void)t->Terminated();
    break;
  }
  }
}

// Adds an entry somewhere, if the chain may grow.
void AddEntry(uint32_t AWord, const TWord &AW, const TWhere &AWhere) {
  if (AW.Depth == 0 || gChained.fetch_add(1) >= kMaxChained) return;
  const uint32_t next = Chained(AWord);
  switch (AW.Sub % 4) {
  case 0: PostDeed(AWhere.MessageSlot >= 0 && AW.Target % 2 ? AWhere.MessageSlot : AW.Target % kMessageSlots, next); break;
  case 1:
    AddDelayed(AWhere.DelayedSlot >= 0 && AW.Target % 2 ? AWhere.DelayedSlot : AW.Target % kDelayedSlots, AW.Sub / 4,
               AW.Sub % 3, next, AW.Target & 4, AW.Target % 3 - 1);
    break;
  case 2: QueueAsync(AW.Sub / 4, next, AW.Target % 3 - 1, AW.Target & 4); break;
  default: {
    // To a window, posted or (to a window the callback may wait for) sent.
    const int slot = AW.Target % kMessageSlots;
    HWND wnd = nullptr;
    {
      TMessageBorrow t(slot);
      if (t) wnd = t->Wnd.load();
    }
    if (!wnd) break;
    const uint64_t serial = NewSerial();
    Queued(serial, next);
    if (AW.Sub & 16 && MayWaitOnMessage(slot)) {
      const LRESULT r = SendMessage(wnd, WM_DEED, WPARAM(serial), 0);
      CALLFUZZ_RULE(r == 0 || r == LRESULT(serial * 2 + 1), "a send answered what its window did not");
    } else if (!PostMessage(wnd, WM_DEED, WPARAM(serial), 0)) {
      Refused(serial);
    }
    break;
  }
  }
}

void DoDeed(uint32_t AWord, const TWhere &AWhere) {
  const TWord w = Decode(AWord);
  switch (w.Deed) {
  case TDeed::Nothing: return;
  case TDeed::ReadBack: ReadBack(w, AWhere); return;
  case TDeed::AddEntry: AddEntry(AWord, w, AWhere); return;
  case TDeed::Raise: throw Exception(std::string("deed of ") + AWhere.What);
  case TDeed::RemoveOther: {
    // Another unit, one this callback may wait for.
    if (w.Target < 4) {
      const int slot = w.Target % kMessageSlots;
      if (slot == AWhere.MessageSlot || !MayWaitOnMessage(slot)) return;
      switch (w.Sub % 4) {
      case 0: {
        TMessageBorrow t(slot);
        if (t) t->Terminate();
        return;
      }
      case 1: FreeMessage(slot); return;
      case 2: ReleaseMessage(slot); return;
      default: FreeReferenced(slot); return;
      }
    }
    const int slot = w.Target % kDelayedSlots;
    if (slot == AWhere.DelayedSlot && CurrentOrder() == slot) return;
    switch (w.Sub % 3) {
    case 0: RemoveDelayed(slot, w.Sub / 3, w.Sub, w.Target); return;
    case 1: {
      TDelayedBorrow d(slot);
      ExcuseThread(d.Serial());
      if (d) d->Terminate();
      ExcuseThread(d.Serial());
      return;
    }
    default:
      if (MayWaitOnDelayed(slot)) FreeDelayed(slot, w.Sub & 8);
      return;
    }
  }
  case TDeed::RemoveSelf:
    if (AWhere.MessageSlot >= 0) {
      if (!HoldsSelf(AWhere)) return;
      FreeMessage(AWhere.MessageSlot); // plain: frees itself once its handler is over
      FreeReferenced(AWhere.MessageSlot); // counted: refused
    } else if (AWhere.Task) {
      CALLFUZZ_RULE(!AWhere.Task->Cancel(), "a running task was cancelled");
    } else if (AWhere.DelayedSlot >= 0) {
      RemoveDelayed(AWhere.DelayedSlot, 5, 0, w.Target);
    }
    return;
  case TDeed::DropOwner:
    if (AWhere.MessageSlot >= 0) {
      if (!HoldsSelf(AWhere)) return;
      ReleaseMessage(AWhere.MessageSlot);
      TMessageBorrow t(AWhere.MessageSlot);
      if (t) t->Terminate();
    } else if (AWhere.DelayedSlot >= 0) {
      const int slot = AWhere.DelayedSlot;
      if (w.Sub % 2 && (CurrentOrder() == slot || MayWaitOnDelayed(slot))) {
        FreeDelayed(slot, w.Sub & 8); // on the delayed thread itself, Shutdown does not wait
      } else {
        TDelayedBorrow d(slot);
        ExcuseThread(d.Serial());
        if (d) d->Terminate();
        ExcuseThread(d.Serial());
      }
    } else {
      ReleaseMessage(w.Target % kMessageSlots);
    }
    return;
  case TDeed::Reenter:
    if (AWhere.MessageSlot >= 0) {
      if (!HoldsSelf(AWhere)) return;
      PostDeed(AWhere.MessageSlot, Chained(AWord) & ~uint32_t(3 << 14));
      {
        TMessageBorrow t(AWhere.MessageSlot);
        if (t && t.Get() == AWhere.Self) t->Terminate();
      }
      // Posted after the thread's own Terminate: refused.
      const uint64_t serial = NewSerial();
      TMessageBorrow t(AWhere.MessageSlot);
      if (t && t.Get() == AWhere.Self)
        CALLFUZZ_RULE(!t->PostMessage(WM_DEED, WPARAM(serial), 0), "a post after Terminate was taken");
    } else if (AWhere.Task) {
      bool raised = false;
      try {
        AWhere.Task->Execute();
      } catch (const EZRThreadPoolTaskAlreadyStarted &) {
        raised = true;
      }
      CALLFUZZ_RULE(raised, "a task ran a second time");
    } else if (AWhere.DelayedSlot >= 0) {
      // Queue an entry and take it out again before it is due: it never runs.
      const uint64_t serial = NewSerial();
      Queued(serial, 0);
      TDelayedBorrow d(AWhere.DelayedSlot);
      if (!d) return;
      TTarget *target = static_cast<TTarget *>(gTargets[0]);
      if (!d->AddProcInt64(100000, BindProc<&TTarget::Int64>(target), int64_t(serial))) return Refused(serial);
      NoteDelayed(0, d.Serial(), 100000);
      if (d->RemoveProcInt64(BindProc<&TTarget::Int64>(target), int64_t(serial))) Removed(serial);
    }
    return;
  case TDeed::Count: return;
  }
}

// ---- Scripts ------------------------------------------------------------------------------------------------------

// A word for a call a script makes.
uint32_t PickWord(TChoices &AIn) {
  TWord w{PickDeed(AIn), AIn.Pick(8), AIn.Byte(), AIn.Pick(4)};
  return Encode(w) | (uint32_t(AIn.Byte()) << 20) | (uint32_t(AIn.Byte() & 0x0f) << 28);
}

void CreateMessage(TChoices &AIn, int ASlot) {
  const bool counted = AIn.Bool();
  const std::string name = AIn.Text(16);
  const uint32_t start = PickWord(AIn), stop = PickWord(AIn);
  const bool window = AIn.Chance(2);
  {
    std::lock_guard g(gLock);
    if (gMessage[ASlot].Raw || gMessage[ASlot].Leaving || gThreadsMade >= kMaxThreadsPerInput) return;
    ++gThreadsMade;
    gMessage[ASlot].Leaving = true; // reserved while it is made
  }
  TFuzzThread *t = nullptr;
  // Taken, unless the start hook does more than read back (it may raise, or free what it runs on).
  const TDeed startDeed = Decode(start).Deed;
  const TOutcome r = Expected(AIn, "create message thread",
                              EitherIf(startDeed != TDeed::Nothing && startDeed != TDeed::ReadBack),
                              [&] { t = TThread::Create<TFuzzThread>(name, ASlot, start, stop, window); });
  std::lock_guard g(gLock);
  TMessageSlot &s = gMessage[ASlot];
  s.Leaving = false;
  if (r.Raised) return;
  gOrderOfThread[t->ThreadID()] = {kDelayedSlots + ASlot, t->Serial};
  s.Raw = t;
  s.Counted = counted;
  if (counted) {
    t->Counted = true;
    s.Ref = ZRPtr<IZRInterfacedThread>(t);
  }
}

void CreateDelayed(TChoices &AIn, int ASlot) {
  const bool async = AIn.Bool();
  const std::string name = AIn.Text(16);
  {
    std::lock_guard g(gLock);
    if (gDelayed[ASlot].Raw || gDelayed[ASlot].Leaving || gThreadsMade >= kMaxThreadsPerInput) return;
    ++gThreadsMade;
    gDelayed[ASlot].Leaving = true;
  }
  TFuzzDelayed *t = nullptr;
  const TOutcome r =
      Expected(AIn, "create delayed thread", TExpect::Takes, [&] { t = TThread::Create<TFuzzDelayed>(name, async); });
  std::lock_guard g(gLock);
  TDelayedSlot &s = gDelayed[ASlot];
  s.Leaving = false;
  if (r.Raised) return;
  gOrderOfThread[t->ThreadID()] = {ASlot, t->Serial};
  s.Raw = t;
  s.Async = async;
  if (async) gAsyncThreads.insert(t->Serial);
}

// What one script keeps for itself: its tasks, its pool and its watchdogs.
struct TScript {
  bool Main;
  std::vector<ZRPtr<IZRThreadPoolTask>> Tasks;
  std::vector<bool> TaskQueued;
  std::unique_ptr<TZRThreadPool> Pool;
  bool PoolMade = false;
  bool PoolShut = false; // the own pool was shut down: it refuses every task
  std::vector<uint64_t> TaskSerial; // each task's call in the books
  std::vector<std::string> TaskName; // the name each task was made with
  // Every task handed to the own pool, kept until the script's end (even when dropped from Tasks), and the
  // number of queueings tried on it: each makes one worker at most.
  std::vector<ZRPtr<IZRThreadPoolTask>> OwnQueued;
  int32_t OwnQueueings = 0;
  std::vector<std::pair<ZRPtr<IZRWatchdog>, ZRPtr<IZRWatchdogItem>>> Watchdogs; // with each its item
  // What each watchdog's timeout depends on: its time-out, and its last reset between two readings of the
  // clock (the other script may move it meanwhile). A watchdog never reset counts from tick 0.
  struct TWatch {
    uint32_t Timeout;
    uint64_t ResetFrom, ResetTo;
  };
  std::vector<TWatch> Watches;
  std::vector<ZRPtr<IZRWatchdogItem>> Released;                               // items of released ones
};

// AObj asked for J: when it has it, S_OK with the same object behind; else E_NOINTERFACE with the answer
// cleared. A null out-pointer is refused. With ABalanced (no other thread holds the object), the reference
// count is back once the answer is released.
template <class J, class I>
void CheckQuery(I *AObj, TInterfacedObject *ARaw, bool AHas, const std::string &AWhat, bool ABalanced) {
  const int32_t count = ARaw->RefCount();
  void *p = ARaw; // not null, so that a missed clearing shows
  const HRESULT hr = AObj->QueryInterface(J::IID, &p);
  if (AHas) {
    CALLFUZZ_RULE(hr == S_OK && p, AWhat + " does not answer an interface it has");
    J *j = static_cast<J *>(p);
    CALLFUZZ_RULE(dynamic_cast<TInterfacedObject *>(j) == ARaw, AWhat + " answers another object");
    j->Release();
  } else {
    CALLFUZZ_RULE(hr == E_NOINTERFACE && !p, AWhat + " answers an interface it has not");
  }
  CALLFUZZ_RULE(AObj->QueryInterface(J::IID, nullptr) == E_POINTER, AWhat + " took a null out-pointer");
  if (ABalanced)
    CALLFUZZ_RULE(ARaw->RefCount() == count, AWhat + "'s reference count is not back after QueryInterface");
}

// The own pool's counts: workers idle are alive, a worker is made only by a queueing, and the idle stack
// holds one over its limit at most (a worker checks the limit before it adds itself).
void CheckPoolCounts(TScript &AScript) {
  const int32_t idle = AScript.Pool->IdleCount(), threads = AScript.Pool->ThreadCount();
  CALLFUZZ_RULE(idle >= 0 && idle <= threads && idle <= TZRThreadPool::kMaxIdleWorkers + 1 &&
                    threads <= AScript.OwnQueueings,
                "the own pool counts " + std::to_string(idle) + " idle of " + std::to_string(threads) +
                    " workers after " + std::to_string(AScript.OwnQueueings) + " queueings");
}

std::string TaskState(TScript &AScript, size_t AIndex) {
  IZRThreadPoolTask *t = AScript.Tasks[AIndex].Get();
  return std::to_string(t->WaitFor(0)) + std::to_string(dynamic_cast<TZRThreadPool::TZRThreadPoolTask *>(t)->WaitForStart(0));
}

void TaskCall(TChoices &AIn, TScript &AScript) {
  const int op = AIn.Pick(9);
  if (op == 7 && AScript.Tasks.size() < 6) {
    // Made and queued on the process-wide pool at once: taken while the pool runs (a restart of the pool in
    // this input may meet it), and the task comes back queued.
    const uint64_t serial = NewSerial();
    const uint32_t word = PickWord(AIn);
    Queued(serial, word);
    const std::string name = AIn.Text(8);
    ZRPtr<IZRThreadPoolTask> task;
    const TOutcome r = Expected(AIn, "QueueWorkItem", EitherIf(gPoolRestarted.load()), [&] {
      task = TZRThreadPool::QueueWorkItem(
          [serial] { DoDeed(Runs(serial, "a work item task"), TWhere{-1, -1, nullptr, "a work item task"}); }, name);
    });
    if (r.Raised) {
      Refused(serial);
      return;
    }
    CALLFUZZ_RULE(task, "QueueWorkItem answered no task");
    {
      std::lock_guard g(gLock);
      gTasks.push_back(task);
    }
    AScript.Tasks.push_back(task);
    AScript.TaskQueued.push_back(true);
    AScript.TaskSerial.push_back(serial);
    AScript.TaskName.push_back(name);
    return;
  }
  if (op == 0 || AScript.Tasks.empty()) {
    if (AScript.Tasks.size() >= 6) return;
    const uint64_t serial = NewSerial();
    const uint32_t word = PickWord(AIn);
    Queued(serial, word);
    const bool empty = AIn.Chance(6);
    const bool withTask = AIn.Bool();
    ZRPtr<IZRThreadPoolTask> task;
    const std::string name = AIn.Text(8);
    const TOutcome r = Expected(AIn, "CreateTask", TExpect::Takes, [&] {
      if (withTask) {
        TZRThreadPoolTaskProc proc;
        if (!empty)
          proc = [serial](IZRThreadPoolTask *ATask) {
            DoDeed(Runs(serial, "a pool task"), TWhere{-1, -1, ATask, "a pool task"});
          };
        task = TZRThreadPool::CreateTask(proc, name);
      } else {
        TProc proc;
        if (!empty) proc = [serial] { DoDeed(Runs(serial, "a pool task"), TWhere{-1, -1, nullptr, "a pool task"}); };
        task = TZRThreadPool::CreateTask(proc, name);
      }
    });
    if (r.Raised || empty) Refused(serial);
    if (!r.Raised) {
      AScript.Tasks.push_back(task);
      AScript.TaskQueued.push_back(false);
      AScript.TaskSerial.push_back(serial);
      AScript.TaskName.push_back(name);
    }
    return;
  }
  const size_t i = size_t(AIn.Pick(int(AScript.Tasks.size())));
  ZRPtr<IZRThreadPoolTask> task = AScript.Tasks[i];
  switch (op) {
  case 1:
  case 2: {
    const bool own = AIn.Bool() && AScript.Pool;
    TTrail::Note(own ? "DoQueueTask (own pool)" : "QueueTask");
    {
      std::lock_guard g(gLock); // the input's end waits for it, also once this script has let go of it
      gTasks.push_back(task);
    }
    // A task queued again finds itself started or cancelled; a pool shut down refuses.
    const TExpect expect = AScript.TaskQueued[i] || gPoolRestarted.load() ? TExpect::Either
                           : own && AScript.PoolShut                     ? TExpect::Refuses
                                                                         : TExpect::Takes;
    if (own) {
      AScript.OwnQueued.push_back(task);
      ++AScript.OwnQueueings;
    }
    const TOutcome r = Expected(AIn, own ? "DoQueueTask" : "QueueTask", expect, [&] {
      try {
        if (own)
          AScript.Pool->DoQueueTask(task);
        else
          TZRThreadPool::QueueTask(task);
      } catch (const EZRThreadPoolShutDown &e) {
        // The refusal names itself, so that a log line tells it from other failures.
        CALLFUZZ_RULE(std::string(e.ClassName()) == "EZRThreadPoolShutDown",
                      std::string("a shut-down refusal calls itself ") + e.ClassName());
        throw;
      }
    });
    // A task queued for the first time whose queueing failed is cancelled (a second queueing of a task finds
    // it started or cancelled already).
    if (r.Raised && !AScript.TaskQueued[i])
      CALLFUZZ_RULE(task->WaitFor(0), "a task whose queueing failed was left uncancelled");
    AScript.TaskQueued[i] = true;
    return;
  }
  case 3: {
    const bool cancelled = task->Cancel();
    TTrail::Note(std::string("Cancel: ") + (cancelled ? "True" : "False"));
    if (cancelled) CALLFUZZ_RULE(task->WaitFor(0), "a cancelled task is not finished");
    return;
  }
  case 4: {
    // On this very thread. A queued task: this call or the worker runs it, the other raises. One that is not
    // queued has finished afterwards, whether its procedure raised or an earlier call ran it (unless an
    // allocation failed on the way in).
    TTrail::Note(AScript.TaskQueued[i] ? "Execute (queued)" : "Execute");
    const TOutcome r = Expected(AIn, "Execute", TExpect::Either, [&] { task->Execute(); });
    if (!AScript.TaskQueued[i] && !r.FailedAlloc) CALLFUZZ_RULE(task->WaitFor(0), "a task that ran is not finished");
    return;
  }
  case 5: {
    CALLFUZZ_RULE(!task->GetCurrentThreadIsTaskThread(), "a script thread counts as a task's thread");
    (void)TaskState(AScript, i);
    CALLFUZZ_RULE(task->GetThreadName() == AScript.TaskName[i],
                  "a task made as \"" + AScript.TaskName[i] + "\" is named \"" + task->GetThreadName() + "\"");
    // The finish event is the task's own, one handle for its life, and agrees with WaitFor: finished before
    // it is read means signalled; signalled means finished from then on.
    HANDLE ev = task->GetFinishEvent();
    CALLFUZZ_RULE(ev && ev == task->GetFinishEvent(), "a task's finish event is missing or changes");
    const bool before = task->WaitFor(0);
    const bool signalled = WaitForSingleObject(ev, 0) == WAIT_OBJECT_0;
    const bool after = task->WaitFor(0);
    CALLFUZZ_RULE(!before || signalled, "a finished task's finish event is not signalled");
    CALLFUZZ_RULE(!signalled || after, "a task whose finish event is signalled is not finished");
    auto *raw = dynamic_cast<TZRThreadPool::TZRThreadPoolTask *>(task.Get());
    CheckQuery<IZRThreadPoolTask>(task.Get(), raw, true, "a task", false);
    CheckQuery<IZRWatchdogItem>(task.Get(), raw, false, "a task", false);
    return;
  }
  case 6:
    if (AScript.TaskQueued[i]) {
      task->WaitFor(INFINITE);
      return;
    }
    {
      // A task whose queueing failed runs nowhere, and its waiters are released: it has started already (it
      // was executed here), or it is finished without running.
      auto *t = dynamic_cast<TZRThreadPool::TZRThreadPoolTask *>(task.Get());
      // A cancel that raised (its allocation failed) has cancelled nothing: the task is as it was.
      const TOutcome r = Expected(AIn, "CancelQueueing", TExpect::Takes, [&] { t->CancelQueueing(); });
      if (r.Raised) return;
      const bool started = t->WaitForStart(0);
      CALLFUZZ_RULE(started || t->WaitFor(0), "a task whose queueing was cancelled holds its waiters");
      if (!started) Refused(AScript.TaskSerial[i]);
    }
    return;
  case 7:
  default:
    AScript.Tasks.erase(AScript.Tasks.begin() + long(i));
    AScript.TaskQueued.erase(AScript.TaskQueued.begin() + long(i));
    AScript.TaskSerial.erase(AScript.TaskSerial.begin() + long(i));
    AScript.TaskName.erase(AScript.TaskName.begin() + long(i));
    return;
  }
}

// A watchdog's answer to QueryTimeout against its model: timed out when more than its time has passed since its
// last reset, on the 32-bit tick (whose wrap is harmless while less than 2^32 ms have passed).
void CheckTimeout(IZRWatchdogItem *AItem, const TScript::TWatch &AWatch) {
  const uint64_t from = gClock->Now();
  const bool timedOut = AItem->QueryTimeout();
  const uint64_t to = gClock->Now();
  const uint64_t least = from - AWatch.ResetTo, most = to - AWatch.ResetFrom;
  if (most >= (uint64_t(1) << 32)) return; // the 32-bit tick cannot tell
  if (least > AWatch.Timeout)
    CALLFUZZ_RULE(timedOut, "a watchdog " + std::to_string(least) + " ms after its reset with a time-out of " +
                                std::to_string(AWatch.Timeout) + " ms has not timed out");
  if (most <= AWatch.Timeout)
    CALLFUZZ_RULE(!timedOut, "a watchdog " + std::to_string(most) + " ms after its reset with a time-out of " +
                                 std::to_string(AWatch.Timeout) + " ms has timed out");
}

// The clock moved past the longest time-out of a script's watchdogs: every one whose time-out the 32-bit
// tick can tell has timed out.
void SettleWatchdogs(TScript &AScript) {
  uint64_t longest = 0;
  for (const TScript::TWatch &w : AScript.Watches)
    if (w.Timeout < kLongestRead && w.Timeout > longest) longest = w.Timeout;
  if (AScript.Watches.empty()) return;
  MoveClock(longest + 1);
  for (size_t i = 0; i < AScript.Watchdogs.size(); ++i) CheckTimeout(AScript.Watchdogs[i].second.Get(), AScript.Watches[i]);
}

void WatchdogCall(TChoices &AIn, TScript &AScript) {
  const int op = AIn.Pick(7);
  if (op == 0 || AScript.Watchdogs.empty()) {
    if (AScript.Watchdogs.size() >= 4) return;
    const bool debugOnly = AIn.Chance(3);
    const int32_t timeout = AIn.Int();
    const std::string name = AIn.Text(16);
    const bool started = AIn.Bool();
    ZRPtr<IZRWatchdog> w;
    const uint64_t from = gClock->Now();
    const TOutcome r = Expected(AIn, "new watchdog", TExpect::Takes, [&] {
      w = debugOnly ? ZRPtr<IZRWatchdog>(new TZRWatchdog(true, timeout, name, started))
                    : NewWatchdog(timeout, name, started);
    });
    if (r.Raised) return;
    const uint64_t to = gClock->Now();
    // One never started counts from tick 0: the last time the 32-bit tick was 0.
    const uint64_t wrapped = from & ~uint64_t(0xFFFFFFFFu);
    AScript.Watches.push_back(started ? TScript::TWatch{uint32_t(timeout), from, to}
                                      : TScript::TWatch{uint32_t(timeout), wrapped, wrapped});
    ZRPtr<IZRWatchdogItem> item = dynamic_cast<TZRWatchdog *>(w.Get())->Item();
    CALLFUZZ_RULE(item->GetStarted() == started && item->GetDebugOnly() == debugOnly && !item->GetDeleted(),
                  "a new watchdog is not as made");
    AScript.Watchdogs.emplace_back(w, item);
    return;
  }
  const size_t i = size_t(AIn.Pick(int(AScript.Watchdogs.size())));
  ZRPtr<IZRWatchdog> w = AScript.Watchdogs[i].first;
  ZRPtr<IZRWatchdogItem> item = AScript.Watchdogs[i].second;
  const auto state = [&] { return std::to_string(item->GetStarted()) + std::to_string(item->GetDeleted()); };
  TScript::TWatch &watch = AScript.Watches[i];
  // A call that resets the watchdog: its reset lies between the clock before and after it.
  const auto resetting = [&](const char *AName, const std::function<void()> &ACall) {
    const uint64_t from = gClock->Now();
    const bool raised = Checked(AIn, AName, TExpect::Takes, state, ACall).Raised;
    // One that raised (an allocation failed) may have reset it or not.
    watch = TScript::TWatch{watch.Timeout, raised ? watch.ResetFrom : from, gClock->Now()};
    return !raised;
  };
  switch (op) {
  case 1:
    if (resetting("Watchdog.Start", [&] { w->Start(); }))
      CALLFUZZ_RULE(item->GetStarted(), "a started watchdog is not started");
    return;
  case 2:
    if (!Checked(AIn, "Watchdog.Stop", TExpect::Takes, state, [&] { w->Stop(); }).Raised)
      CALLFUZZ_RULE(!item->GetStarted(), "a stopped watchdog is started");
    return;
  case 3:
    if (AIn.Bool()) {
      resetting("Watchdog.Reset / SetName", [&] {
        w->Reset();
        w->SetName(AIn.Text(16));
      });
    } else {
      // Renaming through the item neither resets nor starts or stops it.
      const std::string name = AIn.Text(16);
      Checked(AIn, "WatchdogItem.SetName", TExpect::Takes, state, [&] { item->SetName(name); });
      CheckTimeout(item.Get(), watch);
    }
    return;
  case 4: {
    CheckTimeout(item.Get(), watch);
    // The owner's handle answers both of its faces and no item's; the item only its own. Only this script
    // holds them, so every answered reference is back once released.
    auto *raw = dynamic_cast<TZRWatchdog *>(w.Get());
    auto *rawItem = dynamic_cast<TZRWatchdogItem *>(item.Get());
    CheckQuery<IZRWatchdog>(w.Get(), raw, true, "a watchdog", true);
    CheckQuery<IZRDebugWatchdog>(w.Get(), raw, true, "a watchdog", true);
    CheckQuery<IZRWatchdogItem>(w.Get(), raw, false, "a watchdog", true);
    CheckQuery<IZRWatchdogItem>(item.Get(), rawItem, true, "a watchdog item", true);
    CheckQuery<IZRDebugWatchdog>(item.Get(), rawItem, false, "a watchdog item", true);
    return;
  }
  case 5:
    // The item marked deleted, as its watchdog's end marks it: the watch takes it out.
    Expected(AIn, "WatchdogItem.Delete", TExpect::Takes, [&] { item->Delete(); });
    CALLFUZZ_RULE(item->GetDeleted(), "a deleted watchdog item is not deleted");
    return;
  default:
    AScript.Watchdogs.erase(AScript.Watchdogs.begin() + long(i));
    AScript.Watches.erase(AScript.Watches.begin() + long(i));
    w = nullptr;
    CALLFUZZ_RULE(item->GetDeleted(), "a released watchdog's item is not deleted");
    AScript.Released.push_back(item);
    return;
  }
}

// A thread set to free itself on termination. A counted one stays in its slot: its slot's reference keeps it
// until that goes, however its end and the reference's release meet. A plain one is handed to itself: taken out
// of its slot once no borrow is in progress (no one may free it or use it any more), set, and terminated; it
// ends and frees itself, which the end of the input waits for. Set back to false, it stays as it was.
void FreeOnTerminateCall(TChoices &AIn, int AMessage, int ADelayed) {
  const bool value = !AIn.Chance(4);
  const bool delayed = AIn.Bool();
  TTrail::Note(std::string("SetFreeOnTerminate(") + (value ? "True" : "False") + ") on " +
               (delayed ? "delayed " + std::to_string(ADelayed) : "message " + std::to_string(AMessage)));
  TThread *thread = nullptr;
  uint64_t delayedSerial = 0;
  if (!value || (!delayed && [&] {
        std::lock_guard g(gLock);
        return gMessage[AMessage].Counted;
      }())) {
    if (delayed) {
      TDelayedBorrow d(ADelayed);
      if (!d) return;
      thread = d.operator->();
      Checked(AIn, "SetFreeOnTerminate", TExpect::Takes, [&] { return thread->FreeOnTerminate(); },
              [&] { thread->SetFreeOnTerminate(value); });
      CALLFUZZ_RULE(thread->FreeOnTerminate() == value, "SetFreeOnTerminate was not kept");
      return;
    }
    TMessageBorrow t(AMessage);
    if (!t || (value && !t.Counted())) return; // a plain one is handed to itself below
    thread = t.Get();
    Checked(AIn, "SetFreeOnTerminate", TExpect::Takes, [&] { return thread->FreeOnTerminate(); },
            [&] { thread->SetFreeOnTerminate(value); });
    CALLFUZZ_RULE(thread->FreeOnTerminate() == value, "SetFreeOnTerminate was not kept");
    if (AIn.Bool()) t->Terminate();
    return;
  }
  // Handed to itself.
  {
    std::unique_lock lk(gLock);
    if (delayed) {
      TDelayedSlot &s = gDelayed[ADelayed];
      if (!s.Raw || s.Leaving) return;
      s.Leaving = true;
      gChanged.wait(lk, [&] { return s.InUse == 0; });
      thread = s.Raw;
      delayedSerial = s.Raw->Serial;
    } else {
      TMessageSlot &s = gMessage[AMessage];
      if (!s.Raw || s.Counted || s.Leaving) return;
      s.Leaving = true;
      gChanged.wait(lk, [&] { return s.InUse == 0; });
      thread = s.Raw;
      // One whose start hook failed (or still runs, and may fail) has ended or may end before it is set.
      if (!s.Raw->StartDone) thread = nullptr;
    }
    // Set to free itself, a thread must still be running: one that has ended already would never go. No one
    // but this call may terminate it from here on.
    if (thread && thread->Terminated()) thread = nullptr;
    if (!thread) {
      (delayed ? gDelayed[ADelayed].Leaving : gMessage[AMessage].Leaving) = false;
      gChanged.notify_all();
      return;
    }
  }
  const TOutcome r = Expected(AIn, "SetFreeOnTerminate", TExpect::Takes, [&] { thread->SetFreeOnTerminate(true); });
  if (!r.Raised) {
    ExcuseThread(delayedSerial);
    CALLFUZZ_RULE(thread->FreeOnTerminate(), "SetFreeOnTerminate was not kept");
    // From here on the thread may be gone at any moment: it is no one's.
    const TOutcome t = Run(0, [&] { thread->Terminate(); });
    CALLFUZZ_RULE(!t.Raised, "Terminate raised: " + t.What);
    ExcuseThread(delayedSerial);
  }
  std::lock_guard g(gLock);
  if (delayed) {
    gDelayed[ADelayed].Leaving = false;
    if (!r.Raised) gDelayed[ADelayed].Raw = nullptr;
  } else {
    gMessage[AMessage].Leaving = false;
    if (!r.Raised) gMessage[AMessage].Raw = nullptr;
  }
  gChanged.notify_all();
}

void ScriptCall(TChoices &AIn, TScript &AScript) {
  const int call = AIn.Pick(26);
  const int m = AIn.Pick(kMessageSlots), d = AIn.Pick(kDelayedSlots);
  switch (call) {
  case 0: TTrail::Note("Create message thread " + std::to_string(m)); CreateMessage(AIn, m); return;
  case 1: TTrail::Note("Create delayed thread " + std::to_string(d)); CreateDelayed(AIn, d); return;
  case 2:
  case 3: {
    const uint32_t word = PickWord(AIn);
    TTrail::Note("PostMessage to " + std::to_string(m));
    Expected(AIn, "PostMessage", TExpect::Takes, [&] { PostDeed(m, word); });
    return;
  }
  case 4: {
    // Any identifier with any parameters: unknown ones are ignored, a quit without Terminate too.
    const UINT msg = AIn.Chance(3) ? WM_QUIT : UINT(AIn.Int());
    const WPARAM wp = WPARAM(AIn.Int64());
    const LPARAM lp = LPARAM(AIn.Int64());
    TTrail::Note("PostMessage(" + std::to_string(msg) + ") to " + std::to_string(m));
    if (msg == WM_DEED) return;
    TMessageBorrow t(m);
    if (t) {
      if (AIn.Bool())
        t->PostMessage(msg, wp, lp);
      else
        PostThreadMessage(t->ThreadID(), msg, wp, lp);
    }
    return;
  }
  case 5: {
    TTrail::Note("Terminate " + std::to_string(m));
    const bool viaInterface = AIn.Bool();
    TMessageBorrow t(m);
    if (!t) return;
    if (viaInterface && t.Counted())
      static_cast<IZRInterfacedThread *>(t.Get())->Terminate();
    else
      t->Terminate();
    CALLFUZZ_RULE(t->Terminated(), "a terminated thread is not terminated");
    CALLFUZZ_RULE(!t->PostMessage(WM_NULL, 0, 0), "a terminated thread took a post");
    return;
  }
  case 6: {
    TTrail::Note("WaitFor / Start " + std::to_string(m));
    TMessageBorrow t(m);
    if (!t || !t.Counted()) return; // a plain thread may be freeing itself: never waited for while borrowed
    bool raised = false;
    try {
      static_cast<IZRInterfacedThread *>(t.Get())->Start();
    } catch (const EThread &) {
      raised = true;
    }
    CALLFUZZ_RULE(raised, "a running thread was started again");
    CALLFUZZ_RULE(static_cast<IZRInterfacedThread *>(t.Get())->GetThreadID() == t->ThreadID(), "two thread ids");
    CALLFUZZ_RULE(t->ThreadName() == t->MadeAs, "a message thread made as \"" + t->MadeAs + "\" is named \"" +
                                                    t->ThreadName() + "\"");
    {
      // It answers its own interface (the same object, one more reference, released here) and no other; a null
      // out-pointer is refused. Its handlers may take references meanwhile, so the count is not compared.
      IZRInterfacedThread *own = static_cast<IZRInterfacedThread *>(t.Get());
      void *p = own;
      CALLFUZZ_RULE(own->QueryInterface(IZRInterfacedThread::IID, &p) == S_OK && p == own,
                    "a counted thread does not answer its own interface");
      static_cast<IZRInterfacedThread *>(p)->Release();
      p = own;
      CALLFUZZ_RULE(own->QueryInterface(IZRWatchdogItem::IID, &p) == E_NOINTERFACE && !p,
                    "a counted thread answers an interface it has not");
      CALLFUZZ_RULE(own->QueryInterface(IZRInterfacedThread::IID, nullptr) == E_POINTER,
                    "a counted thread took a null out-pointer");
    }
    if (t->Terminated()) static_cast<IZRInterfacedThread *>(t.Get())->WaitFor();
    return;
  }
  case 7: TTrail::Note("Free " + std::to_string(m)); Run(AIn.FailAt(), [&] { FreeMessage(m); }); return;
  case 8: TTrail::Note("Release " + std::to_string(m)); Run(AIn.FailAt(), [&] { ReleaseMessage(m); }); return;
  case 9: TTrail::Note("Free referenced " + std::to_string(m)); FreeReferenced(m); return;
  case 10:
  case 11: {
    const int kind = AIn.Pick(9);
    const uint32_t delay = AIn.Chance(4) ? uint32_t(AIn.Int()) : AIn.Pick(3);
    const uint32_t word = PickWord(AIn);
    const bool once = AIn.Bool();
    const int counter = AIn.Pick(3) - 1;
    TTrail::Note("Add delayed kind " + std::to_string(kind) + " to " + std::to_string(d));
    Expected(AIn, "AddDelayed", TExpect::Takes, [&] { AddDelayed(d, kind, delay, word, once, counter); });
    return;
  }
  case 12: {
    const int kind = AIn.Pick(9);
    uint64_t serial;
    {
      std::lock_guard g(gLock);
      serial = gNextSerial > 1 ? 1 + AIn.U32() % (gNextSerial - 1) : 0;
    }
    const int target = AIn.Pick(kTargets);
    TTrail::Note("Remove delayed kind " + std::to_string(kind) + " from " + std::to_string(d));
    RemoveDelayed(d, kind, serial, target);
    return;
  }
  case 13: {
    TTrail::Note("Terminate delayed " + std::to_string(d));
    TDelayedBorrow t(d);
    if (!t) return;
    const std::string &madeAs = static_cast<TFuzzDelayed *>(t.operator->())->MadeAs;
    CALLFUZZ_RULE(t->ThreadName() == madeAs,
                  "a delayed-procedure thread made as \"" + madeAs + "\" is named \"" + t->ThreadName() + "\"");
    ExcuseThread(t.Serial());
    t->Terminate();
    ExcuseThread(t.Serial());
    CALLFUZZ_RULE(!t->AddProcEmpty(0, BindProc<&TTarget::Empty>(static_cast<TTarget *>(gTargets[0]))),
                  "a terminated delayed thread took a procedure");
    return;
  }
  case 14: {
    const bool shutdown = AIn.Bool();
    TTrail::Note(std::string(shutdown ? "Shutdown and free delayed " : "Free delayed ") + std::to_string(d));
    Run(AIn.FailAt(), [&] { FreeDelayed(d, shutdown); });
    return;
  }
  case 15:
  case 16: {
    const int form = AIn.Pick(7);
    const uint32_t word = PickWord(AIn);
    const int counter = AIn.Pick(3) - 1;
    const bool inc = AIn.Bool();
    TTrail::Note("Queue asynchronous form " + std::to_string(form));
    // Taken while the pool runs, but for a call without a routine, method or processor, which is refused.
    const bool empty = (word >> 20) % 8 == 0;
    Expected(AIn, "QueueAsync", EitherIf(empty || gPoolRestarted.load()), [&] { QueueAsync(form, word, counter, inc); });
    return;
  }
  case 17: TaskCall(AIn, AScript); return;
  case 18: WatchdogCall(AIn, AScript); return;
  case 19: {
    // A pool of its own makes a thread for each task: the main script has one at most.
    if (!AScript.Main) return;
    TTrail::Note("Own pool");
    if (!AScript.Pool) {
      if (AScript.PoolMade) return;
      AScript.PoolMade = true;
      Expected(AIn, "new pool", TExpect::Takes, [&] { AScript.Pool = std::make_unique<TZRThreadPool>(); });
    } else if (AIn.Bool()) {
      CheckPoolCounts(AScript);
      Expected(AIn, "ShutDown", TExpect::Takes, [&] { AScript.Pool->ShutDown(); });
      AScript.PoolShut = true;
      // In a program the shut-down waits for every worker's end.
      CALLFUZZ_RULE(AScript.Pool->IdleCount() == 0 && AScript.Pool->ThreadCount() == 0,
                    "a pool shut down still has workers");
    } else {
      AScript.Pool.reset();
    }
    return;
  }
  case 20: {
    // The process-wide pool shut down and made anew: a queueing meanwhile raises and runs nothing.
    // Rare: it ends every idle worker, which later inputs then make anew.
    if (!AScript.Main || !AIn.Chance(16) || gPoolRestarted.exchange(true)) return;
    TTrail::Note("Restart the process pool");
    CALLFUZZ_RULE(TZRThreadPool::Active(), "the process pool is not active while it runs");
    FinalizeZRThreadPoolUnit();
    CALLFUZZ_RULE(!TZRThreadPool::Active(), "the process pool is active once it has ended");
    const uint32_t word = PickWord(AIn);
    Run(0, [&] { QueueAsync(AIn.Pick(7), word, AIn.Pick(3) - 1, AIn.Bool()); });
    InitializeZRThreadPoolUnit();
    CALLFUZZ_RULE(TZRThreadPool::Active(), "the process pool is not active once it has started again");
    return;
  }
  case 21: {
    TTrail::Note("Window call to " + std::to_string(m));
    const uint32_t word = PickWord(AIn) | (3u << 14);
    TWord w = Decode(word);
    w.Deed = TDeed::AddEntry;
    w.Sub = (w.Sub & ~3) | 3;
    w.Target = m;
    AddEntry(Encode(w) | (word & 0xfff00000u), w, TWhere{});
    return;
  }
  case 22: {
    TTrail::Note("Debug log and call stacks");
    const int32_t level = AIn.Int();
    (void)GetCallerProcName(level);
    (void)GetCallerProcLocation(level);
    (void)GetShortProcName(level);
    if (AIn.Chance(8)) (void)GetCallStackLocations(level);
    const std::string name = AIn.Text(40);
    SetCurrentThreadName(name, AIn.Byte());
    bool ascii = true;
    for (char c : name) ascii = ascii && c > 0;
    if (ascii && !name.empty()) CALLFUZZ_RULE(GetCurrentThreadName() == name.substr(0, 255), "a name was not kept");
    try {
      DebugWriteFmt(AIn.Text(8), AIn.Int(), name);
    } catch (const EConvertError &) {
    }
    return;
  }
  case 23: FreeOnTerminateCall(AIn, m, d); return;
  case 24: {
    // The clock moves by a span around the longest wait of the input's units.
    uint64_t longest = gLongestDelay.load();
    for (const TScript::TWatch &w : AScript.Watches)
      if (w.Timeout < kLongestRead && w.Timeout > longest) longest = w.Timeout;
    StepClock(AIn, longest);
    return;
  }
  default: {
    TTrail::Note("Read back");
    const uint32_t word = PickWord(AIn);
    ReadBack(Decode(word), TWhere{});
    return;
  }
  }
}

// Once every task handed to the own pool has finished, each of its workers goes back to the idle stack or
// ends; shut down, none is left. The pool goes with the script, so no worker outlives the input.
void SettleOwnPool(TScript &AScript) {
  if (!AScript.Pool) return;
  for (auto &t : AScript.OwnQueued) t->WaitFor(INFINITE);
  AScript.OwnQueued.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    CheckPoolCounts(AScript);
    if (AScript.Pool->IdleCount() == AScript.Pool->ThreadCount()) break;
    CALLFUZZ_RULE(std::chrono::steady_clock::now() < deadline,
                  "the own pool's workers did not come back idle once its tasks had finished");
    std::this_thread::yield();
  }
  AScript.Pool->ShutDown();
  CALLFUZZ_RULE(AScript.Pool->IdleCount() == 0 && AScript.Pool->ThreadCount() == 0,
                "the own pool still has workers once shut down");
}

void RunScript(TChoices AIn, bool AMain) {
  TScript script{AMain, {}, {}, {}, false, false, {}, {}, {}, 0, {}, {}, {}};
  for (int n = 0; n < kMaxCallsPerScript && AIn.More(); ++n) ScriptCall(AIn, script);
  SettleWatchdogs(script);
  for (size_t i = 0; i < script.Tasks.size(); ++i)
    if (script.TaskQueued[i]) script.Tasks[i]->WaitFor(INFINITE);
  script.Tasks.clear();
  SettleOwnPool(script);
  script.Pool.reset();
  for (auto &w : script.Watchdogs) script.Released.push_back(w.second);
  script.Watchdogs.clear();
  for (auto &item : script.Released) CALLFUZZ_RULE(item->GetDeleted(), "a released watchdog's item is not deleted");
}

// ---- One input ---------------------------------------------------------------------------------------------------

// The thread of the second script, kept for all inputs and stopped at the process's end.
class TSecondScript {
public:
  TSecondScript()
      : FThread([this] {
          std::unique_lock lk(FLock);
          for (;;) {
            FChanged.wait(lk, [this] { return FScript.has_value() || FStop; });
            if (FStop) return;
            TChoices script = *FScript;
            lk.unlock();
            RunScript(script, false);
            lk.lock();
            FScript.reset();
            FChanged.notify_all();
          }
        }) {}
  void Start(TChoices AScript) {
    std::lock_guard g(FLock);
    FScript = AScript;
    FChanged.notify_all();
  }
  void Join() {
    std::unique_lock lk(FLock);
    FChanged.wait(lk, [this] { return !FScript.has_value(); });
  }
  void Stop() {
    {
      std::lock_guard g(FLock);
      FStop = true;
      FChanged.notify_all();
    }
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::optional<TChoices> FScript;
  bool FStop = false;
  std::thread FThread;
};
TSecondScript *gSecond = nullptr;

// Tells once, after a while, what the end of an input still waits for; libFuzzer's -timeout ends the run.
void Stuck(const char *AWhat) {
  static thread_local std::chrono::steady_clock::time_point since;
  static thread_local const char *what = nullptr;
  if (!AWhat || what != AWhat) {
    what = AWhat;
    since = std::chrono::steady_clock::now();
    return;
  }
  if (std::chrono::steady_clock::now() - since < std::chrono::seconds(5)) return;
  std::fprintf(stderr, "==call fuzz== the input's end waits for %s: pending %d, running %d, counters %d %d\n", AWhat,
               GetPendingWorkItemCount(), GetRunningWorkItemCount(), gCounters[0]->GetCallCount(),
               gCounters[1]->GetCallCount());
  {
    std::lock_guard g(gLock);
    for (uint64_t t : gThreads) std::fprintf(stderr, "  thread object %llu: %s\n", (unsigned long long)t, gLive[t]);
    for (const TMessageSlot &s : gMessage)
      if (s.Raw && !s.Leaving) std::fprintf(stderr, "  message slot: %llu\n", (unsigned long long)s.Raw->Serial);
    for (const TDelayedSlot &s : gDelayed)
      if (s.Raw && !s.Leaving) std::fprintf(stderr, "  delayed slot: %llu\n", (unsigned long long)s.Raw->Serial);
  }
  TTrail::Print();
  since = std::chrono::steady_clock::now() + std::chrono::hours(1);
}

// Waits until the pool has run every task and work item queued so far.
void DrainPool() {
  for (;;) {
    ZRPtr<IZRThreadPoolTask> task;
    {
      std::lock_guard g(gLock);
      if (!gTasks.empty()) {
        task = gTasks.back();
        gTasks.pop_back();
      }
    }
    if (task) {
      task->WaitFor(INFINITE);
      continue;
    }
    if (GetPendingWorkItemCount() == 0 && GetRunningWorkItemCount() == 0) {
      std::lock_guard g(gLock);
      if (gTasks.empty()) return;
    }
    Stuck("work items");
    std::this_thread::yield();
  }
}

// Queues a marker on the delayed thread in ASlot and waits until it has run: whatever was due before it has
// been taken by then. False when there is no thread or it was terminated meanwhile; AThread and AQueuedAt tell
// which thread ran the marker and the clock before it was queued.
bool RunMarker(int ASlot, uint64_t &AThread, uint64_t &AQueuedAt) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    TDelayedBorrow d(ASlot);
    if (!d) return false;
    AThread = d.Serial();
    AQueuedAt = gClock->Now();
    if (!d->AddAnonymProc(0, MakeAnonimProc([done] { *done = true; }))) return false; // terminated meanwhile
  }
  for (;;) {
    {
      TDelayedBorrow d(ASlot);
      if (!d) return false;
      if (*done) return true;
      if (d->Terminated()) return false;
    }
    Stuck("a delayed-procedure thread");
    std::this_thread::yield();
  }
}

// A delayed-procedure thread that still runs comes to rest in its place with an empty queue: first the clock
// moves past the longest delay queued, and what was queued before runs (a marker after it tells when); then
// what callbacks queued meanwhile is removed, and what was taken has run (or, handed to the pool, is counted
// there) once a marker has run after it. A terminated one is freed: its end comes after whatever it was
// handing over.
void SettleDelayed(int ASlot) {
  {
    TDelayedBorrow d(ASlot);
    if (!d) return;
  }
  MoveClock(gLongestDelay.load() + 1);
  uint64_t thread = 0, queuedAt = 0;
  if (RunMarker(ASlot, thread, queuedAt)) {
    // What was due before the marker has been taken from the queue by now: nothing can take it out any more.
    TOwnAllocations own;
    std::lock_guard g(gLock);
    for (const auto &[serial, entry] : gDelayedEntries)
      if (entry.Thread == thread && entry.DueBy < queuedAt && !entry.Excused && !gRefused.count(serial) &&
          !gRemoved.count(serial) && !gAsyncThreads.count(thread))
        gDueChecks.emplace_back(serial, queuedAt - entry.DueBy);
  }
  for (;;) {
    bool terminated;
    {
      TDelayedBorrow d(ASlot);
      if (!d) return;
      terminated = d->Terminated();
      if (!terminated) {
        ExcuseThread(d.Serial());
        for (TTracked *target : gTargets) d->RemoveMethodObjects(target);
        d->RemoveMethodObjects(nullptr); // closures
        d->RemoveStaticProcs(&StaticProc);
        ExcuseThread(d.Serial());
      }
    }
    if (terminated) return FreeDelayed(ASlot, false);
    uint64_t ignoredThread = 0, ignoredAt = 0;
    if (RunMarker(ASlot, ignoredThread, ignoredAt)) return;
    // Terminated meanwhile (or gone): the next round frees it.
  }
}

// Every delayed procedure due before a marker that ran (noted by SettleDelayed, unless a removal or its
// thread's end may have taken it out before) has run by now. Only a thread that runs its procedures itself is
// held to it: one that hands them to the pool has only handed them on by then, and the pool's counts, which the
// drain waits on, are not taken here as a point after which they have surely run.
void CheckDue() {
  TOwnAllocations own;
  std::lock_guard g(gLock);
  for (const auto &[serial, before] : gDueChecks)
    CALLFUZZ_RULE(gRan.count(serial), "a delayed procedure due " + std::to_string(before) +
                                          " ms before the clock had passed never ran (call " + std::to_string(serial) +
                                          ")");
  gDueChecks.clear();
}

// A message thread that still runs comes to rest in its place once it has handled everything posted
// before a barrier; one that was terminated or has ended is freed (plain) or let go (counted).
void SettleMessage(int ASlot) {
  static uint64_t token = 0;
  const uint64_t mine = ++token;
  bool posted;
  {
    TMessageBorrow t(ASlot);
    if (!t) return;
    posted = t->PostMessage(WM_BARRIER, WPARAM(mine), 0);
  }
  if (posted)
    for (;;) {
      {
        TMessageBorrow t(ASlot);
        if (!t || t->Barrier >= mine) return;
        if (t->Finished()) break;
      }
      Stuck("a message thread");
      std::this_thread::yield();
    }
  ReleaseMessage(ASlot);
  FreeMessage(ASlot);
}

// Brings the units to rest at the input's end: nothing queued or running, terminated threads gone. Callbacks
// that run meanwhile may queue more; the rounds go on until a round queues nothing.
void Settle() {
  Stuck(nullptr);
  for (;;) {
    const uint64_t queued = gQueuedCalls.load();
    DrainPool();
    for (int d = 0; d < kDelayedSlots; ++d) SettleDelayed(d);
    for (int m = 0; m < kMessageSlots; ++m) SettleMessage(m);
    DrainPool();
    CheckDue();
    // Thread objects no slot holds any more end on their own (the last release may have come from a
    // callback; a thread that freed itself ends after its handler).
    for (;;) {
      {
        std::lock_guard g(gLock);
        // A slot being freed (its object may be gone already) or borrowed is not at rest yet.
        bool busy = false;
        std::set<uint64_t> held;
        for (const TMessageSlot &s : gMessage) {
          busy = busy || s.Leaving || s.InUse;
          if (s.Raw && !s.Leaving) held.insert(s.Raw->Serial);
        }
        for (const TDelayedSlot &s : gDelayed) {
          busy = busy || s.Leaving || s.InUse;
          if (s.Raw && !s.Leaving) held.insert(s.Raw->Serial);
        }
        if (!busy && held == gThreads) break;
      }
      Stuck("thread objects no slot holds");
      std::this_thread::yield();
    }
    if (gQueuedCalls.load() == queued) break;
  }
  for (auto &c : gCounters)
    while (c->GetCallCount() != 0) {
      Stuck("call counters");
      std::this_thread::yield();
    }
}

// The process's threads, by their ids.
std::set<std::string> ThreadsNow() {
  std::set<std::string> ids;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}
std::set<std::string> gThreadsBefore; // those there before the first input: the fuzzing engine's and the units'

// At the process's end, before the leak check: every unit ends and every thread an input made is gone. A
// thread still running at the check has its memory looked at through its kernel id, and once the ids have
// gone round (a long run makes tens of thousands of threads) the check may take a dead thread of the same
// id for it and report what the live one holds. Ending everything also makes the check see what the units'
// own shutdown leaves behind.
void EndEverything() {
  if (!gSecond) return;
  if (!gClock) gClock = std::make_unique<TClock>();
  Settle();
  gSecond->Stop();
  for (int m = 0; m < kMessageSlots; ++m) {
    ReleaseMessage(m);
    FreeMessage(m);
  }
  for (int d = 0; d < kDelayedSlots; ++d) FreeDelayed(d, false);
  FinalizeRuntimeUnits(); // the pool's workers, the shared delayed-procedure thread
  gClock.reset();         // while the platform's tick source it replaces still exists
  Stuck(nullptr);
  for (;;) {
    bool ended = true;
    for (const std::string &id : ThreadsNow()) ended = ended && gThreadsBefore.count(id);
    if (ended) return;
    Stuck("the threads of the inputs to end");
    std::this_thread::yield();
  }
}

size_t gBaselineThreads = 0; // the process's threads before an input: the fuzzing engine's, the units', the script's

// Ends what an input left running: its threads (whose stop hooks may queue more, and made threads end in turn),
// then the runtime's units, which start anew for the next input; returns once the process has the threads it
// had before the input.
void EndInput() {
  for (;;) {
    bool any = false;
    {
      std::lock_guard g(gLock);
      for (const TMessageSlot &s : gMessage) any = any || s.Raw;
      for (const TDelayedSlot &s : gDelayed) any = any || s.Raw;
    }
    if (!any) break;
    for (int m = 0; m < kMessageSlots; ++m) {
      ReleaseMessage(m);
      FreeMessage(m);
    }
    for (int d = 0; d < kDelayedSlots; ++d) FreeDelayed(d, false);
    Settle();
  }
  FinalizeRuntimeUnits();
  InitializeRuntimeUnits();
  Stuck(nullptr);
  while (ThreadsNow().size() != gBaselineThreads) {
    Stuck("the threads of the input to end");
    std::this_thread::yield();
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *AArgc, char ***AArgv) {
  // libFuzzer's leak check between inputs looks at memory while this program's threads (the second script's,
  // kept for all inputs, and the runtime units' own) wait, and reports what their stacks hold as leaked. The check at the
  // process's end stays on, and every input's end checks that the objects it handed over are gone.
  static std::vector<char *> args(*AArgv, *AArgv + *AArgc);
  static char noLeakCheckBetweenInputs[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, noLeakCheckBetweenInputs);
  args.push_back(nullptr);
  *AArgc = int(args.size()) - 1;
  *AArgv = args.data();
  RegisterRuntimeUnits();
  InitializeRuntimeUnits();
  std::atexit(EndEverything); // runs before the sanitizer's check, which was registered before
  // Kept for all inputs, as the threads are.
  for (int i = 0; i < kTargets; ++i) gTargets[i] = new TTarget(i);
  gCounted = ZRPtr<TCounted>(new TCounted());
  for (auto &c : gCounters) c = ZRPtr<TFuzzCounter>(new TFuzzCounter());
  gFirstSerial = NewSerial();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  {
    std::lock_guard g(gLock);
    gNextSerial = gFirstSerial;
    gRefused.clear();
    gRemoved.clear();
    gRan.clear();
    gDeeds.clear();
    gAdds.clear();
    gDestroyed.clear();
    gChained = 0;
    gTasks.clear();
    gQueuedObjects.clear();
    gThreadsMade = 0;
    gPoolRestarted = false;
    gDelayedEntries.clear();
    gDueChecks.clear();
    gAsyncThreads.clear();
  }
  // Every input starts at the same time, and the runtime's 64-bit tick count starts from it.
  gClock = std::make_unique<TClock>();
  TZRTickCount64::InitTickCount64();
  gLongestDelay = 0;
  if (!gSecond) {
    gThreadsBefore = ThreadsNow();
    gSecond = new TSecondScript();
    gBaselineThreads = ThreadsNow().size();
  }
  // What every input gives back once its units have ended: the process's threads, the references to the
  // counted interface, the calls the counters count, the pool's work, the objects handed over.
  TBalance balance;
  balance.Count("the process's threads", [] { return int64_t(ThreadsNow().size()); });
  balance.Count("references to the counted interface", [] { return int64_t(gCounted->RefCount()); });
  for (int i = 0; i < 2; ++i)
    balance.Count("calls of counter " + std::to_string(i), [i] { return int64_t(gCounters[i]->GetCallCount()); });
  balance.Count("pending work items", [] { return int64_t(GetPendingWorkItemCount()); });
  balance.Count("running work items", [] { return int64_t(GetRunningWorkItemCount()); });
  balance.Count("objects handed over and alive", [] {
    std::lock_guard g(gLock);
    return int64_t(gLive.size());
  });
  balance.Start();
  TChoices in(AData, ASize);
  const size_t secondLength = in.Byte() % 64;
  TChoices second = in.Split(secondLength);
  gSecond->Start(second);
  RunScript(in, true);
  gSecond->Join();
  Settle();
  // At rest: the clock has passed every delay queued, and nothing is pending or running any more.
  CALLFUZZ_RULE(GetPendingWorkItemCount() == 0 && GetRunningWorkItemCount() == 0,
                "work is pending or running once the input's units are at rest");

  // A thread still running is held by its slot alone (a counted one by one reference, a plain one by none).
  {
    std::lock_guard g(gLock);
    for (const TMessageSlot &s : gMessage)
      if (s.Raw)
        CALLFUZZ_RULE(s.Raw->RefCount() == (s.Counted ? 1 : 0), "a running thread's references did not come back");
  }
  EndInput();
  // The objects a raising hand-over left the program's: no entry holds them any more.
  for (TTracked *object : gHeldObjects) delete object;
  gHeldObjects.clear();
  // What is left: the targets and the counted interface; every other object of the input is gone.
  std::map<uint64_t, const char *> live;
  {
    std::lock_guard g(gLock);
    live = gLive;
  }
  for (int i = 0; i < kTargets; ++i) live.erase(gTargets[i]->Serial);
  live.erase(gCounted->Serial);
  CALLFUZZ_RULE(live.empty(), std::string(live.empty() ? "" : live.begin()->second) + " and " +
                                  std::to_string(live.size() - 1) + " other objects outlive the input's end");
  CALLFUZZ_RULE(gCounted->RefCount() == 1, "the counted interface's references did not come back");
  for (auto &c : gCounters) CALLFUZZ_RULE(c->GetCallCount() == 0, "a call counter did not come back to 0");
  balance.Check("once the input's units have ended");
  gClock.reset();
  return 0;
}
