// Private heaps, heap blocks and heap memory streams: failed allocations (the heap's own test hook and the
// general one), every size, offset and count at its bounds, the failure procedure as a handler, the
// stream in each of its states, and heaps dropped while another thread still holds blocks of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lists/ZRHeap.h"
#include "tests/AllocFailure.h"

namespace heap_checks_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::TFailNthAllocation;

// A private heap that counts its own destruction.
class TCountedHeap : public TZRHeap {
public:
  TCountedHeap(std::atomic<bool> *ADestroyed) : TZRHeap(0), FDestroyed(ADestroyed) {}
  ~TCountedHeap() override { *FDestroyed = true; }

private:
  std::atomic<bool> *FDestroyed;
};

// ---- Failed allocations --------------------------------------------------------------------------------

// With the heap's own hook and with the general one (which fails malloc in the build without a sanitizer),
// a refused allocation or resize leaves every block, the stream's size and its position as they were.
TEST(HeapChecks, FailedAllocationsChangeNothing) {
  auto *raw = new TZRHeap(0);
  ZRPtr<IZRHeap> heap(raw);
  void *p = heap->AllocMem(8);
  memcpy(p, "01234567", 8);
  for (int own = 0; own < 2; ++own) {
    SCOPED_TRACE(own ? "the heap's own hook" : "the general hook");
    auto fail = [&](const std::function<void()> &AOp, const std::function<void()> &AUnchanged) {
      if (own) {
        raw->FailNextAllocationsForTesting(1);
        EXPECT_THROW(AOp(), EOutOfMemory);
        raw->FailNextAllocationsForTesting(0);
        AUnchanged();
      } else {
        ExpectFailedAllocationsChangeNothing(AOp, AUnchanged);
      }
    };
    void *q = p;
    auto heapUnchanged = [&] {
      EXPECT_EQ(q, p) << "a refused resize keeps the block";
      EXPECT_EQ(memcmp(p, "01234567", 8), 0);
      EXPECT_EQ(raw->BlockCount(), 1u);
    };
    fail([&] { heap->FreeMem(heap->AllocMem(16)); }, heapUnchanged);
    fail([&] { heap->ReallocMem(q, 1 << 16); }, heapUnchanged);
    if (!own) { // the general hook let the last run complete
      heap->ReallocMem(q, 8);
      p = q;
    }

    TZRHeapMem block(heap, 4);
    void *before = block.FPtr;
    if (own) {
      raw->FailNextAllocationsForTesting(1);
      EXPECT_THROW(block.Realloc(1 << 16), EOutOfMemory);
      EXPECT_EQ(block.FPtr, before);
      EXPECT_EQ(block.FSize, 4);
    } else {
      ExpectFailedAllocationsChangeNothing([&] { block.Realloc(1 << 16); }, [&] {
        EXPECT_EQ(block.FPtr, before);
        EXPECT_EQ(block.FSize, 4);
      });
    }

    TZRHeapMemoryStream s(heap, 4);
    s.WriteBuffer("abcd", 4);
    s.SetPosition(2);
    auto unchanged = [&] {
      EXPECT_EQ(s.GetSize(), 4);
      EXPECT_EQ(s.GetPosition(), 2);
      EXPECT_EQ(memcmp(s.HeapMem().FPtr, "abcd", 4), 0);
    };
    if (own) {
      raw->FailNextAllocationsForTesting(1);
      EXPECT_THROW(s.WriteBuffer("0123456789", 10), EOutOfMemory);
      unchanged();
      raw->FailNextAllocationsForTesting(1);
      EXPECT_THROW(s.SetSize(1 << 16), EOutOfMemory);
      unchanged();
    } else {
      ExpectFailedAllocationsChangeNothing([&] { s.SetSize(1 << 16); }, unchanged);
      s.SetSize(4);
      s.SetPosition(2);
      ExpectFailedAllocationsChangeNothing([&] { s.WriteBuffer("0123456789", 10); }, unchanged);
      EXPECT_EQ(s.GetSize(), 12);
    }
  }
  heap->FreeMem(p);
  EXPECT_EQ(raw->BlockCount(), 0u);
}

// ---- Sizes, offsets and counts -------------------------------------------------------------------------

