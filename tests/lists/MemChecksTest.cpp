// Memory blocks under failed allocations, in each of their states, with sizes and counts at their bounds,
// on heaps that refuse or call back, and shared with threads that outlive their root, pool and heap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lists/ZRMem.h"
#include "tests/AllocFailure.h"

namespace mem_checks_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

uint8_t *Bytes(IZRMem &AMem) { return static_cast<uint8_t *>(AMem.GetMemory()); }

// ASize bytes holding AFirst, AFirst + 1, ...
ZRPtr<IZRMem> Counting(const ZRPtr<IZRMemPool> &APool, int32_t ASize, uint8_t AFirst = 0) {
  ZRPtr<IZRMem> m = APool->GetZRMem(ASize);
  for (int32_t i = 0; i < ASize; ++i) Bytes(*m)[i] = static_cast<uint8_t>(AFirst + i);
  return m;
}

// Size and bytes of a block, as text.
std::string Content(IZRMem &AMem) {
  std::string r = std::to_string(AMem.GetSize()) + ":";
  for (int32_t i = 0; i < AMem.GetSize(); ++i) r += std::to_string(Bytes(AMem)[i]) + ",";
  return r;
}

class TCountedHeap : public TZRHeap {
public:
  explicit TCountedHeap(std::atomic<bool> *ADestroyed) : TZRHeap(0), FDestroyed(ADestroyed) {}
  ~TCountedHeap() override { *FDestroyed = true; }

private:
  std::atomic<bool> *FDestroyed;
};

class MemChecks : public ::testing::Test {
protected:
  void SetUp() override {
    Heap = new TZRHeap(0);
    HeapRef = Heap;
    Pool = CreateZRMemPool(HeapRef, 8);
  }
  void TearDown() override {
    Pool->Shutdown();
    for (const auto &f : Files) std::remove(f.c_str());
  }
  std::string TempPath(const char *AName) {
    std::string p = ::testing::TempDir() + "memchecks_" + std::to_string(getpid()) + "_" + AName;
    Files.push_back(p);
    return p;
  }
  TZRHeap *Heap = nullptr;
  ZRPtr<IZRHeap> HeapRef;
  ZRPtr<IZRMemPool> Pool;
  std::vector<std::string> Files;
};

// ---- Failed allocations --------------------------------------------------------------------------------

TEST_F(MemChecks, FailedAllocationsChangeNothing) {
  std::string path = TempPath("load");
  Counting(Pool, 300, 7)->SaveToFile(path);

  ZRPtr<IZRMem> m = Counting(Pool, 16);
  const std::string before = Content(*m);
  auto unchanged = [&] {
    EXPECT_EQ(Content(*m), before);
    EXPECT_EQ(Heap->BlockCount(), 1u);
  };
  ExpectFailedAllocationsChangeNothing([&] { m->SetSize(4096); }, [&] {
    EXPECT_EQ(m->GetSize(), 16);
    EXPECT_EQ(Bytes(*m)[15], 15);
  });
  m->SetSize(16);
  ExpectFailedAllocationsChangeNothing([&] { m->LoadFromFile(path); }, unchanged);
  EXPECT_EQ(m->GetSize(), 300);
  m = Counting(Pool, 16);
  const uint8_t data[40] = {1, 2, 3};
  ExpectFailedAllocationsChangeNothing([&] { CopyToZRMem(m, data, 40); }, unchanged);
  EXPECT_EQ(m->GetSize(), 40);

  // A view loading a file writes into its root only once the whole file is read.
  ZRPtr<IZRMem> root = Counting(Pool, 600);
  ZRPtr<IZRMem> view = NewMappedZRMem(root, 100, 300);
  const std::string rootBefore = Content(*root);
  ExpectFailedAllocationsChangeNothing([&] { view->LoadFromFile(path); }, [&] { EXPECT_EQ(Content(*root), rootBefore); });
  EXPECT_EQ(Bytes(*root)[100], 7);
  view = nullptr;
  root = nullptr;

  // New blocks and views: a failure leaves no block taken and no bytes allocated.
  m = nullptr;
  const size_t blocks = Heap->BlockCount();
  ForEachAllocationFailure([&](uint64_t n) {
    TFailNthAllocation f(n);
    try {
      ZRPtr<IZRMem> fresh = Pool->GetZRMem(64);
      ZRPtr<IZRMem> mapped = NewMappedZRMem(fresh, 8, 8);
    } catch (const std::bad_alloc &) {
    } catch (const EOutOfMemory &) {
    }
    const bool hit = f.Hit();
    f.Disarm();
    EXPECT_EQ(Heap->BlockCount(), blocks) << "run " << n;
    return hit;
  });
  // Every idle block the pool kept from those runs is an empty heap block.
  std::vector<ZRPtr<IZRMem>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(Pool->GetZRMem());
  for (auto &b : idle) {
    EXPECT_EQ(b->GetSize(), 0);
    EXPECT_EQ(dynamic_cast<TZRMem *>(b.Get())->MemType(), mtHeapMem);
  }
}

