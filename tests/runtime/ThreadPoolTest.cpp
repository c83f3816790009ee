// The thread pool: workers made on demand and kept idle up to a limit, task start, finish and cancel,
// and shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Handles.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRThreadPool.h"
#include "tests/AllocFailure.h"
#include "tests/runtime/ThreadTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace thread_pool_test {
using namespace thread_test;

namespace {

using TTask = TZRThreadPool::TZRThreadPoolTask;

TTask *AsTask(const ZRPtr<IZRThreadPoolTask> &ATask) { return dynamic_cast<TTask *>(ATask.Get()); }

TEST(ThreadPool, FortyLongTasksMakeFortyWorkersAndThirtyThreeStayIdle) {
  TZRThreadPool pool;
  TEvent gate;
  std::mutex lock;
  std::set<DWORD> threads;
  std::vector<ZRPtr<IZRThreadPoolTask>> tasks;
  std::vector<std::unique_ptr<TEvent>> entered;
  for (int i = 0; i < 40; ++i) {
    entered.push_back(std::make_unique<TEvent>());
    tasks.push_back(TZRThreadPool::CreateTask(
        [&, e = entered.back().get()] {
          {
            std::lock_guard g(lock);
            threads.insert(GetCurrentThreadId());
          }
          e->Set();
          gate.Wait();
        },
        "Long"));
    pool.DoQueueTask(tasks.back());
  }
  for (auto &e : entered)
    e->Wait();
  EXPECT_EQ(threads.size(), 40u); // every task started at once on a worker of its own
  EXPECT_EQ(pool.ThreadCount(), 40);
  EXPECT_EQ(pool.IdleCount(), 0);

  gate.Set();
  for (auto &t : tasks)
    EXPECT_TRUE(t->WaitFor(INFINITE));
  AwaitCondition([&] { return pool.ThreadCount() == 33; });
  EXPECT_EQ(pool.IdleCount(), 33);

  pool.ShutDown(); // tells the idle workers to end and, in a program, waits for them
  EXPECT_EQ(pool.ThreadCount(), 0);
  EXPECT_EQ(pool.IdleCount(), 0);
}

TEST(ThreadPool, ANewTaskRunsOnTheMostRecentlyReturnedWorkerUnderTheTaskName) {
  TZRThreadPool pool;
  TEvent gateA, gateB;
  std::atomic<DWORD> threadA{0}, threadB{0}, threadC{0};
  std::string nameC, nameUnnamed;
  bool insideIsTaskThread = false;
  auto a = TZRThreadPool::CreateTask([&] { threadA = GetCurrentThreadId(); gateA.Wait(); }, "A");
  auto b = TZRThreadPool::CreateTask([&] { threadB = GetCurrentThreadId(); gateB.Wait(); }, "B");
  pool.DoQueueTask(a);
  pool.DoQueueTask(b);
  AsTask(a)->WaitForStart(INFINITE);
  AsTask(b)->WaitForStart(INFINITE);
  EXPECT_TRUE(AsTask(a)->WaitForStart(0));
  EXPECT_FALSE(a->GetCurrentThreadIsTaskThread()); // not on the caller's thread
  gateB.Set();
  b->WaitFor(INFINITE);
  AwaitCondition([&] { return pool.IdleCount() == 1; });
  gateA.Set();
  a->WaitFor(INFINITE);
  AwaitCondition([&] { return pool.IdleCount() == 2; });

  auto c = TZRThreadPool::CreateTask(
      [&](IZRThreadPoolTask *ATask) {
        threadC = GetCurrentThreadId();
        nameC = GetCurrentThreadName();
        insideIsTaskThread = ATask->GetCurrentThreadIsTaskThread();
      },
      "Named");
  pool.DoQueueTask(c);
  c->WaitFor(INFINITE);
  EXPECT_EQ(threadC.load(), threadA.load()); // A's worker came back last
  EXPECT_NE(threadA.load(), threadB.load());
  EXPECT_EQ(nameC, "WT-Named");
  EXPECT_TRUE(insideIsTaskThread);
  EXPECT_FALSE(c->GetCurrentThreadIsTaskThread());

  auto unnamed = TZRThreadPool::CreateTask([&] { nameUnnamed = GetCurrentThreadName(); }, "");
  pool.DoQueueTask(unnamed);
  unnamed->WaitFor(INFINITE);
  EXPECT_EQ(nameUnnamed, "WT-Thread");
}

TEST(ThreadPool, CancelTakesTheProcedureOnlyBeforeTheTaskStarts) {
  TZRThreadPool pool;
  std::atomic<int> runs{0};

  auto cancelled = TZRThreadPool::CreateTask([&] { ++runs; }, "Cancelled");
  EXPECT_TRUE(cancelled->Cancel());
  EXPECT_TRUE(cancelled->WaitFor(0));
  EXPECT_FALSE(AsTask(cancelled)->WaitForStart(0));
  EXPECT_FALSE(cancelled->Cancel());
  pool.DoQueueTask(cancelled); // reaches Execute, which calls nothing
  AsTask(cancelled)->WaitForStart(INFINITE);

  TEvent gate, started;
  auto running = TZRThreadPool::CreateTask(
      [&] {
        started.Set();
        gate.Wait();
        ++runs;
      },
      "Running");
  pool.DoQueueTask(running);
  started.Wait();
  EXPECT_FALSE(running->Cancel());
  EXPECT_FALSE(running->WaitFor(0));
  gate.Set();
  EXPECT_TRUE(running->WaitFor(INFINITE));
  EXPECT_EQ(runs.load(), 1);

  try {
    running->Execute(); // a task runs at most once
    ADD_FAILURE() << "no error for a second run";
  } catch (const EZRThreadPoolTaskAlreadyStarted &e) {
    EXPECT_EQ(e.Message(), "ThreadPool task already started (Running)");
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadPool, ARaisingProcedureFinishesItsTaskAndKeepsTheWorker) {
  TZRThreadPool pool;
  TDebugLog log;
  std::atomic<DWORD> first{0}, second{0};
  auto bad = TZRThreadPool::CreateTask(
      [&] {
        first = GetCurrentThreadId();
        throw Exception("task broke");
      },
      "Bad");
  pool.DoQueueTask(bad);
  EXPECT_TRUE(bad->WaitFor(INFINITE));
  AwaitCondition([&] { return pool.IdleCount() == 1; });
  EXPECT_EQ(log.Count("task broke"), 1);

  auto good = TZRThreadPool::CreateTask([&] { second = GetCurrentThreadId(); }, "Good");
  pool.DoQueueTask(good);
  EXPECT_TRUE(good->WaitFor(INFINITE));
  EXPECT_EQ(second.load(), first.load());
}

TEST(ThreadPool, AfterShutDownQueueingRaisesAndCancelsTheTask) {
  TZRThreadPool pool;
  pool.ShutDown();
  std::atomic<int> runs{0};
  auto late = TZRThreadPool::CreateTask([&] { ++runs; }, "Late");
  try {
    pool.DoQueueTask(late);
    ADD_FAILURE() << "queued after shut-down";
  } catch (const EZRThreadPoolShutDown &e) {
    EXPECT_EQ(e.Message(), "TZRThreadPool.DoQueueTask failed because ThreadPool has already shut down: Task=Late");
  }
  EXPECT_TRUE(late->WaitFor(0)); // waiters are released
  EXPECT_FALSE(late->Cancel());
  EXPECT_EQ(runs.load(), 0);

  // Without the process-wide pool the class operations refuse in the same way.
  auto orphan = TZRThreadPool::CreateTask([&] { ++runs; }, "Orphan");
  try {
    TZRThreadPool::QueueTask(orphan);
    ADD_FAILURE() << "queued without a pool";
  } catch (const EZRThreadPoolShutDown &e) {
    EXPECT_EQ(e.Message(), "TZRThreadPool.QueueTask failed because ThreadPool has already shut down: Task=Orphan");
  }
  EXPECT_TRUE(orphan->WaitFor(0));

  // A task without a procedure, which Cancel cannot take anything from, is released all the same.
  for (bool classOperation : {false, true}) {
    auto empty = TZRThreadPool::CreateTask(TProc(), "Empty");
    EXPECT_THROW(classOperation ? TZRThreadPool::QueueTask(empty) : pool.DoQueueTask(empty), EZRThreadPoolShutDown);
    EXPECT_TRUE(empty->WaitFor(0)) << classOperation;
    EXPECT_FALSE(empty->Cancel());
  }

  InitializeZRThreadPoolUnit();
  auto task = TZRThreadPool::QueueWorkItem([&] { ++runs; }, "Unit");
  EXPECT_TRUE(task->WaitFor(INFINITE));
  FinalizeZRThreadPoolUnit();
  EXPECT_EQ(runs.load(), 1);
}

// Workers that have just gone back to the idle stack when the pool shuts down are ended by the shut-down,
// which signals each one after setting its flag: a worker must not free itself in between (AddressSanitizer
// and ThreadSanitizer see the touch of a freed worker; the window is short, hence the repetitions).
TEST(ThreadPool, ShutDownAsTasksFinishEndsEveryWorkerOnce) {
  for (int round = 0; round < 100; ++round) {
    TZRThreadPool pool;
    TEvent gate;
    std::vector<ZRPtr<IZRThreadPoolTask>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(TZRThreadPool::CreateTask([&] { gate.Wait(); }, "Short"));
      pool.DoQueueTask(tasks.back());
    }
    gate.Set();
    tasks.back()->WaitFor(INFINITE);
    pool.ShutDown();
    ASSERT_EQ(pool.ThreadCount(), 0);
    for (auto &t : tasks)
      EXPECT_TRUE(t->WaitFor(0));
  }
}

TEST(ThreadPool, ShutDownInAProgramWaitsForRunningTasks) {
  ASSERT_FALSE(IsLibrary());
  TZRThreadPool pool;
  TEvent gate;
  std::atomic<bool> taskDone{false};
  auto task = TZRThreadPool::CreateTask(
      [&] {
        gate.Wait();
        taskDone = true;
      },
      "Busy");
  pool.DoQueueTask(task);
  AsTask(task)->WaitForStart(INFINITE);

  std::atomic<bool> doneWhenShutDownReturned{false};
  std::thread closer([&] {
    pool.ShutDown();
    doneWhenShutDownReturned = taskDone.load();
  });
  // Once a probe is refused, the closer is inside ShutDown; only then may the task finish.
  AwaitCondition([&] {
    try {
      pool.DoQueueTask(TZRThreadPool::CreateTask([] {}, "Probe"));
      return false;
    } catch (const EZRThreadPoolShutDown &) {
      return true;
    }
  });
  gate.Set();
  closer.join();
  EXPECT_TRUE(doneWhenShutDownReturned.load());
  EXPECT_EQ(pool.ThreadCount(), 0);
}

// A queueing whose worker cannot be made cancels its task (its waiters are released), keeps no worker and
// leaves the count of workers as it was.
// A shut-down is decided once it begins: an allocation that fails while it waits for the workers' end does not
// make it raise half done (refusing new tasks, a worker still running); it waits all the same. A running task
// holds its worker until the shut-down has begun, so that every run waits.
TEST(ThreadPool, AShutDownWhoseWaitCannotAllocateStillEndsEveryWorker) {
  ASSERT_FALSE(IsLibrary());
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    TZRThreadPool pool;
    TEvent gate;
    ZRPtr<IZRThreadPoolTask> task = TZRThreadPool::CreateTask([&] { gate.Wait(); }, "Busy");
    pool.DoQueueTask(task);
    AsTask(task)->WaitForStart(INFINITE);
    std::atomic<bool> raised{false}, hit{false};
    std::thread closer([&] {
      test_support::TFailNthAllocation f(n);
      try {
        pool.ShutDown();
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    });
    AwaitCondition([&] {
      try {
        pool.DoQueueTask(TZRThreadPool::CreateTask([] {}, "Probe"));
        return false;
      } catch (const EZRThreadPoolShutDown &) {
        return true;
      }
    });
    gate.Set();
    closer.join();
    EXPECT_FALSE(raised.load()) << "allocation " << n;
    EXPECT_EQ(pool.IdleCount(), 0);
    EXPECT_EQ(pool.ThreadCount(), 0) << "a worker outlived the shut-down, allocation " << n;
    return hit.load();
  });
  EXPECT_GT(failures, 0u);
}

