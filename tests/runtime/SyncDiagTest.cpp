// The multiple-reader lock, the diagnostic configurations of the diagnosable locks with their
// statistics records and dumps, and the universal synchronizer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/data/ZRData.h"
#include "tests/runtime/ThreadTestSupport.h"

// Lock users to be named in the diagnostic lines: hidden and never inlined, with work after each call so that
// none becomes a jump that leaves no frame.
namespace sync_diag_names {

__attribute__((noinline, visibility("hidden"))) void Lock(const TThreadMethod &AEnter, const TThreadMethod &ALeave) {
  AEnter();
  asm volatile("");
  ALeave();
  asm volatile("");
}

__attribute__((noinline, visibility("hidden"))) void Read(const TThreadMethod &ABegin, const TThreadMethod &AEnd) {
  ABegin();
  asm volatile("");
  AEnd();
  asm volatile("");
}

__attribute__((noinline, visibility("hidden"))) void Write(const TZRMREWBeginWriteMethod &ABegin,
                                                           const TThreadMethod &AEnd) {
  ABegin();
  asm volatile("");
  AEnd();
  asm volatile("");
}

__attribute__((noinline, visibility("hidden"))) TZRCallStackLocationInfoArray Frames() {
  TZRCallStackLocationInfoArray frames = GetCallStackLocations(0);
  asm volatile("");
  return frames;
}

} // namespace sync_diag_names

namespace {

using test_support::TDebugLog;

// Waits for a state another thread reaches; a fault shows as the test's time-out.
template <class F> void SpinUntil(F APredicate) {
  while (!APredicate()) SwitchToThread();
}

struct MREWMethods {
  TThreadMethod BeginRead, EndRead, EndWrite;
  TZRMREWBeginWriteMethod BeginWrite;
  explicit MREWMethods(IZRMREWSynchronizer &ALock) { ALock.GetSynchMethods(BeginRead, EndRead, BeginWrite, EndWrite); }
};

// ---- The base multiple-reader lock ---------------------------------------------------------------------------

TEST(MultiReadLock, NestingReturnsAtOnceAndRevisionCountsNewWrites) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  lock.BeginRead(); // nested read
  EXPECT_TRUE(lock.BeginWrite()); // the only reader upgrades at once
  lock.BeginRead(); // read inside write
  EXPECT_TRUE(lock.BeginWrite()); // nested write
  EXPECT_EQ(lock.RevisionLevel(), 1u);
  lock.EndWrite();
  lock.EndRead();
  lock.EndWrite();
  lock.EndRead();
  lock.EndRead();
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
  EXPECT_EQ(lock.RevisionLevel(), 2u);
}

TEST(MultiReadLock, ReadersShareAndWritersExcludeEveryone) {
  TMultiReadExclusiveWriteSynchronizer lock;
  // Readers hold access together: both reach the latch while reading.
  std::latch bothReading(2);
  auto reader = [&] {
    lock.BeginRead();
    bothReading.arrive_and_wait();
    lock.EndRead();
  };
  std::thread a(reader), b(reader);
  a.join();
  b.join();

  // Writers keep a pair of values equal; readers must never see them differ.
  int64_t x = 0, y = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if (t % 2 == 0) {
          lock.BeginWrite();
          ++x;
          ++y;
          lock.EndWrite();
        } else {
          lock.BeginRead();
          if (x != y) torn.fetch_add(1);
          lock.EndRead();
        }
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(x, 6000);
}

TEST(MultiReadLock, WaitingWriterGoesBeforeNewReaders) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::mutex orderLock;
  std::vector<std::string> order;
  auto note = [&](const char *AWho) {
    std::lock_guard g(orderLock);
    order.emplace_back(AWho);
  };
  lock.BeginRead();
  std::thread writer([&] {
    lock.BeginWrite();
    note("writer");
    lock.EndWrite();
  });
  SpinUntil([&] { return lock.WaitingWriters() == 1; });
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.BeginRead();
    note("reader");
    readerIn = true;
    lock.EndRead();
  });
  // Either the new reader queues behind the writer, or (a fault) it gets in at once.
  SpinUntil([&] { return lock.WaitingReaders() == 1 || readerIn.load(); });
  lock.BeginRead(); // the first reader may still nest while the writer waits
  lock.EndRead();
  lock.EndRead();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(MultiReadLock, TwoReadersUpgradingAtOnceBothGetWriteAccess) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::latch bothReading(2);
  std::atomic<int> granted{0}, undisturbed{0};
  int64_t shared = 0;
  auto upgrader = [&] {
    lock.BeginRead();
    bothReading.arrive_and_wait();
    if (lock.BeginWrite()) undisturbed.fetch_add(1);
    ++shared; // exclusive here
    granted.fetch_add(1);
    lock.EndWrite();
    lock.EndRead(); // the read given up while waiting is held again
  };
  std::thread a(upgrader), b(upgrader);
  a.join();
  b.join();
  EXPECT_EQ(granted.load(), 2);
  EXPECT_EQ(shared, 2);
  // The second one to get write access had another writer come first.
  EXPECT_EQ(undisturbed.load(), 1);
  // Both reads were ended: a writer now gets in without waiting for anyone.
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
}

