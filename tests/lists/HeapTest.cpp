#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "lists/ZRHeap.h"
#include "tests/TestSupport.h"

namespace {

class HeapTest : public ::testing::TestWithParam<bool> {
protected:
  ZRPtr<IZRHeap> Heap() { return GetParam() ? CreateZRHeap(4096) : GetDefaultZRHeap(); }
};

TEST_P(HeapTest, ZeroSizesAndNull) {
  auto heap = Heap();
  EXPECT_EQ(heap->AllocMem(0), nullptr);
  heap->FreeMem(nullptr);
  void *p = nullptr;
  heap->ReallocMem(p, 16);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 16);
  heap->ReallocMem(p, 4096);
  EXPECT_EQ(static_cast<uint8_t *>(p)[15], 0xAB); // kept bytes survive a move
  heap->ReallocMem(p, 0);
  EXPECT_EQ(p, nullptr);
}

// A negative size is refused wherever it enters, and a block or stream never keeps one: a stream over a
// block of size -10 would clamp its position to -10 and write before the block.
TEST_P(HeapTest, NegativeSizesAreRefused) {
  auto heap = Heap();
  EXPECT_THROW(heap->AllocMem(-1), EOutOfMemory);
  void *p = heap->AllocMem(4);
  void *q = p;
  EXPECT_THROW(heap->ReallocMem(q, INT32_MIN), EOutOfMemory);
  EXPECT_EQ(q, p);
  heap->FreeMem(p);
  EXPECT_THROW(TZRHeapMem(heap, -1), EOutOfMemory);
  EXPECT_THROW(TZRHeapMemoryStream(heap, -10), EOutOfMemory);
  TZRHeapMemoryStream s(heap, 4);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  EXPECT_EQ(s.GetSize(), 4);
}

INSTANTIATE_TEST_SUITE_P(BothHeaps, HeapTest, ::testing::Bool());

TEST(PrivateHeap, ReleasesEveryBlockWithTheHeap) {
  auto *raw = new TZRHeap(1024);
  ZRPtr<IZRHeap> heap(raw);
  std::vector<void *> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(heap->AllocMem(64 + i));
  heap->FreeMem(blocks[10]);
  void *p = blocks[20];
  heap->ReallocMem(p, 100000);
  EXPECT_EQ(raw->BlockCount(), 99u);
  // Dropping the heap frees the 99 blocks still allocated (LeakSanitizer checks this in the ASan run).
}

TEST(PrivateHeap, RefusedRequestsAreLoggedAndRaise) {
  test_support::TDebugLog log;
  EXPECT_THROW(CreateZRHeap(-1), EOutOfMemory);
  auto *raw = new TZRHeap(0);
  ZRPtr<IZRHeap> heap(raw);
  raw->FailNextAllocationsForTesting(1);
  EXPECT_THROW(heap->AllocMem(10), EOutOfMemory);
  void *p = heap->AllocMem(8);
  memcpy(p, "12345678", 8);
  raw->FailNextAllocationsForTesting(1);
  void *q = p;
  EXPECT_THROW(heap->ReallocMem(q, 1 << 20), EOutOfMemory);
  EXPECT_EQ(q, p); // the old block stays valid
  EXPECT_EQ(memcmp(p, "12345678", 8), 0);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("HeapCreate(-1 bytes) failed. Error code: 87"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("HeapAlloc(10 bytes) failed. Error code: 8"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(".*HeapReAlloc\\([0-9A-F]{16}, 1048576 bytes\\) failed\\. Error code: 8"));
}

TEST(PrivateHeap, ConcurrentUseKeepsEveryBlocksContentsAndFreesThemAll) {
  auto *raw = new TZRHeap(0);
  ZRPtr<IZRHeap> heap(raw);
  constexpr int kThreads = 4, kRounds = 2000;
  // Each block is filled with a byte that names its thread and its round, so a block handed out twice or a
  // list entry damaged by two threads at once shows as a foreign byte.
  struct TBlock {
    uint8_t *Ptr;
    int32_t Size;
    uint8_t Fill;
  };
  auto holds = [](const TBlock &B) {
    return std::all_of(B.Ptr, B.Ptr + B.Size, [&](uint8_t AByte) { return AByte == B.Fill; });
  };
  std::vector<std::vector<TBlock>> kept(kThreads);
  std::vector<int> damaged(kThreads, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::vector<TBlock> &mine = kept[t];
      for (int i = 0; i < kRounds; ++i) {
        const int32_t size = 16 + (i * 7 + t * 13) % 200;
        TBlock b{static_cast<uint8_t *>(heap->AllocMem(size)), size, static_cast<uint8_t>(t * 64 + i % 64)};
        std::memset(b.Ptr, b.Fill, static_cast<size_t>(size));
        mine.push_back(b);
        if (i % 5 == 0) {
          // Grown in place or moved: the old bytes come along, the new ones are filled alike.
          TBlock &g = mine[mine.size() / 2];
          void *p = g.Ptr;
          heap->ReallocMem(p, g.Size + 300);
          g.Ptr = static_cast<uint8_t *>(p);
          if (!holds(g)) ++damaged[t];
          std::memset(g.Ptr + g.Size, g.Fill, 300);
          g.Size += 300;
        }
        if (i % 3 == 0) {
          if (!holds(mine.front())) ++damaged[t];
          heap->FreeMem(mine.front().Ptr);
          mine.erase(mine.begin());
        }
      }
    });
  for (auto &t : ts) t.join();

  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(damaged[t], 0) << "thread " << t;
    for (const TBlock &b : kept[t]) EXPECT_TRUE(holds(b)) << "thread " << t << ", fill " << int(b.Fill);
    total += kept[t].size();
  }
  EXPECT_EQ(total, size_t(kThreads) * (kRounds - (kRounds + 2) / 3));
  EXPECT_EQ(raw->BlockCount(), total);
  for (auto &mine : kept)
    for (const TBlock &b : mine) heap->FreeMem(b.Ptr);
  EXPECT_EQ(raw->BlockCount(), 0u);
}

