#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