// ---- Diagnostic configurations -------------------------------------------------------------------------------

TEST(MREWDiagnostics, ReadCountIsKeptOnlyInDiagnosticConfigurations) {
  for (TZRMREWLogFlagsSet flags : {TZRMREWLogFlagsSet(0), RWFlag(rwLogBeginRead)}) {
    SCOPED_TRACE(flags);
    ZRPtr<IZRMREWSynchronizer> lock(new TZRMREWSynchronizer(flags));
    MREWMethods m(*lock);
    std::latch reading(3), checked(3);
    auto reader = [&] {
      m.BeginRead();
      reading.arrive_and_wait();
      checked.arrive_and_wait();
      m.EndRead();
    };
    std::thread a(reader), b(reader);
    reading.arrive_and_wait();
    EXPECT_EQ(lock->ReadCount(), flags ? 2 : 0);
    EXPECT_EQ(lock->IsReading(), flags != 0);
    EXPECT_EQ(lock->LockTimeInSec(), -1); // no free-time managers without statistics
    checked.arrive_and_wait();
    a.join();
    b.join();
    EXPECT_EQ(lock->ReadCount(), 0);
  }
}

// An end without its begin changes nothing, as the plain lock's does: in a diagnostic configuration it must not
// count down another thread's read or write (a lock read as free while a thread still writes), nor end that
// thread's record or free-time hold.
TEST(MREWDiagnostics, AnEndWithoutItsBeginChangesNothing) {
  for (TZRMREWLogFlagsSet flags : {TZRMREWLogFlagsSet(0), TZRMREWLogFlagsSet(RWFlag(rwLogEndRead) | RWFlag(rwLogEndWrite)),
                                   RWFlag(rwGenerateStats)}) {
    SCOPED_TRACE(flags);
    ZRPtr<IZRMREWSynchronizer> lock(new TZRMREWSynchronizer(flags));
    MREWMethods m(*lock);
    auto dump = [&] {
      ZRPtr<IZRData> d = lock->SaveToZRData();
      return std::vector<int32_t>{lock->ReadCount(), lock->WriteCount(), d->ReadInteger("EndReads", -1),
                                  d->ReadInteger("EndWrites", -1)};
    };
    std::latch holding(2), checked(2);
    std::thread holder([&] {
      m.BeginWrite();
      m.BeginRead();
      holding.arrive_and_wait();
      checked.arrive_and_wait();
      m.EndRead();
      m.EndWrite();
    });
    holding.arrive_and_wait();
    const auto before = dump();
    m.EndWrite();
    m.EndRead();
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(lock->IsWriting(), flags != 0);
    if (flags & RWFlag(rwGenerateStats)) {
      ZRPtr<IZRData> d = lock->SaveToZRData();
      EXPECT_EQ(d->ReadZRData("ReadFreeTime")->ReadInteger("BlockCount", -1), 1);
      EXPECT_EQ(d->ReadZRData("WriteFreeTime")->ReadInteger("BlockCount", -1), 1);
      EXPECT_EQ(d->ReadZRData("WritingThreadStat")->ReadInteger("EndWrites", -1), 0);
    }
    checked.arrive_and_wait();
    holder.join();
    EXPECT_EQ(lock->ReadCount(), 0);
    EXPECT_EQ(lock->WriteCount(), 0);
  }
}

