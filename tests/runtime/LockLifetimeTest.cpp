// Every lock kind, in every configuration its flags give, destroyed while another thread still holds it:
// the destruction waits, and the holder's release finds the lock whole.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRSysUtils.h"

namespace lock_lifetime_test {

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether a thread of this process sleeps (blocked in a wait) rather than runs.
bool IsBlocked(pid_t ATid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'S' || state == 'D';
}

struct THold {
  std::function<void()> Acquire, Release;
};

// A second thread that runs one job at a time for the destruction cases (a thread per case would cost more
// than the cases).
class THolderThread {
public:
  THolderThread() : FThread([this] { Loop(); }) {}
  ~THolderThread() {
    Post(nullptr);
    FThread.join();
  }
  // Runs AJob on the holder thread; an empty job ends it.
  void Post(std::function<void()> AJob) {
    while (FBusy.load()) SwitchToThread();
    FJob = std::move(AJob);
    FEnd = !FJob;
    FBusy = true;
  }
  void AwaitIdle() {
    while (FBusy.load()) SwitchToThread();
  }

private:
  void Loop() {
    for (;;) {
      while (!FBusy.load()) SwitchToThread();
      if (FEnd) return;
      FJob();
      FJob = nullptr;
      FBusy = false;
    }
  }
  std::function<void()> FJob;
  bool FEnd = false;
  std::atomic<bool> FBusy{false};
  std::thread FThread;
};

// Drops ALock (its last reference) on this thread while the holder thread holds it. The holder lets go once
// the destruction has begun and the destroying thread waits (ADestroyerWaits, when the lock can tell; else
// as soon as this thread blocks): its release must find the lock whole, and the destruction must end.
void DestroyWhileHeld(THolderThread &AHolder, ZRPtr<IInterface> ALock, const THold &AHold,
                      const std::function<bool()> &ADestroyerWaits = nullptr) {
  std::atomic<int> stage{0};
  const pid_t destroyer = ThreadId();
  AHolder.Post([&] {
    AHold.Acquire();
    stage = 1;
    while (stage.load() != 2) SwitchToThread();
    // (A lock that does not wait has been destroyed by then: the release below then touches freed memory.)
    while (stage.load() != 3 && !(ADestroyerWaits ? ADestroyerWaits() : IsBlocked(destroyer))) SwitchToThread();
    AHold.Release();
  });
  while (stage.load() != 1) SwitchToThread();
  stage = 2;
  ALock = nullptr;
  stage = 3;
  AHolder.AwaitIdle();
}

THold ThreadMethods(TThreadMethod AAcquire, TThreadMethod ARelease) {
  return THold{[=] { AAcquire(); }, [=] { ARelease(); }};
}

// The diagnostic configurations name the lock's user from its stack; these cases need no names.
class LockLifetime : public ::testing::Test {
protected:
  void SetUp() override { DoneCallStackInfo(); }
};

TEST_F(LockLifetime, EveryBasicLockWaitsForItsHolder) {
  THolderThread holder;
  {
    ZRPtr<ICriticalSection> cs = MakeZR<ICriticalSection, TCriticalSection>();
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    DestroyWhileHeld(holder, std::move(cs), ThreadMethods(enter, leave));
  }
  {
    // The spinning locks wait without sleeping; they count their waiters instead.
    auto *raw = new TZRNonRecursiveCriticalSection();
    ZRPtr<IZRNonRecursiveCriticalSection> nr(raw);
    TThreadMethod enter, leave;
    nr->GetSynchMethods(enter, leave);
    DestroyWhileHeld(holder, std::move(nr), ThreadMethods(enter, leave), [raw] { return raw->WaitingThreads() > 0; });
  }
  {
    ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> urew =
        MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
    TThreadMethod br, er, bw, ew;
    urew->GetSynchMethods(br, er, bw, ew);
    DestroyWhileHeld(holder, std::move(urew), ThreadMethods(bw, ew));
  }
  {
    auto *raw = new TZRInterlockedValue<std::string>(std::string("held"));
    ZRPtr<IZRInterlockedValue<std::string>> value(raw);
    DestroyWhileHeld(holder, std::move(value), THold{[raw] { raw->Lock(); }, [raw] {
                                    raw->Lock(); // nested: the owner neither waits nor lets go early
                                    raw->Unlock();
                                    raw->Unlock();
                                  }},
                     [raw] { return raw->WaitingThreads() > 0; });
  }
}

TEST_F(LockLifetime, DiagnosableCriticalSectionWaitsForItsHolderInEveryConfiguration) {
  THolderThread holder;
  for (unsigned flags = 0; flags < 128; ++flags) {
    SCOPED_TRACE(flags);
    ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(static_cast<TZRCriticalSectionLogFlagsSet>(flags)));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    DestroyWhileHeld(holder, std::move(cs), ThreadMethods(enter, leave));
    // Through a universal synchronizer, which keeps the lock alive, the same.
    ZRPtr<IZRUniversalSynchronizer> sync(
        new TZRUniversalSynchronizer(ZRPtr<IZRCriticalSection>(new TZRCriticalSection(static_cast<uint8_t>(flags)))));
    TThreadMethod br, er, bw, ew;
    sync->GetSynchMethods(br, er, bw, ew);
    DestroyWhileHeld(holder, std::move(sync), ThreadMethods(bw, ew));
  }
}

// The statistics configuration's end read its records after the destructor had freed them; every other
// configuration read its thread items. The destruction waits (the base lock counts the waiting writer).
TEST_F(LockLifetime, MultiReadLockWaitsForItsReaderOrWriterInEveryConfiguration) {
  THolderThread holder;
  for (unsigned flags = 0; flags < 4096; ++flags) {
    for (bool write : {false, true}) {
      SCOPED_TRACE(std::to_string(flags) + (write ? " write" : " read"));
      auto *raw = new TZRMREWSynchronizer(static_cast<TZRMREWLogFlagsSet>(flags));
      ZRPtr<IZRMREWSynchronizer> lock(raw);
      TThreadMethod br, er, ew;
      TZRMREWBeginWriteMethod bw;
      lock->GetSynchMethods(br, er, bw, ew);
      THold hold = write ? THold{[bw] { bw(); }, [ew] { ew(); }} : ThreadMethods(br, er);
      DestroyWhileHeld(holder, std::move(lock), hold, [raw] { return raw->WaitingWriters() > 0; });
      if (::testing::Test::HasFailure()) return;
    }
  }
}

} // namespace lock_lifetime_test
