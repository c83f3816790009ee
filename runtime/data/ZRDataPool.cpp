// Data pools: the pool of containers with its memory-block pool on one heap, the process-wide default
// pool, and the pooled holders of data pools on private heaps.
#include <algorithm>

#include "runtime/data/ZRData.h"

namespace {

// At the end of the process the holder pool goes first, then the container pool.
TZRDefaultPool<IZRDataPool> gDefaultPool;
TZRDefaultPool<IZRDataPoolPool> gDefaultPoolPool;

IZRDataPool *DefaultDataPool() {
  return gDefaultPool.Get([] { return new TZRDataPool(GetDefaultZRHeap(), ZRDataDefaultPoolCapacity); });
}

} // namespace

// ---- TZRDataPool -----------------------------------------------------------------------------------------

TZRDataPool::TZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity)
    : TZRTypedPool(AHeap, AMaxCapacity), FZRMemPool(CreateZRMemPool(AHeap, AMaxCapacity)) {}

TZRDataPool::TZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, int32_t AKeptItems)
    : TZRTypedPool(AHeap, AMaxCapacity), FZRMemPool(CreateZRMemPool(AHeap, AMaxCapacity)),
      FKeptItems(std::max(AKeptItems, 0)) {}

TZRDataPool::~TZRDataPool() {
  try {
    if (FZRMemPool) FZRMemPool->Shutdown();
  } catch (...) {
    // A destructor must not raise; the block pool's memory goes with its heap.
  }
  FZRMemPool = nullptr;
}

ZRPtr<IZRData> TZRDataPool::GetZRData() { return ZRPtr<IZRData>(NewObject(this)); }

ZRPtr<IZRDataPool> TZRDataPool::GetDefaultPool() { return ZRPtr<IZRDataPool>(DefaultDataPool()); }

// ---- Holders of data pools ---------------------------------------------------------------------------------

TZRDataPoolFromPool::TZRDataPoolFromPool(const ZRPtr<IZRInterfacePool> &APool, const ZRPtr<IZRDataPool> &AZRDataPool)
    : TZRInterfacedPoolObject(APool),
      FZRDataPool(AZRDataPool ? AZRDataPool : CreateZRDataPool(CreateZRHeap(ZRDataPrivateHeapSize), ZRDataPrivatePoolCapacity)) {}

TZRDataPoolFromPool::~TZRDataPoolFromPool() {
  try {
    if (FZRDataPool) FZRDataPool->Shutdown();
  } catch (...) {
    // A destructor must not raise; the node pool's memory goes with its heap.
  }
  FZRDataPool = nullptr;
}

// A new holder makes its data pool on a private heap.
ZRPtr<IZRDataPoolFromPool> TZRDataPoolPool::GetZRDataPool() {
  return ZRPtr<IZRDataPoolFromPool>(NewObject(ZRPtr<IZRDataPool>()));
}

ZRPtr<IZRDataPoolPool> TZRDataPoolPool::GetDefaultPool() {
  return ZRPtr<IZRDataPoolPool>(gDefaultPoolPool.Get(
      [] { return new TZRDataPoolPool(GetDefaultZRHeap(), ZRDataDefaultPoolPoolCapacity); }));
}

// ---- Factories ---------------------------------------------------------------------------------------------

ZRPtr<IZRDataPool> CreateZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity) {
  return ZRPtr<IZRDataPool>(new TZRDataPool(std::move(AHeap), AMaxCapacity));
}

ZRPtr<IZRDataPool> CreateZRDataPoolKeepingItems(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, int32_t AKeptItems) {
  return ZRPtr<IZRDataPool>(new TZRDataPool(std::move(AHeap), AMaxCapacity, AKeptItems));
}

ZRPtr<IZRData> NewZRData() { return DefaultDataPool()->GetZRData(); }

ZRPtr<IZRData> NewZRDataFromPool(const ZRPtr<IZRDataPool> &APool) {
  return APool ? APool->GetZRData() : DefaultDataPool()->GetZRData();
}
