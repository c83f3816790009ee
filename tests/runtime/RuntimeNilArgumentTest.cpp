// A nil at every public entry of the locks, the thread pool and the base classes with the delayed-procedure
// thread that takes an interface, an object or a procedure and uses it, at once or later, of the memory
// streams that read or write a caller's buffer, and of the enumeration and set helpers that read a caller's
// variable: each row either
// gives the nil its documented meaning or refuses it with a clear error before anything changes. The
// watchdog unit has no such entry (names and times only). The program runs in the address-sanitizer tree,
// where a nil that is used shows as a fault.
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
#include "runtime/ZRSysUtilsEnv.h"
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

enum class TNilProbe : uint8_t { npFirst, npSecond };
} // namespace runtime_nil_argument_test
ZR_ENUM_TYPE_INFO(runtime_nil_argument_test::TNilProbe, npFirst, npSecond);
namespace runtime_nil_argument_test {

// The enumeration and set helpers read a caller's variable: with none they answer nothing and read nothing.
TEST(RuntimeNilArguments, EnumerationAndSetVariables) {
  const TZREnumTypeInfo &info = EnumTypeInfo<TNilProbe>();
  RunRows({
      {"GetOrdinalValue", "variable", [&] { GetOrdinalValue(info, nullptr); }, "GetOrdinalValue: no value given"},
      {"EnumToAnsiStr", "variable", [&] { EnumToAnsiStr(info, static_cast<const void *>(nullptr)); },
       "EnumToAnsiStr: no value given"},
      {"IsOrdinalInRange", "variable", [&] { IsOrdinalInRange(info, nullptr); }, "IsOrdinalInRange: no value given"},
      {"SetToStringArray", "set", [&] { SetToStringArray(info, nullptr); }, "SetToStringArray: no value given"},
  });
}

// The memory streams given no buffer to read into or write from (or the fixed-buffer stream no buffer at all):
// refused, with the position and the content as they were; a count of 0 or below needs no buffer.
TEST(RuntimeNilArguments, StreamBuffers) {
  char bytes[8] = "abcdefg";
  TZRStaticBufferStream fixed(bytes, 7);
  TZRStringStream text("abcdefg");
  TZRByteStream array(TZRArray<uint8_t>(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  const auto at2 = [](TStream &AStream) {
    AStream.Seek(2, soFromBeginning);
    return [&AStream] {
      EXPECT_EQ(AStream.GetPosition(), 2);
      EXPECT_EQ(AStream.GetSize(), 7);
    };
  };
  std::vector<TRow> rows;
  for (auto [name, stream] : {std::pair<const char *, TStream *>{"TZRStaticBufferStream", &fixed},
                              {"TZRStringStream", &text}, {"TZRByteStream", &array}}) {
    TStream &s = *stream;
    const std::string n = name;
    rows.push_back({name, "read buffer", [&s, at2] { const auto same = at2(s); s.Read(nullptr, 3); same(); }, n + ".Read: no buffer given"});
    rows.push_back({name, "write buffer", [&s, at2] { const auto same = at2(s); s.Write(nullptr, 3); same(); }, n + ".Write: no buffer given"});
    rows.push_back({name, "buffer of count 0",
                    [&s, at2] {
                      const auto same = at2(s);
                      EXPECT_EQ(s.Read(nullptr, 0), 0);
                      EXPECT_EQ(s.Write(nullptr, -1), -1);
                      same();
                    }});
  }
  rows.push_back({"TZRStaticBufferStream SetBuffer", "buffer",
                  [&] {
                    fixed.SetBuffer(nullptr, 0); // nothing to read or write
                    EXPECT_EQ(fixed.GetSize(), 0);
                    fixed.SetBuffer(bytes, 7);
                    const auto same = at2(fixed);
                    fixed.SetBuffer(nullptr, 4);
                    same();
                  },
                  "TZRStaticBufferStream.SetBuffer: no buffer given"});
  rows.push_back({"TZRStaticBufferStream constructor", "buffer", [] { TZRStaticBufferStream s(nullptr, 4); },
                  "TZRStaticBufferStream.SetBuffer: no buffer given"});
  RunRows(rows);
  EXPECT_EQ(std::string(bytes), "abcdefg");
  EXPECT_THROW(TZRStaticBufferStream(bytes, -1), EArgumentOutOfRangeException); // a size below 0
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
  });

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