TEST(ThreadPool, AQueueingThatRaisesCancelsItsTaskAndKeepsNoWorker) {
  TZRThreadPool pool;
  std::atomic<int> runs{0};
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRThreadPoolTask> task = TZRThreadPool::CreateTask([&] { ++runs; }, "Made");
    bool raised = false, hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        pool.DoQueueTask(task);
      } catch (const std::exception &) {
        raised = true;
      }
      hit = f.Hit();
    }
    EXPECT_TRUE(task->WaitFor(raised ? 0 : INFINITE));
    if (raised) {
      EXPECT_FALSE(AsTask(task)->WaitForStart(0)) << "a cancelled task never starts";
      EXPECT_EQ(pool.ThreadCount(), 0);
    }
    return hit && raised;
  });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(runs.load(), 1);
}

// A task whose construction raises leaves no handle open. Handles are numbered in order, so every handle
// made between two probe events belongs to the construction, and none of them may still be open.
TEST(ThreadPool, ATaskWhoseConstructionRaisesLeavesNoHandleOpen) {
  const auto probe = [] {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(h);
    return reinterpret_cast<uintptr_t>(h);
  };
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    const uintptr_t before = probe();
    bool hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        TZRThreadPool::CreateTask([] {}, "Made");
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    const uintptr_t after = probe();
    for (uintptr_t h = before + 1; h < after; ++h)
      EXPECT_FALSE(LookupHandle(reinterpret_cast<HANDLE>(h))) << "handle " << h << " left open at N = " << n;
    return hit;
  });
  EXPECT_GT(failures, 0u);
}