TEST(HeapChecks, SizesAtTheirBounds) {
  // The initial size of a private heap: refused below 0.
  for (int32_t size : {INT_MIN, -1}) EXPECT_THROW(CreateZRHeap(size), EOutOfMemory) << size;
  for (int32_t size : {0, 1, INT_MAX}) EXPECT_NO_THROW(CreateZRHeap(size)) << size;

  for (bool priv : {true, false}) {
    SCOPED_TRACE(priv ? "private heap" : "default heap");
    ZRPtr<IZRHeap> heap = priv ? CreateZRHeap(0) : GetDefaultZRHeap();
    EXPECT_EQ(heap->AllocMem(0), nullptr);
    for (int32_t size : {INT_MIN, -1}) EXPECT_THROW(heap->AllocMem(size), EOutOfMemory) << size;
    void *one = heap->AllocMem(1);
    ASSERT_NE(one, nullptr);
    // Resizing: a refused size keeps the block; 0 frees it; nil allocates.
    void *p = one;
    for (int32_t size : {INT_MIN, -1}) {
      EXPECT_THROW(heap->ReallocMem(p, size), EOutOfMemory) << size;
      EXPECT_EQ(p, one);
    }
    heap->ReallocMem(p, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_THROW(heap->ReallocMem(p, -1), EOutOfMemory);
    EXPECT_EQ(p, nullptr);
    heap->ReallocMem(p, 0);
    EXPECT_EQ(p, nullptr);
    heap->ReallocMem(p, 1);
    EXPECT_NE(p, nullptr);
    heap->FreeMem(p);

    // Blocks bound to the heap: a refused size leaves the descriptor as it was.
    for (int32_t size : {INT_MIN, -1}) EXPECT_THROW(TZRHeapMem(heap, size), EOutOfMemory);
    TZRHeapMem block(heap, 0);
    EXPECT_EQ(block.FPtr, nullptr);
    block.Realloc(1);
    void *b = block.FPtr;
    EXPECT_THROW(block.Realloc(-1), EOutOfMemory);
    EXPECT_EQ(block.FPtr, b);
    EXPECT_EQ(block.FSize, 1);
  }
}

// Seek from each origin with offsets at their bounds: the position is clamped to 0..size, an unknown origin
// leaves it, and no offset overflows the computation.
TEST(HeapChecks, StreamSeekReadWriteAndSizeAtTheirBounds) {
  ZRPtr<IZRHeap> heap = CreateZRHeap(0);
  struct TSeek {
    int64_t Offset;
    uint16_t Origin;
    int64_t Position; // from position 4 of a 10-byte stream
  } seeks[] = {
      {0, soFromBeginning, 0},         {-1, soFromBeginning, 0},        {10, soFromBeginning, 10},
      {11, soFromBeginning, 10},       {INT64_MIN, soFromBeginning, 0}, {INT64_MAX, soFromBeginning, 10},
      {INT32_MIN, soFromBeginning, 0}, {INT32_MAX, soFromBeginning, 10}, {0, soFromCurrent, 4},
      {-4, soFromCurrent, 0},          {-5, soFromCurrent, 0},          {6, soFromCurrent, 10},
      {INT64_MIN, soFromCurrent, 0},   {INT64_MAX, soFromCurrent, 10},  {0, soFromEnd, 10},
      {-10, soFromEnd, 0},             {-11, soFromEnd, 0},             {1, soFromEnd, 10},
      {INT64_MIN, soFromEnd, 0},       {INT64_MAX, soFromEnd, 10},      {INT64_MAX, 3, 4},
      {1, 0xFFFF, 4},
  };
  for (const TSeek &k : seeks) {
    TZRHeapMemoryStream s(heap, 10);
    s.SetPosition(4);
    EXPECT_EQ(s.Seek(k.Offset, k.Origin), k.Position) << k.Offset << " from " << k.Origin;
    EXPECT_EQ(s.GetPosition(), k.Position);
    EXPECT_EQ(s.GetSize(), 10);
  }

  // Read and Write counts: a count of 0 or less moves nothing; a write that would end beyond 2^31 - 1 is
  // refused with nothing changed.
  TZRHeapMemoryStream s(heap, 10);
  memset(s.HeapMem().FPtr, 'x', 10);
  s.SetPosition(4);
  uint8_t buffer[16] = {};
  for (int32_t count : {INT_MIN, -1, 0}) {
    EXPECT_EQ(s.Read(buffer, count), 0) << count;
    EXPECT_EQ(s.Write(buffer, count), 0) << count;
    EXPECT_EQ(s.GetPosition(), 4);
    EXPECT_EQ(s.GetSize(), 10);
  }
  EXPECT_EQ(s.Read(buffer, INT_MAX), 6); // up to the end
  EXPECT_EQ(s.Read(buffer, 1), 0);
  EXPECT_EQ(s.GetPosition(), 10);
  s.SetPosition(1);
  EXPECT_THROW(s.Write(buffer, INT_MAX), EWriteError);
  EXPECT_EQ(s.GetPosition(), 1);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.Write(buffer, 1), 1);

  // SetSize: refused below 0 and beyond 2^31 - 1, with size and position kept.
  s.SetPosition(7);
  for (int64_t size : {int64_t(INT64_MIN), int64_t(-1), int64_t(INT32_MAX) + 1, int64_t(INT64_MAX)}) {
    EXPECT_THROW(s.SetSize(size), EStreamError) << size;
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetPosition(), 7);
  }
  s.SetSize(0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.HeapMem().FPtr, nullptr);
}

