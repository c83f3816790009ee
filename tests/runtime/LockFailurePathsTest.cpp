// Locks on their failure paths: every lock kind, in every configuration its flags give, destroyed while
// another thread still holds it (the holder's release must find it whole), and the diagnostic
// configurations' acquires, releases and constructors with each of their allocations failing.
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
#include "runtime/data/ZRData.h"
#include "tests/AllocFailure.h"

namespace lock_failure_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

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

// The spinning locks wait without sleeping, so nothing tells that their destroyer has reached its wait: the
// holder gives it time slices instead (a correct lock passes however few it gets).
bool AfterSomeTimeSlices() {
  for (int i = 0; i < 200; ++i) SwitchToThread();
  return true;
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
    ZRPtr<IZRNonRecursiveCriticalSection> nr =
        MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
    TThreadMethod enter, leave;
    nr->GetSynchMethods(enter, leave);
    DestroyWhileHeld(holder, std::move(nr), ThreadMethods(enter, leave), &AfterSomeTimeSlices);
  }
  {
    ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> urew =
        MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
    TThreadMethod br, er, bw, ew;
    urew->GetSynchMethods(br, er, bw, ew);
    DestroyWhileHeld(holder, std::move(urew), ThreadMethods(bw, ew));
  }
  {
    ZRPtr<IZRInterlockedValue<std::string>> value =
        MakeZR<IZRInterlockedValue<std::string>, TZRInterlockedValue<std::string>>(std::string("held"));
    IZRInterlockedValue<std::string> *raw = value.Get();
    DestroyWhileHeld(holder, std::move(value), THold{[raw] { raw->Lock(); }, [raw] {
                                    raw->Lock(); // nested: the owner neither waits nor lets go early
                                    raw->Unlock();
                                    raw->Unlock();
                                  }},
                     &AfterSomeTimeSlices);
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

// ---- Failing allocations ------------------------------------------------------------------------------------

// The counters that an acquire or a release may change, from the lock's dump.
std::vector<int32_t> Counters(IZRSynchronObject &ALock, std::initializer_list<const char *> ANames) {
  ZRPtr<IZRData> dump = ALock.SaveToZRData();
  std::vector<int32_t> values;
  for (const char *name : ANames) values.push_back(dump->ReadInteger(name, -1));
  return values;
}

const std::initializer_list<const char *> kCSCounters = {"LockCounter", "Enters", "Leaves", "Collisions",
                                                         "ThreadStatsCount", "WaitQueueLength"};
const std::initializer_list<const char *> kRWCounters = {
    "ReadCounter", "WriteCounter", "BeginReads", "EndReads", "BeginWrites", "EndWrites", "SimultaneousReads",
    "WriteCollisionsWithRead", "WriteCollisionsWithWrite", "ThreadStatsCount", "ReadWaitQueueLength",
    "WriteWaitQueueLength"};

template <class F> bool OnOtherThread(F AFunction) {
  bool r = false;
  std::thread([&] { r = AFunction(); }).join();
  return r;
}

constexpr TZRCriticalSectionLogFlagsSet kAllCSLines = CSFlag(csLogEnter) | CSFlag(csLogLeave) |
                                                      CSFlag(csLogCollision) | CSFlag(csLogCreate) |
                                                      CSFlag(csLogDestroy);
constexpr TZRMREWLogFlagsSet kAllRWLines = 0x0FFC; // every flag but "don't register" and statistics

// The lock lines are composed whether or not a debugger listens; the caller's stack is left out, so that
// the loops stay short (a stack allocates the same way as the texts around it).
using LockFailures = LockLifetime;

TEST_F(LockFailures, ACriticalSectionAcquireThatRaisesHoldsNothing) {
  for (bool stats : {false, true}) {
    SCOPED_TRACE(stats ? "statistics" : "logging");
    ZRPtr<IZRCriticalSection> cs(
        new TZRCriticalSection(static_cast<uint8_t>(kAllCSLines | (stats ? CSFlag(csGenerateStats) : 0))));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    // A thread's first entry (its record is made) and a later one (its record is refreshed).
    for (int entry = 0; entry < 2; ++entry) {
      const std::vector<int32_t> before = Counters(*cs, kCSCounters);
      const uint64_t failures = ExpectFailedAllocationsChangeNothing([&] { enter(); }, [&] {
        EXPECT_FALSE(OnOtherThread([&] { return cs->IsLocked(); })) << "the failed acquire holds the section";
        EXPECT_EQ(cs->LockCount(), 0);
        if (stats) EXPECT_EQ(Counters(*cs, kCSCounters), before);
      });
      EXPECT_GT(failures, 0u);
      EXPECT_EQ(cs->LockCount(), 1);
      leave();
    }
  }
}

// A reader that finds another reader writes the simultaneous-read line once it has read access; when that
// line fails, the read is ended again.
TEST_F(LockFailures, AMultiReadLockBeginThatRaisesHoldsNothing) {
  for (bool stats : {false, true})
    for (int mode = 0; mode < 3; ++mode) { // read, read beside another reader, write
      SCOPED_TRACE(std::string(stats ? "statistics " : "logging ") + std::to_string(mode));
      auto *raw = new TZRMREWSynchronizer(static_cast<uint16_t>(kAllRWLines | (stats ? RWFlag(rwGenerateStats) : 0)));
      ZRPtr<IZRMREWSynchronizer> lock(raw);
      TThreadMethod br, er, ew;
      TZRMREWBeginWriteMethod bw;
      lock->GetSynchMethods(br, er, bw, ew);
      std::atomic<int> otherReader{0};
      std::thread other;
      if (mode == 1) {
        other = std::thread([&] {
          br();
          otherReader = 1;
          while (otherReader.load() != 2) SwitchToThread();
          er();
        });
        while (otherReader.load() != 1) SwitchToThread();
      }
      for (int entry = 0; entry < 2; ++entry) {
        const std::vector<int32_t> before = stats ? Counters(*lock, kRWCounters) : std::vector<int32_t>{};
        const int32_t reads = lock->ReadCount(), writes = lock->WriteCount();
        const uint64_t failures = ExpectFailedAllocationsChangeNothing(
            [&] {
              if (mode == 2)
                bw();
              else
                br();
            },
            [&] {
              EXPECT_EQ(lock->ReadCount(), reads);
              EXPECT_EQ(lock->WriteCount(), writes);
              if (stats) EXPECT_EQ(Counters(*lock, kRWCounters), before);
              // Write access is free to another thread unless the other reader still reads.
              if (mode != 1) EXPECT_TRUE(raw->IsFree()) << "the failed begin holds the lock";
            });
        EXPECT_GT(failures, 0u);
        if (mode == 2)
          ew();
        else
          er();
      }
      if (mode == 1) {
        otherReader = 2;
        other.join();
      }
      EXPECT_TRUE(raw->IsFree());
    }
}

// A release whose line cannot be written still releases, then passes the failure on.
TEST_F(LockFailures, AReleaseThatRaisesHasReleased) {
  for (bool stats : {false, true}) {
    SCOPED_TRACE(stats ? "statistics" : "logging");
    ZRPtr<IZRCriticalSection> cs(
        new TZRCriticalSection(static_cast<uint8_t>(kAllCSLines | (stats ? CSFlag(csGenerateStats) : 0))));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
      enter();
      bool raised = false, hit;
      {
        TFailNthAllocation f(n);
        try {
          leave();
        } catch (const std::bad_alloc &) {
          raised = true;
        }
        hit = f.Hit();
      }
      EXPECT_EQ(raised, hit);
      EXPECT_FALSE(OnOtherThread([&] { return cs->IsLocked(); }));
      EXPECT_EQ(cs->LockCount(), 0);
      return hit;
    });
    EXPECT_GT(failures, 0u);
    if (stats) {
      ZRPtr<IZRData> dump = cs->SaveToZRData();
      EXPECT_EQ(dump->ReadInteger("Enters", -1), dump->ReadInteger("Leaves", -2));
    }

    auto *raw = new TZRMREWSynchronizer(static_cast<uint16_t>(kAllRWLines | (stats ? RWFlag(rwGenerateStats) : 0)));
    ZRPtr<IZRMREWSynchronizer> lock(raw);
    TThreadMethod br, er, ew;
    TZRMREWBeginWriteMethod bw;
    lock->GetSynchMethods(br, er, bw, ew);
    for (bool write : {false, true}) {
      const uint64_t rwFailures = ForEachAllocationFailure([&](uint64_t n) {
        write ? (void)bw() : br();
        bool raised = false, hit;
        {
          TFailNthAllocation f(n);
          try {
            write ? ew() : er();
          } catch (const std::bad_alloc &) {
            raised = true;
          }
          hit = f.Hit();
        }
        EXPECT_EQ(raised, hit);
        EXPECT_TRUE(raw->IsFree());
        EXPECT_EQ(lock->ReadCount() + lock->WriteCount(), 0);
        return hit;
      });
      EXPECT_GT(rwFailures, 0u) << (write ? "write" : "read");
    }
  }
}

// A constructor that raises (a line, a list, the registration) leaves the process-wide tables as they were.
TEST_F(LockFailures, AConstructorThatRaisesRegistersNothing) {
  const size_t sections = TZRCriticalSection::RegisteredCount(), mrews = TZRMREWSynchronizer::RegisteredCount();
  EXPECT_GT(ExpectFailedAllocationsChangeNothing(
                [] { ZRPtr<IZRCriticalSection>(new TZRCriticalSection(0x7F & ~CSFlag(csDontRegister))); },
                [&] { EXPECT_EQ(TZRCriticalSection::RegisteredCount(), sections); }),
            0u);
  EXPECT_GT(ExpectFailedAllocationsChangeNothing(
                [] { ZRPtr<IZRMREWSynchronizer>(new TZRMREWSynchronizer(0x0FFF & ~RWFlag(rwDontRegister))); },
                [&] { EXPECT_EQ(TZRMREWSynchronizer::RegisteredCount(), mrews); }),
            0u);
  EXPECT_EQ(TZRCriticalSection::RegisteredCount(), sections);
  EXPECT_EQ(TZRMREWSynchronizer::RegisteredCount(), mrews);
}

} // namespace lock_failure_test