// What each task call does in each state of the task: made, running, finished, cancelled.
TEST(ThreadPool, EveryTaskCallInEveryState) {
  TZRThreadPool pool;
  TDebugLog log;
  enum TState { kMade, kRunning, kFinished, kCancelled };
  for (TState state : {kMade, kRunning, kFinished, kCancelled}) {
    SCOPED_TRACE(static_cast<int>(state));
    TEvent gate, started;
    std::atomic<int> runs{0};
    auto task = TZRThreadPool::CreateTask(
        [&] {
          ++runs;
          started.Set();
          gate.Wait();
        },
        "States");
    if (state == kRunning || state == kFinished) {
      pool.DoQueueTask(task);
      started.Wait();
    }
    if (state == kFinished) {
      gate.Set();
      task->WaitFor(INFINITE);
    }
    if (state == kCancelled) EXPECT_TRUE(task->Cancel());
    EXPECT_EQ(task->WaitFor(0), state == kFinished || state == kCancelled);
    EXPECT_EQ(AsTask(task)->WaitForStart(0), state == kRunning || state == kFinished);
    EXPECT_FALSE(task->GetCurrentThreadIsTaskThread());
    EXPECT_EQ(task->Cancel(), state == kMade); // twice in a row: only the first takes the procedure
    EXPECT_FALSE(task->Cancel());
    if (state == kRunning || state == kFinished)
      EXPECT_THROW(task->Execute(), EZRThreadPoolTaskAlreadyStarted);
    else
      task->Execute(); // a cancelled task starts, runs nothing and finishes
    EXPECT_TRUE(AsTask(task)->WaitForStart(0));
    gate.Set();
    EXPECT_TRUE(task->WaitFor(INFINITE));
    EXPECT_EQ(runs.load(), state == kRunning || state == kFinished ? 1 : 0);
  }
  // A pool shut down twice stays shut.
  pool.ShutDown();
  pool.ShutDown();
  EXPECT_THROW(pool.DoQueueTask(TZRThreadPool::CreateTask([] {}, "Late")), EZRThreadPoolShutDown);
}

