#include <gtest/gtest.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ZRClassesSettings.h"
#include "runtime/ZRSyncObjs.h"

namespace {

template <class F> bool OnOtherThread(F f) {
  bool r = false;
  std::thread([&] { r = f(); }).join();
  return r;
}

TEST(Locks, TryEnterFollowsRecursionRules) {
  ZRPtr<IZRNonRecursiveCriticalSection> nr = MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
  ASSERT_TRUE(nr->TryEnter());
  EXPECT_FALSE(nr->TryEnter()); // no recursion, even for the holder
  nr->Leave();
  EXPECT_TRUE(nr->TryEnter());
  nr->Leave();

  ZRPtr<ICriticalSection> cs = MakeZR<ICriticalSection, TCriticalSection>();
  cs->Enter();
  EXPECT_TRUE(cs->TryEnter()); // recursive for the holder
  EXPECT_FALSE(OnOtherThread([&] { return cs->TryEnter(); }));
  cs->Leave();
  cs->Leave();
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = cs->TryEnter();
    if (ok) cs->Leave();
    return ok;
  }));
}

TEST(Locks, UnlimitedReadersAreNeverExcluded) {
  ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> s =
      MakeZR<IZRUnlimitedReadExclusiveWriteSynchronizer, TZRUnlimitedReadExclusiveWriteSynchronizer>();
  s->BeginWrite();
  EXPECT_TRUE(OnOtherThread([&] {
    s->BeginRead(); // returns at once
    s->EndRead();
    return !s->TryBeginWrite();
  }));
  s->EndWrite();
}

TEST(Locks, PlainCriticalSectionReportsNoDiagnostics) {
  auto *raw = new TZRCriticalSection();
  ZRPtr<IZRCriticalSection> cs(raw);
  size_t registered = TZRCriticalSection::RegisteredCount();
  TThreadMethod enter, leave;
  cs->GetSynchMethods(enter, leave);
  enter();
  EXPECT_FALSE(cs->IsLocked()); // the holder may enter again
  EXPECT_TRUE(OnOtherThread([&] { return cs->IsLocked(); }));
  EXPECT_EQ(cs->LockCount(), 0);
  EXPECT_EQ(cs->LockTimeInSec(), -1);
  EXPECT_EQ(cs->LockingThreadID(), 0u);
  leave();
  EXPECT_FALSE(OnOtherThread([&] { return cs->IsLocked(); }));
  EXPECT_EQ(TZRCriticalSection::RegisteredCount(), registered);
  {
    ZRPtr<IZRCriticalSection> logged = MakeZR<IZRCriticalSection, TZRCriticalSection>(CSFlag(csLogCollision));
    EXPECT_EQ(TZRCriticalSection::RegisteredCount(), registered + 1);
    TThreadMethod e2, l2;
    logged->GetSynchMethods(e2, l2);
    e2();
    e2();
    EXPECT_EQ(logged->LockCount(), 2);
    l2();
    l2();
  }
  EXPECT_EQ(TZRCriticalSection::RegisteredCount(), registered);
}

TEST(Locks, CriticalSectionExcludesAcrossThreads) {
  ZRPtr<IZRCriticalSection> cs = MakeZR<IZRCriticalSection, TZRCriticalSection>();
  ZRPtr<IZRNonRecursiveCriticalSection> nr = MakeZR<IZRNonRecursiveCriticalSection, TZRNonRecursiveCriticalSection>();
  TThreadMethod enter, leave, nrEnter, nrLeave;
  cs->GetSynchMethods(enter, leave);
  nr->GetSynchMethods(nrEnter, nrLeave);
  int64_t a = 0, b = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        enter();
        ++a;
        leave();
        nrEnter();
        ++b;
        nrLeave();
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(a, 80000);
  EXPECT_EQ(b, 80000);
}

// The count wraps at its ends as the platform's interlocked calls do; the new value answered wraps with it
// (it overflowed, undefined behaviour, when worked out from the old value in signed arithmetic).
TEST(Interlocked, IncrementAndDecrementWrapAtTheEnds) {
  TZRInterlockedInteger i;
  i.Set(INT32_MAX);
  EXPECT_EQ(i.Increment(), INT32_MIN);
  EXPECT_EQ(i.Get(), INT32_MIN);
  EXPECT_EQ(i.Decrement(), INT32_MAX);
  EXPECT_EQ(i.Get(), INT32_MAX);
  TZRInterlockedCardinal c;
  EXPECT_EQ(c.Decrement(), UINT32_MAX);
  EXPECT_EQ(c.Increment(), 0u);
}

TEST(Interlocked, ResultsBeforeAndAfter) {
  TZRInterlockedInteger i;
  EXPECT_EQ(i.Increment(), 1);
  i.Set(0);
  EXPECT_EQ(i.Add(1), 0);
  EXPECT_EQ(i.Get(), 1);
  EXPECT_EQ(i.Decrement(), 0);
  i.Set(4);
  EXPECT_EQ(i.CompareExchange(5, 3), 4);
  EXPECT_EQ(i.Get(), 4);
  EXPECT_EQ(i.CompareExchange(5, 4), 4);
  EXPECT_EQ(i.Get(), 5);

  TZRInterlockedBoolean b;
  EXPECT_FALSE(b.SetTrue());
  EXPECT_TRUE(b.Get());
  EXPECT_TRUE(b.SetTrue());
  EXPECT_TRUE(b.Reset());
  EXPECT_TRUE(!b);

  TZRInterlockedCardinal c;
  EXPECT_EQ(c.Decrement(), 0xFFFFFFFFu);
}

