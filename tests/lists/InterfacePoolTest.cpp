// Pooled interface objects and interface pools. The threaded cases run under ThreadSanitizer as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lists/ZRInterfacePool.h"
#include "lists/ZRMem.h"

using ::testing::ElementsAre;

namespace {

class IProbe : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0F13AF1D-6831-4695-B234-9F70CBACA716}");
  virtual int Id() = 0;
};

struct TCounters {
  std::atomic<int> Created{0}, Destroyed{0}, Inits{0}, Clears{0};
  bool FailClear = false, FailInit = false;
  // ClearPoolObject takes and drops a reference to its own object.
  bool TouchSelfOnClear = false;
};

class TProbe : public TZRInterfacedPoolObject, public virtual IProbe {
public:
  TProbe(ZRPtr<IZRInterfacePool> APool, TCounters *ACounters, int AId)
      : TZRInterfacedPoolObject(std::move(APool)), FCounters(ACounters), FId(AId) {
    ++FCounters->Created;
    CountInConstructor = RefCount();
    // A reference taken and dropped inside the constructor must not free the object.
    ZRPtr<IProbe> self(this);
  }
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject, IProbe)
  int Id() override { return FId; }
  void InitPoolObject() override {
    ++FCounters->Inits;
    if (FCounters->FailInit) throw Exception("init");
  }
  void ClearPoolObject() override {
    ++FCounters->Clears;
    if (FCounters->TouchSelfOnClear) ZRPtr<IProbe> self(this);
    if (FCounters->FailClear) throw Exception("clear");
  }
  int32_t CountInConstructor = -1;

protected:
  ~TProbe() override { ++FCounters->Destroyed; }

private:
  TCounters *FCounters;
  int FId;
};

// Only Create finishes a pooled object: a plain new of one, even through a public constructor, does not
// compile, whatever constructors its class opens.
template <class T, class... A> concept PlainNewable = requires(A... AArgs) { new T(AArgs...); };
static_assert(!PlainNewable<TProbe, ZRPtr<IZRInterfacePool>, TCounters *, int>);
static_assert(!PlainNewable<TZRMem, ZRPtr<IZRMemPool>, int32_t>);
static_assert(!PlainNewable<TZRMem, ZRPtr<IZRMemPool>>);

// A pool of probes: an idle probe first, a new one bound to the pool otherwise.
class TProbePool : public TZRInterfacePool {
public:
  TProbePool(int32_t AMax, TCounters *ACounters) : TZRInterfacePool(GetDefaultZRHeap(), AMax), FCounters(ACounters) {}
  ZRPtr<IProbe> Get(bool AReInit = true) {
    if (TZRInterfacedPoolObject *o = AcquireObject(AReInit)) return ZRPtr<IProbe>(static_cast<TProbe *>(o));
    return ZRPtr<IProbe>(
        TZRInterfacedPoolObject::Create<TProbe>(ZRPtr<IZRInterfacePool>(this), FCounters, ++FNextId));
  }

private:
  TCounters *FCounters;
  std::atomic<int> FNextId{0};
};

class InterfacePool : public ::testing::Test {
protected:
  TCounters C;
  ZRPtr<TProbePool> MakePool(int32_t AMax) { return ZRPtr<TProbePool>(new TProbePool(AMax, &C)); }
  void TearDown() override {
    // Every object made is freed once its pool is shut down and the references are gone.
    for (auto &p : Pools) p->Shutdown();
    Pools.clear();
    EXPECT_EQ(C.Created.load(), C.Destroyed.load());
  }
  std::vector<ZRPtr<TProbePool>> Pools;
  ZRPtr<TProbePool> Track(ZRPtr<TProbePool> APool) {
    Pools.push_back(APool);
    return APool;
  }
};

TEST_F(InterfacePool, ConstructionEndsWithCountZeroAndAReleasedObjectIsReused) {
  auto pool = Track(MakePool(4));
  TProbe *raw = TZRInterfacedPoolObject::Create<TProbe>(ZRPtr<IZRInterfacePool>(pool), &C, 99);
  EXPECT_EQ(raw->CountInConstructor, 1);
  EXPECT_EQ(raw->RefCount(), 0);
  EXPECT_EQ(C.Inits.load(), 1);
  { ZRPtr<IProbe> ref(raw); }
  EXPECT_EQ(C.Clears.load(), 1);
  EXPECT_EQ(pool->IdleCount(), 1);
  ZRPtr<IInterface> again = pool->Acquire(true);
  EXPECT_EQ(again.Get(), static_cast<IInterface *>(raw));
  EXPECT_EQ(raw->RefCount(), 1);
  EXPECT_EQ(C.Inits.load(), 2);
  EXPECT_EQ(C.Destroyed.load(), 0);
}

TEST_F(InterfacePool, LastInFirstOut) {
  auto pool = Track(MakePool(8));
  ZRPtr<IProbe> a = pool->Get(), b = pool->Get(), c = pool->Get();
  a = nullptr;
  b = nullptr;
  c = nullptr;
  std::vector<int> order;
  std::vector<ZRPtr<IProbe>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(pool->Get());
    order.push_back(held.back()->Id());
  }
  EXPECT_THAT(order, ElementsAre(3, 2, 1));
  EXPECT_EQ(C.Created.load(), 3);
}

