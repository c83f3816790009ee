// Interface pools under failed allocations, in each of their states, at the bounds of their limit, with
// hooks that drop the pool, call back into it or raise, and destroyed while other threads still hold
// their objects (run under ThreadSanitizer as well).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lists/ZRInterfacePool.h"
#include "platform/win/DebugOutput.h"
#include "tests/AllocFailure.h"

namespace pool_checks_test {

using test_support::TFailNthAllocation;

struct THooks {
  std::function<void()> OnInit, OnClear;
  std::atomic<int> Created{0}, Destroyed{0}, Inits{0}, Clears{0};
};

class TItem : public TZRInterfacedPoolObject {
public:
  TItem(ZRPtr<IZRInterfacePool> APool, THooks *AHooks) : TZRInterfacedPoolObject(std::move(APool)), FHooks(AHooks) {
    ++FHooks->Created;
  }
  void InitPoolObject() override {
    ++FHooks->Inits;
    if (FHooks->OnInit) FHooks->OnInit();
  }
  void ClearPoolObject() override {
    ++FHooks->Clears;
    if (FHooks->OnClear) FHooks->OnClear();
  }

protected:
  ~TItem() override { ++FHooks->Destroyed; }

private:
  THooks *FHooks;
};

class TItemPool : public TZRInterfacePool {
public:
  TItemPool(int32_t AMax, THooks *AHooks, std::atomic<bool> *ADestroyed = nullptr)
      : TZRInterfacePool(GetDefaultZRHeap(), AMax), FHooks(AHooks), FDestroyed(ADestroyed) {}
  // An idle object, or a new one bound to this pool.
  ZRPtr<IInterface> Get(bool AReInit = true) {
    if (TZRInterfacedPoolObject *o = AcquireObject(AReInit)) return ZRPtr<IInterface>(static_cast<IInterface *>(o));
    return New();
  }
  ZRPtr<IInterface> New() {
    return ZRPtr<IInterface>(
        static_cast<IInterface *>(TZRInterfacedPoolObject::Create<TItem>(ZRPtr<IZRInterfacePool>(this), FHooks)));
  }

protected:
  ~TItemPool() override {
    if (FDestroyed) *FDestroyed = true;
  }

private:
  THooks *FHooks;
  std::atomic<bool> *FDestroyed;
};

// ---- Failed allocations --------------------------------------------------------------------------------

// Beyond the 1,024 objects it reserves room for, a pool's idle list grows when an object comes back. When
// that growth fails, the object is freed as if the pool were full: the release neither raises nor loses it.
TEST(PoolChecks, AReturnThatCannotGrowTheIdleListFreesTheObject) {
  THooks hooks;
  ZRPtr<TItemPool> pool(new TItemPool(2000, &hooks));
  std::vector<ZRPtr<IInterface>> held;
  for (int i = 0; i < 1025; ++i) held.push_back(pool->Get());
  for (int i = 0; i < 1024; ++i) held[static_cast<size_t>(i)] = nullptr;
  ASSERT_EQ(pool->IdleCount(), 1024);
  {
    TFailNthAllocation f(1);
    EXPECT_NO_THROW(held[1024].Reset());
    EXPECT_TRUE(f.Hit());
  }
  EXPECT_EQ(pool->IdleCount(), 1024);
  EXPECT_EQ(hooks.Destroyed.load(), 1);
  held.clear();
  pool->Shutdown();
  EXPECT_EQ(hooks.Destroyed.load(), hooks.Created.load());
}

// Making a pool or a new object whose allocation fails leaves the pool as it was and leaks nothing.
TEST(PoolChecks, FailedCreationsChangeNothing) {
  THooks hooks;
  test_support::ForEachAllocationFailure([&](uint64_t n) {
    TFailNthAllocation f(n);
    try {
      ZRPtr<TItemPool> pool(new TItemPool(4, &hooks));
      pool->Shutdown();
    } catch (const std::bad_alloc &) {
    }
    return f.Hit();
  });
  ZRPtr<TItemPool> pool(new TItemPool(4, &hooks));
  const uint64_t failures = test_support::ExpectFailedAllocationsChangeNothing(
      [&] { pool->Get(); }, [&] {
        EXPECT_EQ(pool->IdleCount(), 0);
        EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
      });
  EXPECT_GT(failures, 0u);
  EXPECT_EQ(pool->IdleCount(), 1); // the object that was made went back to the pool
  // Taking an idle object allocates nothing.
  {
    TFailNthAllocation f(1);
    ZRPtr<IInterface> again = pool->Get();
    EXPECT_FALSE(f.Hit());
  }
  pool->Shutdown();
  EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
}

// ---- States --------------------------------------------------------------------------------------------

// Every call in every state of a pool: running and empty, running with idle objects, full, shut down, shut
// down twice. Each row gives what the call returns and the idle objects, destructions and
// re-initialisations afterwards.
TEST(PoolChecks, EveryCallInEveryState) {
  enum class TState { Empty, Idle, Full, ShutDown, ShutDownTwice };
  enum class TCall { AcquireReInit, AcquireAsItIs, Return, Shutdown, IdleCount };
  struct TRow {
    TState State;
    TCall Call;
    bool Acquired;   // Acquire gave an object (the one returned last)
    int IdleAfter;   // idle objects afterwards
    int Destroyed;   // objects destroyed by the call
    int Inits;       // InitPoolObject calls by the call
  };
  const TRow rows[] = {
      {TState::Empty, TCall::AcquireReInit, false, 0, 0, 0},
      {TState::Empty, TCall::AcquireAsItIs, false, 0, 0, 0},
      {TState::Empty, TCall::Return, false, 1, 0, 0},
      {TState::Empty, TCall::Shutdown, false, 0, 0, 0},
      {TState::Empty, TCall::IdleCount, false, 0, 0, 0},
      {TState::Idle, TCall::AcquireReInit, true, 1, 0, 1},
      {TState::Idle, TCall::AcquireAsItIs, true, 1, 0, 0},
      {TState::Idle, TCall::Return, false, 3, 0, 0},
      {TState::Idle, TCall::Shutdown, false, 0, 2, 0},
      {TState::Idle, TCall::IdleCount, false, 2, 0, 0},
      {TState::Full, TCall::AcquireReInit, true, 2, 0, 1},
      {TState::Full, TCall::Return, false, 3, 1, 0}, // refused: freed
      {TState::Full, TCall::Shutdown, false, 0, 3, 0},
      {TState::ShutDown, TCall::AcquireReInit, false, 0, 0, 0},
      {TState::ShutDown, TCall::AcquireAsItIs, false, 0, 0, 0},
      {TState::ShutDown, TCall::Return, false, 0, 1, 0},
      {TState::ShutDown, TCall::Shutdown, false, 0, 0, 0},
      {TState::ShutDownTwice, TCall::Return, false, 0, 1, 0},
      {TState::ShutDownTwice, TCall::AcquireReInit, false, 0, 0, 0},
  };
  for (const TRow &r : rows) {
    SCOPED_TRACE("state " + std::to_string(int(r.State)) + ", call " + std::to_string(int(r.Call)));
    THooks hooks;
    // A limit of 3: "Idle" holds two idle objects, "Full" three (a fourth is refused).
    ZRPtr<TItemPool> pool(new TItemPool(3, &hooks));
    std::vector<ZRPtr<IInterface>> made;
    const int idleFirst = r.State == TState::Full ? 3 : (r.State == TState::Empty ? 0 : 2);
    for (int i = 0; i < idleFirst; ++i) made.push_back(pool->New());
    IInterface *last = made.empty() ? nullptr : made.back().Get();
    made.clear();
    if (r.State == TState::ShutDown || r.State == TState::ShutDownTwice) pool->Shutdown();
    if (r.State == TState::ShutDownTwice) pool->Shutdown();
    ZRPtr<IInterface> extra = r.Call == TCall::Return ? pool->New() : nullptr; // an object in use
    const int destroyed = hooks.Destroyed, inits = hooks.Inits;
    ZRPtr<IInterface> acquired;
    switch (r.Call) {
    case TCall::AcquireReInit: acquired = pool->Acquire(true); break;
    case TCall::AcquireAsItIs: acquired = pool->Acquire(false); break;
    case TCall::Return: extra = nullptr; break;
    case TCall::Shutdown: pool->Shutdown(); break;
    case TCall::IdleCount: EXPECT_EQ(pool->IdleCount(), idleFirst); break;
    }
    EXPECT_EQ(bool(acquired), r.Acquired);
    if (acquired) EXPECT_EQ(acquired.Get(), last); // last in, first out
    EXPECT_EQ(pool->IdleCount(), r.IdleAfter);
    EXPECT_EQ(hooks.Destroyed - destroyed, r.Destroyed);
    EXPECT_EQ(hooks.Inits - inits, r.Inits);
    acquired = nullptr;
    pool->Shutdown();
    EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
  }
}

// ---- Limits --------------------------------------------------------------------------------------------

TEST(PoolChecks, TheLimitAtItsBounds) {
  struct {
    int32_t Max;
    int Kept; // of three objects returned
  } rows[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {INT_MAX, 3}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.Max);
    THooks hooks;
    ZRPtr<TItemPool> pool(new TItemPool(r.Max, &hooks));
    EXPECT_EQ(pool->MaxCapacity(), r.Max);
    { std::vector<ZRPtr<IInterface>> three{pool->New(), pool->New(), pool->New()}; }
    EXPECT_EQ(pool->IdleCount(), r.Kept);
    EXPECT_EQ(hooks.Destroyed.load(), 3 - r.Kept);
    // Taking the kept objects four times in a row gives the same object back each time.
    if (r.Kept > 0) {
      IInterface *first = pool->Get().Get();
      for (int i = 0; i < 4; ++i) EXPECT_EQ(pool->Get().Get(), first);
    }
    pool->Shutdown();
    EXPECT_EQ(hooks.Destroyed.load(), hooks.Created.load());
  }
}