// The output routine handed to the image library absorbs a failure: the block then holds either the whole
// output or nothing, never part of it, and the routine never raises.
TEST_F(MemChecks, TheWriteCallbackLeavesTheWholeOutputOrNothing) {
  const uint8_t data[48] = {9, 8, 7};
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    ZRPtr<IZRMem> m = Counting(Pool, 16);
    bool hit;
    {
      TFailNthAllocation f(n);
      EXPECT_NO_THROW(ZRMemWriteCallback(m.Get(), data, 48));
      hit = f.Hit();
    }
    if (hit)
      EXPECT_EQ(m->GetSize(), 0) << "run " << n;
    else
      EXPECT_EQ(Content(*m).substr(0, 9), "48:9,8,7,");
    return hit;
  });
  (void)failures; // the default heap fails only where malloc can be failed
}

// ---- States --------------------------------------------------------------------------------------------

// Every call on a block that is an empty heap block, a heap block with bytes, a view, a view whose root
// moved, or a block that went back to its pool and came out again.
TEST_F(MemChecks, EveryCallInEveryState) {
  enum class TState { Empty, Bytes, View, ViewOfMovedRoot, Reused };
  enum class TCall { Read, Grow, Shrink, Empty, Map, Buffer, SaveLoad, Return };
  struct TRow {
    TState State;
    TCall Call;
    int32_t Size;     // afterwards
    int First;        // first byte afterwards; -1: no memory; -2: not looked at
    TZRMemType Type;  // afterwards
  };
  // Heap blocks hold 0, 1, 2, ...; views show bytes 8.. of a 32-byte root holding 100, 101, ...
  const TRow rows[] = {
      {TState::Empty, TCall::Read, 0, -1, mtHeapMem},      {TState::Empty, TCall::Grow, 4, -2, mtHeapMem},
      {TState::Empty, TCall::Empty, 0, -1, mtHeapMem},     {TState::Empty, TCall::Map, 4, 52, mtMappedMem},
      {TState::Empty, TCall::Buffer, 0, -1, mtHeapMem},    {TState::Empty, TCall::SaveLoad, 0, -1, mtHeapMem},
      {TState::Empty, TCall::Return, 0, -1, mtHeapMem},    {TState::Bytes, TCall::Read, 16, 0, mtHeapMem},
      {TState::Bytes, TCall::Grow, 20, 0, mtHeapMem},      {TState::Bytes, TCall::Shrink, 4, 0, mtHeapMem},
      {TState::Bytes, TCall::Empty, 0, -1, mtHeapMem},     {TState::Bytes, TCall::Map, 4, 52, mtMappedMem},
      {TState::Bytes, TCall::Buffer, 16, 0, mtHeapMem},    {TState::Bytes, TCall::SaveLoad, 16, 0, mtHeapMem},
      {TState::Bytes, TCall::Return, 0, -1, mtHeapMem},    {TState::View, TCall::Read, 8, 108, mtMappedMem},
      {TState::View, TCall::Grow, 12, 108, mtMappedMem},   {TState::View, TCall::Shrink, 4, 108, mtMappedMem},
      {TState::View, TCall::Empty, 0, -2, mtMappedMem},    {TState::View, TCall::Map, 4, 52, mtMappedMem},
      {TState::View, TCall::Buffer, 8, 108, mtMappedMem},  {TState::View, TCall::SaveLoad, 8, 108, mtMappedMem},
      {TState::View, TCall::Return, 0, -1, mtHeapMem},     {TState::ViewOfMovedRoot, TCall::Read, 8, 108, mtMappedMem},
      {TState::ViewOfMovedRoot, TCall::Buffer, 8, 108, mtMappedMem},
      {TState::Reused, TCall::Read, 0, -1, mtHeapMem},     {TState::Reused, TCall::Grow, 4, -2, mtHeapMem},
  };
  std::string path = TempPath("state");
  for (const TRow &r : rows) {
    SCOPED_TRACE("state " + std::to_string(int(r.State)) + ", call " + std::to_string(int(r.Call)));
    ZRPtr<IZRMem> root = Counting(Pool, 32, 100);
    ZRPtr<IZRMem> other = Counting(Pool, 8, 50);
    ZRPtr<IZRMem> m;
    switch (r.State) {
    case TState::Empty: m = Pool->GetZRMem(); break;
    case TState::Bytes: m = Counting(Pool, 16); break;
    case TState::View:
    case TState::ViewOfMovedRoot:
      m = NewMappedZRMem(root, 8, 8);
      if (r.State == TState::ViewOfMovedRoot) root->SetSize(1 << 16); // the root's bytes move
      break;
    case TState::Reused: {
      IZRMem *first = Counting(Pool, 16).Get(); // released at once
      m = Pool->GetZRMem();
      EXPECT_EQ(m.Get(), first);
      break;
    }
    }
    IZRMem *object = m.Get();
    switch (r.Call) {
    case TCall::Read: break;
    case TCall::Grow: m->SetSize(m->GetSize() + 4); break;
    case TCall::Shrink: m->SetSize(4); break;
    case TCall::Empty: m->SetSize(0); break;
    case TCall::Map: m->Map(other, 2, 4); break;
    case TCall::Buffer: {
      PCZRMemBuffer b = m->GetMemBuffer();
      EXPECT_EQ(b, m->GetMemBuffer()); // the block's own descriptor, filled again
      EXPECT_EQ(b->FData, m->GetMemory());
      EXPECT_EQ(b->FSize, static_cast<uint64_t>(m->GetSize()));
      break;
    }
    case TCall::SaveLoad:
      m->SaveToFile(path);
      m->LoadFromFile(path);
      break;
    case TCall::Return:
      m = nullptr;
      m = Pool->GetZRMem();
      EXPECT_EQ(m.Get(), object); // last in, first out
      break;
    }
    EXPECT_EQ(m->GetSize(), r.Size);
    EXPECT_EQ(dynamic_cast<TZRMem *>(m.Get())->MemType(), r.Type);
    if (r.First == -1) EXPECT_EQ(m->GetMemory(), nullptr);
    if (r.First >= 0) EXPECT_EQ(Bytes(*m)[0], r.First);
    if (r.Type == mtMappedMem)
      EXPECT_EQ(Bytes(*m), Bytes(*(r.Call == TCall::Map ? other : root)) + (r.Call == TCall::Map ? 2 : 8));
    // A view shows the root's bytes where they are now, the same at every call.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->GetMemory(), m->GetData());
  }
}