// Bits beyond the flags' enumerations name no flag: such a lock is in the plain configuration, unregistered.
TEST(LockDiagnostics, BitsBeyondTheFlagsAreNoFlags) {
  const size_t sections = TZRCriticalSection::RegisteredCount(), mrews = TZRMREWSynchronizer::RegisteredCount();
  ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(0x80));
  TThreadMethod enter, leave;
  cs->GetSynchMethods(enter, leave);
  enter();
  EXPECT_EQ(cs->LockCount(), 0);
  EXPECT_EQ(cs->LockTimeInSec(), -1);
  leave();
  ZRPtr<IZRMREWSynchronizer> rw(new TZRMREWSynchronizer(0xF000));
  MREWMethods m(*rw);
  m.BeginRead();
  EXPECT_EQ(rw->ReadCount(), 0);
  m.EndRead();
  EXPECT_EQ(TZRCriticalSection::RegisteredCount(), sections);
  EXPECT_EQ(TZRMREWSynchronizer::RegisteredCount(), mrews);
}

// A read that begins while another thread reads is counted (and logged) in both diagnostic configurations.
TEST(MREWDiagnostics, SimultaneousReadsAreCounted) {
  for (TZRMREWLogFlagsSet flags : {RWFlag(rwLogSimultanReads), static_cast<TZRMREWLogFlagsSet>(RWFlag(rwGenerateStats) | RWFlag(rwLogSimultanReads))}) {
    SCOPED_TRACE(flags);
    TDebugLog log;
    ZRPtr<IZRMREWSynchronizer> lock(new TZRMREWSynchronizer(flags));
    MREWMethods m(*lock);
    m.BeginRead();
    std::thread([&] {
      m.BeginRead();
      m.EndRead();
    }).join();
    m.EndRead();
    EXPECT_EQ(lock->SaveToZRData()->ReadInteger("SimultaneousReads", -1), 1);
    EXPECT_EQ(log.Count("MREW-SIMULTANREAD: "), 1);
  }
}

TEST(MREWDiagnostics, LoggedReadCollidingWithAWriterLogsOnceBeforeWaiting) {
  TDebugLog log;
  auto *raw = new TZRMREWSynchronizer(RWFlag(rwLogCollidedReadWithWrite) | RWFlag(rwLogCollidedWriteWithWrite));
  ZRPtr<IZRMREWSynchronizer> lock(raw);
  MREWMethods m(*lock);
  m.BeginWrite();
  EXPECT_EQ(lock->WritingThreadID(), GetCurrentThreadId());
  std::thread reader([&] {
    m.BeginRead();
    m.EndRead();
  });
  SpinUntil([&] { return raw->WaitingReaders() == 1; });
  EXPECT_EQ(log.Count("MREW-CollidedREADwithWRITE: {" + std::to_string(GetCurrentThreadId()) + "|"), 1);
  m.EndWrite();
  reader.join();
  EXPECT_EQ(log.Count("MREW-CollidedREADwithWRITE"), 1);

  m.BeginWrite();
  m.BeginWrite(); // the writer's own nested write is no collision
  m.EndWrite();
  m.EndWrite();
  EXPECT_EQ(log.Count("MREW-CollidedWRITEwithWRITE"), 0);
  EXPECT_EQ(lock->WriteCount(), 0);
}

TEST(CSDiagnostics, CreateAndDestroyLinesAndRegistrationFollowTheFlags) {
  TDebugLog log;
  const size_t before = TZRCriticalSection::RegisteredCount();
  struct Case {
    TZRCriticalSectionLogFlagsSet Flags;
    bool Counts;     // in a logging configuration
    bool Registered; // in the process-wide table
  };
  const Case cases[] = {
      {CSFlag(csLogCreate), false, false},
      {CSFlag(csDontRegister), false, false},
      {CSFlag(csLogEnter), true, true},
      {static_cast<uint8_t>(CSFlag(csLogEnter) | CSFlag(csDontRegister)), true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Flags);
    ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(c.Flags));
    EXPECT_EQ(TZRCriticalSection::RegisteredCount(), before + (c.Registered ? 1 : 0));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    enter();
    EXPECT_EQ(cs->LockCount(), c.Counts ? 1 : 0);
    leave();
  }
  EXPECT_EQ(TZRCriticalSection::RegisteredCount(), before);
  EXPECT_EQ(log.Count("TZRCriticalSection::TZRCriticalSection(csLogCreate)"), 1);
  EXPECT_EQ(log.Count("CS-ENTER: "), 2);

  { ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(CSFlag(csLogDestroy))); }
  EXPECT_EQ(log.Count("TZRCriticalSection::~TZRCriticalSection(0)"), 1);
}