// Procedures that drop the last reference to their own task, that call back into it, and that raise: the
// worker returns soundly and takes the next task.
TEST(ThreadPool, AProcedureMayDropCallBackIntoOrRaiseFromItsTask) {
  TZRThreadPool pool;
  TDebugLog log;
  TEvent done;
  std::atomic<int> checks{0};
  ZRPtr<IZRThreadPoolTask> self;
  self = TZRThreadPool::CreateTask(
      [&](IZRThreadPoolTask *ATask) {
        if (ATask->GetCurrentThreadIsTaskThread()) ++checks;
        if (!ATask->Cancel()) ++checks;       // started: nothing to cancel
        if (!ATask->WaitFor(0)) ++checks;     // not finished while it runs
        try {
          ATask->Execute();
        } catch (const EZRThreadPoolTaskAlreadyStarted &) {
          ++checks;
        }
        self = nullptr; // the last reference but the worker's
        done.Set();
        throw Exception("after the callbacks");
      },
      "Self");
  IZRThreadPoolTask *raw = self.Get();
  pool.DoQueueTask(ZRPtr<IZRThreadPoolTask>(raw));
  done.Wait();
  AwaitCondition([&] { return pool.IdleCount() == 1; });
  EXPECT_EQ(checks.load(), 4);
  EXPECT_EQ(log.Count("after the callbacks"), 1);
  auto next = TZRThreadPool::CreateTask([] {}, "Next");
  pool.DoQueueTask(next);
  EXPECT_TRUE(next->WaitFor(INFINITE));
}

} // namespace

} // namespace thread_pool_test