TEST(Interlocked, ValueExchangesAndReentrantLock) {
  ZRPtr<IZRInterlockedValue<std::string>> v =
      MakeZR<IZRInterlockedValue<std::string>, TZRInterlockedValue<std::string>>(std::string("a"));
  EXPECT_EQ(v->CompareExchange("b", "a"), "a");
  EXPECT_EQ(v->GetValue(), "b");
  v->SetValue("c");
  EXPECT_EQ(v->CompareExchange("b", "a"), "c");
  EXPECT_EQ(v->GetValue(), "c");
  v->SetValue("x");
  EXPECT_EQ(v->Clear(), "x");
  EXPECT_TRUE(v->GetIsEmpty());

  v->Lock();
  v->Lock();
  EXPECT_EQ(v->GetValue(), ""); // no wait inside the owner's hold
  v->Unlock();
  v->Unlock();
  EXPECT_TRUE(OnOtherThread([&] {
    v->SetValue("other");
    return true;
  }));
  EXPECT_EQ(v->GetValue(), "other");

  // An Unlock from a thread that does not hold the value is refused and leaves the holder's count.
  v->Lock();
  v->Lock();
  EXPECT_TRUE(OnOtherThread([&] {
    try {
      v->Unlock();
      return false;
    } catch (const ESyncObjectException &) {
      return true;
    }
  }));
  v->Unlock();
  v->Unlock();
  EXPECT_THROW(v->Unlock(), ESyncObjectException);
  EXPECT_TRUE(OnOtherThread([&] {
    v->SetValue("free");
    return true;
  }));
}

// Runs AJob on a thread of its own and answers whether it ended within a generous deadline. A job that
// does not end is set free by AUnstick (run on this thread), so that the test fails instead of hanging.
bool EndsOnItsThread(const std::function<void()> &AJob, const std::function<void()> &AUnstick) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    AJob();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool ended = done.load();
  if (!ended) AUnstick();
  t.join();
  return ended;
}

// A value whose copy raises while gFailCopies is set.
std::atomic<bool> gFailCopies{false};
struct TFragile {
  int32_t V = 0;
  TFragile() = default;
  explicit TFragile(int32_t AV) : V(AV) {}
  TFragile(const TFragile &o) : V(o.V) {
    if (gFailCopies) throw std::bad_alloc();
  }
  TFragile &operator=(const TFragile &o) {
    if (gFailCopies) throw std::bad_alloc();
    V = o.V;
    return *this;
  }
  bool operator==(const TFragile &o) const { return V == o.V; }
};

// Every operation whose copy raises leaves the lock free: another thread gets the value at once after.
TEST(Interlocked, AnOperationWhoseCopyRaisesLeavesTheLockFree) {
  using TValue = TZRInterlockedValue<TFragile>;
  const std::vector<std::pair<const char *, std::function<void(TValue &)>>> ops{
      {"GetValue", [](TValue &v) { v.GetValue(); }},
      {"SetValue", [](TValue &v) { v.SetValue(TFragile(2)); }},
      {"Exchange", [](TValue &v) { v.Exchange(TFragile(2)); }},
      {"CompareExchange", [](TValue &v) { v.CompareExchange(TFragile(2), TFragile(1)); }},
      {"Clear", [](TValue &v) { v.Clear(); }},
  };
  for (const auto &[name, op] : ops) {
    SCOPED_TRACE(name);
    TValue *raw = new TValue(TFragile(1));
    ZRPtr<IZRInterlockedValue<TFragile>> value(raw);
    gFailCopies = true;
    EXPECT_THROW(op(*raw), std::bad_alloc);
    gFailCopies = false;
    int32_t seen = -1;
    EXPECT_TRUE(EndsOnItsThread([&] { seen = value->GetValue().V; }, [&] { value->Unlock(); }));
    EXPECT_EQ(seen, 1); // and the value is the one before the failed operation
  }
}

// The holder of a non-recursive section may destroy it, directly or as the lock of a synchronized value
// that goes inside its own section.
TEST(Locks, TheHolderOfANonRecursiveSectionMayDestroyIt) {
  {
    auto *raw = new TZRNonRecursiveCriticalSection();
    ZRPtr<IZRNonRecursiveCriticalSection> nr(raw);
    EXPECT_TRUE(EndsOnItsThread(
        [&] {
          nr->Enter();
          nr = nullptr;
        },
        [raw] { raw->Leave(); }));
  }
  {
    ZRPtr<IZRTSString> name(TZRInterfacedObject::Create<TZRTSString>(std::string(), stNRCS, "Name"));
    TThreadMethod beginRead, endRead, beginWrite, endWrite;
    name->GetSynchMethods(beginRead, endRead, beginWrite, endWrite);
    EXPECT_TRUE(EndsOnItsThread(
        [&] {
          beginWrite();
          name = nullptr;
        },
        [&] { endWrite(); }));
  }
}

TEST(Interlocked, ConcurrentCounting) {
  TZRInterlockedInteger i;
  ZRPtr<IZRInterlockedValue<std::string>> v =
      MakeZR<IZRInterlockedValue<std::string>, TZRInterlockedValue<std::string>>();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        i.Increment();
        v->Lock();
        v->SetValue(v->GetValue().size() < 5 ? v->GetValue() + "x" : std::string());
        v->Unlock();
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(i.Get(), 40000);
  EXPECT_LE(v->GetValue().size(), 5u);
}

} // namespace