// Every line names the procedure that used the lock and (short) its caller, from the stack, in the logging
// and in the statistics configurations alike.
TEST(LockDiagnostics, LinesNameTheProcedureThatUsedTheLock) {
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  const std::string test = "(anonymous namespace)::LockDiagnostics_LinesNameTheProcedureThatUsedTheLock_Test::TestBody";
  for (bool stats : {false, true}) {
    SCOPED_TRACE(stats ? "statistics" : "logging");
    TDebugLog log;
    ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(
        static_cast<uint8_t>(CSFlag(csLogEnter) | CSFlag(csLogLeave) | (stats ? CSFlag(csGenerateStats) : 0))));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    sync_diag_names::Lock(enter, leave);
    EXPECT_EQ(log.Count("CS-ENTER: sync_diag_names::Lock (from TestBody)"), 1);
    EXPECT_EQ(log.Count("CS-LEAVE: sync_diag_names::Lock (from TestBody)"), 1);

    ZRPtr<IZRMREWSynchronizer> rw(new TZRMREWSynchronizer(static_cast<uint16_t>(
        RWFlag(rwLogBeginRead) | RWFlag(rwLogEndRead) | RWFlag(rwLogBeginWrite) | RWFlag(rwLogEndWrite) |
        (stats ? RWFlag(rwGenerateStats) : 0))));
    MREWMethods m(*rw);
    sync_diag_names::Read(m.BeginRead, m.EndRead);
    sync_diag_names::Write(m.BeginWrite, m.EndWrite);
    EXPECT_EQ(log.Count("MREW-BEGINREAD: sync_diag_names::Read (from TestBody)"), 1);
    // The logging configuration names the reader's caller in full, the statistics one by its record.
    EXPECT_EQ(log.Count(stats ? "MREW-ENDREAD: sync_diag_names::Read (from TestBody)"
                              : "MREW-ENDREAD: sync_diag_names::Read (from " + test + ")"),
              1);
    EXPECT_EQ(log.Count("MREW-BEGINWRITE: sync_diag_names::Write (from TestBody)"), 1);
    EXPECT_EQ(log.Count("MREW-ENDWRITE: sync_diag_names::Write (from TestBody)"), 1);
  }
}

// Threads name their frames at once, while the loader loads and unloads a library (which makes the names
// read again): every answer stays whole.
TEST(LockDiagnostics, FramesAreNamedOnSeveralThreadsAtOnce) {
  InitCallStackInfo();
  ASSERT_TRUE(CallStackInfoAvailable());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread loader([&] {
    while (!stop.load()) {
      if (void *library = dlopen("libutil.so.1", RTLD_NOW | RTLD_LOCAL)) dlclose(library);
      SwitchToThread();
    }
  });
  std::vector<std::thread> namers;
  for (int t = 0; t < 4; ++t)
    namers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const TZRCallStackLocationInfoArray frames = sync_diag_names::Frames();
        if (frames.size() < 2 || frames[0].ProcedureName != "sync_diag_names::Frames" ||
            frames[1].ProcedureName.find("FramesAreNamedOnSeveralThreadsAtOnce_Test::TestBody") == std::string::npos)
          wrong.fetch_add(1);
      }
    });
  for (std::thread &n : namers) n.join();
  stop = true;
  loader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A frozen statistics counter, moved by hand.
std::atomic<int64_t> gTicks{0};
int64_t FrozenTicks() { return gTicks.load(); }

class FrozenCounter : public ::testing::Test {
protected:
  void SetUp() override {
    gTicks = 1000;
    SetSyncStatsCounterForTesting(&FrozenTicks);
  }
  void TearDown() override { SetSyncStatsCounterForTesting(nullptr); }
  static int64_t Seconds(double ASeconds) { return static_cast<int64_t>(ASeconds * ZRSyncStatsFrequency()); }
};

