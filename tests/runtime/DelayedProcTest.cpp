// The delayed-procedure thread under a frozen tick count: the test moves time and wakes the thread by
// queueing a marker due at once, which runs after everything due before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRThreadPool.h"
#include "tests/AllocFailure.h"
#include "tests/runtime/ThreadTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace delayed_proc_test {
using namespace thread_test;

namespace {

// An object the queue may own; it counts its destruction and is read by the procedure that gets it.
class TTracked : public TZRObject {
public:
  TTracked(int32_t AValue, std::atomic<int> *AFreed) : Value(AValue), FFreed(AFreed) {}
  ~TTracked() override { ++*FFreed; }
  int32_t Value;

private:
  std::atomic<int> *FFreed;
};

// Records what ran, in order.
class TRecorder : public TZRObject {
public:
  void Empty() { Add("empty"); }
  void Pointer(void *APointer) { Add("pointer " + std::to_string(reinterpret_cast<uintptr_t>(APointer))); }
  void Guid(const TGUID &AGUID) { Add("guid " + AGUID.ToString()); }
  void Int64(int64_t AValue) { Add("int64 " + std::to_string(AValue)); }
  void Integer(int32_t AValue) { Add("integer " + std::to_string(AValue)); }
  void Object(TZRObject *AObject) { Add("object " + std::to_string(static_cast<TTracked *>(AObject)->Value)); }
  void Interface(const ZRPtr<IInterface> &AInterface) { Add(AInterface ? "interface" : "no interface"); }
  void Marker(int32_t AValue) { Add("marker " + std::to_string(AValue)); }
  void Name() { Add(GetCurrentThreadName()); }

