// A nil at every public entry of the pools, memory blocks and heaps that takes an interface, an object, a
// procedure or a buffer (a nil buffer with a count too): each row either gives the nil its documented meaning or
// refuses it with a clear error before anything changes. (The program runs in the address-sanitizer tree too.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lists/ZRHeap.h"
#include "lists/ZRInterfacePool.h"
#include "lists/ZRMem.h"
#include "tests/NilRows.h"

namespace pool_nil_argument_test {
using nil_rows::RunRows;
using nil_rows::TRow;

// A pooled object that counts its destruction.
class TProbe : public TZRInterfacedPoolObject {
public:
  TProbe(ZRPtr<IZRInterfacePool> APool, int *ADestroyed) : TZRInterfacedPoolObject(std::move(APool)), FDestroyed(ADestroyed) {}
  ZR_INTERFACE_TABLE(TInterfacedObject)

protected:
  ~TProbe() override { ++*FDestroyed; }

private:
  int *FDestroyed;
};

TEST(PoolNilArguments, PoolsHeapsAndBlocksGiveANilItsMeaningOrRefuseIt) {
  RunRows<EArgumentException>({
      {"TZRInterfacedPoolObject constructor", "pool",
       [] {
         int destroyed = 0;
         { ZRPtr<IInterface> p(TZRInterfacedPoolObject::Create<TProbe>(nullptr, &destroyed)); }
         EXPECT_EQ(destroyed, 1); // no pool: its last release destroys it
       }},
      {"TZRInterfacePool constructor (CreateZRMemPool)", "heap", [] { CreateZRMemPool(nullptr, 4); },
       "Interface pool: heap is nil"},
      {"IZRInterfacePool::Release", "object",
       [] {
         ZRPtr<IZRMemPool> pool = CreateZRMemPool(GetDefaultZRHeap(), 4);
         try {
           pool->Release(nullptr);
         } catch (...) {
           EXPECT_EQ(pool.As<IZRInterfacePool>()->GetHeap(), GetDefaultZRHeap());
           throw;
         }
       },
       "Interface pool: released object is nil"},
      {"TZRDefaultPool::Get", "pool the maker gives",
       [] {
         TZRDefaultPool<IZRMemPool> slot;
         try {
           slot.Get([]() -> IZRMemPool * { return nullptr; });
         } catch (...) {
           // Nothing was published: the next Get makes a pool.
           EXPECT_NE(slot.Get([] { return new TZRMemPool(GetDefaultZRHeap(), 1); }), nullptr);
           throw;
         }
       },
       "Default pool: the maker gave no pool"},
      {"TZRHeapMem constructor", "heap", [] { TZRHeapMem mem(nullptr, 16); }, "TZRHeapMem: heap is nil"},
      {"TZRHeapMemoryStream constructor", "heap", [] { TZRHeapMemoryStream stream(nullptr, 0); },
       "TZRHeapMem: heap is nil"},
      {"TZRHeapMemoryStream::Read", "buffer of 2 bytes",
       [] {
         TZRHeapMemoryStream stream(GetDefaultZRHeap(), 4);
         try {
           stream.Read(nullptr, 2);
         } catch (...) {
           EXPECT_EQ(stream.GetPosition(), 0);
           throw;
         }
       },
       "Heap memory stream: buffer is nil"},
      {"TZRHeapMemoryStream::Write", "buffer of 6 bytes",
       [] {
         TZRHeapMemoryStream stream(GetDefaultZRHeap(), 4);
         try {
           stream.Write(nullptr, 6);
         } catch (...) {
           EXPECT_EQ(stream.GetSize(), 4);
           EXPECT_EQ(stream.GetPosition(), 0);
           throw;
         }
       },
       "Heap memory stream: buffer is nil"},
      {"SetHeapFailureProc", "procedure",
       [] {
         SetHeapFailureProc(nullptr);
         auto *raw = new TZRHeap(0);
         ZRPtr<IZRHeap> heap(raw);
         raw->FailNextAllocationsForTesting(1);
         EXPECT_THROW(heap->AllocMem(16), EOutOfMemory); // only raised, reported to no one
       }},
      {"TZRMem constructor / NewZRMemFromPool", "pool",
       [] {
         ZRPtr<IZRMem> own(TZRInterfacedPoolObject::Create<TZRMem>(nullptr, 8));
         EXPECT_EQ(own->GetSize(), 8); // on the default heap
         ZRPtr<IZRMem> pooled = NewZRMemFromPool(nullptr);
         EXPECT_EQ(pooled->GetPool(), GetDefaultZRMemPool()); // the default pool
       }},
      {"CopyToZRMem / ZRMemWriteCallback", "block",
       [] {
         const char bytes[] = "abc";
         CopyToZRMem(nullptr, bytes, 3); // nothing
         ZRMemWriteCallback(nullptr, bytes, 3);
       }},
  });
  ZRPtr<IZRMem> block = NewZRMem();
  block->SetSize(4);
  void *const before = block->GetMemory();
  RunRows<EZRMem>({
      {"IZRMem::Map", "source", [&] { block->Map(nullptr, 0, 0); }, "ZRMem.Map failed: Source is nil"},
      {"CopyToZRMem", "data of 3 bytes", [&] { CopyToZRMem(block, nullptr, 3); }, "CopyToZRMem failed: Data is nil"},
      {"ZRMemWriteCallback", "source of 3 bytes", [&] { ZRMemWriteCallback(block.Get(), nullptr, 3); }}, // ignored
      {"NewMappedZRMem", "source", [] { NewMappedZRMem(nullptr, 0, 0); }, "ZRMem.Map failed: Source is nil"},
  });
  EXPECT_EQ(block->GetMemory(), before); // the refused calls left the block as it was
  EXPECT_EQ(block->GetSize(), 4);
}

} // namespace pool_nil_argument_test