TEST_F(FrozenCounter, StatisticsCriticalSectionCountsWaitersAndHolders) {
  auto *raw = new TZRCriticalSection(CSFlag(csGenerateStats) | CSFlag(csLogCollision));
  ZRPtr<IZRCriticalSection> cs(raw);
  EXPECT_NE(raw->CreateLine().find("(ln="), std::string::npos);
  TThreadMethod enter, leave;
  cs->GetSynchMethods(enter, leave);
  TDebugLog log;

  enter();
  EXPECT_EQ(cs->LockingThreadID(), GetCurrentThreadId());
  EXPECT_EQ(cs->LockCount(), 1);
  gTicks += Seconds(2);
  EXPECT_DOUBLE_EQ(cs->LockTimeInSec(), 2.0);

  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      enter();
      leave();
    });
  SpinUntil([&] { return cs->SaveToZRData()->ReadInteger("WaitQueueLength", -1) == 3; });
  ZRPtr<IZRData> waiting = cs->SaveToZRData();
  EXPECT_EQ(waiting->ReadZRData("WaitQueue")->GetCount(), 3);
  EXPECT_EQ(log.Count("CS-COLLIDED with {" + std::to_string(GetCurrentThreadId()) + "|"), 3);
  leave();
  for (auto &t : waiters) t.join();

  EXPECT_EQ(cs->LockTimeInSec(), 0); // free
  ZRPtr<IZRData> dump = cs->SaveToZRData();
  EXPECT_EQ(dump->ReadInteger("MaxQueueLength", -1), 3);
  EXPECT_EQ(dump->ReadInteger("WaitQueueLength", -1), 0);
  EXPECT_FALSE(dump->Exists("WaitQueue"));
  EXPECT_EQ(dump->ReadInteger("Enters", -1), 4);
  EXPECT_EQ(dump->ReadInteger("Leaves", -1), 4);
  EXPECT_EQ(dump->ReadInteger("Collisions", -1), 3);
  EXPECT_EQ(dump->ReadInteger("LockCounter", -1), 0);
  EXPECT_EQ(dump->ReadInteger("ThreadStatsCount", -1), 4);
  EXPECT_EQ(dump->ReadZRData("LogFlags")->ReadStrings(), (std::vector<std::string>{"csGenerateStats", "csLogCollision"}));
  ZRPtr<IZRData> mine = dump->ReadZRData("ThreadStats")->ReadZRData(GetCurrentThreadName());
  EXPECT_EQ(mine->ReadInteger("Collisions", -1), 3);
  EXPECT_EQ(mine->ReadInteger("MaxSessionCollisions", -1), 3);
  EXPECT_DOUBLE_EQ(mine->ReadDouble("TotalOwnedSec", -1), 2.0);
  EXPECT_TRUE(dump->Exists("LockingThreadStat"));
  EXPECT_TRUE(dump->Exists("FreeTime"));
}

