// Memory blocks, views and memory-block pools. The threaded case runs under ThreadSanitizer as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lists/ZRMem.h"

namespace {

// Asks the block for its address on every call, so the result is right even after a SetSize has
// moved the bytes. Don't keep the pointer across a resize. A block of size 0 gives nullptr.
uint8_t *Bytes(const ZRPtr<IZRMem> &AMem) { return static_cast<uint8_t *>(AMem->GetMemory()); }

// A block of ASize bytes holding 0, 1, 2, ...
ZRPtr<IZRMem> Counting(int32_t ASize, const ZRPtr<IZRMemPool> &APool = nullptr) {
  ZRPtr<IZRMem> m = NewZRMemFromPool(APool);
  m->SetSize(ASize);
  // The cast wraps at 256, so byte 256 holds 0 again and byte 1000 would hold 232. Tests on larger
  // blocks must compare with the index cast the same way.
  for (int32_t i = 0; i < ASize; ++i) Bytes(m)[i] = static_cast<uint8_t>(i);
  return m;
}

// Runs the action and compares the whole message, not a part of it. An exception that is not an E
// passes through, and the test framework reports it as a failure of the test.
template <class E> void ExpectRaises(const std::function<void()> &AAction, const std::string &AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised, expected \"" << AMessage << "\"";
  } catch (const E &e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

class ZRMemTest : public ::testing::Test {
protected:
  // The path is recorded before any file exists, so TearDown removes the file even when an ASSERT
  // ends the test early. The process id keeps test processes running at the same time apart;
  // within one process, the same AName gives the same path.
  std::string TempPath(const char *AName) {
    std::string p = ::testing::TempDir() + "zrmem_" + std::to_string(getpid()) + "_" + AName;
    Files.push_back(p);
    return p;
  }
  void TearDown() override {
    // The result is ignored because a recorded path may never have become a file, as with
    // "missing" in FilesRoundTrip.
    for (const auto &f : Files) std::remove(f.c_str());
  }
  std::vector<std::string> Files;
};

TEST_F(ZRMemTest, NewBlockIsEmpty) {
  ZRPtr<IZRMem> m = NewZRMem();
  EXPECT_EQ(m->GetSize(), 0);
  EXPECT_EQ(m->GetMemory(), nullptr);
  EXPECT_EQ(m->GetPool().Get(), GetDefaultZRMemPool().Get());
  m->SetSize(10);
  memcpy(m->GetMemory(), "0123456789", 10);
  m->SetSize(100000); // the first bytes stay, wherever the block moves
  EXPECT_EQ(memcmp(m->GetData(), "0123456789", 10), 0);
  PCZRMemBuffer buffer = m->GetMemBuffer();
  EXPECT_EQ(buffer->FData, m->GetMemory());
  EXPECT_EQ(buffer->FSize, 100000u);
  m->SetSize(0);
  EXPECT_EQ(m->GetMemory(), nullptr);
}

TEST_F(ZRMemTest, ViewsShowTheRootAndNeverChain) {
  ZRPtr<IZRMem> root = Counting(100);
  ZRPtr<IZRMem> view = NewMappedZRMem(root, 10, 20);
  EXPECT_EQ(view->GetSize(), 20);
  EXPECT_EQ(Bytes(view), Bytes(root) + 10);
  // Offsets add up: 5 within a view that starts at 10 gives root bytes 15 to 24. The new view's
  // source is the root itself, not the view it was made from.
  ZRPtr<IZRMem> inner = NewMappedZRMem(view, 5, 10);
  auto *innerMem = dynamic_cast<TZRMem *>(inner.Get());
  // Fatal, because the next line dereferences the cast result.
  ASSERT_NE(innerMem, nullptr);
  EXPECT_EQ(innerMem->Source().Get(), root.Get());
  EXPECT_EQ(Bytes(inner), Bytes(root) + 15);
  EXPECT_EQ(Bytes(inner)[0], 15);

  // The root keeps its bytes while a view holds it, even after the intermediate view and every outside
  // reference to the root are gone.
  view = nullptr;
  root = nullptr;
  // Index 9 is the last byte of the inner view: 15 + 9 = 24. By now the inner view alone keeps the
  // root's bytes alive.
  EXPECT_EQ(Bytes(inner)[9], 24);

  // Resizing the root moves its views along.
  ZRPtr<IZRMem> r2 = Counting(100);
  ZRPtr<IZRMem> v2 = NewMappedZRMem(r2, 50, 10);
  r2->SetSize(1 << 20);
  EXPECT_EQ(Bytes(v2), Bytes(r2) + 50);
  EXPECT_EQ(Bytes(v2)[0], 50);
}

TEST_F(ZRMemTest, MapBoundsAreCheckedIn64Bits) {
  ZRPtr<IZRMem> root = Counting(100);
  ZRPtr<IZRMem> m = Counting(8);
  const std::string error = "ZRMem.Map failed: Offset and Count are out of range";
  // 90 + 10 ends exactly at the root's 100 bytes and is accepted, as is an empty range. INT32_MAX
  // + 10 would wrap to a negative number in 32 bits and slip under a plain upper limit.
  struct {
    int32_t Offset, Count;
    bool Ok;
  } cases[] = {{90, 10, true},  {90, 20, false}, {0, 100, true},         {0, 0, true},
               {-1, 5, false},  {5, -1, false},  {INT32_MAX, 10, false}, {10, INT32_MAX, false}};
  for (const auto &c : cases) {
    if (c.Ok) {
      // The same block is mapped again for each accepted case, so from the second one on Map
      // starts from a view instead of a heap block.
      m->Map(root, c.Offset, c.Count);
      EXPECT_EQ(m->GetSize(), c.Count);
    } else {
      ZRPtr<IZRMem> before = Counting(8);
      ExpectRaises<EZRMem>([&] { before->Map(root, c.Offset, c.Count); }, error);
      EXPECT_EQ(before->GetSize(), 8) << "offset " << c.Offset << " count " << c.Count; // unchanged
      EXPECT_EQ(Bytes(before)[7], 7);
    }
  }
}

TEST_F(ZRMemTest, AViewResizesWithinItsSource) {
  ZRPtr<IZRMem> root = Counting(100);
  ZRPtr<IZRMem> view = NewMappedZRMem(root, 10, 20);
  // The view starts at byte 10 of 100, so 90 is the largest size it can take and 91 is the first
  // one refused.
  ExpectRaises<EZRMem>([&] { view->SetSize(91); }, "ZRMem mapped SetSize failed: Value is out of range (91)");
  ExpectRaises<EZRMem>([&] { view->SetSize(-1); }, "ZRMem mapped SetSize failed: Value is out of range (-1)");
  ExpectRaises<EZRMem>([&] { view->SetSize(INT32_MAX); },
                       "ZRMem mapped SetSize failed: Value is out of range (2147483647)");
  EXPECT_EQ(view->GetSize(), 20);
  view->SetSize(90);
  EXPECT_EQ(view->GetSize(), 90);
  view->SetSize(0);
  EXPECT_EQ(view->GetSize(), 0);
}

TEST_F(ZRMemTest, MappingRefusesItsOwnBytesAndForeignBlocks) {
  ZRPtr<IZRMem> m = Counting(16);
  ExpectRaises<EZRMem>([&] { m->Map(m, 0, 8); }, "ZRMem.Map failed: a block cannot show its own bytes");
  ZRPtr<IZRMem> view = NewMappedZRMem(m, 4, 8);
  // The view shows bytes of m, so mapping m onto it would make m its own source by a detour.
  ExpectRaises<EZRMem>([&] { m->Map(view, 0, 4); }, "ZRMem.Map failed: a block cannot show its own bytes");
  EXPECT_EQ(m->GetSize(), 16);
  EXPECT_EQ(Bytes(view)[0], 4);

  // A view can be re-mapped onto its own source, and onto a slice of itself.
  view->Map(view, 2, 4);
  // The new offset counts from where the view started before: 4 + 2 = 6.
  EXPECT_EQ(Bytes(view)[0], 6);
  EXPECT_EQ(view->GetSize(), 4);

  // Implements the interface without being a TZRMem. The range asked for below fits its 4 bytes,
  // so the refusal comes from the block's type and not from the bounds.
  class TForeign : public TInterfacedObject, public virtual IZRMem {
  public:
    ZR_INTERFACE_TABLE(TInterfacedObject, IZRMem)
    ZRPtr<IZRMemPool> GetPool() override { return nullptr; }
    void *GetMemory() override { return Data; }
    void *GetData() override { return Data; }
    int32_t GetSize() override { return 4; }
    PCZRMemBuffer GetMemBuffer() override { return nullptr; }
    void SetSize(int32_t) override {}
    void Map(const ZRPtr<IZRMem> &, int32_t, int32_t) override {}
    void LoadFromFile(const std::string &) override {}
    void SaveToFile(const std::string &) override {}
    uint8_t Data[4] = {};
  };
  ZRPtr<IZRMem> foreign(new TForeign());
  EXPECT_THROW(m->Map(foreign, 0, 4), EInvalidCast);
}

TEST_F(ZRMemTest, ReleasedBlocksGiveTheirBytesBackAndComeBackEmpty) {
  auto *heap = new TZRHeap(0);
  ZRPtr<IZRHeap> heapRef(heap);
  ZRPtr<IZRMemPool> pool = CreateZRMemPool(heapRef, 4);
  ZRPtr<IZRMem> m = pool->GetZRMem(64);
  // Kept only to compare addresses; it holds no reference and is not dereferenced once m is
  // released.
  IZRMem *first = m.Get();
  EXPECT_EQ(heap->BlockCount(), 1u);
  m = nullptr;
  // The released object waits in the pool, but its bytes have already gone back to the heap.
  EXPECT_EQ(heap->BlockCount(), 0u);
  m = pool->GetZRMem();
  EXPECT_EQ(m.Get(), first);
  EXPECT_EQ(m->GetSize(), 0);
  EXPECT_EQ(m->GetPool().Get(), pool.Get());

  // A block that was a view comes back as an empty heap block too.
  ZRPtr<IZRMem> root = Counting(32, pool);
  m->Map(root, 0, 8);
  m = nullptr;
  m = pool->GetZRMem();
  EXPECT_EQ(dynamic_cast<TZRMem *>(m.Get())->MemType(), mtHeapMem);
  EXPECT_EQ(m->GetSize(), 0);
  m = nullptr;
  root = nullptr;
  pool->Shutdown();
}

TEST_F(ZRMemTest, CopyToZRMem) {
  // A null target is accepted and nothing is copied.
  CopyToZRMem(nullptr, "abc", 3);
  ZRPtr<IZRMem> m = NewZRMem();
  CopyToZRMem(m, "abcdef", 6);
  CopyToZRMem(m, "xyz", 3); // each call replaces the content
  ASSERT_EQ(m->GetSize(), 3);
  EXPECT_EQ(memcmp(m->GetMemory(), "xyz", 3), 0);
}

TEST_F(ZRMemTest, FilesRoundTrip) {
  std::string path = TempPath("roundtrip");
  ZRPtr<IZRMem> m = Counting(1000);
  m->SaveToFile(path);
  ZRPtr<IZRMem> view = NewMappedZRMem(m, 100, 10);
  std::string viewPath = TempPath("view");
  view->SaveToFile(viewPath);

  ZRPtr<IZRMem> back = NewZRMem();
  back->LoadFromFile(path);
  ASSERT_EQ(back->GetSize(), 1000);
  EXPECT_EQ(memcmp(back->GetMemory(), m->GetMemory(), 1000), 0);
  back->LoadFromFile(viewPath);
  ASSERT_EQ(back->GetSize(), 10);
  // Saving a view writes only the bytes it shows, so the file starts with root byte 100.
  EXPECT_EQ(Bytes(back)[0], 100);

  ZRPtr<IZRMem> empty = NewZRMem();
  std::string emptyPath = TempPath("empty");
  // A block without memory still produces a file, and loading that file empties a block that held
  // 10 bytes.
  empty->SaveToFile(emptyPath);
  back->LoadFromFile(emptyPath);
  EXPECT_EQ(back->GetSize(), 0);

  EXPECT_THROW(back->LoadFromFile(TempPath("missing")), EFOpenError);
}

TEST_F(ZRMemTest, ShortWritesAndOversizedFilesRaise) {
  ZRPtr<IZRMem> m = Counting(4096);
  // On Linux this device opens normally, but writes to it fail as if the disk were full.
  EXPECT_THROW(m->SaveToFile("/dev/full"), EWriteError);

  // A file larger than a block can hold is refused before anything is allocated.
  std::string big = TempPath("big");
  { std::ofstream(big).put('x'); }
  // Extends the file to 3 GiB, above the 2,147,483,647 that an int32_t size can express, without
  // writing the data. The 64-bit operand matters, since 3 << 30 does not fit an int.
  ASSERT_EQ(truncate(big.c_str(), int64_t(3) << 30), 0);
  ZRPtr<IZRMem> target = Counting(8);
  EXPECT_THROW(target->LoadFromFile(big), EZRMem);
  EXPECT_EQ(target->GetSize(), 8);
}

TEST_F(ZRMemTest, AShortReadRaises) {
  // A file that yields fewer bytes than its reported size: sysfs attributes report 4,096 bytes.
  const char *attr = "/sys/devices/system/cpu/online";
  struct stat st {};
  // The test needs an attribute whose reported size is well above its real content; elsewhere it
  // is skipped.
  if (stat(attr, &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no sysfs attribute with a padded size here";
  // The block, a heap block or a view, is left as it was: its size and its bytes.
  ZRPtr<IZRMem> target = Counting(8);
  EXPECT_THROW(target->LoadFromFile(attr), EReadError);
  ASSERT_EQ(target->GetSize(), 8);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Bytes(target)[i], i);
  // Large enough for the reported 4,096 bytes to fit behind offset 16, so the read has to fail for
  // being short and not for exceeding the view's source.
  ZRPtr<IZRMem> root = Counting(8192);
  ZRPtr<IZRMem> view = NewMappedZRMem(root, 16, 8);
  EXPECT_THROW(view->LoadFromFile(attr), EReadError);
  EXPECT_EQ(view->GetSize(), 8);
  // Checks the whole root, because bytes read straight into the view would show up here from index
  // 16 on.
  for (int i = 0; i < 8192; ++i)
    ASSERT_EQ(Bytes(root)[i], static_cast<uint8_t>(i)) << i;
}

TEST_F(ZRMemTest, DefaultPoolFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread writes only its own element, so no lock is needed.
  std::vector<IZRMemPool *> seen(4);
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      seen[t] = GetDefaultZRMemPool().Get();
      for (int i = 0; i < 2000; ++i) {
        ZRPtr<IZRMem> root = NewZRMem();
        // Sizes run from 64 to 127, so the view of bytes 8 to 23 fits in every round.
        root->SetSize(64 + i % 64);
        memset(root->GetMemory(), t, static_cast<size_t>(root->GetSize()));
        ZRPtr<IZRMem> view = NewMappedZRMem(root, 8, 16);
        root = nullptr;
        // With the root reference dropped, only the view keeps the bytes. A block handed to two
        // threads at once could show another thread's number here.
        if (Bytes(view)[15] != t) ++wrong;
      }
    });
  // Joining first makes the plain reads of the seen elements below free of races.
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (IZRMemPool *p : seen) EXPECT_EQ(p, GetDefaultZRMemPool().Get());
}

} // namespace