TEST_F(InterfacePool, BeyondItsLimitAReleasedObjectIsFreed) {
  auto pool = Track(MakePool(2));
  std::vector<ZRPtr<IProbe>> held{pool->Get(), pool->Get(), pool->Get()};
  held.clear();
  EXPECT_EQ(pool->IdleCount(), 2);
  EXPECT_EQ(C.Destroyed.load(), 1);
  EXPECT_EQ(C.Clears.load(), 4); // the refused one is cleared on return and once more when destroyed

  auto big = Track(MakePool(5000)); // the limit, not the 1,024 reserved at creation, counts
  std::vector<ZRPtr<IProbe>> many;
  for (int i = 0; i < 5001; ++i) many.push_back(big->Get());
  many.clear();
  EXPECT_EQ(big->IdleCount(), 5000);
  EXPECT_EQ(C.Destroyed.load(), 2);
}

TEST_F(InterfacePool, ShutdownFreesIdleObjectsAndEverythingReturnedLater) {
  auto pool = Track(MakePool(8));
  ZRPtr<IProbe> kept = pool->Get();
  pool->Get(); // returned at once: idle
  EXPECT_EQ(pool->IdleCount(), 1);
  pool->Shutdown();
  EXPECT_EQ(C.Destroyed.load(), 1);
  EXPECT_FALSE(pool->Acquire(true));
  kept = nullptr; // released into a shut-down pool: destroyed at once
  EXPECT_EQ(C.Destroyed.load(), 2);
  pool->Shutdown(); // a second call finds nothing
}

TEST_F(InterfacePool, AnObjectWithoutAPoolIsDestroyedByItsLastRelease) {
  ZRPtr<IProbe> p(TZRInterfacedPoolObject::Create<TProbe>(nullptr, &C, 1));
  p = nullptr;
  EXPECT_EQ(C.Destroyed.load(), 1);
}

// A reference that a hook takes and drops while its object is returned or destroyed must not return or
// destroy the object a second time.
TEST_F(InterfacePool, AReferenceTakenByClearPoolObjectDoesNotReturnTheObjectTwice) {
  C.TouchSelfOnClear = true;
  auto pool = Track(MakePool(8));
  pool->Get();
  EXPECT_EQ(pool->IdleCount(), 1);
  EXPECT_EQ(C.Clears.load(), 1);
  ZRPtr<IProbe> a = pool->Get(), b = pool->Get();
  EXPECT_NE(a.Get(), b.Get());

  ZRPtr<IProbe> lone(TZRInterfacedPoolObject::Create<TProbe>(nullptr, &C, 50));
  lone = nullptr;
  EXPECT_EQ(C.Destroyed.load(), 1);
}

TEST_F(InterfacePool, AcquireWithoutReInitialisation) {
  auto pool = Track(MakePool(8));
  pool->Get();
  int inits = C.Inits.load();
  EXPECT_EQ(C.Clears.load(), 1);
  ZRPtr<IProbe> p = pool->Get(false);
  EXPECT_EQ(C.Inits.load(), inits);
  EXPECT_EQ(C.Created.load(), 1);
}

TEST_F(InterfacePool, FailingHooksFreeTheObjectAndPropagate) {
  auto pool = Track(MakePool(8));
  ZRPtr<IProbe> p = pool->Get();
  C.FailClear = true;
  EXPECT_THROW(p.Reset(), Exception);
  C.FailClear = false;
  EXPECT_EQ(C.Destroyed.load(), 1);
  EXPECT_EQ(pool->IdleCount(), 0);

  pool->Get(); // idle now
  C.FailInit = true;
  EXPECT_THROW(pool->Get(), Exception);
  C.FailInit = false;
  EXPECT_EQ(C.Destroyed.load(), 2);
  EXPECT_EQ(pool->IdleCount(), 0);

  C.FailInit = true; // a new object whose set-up fails is destroyed too
  EXPECT_THROW(pool->Get(), Exception);
  C.FailInit = false;
  EXPECT_EQ(C.Destroyed.load(), C.Created.load());
}

TEST_F(InterfacePool, ObjectsTakenAndReturnedOnManyThreads) {
  auto pool = Track(MakePool(16));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ZRPtr<IProbe> a = pool->Get();
        ZRPtr<IProbe> b = pool->Get();
        if (a.Get() == b.Get()) ++wrong; // an object is handed to one taker at a time
        ZRPtr<IProbe> shared = a; // references on one object from several places
        a = nullptr;
        if (shared->Id() <= 0) ++wrong;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // New objects are made only while no idle one exists, so at most the 8 held at once ever exist.
  EXPECT_LE(C.Created.load(), 8);
  EXPECT_EQ(C.Destroyed.load(), 0);
  EXPECT_EQ(pool->IdleCount(), C.Created.load());
}

} // namespace