TEST(DefaultHeap, OneInstanceForEveryThread) {
  ZRPtr<IZRHeap> a = GetDefaultZRHeap(), b;
  std::thread([&] { b = GetDefaultZRHeap(); }).join();
  EXPECT_EQ(a.Get(), b.Get());
}

TEST(HeapMem, MovesAndResizes) {
  ZRPtr<IZRHeap> heap = CreateZRHeap(0);
  TZRHeapMem m(heap, 8);
  EXPECT_EQ(m.FSize, 8);
  m.Realloc(8); // same size: nothing
  void *p = m.FPtr;
  TZRHeapMem n(std::move(m));
  EXPECT_EQ(n.FPtr, p);
  EXPECT_EQ(m.FPtr, nullptr);
  n.Realloc(0);
  EXPECT_EQ(n.FPtr, nullptr);
  EXPECT_EQ(n.FSize, 0);
  static_assert(!std::is_copy_constructible_v<TZRHeapMem>);
}

TEST(HeapMemoryStream, SeekReadWriteAndSize) {
  ZRPtr<IZRHeap> heap = CreateZRHeap(0);
  TZRHeapMemoryStream s(heap, 10);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Seek(5, soFromEnd), 10);
  EXPECT_EQ(s.Seek(-3, soFromBeginning), 0);
  EXPECT_EQ(s.Seek(4, 7), 0); // unknown origin leaves the position
  uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  s.WriteBuffer(data, 10);
  s.SetPosition(8);
  s.WriteBuffer("ABCD", 4);
  EXPECT_EQ(s.GetSize(), 12);
  s.SetPosition(6);
  uint8_t out[20];
  EXPECT_EQ(s.Read(out, 20), 6);
  EXPECT_EQ(memcmp(out, "\x06\x07" "ABCD", 6), 0);
  s.SetPosition(7);
  s.SetSize(3);
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetSize(10);
  s.SetPosition(7);
  s.SetSize(3);
  s.WriteBuffer("Z", 1); // written at the position SetSize moved back, not beyond the end
  EXPECT_EQ(s.GetSize(), 4);
  s.SetSize(3);

  TMemoryStream copy;
  s.SaveToStream(copy);
  EXPECT_EQ(copy.GetSize(), 3);

  TZRHeapMem released = s.ReleaseMem();
  EXPECT_EQ(released.FSize, 3);
  EXPECT_NE(released.FPtr, nullptr);
  EXPECT_EQ(released.FHeap.Get(), heap.Get());
  EXPECT_EQ(s.GetSize(), 0);
}

} // namespace