// Waiters that collide at the same moment each make the queue one longer: the longest length kept is the
// number of waiters, however their adds interleave. Many rounds, so that two adds meet often.
TEST(LockDiagnostics, TheLongestQueueCountsWaitersThatArriveTogether) {
  constexpr int kWaiters = 8, kRounds = 40;
  // Holds the lock, releases kWaiters threads at once to wait on it, lets go once all are queued, and gives
  // the longest queue the lock then tells.
  const auto collide = [](const std::function<ZRPtr<IZRData>()> &ADump, const char *AQueue, const char *AMax,
                          const std::function<void()> &AHold, const std::function<void()> &ALetGo,
                          const std::function<void()> &AWait) {
    AHold();
    std::latch start(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
      waiters.emplace_back([&] {
        start.arrive_and_wait();
        AWait();
      });
    SpinUntil([&] { return ADump()->ReadInteger(AQueue, -1) == kWaiters; });
    ALetGo();
    for (std::thread &t : waiters) t.join();
    return ADump()->ReadInteger(AMax, -1);
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ZRPtr<IZRCriticalSection> cs(new TZRCriticalSection(CSFlag(csGenerateStats)));
    TThreadMethod enter, leave;
    cs->GetSynchMethods(enter, leave);
    const auto csDump = [&] { return cs->SaveToZRData(); };
    EXPECT_EQ(collide(csDump, "WaitQueueLength", "MaxQueueLength", enter, leave, [&] { enter(); leave(); }),
              kWaiters);

    ZRPtr<IZRMREWSynchronizer> lock(new TZRMREWSynchronizer(RWFlag(rwGenerateStats)));
    MREWMethods m(*lock);
    const auto lockDump = [&] { return lock->SaveToZRData(); };
    const auto write = [&] { m.BeginWrite(); };
    EXPECT_EQ(collide(lockDump, "ReadWaitQueueLength", "MaxReadQueueLength", write, m.EndWrite,
                      [&] { m.BeginRead(); m.EndRead(); }),
              kWaiters);
    EXPECT_EQ(collide(lockDump, "WriteWaitQueueLength", "MaxWriteQueueLength", m.BeginRead, m.EndRead,
                      [&] { m.BeginWrite(); m.EndWrite(); }),
              kWaiters);
  }
}

TEST_F(FrozenCounter, StatisticsMultiReadLockQueuesReadersBehindTheWriter) {
  auto *raw = new TZRMREWSynchronizer(RWFlag(rwGenerateStats));
  ZRPtr<IZRMREWSynchronizer> lock(raw);
  MREWMethods m(*lock);
  m.BeginWrite();
  gTicks += Seconds(1);
  EXPECT_DOUBLE_EQ(lock->LockTimeInSec(), 1.0);
  std::thread reader([&] {
    m.BeginRead();
    m.EndRead();
  });
  SpinUntil([&] { return raw->WaitingReaders() == 1; });
  ZRPtr<IZRData> waiting = lock->SaveToZRData();
  EXPECT_EQ(waiting->ReadInteger("ReadWaitQueueLength", -1), 1);
  EXPECT_EQ(waiting->ReadZRData("ReadWaitQueue")->GetCount(), 1);
  EXPECT_EQ(lock->WritingThreadID(), GetCurrentThreadId());
  m.EndWrite();
  reader.join();

  ZRPtr<IZRData> dump = lock->SaveToZRData();
  for (const char *name : {"BeginReads", "EndReads", "BeginWrites", "EndWrites", "MaxReadQueueLength"})
    EXPECT_EQ(dump->ReadInteger(name, -1), 1) << name;
  EXPECT_EQ(dump->ReadInteger("ReadWaitQueueLength", -1), 0);
  EXPECT_EQ(dump->ReadInteger("MaxWriteQueueLength", -1), 0);
  EXPECT_EQ(dump->ReadInteger("ThreadStatsCount", -1), 2);
  EXPECT_EQ(dump->ReadZRData("MREW")->ReadInteger("RevisionLevel", -1), 1);
  ZRPtr<IZRData> mine = dump->ReadZRData("ThreadStats")->ReadZRData(GetCurrentThreadName());
  EXPECT_EQ(mine->ReadInteger("ReadCollisions", -1), 1);
  EXPECT_DOUBLE_EQ(mine->ReadDouble("AvgOwnedWriteSec", -1), 1.0);
  EXPECT_FALSE(mine->Exists("AvgOwnedReadSec"));
}

// ---- Records -----------------------------------------------------------------------------------------------

TEST_F(FrozenCounter, ThreadItemTextsAndDump) {
  TZRCallStackLocationInfoArray stack(2);
  stack[0].ProcedureName = "A.B.C";
  stack[0].LineNumber = 10;
  stack[1].ProcedureName = "D.E.F";
  stack[1].LineNumber = 20;
  ZRPtr<IZRThreadItem> item, empty;
  DWORD id = 0;
  std::thread([&] {
    SetCurrentThreadName("Main", ThreadNameFlag(tnDontDebugPrintName));
    id = GetCurrentThreadId();
    item = ZRPtr<IZRThreadItem>(new TZRThreadItem(stack));
    empty = ZRPtr<IZRThreadItem>(new TZRThreadItem({}));
  }).join();
  EXPECT_EQ(item->GetDebugText(), "{" + std::to_string(id) + "|Main}F -> A.B.C");
  EXPECT_EQ(item->LongProcName(2), "");
  EXPECT_EQ(item->LongProcName(-1), "");
  EXPECT_EQ(item->ShortProcName(0), "C");
  ZRPtr<IZRData> dump = item->SaveToZRData();
  EXPECT_EQ(dump->ReadInteger("ThreadID", 0), static_cast<int32_t>(id));
  EXPECT_EQ(dump->ReadText("ThreadName", ""), "Main");
  EXPECT_EQ(dump->ReadZRData("CallStack")->ReadText("2", ""), "D.E.F (ln=20)");
  ZRPtr<IZRData> emptyDump = empty->SaveToZRData();
  ASSERT_TRUE(emptyDump->Exists("CallStack"));
  EXPECT_EQ(emptyDump->ReadZRData("CallStack")->GetCount(), 0);

  ZRPtr<TZRWaitQueueThreadItem> wait(new TZRWaitQueueThreadItem({})); // made at 1000
  gTicks += Seconds(2);
  ZRPtr<IZRData> waitDump = wait->SaveToZRData();
  EXPECT_EQ(waitDump->ReadInt64("WaitSince", -1), 1000);
  EXPECT_DOUBLE_EQ(waitDump->ReadDouble("ElapsedMiliSec", -1), 2.0);
}

// A critical section's record counts the entry it is made in. Each record writes an average hold only once a
// hold of its kind has ended.
TEST_F(FrozenCounter, RecordsCountTheirOwnEntryAndAverageOnlyEndedHolds) {
  ZRPtr<TZRCSThreadStat> stat(new TZRCSThreadStat({}));
  EXPECT_EQ(stat->Enters(), 1u);
  gTicks += 5;
  stat->Entered({});
  EXPECT_EQ(stat->Enters(), 2u);
  EXPECT_FALSE(stat->SaveToZRData()->Exists("AvgOwnedSec"));
  gTicks += Seconds(0.5);
  stat->Leaved();
  ZRPtr<IZRData> dump = stat->SaveToZRData();
  EXPECT_DOUBLE_EQ(dump->ReadDouble("AvgOwnedSec", -1), 0.5);
  EXPECT_EQ(dump->ReadInt64("LastEnteringTime", -1), 1005);

  ZRPtr<TZRMREWThreadStat> rw(new TZRMREWThreadStat({}));
  rw->BeginRead({});
  rw->BeginWrite({});
  gTicks += Seconds(0.25);
  dump = rw->SaveToZRData();
  EXPECT_FALSE(dump->Exists("AvgOwnedReadSec"));
  EXPECT_FALSE(dump->Exists("AvgOwnedWriteSec"));
  rw->EndWrite();
  dump = rw->SaveToZRData();
  EXPECT_FALSE(dump->Exists("AvgOwnedReadSec"));
  EXPECT_DOUBLE_EQ(dump->ReadDouble("AvgOwnedWriteSec", -1), 0.25);
  rw->EndRead();
  EXPECT_DOUBLE_EQ(rw->SaveToZRData()->ReadDouble("AvgOwnedReadSec", -1), 0.25);
}

// Each new entry (or read, or write) starts a session of collisions of its own: the session count starts
// again at 0, and the session maximum keeps the largest session. The record then names its thread as it is
// named now and the stack of this entry, so a collision line names the present holder.
TEST_F(FrozenCounter, EachEntryStartsANewSessionOfCollisions) {
  struct TCase {
    const char *Name;
    std::function<void(const TZRCallStackLocationInfoArray &)> Begin;
    std::function<void()> Collide;
    std::function<ZRPtr<IZRData>()> Dump;
    const char *Session, *Max;
  };
  ZRPtr<TZRCSThreadStat> cs(new TZRCSThreadStat({}));
  ZRPtr<TZRMREWThreadStat> reads(new TZRMREWThreadStat({}));
  ZRPtr<TZRMREWThreadStat> writes(new TZRMREWThreadStat({}));
  const std::vector<TCase> cases{
      {"Entered", [&](auto &AStack) { cs->Entered(AStack); }, [&] { cs->Collided(); },
       [&] { return cs->SaveToZRData(); }, "SessionCollisions", "MaxSessionCollisions"},
      {"BeginRead", [&](auto &AStack) { reads->BeginRead(AStack); }, [&] { reads->CollidedWithRead(); },
       [&] { return reads->SaveToZRData(); }, "SessionReadCollisions", "MaxSessionReadCollisions"},
      {"BeginWrite", [&](auto &AStack) { writes->BeginWrite(AStack); }, [&] { writes->CollidedWithWrite(); },
       [&] { return writes->SaveToZRData(); }, "SessionWriteCollisions", "MaxSessionWriteCollisions"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    c.Collide();
    c.Collide();
    // On a thread of its own, whose name the entry may take without renaming the test's thread.
    std::thread([&] {
      SetCurrentThreadName(std::string("Holder of ") + c.Name, ThreadNameFlag(tnDontDebugPrintName));
      TZRCallStackLocationInfoArray stack(1);
      stack[0].ProcedureName = std::string("Unit.TUser.") + c.Name;
      stack[0].LineNumber = 7;
      c.Begin(stack);
    }).join();
    EXPECT_EQ(c.Dump()->ReadInteger(c.Session, -1), 0);
    c.Collide();
    ZRPtr<IZRData> dump = c.Dump();
    EXPECT_EQ(dump->ReadInteger(c.Session, -1), 1);
    EXPECT_EQ(dump->ReadInteger(c.Max, -1), 2);
    EXPECT_EQ(dump->ReadText("ThreadName", ""), std::string("Holder of ") + c.Name);
    EXPECT_EQ(dump->ReadZRData("CallStack")->ReadText("1", ""), std::string("Unit.TUser.") + c.Name + " (ln=7)");
  }
  EXPECT_EQ(cs->MaxSessionCollisions(), 2u);
}

TEST_F(FrozenCounter, FreeTimeStampsOnlyTheOuterBeginAndEnd) {
  ZRPtr<TZRFreeTimeMgr> mgr(new TZRFreeTimeMgr()); // made at 1000
  gTicks = 1010;
  mgr->BeginBlocked();
  gTicks = 1020;
  mgr->BeginBlocked();
  EXPECT_EQ(mgr->LockedSince(), 1010);
  gTicks = 1030;
  mgr->EndBlocked();
  EXPECT_EQ(mgr->FreeSince(), 1000);
  EXPECT_DOUBLE_EQ(mgr->BlockedTimeInSec(), 20.0 / ZRSyncStatsFrequency()); // held since 1010
  gTicks = 1040;
  mgr->EndBlocked();
  EXPECT_EQ(mgr->FreeSince(), 1040);
  gTicks = 1060;
  ZRPtr<IZRData> dump = mgr->SaveToZRData();
  EXPECT_EQ(dump->ReadInteger("BlockCount", -1), 0);
  EXPECT_EQ(dump->ReadInt64("ElapsedTime", -1), 60);
  EXPECT_EQ(dump->ReadInt64("CollectedFreeTime", -1), 10 + 20); // before the hold, and since
  EXPECT_DOUBLE_EQ(dump->ReadDouble("FreeTimeRatio", -1), 10.0 / 60.0);
}

// ---- Universal synchronizer -------------------------------------------------------------------------------------

TEST(UniversalSynchronizer, EveryLockKindExcludesWriters) {
  std::vector<std::pair<const char *, ZRPtr<IZRUniversalSynchronizer>>> kinds = {
      {"NRCS", new TZRUniversalSynchronizer(MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>())},
      {"UREW", new TZRUniversalSynchronizer(MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer,
                                                   TZRUnlimitedReadExclusiveWriteSynchronizer>())},
      {"TCriticalSection", new TZRUniversalSynchronizer(MakeZR<ICriticalSection, TCriticalSection>())},
      {"CS", new TZRUniversalSynchronizer(ZRPtr<IZRCriticalSection>(new TZRCriticalSection()))},
      {"CS stats", new TZRUniversalSynchronizer(ZRPtr<IZRCriticalSection>(new TZRCriticalSection(CSFlag(csGenerateStats))))},
      {"MREW", new TZRUniversalSynchronizer(ZRPtr<IZRMREWSynchronizer>(new TZRMREWSynchronizer()))},
      {"MREW stats",
       new TZRUniversalSynchronizer(ZRPtr<IZRMREWSynchronizer>(new TZRMREWSynchronizer(RWFlag(rwGenerateStats))))},
  };
  for (auto &kind : kinds) {
    SCOPED_TRACE(kind.first);
    IZRUniversalSynchronizer *sync = kind.second.Get();
    TThreadMethod beginRead, endRead, beginWrite, endWrite;
    sync->GetSynchMethods(beginRead, endRead, beginWrite, endWrite);
    int64_t counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          beginWrite();
          ++counter;
          endWrite();
          sync->BeginRead();
          sync->EndRead();
        }
      });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, 6000);
  }
}

