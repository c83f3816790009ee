// Data pools: the pool of containers with its memory-block pool on one heap, the process-wide default
// pool, and the pooled holders of data pools on private heaps.
#include <atomic>

#include "runtime/data/ZRData.h"

namespace {

std::atomic<IZRDataPool *> gDefaultPool{nullptr};
std::atomic<IZRDataPoolPool *> gDefaultPoolPool{nullptr};

// Publishes a lazily made process-wide object without a lock: a thread that loses the race drops its own.
template <class I, class Make> I *Publish(std::atomic<I *> &ASlot, Make &&AMake) {
  I *current = ASlot.load(std::memory_order_acquire);
  if (current) return current;
  I *fresh = AMake();
  fresh->AddRef();
  I *expected = nullptr;
  if (ASlot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  fresh->Release();
  return expected;
}

// At the end of the process the default pools are shut down, which frees the containers and holders they
// keep, and let go.
struct TDefaultPoolsFinalizer {
  ~TDefaultPoolsFinalizer() {
    if (IZRDataPoolPool *pools = gDefaultPoolPool.exchange(nullptr, std::memory_order_acq_rel)) {
      try {
        pools->Shutdown();
      } catch (...) {
      }
      pools->Release();
    }
    if (IZRDataPool *pool = gDefaultPool.exchange(nullptr, std::memory_order_acq_rel)) {
      try {
        pool->Shutdown();
      } catch (...) {
      }
      pool->Release();
    }
  }
} gDefaultPoolsFinalizer;

IZRDataPool *DefaultDataPool() {
  return Publish(gDefaultPool, [] { return static_cast<IZRDataPool *>(new TZRDataPool(GetDefaultZRHeap(), ZRDataDefaultPoolCapacity)); });
}

} // namespace

// ---- TZRDataPool -----------------------------------------------------------------------------------------

TZRDataPool::TZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity)
    : TZRInterfacePool(AHeap, AMaxCapacity), FZRMemPool(CreateZRMemPool(AHeap, AMaxCapacity)) {}

TZRDataPool::~TZRDataPool() {
  try {
    if (FZRMemPool) FZRMemPool->Shutdown();
  } catch (...) {
  }
  FZRMemPool = nullptr;
}

TZRData *TZRDataPool::NewObject() {
  // Only this pool's own containers ever come back to it.
  if (TZRInterfacedPoolObject *object = AcquireObject(true)) return static_cast<TZRData *>(object);
  return TZRInterfacedPoolObject::Create<TZRData>(ZRPtr<IZRDataPool>(this));
}

ZRPtr<IZRData> TZRDataPool::GetZRData() { return ZRPtr<IZRData>(NewObject()); }

ZRPtr<IZRDataPool> TZRDataPool::GetDefaultPool() { return ZRPtr<IZRDataPool>(DefaultDataPool()); }

// ---- Holders of data pools ---------------------------------------------------------------------------------

TZRDataPoolFromPool::TZRDataPoolFromPool(const ZRPtr<IZRInterfacePool> &APool, const ZRPtr<IZRDataPool> &AZRDataPool)
    : TZRInterfacedPoolObject(APool),
      FZRDataPool(AZRDataPool ? AZRDataPool : CreateZRDataPool(CreateZRHeap(ZRDataPrivateHeapSize), ZRDataPrivatePoolCapacity)) {}

TZRDataPoolFromPool::~TZRDataPoolFromPool() {
  try {
    if (FZRDataPool) FZRDataPool->Shutdown();
  } catch (...) {
  }
  FZRDataPool = nullptr;
}

TZRDataPoolPool::TZRDataPoolPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity) : TZRInterfacePool(std::move(AHeap), AMaxCapacity) {}

ZRPtr<IZRDataPoolFromPool> TZRDataPoolPool::GetZRDataPool() {
  if (TZRInterfacedPoolObject *object = AcquireObject(true))
    return ZRPtr<IZRDataPoolFromPool>(static_cast<TZRDataPoolFromPool *>(object));
  return ZRPtr<IZRDataPoolFromPool>(
      TZRInterfacedPoolObject::Create<TZRDataPoolFromPool>(ZRPtr<IZRInterfacePool>(this), ZRPtr<IZRDataPool>()));
}

ZRPtr<IZRDataPoolPool> TZRDataPoolPool::GetDefaultPool() {
  return ZRPtr<IZRDataPoolPool>(Publish(gDefaultPoolPool, [] {
    return static_cast<IZRDataPoolPool *>(new TZRDataPoolPool(GetDefaultZRHeap(), ZRDataDefaultPoolPoolCapacity));
  }));
}

// ---- Factories ---------------------------------------------------------------------------------------------

ZRPtr<IZRDataPool> CreateZRDataPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity) {
  return ZRPtr<IZRDataPool>(new TZRDataPool(std::move(AHeap), AMaxCapacity));
}

ZRPtr<IZRData> NewZRData() { return DefaultDataPool()->GetZRData(); }

ZRPtr<IZRData> NewZRDataFromPool(const ZRPtr<IZRDataPool> &APool) {
  return APool ? APool->GetZRData() : DefaultDataPool()->GetZRData();
}
