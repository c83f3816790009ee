// Data pools and the factory: reuse, capacity, shutdown, private heaps, and the holders of data pools.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/AllocFailure.h"
#include "tests/zrdata/ZRDataTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace pool_test {
using namespace zrdata_test;

namespace {

int32_t IdleCount(const ZRPtr<IZRDataPool> &APool) { return dynamic_cast<TZRInterfacePool *>(APool.Get())->IdleCount(); }

TEST(ZRDataPools, TheFactoryReusesReleasedContainers) {
  ZRPtr<IZRData> a = NewZRData();
  ZRPtr<IZRData> b = NewZRData();
  EXPECT_NE(a.Get(), b.Get());
  a->WriteInteger("x", 1);
  IZRData *raw = a.Get();
  a = nullptr;
  ZRPtr<IZRData> again = NewZRData();
  EXPECT_EQ(again.Get(), raw);
  EXPECT_EQ(again->GetCount(), 0);
  EXPECT_EQ(TZRData::FromInterface(again.Get())->Capacity(), 0);
  EXPECT_EQ(again->GetPool().Get(), TZRDataPool::GetDefaultPool().Get());
}

TEST(ZRDataPools, CapacityAndShutdown) {
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 4096);
  {
    TZRDataDynArray many;
    for (int i = 0; i < 4097; ++i) many.push_back(pool->GetZRData());
  }
  EXPECT_EQ(IdleCount(pool), 4096) << "one container beyond the capacity is freed";

  pool->Shutdown();
  EXPECT_EQ(IdleCount(pool), 0);
  ZRPtr<IZRData> late = pool->GetZRData();
  late->WriteInteger("still", 1);
  EXPECT_EQ(late->ReadInteger("still", 0), 1);
  late = nullptr;
  EXPECT_EQ(IdleCount(pool), 0) << "released after the shutdown: freed, not kept";
}

TEST(ZRDataPools, APoolKeepsItsContainersStorageOnItsHeap) {
  ZRPtr<IZRHeap> heap = CreateZRHeap(1 << 20);
  auto *arena = dynamic_cast<TZRHeap *>(heap.Get());
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(heap, 16);
  ZRPtr<IZRData> d = pool->GetZRData();
  const size_t before = arena->BlockCount();
  d->WriteInteger("a", 1);
  d->WriteRawData("r", B({1, 2, 3}));
  EXPECT_GT(arena->BlockCount(), before) << "item array and block contents";
  // Nested containers of a parse come from the parent's pool.
  d->LoadFromBytes(Stream({Item('@', "c", Stream({Item('X', "b", B({0, 9}))}))}));
  EXPECT_EQ(d->ReadZRData("c")->GetPool().Get(), pool.Get());
  EXPECT_EQ(d->ReadZRData("c")->ReadZRMem("b")->GetPool().Get(), pool->GetZRMemPool().Get());
  d = nullptr;
  EXPECT_EQ(arena->BlockCount(), before) << "a released container keeps nothing on the heap";
  pool->Shutdown();
}

// A pool of a caller's own making, not derived from the library's data pool, that counts what it hands out.
class TCallerPool : public TZRTypedPool<TZRData, IZRDataPool> {
public:
  explicit TCallerPool(ZRPtr<IZRHeap> AHeap)
      : TZRTypedPool(AHeap, 16), FMemPool(CreateZRMemPool(AHeap, 16)) {}
  ZRPtr<IZRData> GetZRData() override {
    ++FHandedOut;
    return ZRPtr<IZRData>(NewObject());
  }
  ZRPtr<IZRMemPool> GetZRMemPool() override { return FMemPool; }
  int FHandedOut = 0;

private:
  ZRPtr<IZRMemPool> FMemPool;
};

