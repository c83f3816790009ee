// The diagnostic configurations of the locks with each allocation of an acquire, a release or a
// constructor failing: an acquire that raises holds nothing, a release that raises has released, and a
// constructor that raises registers nothing and leaks nothing.
#include <gtest/gtest.h>

#include <atomic>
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
class LockFailures : public ::testing::Test {
protected:
  void SetUp() override { DoneCallStackInfo(); }
};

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

// A read that waits behind a writer and then fails once it is let in (its place among the readers cannot be
// made) takes its wait item out of the queue again: the queue shows only threads that wait.
TEST_F(LockFailures, AReadThatFailsAfterWaitingLeavesNoWaiterQueued) {
  auto *raw = new TZRMREWSynchronizer(RWFlag(rwGenerateStats));
  ZRPtr<IZRMREWSynchronizer> lock(raw);
  TThreadMethod br, er, ew;
  TZRMREWBeginWriteMethod bw;
  lock->GetSynchMethods(br, er, bw, ew);
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    std::atomic<bool> holding{false}, done{false};
    std::thread writer([&] {
      bw();
      holding = true;
      while (!done.load() && raw->WaitingReaders() == 0) SwitchToThread();
      ew();
    });
    while (!holding.load()) SwitchToThread();
    bool raised = false, hit = false;
    {
      TFailNthAllocation f(n);
      try {
        br();
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    done = true;
    writer.join();
    EXPECT_EQ(lock->SaveToZRData()->ReadInteger("ReadWaitQueueLength", -1), 0) << "after allocation " << n << " failed";
    if (!raised) er();
    EXPECT_EQ(lock->ReadCount(), 0);
    return hit;
  });
  EXPECT_GT(failures, 0u);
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
        const uint32_t revision = raw->RevisionLevel();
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
              // A write that was given back counts no grant: the next writer's answer stays true.
              EXPECT_EQ(raw->RevisionLevel(), revision);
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