// ---- States --------------------------------------------------------------------------------------------

// Every call on a stream that is fresh, at its end, emptied by SetSize (0), or handed its block away with
// ReleaseMem; each row gives the result, the size and the position after it.
TEST(HeapChecks, EveryStreamCallInEveryState) {
  enum class TState { Fresh, AtEnd, Emptied, Released };
  struct TRow {
    TState State;
    std::string Call;
    int64_t Result, Size, Position;
  };
  const TRow rows[] = {
      {TState::Fresh, "Read 4", 4, 10, 4},       {TState::Fresh, "Write 4", 4, 10, 4},
      {TState::Fresh, "Seek -1 from end", 9, 10, 9}, {TState::Fresh, "SetSize 2", 0, 2, 0},
      {TState::Fresh, "Save", 10, 10, 0},        {TState::Fresh, "ReleaseMem", 10, 0, 0},
      {TState::AtEnd, "Read 4", 0, 10, 10},      {TState::AtEnd, "Write 4", 4, 14, 14},
      {TState::AtEnd, "Seek -1 from end", 9, 10, 9}, {TState::AtEnd, "SetSize 2", 0, 2, 2},
      {TState::AtEnd, "Save", 10, 10, 10},       {TState::AtEnd, "ReleaseMem", 10, 0, 0},
      {TState::Emptied, "Read 4", 0, 0, 0},      {TState::Emptied, "Write 4", 4, 4, 4},
      {TState::Emptied, "Seek -1 from end", 0, 0, 0}, {TState::Emptied, "SetSize 2", 0, 2, 0},
      {TState::Emptied, "Save", 0, 0, 0},        {TState::Emptied, "ReleaseMem", 0, 0, 0},
      {TState::Released, "Read 4", 0, 0, 0},     {TState::Released, "Write 4", 4, 7, 7},
      {TState::Released, "Seek -1 from end", 0, 0, 0}, {TState::Released, "SetSize 2", 0, 2, 2},
      {TState::Released, "Save", 0, 0, 0},       {TState::Released, "ReleaseMem", 0, 0, 0},
  };
  ZRPtr<IZRHeap> heap = CreateZRHeap(0);
  for (const TRow &r : rows) {
    SCOPED_TRACE("state " + std::to_string(int(r.State)) + ": " + r.Call);
    TZRHeapMemoryStream s(heap, 10);
    memset(s.HeapMem().FPtr, 'x', 10);
    TZRHeapMem kept;
    switch (r.State) {
    case TState::Fresh: break;
    case TState::AtEnd: s.Seek(0, soFromEnd); break;
    case TState::Emptied: s.SetSize(0); break;
    case TState::Released:
      s.SetPosition(3);
      kept = s.ReleaseMem(); // the position stays where it was, beyond the empty block; a read clamps it
      break;
    }
    uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
    int64_t result = 0;
    if (r.Call == "Read 4") result = s.Read(buffer, 4);
    if (r.Call == "Write 4") result = s.Write(buffer, 4);
    if (r.Call == "Seek -1 from end") result = s.Seek(-1, soFromEnd);
    if (r.Call == "SetSize 2") s.SetSize(2);
    if (r.Call == "Save") {
      TMemoryStream target;
      s.SaveToStream(target);
      result = target.GetSize();
    }
    if (r.Call == "ReleaseMem") {
      TZRHeapMem released = s.ReleaseMem();
      result = released.FSize;
      if (released.FSize > 0) EXPECT_EQ(static_cast<uint8_t *>(released.FPtr)[0], 'x');
      EXPECT_EQ(released.FHeap.Get(), heap.Get());
    }
    EXPECT_EQ(result, r.Result);
    EXPECT_EQ(s.GetSize(), r.Size);
    EXPECT_EQ(s.GetPosition(), r.Position);
    // The stream answers the same again: size and position are what the last call left.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.Seek(0, soFromCurrent), r.Position);
      EXPECT_EQ(s.GetSize(), r.Size);
    }
    if (kept.FPtr) EXPECT_EQ(static_cast<uint8_t *>(kept.FPtr)[9], 'x'); // the released block is intact
  }
}