  void Add(std::string AEntry) {
    {
      std::lock_guard g(FLock);
      FEntries.push_back(std::move(AEntry));
    }
    FChanged.notify_all();
  }
  // Waits until AEntry has been recorded, then hands over (and forgets) everything recorded so far.
  std::vector<std::string> TakeUntil(const std::string &AEntry) {
    std::unique_lock lk(FLock);
    FChanged.wait(lk, [&] { return std::find(FEntries.begin(), FEntries.end(), AEntry) != FEntries.end(); });
    return std::exchange(FEntries, {});
  }
  // Waits (up to a generous deadline) until AEntry has been recorded; answers whether it was.
  bool AwaitEntry(const std::string &AEntry) {
    std::unique_lock lk(FLock);
    return FChanged.wait_for(lk, std::chrono::seconds(10), [&] {
      return std::find(FEntries.begin(), FEntries.end(), AEntry) != FEntries.end();
    });
  }
  std::vector<std::string> Entries() {
    std::lock_guard g(FLock);
    return FEntries;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FEntries;
};

// Whether a thread of this process sleeps in a wait rather than runs.
bool IsSleeping(DWORD ATid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TRecorder *gStaticRecorder = nullptr;
void StaticProc() { gStaticRecorder->Add("static"); }

class DelayedProc : public ::testing::Test {
protected:
  void SetUp() override {
    SetTickCountSourceForTesting([this] { return FTick.load(); });
    gStaticRecorder = &Rec;
    Thread.reset(TThread::Create<TZRDelayedProcessThread>("Delayed", false));
  }
  void TearDown() override {
    Thread.reset();
    SetTickCountSourceForTesting(nullptr);
    gStaticRecorder = nullptr;
  }
  // Moves the frozen clock on and nothing else.
  void Advance(ULONGLONG AMilliseconds) { FTick += AMilliseconds; }
  // Moves the frozen clock on, then lets the thread run what is due and waits until it has.
  std::vector<std::string> AdvanceAndRun(ULONGLONG AMilliseconds) {
    FTick += AMilliseconds;
    const int32_t marker = ++FMarker;
    EXPECT_TRUE(Thread->AddProcInteger(0, BindProc<&TRecorder::Marker>(&Rec), marker));
    std::vector<std::string> ran = Rec.TakeUntil("marker " + std::to_string(marker));
    ran.pop_back();
    return ran;
  }

  TRecorder Rec;
  TThreadPtr<TZRDelayedProcessThread> Thread;

private:
  std::atomic<ULONGLONG> FTick{5000000};
  int32_t FMarker = 0;
};

TEST_F(DelayedProc, RunsDueProceduresEarliestFirstAndNewestFirstAmongEqualDueTicks) {
  static constexpr TGUID kGuid = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  std::atomic<int> freed{0};
  TTracked object(9, &freed);
  ZRPtr<IEvent> someInterface(TZRInterfacedObject::Create<TZRInterfacedEvent>(false, false));
  int anchor = 0;

  EXPECT_TRUE(Thread->AddProcInteger(100, BindProc<&TRecorder::Integer>(&Rec), 1));
  EXPECT_TRUE(Thread->AddProcInteger(100, BindProc<&TRecorder::Integer>(&Rec), 2));
  EXPECT_TRUE(Thread->AddProcInt64(50, BindProc<&TRecorder::Int64>(&Rec), -(int64_t(1) << 40)));
  EXPECT_TRUE(Thread->AddStaticProc(10, &StaticProc));
  EXPECT_TRUE(Thread->AddProcGUID(120, BindProc<&TRecorder::Guid>(&Rec), kGuid));
  EXPECT_TRUE(Thread->AddProcPointer(130, BindProc<&TRecorder::Pointer>(&Rec), &anchor));
  EXPECT_TRUE(Thread->AddProcObject(140, BindProc<&TRecorder::Object>(&Rec), &object, otNotOwner));
  EXPECT_TRUE(Thread->AddProcInterface(145, BindProc<&TRecorder::Interface>(&Rec), ZRPtr<IInterface>(someInterface)));
  EXPECT_TRUE(Thread->AddAnonymProc(148, MakeAnonimProc([&] { Rec.Add("closure"); })));
  EXPECT_TRUE(Thread->AddProcEmpty(200, BindProc<&TRecorder::Empty>(&Rec)));

  EXPECT_EQ(AdvanceAndRun(99), (std::vector<std::string>{"static", "int64 -1099511627776"}));
  EXPECT_EQ(AdvanceAndRun(51),
            (std::vector<std::string>{"integer 2", "integer 1", "guid " + kGuid.ToString(),
                                      "pointer " + std::to_string(reinterpret_cast<uintptr_t>(&anchor)), "object 9",
                                      "interface", "closure"}));
  EXPECT_EQ(AdvanceAndRun(100), (std::vector<std::string>{"empty"}));
  EXPECT_EQ(freed.load(), 0); // not owned: the caller's
}

TEST_F(DelayedProc, AddOnceRefusesAnEqualQueuedEntry) {
  const auto integer = BindProc<&TRecorder::Integer>(&Rec);
  EXPECT_TRUE(Thread->AddProcInteger(1000, integer, 5, nullptr, true));
  EXPECT_FALSE(Thread->AddProcInteger(1000, integer, 5, nullptr, true));
  EXPECT_TRUE(Thread->AddProcInteger(1000, integer, 6, nullptr, true));
  TRecorder other;
  EXPECT_TRUE(Thread->AddProcInteger(1000, BindProc<&TRecorder::Integer>(&other), 5, nullptr, true)); // other object

  TZRAnonimProc closure = MakeAnonimProc([&] { Rec.Add("closure"); });
  EXPECT_TRUE(Thread->AddAnonymProc(1000, closure, nullptr, true));
  EXPECT_FALSE(Thread->AddAnonymProc(1000, closure, nullptr, true));
  EXPECT_TRUE(Thread->AddAnonymProc(1000, MakeAnonimProc([&] { Rec.Add("closure"); }), nullptr, true));

  EXPECT_EQ(AdvanceAndRun(1001), (std::vector<std::string>{"closure", "closure", "integer 6", "integer 5"}));
  EXPECT_FALSE(Thread->RemoveMethodObjects(&other)); // it has run: nothing left
}

TEST_F(DelayedProc, RemoveTakesOneEntryFromTheEndAndTheStaticFormCanTakeAll) {
  int a = 0;
  const auto pointer = BindProc<&TRecorder::Pointer>(&Rec);
  EXPECT_TRUE(Thread->AddProcPointer(100, pointer, &a));
  EXPECT_TRUE(Thread->AddProcPointer(200, pointer, &a));
  EXPECT_TRUE(Thread->RemoveProcPointer(pointer, &a)); // the later one in queue order
  EXPECT_FALSE(Thread->RemoveProcPointer(pointer, nullptr));

  EXPECT_TRUE(Thread->AddStaticProc(100, &StaticProc));
  EXPECT_TRUE(Thread->AddStaticProc(150, &StaticProc));
  EXPECT_TRUE(Thread->RemoveStaticProcs(&StaticProc));
  EXPECT_FALSE(Thread->RemoveStaticProc(&StaticProc));

  // Every entry of the object goes, wherever it stands in the queue: none of them runs later.
  TRecorder other;
  EXPECT_TRUE(Thread->AddProcEmpty(100, BindProc<&TRecorder::Empty>(&other)));
  EXPECT_TRUE(Thread->AddProcInteger(120, BindProc<&TRecorder::Integer>(&other), 3));
  EXPECT_TRUE(Thread->AddProcInteger(100, BindProc<&TRecorder::Integer>(&other), 4));
  EXPECT_TRUE(Thread->RemoveMethodObjects(&other));
  EXPECT_FALSE(Thread->RemoveMethodObjects(&other));

  EXPECT_EQ(AdvanceAndRun(150), (std::vector<std::string>{"pointer " + std::to_string(reinterpret_cast<uintptr_t>(&a))}));
  EXPECT_EQ(AdvanceAndRun(100), (std::vector<std::string>{}));
  EXPECT_EQ(other.Entries(), (std::vector<std::string>{}));
}

// A nil plain procedure is refused: nothing is queued that could call it.
TEST_F(DelayedProc, ANilStaticProcedureIsRefused) {
  EXPECT_FALSE(Thread->AddStaticProc(0, nullptr));
  EXPECT_FALSE(Thread->AddStaticProc(0, nullptr, nullptr, true));
  EXPECT_FALSE(Thread->RemoveStaticProcs(nullptr));
  EXPECT_EQ(AdvanceAndRun(1), (std::vector<std::string>{}));
}

// With nothing added after it, the thread wakes by itself when its earliest entry falls due: the clock
// moves on without a wake-up, and the thread's own wait (computed from the due time) ends and runs it.
TEST_F(DelayedProc, WakesByItselfWhenTheEarliestEntryFallsDue) {
  EXPECT_TRUE(Thread->AddProcInteger(1000000, BindProc<&TRecorder::Integer>(&Rec), 2));
  EXPECT_TRUE(Thread->AddProcInteger(20, BindProc<&TRecorder::Integer>(&Rec), 1));
  // The thread has taken every wake-up of the adds and sleeps in its wait again; then only the end of
  // that wait can make it look at the clock.
  EXPECT_EQ(AdvanceAndRun(0), (std::vector<std::string>{}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!IsSleeping(Thread->ThreadID()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  Advance(20);
  EXPECT_TRUE(Rec.AwaitEntry("integer 1"));
  EXPECT_EQ(Rec.Entries(), (std::vector<std::string>{"integer 1"}));
}

TEST_F(DelayedProc, OwnedObjectsLiveWhileQueuedAndDieOnceWithTheirLastEntry) {
  std::atomic<int> freedRun{0}, freedRemoved{0}, freedCallers{0}, freedTwice{0}, freedAdopted{0};
  const auto object = BindProc<&TRecorder::Object>(&Rec);

  // Runs, then goes with its entry.
  EXPECT_TRUE(Thread->AddProcObject(100, object, new TTracked(1, &freedRun), otOwner));

  // Removed through a search that names it as owned: freed once, by its own entry.
  auto *removed = new TTracked(2, &freedRemoved);
  EXPECT_TRUE(Thread->AddProcObject(100, object, removed, otOwner));
  EXPECT_TRUE(Thread->RemoveProcObject(object, removed, otOwner));
  EXPECT_EQ(freedRemoved.load(), 1);

  // The caller's object: a search naming it as owned must not free it.
  TTracked callers(3, &freedCallers);
  EXPECT_TRUE(Thread->AddProcObject(300, object, &callers, otNotOwner));
  EXPECT_TRUE(Thread->AddProcObject(300, object, &callers, otNotOwner));
  EXPECT_TRUE(Thread->RemoveProcObject(object, &callers, otOwner));
  EXPECT_EQ(freedCallers.load(), 0);

  // Added twice as owned with add-once: the dropped second entry must not free what the first holds.
  auto *twice = new TTracked(4, &freedTwice);
  EXPECT_TRUE(Thread->AddProcObject(100, object, twice, otOwner));
  EXPECT_FALSE(Thread->AddProcObject(100, object, twice, otOwner, nullptr, true));
  EXPECT_EQ(freedTwice.load(), 0);

  // Queued as the caller's, then handed over with add-once: the queued entry takes ownership.
  auto *adopted = new TTracked(5, &freedAdopted);
  EXPECT_TRUE(Thread->AddProcObject(100, object, adopted, otNotOwner));
  EXPECT_FALSE(Thread->AddProcObject(100, object, adopted, otOwner, nullptr, true));
  EXPECT_EQ(freedAdopted.load(), 0);

  EXPECT_EQ(AdvanceAndRun(101), (std::vector<std::string>{"object 5", "object 4", "object 1"}));
  EXPECT_EQ(freedRun.load(), 1);
  EXPECT_EQ(freedTwice.load(), 1);
  EXPECT_EQ(freedAdopted.load(), 1);
  EXPECT_EQ(AdvanceAndRun(300), (std::vector<std::string>{"object 3"}));
  EXPECT_EQ(freedCallers.load(), 0);
}

TEST_F(DelayedProc, TerminateDropsTheQueueAndRefusesNewEntries) {
  std::atomic<int> freed{0};
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  EXPECT_TRUE(Thread->AddProcObject(100, BindProc<&TRecorder::Object>(&Rec), new TTracked(1, &freed), otOwner, counter));
  Thread->Shutdown();
  EXPECT_EQ(freed.load(), 1); // released unrun
  EXPECT_FALSE(Thread->AddProcEmpty(0, BindProc<&TRecorder::Empty>(&Rec)));
  EXPECT_FALSE(Thread->AddStaticProc(0, &StaticProc));
  EXPECT_EQ(counter->Queued(), 0); // never begun
}

// An entry added while another thread terminates is either refused or dropped with the queue: none is
// left behind in the terminated queue, holding its object until the thread object goes. The window is
// short, hence the repetitions.
TEST(DelayedProcTerminate, AnEntryAddedWhileTerminatingIsRefusedOrDropped) {
  for (int round = 0; round < 200; ++round) {
    TThreadPtr<TZRDelayedProcessThread> thread(TThread::Create<TZRDelayedProcessThread>("Delayed", false));
    TRecorder rec;
    std::atomic<int> made{0}, freed{0};
    std::thread adder([&] {
      bool added = true;
      while (added) {
        ++made;
        added = thread->AddProcObject(1000000, BindProc<&TRecorder::Object>(&rec),
                                      new TTracked(round, &freed), otOwner);
      }
    });
    AwaitCondition([&] { return made.load() > 20; });
    thread->Terminate();
    adder.join();
    ASSERT_EQ(freed.load(), made.load()) << "round " << round;
  }
}

// An Add that raises queues nothing; an owned object is the queue's also then, and is freed.
TEST_F(DelayedProc, AnAddThatRaisesQueuesNothingAndFreesAnOwnedObject) {
  const auto object = BindProc<&TRecorder::Object>(&Rec);
  std::atomic<int> freed{0};
  int made = 0;
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    auto *tracked = new TTracked(7, &freed);
    ++made;
    bool raised = false, hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        Thread->AddProcObject(100, object, tracked, otOwner);
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_EQ(raised, hit);
    if (raised) {
      EXPECT_EQ(freed.load(), made);
      EXPECT_FALSE(Thread->RemoveMethodObjects(&Rec)) << "a raising Add queued its entry";
    } else {
      EXPECT_TRUE(Thread->RemoveProcObject(object, tracked));
      EXPECT_EQ(freed.load(), made);
    }
    return hit;
  });
  EXPECT_GT(failures, 0u);
  EXPECT_GT(test_support::ExpectFailedAllocationsChangeNothing(
                [&] { Thread->AddProcInteger(100, BindProc<&TRecorder::Integer>(&Rec), 1, nullptr, true); },
                [&] { EXPECT_FALSE(Thread->RemoveMethodObjects(&Rec)); }),
            0u);
  EXPECT_TRUE(Thread->RemoveProcInteger(BindProc<&TRecorder::Integer>(&Rec), 1));
}

// An object queued as the caller's and then handed over with add-once stays alive for its queued entry also when
// the hand-over raises: the queue is as it was (the entry still the caller's, the object too), and the entry runs
// on a live object. Without a failure the queued entry takes it over and frees it once it has run.
TEST_F(DelayedProc, AHandOverToAnEqualQueuedEntryThatRaisesLeavesItsObjectAlive) {
  const auto object = BindProc<&TRecorder::Object>(&Rec);
  std::atomic<int> freed{0};
  int made = 0;
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    auto *tracked = new TTracked(8, &freed);
    ++made;
    EXPECT_TRUE(Thread->AddProcObject(100, object, tracked, otNotOwner));
    bool raised = false, hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        EXPECT_FALSE(Thread->AddProcObject(100, object, tracked, otOwner, nullptr, true));
      } catch (const std::bad_alloc &) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_EQ(raised, hit);
    EXPECT_EQ(freed.load(), made - 1) << "the object of a queued entry was freed by allocation " << n;
    EXPECT_EQ(AdvanceAndRun(101), (std::vector<std::string>{"object 8"}));
    if (raised) {
      EXPECT_EQ(freed.load(), made - 1); // still the caller's
      delete tracked;
    }
    EXPECT_EQ(freed.load(), made);
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// What each call does in each state of the thread: running, terminated, shut down (each reached twice).
TEST(DelayedProcStates, EveryCallInEveryState) {
  TRecorder rec;
  const auto integer = BindProc<&TRecorder::Integer>(&rec);
  enum TState { kRunning, kTerminated, kShutDown };
  for (TState state : {kRunning, kTerminated, kShutDown}) {
    SCOPED_TRACE(static_cast<int>(state));
    TThreadPtr<TZRDelayedProcessThread> thread(TThread::Create<TZRDelayedProcessThread>("States", false));
    EXPECT_TRUE(thread->AddProcInteger(1000000, integer, 1));
    for (int twice = 0; twice < 2; ++twice) {
      if (state == kTerminated) thread->Terminate();
      if (state == kShutDown) thread->Shutdown();
    }
    const bool running = state == kRunning;
    EXPECT_EQ(thread->Terminated(), !running);
    if (state != kTerminated) EXPECT_EQ(thread->Finished(), state == kShutDown); // a terminated one ends soon
    // Terminating empties the queue; a terminated thread queues nothing.
    EXPECT_EQ(thread->RemoveProcInteger(integer, 1), running);
    EXPECT_EQ(thread->AddProcInteger(1000000, integer, 2), running);
    EXPECT_EQ(thread->AddAnonymProc(0, MakeAnonimProc([] {})), running);
    EXPECT_EQ(thread->RemoveMethodObjects(&rec), running);
    EXPECT_FALSE(thread->RemoveMethodObjects(&rec));
    thread->Terminate(); // always allowed, again
    thread->Shutdown();
    EXPECT_TRUE(thread->Finished());
    EXPECT_FALSE(thread->AddProcEmpty(0, BindProc<&TRecorder::Empty>(&rec)));
  }
}

// Due ticks at the ends of the delay range, and identities at the ends of theirs.
TEST_F(DelayedProc, DelaysAndIdentitiesAtTheirLimits) {
  const auto integer = BindProc<&TRecorder::Integer>(&Rec);
  const auto int64 = BindProc<&TRecorder::Int64>(&Rec);
  EXPECT_TRUE(Thread->AddProcInteger(UINT32_MAX, integer, INT32_MIN));
  EXPECT_TRUE(Thread->AddProcInteger(0, integer, INT32_MAX));
  EXPECT_TRUE(Thread->AddProcInt64(1, int64, INT64_MIN));
  EXPECT_TRUE(Thread->AddProcInt64(1, int64, INT64_MAX));
  EXPECT_FALSE(Thread->RemoveProcInteger(integer, 0));
  EXPECT_FALSE(Thread->AddProcInt64(5, int64, INT64_MAX, nullptr, true));
  // (The marker that AdvanceAndRun queues runs before entries due in its own tick: advance past them.)
  EXPECT_EQ(AdvanceAndRun(2), (std::vector<std::string>{"integer 2147483647", "int64 " + std::to_string(INT64_MAX),
                                                        "int64 " + std::to_string(INT64_MIN)}));
  // The longest delay is due 2^32 - 1 ms on, not earlier.
  EXPECT_EQ(AdvanceAndRun(uint64_t(UINT32_MAX) - 3), (std::vector<std::string>{}));
  EXPECT_EQ(AdvanceAndRun(2), (std::vector<std::string>{"integer -2147483648"}));
}

// A delayed thread whose end can be seen.
class TWatchedDelayedThread : public TZRDelayedProcessThread {
public:
  TWatchedDelayedThread(std::atomic<bool> *AGone) : TZRDelayedProcessThread("Watched", false), FGone(AGone) {}

protected:
  ~TWatchedDelayedThread() override { *FGone = true; }

private:
  std::atomic<bool> *FGone;
};

// Procedures that free the thread that runs them, that call back into it, and that raise.
TEST(DelayedProcHandlers, AProcedureMayFreeItsThreadCallBackIntoItOrRaise) {
  std::atomic<bool> gone{false};
  TRecorder rec;
  TWatchedDelayedThread *thread = TThread::Create<TWatchedDelayedThread>(&gone);
  // Calls back: queues a procedure due at once and removes a later one, then raises.
  ASSERT_TRUE(thread->AddProcInteger(1000000, BindProc<&TRecorder::Integer>(&rec), 9));
  ASSERT_TRUE(thread->AddAnonymProc(0, MakeAnonimProc([&] {
    EXPECT_TRUE(thread->AddProcInteger(0, BindProc<&TRecorder::Integer>(&rec), 1));
    EXPECT_TRUE(thread->RemoveProcInteger(BindProc<&TRecorder::Integer>(&rec), 9));
    throw Exception("procedure broke");
  })));
  EXPECT_EQ(rec.TakeUntil("integer 1"), std::vector<std::string>{"integer 1"});
  // Frees its own thread: the thread ends and frees itself once the procedure has returned.
  std::atomic<int> freed{0}; // 1 freed, 2 the free raised
  ASSERT_TRUE(thread->AddAnonymProc(0, MakeAnonimProc([&] {
    try {
      thread->Free();
      freed = 1;
    } catch (...) {
      freed = 2;
    }
  })));
  AwaitCondition([&] { return freed.load() != 0; });
  ASSERT_EQ(freed.load(), 1);
  AwaitCondition([&] { return gone.load(); });
}

TEST_F(DelayedProc, RunsOnItsOwnThreadAndCountsCalls) {
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  EXPECT_TRUE(Thread->AddProcEmpty(10, BindProc<&TRecorder::Name>(&Rec), counter));
  EXPECT_TRUE(Thread->AddAnonymProc(20, MakeAnonimProc([] { throw Exception("closure broke"); }), counter));
  TDebugLog log;
  EXPECT_EQ(AdvanceAndRun(30), (std::vector<std::string>{"Delayed"}));
  EXPECT_EQ(counter->Queued(), 2);
  EXPECT_EQ(counter->Ended(), 2); // also the one that raised
  EXPECT_EQ(log.Count("closure broke"), 1);
}

TEST(DelayedProcAsync, HandsDueProceduresToPoolThreadsNamedAfterTheDelayedThread) {
  InitializeZRThreadPoolUnit();
  {
    TRecorder rec;
    ZRPtr<TestCallCounter> counter(new TestCallCounter());
    TThreadPtr<TZRDelayedProcessThread> thread(TThread::Create<TZRDelayedProcessThread>("Later", true));
    EXPECT_TRUE(thread->AddProcEmpty(0, BindProc<&TRecorder::Name>(&rec), counter));
    counter->WaitForEnded(1);
    EXPECT_EQ(rec.TakeUntil("WT-Later on TZRDelayedProcItem"), (std::vector<std::string>{"WT-Later on TZRDelayedProcItem"}));
    EXPECT_EQ(counter->Queued(), 1);
  }
  FinalizeZRThreadPoolUnit();
}

// A static procedure handed to a pool thread needs nothing of its delayed thread, which may be gone by the
// time it runs (freed right after the hand-over; the sanitizers see a call on the freed thread object).
std::atomic<int> gStaticRuns{0};
void CountingStaticProc() { ++gStaticRuns; }

TEST(DelayedProcAsync, AStaticProcedureRunsAfterItsThreadIsGone) {
  InitializeZRThreadPoolUnit();
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  for (int i = 0; i < 200; ++i) {
    TZRDelayedProcessThread *thread = TThread::Create<TZRDelayedProcessThread>("Gone", true);
    const int handedOver = counter->Queued();
    EXPECT_TRUE(thread->AddStaticProc(0, &CountingStaticProc, counter));
    // Every other thread is freed once it handed the procedure over, the others perhaps before.
    if (i % 2 == 0) AwaitCondition([&] { return counter->Queued() > handedOver; });
    thread->Free();
  }
  counter->WaitForNoCalls(INFINITE);
  EXPECT_EQ(gStaticRuns.load(), counter->Queued());
  FinalizeZRThreadPoolUnit();
}

TEST(DelayedProcAsync, AProgramHasOneProcessWideThread) {
  ASSERT_FALSE(IsLibrary());
  EXPECT_EQ(GlobalDelayedProcessThread(), nullptr);
  InitializeZRClassesUnit();
  ASSERT_NE(GlobalDelayedProcessThread(), nullptr);
  EXPECT_EQ(GlobalDelayedProcessThread()->ThreadName(), "DelayedProcessThread");
  FinalizeZRClassesUnit();
  EXPECT_EQ(GlobalDelayedProcessThread(), nullptr);
}

} // namespace

} // namespace delayed_proc_test
