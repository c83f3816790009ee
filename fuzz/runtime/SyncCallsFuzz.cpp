// The runtime's locks, events and waits, driven by calls an input chooses on its own thread and on a second
// thread that it commands one step at a time.
//
// One input works on up to four locks of any kind (the reference-counted critical section, the non-recursive
// lock, the reader/writer lock whose readers take nothing, the diagnosable critical section and multiple-reader
// lock in any configuration of their flags, spin locks with and without owner tracking, the locked value, a
// universal synchronizer over a lock of another kind), up to four events (plain handles and the
// reference-counted event), the interlocked records, and the statistics records and free-time managers on
// their own. The program keeps a model of each: who holds a lock and how deep, what a diagnostic lock has
// counted, which events are signalled; every call is held to it.
//
// Rules:
// - a try answers as the model says (free, held by the other thread, held by the caller: taken again only
//   by a lock that nests), and a lock that a thread holds keeps the other thread out;
// - a thread that waits for a lock the other thread holds shows as waiting where the lock counts its waiters,
//   and is woken when the holder lets go: a waiter that never shows, or is not woken, is a finding named so
//   (within a generous deadline), never libFuzzer's time limit;
// - a diagnostic lock's counters (holds, enters, leaves, collisions, the last locker's record, the time it is
//   held, read on the units' counter that the input moves) are what the calls made them;
// - a wait on events answers the first signalled one (all of them for a wait on all), consumes what an
//   automatic event gives, times out on none, and refuses a closed handle; a wait that the second thread's
//   signal must end and that times out is a finding;
// - a call that raises leaves its unit as it was; an unmatched end (a read or write the thread does not hold)
//   changes nothing;
// - once an input is over, every lock is free, the tables of diagnosed locks hold what they held before, and
//   every handle the input made is closed.
//
// The second thread is made once and kept; every input starts with it holding nothing and the counter at one
// value, so a finding replays alone. Its steps are synchronous: the input's thread hands it one call and waits
// for it to end, but for the one step where one thread must block on the other, which the program orders by
// what the lock shows (its waiters) and not by time.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "platform/win/CodePage.h"
#include "platform/win/DebugOutput.h"
#include "platform/win/Gdi.h"
#include "platform/win/Guid.h"
#include "platform/win/Handles.h"
#include "platform/win/MultiReadExclusiveWrite.h"
#include "platform/win/SourceLocation.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRLockGuard.h"
#include "runtime/ZRRuntimeUnits.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/Ankrel.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRExceptions.h"
#include "runtime/ZRMessagesHandler.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/ZRThreadPool.h"
#include "runtime/ZRWatchdog.h"
#include "runtime/data/ZRData.h"

