// Asynchronous calls on the process-wide thread pool and the work-item counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "runtime/ZRClasses.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRThreadPool.h"
#include "runtime/ZRWatchdog.h"
#include "tests/AllocFailure.h"
#include "tests/runtime/ThreadTestSupport.h"

// In the global namespace, so that its class name reads as written.
class TNamedProcessor : public TZRAsyncProcessor {
public:
  TNamedProcessor(std::string *AName, thread_test::TEvent *ADone) : FName(AName), FDone(ADone) {}
  void AsyncProcess() override {
    *FName = GetCurrentThreadName();
    FDone->Set();
  }

private:
  std::string *FName;
  thread_test::TEvent *FDone;
};

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace async_call_test {
using namespace thread_test;

namespace {

// Records its own destruction, so a test sees when the call freed it.
class TContext : public TZRObject {
public:
  explicit TContext(std::atomic<int> *AFreed) : FFreed(AFreed) {}
  ~TContext() override { ++*FFreed; }
  int Value = 5;

private:
  std::atomic<int> *FFreed;
};

// Polls APredicate until it holds or a generous deadline passes; answers whether it held.
template <class P> bool HoldsSoon(P APredicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class AsyncCall : public ::testing::Test {
protected:
  void SetUp() override { InitializeZRThreadPoolUnit(); }
  void TearDown() override { FinalizeZRThreadPoolUnit(); }
};

TEST_F(AsyncCall, RunsOnAPoolThreadNamedAfterTheCallerAndFreesItsContext) {
  SetCurrentThreadName("Main", ThreadNameFlag(tnDontDebugPrintName));
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  std::atomic<int> freed{0};
  std::string name;
  int seen = 0;
  int running = -1, pending = -1;
  CallMethodAsync(
      [&](TZRObject *AContext) {
        name = GetCurrentThreadName();
        seen = static_cast<TContext *>(AContext)->Value;
        running = GetRunningWorkItemCount();
        pending = GetPendingWorkItemCount();
      },
      new TContext(&freed), counter, "", 0, true);
  counter->WaitForEnded(1);
  EXPECT_EQ(name, "WT-Main");
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(running, 1);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(freed.load(), 1); // freed before the counter heard of the end
  EXPECT_EQ(counter->Queued(), 1);
  AwaitCondition([] { return GetRunningWorkItemCount() == 0; });
  EXPECT_EQ(GetPendingWorkItemCount(), 0);
}

TEST_F(AsyncCall, AMethodThatRaisesIsLoggedAndTheCallStillEnds) {
  TDebugLog log;
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  std::atomic<int> freed{0};
  CallMethodAsync([](TZRObject *) { throw Exception("method broke"); }, new TContext(&freed), counter, "Worker", 0,
                  true);
  counter->WaitForEnded(1);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(log.Count("method broke"), 1);
}

TEST_F(AsyncCall, InterfaceAndProcessorForms) {
  SetCurrentThreadName("Main", ThreadNameFlag(tnDontDebugPrintName));
  ZRPtr<IEvent> context(TZRInterfacedObject::Create<TZRInterfacedEvent>(true, false));
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  CallMethodAsync(
      TZRAsyncMethodInterface([](const ZRPtr<IInterface> &AContext) { AContext.As<IEvent>()->SetEvent(); }),
      ZRPtr<IInterface>(context), counter, "Iface", 0, true);
  EXPECT_EQ(context->WaitFor(INFINITE), wrSignaled);
  counter->WaitForEnded(1);

  // Without a name the processor form names the thread after the caller and the processor's class.
  std::string name;
  TEvent done;
  CallMethodAsync(ZRPtr<IZRAsyncProcessor>(new TNamedProcessor(&name, &done)), nullptr, "", 0, false);
  done.Wait();
  EXPECT_EQ(name, "WT-Main on TNamedProcessor");
}

// No processor or no method: the caller hears of it at once, with or without a thread name, and nothing is
// queued or run. The counter ends where it began: a caller that counted the call itself gets its end, as when
// queueing fails.
TEST_F(AsyncCall, AMissingProcessorOrMethodIsRefusedOnTheCallersThread) {
  const struct {
    const char *Form, *Error;
    std::function<void(const ZRPtr<IZRAsyncMethodCounter> &, const char *, bool)> Call;
  } forms[] = {
      {"processor", "CallMethodAsync: no processor",
       [](auto &ACounter, const char *AName, bool AInc) {
         CallMethodAsync(ZRPtr<IZRAsyncProcessor>(), ACounter, AName, 0, AInc);
       }},
      {"object context", "CallMethodAsync: no method",
       [](auto &ACounter, const char *AName, bool AInc) {
         CallMethodAsync(TZRAsyncMethod(), nullptr, ACounter, AName, 0, AInc);
       }},
      {"interface context", "CallMethodAsync: no method",
       [](auto &ACounter, const char *AName, bool AInc) {
         CallMethodAsync(TZRAsyncMethodInterface(), ZRPtr<IInterface>(), ACounter, AName, 0, AInc);
       }},
  };
  for (const auto &form : forms)
    for (const char *name : {"", "Named"})
      for (bool incCounter : {true, false}) {
        SCOPED_TRACE(std::string(form.Form) + " " + name + (incCounter ? " counted by the call" : " counted before"));
        ZRPtr<TestCallCounter> counter(new TestCallCounter());
        if (!incCounter) counter->CallQueued();
        try {
          form.Call(counter, name, incCounter);
          ADD_FAILURE() << "no exception";
        } catch (const EArgumentException &e) {
          EXPECT_STREQ(e.what(), form.Error);
        }
        EXPECT_EQ(counter->GetCallCount(), 0);
        EXPECT_EQ(counter->Queued(), incCounter ? 0 : 1);
        EXPECT_EQ(GetPendingWorkItemCount(), 0);
      }
}

TEST_F(AsyncCall, WhenQueueingFailsTheCounterContextAndPendingCountAreRestored) {
  FinalizeZRThreadPoolUnit(); // the pool is gone
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  std::atomic<int> freed{0}, runs{0};
  EXPECT_THROW(CallMethodAsync([&](TZRObject *) { ++runs; }, new TContext(&freed), counter, "", 0, true),
               EZRThreadPoolShutDown);
  EXPECT_EQ(counter->GetCallCount(), 0);
  EXPECT_EQ(counter->Queued(), 1);
  EXPECT_EQ(counter->Ended(), 1);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(GetPendingWorkItemCount(), 0);

  // A caller that counted the call itself gets the end it expects as well.
  counter->CallQueued();
  EXPECT_THROW(CallMethodAsync([&](TZRObject *) { ++runs; }, nullptr, counter, "", 0, false), EZRThreadPoolShutDown);
  EXPECT_EQ(counter->GetCallCount(), 0);
  EXPECT_EQ(runs.load(), 0);
}

// A call whose queueing cannot allocate raises: its context is freed, the counter ends where it began (also
// one the caller counted the call on itself), no work item is left pending, and the method never runs. In
// each form, whichever allocation fails.
// Counts its runs.
class TCountingProcessor : public TZRAsyncProcessor {
public:
  explicit TCountingProcessor(std::atomic<int> *ARuns) : FRuns(ARuns) {}
  void AsyncProcess() override { ++*FRuns; }

private:
  std::atomic<int> *FRuns;
};

TEST_F(AsyncCall, AQueueingThatCannotAllocateLeavesNothingBehind) {
  std::atomic<int> freed{0}, made{0}, runs{0};
  // What a call takes is made before the failures begin; a form that takes no context frees it.
  struct TTaken {
    TContext *Context;
    ZRPtr<IZRAsyncProcessor> Processor;
  };
  const struct {
    const char *Form;
    std::function<void(const ZRPtr<IZRAsyncMethodCounter> &, bool, TTaken &)> Call;
  } forms[] = {
      {"object context",
       [&](auto &ACounter, bool AInc, TTaken &ATaken) {
         CallMethodAsync([&](TZRObject *) { ++runs; }, std::exchange(ATaken.Context, nullptr), ACounter, "", 0, AInc);
       }},
      {"interface context",
       [&](auto &ACounter, bool AInc, TTaken &) {
         CallMethodAsync(TZRAsyncMethodInterface([&](const ZRPtr<IInterface> &) { ++runs; }), ZRPtr<IInterface>(),
                         ACounter, "", 0, AInc);
       }},
      {"processor",
       [&](auto &ACounter, bool AInc, TTaken &ATaken) { CallMethodAsync(ATaken.Processor, ACounter, "", 0, AInc); }},
  };
  for (const auto &form : forms)
    for (bool incCounter : {true, false}) {
      SCOPED_TRACE(std::string(form.Form) + (incCounter ? ", counted by the call" : ", counted before"));
      runs = 0;
      int raisedRuns = 0, completedRuns = 0; // a failure may also be absorbed, and the call then goes through
      ZRPtr<TestCallCounter> counter(new TestCallCounter());
      test_support::ForEachAllocationFailure([&](uint64_t n) {
        if (!incCounter) counter->CallQueued();
        TTaken taken{new TContext(&freed), ZRPtr<IZRAsyncProcessor>(new TCountingProcessor(&runs))};
        ++made;
        bool raised = false, hit;
        {
          test_support::TFailNthAllocation f(n);
          try {
            form.Call(counter, incCounter, taken);
          } catch (const std::exception &) {
            raised = true;
          }
          hit = f.Hit();
        }
        delete taken.Context; // a form that took none
        if (raised) {
          ++raisedRuns;
          // Once the calls that went through before have ended, nothing is left counted, pending or unfreed.
          EXPECT_TRUE(HoldsSoon([&] { return counter->GetCallCount() == 0; })) << n;
          EXPECT_TRUE(HoldsSoon([&] { return freed.load() == made.load() && GetPendingWorkItemCount() == 0; })) << n;
        } else {
          ++completedRuns;
        }
        return hit;
      });
      EXPECT_GT(raisedRuns, 0);
      counter->WaitForNoCalls(INFINITE); // the calls that went through have ended, each once
      EXPECT_EQ(runs.load(), completedRuns);
      AwaitCondition([&] { return freed.load() == made.load(); });
    }
}

// A method that queues another call (calling back into the machinery that runs it) and then raises: both
// calls end, each context is freed once.
TEST_F(AsyncCall, AMethodMayQueueAnotherCallAndRaise) {
  TDebugLog log;
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  std::atomic<int> freed{0}, inner{0};
  CallMethodAsync(
      [&](TZRObject *) {
        CallMethodAsync([&](TZRObject *) { ++inner; }, new TContext(&freed), counter, "Inner", 0, true);
        throw Exception("outer broke");
      },
      new TContext(&freed), counter, "Outer", 0, true);
  counter->WaitForEnded(2);
  EXPECT_EQ(inner.load(), 1);
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(log.Count("outer broke"), 1);
}

// The watchdog of a call runs from its queueing and stops as the call begins.
TEST_F(AsyncCall, TheStartWatchdogRunsUntilTheCallBegins) {
  static ZRPtr<IZRWatchdogItem> item;
  static bool startedWhenMade;
  item = nullptr;
  startedWhenMade = false;
  gCallMethodAsyncWatchdogMade = [](IZRWatchdog *AWatchdog) {
    item = dynamic_cast<TZRWatchdog *>(AWatchdog)->Item();
    startedWhenMade = item->GetStarted();
  };
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  bool startedInCall = true;
  CallMethodAsync([&](TZRObject *) { startedInCall = item->GetStarted(); }, nullptr, counter, "Watched", 0,
                  true);
  gCallMethodAsyncWatchdogMade = nullptr;
  counter->WaitForEnded(1);
  ASSERT_TRUE(item);
  EXPECT_TRUE(startedWhenMade);
  EXPECT_FALSE(startedInCall);
  item = nullptr;
}

// A routine that raises still leaves the running count as it found it.
TEST_F(AsyncCall, ARoutineThatRaisesIsNoLongerCountedAsRunning) {
  TEvent ran;
  QueueUserWorkItem(
      [](void *AContext) -> DWORD {
        static_cast<TEvent *>(AContext)->Set();
        throw Exception("routine broke");
      },
      &ran, 0);
  ran.Wait();
  EXPECT_TRUE(HoldsSoon([] { return GetRunningWorkItemCount() == 0; })) << GetRunningWorkItemCount();
}

TEST_F(AsyncCall, QueueUserWorkItemRunsTheRoutineWithItsContext) {
  struct TArg {
    TEvent Done;
    DWORD Thread = 0;
  } arg;
  EXPECT_TRUE(QueueUserWorkItem(
      [](void *AContext) -> DWORD {
        auto *a = static_cast<TArg *>(AContext);
        a->Thread = GetCurrentThreadId();
        a->Done.Set();
        return 7;
      },
      &arg, 0));
  arg.Done.Wait();
  EXPECT_NE(arg.Thread, GetCurrentThreadId());
}

} // namespace

} // namespace async_call_test