TEST(UniversalSynchronizer, ReadsTakeWhatTheLockKindGives) {
  ZRPtr<IZRUniversalSynchronizer> unlocked = TZRUniversalSynchronizer::CreateUnlocked();
  unlocked->BeginWrite();
  std::thread([&] {
    unlocked->BeginWrite(); // nothing to wait for
    unlocked->BeginRead();
    unlocked->EndRead();
    unlocked->EndWrite();
  }).join();
  unlocked->EndWrite();

  // Over the non-recursive lock a reader excludes every other reader.
  ZRPtr<IZRNonRecursiveCriticalSection> nr = MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
  ZRPtr<IZRUniversalSynchronizer> overNR(new TZRUniversalSynchronizer(nr));
  overNR->BeginRead();
  bool entered = true;
  std::thread([&] { entered = nr->TryEnter(); }).join();
  EXPECT_FALSE(entered);
  overNR->EndRead();

  // Over the unlimited-read lock a reader passes a writer.
  ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> urew =
      MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
  ZRPtr<IZRUniversalSynchronizer> overUREW(new TZRUniversalSynchronizer(urew));
  overUREW->BeginWrite();
  std::thread([&] {
    overUREW->BeginRead();
    overUREW->EndRead();
    EXPECT_FALSE(urew->TryBeginWrite());
  }).join();
  overUREW->EndWrite();
}

} // namespace