namespace {
using namespace callfuzz;

// How long a thread that a release or a signal must wake may take before it is a finding. Generous (a loaded
// machine is slow, never this slow), and within the ten seconds libFuzzer gives an input, so that a stuck
// wait is named as such.
constexpr auto kStuck = std::chrono::seconds(6);
constexpr DWORD kStuckMs = 6000;
constexpr int kLockSlots = 4;
constexpr int kEventSlots = 4;
constexpr int kMaxDepth = 6; // nesting of one thread's holds
constexpr int64_t kFrequency = 1000000000; // the statistics counter's ticks per second

std::string Str(int64_t AValue) { return std::to_string(AValue); }

// ---- The statistics counter: the input's ----------------------------------------------------------------

std::atomic<int64_t> gTicks{0};
int64_t InputTicks() { return gTicks.load(std::memory_order_relaxed); }

// ---- The second thread ------------------------------------------------------------------------------------

class TPuppet {
public:
  TPuppet() : FThread([this] { Loop(); }) {
    std::unique_lock g(FLock);
    FChanged.wait(g, [&] { return FId != 0; });
  }
  DWORD Id() const { return FId; }
  // Hands ACmd to the second thread.
  void Start(std::function<void()> ACmd) {
    std::lock_guard g(FLock);
    FCmd = std::move(ACmd);
    FBusy = true;
    FChanged.notify_all();
  }
  // Waits until the command has ended; a command that does not end within the deadline is a finding.
  void Finish(const std::string &AStuck) {
    std::unique_lock g(FLock);
    if (!FChanged.wait_for(g, kStuck, [&] { return !FBusy; })) Violation(__FILE__, __LINE__, AStuck);
  }
  void Do(const std::string &AWhat, std::function<void()> ACmd) {
    Start(std::move(ACmd));
    Finish(AWhat + ": the second thread's call did not end");
  }

private:
  void Loop() {
    SetCurrentThreadName("sync puppet");
    {
      std::lock_guard g(FLock);
      FId = GetCurrentThreadId();
      FChanged.notify_all();
    }
    for (;;) {
      std::function<void()> cmd;
      {
        std::unique_lock g(FLock);
        FChanged.wait(g, [&] { return FBusy; });
        cmd = std::move(FCmd);
      }
      try {
        cmd();
      } catch (const std::exception &e) {
        Violation(__FILE__, __LINE__, std::string("the second thread's call raised: ") + e.what());
      }
      std::lock_guard g(FLock);
      FBusy = false;
      FChanged.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void()> FCmd;
  bool FBusy = false;
  DWORD FId = 0;
  std::thread FThread;
};
TPuppet *gPuppet = nullptr;

// Polls ASign until it holds or the deadline passes.
bool WaitFor(const std::function<bool()> &ASign) {
  const auto deadline = std::chrono::steady_clock::now() + kStuck;
  for (;;) {
    if (ASign()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// ---- Locks --------------------------------------------------------------------------------------------------

enum TWho { wMain = 0, wPuppet = 1 };
const char *WhoName(int AWho) { return AWho == wMain ? "input's thread" : "second thread"; }

// What one thread's entries into one diagnostic record did, as the model keeps it.
struct TRecordModel {
  bool Exists = false;
  uint32_t Enters = 0, Leaves = 0, Collisions = 0, Session = 0, MaxSession = 0;
};

// An exclusive lock of one kind, with the model of its holders.
class TLockUnit {
public:
  explicit TLockUnit(std::string AName) : Name(std::move(AName)) {}
  virtual ~TLockUnit() = default;
  std::string Name;
  int Held[2] = {0, 0};
  int Total() const { return Held[0] + Held[1]; }

  // Whether a thread that holds the lock may take it again.
  virtual bool Nests() const = 0;
  // Whether the lock excludes anybody (the universal synchronizer over no lock does not).
  virtual bool Excludes() const { return true; }
  // Takes and lets go of the lock on the calling thread, by the way APath picks.
  virtual void Acquire(int APath) = 0;
  virtual void Release(int APath) = 0;
  // A try, where the kind has one.
  virtual std::optional<bool> Try() { return std::nullopt; }
  // Whether a thread now waits for the lock, where the lock shows it; kinds that cannot tell answer true.
  virtual bool WaiterShows() { return true; }
  // Whether the calling thread may destroy the lock while it holds it.
  virtual bool HolderMayFree() const { return false; }
  // Called after a hold or release that completed, on the thread that made it.
  virtual void Entered(int /*AWho*/) {}
  virtual void Left(int /*AWho*/) {}
  // The observable state for a call that raised, read on the input's thread.
  virtual std::string State() { return "held " + Str(Held[0]) + "/" + Str(Held[1]); }
  // The kind's reads, checked against the model on the input's thread.
  virtual void Check(TChoices &) {}
  // A hold taken through the tree's scope guard, checked while held and let go early or at the scope's end.
  virtual void Guarded(TChoices &AIn) = 0;
  // Whether a call raised where the kind may raise (a diagnostic line or record that cannot be made).
  virtual bool MayRaise() const { return false; }
  virtual IInterface *Interface() = 0;
};

// The second thread tries the lock and lets go again at once: false when the input's thread keeps it out.
bool PuppetGetsIn(TLockUnit &AUnit) {
  bool got = false;
  gPuppet->Do(AUnit.Name + " try", [&] {
    if (auto r = AUnit.Try()) {
      got = *r;
      if (got) AUnit.Release(0);
    }
  });
  return got;
}

// While the input's thread holds AUnit, the second thread must not get in.
void CheckExcludes(TLockUnit &AUnit) {
  if (AUnit.Held[wMain] > 0 && AUnit.Excludes() && AUnit.Held[wPuppet] == 0)
    CALLFUZZ_RULE(!PuppetGetsIn(AUnit), AUnit.Name + ": the second thread got into a lock the input's thread holds");
}

template <class L> void GuardedCheck(TChoices &AIn, TLockUnit &AUnit, L &ALock) {
  bool early = false;
  {
    TZRLockGuard guard(ALock);
    ++AUnit.Held[wMain];
    CheckExcludes(AUnit);
    if (AIn.Bool()) {
      guard.Unlock();
      --AUnit.Held[wMain];
      early = true;
      guard.Unlock(); // a second early unlock does nothing
    }
  }
  if (!early) --AUnit.Held[wMain];
  CALLFUZZ_RULE(AUnit.Held[wPuppet] > 0 || AUnit.Held[wMain] > 0 || !AUnit.Excludes() || PuppetGetsIn(AUnit),
                AUnit.Name + ": the lock stayed held once its guard was gone");
}

class TCSUnit : public TLockUnit {
public:
  explicit TCSUnit(bool ASpin, uint32_t ASpinCount)
      : TLockUnit(ASpin ? "critical section (spin " + Str(ASpinCount) + ")" : "critical section"),
        FRaw(ASpin ? new TCriticalSection(ASpinCount) : new TCriticalSection()), FLock(FRaw) {
    FLock->GetSynchMethods(FEnter, FLeave);
  }
  bool Nests() const override { return true; }
  void Acquire(int APath) override {
    switch (APath % 3) {
    case 0: FLock->Enter(); break;
    case 1: FEnter(); break;
    default: FRaw->lock(); break;
    }
  }
  void Release(int APath) override {
    switch (APath % 3) {
    case 0: FLock->Leave(); break;
    case 1: FLeave(); break;
    default: FRaw->unlock(); break;
    }
  }
  std::optional<bool> Try() override { return FLock->TryEnter(); }
  void Check(TChoices &AIn) override {
    // The spin count is a hint: setting it changes nothing a caller sees.
    FLock->SetSpinCount(AIn.U32());
    CALLFUZZ_RULE(bool(FEnter) && bool(FLeave), Name + ": its bound procedures are empty");
  }
  void Guarded(TChoices &AIn) override { GuardedCheck(AIn, *this, *FRaw); }
  IInterface *Interface() override { return FLock.Get(); }
  const ZRPtr<ICriticalSection> &Typed() const { return FLock; }

private:
  TCriticalSection *FRaw;
  ZRPtr<ICriticalSection> FLock;
  TThreadMethod FEnter, FLeave;
};

class TNRCSUnit : public TLockUnit {
public:
  TNRCSUnit() : TLockUnit("non-recursive lock"), FRaw(new TZRNonRecursiveCriticalSection()), FLock(FRaw) {
    FLock->GetSynchMethods(FEnter, FLeave);
  }
  bool Nests() const override { return false; }
  void Acquire(int APath) override { APath % 2 ? FEnter() : FLock->Enter(); }
  void Release(int APath) override { APath % 2 ? FLeave() : FLock->Leave(); }
  std::optional<bool> Try() override { return FLock->TryEnter(); }
  bool WaiterShows() override { return FRaw->WaitingThreads() > 0; }
  bool HolderMayFree() const override { return true; }
  void Check(TChoices &) override {
    CALLFUZZ_RULE(FRaw->WaitingThreads() == 0, Name + ": a waiter is counted while nobody waits");
  }
  void Guarded(TChoices &AIn) override { GuardedCheck(AIn, *this, *FRaw); }
  IInterface *Interface() override { return FLock.Get(); }
  const ZRPtr<IZRNonRecursiveCriticalSection> &Typed() const { return FLock; }

private:
  TZRNonRecursiveCriticalSection *FRaw;
  ZRPtr<IZRNonRecursiveCriticalSection> FLock;
  TThreadMethod FEnter, FLeave;
};

// The unlimited-read lock's writes; its reads take nothing and are tried in Check while a writer holds.
class TUREWUnit : public TLockUnit {
public:
  TUREWUnit()
      : TLockUnit("unlimited-read lock"),
        FLock(MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>()) {
    FLock->GetSynchMethods(FBeginRead, FEndRead, FBeginWrite, FEndWrite);
  }
  bool Nests() const override { return true; }
  void Acquire(int APath) override { APath % 2 ? FBeginWrite() : FLock->BeginWrite(); }
  void Release(int APath) override { APath % 2 ? FEndWrite() : FLock->EndWrite(); }
  std::optional<bool> Try() override { return FLock->TryBeginWrite(); }
  void Check(TChoices &) override {
    // Readers are never kept out, not even while the other thread writes: a read that waited would hang here.
    if (Held[wPuppet] > 0) {
      FLock->BeginRead();
      FBeginRead();
      FEndRead();
      FLock->EndRead();
    }
  }
  void Guarded(TChoices &AIn) override {
    bool early = false;
    {
      TZRWriteGuard guard(*FLock);
      ++Held[wMain];
      CheckExcludes(*this);
      TZRReadGuard read(*FLock);
      if (AIn.Bool()) {
        guard.Unlock();
        --Held[wMain];
        early = true;
      }
    }
    if (!early) --Held[wMain];
  }
  const ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> &Typed() const { return FLock; }
  IInterface *Interface() override { return FLock.Get(); }

private:
  ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> FLock;
  TThreadMethod FBeginRead, FEndRead, FBeginWrite, FEndWrite;
};

class TSpinUnit : public TLockUnit {
public:
  explicit TSpinUnit(bool ATracking)
      : TLockUnit(ATracking ? "spin lock (tracking)" : "spin lock"), FTracking(ATracking), FLock(ATracking) {}
  bool Nests() const override { return false; }
  void Acquire(int APath) override { APath % 2 ? FLock.lock() : FLock.Enter(); }
  void Release(int APath) override { APath % 2 ? FLock.unlock() : FLock.Exit(); }
  std::optional<bool> Try() override { return FLock.try_lock(); }
  bool WaiterShows() override { return FLock.Waiters() > 0; }
  std::string State() override {
    return TLockUnit::State() + (FLock.IsLocked() ? " locked" : " free") +
           (FLock.IsLockedByCurrentThread() ? " by me" : "");
  }
  void Check(TChoices &) override {
    CALLFUZZ_RULE(FLock.IsLocked() == (Total() > 0), Name + ": IsLocked is not whether somebody holds it");
    CALLFUZZ_RULE(FLock.IsLockedByCurrentThread() == (FTracking && Held[wMain] > 0),
                  Name + ": IsLockedByCurrentThread is not whether the input's thread holds it");
    CALLFUZZ_RULE(FLock.Waiters() == 0, Name + ": a waiter is counted while nobody waits");
  }
  void Guarded(TChoices &AIn) override {
    {
      std::unique_lock guard(FLock, std::try_to_lock);
      CALLFUZZ_RULE(guard.owns_lock() == (Total() == 0), Name + ": a guard's try is not whether the lock is free");
      if (!guard.owns_lock()) return;
      ++Held[wMain];
      CheckExcludes(*this);
      if (AIn.Bool()) {
        guard.unlock();
        --Held[wMain];
        return;
      }
    }
    --Held[wMain];
  }
  bool Tracking() const { return FTracking; }
  TSpinLock &Lock() { return FLock; }
  IInterface *Interface() override { return nullptr; }

private:
  const bool FTracking;
  TSpinLock FLock;
};

// The locked value's own lock, which its holder may take again; the value itself is kept in the model.
class TValueUnit : public TLockUnit {
public:
  TValueUnit() : TLockUnit("locked value"), FRaw(new TZRInterlockedValue<std::string>()), FValue(FRaw) {}
  bool Nests() const override { return true; }
  void Acquire(int) override { FValue->Lock(); }
  void Release(int) override { FValue->Unlock(); }
  bool WaiterShows() override { return FRaw->WaitingThreads() > 0; }
  bool HolderMayFree() const override { return true; }
  std::string State() override {
    if (Held[wPuppet] > 0) return TLockUnit::State() + " \"" + Model + "\"";
    return TLockUnit::State() + " \"" + FValue->GetValue() + "\"";
  }
  void Check(TChoices &AIn) override {
    CALLFUZZ_RULE(FRaw->WaitingThreads() == 0, Name + ": a waiter is counted while nobody waits");
    if (Held[wPuppet] > 0) {
      // The other thread holds it: an unlock from here is refused and changes nothing.
      Checked(AIn, "locked value Unlock by a thread that does not hold it", TExpect::Refuses,
              [&] { return Str(Held[0]) + "/" + Str(Held[1]) + " " + Model; }, [&] { FValue->Unlock(); });
      return;
    }
    const std::string text = AIn.Text(12);
    switch (AIn.Pick(6)) {
    case 0:
      if (!Checked(AIn, "locked value SetValue", TExpect::Takes, [&] { return FValue->GetValue(); },
                   [&] { FValue->SetValue(text); })
               .Raised)
        Model = text;
      break;
    case 1: {
      std::string prev;
      if (!Checked(AIn, "locked value Exchange", TExpect::Takes, [&] { return FValue->GetValue(); },
                   [&] { prev = FValue->Exchange(text); })
               .Raised) {
        CALLFUZZ_RULE(prev == Model, "locked value: Exchange did not answer the value it replaced");
        Model = text;
      }
      break;
    }
    case 2: {
      const std::string comparand = AIn.Bool() ? Model : AIn.Text(4);
      std::string prev;
      if (!Checked(AIn, "locked value CompareExchange", TExpect::Takes, [&] { return FValue->GetValue(); },
                   [&] { prev = FValue->CompareExchange(text, comparand); })
               .Raised) {
        CALLFUZZ_RULE(prev == Model, "locked value: CompareExchange did not answer the value it found");
        if (Model == comparand) Model = text;
      }
      break;
    }
    case 3: {
      std::string prev;
      if (!Checked(AIn, "locked value Clear", TExpect::Takes, [&] { return FValue->GetValue(); },
                   [&] { prev = FValue->Clear(); })
               .Raised) {
        CALLFUZZ_RULE(prev == Model, "locked value: Clear did not answer the value it cleared");
        Model.clear();
      }
      break;
    }
    case 4:
      CALLFUZZ_RULE(FValue->GetIsEmpty() == Model.empty(), "locked value: GetIsEmpty is not whether it is empty");
      break;
    default:
      if (Held[wMain] == 0)
        Checked(AIn, "locked value Unlock without a hold", TExpect::Refuses,
                [&] { return Str(Held[0]) + "/" + Str(Held[1]) + " " + FValue->GetValue(); },
                [&] { FValue->Unlock(); });
      break;
    }
    CALLFUZZ_RULE(FValue->GetValue() == Model, "locked value: the value is not the one last set");
  }
  void Guarded(TChoices &AIn) override {
    {
      TZRLockGuard guard(*FRaw);
      ++Held[wMain];
      CheckExcludes(*this);
      if (AIn.Bool()) {
        guard.Unlock();
        --Held[wMain];
        return;
      }
    }
    --Held[wMain];
  }
  IInterface *Interface() override { return FValue.Get(); }
  std::string Model;

private:
  TZRInterlockedValue<std::string> *FRaw;
  ZRPtr<IZRInterlockedValue<std::string>> FValue;
};

// The diagnosable critical section in the configuration of its flags.
class TZRCSUnit : public TLockUnit {
public:
  explicit TZRCSUnit(TZRCriticalSectionLogFlagsSet AFlags)
      : TLockUnit("diagnosable critical section (flags " + Str(AFlags) + ")"), Flags(AFlags),
        FRaw(new TZRCriticalSection(AFlags)), FLock(FRaw) {
    FLock->GetSynchMethods(FEnter, FLeave);
  }
  const TZRCriticalSectionLogFlagsSet Flags;
  bool Counts() const { return (Flags & 0x1E) != 0; }
  bool Stats() const { return (Flags & CSFlag(csGenerateStats)) != 0; }
  bool Nests() const override { return true; }
  bool MayRaise() const override { return Counts(); }
  void Acquire(int APath) override {
    switch (APath % 3) {
    case 0: FEnter(); break;
    case 1: FLock->GetAcquireProc()(); break;
    default: {
      TThreadMethod enter, leave;
      FLock->GetSynchMethods(enter, leave);
      enter();
    }
    }
  }
  void Release(int APath) override { APath % 2 ? FLeave() : FLock->GetReleaseProc()(); }
  bool WaiterShows() override {
    if (!Stats()) return true;
    return FLock->SaveToZRData()->ReadInteger("WaitQueueLength", 0) > 0;
  }
  void Entered(int AWho) override {
    if (!Counts()) return;
    LastEntrant = AWho;
    if (!Stats()) return;
    ++Enters;
    if (Total() == 1) LockedSince = InputTicks();
    TRecordModel &r = Records[AWho];
    if (r.Exists) {
      ++r.Enters;
      r.Session = 0;
    } else {
      r = TRecordModel{true, 1, 0, 0, 0, 0};
    }
  }
  void Left(int AWho) override {
    if (!Stats()) return;
    ++Leaves;
    ++Records[AWho].Leaves;
  }
  // A thread found the lock held by AHolder and waited.
  void Collided(int AHolder) {
    if (!Stats()) return;
    ++Collisions;
    if (LastEntrant == AHolder) {
      TRecordModel &r = Records[AHolder];
      ++r.Collisions;
      ++r.Session;
      if (r.Session > r.MaxSession) r.MaxSession = r.Session;
    }
  }
  std::string State() override {
    return TLockUnit::State() + " count " + Str(FLock->LockCount()) + " locker " + Str(FLock->LockingThreadID());
  }
  void Check(TChoices &) override {
    CALLFUZZ_RULE(FRaw->LogFlags() == Flags, Name + ": LogFlags are not the flags it was made with");
    CALLFUZZ_RULE(FRaw->CreateLine().empty() == !Stats(), Name + ": a creation line without statistics or none with");
    CALLFUZZ_RULE(FLock->IsLocked() == (Held[wPuppet] > 0),
                  Name + ": IsLocked, asked by a thread, is not whether another thread holds it");
    CALLFUZZ_RULE(FLock->LockCount() == (Counts() ? Total() : 0), Name + ": LockCount is not the holds made");
    const DWORD ids[2] = {GetCurrentThreadId(), gPuppet->Id()};
    const uint32_t locker = LastEntrant < 0 ? 0 : ids[LastEntrant];
    CALLFUZZ_RULE(FLock->LockingThreadID() == locker, Name + ": LockingThreadID is not the thread that entered last");
    const std::string text = FLock->GetLockerDebugText();
    CALLFUZZ_RULE(locker ? text.rfind("{" + Str(locker) + "|", 0) == 0 : text.empty(),
                  Name + ": the locker's text does not name the thread that entered last: " + text);
    const double expected =
        !Stats() ? -1.0 : Total() == 0 ? 0.0 : double(InputTicks() - LockedSince) / double(kFrequency);
    CALLFUZZ_RULE(FLock->LockTimeInSec() == expected,
                  Name + ": LockTimeInSec " + std::to_string(FLock->LockTimeInSec()) + ", expected " +
                      std::to_string(expected));
    ZRPtr<IZRData> dump = FLock->SaveToZRData();
    CALLFUZZ_RULE(dump->ReadInteger("LockCounter", -1) == (Counts() ? Total() : 0), Name + ": dumped LockCounter");
    CALLFUZZ_RULE(dump->ReadInteger("Enters", -1) == int32_t(Enters), Name + ": dumped Enters");
    CALLFUZZ_RULE(dump->ReadInteger("Leaves", -1) == int32_t(Leaves), Name + ": dumped Leaves");
    CALLFUZZ_RULE(dump->ReadInteger("Collisions", -1) == int32_t(Collisions), Name + ": dumped Collisions");
    CALLFUZZ_RULE(dump->ReadText("CreateLine", "?") == FRaw->CreateLine(), Name + ": dumped CreateLine");
    if (Stats()) {
      CALLFUZZ_RULE(dump->ReadInteger("WaitQueueLength", -1) == 0, Name + ": a waiter is queued while nobody waits");
      CALLFUZZ_RULE(dump->ReadInteger("ThreadStatsCount", -1) == int32_t(Records[0].Exists + Records[1].Exists),
                    Name + ": a record for each thread that entered");
      CALLFUZZ_RULE(dump->ReadInteger("MaxQueueLength", -1) == (Collisions ? 1 : 0),
                    Name + ": the longest queue is not the one waiter it had");
      CALLFUZZ_RULE(dump->Exists("LockingThreadStat") == (LastEntrant >= 0), Name + ": the locking thread's record");
      if (LastEntrant >= 0) {
        ZRPtr<IZRData> rec = dump->ReadZRData("LockingThreadStat");
        const TRecordModel &m = Records[LastEntrant];
        CALLFUZZ_RULE(uint32_t(rec->ReadInteger("ThreadID", 0)) == locker, Name + ": the record's thread");
        CALLFUZZ_RULE(rec->ReadInteger("Enters", -1) == int32_t(m.Enters), Name + ": the record's Enters");
        CALLFUZZ_RULE(rec->ReadInteger("Leaves", -1) == int32_t(m.Leaves), Name + ": the record's Leaves");
        CALLFUZZ_RULE(rec->ReadInteger("Collisions", -1) == int32_t(m.Collisions), Name + ": the record's Collisions");
        CALLFUZZ_RULE(rec->ReadInteger("MaxSessionCollisions", -1) == int32_t(m.MaxSession),
                      Name + ": the record's MaxSessionCollisions");
      }
      ZRPtr<IZRData> free = dump->ReadZRData("FreeTime");
      CALLFUZZ_RULE(free->ReadInteger("BlockCount", -1) == Total(), Name + ": the free time's holds (one a hold)");
    } else {
      CALLFUZZ_RULE(!dump->Exists("FreeTime") && !dump->Exists("ThreadStats"), Name + ": statistics without the flag");
    }
  }
  void Guarded(TChoices &AIn) override {
    // The lock has no Enter of its own; the universal synchronizer over it is the way a guard takes it.
    ZRPtr<IZRUniversalSynchronizer> universal(new TZRUniversalSynchronizer(FLock));
    {
      TZRWriteGuard guard(*universal);
      ++Held[wMain];
      Entered(wMain);
      CheckExcludes(*this);
      if (AIn.Bool()) {
        guard.Unlock();
        --Held[wMain];
        Left(wMain);
        return;
      }
    }
    --Held[wMain];
    Left(wMain);
  }
  IInterface *Interface() override { return FLock.Get(); }
  const ZRPtr<IZRCriticalSection> &Typed() const { return FLock; }
  // After an acquire that raised: it may have counted the collision it really had, once, and nothing else.
  void Resync() {
    ZRPtr<IZRData> dump = FLock->SaveToZRData();
    const uint32_t collisions = uint32_t(dump->ReadInteger("Collisions", -1));
    CALLFUZZ_RULE(collisions == Collisions || collisions == Collisions + 1,
                  Name + ": an acquire that raised counted more than its one collision");
    if (collisions != Collisions && LastEntrant >= 0) {
      TRecordModel &r = Records[LastEntrant];
      ++r.Collisions;
      ++r.Session;
      if (r.Session > r.MaxSession) r.MaxSession = r.Session;
    }
    Collisions = collisions;
  }

  int LastEntrant = -1;
  uint32_t Enters = 0, Leaves = 0, Collisions = 0;
  int64_t LockedSince = 0;
  TRecordModel Records[2];

private:
  TZRCriticalSection *FRaw;
  ZRPtr<IZRCriticalSection> FLock;
  TThreadMethod FEnter, FLeave;
};

// A universal synchronizer's writes over a lock of another kind, or over none.
class TUniversalUnit : public TLockUnit {
public:
  explicit TUniversalUnit(int AKind) : TLockUnit("universal synchronizer"), FKind(AKind % 5) {
    switch (FKind) {
    case 0: FSync = Over(std::make_unique<TNRCSUnit>()); break;
    case 1: FSync = Over(std::make_unique<TCSUnit>(false, 0)); break;
    case 2: FSync = Over(std::make_unique<TUREWUnit>()); break;
    case 3: FSync = Over(std::make_unique<TZRCSUnit>(0)); break;
    default: FSync = TZRUniversalSynchronizer::CreateUnlocked(); break;
    }
    Name += FInner ? " over a " + FInner->Name : " over no lock";
    FSync->GetSynchMethods(FBeginRead, FEndRead, FBeginWrite, FEndWrite);
  }
  bool Nests() const override { return FKind != 0; }
  bool Excludes() const override { return FInner != nullptr; }
  // Reads take the lock too, but for the unlimited-read lock, whose reads take nothing.
  void Acquire(int APath) override {
    switch (APath % 4) {
    case 0: FSync->BeginWrite(); break;
    case 1: FBeginWrite(); break;
    case 2:
      FSync->BeginWrite();
      if (FKind != 0) {
        FSync->BeginRead(); // a read nests in the write for every kind but the non-recursive lock
        FSync->EndRead();
      }
      break;
    default: FSync->BeginWrite(); break;
    }
  }
  void Release(int APath) override { APath % 2 ? FEndWrite() : FSync->EndWrite(); }
  // The second thread tries the lock behind the synchronizer.
  std::optional<bool> Try() override {
    if (!FInner) return true;
    return FInner->Try();
  }
  void Check(TChoices &) override {
    if (!FInner && Total() == 0) {
      // Over no lock every operation does nothing, on any thread at once.
      FSync->BeginRead();
      FBeginRead();
      FEndRead();
      FSync->EndRead();
    }
  }
  void Guarded(TChoices &AIn) override {
    {
      TZRWriteGuard guard(*FSync);
      ++Held[wMain];
      CheckExcludes(*this);
      if (AIn.Bool()) {
        guard.Unlock();
        --Held[wMain];
        return;
      }
    }
    --Held[wMain];
  }
  IInterface *Interface() override { return FSync.Get(); }

private:
  template <class U> ZRPtr<IZRUniversalSynchronizer> Over(std::unique_ptr<U> AInner) {
    ZRPtr<IZRUniversalSynchronizer> sync(new TZRUniversalSynchronizer(AInner->Typed()));
    FInner = std::move(AInner);
    return sync;
  }

  const int FKind;
  std::unique_ptr<TLockUnit> FInner;
  ZRPtr<IZRUniversalSynchronizer> FSync;
  TThreadMethod FBeginRead, FEndRead, FBeginWrite, FEndWrite;
};

// Who keeps whom out: the input's thread takes a lock the second thread holds (it blocks until the second
// thread, seeing it wait, lets go of every hold), or the second thread takes one the input's thread holds.
void Contend(TChoices &AIn, TLockUnit &AUnit, int AWho, int APath, TZRCSUnit *AZRCS) {
  const int other = 1 - AWho;
  const int otherHeld = AUnit.Held[other];
  if (AWho == wMain) {
    std::atomic<bool> returned{false};
    gPuppet->Start([&] {
      if (!WaitFor([&] { return returned.load() || AUnit.WaiterShows(); }))
        Violation(__FILE__, __LINE__, AUnit.Name + ": a thread waiting for the lock never showed as waiting");
      for (int i = 0; i < otherHeld; ++i) AUnit.Release(0);
    });
    const TOutcome r = Checked(AIn, (AUnit.Name + " acquire held by the other thread").c_str(),
                               EitherIf(AUnit.MayRaise()), [&] { return std::string(); }, [&] {
                                 AUnit.Acquire(APath);
                               });
    returned = true;
    gPuppet->Finish(AUnit.Name + ": the holder did not let go");
    if (r.Raised) {
      // The acquire raised before it waited (it made nothing the lock keeps) or after: either way it holds
      // nothing. Whether it collided first is its own to count.
      AUnit.Held[other] = 0;
      for (int i = 0; i < otherHeld; ++i) AUnit.Left(other);
      if (AZRCS) AZRCS->Resync();
      return;
    }
    for (int i = 0; i < otherHeld; ++i) AUnit.Left(other);
    AUnit.Held[other] = 0;
    if (AZRCS) AZRCS->Collided(other);
    ++AUnit.Held[AWho];
    AUnit.Entered(AWho);
  } else {
    std::atomic<bool> done{false};
    bool raised = false;
    gPuppet->Start([&] {
      try {
        AUnit.Acquire(APath);
      } catch (const std::exception &) {
        if (!AUnit.MayRaise()) throw;
        raised = true;
      }
      done = true;
    });
    if (!WaitFor([&] { return done.load() || AUnit.WaiterShows(); }))
      Violation(__FILE__, __LINE__, AUnit.Name + ": a thread waiting for the lock never showed as waiting");
    const int held = AUnit.Held[AWho == wMain ? wPuppet : wMain];
    for (int i = 0; i < held; ++i) AUnit.Release(0);
    gPuppet->Finish(AUnit.Name + ": a thread waiting for a released lock was not woken");
    for (int i = 0; i < held; ++i) AUnit.Left(wMain);
    AUnit.Held[wMain] = 0;
    if (raised) return;
    if (AZRCS) AZRCS->Collided(wMain);
    ++AUnit.Held[wPuppet];
    AUnit.Entered(wPuppet);
  }
}

// ---- The multiple-reader lock ---------------------------------------------------------------------------

// The diagnosable multiple-reader lock in the configuration of its flags, with each thread's reads and writes.
class TMREWUnit {
public:
  explicit TMREWUnit(TZRMREWLogFlagsSet AFlags)
      : Name("multiple-reader lock (flags " + Str(AFlags) + ")"), Flags(AFlags), FRaw(new TZRMREWSynchronizer(AFlags)),
        FLock(FRaw) {
    FLock->GetSynchMethods(FBeginRead, FEndRead, FBeginWrite, FEndWrite);
  }
  std::string Name;
  const TZRMREWLogFlagsSet Flags;
  int Reads[2] = {0, 0}, Writes[2] = {0, 0};
  uint32_t Revision = 0;
  uint32_t BeginReads = 0, EndReads = 0, BeginWrites = 0, EndWrites = 0;
  uint32_t WithRead = 0, WithWrite = 0;
  int LastWriter = -1;
  int64_t ReadSince = 0, WriteSince = 0;

  bool Counts() const { return (Flags & 0x03FE) != 0; }
  bool Stats() const { return (Flags & RWFlag(rwGenerateStats)) != 0; }
  int AllReads() const { return Reads[0] + Reads[1]; }
  int AllWrites() const { return Writes[0] + Writes[1]; }
  bool Holds(int AWho) const { return Reads[AWho] + Writes[AWho] > 0; }

  // Whether a begin of AWho waits for the other thread.
  bool ReadWaits(int AWho) const { return Reads[AWho] == 0 && Writes[AWho] == 0 && Writes[1 - AWho] > 0; }
  bool WriteWaits(int AWho) const { return Writes[AWho] == 0 && Holds(1 - AWho); }

  void BeginRead(int APath) {
    switch (APath % 3) {
    case 0: FBeginRead(); break;
    case 1: FLock->GetBeginReadProc()(); break;
    default: {
      TZRReadGuard guard(*FRaw); // the base lock's own read, which the diagnostics do not see
      guard.Unlock();
      FBeginRead();
    }
    }
  }
  void EndRead(int APath) { APath % 2 ? FEndRead() : FLock->GetEndReadProc()(); }
  bool BeginWrite(int APath) { return APath % 2 ? FBeginWrite() : FLock->GetBeginWriteFunc()(); }
  void EndWrite(int APath) { APath % 2 ? FEndWrite() : FLock->GetEndWriteProc()(); }
  // Ends every hold of the calling thread AWho: the reads first, so that a thread waiting for the lock is woken
  // by the last end and finds the lock's side it takes free, as the model has it, not still held by a read.
  void ReleaseAll(int AWho) {
    for (int i = 0; i < Reads[AWho]; ++i) EndRead(0);
    for (int i = 0; i < Writes[AWho]; ++i) EndWrite(0);
  }
  void NoteReleasedAll(int AWho) {
    while (Writes[AWho] > 0) NoteEndWrite(AWho);
    while (Reads[AWho] > 0) NoteEndRead(AWho);
  }
  void NoteBeginRead(int AWho) {
    if (AllReads() == 0) ReadSince = InputTicks();
    ++Reads[AWho];
    if (Stats()) ++BeginReads;
  }
  void NoteEndRead(int AWho) {
    --Reads[AWho];
    if (Stats()) ++EndReads;
  }
  void NoteBeginWrite(int AWho) {
    if (Writes[AWho] == 0) ++Revision;
    if (AllWrites() == 0) WriteSince = InputTicks();
    ++Writes[AWho];
    if (Counts()) LastWriter = AWho;
    if (Stats()) ++BeginWrites;
  }
  void NoteEndWrite(int AWho) {
    --Writes[AWho];
    if (Stats()) ++EndWrites;
  }

  std::string State() {
    return Str(FLock->ReadCount()) + "r " + Str(FLock->WriteCount()) + "w rev " + Str(FRaw->RevisionLevel()) +
           (FRaw->IsFree() ? " free" : " held");
  }
  bool WaiterShows() { return FRaw->WaitingReaders() + FRaw->WaitingWriters() > 0; }

  void Check() {
    const DWORD ids[2] = {GetCurrentThreadId(), gPuppet->Id()};
    CALLFUZZ_RULE(FRaw->LogFlags() == Flags, Name + ": LogFlags are not the flags it was made with");
    CALLFUZZ_RULE(FRaw->CreateLine().empty() == !Stats(), Name + ": a creation line without statistics or none with");
    CALLFUZZ_RULE(bool(FBeginRead) && bool(FEndRead) && bool(FBeginWrite) && bool(FEndWrite),
                  Name + ": its bound procedures are empty");
    const int reads = Counts() ? AllReads() : 0, writes = Counts() ? AllWrites() : 0;
    CALLFUZZ_RULE(FLock->ReadCount() == reads, Name + ": ReadCount " + Str(FLock->ReadCount()) + ", expected " + Str(reads));
    CALLFUZZ_RULE(FLock->WriteCount() == writes,
                  Name + ": WriteCount " + Str(FLock->WriteCount()) + ", expected " + Str(writes));
    CALLFUZZ_RULE(FLock->IsReading() == (reads > 0) && FLock->IsWriting() == (writes > 0) &&
                      FLock->IsReadingOrWriting() == (reads + writes > 0),
                  Name + ": IsReading/IsWriting disagree with the holds");
    CALLFUZZ_RULE(FRaw->IsFree() == (AllReads() + AllWrites() == 0), Name + ": IsFree is not whether nobody holds it");
    CALLFUZZ_RULE(FRaw->RevisionLevel() == Revision, Name + ": the revision is not the count of write grants");
    CALLFUZZ_RULE(FRaw->WaitingReaders() == 0 && FRaw->WaitingWriters() == 0, Name + ": a waiter while nobody waits");
    const uint32_t writer = LastWriter < 0 ? 0 : ids[LastWriter];
    CALLFUZZ_RULE(FLock->WritingThreadID() == writer, Name + ": WritingThreadID is not the thread that wrote last");
    const std::string text = FLock->GetWriterDebugText();
    CALLFUZZ_RULE(writer ? text.rfind("{" + Str(writer) + "|", 0) == 0 : text.empty(),
                  Name + ": the writer's text does not name the thread that wrote last: " + text);
    double expected = -1;
    if (Stats()) {
      const double r = double(InputTicks() - ReadSince) / double(kFrequency);
      const double w = double(InputTicks() - WriteSince) / double(kFrequency);
      expected = reads == 0 && writes == 0 ? 0.0 : reads == 0 ? w : writes == 0 ? r : std::max(r, w);
    }
    ZRPtr<IZRData> dump = FLock->SaveToZRData();
    if (Stats())
      CALLFUZZ_RULE(dump->ReadZRData("ReadFreeTime")->ReadInteger("BlockCount", -1) == AllReads() &&
                        dump->ReadZRData("WriteFreeTime")->ReadInteger("BlockCount", -1) == AllWrites(),
                    Name + ": the free-time managers' holds " +
                        Str(dump->ReadZRData("ReadFreeTime")->ReadInteger("BlockCount", -1)) + "/" +
                        Str(dump->ReadZRData("WriteFreeTime")->ReadInteger("BlockCount", -1)) + ", expected " +
                        Str(AllReads()) + "/" + Str(AllWrites()));
    CALLFUZZ_RULE(FLock->LockTimeInSec() == expected,
                  Name + ": LockTimeInSec " + std::to_string(FLock->LockTimeInSec()) + ", expected " +
                      std::to_string(expected) + " (reads since " + Str(ReadSince) + ", writes since " +
                      Str(WriteSince) + "; the lock's " +
                      (Stats() ? Str(dump->ReadZRData("ReadFreeTime")->ReadInt64("LockedSince", -1)) + ", " +
                                     Str(dump->ReadZRData("WriteFreeTime")->ReadInt64("LockedSince", -1))
                               : std::string("-")) +
                      ")");
    CALLFUZZ_RULE(dump->ReadInteger("ReadCounter", -1) == reads && dump->ReadInteger("WriteCounter", -1) == writes,
                  Name + ": the dumped counters");
    CALLFUZZ_RULE(dump->ReadInteger("BeginReads", -1) == int32_t(BeginReads) &&
                      dump->ReadInteger("EndReads", -1) == int32_t(EndReads),
                  Name + ": the dumped reads: " + Str(dump->ReadInteger("BeginReads", -1)) + "/" +
                      Str(dump->ReadInteger("EndReads", -1)) + ", expected " + Str(BeginReads) + "/" + Str(EndReads));
    CALLFUZZ_RULE(dump->ReadInteger("BeginWrites", -1) == int32_t(BeginWrites) &&
                      dump->ReadInteger("EndWrites", -1) == int32_t(EndWrites),
                  Name + ": the dumped writes");
    CALLFUZZ_RULE(dump->ReadInteger("WriteCollisionsWithRead", -1) == int32_t(WithRead) &&
                      dump->ReadInteger("WriteCollisionsWithWrite", -1) == int32_t(WithWrite),
                  Name + ": the dumped collisions of writes");
    CALLFUZZ_RULE(dump->ReadZRData("MREW")->ReadInteger("RevisionLevel", -1) == int32_t(Revision),
                  Name + ": the dumped revision");
    if (Stats()) {
      CALLFUZZ_RULE(dump->ReadInteger("ReadWaitQueueLength", -1) == 0 && dump->ReadInteger("WriteWaitQueueLength", -1) == 0,
                    Name + ": a waiter is queued while nobody waits");
      CALLFUZZ_RULE(dump->ReadZRData("ReadFreeTime")->ReadInteger("BlockCount", -1) == AllReads() &&
                        dump->ReadZRData("WriteFreeTime")->ReadInteger("BlockCount", -1) == AllWrites(),
                    Name + ": the free-time managers' holds");
    }
  }
  IInterface *Interface() { return FLock.Get(); }
  const ZRPtr<IZRMREWSynchronizer> &Typed() const { return FLock; }

private:
  TZRMREWSynchronizer *FRaw;
  ZRPtr<IZRMREWSynchronizer> FLock;
  TThreadMethod FBeginRead, FEndRead, FEndWrite;
  TZRMREWBeginWriteMethod FBeginWrite;
};

// ---- The world of one input -------------------------------------------------------------------------------

struct TEventSlot {
  HANDLE Handle = nullptr;
  ZRPtr<IEvent> Event; // set for the reference-counted event, which closes its handle when it goes
  bool Manual = false;
  bool Signaled = false;
};

struct TWorld {
  std::unique_ptr<TLockUnit> Locks[kLockSlots];
  std::unique_ptr<TMREWUnit> MREW;
  TEventSlot Events[kEventSlots];
  std::vector<HANDLE> Made; // every handle the input made
  TZRInterlockedBoolean Bool;
  TZRInterlockedInteger Int;
  TZRInterlockedCardinal Card;
  bool BoolModel = false;
  int32_t IntModel = 0;
  uint32_t CardModel = 0;
};

const char *const kProcNames[] = {"Unit.TClass.Method", "Unit.Proc", "Plain", "", "A.B.C.D", "x::y::z"};

TZRCallStackLocationInfoArray AStack(TChoices &AIn) {
  TZRCallStackLocationInfoArray stack;
  const int n = AIn.Pick(4);
  for (int i = 0; i < n; ++i) {
    TZRCallStackLocationInfo info;
    info.ProcedureName = AIn.Chance(4) ? AIn.Text(16) : AIn.PickOf(kProcNames);
    info.LineNumber = AIn.IntIn(0, 9999);
    stack.push_back(std::move(info));
  }
  return stack;
}

std::unique_ptr<TLockUnit> MakeLock(TChoices &AIn) {
  switch (AIn.Pick(7)) {
  case 0: return std::make_unique<TCSUnit>(AIn.Bool(), AIn.U32());
  case 1: return std::make_unique<TNRCSUnit>();
  case 2: return std::make_unique<TUREWUnit>();
  case 3: return std::make_unique<TSpinUnit>(AIn.Bool());
  case 4: return std::make_unique<TValueUnit>();
  case 5: return std::make_unique<TUniversalUnit>(AIn.Pick(5));
  default: return std::make_unique<TZRCSUnit>(TZRCriticalSectionLogFlagsSet(AIn.Byte() & 0x7F));
  }
}

// Asks AObject for J: an answer is S_OK with the interface or E_NOINTERFACE with nil, nothing else.
template <class J> bool Answers(const std::string &AName, IInterface *AObject) {
  void *p = nullptr;
  const HRESULT hr = AObject->QueryInterface(J::IID, &p);
  CALLFUZZ_RULE(hr == S_OK || hr == E_NOINTERFACE, AName + ": QueryInterface answered neither");
  CALLFUZZ_RULE((hr == S_OK) == (p != nullptr), AName + ": QueryInterface's answer and pointer disagree");
  if (p) static_cast<J *>(p)->Release();
  return hr == S_OK;
}

// Lets go of every hold, the second thread's first.
void ReleaseAll(TLockUnit &AUnit) {
  if (AUnit.Held[wPuppet] > 0)
    gPuppet->Do(AUnit.Name + " release", [&] {
      for (int i = 0; i < AUnit.Held[wPuppet]; ++i) AUnit.Release(0);
    });
  for (int i = 0; i < AUnit.Held[wPuppet]; ++i) AUnit.Left(wPuppet);
  AUnit.Held[wPuppet] = 0;
  for (; AUnit.Held[wMain] > 0; --AUnit.Held[wMain]) {
    AUnit.Release(0);
    AUnit.Left(wMain);
  }
}

void ReleaseAll(TMREWUnit &AUnit) {
  if (AUnit.Holds(wPuppet)) gPuppet->Do(AUnit.Name + " release", [&] { AUnit.ReleaseAll(wPuppet); });
  AUnit.NoteReleasedAll(wPuppet);
  AUnit.ReleaseAll(wMain);
  AUnit.NoteReleasedAll(wMain);
}

// ---- Lock calls ---------------------------------------------------------------------------------------------

void LockCall(TChoices &AIn, TWorld &W) {
  auto &slot = W.Locks[AIn.Pick(kLockSlots)];
  if (!slot || AIn.Chance(16)) {
    if (slot) {
      // The holder of a lock that allows it frees it while holding it; other kinds are let go first.
      if (!(slot->HolderMayFree() && slot->Held[wPuppet] == 0)) ReleaseAll(*slot);
      TTrail::Note("free " + slot->Name);
      slot.reset();
    }
    slot = MakeLock(AIn);
    TTrail::Note("make " + slot->Name);
    return;
  }
  TLockUnit &u = *slot;
  auto *zrcs = dynamic_cast<TZRCSUnit *>(&u);
  auto *spin = dynamic_cast<TSpinUnit *>(&u);
  const int who = AIn.Bool() ? wPuppet : wMain;
  const int other = 1 - who;
  const int path = AIn.Byte();
  const std::string label = u.Name + " by the " + WhoName(who);
  switch (AIn.Pick(6)) {
  case 0: { // acquire
    if (u.Held[who] >= kMaxDepth) return;
    if (u.Held[who] > 0 && !u.Nests()) {
      // Only the tracking spin lock refuses its holder; the other kinds would wait for ever.
      if (spin && spin->Tracking() && who == wMain)
        Checked(AIn, (label + " acquire again").c_str(), TExpect::Refuses, [&] { return u.State(); },
                [&] { u.Acquire(path); });
      return;
    }
    if (u.Held[other] > 0 && u.Excludes()) {
      TTrail::Note(label + " acquire against the other thread");
      Contend(AIn, u, who, path, zrcs);
      return;
    }
    if (who == wMain) {
      const TOutcome r = Checked(AIn, (label + " acquire").c_str(), EitherIf(u.MayRaise()),
                                 [&] { return u.State(); }, [&] { u.Acquire(path); });
      if (r.Raised) {
        if (zrcs) zrcs->Resync();
        return;
      }
    } else {
      TTrail::Note(label + " acquire");
      gPuppet->Do(label, [&] { u.Acquire(path); });
    }
    ++u.Held[who];
    u.Entered(who);
    return;
  }
  case 1: { // release
    if (u.Held[who] == 0) {
      if (spin && spin->Tracking() && u.Held[other] > 0 && who == wMain)
        Checked(AIn, (label + " release of the other thread's hold").c_str(), TExpect::Refuses,
                [&] { return u.State(); }, [&] { u.Release(path); });
      return;
    }
    if (who == wMain) {
      const TOutcome r = Checked(AIn, (label + " release").c_str(), TExpect::Stops, [&] { return u.State(); },
                                 [&] { u.Release(path); });
      // A release that raises (its log line failed) has released all the same.
      CALLFUZZ_RULE(!r.Raised || u.MayRaise(), label + ": a release raised \"" + r.What + "\"");
    } else {
      TTrail::Note(label + " release");
      gPuppet->Do(label, [&] { u.Release(path); });
    }
    --u.Held[who];
    u.Left(who);
    return;
  }
  case 2: { // try
    if (u.Held[who] >= kMaxDepth) return;
    bool got = false, tried = false;
    TTrail::Note(label + " try");
    auto attempt = [&] {
      if (auto r = u.Try()) {
        tried = true;
        got = *r;
      }
    };
    if (who == wMain)
      attempt();
    else
      gPuppet->Do(label, attempt);
    if (!tried) return;
    const bool expected = !u.Excludes() || (u.Held[other] == 0 && (u.Held[who] == 0 || u.Nests()));
    CALLFUZZ_RULE(got == expected, label + ": a try answered " + (got ? "taken" : "refused") + " (held " +
                                       Str(u.Held[0]) + "/" + Str(u.Held[1]) + ")");
    if (got) {
      ++u.Held[who];
      u.Entered(who);
    }
    return;
  }
  case 3: // guarded hold
    if (u.Held[wPuppet] == 0 && (u.Nests() || u.Held[wMain] == 0) && u.Held[wMain] < kMaxDepth) {
      TTrail::Note(u.Name + " guarded hold");
      u.Guarded(AIn);
    }
    return;
  case 4: { // query the interfaces it answers
    IInterface *i = u.Interface();
    if (!i) return;
    TTrail::Note(u.Name + " query");
    switch (AIn.Pick(8)) {
    case 0: Answers<ICriticalSection>(u.Name, i); break;
    case 1: Answers<IZRNonRecursiveCriticalSection>(u.Name, i); break;
    case 2: Answers<IZRUnlimitedReadExclusiveWriteSynchronizer>(u.Name, i); break;
    case 3: Answers<IZRCriticalSection>(u.Name, i); break;
    case 4: Answers<IZRSynchronObject>(u.Name, i); break;
    case 5: Answers<IZRUniversalSynchronizer>(u.Name, i); break;
    case 6: Answers<IZRInterlockedValue<std::string>>(u.Name, i); break;
    default: CALLFUZZ_RULE(Answers<IInterface>(u.Name, i), u.Name + ": no IInterface"); break;
    }
    return;
  }
  default:
    TTrail::Note(u.Name + " check");
    u.Check(AIn);
    return;
  }
}

void MREWCall(TChoices &AIn, TWorld &W) {
  if (!W.MREW || AIn.Chance(16)) {
    if (W.MREW) {
      ReleaseAll(*W.MREW);
      TTrail::Note("free " + W.MREW->Name);
    }
    W.MREW = std::make_unique<TMREWUnit>(TZRMREWLogFlagsSet(AIn.U16() & 0x0FFF));
    TTrail::Note("make " + W.MREW->Name);
    return;
  }
  TMREWUnit &u = *W.MREW;
  const int who = AIn.Bool() ? wPuppet : wMain;
  const int other = 1 - who;
  const int path = AIn.Byte();
  const std::string label = u.Name + " by the " + WhoName(who);
  const int op = AIn.Pick(6);
  const bool read = op == 0 || op == 1;
  if (op == 0 || op == 2) { // begin a read or a write
    if ((read ? u.Reads[who] : u.Writes[who]) >= kMaxDepth) return;
    const bool waits = read ? u.ReadWaits(who) : u.WriteWaits(who);
    const bool newGrant = !read && u.Writes[who] == 0;
    const uint32_t revisionBefore = u.Revision;
    const bool otherReads = u.Reads[other] > 0, otherWrites = u.Writes[other] > 0;
    bool answer = true, raised = false;
    auto begin = [&] {
      if (read)
        u.BeginRead(path);
      else
        answer = u.BeginWrite(path);
    };
    if (!waits) {
      if (who == wMain) {
        const TOutcome r = Checked(AIn, (label + (read ? " begin read" : " begin write")).c_str(),
                                   EitherIf(u.Counts()), [&] { return u.State(); }, begin);
        raised = r.Raised;
      } else {
        TTrail::Note(label + (read ? " begin read" : " begin write"));
        gPuppet->Do(label, begin);
      }
    } else {
      TTrail::Note(label + (read ? " begin read" : " begin write") + " against the other thread");
      if (who == wMain) {
        std::atomic<bool> returned{false};
        gPuppet->Start([&] {
          if (!WaitFor([&] { return returned.load() || u.WaiterShows(); }))
            Violation(__FILE__, __LINE__, u.Name + ": a thread waiting for the lock never showed as waiting");
          u.ReleaseAll(other);
        });
        const TOutcome r = Checked(AIn, (label + " blocked begin").c_str(), EitherIf(u.Counts()),
                                   [&] { return std::string(); }, begin);
        returned = true;
        gPuppet->Finish(u.Name + ": the holder did not let go");
        raised = r.Raised;
      } else {
        std::atomic<bool> done{false};
        gPuppet->Start([&] {
          try {
            begin();
          } catch (const std::exception &) {
            if (!u.Counts()) throw;
            raised = true;
          }
          done = true;
        });
        if (!WaitFor([&] { return done.load() || u.WaiterShows(); }))
          Violation(__FILE__, __LINE__, u.Name + ": a thread waiting for the lock never showed as waiting");
        u.ReleaseAll(other);
        gPuppet->Finish(u.Name + ": a thread waiting for a released lock was not woken");
      }
      u.NoteReleasedAll(other);
      if (!raised && !read && u.Stats()) {
        if (otherReads) ++u.WithRead;
        if (otherWrites) ++u.WithWrite;
      }
    }
    if (raised) {
      // A begin that raises holds nothing; a write's collisions that really happened stay counted.
      ZRPtr<IZRData> dump = u.Typed()->SaveToZRData();
      if (!read && u.Stats() && waits) {
        u.WithRead = uint32_t(dump->ReadInteger("WriteCollisionsWithRead", -1));
        u.WithWrite = uint32_t(dump->ReadInteger("WriteCollisionsWithWrite", -1));
      }
      return;
    }
    if (read)
      u.NoteBeginRead(who);
    else
      u.NoteBeginWrite(who);
    if (!read) {
      CALLFUZZ_RULE(answer == true, label + ": a write granted with no other writer in between answered false");
      CALLFUZZ_RULE(u.Revision == revisionBefore + (newGrant ? 1 : 0), label + ": the revision model");
    }
    return;
  }
  if (op == 1 || op == 3) { // end a read or a write; an unmatched end changes nothing
    const bool held = read ? u.Reads[who] > 0 : u.Writes[who] > 0;
    auto end = [&] { read ? u.EndRead(path) : u.EndWrite(path); };
    if (who == wMain) {
      const TOutcome r = Checked(AIn, (label + (held ? "" : " unmatched") + (read ? " end read" : " end write")).c_str(),
                                 held ? TExpect::Stops : TExpect::Takes, [&] { return u.State(); }, end);
      CALLFUZZ_RULE(!r.Raised || u.Counts(), label + ": an end raised \"" + r.What + "\"");
    } else {
      TTrail::Note(label + (held ? "" : " unmatched") + (read ? " end read" : " end write"));
      gPuppet->Do(label, [&] {
        try {
          end();
        } catch (const std::exception &) {
          if (!u.Counts()) throw;
        }
      });
    }
    if (held) read ? u.NoteEndRead(who) : u.NoteEndWrite(who);
    u.Check();
    return;
  }
  if (op == 4) {
    // Through a universal synchronizer: its write drops the Boolean answer, its read is the lock's read.
    if (u.Holds(wPuppet) || u.Writes[wMain] >= kMaxDepth || u.Reads[wMain] >= kMaxDepth) return;
    TTrail::Note(u.Name + " through a universal synchronizer");
    ZRPtr<IZRUniversalSynchronizer> sync(new TZRUniversalSynchronizer(u.Typed()));
    if (AIn.Bool()) {
      TZRWriteGuard guard(*sync);
      u.NoteBeginWrite(wMain);
      u.Check();
      guard.Unlock();
      u.NoteEndWrite(wMain);
    } else {
      TZRReadGuard guard(*sync);
      u.NoteBeginRead(wMain);
      u.Check();
      guard.Unlock();
      u.NoteEndRead(wMain);
    }
    return;
  }
  TTrail::Note(u.Name + " check");
  if (AIn.Bool()) {
    // It answers for its own interface and the synchronization object's, and for no other lock's.
    ZRPtr<IZRSynchronObject> object;
    CALLFUZZ_RULE(Supports(u.Typed(), &object) && object, u.Name + ": no IZRSynchronObject");
    CALLFUZZ_RULE(Answers<IZRMREWSynchronizer>(u.Name, u.Interface()) && !Supports<ICriticalSection>(u.Typed()),
                  u.Name + ": the interfaces it answers");
  }
  u.Check();
}

// ---- Events and waits ---------------------------------------------------------------------------------------

// The answer the model gives for a wait on AIndexes that nothing else signals meanwhile, and what it consumes.
DWORD ModelWait(TWorld &W, const std::vector<int> &AIndexes, bool AAll, bool AConsume) {
  for (int i : AIndexes)
    if (!W.Events[i].Handle) return WAIT_FAILED;
  if (AAll) {
    for (int i : AIndexes)
      if (!W.Events[i].Signaled) return WAIT_TIMEOUT;
    if (AConsume)
      for (int i : AIndexes)
        if (!W.Events[i].Manual) W.Events[i].Signaled = false;
    return WAIT_OBJECT_0;
  }
  for (size_t k = 0; k < AIndexes.size(); ++k) {
    TEventSlot &e = W.Events[AIndexes[k]];
    if (e.Signaled) {
      if (AConsume && !e.Manual) e.Signaled = false;
      return WAIT_OBJECT_0 + DWORD(k);
    }
  }
  return WAIT_TIMEOUT;
}

std::string EventsState(TWorld &W) {
  std::string s;
  for (auto &e : W.Events) s += !e.Handle ? "-" : e.Signaled ? "1" : "0";
  return s;
}

// Reads an event's state without changing it: a wait of no time on it, given back when it took an automatic one.
bool Peek(TEventSlot &AEvent) {
  const DWORD r = WaitForSingleObject(AEvent.Handle, 0);
  if (r == WAIT_OBJECT_0 && !AEvent.Manual) SetEvent(AEvent.Handle);
  return r == WAIT_OBJECT_0;
}

void CheckEvents(TWorld &W) {
  for (int i = 0; i < kEventSlots; ++i) {
    TEventSlot &e = W.Events[i];
    if (!e.Handle) continue;
    CALLFUZZ_RULE(Peek(e) == e.Signaled, "event " + Str(i) + ": its state is not the one its calls left");
    auto object = std::dynamic_pointer_cast<TEventObject>(LookupHandle(e.Handle));
    CALLFUZZ_RULE(object && object->ManualReset() == e.Manual, "event " + Str(i) + ": its handle's object or reset mode");
    CALLFUZZ_RULE(object->WaiterCount() == 0, "event " + Str(i) + ": a wait is still noted on it while nobody waits");
  }
}

void EventCall(TChoices &AIn, TWorld &W) {
  const int slot = AIn.Pick(kEventSlots);
  TEventSlot &e = W.Events[slot];
  const std::string label = "event " + Str(slot);
  const int op = AIn.Pick(9);
  if (!e.Handle || op == 0) {
    if (e.Handle) {
      // The reference-counted event closes its handle when its last reference goes; a plain one is closed.
      const HANDLE h = e.Handle;
      if (e.Event) {
        TTrail::Note(label + " drop");
        e.Event = nullptr;
      } else {
        TTrail::Note(label + " close");
        CALLFUZZ_RULE(CloseHandle(h) == TRUE, label + ": a handle was not closed");
      }
      CALLFUZZ_RULE(CloseHandle(h) == FALSE && GetLastError() == ERROR_INVALID_HANDLE,
                    label + ": a closed handle was closed again");
      CALLFUZZ_RULE(SetEvent(h) == FALSE && ResetEvent(h) == FALSE, label + ": a closed handle still signals");
      e = TEventSlot{};
      return;
    }
    if (!AIn.Bool() && W.Made.size() < 64) {
      e.Manual = AIn.Bool();
      e.Signaled = AIn.Bool();
      const std::u16string name = AIn.Bool() ? u"" : u"event";
      TTrail::Note(label + " create");
      HANDLE h = nullptr;
      Checked(AIn, "CreateEventW", TExpect::Takes, [&] { return EventsState(W); },
              [&] { h = CreateEventW(nullptr, e.Manual, e.Signaled, name.empty() ? nullptr : name.c_str()); });
      if (!h) {
        e = TEventSlot{};
        return;
      }
      e.Handle = h;
    } else if (W.Made.size() < 64) {
      e.Manual = AIn.Bool();
      e.Signaled = AIn.Bool();
      const int form = AIn.Pick(3);
      const std::string name = AIn.Text(8);
      TTrail::Note(label + " create counted, form " + Str(form));
      TZRInterfacedEvent *made = nullptr;
      Checked(AIn, "TZRInterfacedEvent", TExpect::Takes, [&] { return EventsState(W); }, [&] {
        if (form == 0) made = TZRInterfacedObject::Create<TZRInterfacedEvent>(e.Manual, e.Signaled);
        else if (form == 1)
          made = TZRInterfacedObject::Create<TZRInterfacedEvent>(
              e.Manual ? TZRInterfacedEvent::rmManualReset : TZRInterfacedEvent::rmAutomaticReset, e.Signaled);
        else made = TZRInterfacedObject::Create<TZRInterfacedEvent>(nullptr, e.Manual, e.Signaled, name);
      });
      if (!made) {
        e = TEventSlot{};
        return;
      }
      e.Event = ZRPtr<IEvent>(made);
      e.Handle = made->Handle();
      CALLFUZZ_RULE(e.Event->GetHandle() == e.Handle && e.Handle, label + ": the event's handle");
      CALLFUZZ_RULE(made->RefCount() == 1, label + ": a new event's references");
      {
        ZRPtr<IEvent> second = e.Event;
        CALLFUZZ_RULE(made->RefCount() == 2, label + ": a second reference is not counted");
        void *p = nullptr;
        CALLFUZZ_RULE(made->QueryInterface(IEvent::IID, &p) == S_OK && p, label + ": no IEvent");
        static_cast<IEvent *>(p)->Release();
        CALLFUZZ_RULE(made->QueryInterface(ICriticalSection::IID, &p) == E_NOINTERFACE,
                      label + ": an event answers for a lock");
      }
      CALLFUZZ_RULE(made->RefCount() == 1, label + ": references not given back");
    } else {
      return;
    }
    W.Made.push_back(e.Handle);
    return;
  }
  switch (op) {
  case 1:
  case 2: { // set or reset, by the handle, the event object, its object behind the handle
    const bool set = op == 1;
    const int way = AIn.Pick(3);
    TTrail::Note(label + (set ? " set" : " reset") + " way " + Str(way));
    if (way == 0 && e.Event)
      set ? e.Event->SetEvent() : e.Event->ResetEvent();
    else if (way == 1) {
      auto object = std::dynamic_pointer_cast<TEventObject>(LookupHandle(e.Handle));
      set ? object->Set() : object->Reset();
    } else
      CALLFUZZ_RULE((set ? SetEvent(e.Handle) : ResetEvent(e.Handle)) == TRUE, label + ": refused");
    e.Signaled = set;
    return;
  }
  case 3:
  case 4: { // a wait that nothing else ends: it answers at once or times out
    std::vector<int> indexes;
    std::vector<HANDLE> handles;
    const int n = 1 + AIn.Pick(4);
    for (int k = 0; k < n; ++k) {
      const int i = AIn.Pick(kEventSlots);
      indexes.push_back(i);
      handles.push_back(W.Events[i].Handle ? W.Events[i].Handle : reinterpret_cast<HANDLE>(uintptr_t(0xDEAD0)));
    }
    const bool all = op == 4;
    const DWORD timeout = DWORD(AIn.Pick(3));
    TTrail::Note(std::string(all ? "wait for all" : "wait for any") + " of " + Str(n) + ", " + Str(timeout) + " ms");
    DWORD got = 0;
    const bool single = n == 1 && !all && AIn.Bool();
    const TOutcome r = Checked(AIn, "wait", TExpect::Takes, [&] { return EventsState(W); }, [&] {
      if (single && W.Events[indexes[0]].Event && AIn.Bool()) {
        const TWaitResult wr = W.Events[indexes[0]].Event->WaitFor(timeout);
        got = wr == wrSignaled ? WAIT_OBJECT_0 : wr == wrTimeout ? WAIT_TIMEOUT : WAIT_FAILED;
      } else if (single)
        got = WaitForSingleObject(handles[0], timeout);
      else
        got = WaitForMultipleObjects(DWORD(n), handles.data(), all, timeout);
    });
    if (r.Raised) {
      CheckEvents(W);
      return;
    }
    const DWORD expected = ModelWait(W, indexes, all, true);
    CALLFUZZ_RULE(got == expected, "a wait answered " + Str(got) + ", expected " + Str(expected));
    if (got == WAIT_FAILED) CALLFUZZ_RULE(GetLastError() == ERROR_INVALID_HANDLE, "a failed wait's error");
    CheckEvents(W);
    return;
  }
  case 5:
  case 6: { // a wait that the second thread's signal ends
    std::vector<int> indexes;
    std::vector<HANDLE> handles;
    const int n = 1 + AIn.Pick(3);
    for (int k = 0; k < n; ++k) {
      const int i = AIn.Pick(kEventSlots);
      if (!W.Events[i].Handle) return;
      indexes.push_back(i);
      handles.push_back(W.Events[i].Handle);
    }
    const bool all = op == 6;
    // What the second thread signals: the one picked for a wait on any, every one not yet signalled for a
    // wait on all.
    std::vector<int> toSet;
    if (all) {
      for (int i : indexes)
        if (!W.Events[i].Signaled && std::find(toSet.begin(), toSet.end(), i) == toSet.end()) toSet.push_back(i);
    } else {
      // Nothing in the list is signalled yet, so the answer does not hang on when the wait first looks.
      for (int i : indexes)
        if (W.Events[i].Signaled) return;
      toSet.push_back(indexes[AIn.Pick(int(indexes.size()))]);
    }
    TTrail::Note(std::string(all ? "wait for all" : "wait for any") + " of " + Str(n) + " that the second thread ends");
    const bool forEver = n == 1 && W.Events[indexes[0]].Event && AIn.Bool();
    std::atomic<bool> waiting{false}, returned{false};
    gPuppet->Start([&] {
      while (!waiting.load()) std::this_thread::yield();
      for (int i : toSet) SetEvent(W.Events[i].Handle);
      // A wait the signal does not end is a finding here, not a hang (the wait for ever has no time-out).
      if (!WaitFor([&] { return returned.load(); }))
        Violation(__FILE__, __LINE__, "a wait was not ended by the signal it waited for");
    });
    waiting = true;
    DWORD got;
    if (forEver) {
      const TWaitResult wr = W.Events[indexes[0]].Event->WaitForEver();
      got = wr == wrSignaled ? WAIT_OBJECT_0 : WAIT_FAILED;
    } else {
      got = WaitForMultipleObjects(DWORD(n), handles.data(), all, kStuckMs);
    }
    returned = true;
    gPuppet->Finish("the second thread's signal did not end");
    CALLFUZZ_RULE(got != WAIT_TIMEOUT, "a wait was not ended by the signal it waited for");
    for (int i : toSet) W.Events[i].Signaled = true;
    const DWORD expected = ModelWait(W, indexes, all, true);
    CALLFUZZ_RULE(got == expected, "a wait that a signal ended answered " + Str(got) + ", expected " + Str(expected));
    return;
  }
  case 7: { // the wait lock keeps every state change out while it is held
    const bool viaScope = AIn.Bool();
    TTrail::Note(label + " signalled while the wait lock is held");
    std::atomic<bool> done{false};
    auto hold = [&] {
      gPuppet->Start([&] {
        SetEvent(e.Handle);
        done = true;
      });
      for (int i = 0; i < 64; ++i) {
        CALLFUZZ_RULE(!done.load(), label + ": an event changed while the wait lock was held");
        std::this_thread::yield();
      }
    };
    if (viaScope)
      WithWaitLock(hold);
    else {
      LockWaitState();
      hold();
      UnlockWaitState();
    }
    gPuppet->Finish(label + ": a signal did not go through once the wait lock was free");
    e.Signaled = true;
    return;
  }
  default:
    TTrail::Note("events check");
    CheckEvents(W);
    return;
  }
}

// ---- Records, free-time managers, interlocked values ---------------------------------------------------------

void RecordCall(TChoices &AIn) {
  const TZRCallStackLocationInfoArray stack = AStack(AIn);
  const std::string self = GetCurrentThreadName();
  const DWORD id = GetCurrentThreadId();
  switch (AIn.Pick(5)) {
  case 0: { // a thread item: who and from where
    TTrail::Note("thread item");
    ZRPtr<TZRThreadItem> item(new TZRThreadItem(stack));
    CALLFUZZ_RULE(item->GetThreadID() == id && item->ThreadName() == self, "thread item: its thread");
    for (int level = -1; level <= int(stack.size()); ++level) {
      const std::string longName = item->LongProcName(level);
      const std::string expected = level >= 0 && size_t(level) < stack.size() ? stack[size_t(level)].ProcedureName : "";
      CALLFUZZ_RULE(longName == expected, "thread item: LongProcName(" + Str(level) + ")");
      const std::string shortName = item->ShortProcName(level);
      CALLFUZZ_RULE(shortName.size() <= longName.size() &&
                        longName.compare(longName.size() - shortName.size(), shortName.size(), shortName) == 0,
                    "thread item: a short name that is not the end of the long one");
    }
    CALLFUZZ_RULE(item->GetDebugText() == "{" + Str(id) + "|" + self + "}" + item->ShortProcName(1) + " -> " +
                                               item->LongProcName(0),
                  "thread item: its debug text");
    ZRPtr<IZRData> dump = item->SaveToZRData();
    CALLFUZZ_RULE(uint32_t(dump->ReadInteger("ThreadID", 0)) == id && dump->ReadText("ThreadName", "?") == self &&
                      dump->ReadZRData("CallStack")->GetCount() == int32_t(stack.size()),
                  "thread item: its dump");
    void *p = nullptr;
    CALLFUZZ_RULE(item->QueryInterface(IZRThreadItem::IID, &p) == S_OK, "thread item: no IZRThreadItem");
    static_cast<IZRThreadItem *>(p)->Release();
    return;
  }
  case 1: { // a wait-queue item: since when it waits
    TTrail::Note("wait-queue item");
    const int64_t since = InputTicks();
    ZRPtr<TZRWaitQueueThreadItem> item(new TZRWaitQueueThreadItem(stack));
    CALLFUZZ_RULE(item->WaitSince() == since, "wait-queue item: WaitSince is not the counter when it was made");
    gTicks += AIn.IntIn(0, 1 << 20);
    CALLFUZZ_RULE(item->SaveToZRData()->ReadDouble("ElapsedMiliSec", -1) == double(InputTicks() - since) / kFrequency,
                  "wait-queue item: the time it waited");
    return;
  }
  case 2: { // one thread's record of a critical section
    TTrail::Note("critical-section record");
    ZRPtr<TZRCSThreadStat> rec(new TZRCSThreadStat(stack));
    uint32_t enters = 1, leaves = 0, collisions = 0, session = 0, maxSession = 0;
    int64_t entered = InputTicks(), owned = 0;
    for (int steps = AIn.Pick(12); steps > 0; --steps) {
      gTicks += AIn.Pick(1000);
      switch (AIn.Pick(5)) {
      case 0: rec->Entered(AStack(AIn)); ++enters; session = 0; entered = InputTicks(); break;
      case 1: rec->EnterWith(TZRThreadItem::PrepareRefresh(AStack(AIn))); ++enters; session = 0; entered = InputTicks(); break;
      case 2: rec->Restamp(); entered = InputTicks(); break;
      case 3: rec->Leaved(); ++leaves; owned += InputTicks() - entered; break;
      default: rec->Collided(); ++collisions; maxSession = std::max(maxSession, ++session); break;
      }
      CALLFUZZ_RULE(rec->Enters() == enters && rec->Leaves() == leaves && rec->Collisions() == collisions &&
                        rec->MaxSessionCollisions() == maxSession,
                    "critical-section record: its counters");
    }
    ZRPtr<IZRData> dump = rec->SaveToZRData();
    CALLFUZZ_RULE(dump->ReadInt64("TotalOwnedTime", -1) == owned && dump->ReadInteger("SessionCollisions", -1) == int32_t(session),
                  "critical-section record: the time it owned the lock");
    return;
  }
  case 3: { // one thread's record of a multiple-reader lock
    TTrail::Note("multiple-reader record");
    ZRPtr<TZRMREWThreadStat> rec(new TZRMREWThreadStat(stack));
    int32_t reads = 0, writes = 0;
    uint32_t readCollisions = 0, writeCollisions = 0;
    for (int steps = AIn.Pick(12); steps > 0; --steps) {
      switch (AIn.Pick(8)) {
      case 0: rec->BeginRead(AStack(AIn)); ++reads; break;
      case 1: rec->BeginReadWith(TZRThreadItem::PrepareRefresh(AStack(AIn))); ++reads; break;
      case 2: rec->BeginWrite(AStack(AIn)); ++writes; break;
      case 3: rec->BeginWriteWith(TZRThreadItem::PrepareRefresh(AStack(AIn))); ++writes; break;
      case 4: if (reads > 0) { rec->EndRead(); --reads; } break;
      case 5: if (writes > 0) { rec->EndWrite(); --writes; } break;
      case 6: rec->CollidedWithRead(); ++readCollisions; break;
      default: rec->CollidedWithWrite(); ++writeCollisions; break;
      }
      CALLFUZZ_RULE(rec->GetCurrentReads() == reads && rec->GetCurrentWrites() == writes &&
                        rec->ReadCollisions() == readCollisions && rec->WriteCollisions() == writeCollisions,
                    "multiple-reader record: its counters");
    }
    return;
  }
  default: { // a free-time manager: since when its lock is held and how long it was free
    TTrail::Note("free-time manager");
    const int64_t created = InputTicks();
    ZRPtr<TZRFreeTimeMgr> mgr(new TZRFreeTimeMgr());
    int32_t blocks = 0;
    int64_t lockedSince = 0, freeSince = created, collected = 0;
    for (int steps = AIn.Pick(10); steps > 0; --steps) {
      gTicks += AIn.Pick(1000);
      if (blocks == 0 || AIn.Bool()) {
        mgr->BeginBlocked();
        if (++blocks == 1) {
          lockedSince = InputTicks();
          collected += lockedSince - freeSince;
        }
      } else {
        mgr->EndBlocked();
        if (--blocks == 0) freeSince = InputTicks();
      }
      CALLFUZZ_RULE(mgr->LockedSince() == lockedSince && mgr->FreeSince() == freeSince,
                    "free-time manager: since when it is held or free");
      CALLFUZZ_RULE(mgr->BlockedTimeInSec() == double(InputTicks() - lockedSince) / kFrequency,
                    "free-time manager: the time it is held");
    }
    ZRPtr<IZRData> dump = mgr->SaveToZRData();
    CALLFUZZ_RULE(dump->ReadInteger("BlockCount", -1) == blocks &&
                      dump->ReadInt64("CollectedFreeTime", -1) == collected + (blocks == 0 ? InputTicks() - freeSince : 0),
                  "free-time manager: its dump");
    for (; blocks > 0; --blocks) mgr->EndBlocked();
    void *p = nullptr;
    CALLFUZZ_RULE(mgr->QueryInterface(IZRFreeTimeMgr::IID, &p) == S_OK, "free-time manager: no IZRFreeTimeMgr");
    static_cast<IZRFreeTimeMgr *>(p)->Release();
    return;
  }
  }
}

// The base of the diagnosable locks on its own: its creation line and its dump. It knows no lock time.
class TBareSynchronObject : public TZRSynchronObject {
public:
  using TZRSynchronObject::TZRSynchronObject;
  double LockTimeInSec() override { return 0; }
};

void SynchronObjectCall(TChoices &AIn) {
  const TZRCriticalSectionLogFlagsSet flags = TZRCriticalSectionLogFlagsSet(AIn.Byte());
  TTrail::Note("synchronization object, flags " + Str(flags));
  ZRPtr<TZRSynchronObject> object(new TBareSynchronObject(flags));
  const bool stats = (flags & CSFlag(csGenerateStats)) != 0;
  CALLFUZZ_RULE(object->CreateLine().empty() == !stats, "synchronization object: its creation line");
  CALLFUZZ_RULE(object->SaveToZRData()->ReadText("CreateLine", "?") == object->CreateLine(),
                "synchronization object: the dumped creation line");
  void *p = nullptr;
  CALLFUZZ_RULE(object->QueryInterface(IZRSynchronObject::IID, &p) == S_OK, "synchronization object: no interface");
  static_cast<IZRSynchronObject *>(p)->Release();
}

void InterlockedCall(TChoices &AIn, TWorld &W) {
  const int32_t a = AIn.Int(), b = AIn.Int();
  const bool x = AIn.Bool(), y = AIn.Bool();
  TTrail::Note("interlocked " + Str(a) + " " + Str(b));
  switch (AIn.Pick(20)) {
  // Boolean
  case 0: W.Bool.Set(x); W.BoolModel = x; break;
  case 1: CALLFUZZ_RULE(W.Bool.Exchange(x) == W.BoolModel, "interlocked Boolean: Exchange's answer"); W.BoolModel = x; break;
  case 2:
    CALLFUZZ_RULE(W.Bool.CompareExchange(x, y) == W.BoolModel, "interlocked Boolean: CompareExchange's answer");
    if (W.BoolModel == y) W.BoolModel = x;
    break;
  case 3: CALLFUZZ_RULE(W.Bool.SetTrue() == W.BoolModel, "interlocked Boolean: SetTrue's answer"); W.BoolModel = true; break;
  case 4: CALLFUZZ_RULE(W.Bool.Reset() == W.BoolModel, "interlocked Boolean: Reset's answer"); W.BoolModel = false; break;
  // Integer: arithmetic wraps
  case 5: W.Int.Set(a); W.IntModel = a; break;
  case 6: CALLFUZZ_RULE(W.Int.Add(a) == W.IntModel, "interlocked integer: Add's answer"); W.IntModel = int32_t(uint32_t(W.IntModel) + uint32_t(a)); break;
  case 7: CALLFUZZ_RULE(W.Int.Sub(a) == W.IntModel, "interlocked integer: Sub's answer"); W.IntModel = int32_t(uint32_t(W.IntModel) - uint32_t(a)); break;
  case 8: W.IntModel = int32_t(uint32_t(W.IntModel) + 1); CALLFUZZ_RULE(W.Int.Increment() == W.IntModel, "interlocked integer: Increment"); break;
  case 9: W.IntModel = int32_t(uint32_t(W.IntModel) - 1); CALLFUZZ_RULE(W.Int.Decrement() == W.IntModel, "interlocked integer: Decrement"); break;
  case 10: CALLFUZZ_RULE(W.Int.Exchange(a) == W.IntModel, "interlocked integer: Exchange's answer"); W.IntModel = a; break;
  case 11: {
    const int32_t comparand = AIn.Bool() ? W.IntModel : b;
    CALLFUZZ_RULE(W.Int.CompareExchange(a, comparand) == W.IntModel, "interlocked integer: CompareExchange's answer");
    if (W.IntModel == comparand) W.IntModel = a;
    break;
  }
  // Cardinal
  case 12: W.Card.Set(uint32_t(a)); W.CardModel = uint32_t(a); break;
  case 13: CALLFUZZ_RULE(W.Card.Add(uint32_t(a)) == W.CardModel, "interlocked cardinal: Add's answer"); W.CardModel += uint32_t(a); break;
  case 14: CALLFUZZ_RULE(W.Card.Sub(uint32_t(a)) == W.CardModel, "interlocked cardinal: Sub's answer"); W.CardModel -= uint32_t(a); break;
  case 15: CALLFUZZ_RULE(W.Card.Increment() == ++W.CardModel, "interlocked cardinal: Increment"); break;
  case 16: CALLFUZZ_RULE(W.Card.Decrement() == --W.CardModel, "interlocked cardinal: Decrement"); break;
  case 17: CALLFUZZ_RULE(W.Card.Exchange(uint32_t(a)) == W.CardModel, "interlocked cardinal: Exchange's answer"); W.CardModel = uint32_t(a); break;
  case 18: {
    const uint32_t comparand = AIn.Bool() ? W.CardModel : uint32_t(b);
    CALLFUZZ_RULE(W.Card.CompareExchange(uint32_t(a), comparand) == W.CardModel, "interlocked cardinal: CompareExchange's answer");
    if (W.CardModel == comparand) W.CardModel = uint32_t(a);
    break;
  }
  default: break;
  }
  CALLFUZZ_RULE(W.Bool.Get() == W.BoolModel && bool(W.Bool) == W.BoolModel && !W.Bool == !W.BoolModel,
                "interlocked Boolean: its value");
  CALLFUZZ_RULE(W.Int.Get() == W.IntModel, "interlocked integer: its value");
  CALLFUZZ_RULE(W.Card.Get() == W.CardModel, "interlocked cardinal: its value");
}


// ---- Helpers: the message table, the exceptions, numbers as text, times ----------------------------------

// The program's message table: codes and texts the input chooses, and lookups that raise when it says so.
class TFuzzMessageTable : public TInterfacedObject, public virtual IZRMessageTable {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMessageTable)
  int32_t IndexOfCode(TMessageCode ACode) override {
    if (RaiseOnIndex) throw TDeedRaise();
    for (size_t i = 0; i < Entries.size(); ++i)
      if (Entries[i].first == ACode) return int32_t(i);
    return -1;
  }
  std::string TextAt(int32_t AIndex) override {
    if (RaiseOnText) throw TDeedRaise();
    return Entries.at(size_t(AIndex)).second;
  }
  std::vector<std::pair<TMessageCode, std::string>> Entries;
  bool RaiseOnIndex = false, RaiseOnText = false;
};

const char *const kMessageTexts[] = {"plain", "%d items", "%s and %d", "%2:s", "%x", "100%", "%s", "%.3f"};

std::string Printable(std::string AText);

TVarRecDynArray SomeArgs(TChoices &AIn, std::vector<std::string> &AKeep, std::u16string &AWide,
                         bool APrintable = false) {
  TVarRecDynArray args;
  for (int n = AIn.Pick(4); n > 0; --n) {
    switch (AIn.Pick(7)) {
    case 0: args.push_back(TVarRec(AIn.Int())); break;
    case 1:
      AKeep.push_back(APrintable ? Printable(AIn.Text(8)) : AIn.Text(8));
      args.push_back(TVarRec(AKeep.back().c_str()));
      break;
    case 2:
      AKeep.push_back(APrintable ? Printable(AIn.Text(8)) : AIn.Text(8));
      args.push_back(TVarRec(std::string_view(AKeep.back())));
      break;
    case 3: args.push_back(TVarRec(float(AIn.Float()))); break;
    case 4: args.push_back(TVarRec(nullptr)); break;
    case 5:
      AWide = u"wide";
      args.push_back(TVarRec(AWide.c_str()));
      break;
    default: args.push_back(TVarRec(AIn.Float())); break;
    }
  }
  return args;
}

// What the table answers for ACode, as the program knows it: found, and the text.
std::pair<bool, std::string> ModelMessage(TFuzzMessageTable *ATable, TMessageCode ACode) {
  if (!ATable || ATable->RaiseOnIndex) return {false, ""};
  for (auto &[code, text] : ATable->Entries)
    if (code == ACode) return ATable->RaiseOnText ? std::pair<bool, std::string>{false, ""} : std::pair{true, text};
  return {false, ""};
}

std::string UnknownMessage(TMessageCode ACode) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.8X", uint32_t(ACode)); // the format engine writes hex digits in capitals
  return std::string("[Unknown message (") + buf + ")]";
}

// A format that a text and its arguments give, or the text itself when they do not fit.
std::string FormatOr(const std::string &AText, const TVarRecDynArray &AArgs) {
  try {
    return FormatArgs(AText, AArgs);
  } catch (...) {
    return AText;
  }
}

template <class E, class Base> void CheckException(TChoices &AIn, const char *AName) {
  const std::string message = AIn.Text(16);
  E e(message);
  CALLFUZZ_RULE(std::string(e.ClassName()) == AName, std::string(AName) + " answers the class name " + e.ClassName());
  CALLFUZZ_RULE(e.Message() == message && std::string(e.what()) == message.c_str(),
                std::string(AName) + ": the message it was made with");
  const Base &base = e;
  CALLFUZZ_RULE(std::string(base.ClassName()) == AName, std::string(AName) + ": its name through its base");
  const std::string other = AIn.Text(8);
  e.SetMessage(other);
  CALLFUZZ_RULE(e.Message() == other, std::string(AName) + ": SetMessage");
}

// The lines the debug log writes while a TCapture lives.
std::mutex gLinesLock;
std::vector<std::string> gLines;
void CaptureLine(const std::string &ALine) {
  std::lock_guard g(gLinesLock);
  gLines.push_back(ALine);
}
struct TCapture {
  TCapture() {
    std::lock_guard g(gLinesLock);
    gLines.clear();
    SetDebugLogFileWriter(&CaptureLine);
  }
  ~TCapture() { SetDebugLogFileWriter(nullptr); }
  TCapture(const TCapture &) = delete;
  TCapture &operator=(const TCapture &) = delete;
  std::vector<std::string> Lines() {
    std::lock_guard g(gLinesLock);
    return gLines;
  }
};
bool EndsWith(const std::string &AText, const std::string &AEnd) {
  return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

// A logger wrote exactly one line, and it ends with AEnd.
void CheckOneLine(TCapture &ACapture, const std::string &AEnd, const char *AWhat) {
  const auto lines = ACapture.Lines();
  CALLFUZZ_RULE(lines.size() == 1, std::string(AWhat) + " wrote " + Str(int64_t(lines.size())) + " lines");
  CALLFUZZ_RULE(EndsWith(lines[0], AEnd), std::string(AWhat) + " wrote \"" + lines[0] + "\", not ending in \"" + AEnd + "\"");
}

// Printable ASCII only: a log line may mend text that is no UTF-8, and the line is compared byte for byte.
std::string Printable(std::string AText) {
  for (char &c : AText)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return AText;
}

void LogCall(TChoices &AIn) {
  const std::string text = AIn.Chance(2) ? AIn.PickOf(kMessageTexts) : Printable(AIn.Text(12));
  const std::string message = Printable(AIn.Text(12));
  std::vector<std::string> keep;
  std::u16string wide;
  const TVarRecDynArray args = SomeArgs(AIn, keep, wide, true);
  const int form = AIn.Pick(4);
  TTrail::Note("log form " + Str(form));
  TCapture capture;
  switch (form) {
  case 0:
    LogException(text, EListError(message));
    CheckOneLine(capture, text + "EListError: " + message, "LogException");
    return;
  case 1: {
    LogExceptionFmt(text, args, ZRException(message));
    std::string formatted;
    bool fits = true;
    try {
      formatted = FormatArgs(text, args);
    } catch (...) {
      fits = false;
    }
    if (fits)
      CheckOneLine(capture, formatted + "ZRException: " + message, "LogExceptionFmt");
    else
      CALLFUZZ_RULE(capture.Lines().empty(), "LogExceptionFmt wrote a line whose text and arguments do not fit");
    return;
  }
  case 2:
    try {
      throw EListError(message);
    } catch (...) {
      LogCurrentExceptionMessage();
    }
    CheckOneLine(capture, "EListError: " + message, "LogCurrentExceptionMessage");
    return;
  default: {
    const std::string a = Printable(AIn.Text(6)), b = Printable(AIn.Text(6));
    DebugWriteProcArgs({a, b});
    CheckOneLine(capture, GetProcName() + "(" + a + ", " + b + ")", "DebugWriteProcArgs");
    CALLFUZZ_RULE(GetProcLocation().rfind(GetProcName() + "(ln=", 0) == 0, "GetProcLocation does not name the procedure");
    return;
  }
  }
}

// A GUID made of two numbers: its binary form is D1, D2, D3 little-endian and then D4, its text the braced
// upper-case form, and both read back to it.
void CheckGuidForms(int32_t AV, int32_t ADef) {
  TGUID g;
  g.D1 = uint32_t(AV);
  g.D2 = uint16_t(uint32_t(ADef));
  g.D3 = uint16_t(uint32_t(ADef) >> 16);
  for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(uint32_t(AV) >> (i % 4 * 8)) ^ uint8_t(i * 37);
  uint8_t b[16];
  g.ToBytes(b);
  for (int i = 0; i < 4; ++i) CALLFUZZ_RULE(b[i] == uint8_t(g.D1 >> (8 * i)), "a GUID's binary D1 is not little-endian");
  CALLFUZZ_RULE(b[4] == uint8_t(g.D2) && b[5] == uint8_t(g.D2 >> 8) && b[6] == uint8_t(g.D3) && b[7] == uint8_t(g.D3 >> 8),
                "a GUID's binary D2 and D3 are not little-endian");
  CALLFUZZ_RULE(memcmp(b + 8, g.D4, 8) == 0, "a GUID's binary D4 is not its bytes in order");
  CALLFUZZ_RULE(TGUID::FromBytes(b) == g, "a GUID does not come back from its binary form");
  const std::string text = g.ToString();
  char due[40];
  snprintf(due, sizeof due, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.D1), unsigned(g.D2),
           unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  CALLFUZZ_RULE(text == due, "a GUID's text is " + text + ", not " + due);
  const auto back = TGUID::TryParse(text);
  CALLFUZZ_RULE(back && *back == g, "a GUID does not come back from its text");
}

// The debugger-output channel with a sink of the program's: each line reaches it once and as given (the wide
// form in UTF-8), nothing for no text, a line the sink writes from inside itself goes elsewhere, a sink that
// raises loses its line and nothing more, and the sink that was in place comes back. A narrow line is read in
// the ANSI code page, set here to one of three whose byte 0xE9 is a different letter, and set back after.
void CheckDebugOutput(const std::string &AText, uint32_t APage) {
  static const char *const kPages[] = {"WINDOWS-1252", "ISO-8859-5", "KOI8-R"};
  static const char *const kE9[] = {"\xc3\xa9", "\xd1\x89", "\xd0\x98"}; // é, щ, И
  std::vector<std::string> seen;
  bool raise = false;
  TDebugOutputSink previous = SetDebugOutputSink([&](std::string_view ALine) {
    seen.emplace_back(ALine);
    if (seen.size() == 1) OutputDebugStringA("from inside the sink");
    if (raise) throw TDeedRaise();
  });
  CALLFUZZ_RULE(!previous, "the debugger output had a sink before the program set its own");
  OutputDebugStringA(AText.c_str());
  const std::u16string wide = Utf8ToUtf16(AText + " \xc3\xa9");
  OutputDebugStringW(wide.c_str());
  OutputDebugStringA(nullptr);
  OutputDebugStringW(nullptr);
  const std::string pageBefore = GetAnsiCodePage();
  SetAnsiCodePage(kPages[APage]);
  CALLFUZZ_RULE(GetAnsiCodePage() == kPages[APage], "the ANSI code page is not the one set");
  OutputDebugStringA((AText + "\xe9").c_str());
  SetAnsiCodePage(pageBefore);
  raise = true;
  OutputDebugStringA(AText.c_str());
  CALLFUZZ_RULE(seen.size() == 4 && seen[0] == AText && seen[1] == AText + " \xc3\xa9" &&
                    seen[2] == AText + kE9[APage] && seen[3] == AText,
                "the debugger output's sink saw " + Str(int64_t(seen.size())) + " lines, not the four written in " +
                    kPages[APage]);
  const TDebugOutputSink ours = SetDebugOutputSink(nullptr);
  CALLFUZZ_RULE(bool(ours), "the debugger output lost the program's sink");
}

// The base synchro object guards nothing: the second thread takes it while the input's thread holds it, and
// neither waits.
void CheckBaseSynchroObject() {
  TSynchroObject plain;
  plain.Acquire();
  plain.Acquire();
  gPuppet->Do("the base synchro object", [&] {
    plain.Acquire();
    plain.Release();
  });
  plain.Release();
  plain.Release();
}

// The place a call was written, taken where the call is (as a lock's diagnostic record takes its caller's):
// this file, this function and the line of the call.
TZRSourceLocation Here(TZRSourceLocation ALoc = TZRSourceLocation::current()) { return ALoc; }
void CheckSourceLocation(int32_t AV) {
  const uint_least32_t line = __LINE__ + 1;
  const TZRSourceLocation loc = AV % 2 ? Here() : TZRSourceLocation::current();
  CALLFUZZ_RULE(EndsWith(loc.file_name(), "SyncCallsFuzz.cpp"), std::string("a call's place names the file ") + loc.file_name());
  CALLFUZZ_RULE(loc.line() == line, "a call's place names the line " + Str(int64_t(loc.line())) + ", not " + Str(int64_t(line)));
  CALLFUZZ_RULE(std::string(loc.function_name()).find("CheckSourceLocation") != std::string::npos,
                std::string("a call's place names the function ") + loc.function_name());
}

void HelperCall(TChoices &AIn, TFuzzMessageTable *&ATable) {
  switch (AIn.Pick(9)) {
  case 8: LogCall(AIn); return;
  case 0: { // the message table: set, replaced, emptied, or made to raise
    const int what = AIn.Pick(4);
    TTrail::Note("message table " + Str(what));
    if (what == 0) {
      auto *table = new TFuzzMessageTable();
      ZRPtr<IZRMessageTable> ref(table);
      SetMessageTable(ref);
      ATable = table;
    } else if (what == 1) {
      SetMessageTable(nullptr);
      ATable = nullptr;
    } else if (ATable && what == 2) {
      if (ATable->Entries.size() < 8) ATable->Entries.emplace_back(AIn.IntIn(-2, 8), AIn.Chance(3) ? AIn.Text(12) : AIn.PickOf(kMessageTexts));
    } else if (ATable) {
      ATable->RaiseOnIndex = AIn.Chance(4);
      ATable->RaiseOnText = AIn.Chance(4);
    }
    CALLFUZZ_RULE(GetMessageTable().Get() == static_cast<IZRMessageTable *>(ATable),
                  "GetMessageTable is not the table last set");
    return;
  }
  case 1:
  case 2: { // lookups
    const TMessageCode code = AIn.IntIn(-2, 8);
    std::vector<std::string> keep;
    std::u16string wide;
    const TVarRecDynArray args = SomeArgs(AIn, keep, wide);
    TTrail::Note("message " + Str(code));
    const auto [found, text] = ModelMessage(ATable, code);
    std::string got = "?";
    CALLFUZZ_RULE(GetMessage(code, got) == found && got == text, "GetMessage(" + Str(code) + ") answered \"" + got + "\"");
    CALLFUZZ_RULE(MessageExists(code) == found, "MessageExists(" + Str(code) + ")");
    const std::string expected = found ? text : UnknownMessage(code);
    CALLFUZZ_RULE(GetMessageText(code) == expected, "GetMessageText(" + Str(code) + ") is " + GetMessageText(code));
    CALLFUZZ_RULE(GetFormattedMessage(code, args) == FormatOr(expected, args), "GetFormattedMessage(" + Str(code) + ")");
    return;
  }
  case 3: { // the in-house exception in each of its forms
    const TMessageCode code = AIn.IntIn(-2, 8);
    const std::string message = AIn.Chance(2) ? AIn.PickOf(kMessageTexts) : AIn.Text(12);
    std::vector<std::string> keep;
    std::u16string wide;
    const TVarRecDynArray args = SomeArgs(AIn, keep, wide);
    const int form = AIn.Pick(5);
    TTrail::Note("ZRException form " + Str(form) + " code " + Str(code));
    const auto [found, text] = ModelMessage(ATable, code);
    const std::string codeText = FormatOr(found ? text : UnknownMessage(code), form == 2 || form == 4 ? args : TVarRecDynArray{});
    std::unique_ptr<ZRException> e;
    std::string expected;
    switch (form) {
    case 0: e = std::make_unique<ZRException>(message); expected = message; break;
    case 1: e = std::make_unique<ZRException>(code); expected = codeText; break;
    case 2: e = std::make_unique<ZRException>(code, args); expected = codeText; break;
    case 3: e = std::make_unique<ZRException>(message, code); expected = found ? text : message; break;
    default: e = std::make_unique<ZRException>(message, code, args); expected = found ? codeText : FormatOr(message, args); break;
    }
    CALLFUZZ_RULE(std::string(e->ClassName()) == "ZRException", "ZRException's class name");
    CALLFUZZ_RULE(e->Message() == expected, "ZRException form " + Str(form) + ": \"" + e->Message() + "\", expected \"" + expected + "\"");
    CALLFUZZ_RULE(e->MessageCode() == (form == 0 ? 0 : code), "ZRException: its code");
    CALLFUZZ_RULE(e->MessageArgs().size() == (form == 2 || form == 4 ? args.size() : 0), "ZRException: its arguments");
    CALLFUZZ_RULE(e->GetMessageCodeText() == FormatOr(ModelMessage(ATable, e->MessageCode()).first
                                                          ? ModelMessage(ATable, e->MessageCode()).second
                                                          : UnknownMessage(e->MessageCode()),
                                                      e->MessageArgs()),
                  "ZRException: its code's text");
    return;
  }
  case 4: { // every exception kind answers its own name, keeps its message and is caught as its base
    TTrail::Note("exception kinds");
    switch (AIn.Pick(31)) {
    case 0: CheckException<EAbort, Exception>(AIn, "EAbort"); break;
    case 1: CheckException<EAccessViolation, Exception>(AIn, "EAccessViolation"); break;
    case 2: CheckException<EArgumentException, Exception>(AIn, "EArgumentException"); break;
    case 3: CheckException<EArgumentOutOfRangeException, EArgumentException>(AIn, "EArgumentOutOfRangeException"); break;
    case 4: CheckException<EFCreateError, EStreamError>(AIn, "EFCreateError"); break;
    case 5: CheckException<EFOpenError, EStreamError>(AIn, "EFOpenError"); break;
    case 6: CheckException<EFileStreamError, EStreamError>(AIn, "EFileStreamError"); break;
    case 7: CheckException<EIntfCastError, Exception>(AIn, "EIntfCastError"); break;
    case 8: CheckException<EInvalidCast, Exception>(AIn, "EInvalidCast"); break;
    case 9: CheckException<EInvalidOperation, Exception>(AIn, "EInvalidOperation"); break;
    case 10: CheckException<EInvalidPointer, Exception>(AIn, "EInvalidPointer"); break;
    case 11: CheckException<EListError, Exception>(AIn, "EListError"); break;
    case 12: CheckException<EOSError, Exception>(AIn, "EOSError"); break;
    case 13: CheckException<EOutOfMemory, Exception>(AIn, "EOutOfMemory"); break;
    case 14: CheckException<ERangeError, Exception>(AIn, "ERangeError"); break;
    case 15: CheckException<EReadError, EStreamError>(AIn, "EReadError"); break;
    case 16: CheckException<EStreamError, Exception>(AIn, "EStreamError"); break;
    case 17: CheckException<ESyncObjectException, Exception>(AIn, "ESyncObjectException"); break;
    case 18: CheckException<EThread, Exception>(AIn, "EThread"); break;
    case 19: CheckException<EWriteError, EStreamError>(AIn, "EWriteError"); break;
    case 20: CheckException<EZRThreadPool, Exception>(AIn, "EZRThreadPool"); break;
    case 21: CheckException<EZRThreadPoolShutDown, EZRThreadPool>(AIn, "EZRThreadPoolShutDown"); break;
    case 22: CheckException<EZRThreadPoolTaskAlreadyStarted, EZRThreadPool>(AIn, "EZRThreadPoolTaskAlreadyStarted"); break;
    case 23: CheckException<EZRWatchdog, Exception>(AIn, "EZRWatchdog"); break;
    case 24: CheckException<EZRWatchdogTimeout, EZRWatchdog>(AIn, "EZRWatchdogTimeout"); break;
    case 25: CheckException<ECryptException, ZRException>(AIn, "ECryptException"); break;
    case 26: CheckException<ERSAException, ECryptException>(AIn, "ERSAException"); break;
    case 27: CheckException<ESoberException, ECryptException>(AIn, "ESoberException"); break;
    case 28: CheckException<TZRStaticBufferStream::EZRStaticBufferStream, Exception>(AIn, "EZRStaticBufferStream"); break;
    case 29: CheckException<EUTCTimeException, Exception>(AIn, "EUTCTimeException"); break;
    default: {
      const int32_t year = AIn.Int();
      const EUTCTimeInvalidYear e(year);
      CALLFUZZ_RULE(e.Year() == year && e.Message() == "Invalid year " + Str(year) &&
                        std::string(e.ClassName()) == "EUTCTimeInvalidYear",
                    "EUTCTimeInvalidYear: its year, message and name");
      const TUTCTime t = AIn.Int64();
      const EUTCTimeInvalidUTCTime f(t);
      CALLFUZZ_RULE(f.UTCTime() == t && f.Message() == "Invalid UTCTime " + Str(t) &&
                        std::string(f.ClassName()) == "EUTCTimeInvalidUTCTime",
                    "EUTCTimeInvalidUTCTime: its time, message and name");
    }
    }
    return;
  }
  case 5: { // times: file times and their texts
    const int64_t ms = AIn.Chance(2) ? AIn.Int64() : AIn.Int();
    TTrail::Note("file time of " + Str(ms));
    const bool fits = ms <= INT64_MAX / 10000 && ms >= INT64_MIN / 10000;
    int64_t ft = 0;
    const TOutcome r = Expected(AIn, "MSecToFileTime", RefusedIf(!fits), [&] { ft = MSecToFileTime(ms); });
    if (!r.Raised) {
      CALLFUZZ_RULE(ft == ms * 10000, "MSecToFileTime is not the value x 10,000");
      // Rounding adds half a millisecond and truncates toward zero: a time before 1601 comes back one later.
      CALLFUZZ_RULE(FileTimeToMSec(ft) == (ms >= 0 ? ms : ms + 1), "a file time does not give back its milliseconds");
    }
    CALLFUZZ_RULE(UTCTimeToStr(UTCTimeMin) == "(MIN)" && UTCTimeToStr(UTCTimeMax) == "(MAX)" && UTCTimeToStr(0) == "(0)",
                  "UTCTimeToStr of the named times");
    const std::string text = UTCTimeToStr(ms);
    CALLFUZZ_RULE(!text.empty(), "UTCTimeToStr gave nothing");
    return;
  }
  case 6: { // numbers as text
    const int32_t v = AIn.Int();
    const int32_t def = AIn.Int();
    TTrail::Note("number text " + Str(v));
    CALLFUZZ_RULE(IntToAnsiStr(v) == Str(v), "IntToAnsiStr(" + Str(v) + ") is " + IntToAnsiStr(v));
    CALLFUZZ_RULE(AnsiStrToIntDef(IntToAnsiStr(v), def) == v, "AnsiStrToIntDef does not read IntToAnsiStr back");
    CALLFUZZ_RULE(AnsiStrToIntDef("  " + Str(v), def) == v, "AnsiStrToIntDef refuses leading blanks");
    CALLFUZZ_RULE(AnsiStrToIntDef(Str(v) + "x", def) == def && AnsiStrToIntDef("", def) == def,
                  "AnsiStrToIntDef read what is no number");
    CALLFUZZ_RULE(AnsiStrToIntDef(Str(int64_t(v) + (v < 0 ? -int64_t(1) << 32 : int64_t(1) << 32)), def) == def,
                  "AnsiStrToIntDef read a number beyond 32 bits");
    int32_t target = v;
    CALLFUZZ_RULE(InterlockedExchange32(target, def) == v && target == def, "InterlockedExchange32");
    TGUID g{};
    CALLFUZZ_RULE(IsNullGUID(g), "IsNullGUID of the null GUID");
    g.D1 = uint32_t(v) | 1;
    CALLFUZZ_RULE(!IsNullGUID(g), "IsNullGUID of a GUID that is not null");
    CheckGuidForms(v, def);
    CheckDebugOutput(Str(v), uint32_t(def) % 3);
    CheckBaseSynchroObject();
    CheckSourceLocation(v);
    return;
  }
  default: { // bound procedures: the same procedure and object, their object
    TTrail::Note("bound procedures");
    int a = 0, b = 0;
    const TThreadMethod m1{[](void *p) { ++*static_cast<int *>(p); }, &a};
    const TThreadMethod m2{m1.Proc, AIn.Bool() ? static_cast<void *>(&a) : static_cast<void *>(&b)};
    CALLFUZZ_RULE(SameMethod(m1, m2) == (m2.Data == &a), "SameMethod is not same procedure and object");
    CALLFUZZ_RULE(GetMethodObject(m2) == m2.Data, "GetMethodObject is not the bound object");
    m2();
    CALLFUZZ_RULE(a + b == 1, "a bound procedure did not run on its object");
    return;
  }
  }
}

// ---- Drawing helpers: rectangles, a device context's state, pixel blocks, palettes -------------------------

bool SameRect(const RECT &A, const RECT &B) {
  return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
}
std::string RectText(const RECT &R) {
  return "(" + Str(R.left) + "," + Str(R.top) + "," + Str(R.right) + "," + Str(R.bottom) + ")";
}

void GdiCall(TChoices &AIn) {
  switch (AIn.Pick(4)) {
  case 0: { // rectangles: set, moved (a move past the coordinates' range is refused), intersected
    RECT a{}, b{}, d{1, 2, 3, 4};
    const int32_t v[8] = {AIn.Int(), AIn.Int(), AIn.Int(), AIn.Int(), AIn.IntIn(-8, 8), AIn.IntIn(-8, 8),
                          AIn.IntIn(-8, 8), AIn.IntIn(-8, 8)};
    TTrail::Note("rectangles " + Str(v[0]) + " " + Str(v[1]) + " " + Str(v[2]) + " " + Str(v[3]));
    CALLFUZZ_RULE(SetRect(&a, v[0], v[1], v[2], v[3]) && SameRect(a, RECT{v[0], v[1], v[2], v[3]}), "SetRect");
    CALLFUZZ_RULE(SetRect(&b, v[4], v[5], v[6], v[7]), "SetRect");
    CALLFUZZ_RULE(!SetRect(nullptr, 0, 0, 1, 1) && !OffsetRect(nullptr, 1, 1), "a rectangle call took no rectangle");
    const int32_t dx = AIn.Int(), dy = AIn.Int();
    const RECT before = a;
    auto fits = [](int64_t x) { return x >= INT32_MIN && x <= INT32_MAX; };
    const bool moves = fits(int64_t(a.left) + dx) && fits(int64_t(a.right) + dx) && fits(int64_t(a.top) + dy) &&
                       fits(int64_t(a.bottom) + dy);
    const BOOL moved = OffsetRect(&a, dx, dy);
    CALLFUZZ_RULE(bool(moved) == moves, "OffsetRect by " + Str(dx) + "," + Str(dy) + " of " + RectText(before) +
                                            (moves ? " refused" : " took a coordinate out of range"));
    if (moves)
      CALLFUZZ_RULE(SameRect(a, RECT{before.left + dx, before.top + dy, before.right + dx, before.bottom + dy}),
                    "OffsetRect did not move by the offset");
    else
      CALLFUZZ_RULE(SameRect(a, before), "a refused OffsetRect changed its rectangle");
    const RECT m{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    const bool meet = m.right > m.left && m.bottom > m.top;
    CALLFUZZ_RULE(bool(IntersectRect(&d, &a, &b)) == meet && SameRect(d, meet ? m : RECT{}),
                  "IntersectRect of " + RectText(a) + " and " + RectText(b) + " gave " + RectText(d));
    CALLFUZZ_RULE(bool(IsRectEmpty(&d)) == !meet, "IsRectEmpty of an intersection");
    return;
  }
  case 1: { // a device context's state: what is set is read back; a value the call refuses changes nothing
    TTrail::Note("device context state");
    HDC dc = CreateCompatibleDC(nullptr);
    CALLFUZZ_RULE(dc, "CreateCompatibleDC");
    for (int steps = AIn.Pick(8); steps > 0; --steps) {
      const uint32_t value = AIn.Chance(2) ? AIn.U32() : uint32_t(AIn.IntIn(-1, 5));
      switch (AIn.Pick(5)) {
      case 0: {
        const COLORREF old = GetTextColor(dc);
        CALLFUZZ_RULE(SetTextColor(dc, value) == old && GetTextColor(dc) == (value & 0xFFFFFF), "text colour");
        break;
      }
      case 1: {
        const COLORREF old = GetBkColor(dc);
        CALLFUZZ_RULE(SetBkColor(dc, value) == old && GetBkColor(dc) == (value & 0xFFFFFF), "background colour");
        break;
      }
      case 2: {
        const int old = GetBkMode(dc);
        const bool valid = int(value) == TRANSPARENT || int(value) == OPAQUE;
        CALLFUZZ_RULE(SetBkMode(dc, int(value)) == (valid ? old : 0) && GetBkMode(dc) == (valid ? int(value) : old),
                      "background mode " + Str(int(value)));
        break;
      }
      case 3: {
        const UINT old = GetTextAlign(dc);
        CALLFUZZ_RULE(SetTextAlign(dc, value) == old && GetTextAlign(dc) == value, "text alignment");
        break;
      }
      default: {
        const int old = GetStretchBltMode(dc);
        const bool valid = int(value) >= BLACKONWHITE && int(value) <= HALFTONE;
        CALLFUZZ_RULE(SetStretchBltMode(dc, int(value)) == (valid ? old : 0) &&
                          GetStretchBltMode(dc) == (valid ? int(value) : old),
                      "stretch mode " + Str(int(value)));
        break;
      }
      }
    }
    CALLFUZZ_RULE(GetTextColor(nullptr) == CLR_INVALID && GetBkColor(nullptr) == CLR_INVALID, "state of no context");
    CALLFUZZ_RULE(GdiFlush() == TRUE, "GdiFlush");
    DeleteDC(dc);
    return;
  }
  case 2: { // a block of pixels copied from one context to another, clipped to both
    const int sw = 1 + AIn.Pick(6), sh = 1 + AIn.Pick(6), dw = 1 + AIn.Pick(6), dh = 1 + AIn.Pick(6);
    std::vector<uint32_t> src(size_t(sw * sh)), dst(size_t(dw * dh));
    for (auto &p : src) p = AIn.U32();
    for (auto &p : dst) p = AIn.U32();
    const std::vector<uint32_t> was = dst;
    const int x = AIn.IntIn(-3, 6), y = AIn.IntIn(-3, 6), w = AIn.IntIn(-1, 7), h = AIn.IntIn(-1, 7);
    const int xs = AIn.IntIn(-3, 6), ys = AIn.IntIn(-3, 6);
    TTrail::Note("BitBlt " + Str(w) + "x" + Str(h) + " from " + Str(xs) + "," + Str(ys) + " to " + Str(x) + "," + Str(y));
    HDC s = CreateDCForPixels(src.data(), sw, sh, sw * 4);
    HDC d = CreateDCForPixels(dst.data(), dw, dh, dw * 4);
    CALLFUZZ_RULE(s && d, "CreateDCForPixels");
    CALLFUZZ_RULE(BitBlt(d, x, y, w, h, s, xs, ys, SRCCOPY) == TRUE, "BitBlt refused a copy");
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        // In 64 bits: the input may give any coordinate, the integers' ends too.
        const int64_t si = int64_t(xs) + (i - int64_t(x)), sj = int64_t(ys) + (j - int64_t(y));
        const bool copied = i >= x && i < int64_t(x) + w && j >= y && j < int64_t(y) + h && si >= 0 && si < sw &&
                            sj >= 0 && sj < sh;
        const uint32_t expected = copied ? src[size_t(sj * sw + si)] : was[size_t(j * dw + i)];
        CALLFUZZ_RULE((dst[size_t(j * dw + i)] & 0xFFFFFF) == (expected & 0xFFFFFF),
                      "BitBlt: pixel " + Str(i) + "," + Str(j) + (copied ? " not copied" : " written outside the block"));
      }
    DeleteDC(s);
    DeleteDC(d);
    return;
  }
  default: { // palettes and bitmaps: entries read back, a copy of a bitmap is its pixels
    TTrail::Note("palette and bitmap copy");
    const UINT count = UINT(AIn.Pick(5));
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * (count + 1));
    auto *lp = reinterpret_cast<LOGPALETTE *>(storage.data());
    lp->palVersion = AIn.Chance(8) ? 0x200 : 0x300;
    lp->palNumEntries = WORD(count);
    for (UINT i = 0; i < count; ++i) lp->palPalEntry[i] = PALETTEENTRY{AIn.Byte(), AIn.Byte(), AIn.Byte(), 0};
    HPALETTE pal = CreatePalette(lp);
    CALLFUZZ_RULE(bool(pal) == (lp->palVersion == 0x300 && count > 0), "CreatePalette");
    if (pal) {
      CALLFUZZ_RULE(GetPaletteEntries(pal, 0, 0, nullptr) == count, "a palette's count");
      const UINT start = UINT(AIn.Pick(6)), asked = UINT(AIn.Pick(6));
      PALETTEENTRY got[8]{};
      const UINT n = GetPaletteEntries(pal, start, asked, got);
      CALLFUZZ_RULE(n == (start >= count ? 0 : std::min(asked, count - start)), "GetPaletteEntries' count");
      for (UINT i = 0; i < n; ++i)
        CALLFUZZ_RULE(std::memcmp(&got[i], &lp->palPalEntry[start + i], sizeof(PALETTEENTRY)) == 0,
                      "GetPaletteEntries: entry " + Str(start + i));
      DeleteObject(pal);
    }
    const int w = 1 + AIn.Pick(5), h = AIn.Pick(6);
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, w, h);
    CALLFUZZ_RULE(bool(bmp) == (h > 0), "CreateCompatibleBitmap of " + Str(w) + "x" + Str(h));
    if (!bmp) return;
    for (int i = 0; i < bmp->Stride * bmp->Height; ++i) bmp->Memory[i] = AIn.Byte();
    HBITMAP copy = CopyImage(bmp, IMAGE_BITMAP, 0, 0, 0);
    CALLFUZZ_RULE(copy && copy->Width == w && copy->Height == h &&
                      std::memcmp(copy->Memory, bmp->Memory, size_t(bmp->Stride) * size_t(h)) == 0,
                  "CopyImage at its own size is not its pixels");
    CALLFUZZ_RULE(!CopyImage(bmp, IMAGE_BITMAP + 1, 0, 0, 0) && !CopyImage(bmp, IMAGE_BITMAP, -1, 0, 0),
                  "CopyImage took what it cannot do");
    DeleteObject(copy);
    DeleteObject(bmp);
    return;
  }
  }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RegisterRuntimeUnits();
  SetSyncStatsCounterForTesting(&InputTicks);
  gPuppet = new TPuppet(); // kept for every input; it holds nothing between them
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  TTrail::Clear();
  TChoices in(AData, ASize);
  gTicks = 1000000000;
  CALLFUZZ_RULE(ZRSyncStatsCounter() == 1000000000, "the statistics counter is not the input's");
  TBalance balance;
  balance.Count("diagnosed critical sections", [] { return int64_t(TZRCriticalSection::RegisteredCount()); });
  balance.Count("diagnosed multiple-reader locks", [] { return int64_t(TZRMREWSynchronizer::RegisteredCount()); });
  balance.Start();
  std::vector<HANDLE> made;
  // The message table is the process's: an input's own table goes with the input.
  const ZRPtr<IZRMessageTable> tableAtStart = GetMessageTable();
  TFuzzMessageTable *table = nullptr;
  if (tableAtStart) SetMessageTable(nullptr);
  {
    TWorld W;
    int steps = 0;
    while (in.More() && steps++ < 200) {
      const int unit = in.Pick(16);
      if (unit < 6) LockCall(in, W);
      else if (unit < 9) MREWCall(in, W);
      else if (unit < 12) EventCall(in, W);
      else if (unit < 13) in.Chance(3) ? GdiCall(in) : RecordCall(in);
      else if (unit < 14) InterlockedCall(in, W);
      else if (unit < 15) in.Bool() ? SynchronObjectCall(in) : HelperCall(in, table);
      else gTicks += in.IntIn(0, 1 << 30);
    }
    // Every lock is let go and checked once more at rest, then everything goes.
    for (auto &l : W.Locks)
      if (l) {
        ReleaseAll(*l);
        TQuiet quiet;
        l->Check(in);
      }
    if (W.MREW) {
      ReleaseAll(*W.MREW);
      W.MREW->Check();
    }
    CheckEvents(W);
    for (auto &e : W.Events)
      if (e.Handle && !e.Event) CloseHandle(e.Handle);
    made = W.Made;
  }
  SetMessageTable(tableAtStart);
  for (HANDLE h : made) CALLFUZZ_RULE(!LookupHandle(h), "a handle outlived its input");
  balance.Check("once every lock of the input is gone");
  return 0;
}