TEST(ZRDataPools, NestedContainersOfACallersOwnPoolComeFromIt) {
  auto *caller = new TCallerPool(GetDefaultZRHeap());
  ZRPtr<IZRDataPool> pool(caller);
  ZRPtr<IZRData> d = pool->GetZRData();
  const struct {
    const char *Name;
    std::function<ZRPtr<IZRData>()> Make;
  } cases[] = {
      {"write", [&] { return d->WriteZRData("w"); }},
      {"add", [&] { return d->AddZRData(); }},
      {"parse",
       [&] {
         d->LoadFromBytes(Stream({Item('@', "c", Stream({Item('@', "g", Stream({}))}))}));
         return d->ReadZRData("c")->ReadZRData("g");
       }},
      {"clone", [&] { return d->Clone(); }},
      {"extract", [&] { return d->ExtractData("c"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = caller->FHandedOut;
    ZRPtr<IZRData> nested = c.Make();
    EXPECT_EQ(nested->GetPool().Get(), pool.Get());
    EXPECT_GT(caller->FHandedOut, before);
  }
  d = nullptr;
  EXPECT_GT(IdleCount(pool), 0) << "released containers go back to the caller's pool";
  pool->Shutdown();
}

// A pool of the caller's whose containers live on a private heap but which hands out, when asked, containers
// of the default pool: copies into its containers are made on the default heap and moved over whole, also
// when the move itself cannot get memory.
class TLendingPool : public TZRTypedPool<TZRData, IZRDataPool> {
public:
  explicit TLendingPool(ZRPtr<IZRHeap> AHeap) : TZRTypedPool(AHeap, 4), FMemPool(CreateZRMemPool(AHeap, 4)) {}
  ZRPtr<IZRData> GetZRData() override { return NewZRData(); }
  ZRPtr<IZRMemPool> GetZRMemPool() override { return FMemPool; }
  // A container of this pool itself, on its heap.
  ZRPtr<IZRData> Own() { return ZRPtr<IZRData>(NewObject()); }

private:
  ZRPtr<IZRMemPool> FMemPool;
};

TEST(ZRDataPools, CopiesMadeOnAnotherHeapAreTakenOverWhole) {
  ZRPtr<IZRHeap> heap = CreateZRHeap(1 << 16);
  auto *lending = new TLendingPool(heap);
  ZRPtr<IZRDataPool> pool(lending);
  ZRPtr<IZRData> source = NewZRData();
  source->WriteString("s", std::string(100, 's'));
  source->WriteZRData("c")->AddInteger(1);
  const std::function<void(IZRData &)> copies[] = {
      [&](IZRData &d) { d.Assign(source); },
      [&](IZRData &d) { d.AppendDataFrom(source); },
  };
  for (size_t k = 0; k < std::size(copies); ++k) {
    ZRPtr<IZRData> d = lending->Own();
    d->WriteInteger("old", 1);
    const TBytes before = d->SaveToBytes();
    test_support::ExpectFailedAllocationsChangeNothing([&] { copies[k](*d); },
                                                       [&] { ASSERT_EQ(d->SaveToBytes(), before) << k; });
    ZRPtr<IZRData> expected = NewZRData();
    if (k == 1) expected->WriteInteger("old", 1);
    expected->AppendDataFrom(source);
    EXPECT_EQ(TreeDifference(*d, *expected), "") << k;
    EXPECT_EQ(d->GetPool().Get(), pool.Get()) << k;
    d->WriteInteger("after", 2); // the taken-over array grows on this container's heap
    EXPECT_EQ(d->ReadInteger("after", 0), 2) << k;
  }
  pool->Shutdown();
}

TEST(ZRDataPools, APoolKeepingItemArraysReusesThemButNeverTheData) {
  ZRPtr<IZRDataPool> pool = CreateZRDataPoolKeepingItems(GetDefaultZRHeap(), 16, 8);
  auto capacity = [](const ZRPtr<IZRData> &AData) { return TZRData::FromInterface(AData.Get())->Capacity(); };
  ZRPtr<IZRData> d = pool->GetZRData();
  for (int i = 0; i < 6; ++i) d->AddInteger(i);
  const int32_t grown = capacity(d);
  ASSERT_LE(grown, 8);
  IZRData *raw = d.Get();
  d = nullptr;
  d = pool->GetZRData();
  ASSERT_EQ(d.Get(), raw);
  EXPECT_EQ(d->GetCount(), 0);
  EXPECT_EQ(capacity(d), grown) << "the item array stays";
  d->AddInteger(1);
  d->Pack();
  d = nullptr;
  d = pool->GetZRData();
  EXPECT_FALSE(TZRData::FromInterface(d.Get())->IsPacked());
  EXPECT_EQ(d->GetCount(), 0);
  for (int i = 0; i < 20; ++i) d->AddInteger(i);
  d = nullptr;
  EXPECT_EQ(capacity(pool->GetZRData()), 0) << "an array above the limit goes";

  // A nested container that is still referred to is not reused by the next parse, and keeps its values.
  ZRPtr<IZRData> source = NewZRData();
  source->WriteZRData("c")->WriteString("s", "second sample's text, longer than the inline names");
  const TBytes second = source->SaveToBytes();
  ZRPtr<IZRData> parent = pool->GetZRData();
  parent->WriteZRData("c")->WriteString("s", "first");
  ZRPtr<IZRData> kept = parent->ReadZRData("c");
  parent = nullptr;
  for (int i = 0; i < 3; ++i) {
    ZRPtr<IZRData> next = pool->GetZRData();
    next->LoadFromBytes(second);
    EXPECT_NE(next->ReadZRData("c").Get(), kept.Get());
    EXPECT_EQ(next->ReadZRData("c")->ReadString("s", ""), "second sample's text, longer than the inline names");
    EXPECT_EQ(kept->ReadString("s", ""), "first");
    EXPECT_EQ(next->SaveToBytes(), second);
  }
  kept = nullptr;
  pool->Shutdown();
}

TEST(ZRDataPools, HoldersBringTheirOwnPrivateHeapAndKeepIt) {
  ZRPtr<IZRDataPoolPool> holders = TZRDataPoolPool::GetDefaultPool();
  EXPECT_EQ(holders.Get(), TZRDataPoolPool::GetDefaultPool().Get());
  ZRPtr<IZRDataPoolFromPool> holder = holders->GetZRDataPool();
  ZRPtr<IZRDataPool> pool = holder->GetPool();
  ASSERT_TRUE(pool);
  EXPECT_NE(dynamic_cast<TZRHeap *>(pool->GetHeap().Get()), nullptr) << "a private heap";
  EXPECT_NE(pool->GetHeap().Get(), GetDefaultZRHeap().Get());
  IZRDataPoolFromPool *raw = holder.Get();
  holder = nullptr;
  ZRPtr<IZRDataPoolFromPool> again = holders->GetZRDataPool();
  EXPECT_EQ(again.Get(), raw);
  EXPECT_EQ(again->GetPool().Get(), pool.Get()) << "a reused holder brings its data pool along";
}

TEST(ZRDataPools, ContainersAreTakenAndReleasedOnManyThreads) {
  ZRPtr<IZRDataPool> pool = CreateZRDataPool(GetDefaultZRHeap(), 8);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        ZRPtr<IZRData> d = pool->GetZRData();
        if (d->GetCount() != 0) wrong.fetch_add(1);
        d->WriteInteger("t", t);
        d->WriteZRData("n")->AddInteger(i);
        if (Parse(d->SaveToBytes())->ReadZRData("n")->ReadInteger(0) != i) wrong.fetch_add(1);
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(IdleCount(pool), 8);
  pool->Shutdown();
}

// The creator of a pool, a tree or a packed container shuts it down or lets go of it while another thread
// still uses it: the other thread's references keep everything it reaches alive, and the last reference,
// on whichever thread it goes, frees it.
TEST(ZRDataPools, WhatAnotherThreadStillUsesOutlivesItsCreatorsLastReference) {
  ZRPtr<IZRData> source = NewZRData();
  for (int i = 0; i < 200; ++i) source->WriteZRData(std::to_string(i))->AddInteger(i);
  const TBytes bytes = source->SaveToBytes();
  for (int round = 0; round < 20; ++round) {
    // A pool shut down and let go while the other thread takes and releases its containers.
    ZRPtr<IZRDataPool> pool = CreateZRDataPool(CreateZRHeap(1 << 16), 4);
    // A packed tree and a long chain whose middle the other thread holds.
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    ZRPtr<IZRData> packed = CreateZRDataFromStream(ms, pool, true, {});
    ZRPtr<IZRData> chain = pool->GetZRData();
    ZRPtr<IZRData> middle;
    {
      ZRPtr<IZRData> at = chain;
      for (int i = 0; i < 100; ++i) {
        at = at->WriteZRData("n");
        if (i == 50) middle = at;
      }
      at->WriteInteger("deepest", 1);
    }
    std::atomic<bool> using_{false};
    std::atomic<int> wrong{0};
    std::thread other([&wrong, &using_, p = pool, t = packed, m = std::move(middle)]() mutable {
      using_.store(true);
      for (int i = 0; i < 50; ++i) {
        ZRPtr<IZRData> d = p->GetZRData();
        if (d->GetCount() != 0) wrong.fetch_add(1);
        d->WriteString("s", std::string(100, 's'));
      }
      if (t->GetCount() != 200 || t->ReadZRData("199")->ReadInteger(0) != 199) wrong.fetch_add(1);
      ZRPtr<IZRData> at = m;
      int levels = 0;
      while (at->Exists("n")) {
        at = at->ReadZRData("n");
        ++levels;
      }
      if (levels != 49 || at->ReadInteger("deepest", 0) != 1) wrong.fetch_add(1);
      // The last references may go here.
      p = nullptr;
      t = nullptr;
      m = nullptr;
    });
    while (!using_.load()) std::this_thread::yield();
    pool->Shutdown();
    pool = nullptr;
    packed = nullptr;
    chain = nullptr;
    other.join();
    EXPECT_EQ(wrong.load(), 0) << round;
  }
}

} // namespace

} // namespace pool_test