// ---- The failure procedure -----------------------------------------------------------------------------

// The procedure a refused heap call reports to may call back into that heap, drop the last reference to
// it, or raise: the call still ends with its own error (or the procedure's), the heap unchanged.
TEST(HeapChecks, AFailureProcedureThatCallsBackDropsTheHeapOrRaises) {
  static std::function<void()> act;
  SetHeapFailureProc([](const char *, const void *, int64_t, int32_t) {
    if (act) act();
  });
  struct TRestore {
    ~TRestore() {
      SetHeapFailureProc(nullptr);
      act = nullptr;
    }
  } restore;

  std::atomic<bool> destroyed{false};
  auto *raw = new TCountedHeap(&destroyed);
  ZRPtr<IZRHeap> heap(raw);
  void *kept = heap->AllocMem(8);
  // Calls back: the heap answers, and even serves an allocation, from inside its own failure.
  size_t blocksSeen = 0;
  act = [&] {
    blocksSeen = raw->BlockCount();
    raw->FreeMem(raw->AllocMem(4));
  };
  EXPECT_THROW(heap->AllocMem(-1), EOutOfMemory);
  EXPECT_EQ(blocksSeen, 1u);
  void *q = kept;
  EXPECT_THROW(heap->ReallocMem(q, -1), EOutOfMemory);
  EXPECT_EQ(q, kept);
  EXPECT_EQ(raw->BlockCount(), 1u);

  // Raises: its exception replaces the heap's own, and nothing was allocated.
  act = [] { throw Exception("procedure"); };
  EXPECT_THROW(heap->AllocMem(-1), Exception);
  EXPECT_EQ(raw->BlockCount(), 1u);
  heap->FreeMem(kept);

  // Drops the last reference to the heap: the call raises its error without touching the heap again.
  act = [&] { heap = nullptr; };
  EXPECT_THROW(raw->AllocMem(-1), EOutOfMemory);
  EXPECT_TRUE(destroyed);
}

// ---- Shared between threads ----------------------------------------------------------------------------

// A heap lives while any block bound to it does: another thread keeps working on its blocks after the
// heap's creator dropped its reference, and the heap goes with the last of them.
TEST(HeapChecks, DroppedWhileAnotherThreadHoldsItsBlocks) {
  std::atomic<bool> destroyed{false};
  ZRPtr<IZRHeap> heap(new TCountedHeap(&destroyed));
  std::atomic<bool> holding{false}, dropped{false};
  std::thread worker([&, mine = TZRHeapMem(heap, 16)]() mutable {
    TZRHeapMemoryStream s(mine.FHeap, 0);
    holding = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 200 || (!dropped && std::chrono::steady_clock::now() < deadline); ++i) {
      s.WriteBuffer("0123456789", 10);
      mine.Realloc(16 + i % 64);
      memset(mine.FPtr, i, static_cast<size_t>(mine.FSize));
    }
  });
  while (!holding) std::this_thread::yield();
  heap = nullptr; // the worker's block and stream still hold it
  dropped = true;
  worker.join();
  EXPECT_TRUE(destroyed);
}

} // namespace heap_checks_test
