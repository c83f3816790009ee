// A nil at every public entry of the locks, the thread pool and asynchronous calls, and the base classes with
// their streams and the delayed-procedure thread that takes an interface, an object, a procedure or a buffer
// and uses it, at once or later: each row either gives the nil its documented meaning or refuses it with a
// clear error before anything changes. The watchdog unit has no such entry (names and times only). The
// program runs in the address-sanitizer tree, where a nil that is used shows as a fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRThreadPool.h"
#include "tests/NilRows.h"
#include "tests/runtime/ThreadTestSupport.h"

namespace runtime_nil_argument_test {
using nil_rows::RunRows;
using nil_rows::TRow;
using namespace thread_test;

// Waits on a state with a generous deadline.
template <class P> bool Within(P APredicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class TTarget : public TZRObject {
public:
  void Tick() { ++Ticks; }
  void Seen(TZRObject *AObject) { SawNil = AObject == nullptr; }
  void SeenInterface(const ZRPtr<IInterface> &AInterface) { SawNil = !AInterface; }
  void OnMessage(TMessage &) { ++Ticks; }
  std::atomic<int> Ticks{0};
  std::atomic<bool> SawNil{false};
};

TEST(RuntimeNilArguments, Locks) {
  RunRows({
      {"TZRUniversalSynchronizer constructor", "non-recursive section",
       [] { TZRUniversalSynchronizer s{ZRPtr<IZRNonRecursiveCriticalSection>()}; }, "TZRUniversalSynchronizer: lock is nil"},
      {"TZRUniversalSynchronizer constructor", "unlimited-read lock",
       [] { TZRUniversalSynchronizer s{ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer>()}; },
       "TZRUniversalSynchronizer: lock is nil"},
      {"TZRUniversalSynchronizer constructor", "critical section",
       [] { TZRUniversalSynchronizer s{ZRPtr<ICriticalSection>()}; }, "TZRUniversalSynchronizer: lock is nil"},
      {"TZRUniversalSynchronizer constructor", "diagnosable critical section",
       [] { TZRUniversalSynchronizer s{ZRPtr<IZRCriticalSection>()}; }, "TZRUniversalSynchronizer: lock is nil"},
      {"TZRUniversalSynchronizer constructor", "multiple-reader lock",
       [] { TZRUniversalSynchronizer s{ZRPtr<IZRMREWSynchronizer>()}; }, "TZRUniversalSynchronizer: lock is nil"},
      {"BindMethod", "object", [] { BindMethod<TTarget, &TTarget::Tick>(nullptr); }, "BindMethod: object is nil"},
      {"SetSyncStatsCounterForTesting", "counter",
       [] {
         SetSyncStatsCounterForTesting([]() -> int64_t { return 7; });
         EXPECT_EQ(ZRSyncStatsCounter(), 7);
         SetSyncStatsCounterForTesting(nullptr); // the performance counter again
         EXPECT_NE(ZRSyncStatsCounter(), 7);
       }},
      {"TZRInterlockedValue<interface> SetValue / CompareExchange", "interface",
       [] {
         ZRPtr<IZRInterlockedValue<ZRPtr<IInterface>>> v(new TZRInterlockedValue<ZRPtr<IInterface>>());
         ZRPtr<IInterface> some(new TInterfacedObject());
         v->SetValue(some);
         EXPECT_EQ(v->CompareExchange(nullptr, some), some);
         EXPECT_TRUE(v->GetIsEmpty()); // nil is the empty value
       }},
  });
}

TEST(RuntimeNilArguments, ThreadPool) {
  TZRThreadPool pool;
  RunRows({
      {"CreateTask (task procedure) / CreateTask (procedure)", "procedure",
       [&] {
         for (ZRPtr<IZRThreadPoolTask> task : {TZRThreadPool::CreateTask(TZRThreadPoolTaskProc(), "None"),
                                               TZRThreadPool::CreateTask(TProc(), "None")}) {
           EXPECT_FALSE(task->Cancel()); // holds no procedure to drop
           pool.DoQueueTask(task);       // runs nothing and finishes
           EXPECT_TRUE(task->WaitFor(10000));
         }
       }},
      {"DoQueueTask", "task",
       [&] {
         // Every worker back on the idle stack first (a finished task's worker returns after its finish).
         EXPECT_TRUE(Within([&] { return pool.IdleCount() == pool.ThreadCount(); }));
         const int32_t idle = pool.IdleCount();
         pool.DoQueueTask(nullptr); // a worker wakes, runs nothing and goes back to the idle stack
         EXPECT_TRUE(Within([&] { return pool.IdleCount() == idle; }));
         EXPECT_EQ(pool.ThreadCount(), idle);
       }},
      {"QueueTask without the process-wide pool", "task",
       [] { EXPECT_THROW(TZRThreadPool::QueueTask(nullptr), EZRThreadPoolShutDown); }},
  });
}

// Records its own destruction, so a row sees that a refused call still freed the context it was given.
class TCountedContext : public TZRObject {
public:
  explicit TCountedContext(std::atomic<int> *AFreed) : FFreed(AFreed) {}
  ~TCountedContext() override { ++*FFreed; }

private:
  std::atomic<int> *FFreed;
};

TEST(RuntimeNilArguments, AsyncCalls) {
  InitializeZRThreadPoolUnit();
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  std::atomic<int> freed{0};
  TEvent ran;
  // Nothing of a refused call may be pending, counted or running afterwards.
  const auto nothingQueued = [&] {
    EXPECT_EQ(GetPendingWorkItemCount(), 0);
    EXPECT_EQ(counter->Queued(), 0);
    EXPECT_EQ(counter->Ended(), 0);
  };
  RunRows({
      {"QueueUserWorkItem", "routine", [&] { QueueUserWorkItem(nullptr, &ran, 0); }, "QueueUserWorkItem: no routine"},
      {"QueueUserWorkItemOrRun", "routine", [&] { QueueUserWorkItemOrRun(nullptr, &ran, 0); },
       "QueueUserWorkItemOrRun: no routine"},
      {"CallMethodAsync (object context)", "method",
       [&] {
         try {
           CallMethodAsync(TZRAsyncMethod(), new TCountedContext(&freed), counter, "", 0, true);
         } catch (...) {
           EXPECT_EQ(freed.load(), 1); // the context was the call's: it goes with the refusal
           nothingQueued();
           throw;
         }
       },
       "CallMethodAsync: no method"},
      {"CallMethodAsync (interface context)", "method",
       [&] {
         try {
           CallMethodAsync(TZRAsyncMethodInterface(), ZRPtr<IInterface>(new TInterfacedObject()), counter, "", 0, true);
         } catch (...) {
           nothingQueued();
           throw;
         }
       },
       "CallMethodAsync: no method"},
      {"QueueUserWorkItem / QueueUserWorkItemOrRun", "context",
       [&] {
         for (auto queue : {&QueueUserWorkItem, &QueueUserWorkItemOrRun}) {
           ResetEvent(ran.h);
           static std::atomic<bool> sawNil;
           sawNil = false;
           EXPECT_TRUE(queue(
               [](void *AContext) -> DWORD {
                 sawNil = AContext == nullptr;
                 return 0;
               },
               nullptr, 0));
           EXPECT_TRUE(Within([&] { return sawNil.load() && GetRunningWorkItemCount() == 0; }));
         }
       }},
      {"CallMethodAsync (object context, interface context)", "context, call counter",
       [&] {
         std::atomic<int> sawNil{0};
         CallMethodAsync([&](TZRObject *AContext) { sawNil += AContext == nullptr; }, nullptr, nullptr, "", 0, true);
         CallMethodAsync(TZRAsyncMethodInterface([&](const ZRPtr<IInterface> &AContext) { sawNil += !AContext; }),
                         ZRPtr<IInterface>(), nullptr, "", 0, true);
         EXPECT_TRUE(Within([&] { return sawNil.load() == 2 && GetRunningWorkItemCount() == 0; }));
       }},
  });
  FinalizeZRThreadPoolUnit();
}

TEST(RuntimeNilArguments, BaseClassesAndDelayedProcedures) {
  TTarget target;
  RunRows({
      {"BindProc", "object", [] { BindProc<&TTarget::Tick>(nullptr); }, "BindProc: object is nil"},
      {"ZRDispatchMessage", "object",
       [] {
         TMessage m;
         ZRDispatchMessage<TTarget>(nullptr, m, {{WM_USER, &TTarget::OnMessage}});
       },
       "ZRDispatchMessage: object is nil"},
      {"WaitForEvents", "event",
       [] {
         ZRPtr<IEvent> set(TZRInterfacedObject::Create<TZRInterfacedEvent>(true, true));
         EXPECT_FALSE(WaitForEvents({set, nullptr}, 0, false)); // a failure: no event answers
       }},
      {"MakeAnonimProc", "function", [] { MakeAnonimProc(nullptr)->Invoke(); }}, // does nothing
      {"TZRInterfacedEvent constructor", "security attributes",
       [] {
         ZRPtr<IEvent> e(TZRInterfacedObject::Create<TZRInterfacedEvent>(nullptr, true, true, "ignored"));
         EXPECT_EQ(e->WaitFor(0), wrSignaled);
       }},
      {"TZRDelayedProcItemID constructor (owned object)", "object",
       [] { EXPECT_FALSE(TZRDelayedProcItemID(static_cast<TZRObject *>(nullptr), otOwner).OwnsObject()); }},
      {"TZRStaticBufferStream constructor", "buffer of 4 bytes", [] { TZRStaticBufferStream s(nullptr, 4); },
       "TZRStaticBufferStream: buffer is nil"},
      {"TZRStaticBufferStream.SetBuffer", "buffer of 4 bytes",
       [] {
         char bytes[4] = {'a', 'b', 'c', 'd'};
         TZRStaticBufferStream s(bytes, 4);
         s.Seek(1, soFromBeginning);
         try {
           s.SetBuffer(nullptr, 4);
         } catch (...) {
           EXPECT_EQ(s.GetPosition(), 1); // still over the old buffer
           EXPECT_EQ(s.GetSize(), 4);
           throw;
         }
       },
       "TZRStaticBufferStream: buffer is nil"},
      {"TZRStaticBufferStream constructor / SetBuffer", "buffer of 0 bytes",
       [] {
         TZRStaticBufferStream s(nullptr, 0); // an empty stream
         char out[2];
         EXPECT_EQ(s.Read(out, 2), 0);
         EXPECT_THROW(s.Write("ab", 2), TZRStaticBufferStream::EZRStaticBufferStream);
       }},
  });

  // Each stream with content: a Read into or a Write from a nil buffer is refused with the content and the
  // position unchanged; with nothing to copy (a count of 0, or at the end) a nil buffer does nothing.
  char fixed[4] = {'a', 'b', 'c', 'd'};
  TZRStaticBufferStream fixedStream(fixed, 4);
  TZRStringStream stringStream("abcd");
  TZRByteStream byteStream;
  byteStream.Write("abcd", 4);
  for (TStream *stream : {static_cast<TStream *>(&fixedStream), static_cast<TStream *>(&stringStream),
                          static_cast<TStream *>(&byteStream)}) {
    stream->Seek(1, soFromBeginning);
    const auto unchanged = [stream] {
      EXPECT_EQ(stream->GetPosition(), 1);
      EXPECT_EQ(stream->GetSize(), 4);
      std::string content(4, ' ');
      stream->Seek(0, soFromBeginning);
      stream->Read(content.data(), 4);
      stream->Seek(1, soFromBeginning);
      EXPECT_EQ(content, "abcd");
    };
    RunRows({
        {"Read", "buffer",
         [&] {
           try {
             stream->Read(nullptr, 2);
           } catch (...) {
             unchanged();
             throw;
           }
         },
         "Read: buffer is nil"},
        {"Write", "buffer",
         [&] {
           try {
             stream->Write(nullptr, 2);
           } catch (...) {
             unchanged();
             throw;
           }
         },
         "Write: buffer is nil"},
        {"Read / Write of 0 bytes, Read at the end", "buffer",
         [&] {
           EXPECT_EQ(stream->Read(nullptr, 0), 0);
           EXPECT_EQ(stream->Write(nullptr, 0), 0);
           stream->Seek(0, soFromEnd);
           EXPECT_EQ(stream->Read(nullptr, 2), 0);
           stream->Seek(1, soFromBeginning);
           unchanged();
         }},
    });
  }

  // The delayed thread: what each nil does when its entry falls due (nothing is left queued after).
  TThreadPtr<TZRDelayedProcessThread> thread(TThread::Create<TZRDelayedProcessThread>("Nil", false));
  ZRPtr<TestCallCounter> counter(new TestCallCounter());
  const auto due = [&](int AEnded) { counter->WaitForEnded(AEnded); };
  RunRows({
      {"AddStaticProc / RemoveStaticProc(s)", "procedure",
       [&] {
         EXPECT_FALSE(thread->AddStaticProc(0, nullptr, counter));
         EXPECT_FALSE(thread->RemoveStaticProc(nullptr));
         EXPECT_FALSE(thread->RemoveStaticProcs(nullptr));
       }},
      {"AddProcEmpty", "routine",
       [&] {
         EXPECT_TRUE(thread->AddProcEmpty(0, TZRDelayedProcEmpty{nullptr, &target}, counter));
         due(1); // skipped when due
       }},
      {"AddAnonymProc", "closure",
       [&] {
         EXPECT_TRUE(thread->AddAnonymProc(0, nullptr, counter));
         due(2); // skipped when due
       }},
      {"AddProcObject (owned)", "object",
       [&] {
         EXPECT_TRUE(thread->AddProcObject(0, BindProc<&TTarget::Seen>(&target), nullptr, otOwner, counter));
         due(3);
         EXPECT_TRUE(target.SawNil.exchange(false)); // the routine gets the nil; nothing is freed
       }},
      {"AddProcInterface", "interface",
       [&] {
         EXPECT_TRUE(thread->AddProcInterface(0, BindProc<&TTarget::SeenInterface>(&target), nullptr, counter));
         due(4);
         EXPECT_TRUE(target.SawNil.exchange(false));
       }},
      {"AddProcEmpty", "call counter",
       [&] {
         EXPECT_TRUE(thread->AddProcEmpty(0, BindProc<&TTarget::Tick>(&target), nullptr)); // counted by no one
         EXPECT_TRUE(Within([&] { return target.Ticks.load() == 1; }));
       }},
      {"RemoveMethodObjects / RemoveProcObject", "object",
       [&] {
         EXPECT_TRUE(thread->AddProcEmpty(1000000, TZRDelayedProcEmpty{nullptr, nullptr}));
         EXPECT_TRUE(thread->AddProcObject(1000000, BindProc<&TTarget::Seen>(&target), nullptr, otNotOwner));
         EXPECT_TRUE(thread->RemoveProcObject(BindProc<&TTarget::Seen>(&target), nullptr));
         EXPECT_TRUE(thread->RemoveMethodObjects(nullptr)); // the entry bound to no object
         EXPECT_FALSE(thread->RemoveMethodObjects(nullptr));
       }},
  });
  EXPECT_EQ(counter->Queued(), 4);
}

} // namespace runtime_nil_argument_test