// ---- Hooks ---------------------------------------------------------------------------------------------

// ClearPoolObject and InitPoolObject that drop the last outside reference to the pool, call back into it, or
// raise: when an object goes back to the pool, when one is taken out, and when Shutdown frees the idle ones.
TEST(PoolChecks, HooksThatDropThePoolCallBackOrRaise) {
  enum class TAct { DropPool, CallBack, Raise };
  enum class TWhen { Return, Acquire, Shutdown };
  for (TWhen when : {TWhen::Return, TWhen::Acquire, TWhen::Shutdown})
    for (TAct act : {TAct::DropPool, TAct::CallBack, TAct::Raise}) {
      SCOPED_TRACE("when " + std::to_string(int(when)) + ", act " + std::to_string(int(act)));
      THooks hooks;
      std::atomic<bool> poolDestroyed{false};
      TItemPool *raw = new TItemPool(4, &hooks, &poolDestroyed);
      ZRPtr<TItemPool> holder(raw);
      bool armed = false;
      int idleSeen = -1;
      auto run = [&] {
        if (!armed) return;
        armed = false;
        switch (act) {
        case TAct::DropPool: holder = nullptr; break;
        case TAct::CallBack: idleSeen = raw->IdleCount(); break;
        case TAct::Raise: throw Exception("hook");
        }
      };
      (when == TWhen::Acquire ? hooks.OnInit : hooks.OnClear) = run;
      ZRPtr<IInterface> a = raw->New(), b = raw->New();
      b = nullptr; // one idle object
      bool raised = false;
      armed = true;
      try {
        switch (when) {
        case TWhen::Return: a = nullptr; break;
        case TWhen::Acquire: a = raw->Get(); break;
        case TWhen::Shutdown: raw->Shutdown(); break;
        }
      } catch (const Exception &) {
        raised = true;
      }
      EXPECT_FALSE(armed) << "the hook never ran";
      EXPECT_EQ(raised, act == TAct::Raise);
      if (act == TAct::CallBack) EXPECT_EQ(idleSeen, when == TWhen::Acquire ? 0 : (when == TWhen::Return ? 1 : 0));
      // A raising hook frees its object; the pool keeps nothing it could not set up or clear.
      if (act == TAct::Raise) EXPECT_EQ(hooks.Destroyed.load(), 1);
      // Whoever still holds the pool shuts it down; with every object gone, so is the pool.
      a = nullptr;
      if (!poolDestroyed) raw->Shutdown();
      holder = nullptr;
      EXPECT_TRUE(poolDestroyed);
      EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
    }
}