// ---- Sizes and counts ----------------------------------------------------------------------------------

TEST_F(MemChecks, SizesAndCountsAtTheirBounds) {
  ZRPtr<IZRMem> m = Counting(Pool, 8);
  const std::string before = Content(*m);
  // A heap block: the heap refuses a negative size and the block stays as it was.
  for (int32_t size : {INT_MIN, -1}) {
    EXPECT_THROW(m->SetSize(size), EOutOfMemory) << size;
    EXPECT_THROW(CopyToZRMem(m, "x", size), EOutOfMemory) << size;
    EXPECT_EQ(Content(*m), before);
  }
  // The output routine takes a negative count as none.
  for (int32_t count : {INT_MIN, -1, 0}) {
    ZRPtr<IZRMem> out = Counting(Pool, 8);
    ZRMemWriteCallback(out.Get(), "x", count);
    EXPECT_EQ(out->GetSize(), 0) << count;
  }
  ZRMemWriteCallback(nullptr, "x", 1); // no block: nothing
  ZRPtr<IZRMem> one = Counting(Pool, 8);
  ZRMemWriteCallback(one.Get(), "x", 1);
  EXPECT_EQ(Content(*one), "1:120,");

  // A view: 0..(source size - offset); INT_MIN and INT_MAX are refused with the view unchanged.
  ZRPtr<IZRMem> root = Counting(Pool, 100);
  ZRPtr<IZRMem> view = NewMappedZRMem(root, 10, 20);
  for (int32_t size : {INT_MIN, -1, 91, INT_MAX}) {
    EXPECT_THROW(view->SetSize(size), EZRMem) << size;
    EXPECT_EQ(view->GetSize(), 20);
  }
  for (int32_t size : {0, 1, 90}) {
    view->SetSize(size);
    EXPECT_EQ(view->GetSize(), size);
  }
  for (auto [offset, count] : std::vector<std::pair<int32_t, int32_t>>{
           {INT_MIN, 1}, {1, INT_MIN}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {100, 1}, {101, 0}}) {
    EXPECT_THROW(NewMappedZRMem(root, offset, count), EZRMem) << offset << ", " << count;
  }
  EXPECT_EQ(NewMappedZRMem(root, 100, 0)->GetSize(), 0);

  // A view loads a file of another size by resizing itself within its source; one its source cannot hold
  // is refused with the view and the source unchanged.
  std::string small = TempPath("small"), big = TempPath("big");
  Counting(Pool, 30, 200)->SaveToFile(small);
  Counting(Pool, 91, 200)->SaveToFile(big);
  view->SetSize(20);
  view->LoadFromFile(small);
  EXPECT_EQ(view->GetSize(), 30);
  EXPECT_EQ(Bytes(*root)[10], 200);
  EXPECT_EQ(Bytes(*root)[39], 229);
  EXPECT_EQ(Bytes(*root)[40], 40);
  const std::string rootBefore = Content(*root);
  EXPECT_THROW(view->LoadFromFile(big), EZRMem);
  EXPECT_EQ(view->GetSize(), 30);
  EXPECT_EQ(Content(*root), rootBefore);

  // A block asked for with a refused size is not handed out; it goes back to its pool, empty.
  EXPECT_THROW(Pool->GetZRMem(-1), EOutOfMemory);
  EXPECT_EQ(Pool->GetZRMem()->GetSize(), 0);

  // The pool's limit.
  for (auto [limit, kept] : std::vector<std::pair<int32_t, int32_t>>{{INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {INT_MAX, 2}}) {
    ZRPtr<IZRMemPool> pool = CreateZRMemPool(HeapRef, limit);
    { std::vector<ZRPtr<IZRMem>> two{pool->GetZRMem(4), pool->GetZRMem(4)}; }
    EXPECT_EQ(dynamic_cast<TZRInterfacePool *>(pool.Get())->IdleCount(), kept) << limit;
    pool->Shutdown();
  }
}

// ---- Heaps that refuse or call back --------------------------------------------------------------------

// A heap given by the caller that raises: a block asked for, resized, loaded or written is left as it was.
// One that calls back into the block it works for finds it unchanged until the resize is over. (A heap is
// never handed the block itself, so one that drops the block would need a global; that case is left out.)
TEST_F(MemChecks, AHeapThatRaisesOrCallsBack) {
  class TPickyHeap : public TInterfacedObject, public virtual IZRHeap {
  public:
    ZR_INTERFACE_TABLE(TInterfacedObject, IZRHeap)
    bool Raise = false;
    std::function<void()> OnCall;
    void *AllocMem(int32_t ASize) override {
      Act();
      return GetDefaultZRHeap()->AllocMem(ASize);
    }
    void ReallocMem(void *&APtr, int32_t ANewSize) override {
      Act();
      GetDefaultZRHeap()->ReallocMem(APtr, ANewSize);
    }
    void FreeMem(void *APtr) override { GetDefaultZRHeap()->FreeMem(APtr); }

  private:
    void Act() {
      if (OnCall) OnCall();
      if (Raise) throw Exception("heap");
    }
  };
  auto *heap = new TPickyHeap();
  ZRPtr<IZRHeap> heapRef(heap);
  ZRPtr<IZRMemPool> pool = CreateZRMemPool(heapRef, 4);
  ZRPtr<IZRMem> m = Counting(pool, 8);
  std::string path = TempPath("picky");
  Counting(Pool, 20)->SaveToFile(path);
  const std::string before = Content(*m);

  heap->Raise = true;
  EXPECT_THROW(pool->GetZRMem(4), Exception);
  EXPECT_THROW(m->SetSize(64), Exception);
  EXPECT_THROW(m->LoadFromFile(path), Exception);
  EXPECT_THROW(CopyToZRMem(m, "abc", 3), Exception);
  EXPECT_EQ(Content(*m), before);
  heap->Raise = false;

  int32_t seen = -1;
  heap->OnCall = [&] { seen = m->GetSize(); };
  m->SetSize(64);
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(m->GetSize(), 64);
  EXPECT_EQ(Bytes(*m)[7], 7);
  heap->OnCall = nullptr;
  m = nullptr;
  pool->Shutdown();
}

// ---- Shared between threads ----------------------------------------------------------------------------

// Threads read through views of a root while the root, its pool (shut down) and its private heap are
// dropped by their creator: the views keep the bytes alive, and the heap goes with the last view.
TEST_F(MemChecks, ARootItsPoolAndHeapDroppedWhileThreadsHoldViews) {
  std::atomic<bool> heapDestroyed{false};
  ZRPtr<IZRHeap> heap(new TCountedHeap(&heapDestroyed));
  ZRPtr<IZRMemPool> pool = CreateZRMemPool(heap, 4);
  ZRPtr<IZRMem> root = Counting(pool, 256);
  std::atomic<int> started{0}, wrong{0};
  std::atomic<bool> dropped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t, view = NewMappedZRMem(root, 64 * t, 64)]() mutable {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int i = 0; i < 100 || (!dropped && std::chrono::steady_clock::now() < deadline); ++i) {
        if (Bytes(*view)[i % 64] != static_cast<uint8_t>(64 * t + i % 64)) ++wrong;
        ZRPtr<IZRMem> inner = NewMappedZRMem(view, 1, 8); // a view of the view: of the root
        if (Bytes(*inner)[0] != static_cast<uint8_t>(64 * t + 1)) ++wrong;
      }
    });
  while (started < 3) std::this_thread::yield();
  root = nullptr;
  pool->Shutdown();
  pool = nullptr;
  heap = nullptr;
  dropped = true;
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(heapDestroyed);
}

} // namespace mem_checks_test