// A clearing hook that raises when the last reference goes where an exception cannot leave (a scope's end, an
// assignment over the reference, a container let go of): the object is freed all the same, the failure is
// logged instead of ending the process, and the pool goes on as before: it keeps and hands out objects.
TEST(PoolChecks, AClearThatRaisesWhereTheReleaseCannotRaiseIsLogged) {
  enum class TDrop { ScopeEnd, MoveAssign, CopyAssign, VectorCleared };
  enum class TPool { Room, Full, ShutDown, None };
  for (TDrop drop : {TDrop::ScopeEnd, TDrop::MoveAssign, TDrop::CopyAssign, TDrop::VectorCleared})
    for (TPool kind : {TPool::Room, TPool::Full, TPool::ShutDown, TPool::None}) {
      SCOPED_TRACE("drop " + std::to_string(int(drop)) + ", pool " + std::to_string(int(kind)));
      THooks hooks;
      ZRPtr<TItemPool> pool(new TItemPool(kind == TPool::Full ? 0 : 4, &hooks));
      if (kind == TPool::ShutDown) pool->Shutdown();
      std::vector<std::string> lines;
      const TDebugOutputSink previous =
          SetDebugOutputSink([&](std::string_view ALine) { lines.emplace_back(ALine); });
      bool armed = true;
      hooks.OnClear = [&] {
        if (std::exchange(armed, false)) throw Exception("clear failed");
      };
      {
        ZRPtr<IInterface> other = kind == TPool::ShutDown ? nullptr : pool->New();
        ZRPtr<IInterface> object =
            kind == TPool::None
                ? ZRPtr<IInterface>(static_cast<IInterface *>(TZRInterfacedPoolObject::Create<TItem>(nullptr, &hooks)))
                : pool->New();
        std::vector<ZRPtr<IInterface>> held;
        switch (drop) {
        case TDrop::ScopeEnd: break;
        case TDrop::MoveAssign: EXPECT_NO_THROW(object = std::move(other)); break;
        case TDrop::CopyAssign: EXPECT_NO_THROW(object = other); break;
        case TDrop::VectorCleared:
          held.push_back(std::move(object));
          EXPECT_NO_THROW(held.clear());
          break;
        }
        if (drop != TDrop::ScopeEnd) EXPECT_EQ(hooks.Destroyed.load(), 1);
      }
      SetDebugOutputSink(previous);
      EXPECT_FALSE(armed) << "the hook never raised";
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("clear failed"), std::string::npos) << lines[0];
      // The object that failed to clear is freed, never kept; the other went back as the pool's state says.
      const int kept = kind == TPool::Room || kind == TPool::None ? 1 : 0;
      EXPECT_EQ(pool->IdleCount(), kept);
      EXPECT_EQ(hooks.Created.load() - hooks.Destroyed.load(), kept);
      if (kind != TPool::ShutDown) {
        ZRPtr<IInterface> again = pool->Get();
        EXPECT_TRUE(again);
        again = nullptr;
        EXPECT_EQ(pool->IdleCount(), kind == TPool::Full ? 0 : 1);
      }
      pool->Shutdown();
      EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
    }
}

// An explicit Reset hands the same failure to its caller, the reference being dropped already.
TEST(PoolChecks, AResetHandsAClearingFailureToItsCaller) {
  THooks hooks;
  ZRPtr<TItemPool> pool(new TItemPool(4, &hooks));
  ZRPtr<IInterface> object = pool->New();
  hooks.OnClear = [] { throw Exception("clear failed"); };
  EXPECT_THROW(object.Reset(), Exception);
  hooks.OnClear = nullptr;
  EXPECT_FALSE(object);
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(hooks.Destroyed.load(), 1);
  pool->Shutdown();
}

// ---- Shared between threads ----------------------------------------------------------------------------

// Threads take, hold and return objects while the pool is shut down and its creator's reference dropped:
// every object is destroyed exactly once, and the pool goes with the last object or thread that held it.
TEST(PoolChecks, ShutDownAndDroppedWhileOtherThreadsHoldItsObjects) {
  THooks hooks;
  std::atomic<bool> poolDestroyed{false};
  ZRPtr<TItemPool> pool(new TItemPool(8, &hooks, &poolDestroyed));
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, mine = pool] {
      std::vector<ZRPtr<IInterface>> held;
      while (!stop) {
        held.push_back(mine->Get());
        if (held.size() > 3) held.erase(held.begin());
        ++rounds;
      }
      // The objects still held go back after the pool was shut down: each is destroyed at once.
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rounds < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  pool->Shutdown();
  pool = nullptr;
  const int at = rounds;
  while (rounds < at + 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  for (auto &th : threads) th.join();
  EXPECT_TRUE(poolDestroyed);
  EXPECT_EQ(hooks.Created.load(), hooks.Destroyed.load());
}

} // namespace pool_checks_test
