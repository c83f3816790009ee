#include "lists/ZRInterfacePool.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>

#include "platform/win/SysUtils.h"

// ---- TZRInterfacedPoolObject ---------------------------------------------------------------------------

TZRInterfacedPoolObject::TZRInterfacedPoolObject(ZRPtr<IZRInterfacePool> APool) : FPool(std::move(APool)) {
  FRefCount.store(1, std::memory_order_relaxed);
}

void TZRInterfacedPoolObject::AfterConstruction() {
  try {
    InitPoolObject();
  } catch (...) {
    FRefCount.store(0, std::memory_order_relaxed);
    Destroy(this);
    throw;
  }
  FRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TZRInterfacedPoolObject::LastRelease() {
  if (!FPool) {
    Destroy(this);
    return;
  }
  FPool->Release(this);
}

void TZRInterfacedPoolObject::ClearWithCountHeld() {
  FRefCount.fetch_add(1, std::memory_order_relaxed);
  try {
    ClearPoolObject();
  } catch (...) {
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
  FRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TZRInterfacedPoolObject::Destroy(TZRInterfacedPoolObject *AObject) {
  if (AObject->RefCount() != 0) throw EInvalidPointer("Invalid pointer operation");
  std::exception_ptr failure;
  try {
    AObject->ClearWithCountHeld();
  } catch (...) {
    failure = std::current_exception();
  }
  delete AObject;
  if (failure) std::rethrow_exception(failure);
}

// ---- TZRInterfacePool ----------------------------------------------------------------------------------

TZRInterfacePool::TZRInterfacePool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity)
    : FHeap(std::move(AHeap)), FMaxCapacity(AMaxCapacity) {
  // The pool's objects take their contents from this heap.
  if (!FHeap) throw EArgumentException("Interface pool: heap is nil");
  FList.reserve(static_cast<size_t>(std::clamp(AMaxCapacity, 0, 1024)));
}

TZRInterfacePool::~TZRInterfacePool() {
  // A pool reaches its destructor only when no object refers to it, so no idle object is left to free.
  try {
    Shutdown();
  } catch (...) {
    // A destructor must not raise; no object refers to the pool any more, so nothing is lost.
  }
}

void TZRInterfacePool::Release(TZRInterfacedPoolObject *AObject) {
  if (!AObject) throw EArgumentException("Interface pool: released object is nil");
  if (TryKeep(AObject)) return;
  // The object's reference on this pool may be the last one: the pool stays alive until the object is gone.
  ZRPtr<IZRInterfacePool> self(this);
  TZRInterfacedPoolObject::Destroy(AObject);
}

bool TZRInterfacePool::TryKeep(TZRInterfacedPoolObject *AObject) {
  // The object lets go of what it holds outside the lock: that may return other objects to pools.
  try {
    AObject->ClearWithCountHeld();
  } catch (...) {
    ZRPtr<IZRInterfacePool> self(this);
    try {
      TZRInterfacedPoolObject::Destroy(AObject);
    } catch (...) {
      // The first error is raised again below; freeing the object on the way is secondary to it.
    }
    throw;
  }
  std::lock_guard g(FLock);
  bool keep = FShutdown.load(std::memory_order_relaxed) == 0 && static_cast<int64_t>(FList.size()) < FMaxCapacity;
  if (keep) {
    try {
      FList.push_back(AObject);
    } catch (const std::bad_alloc &) {
      // Beyond the room reserved at creation the idle list grows; when it cannot, the object is freed like
      // one returned to a full pool (a release must not fail, nor lose the object).
      keep = false;
    }
  }
  return keep;
}

TZRInterfacedPoolObject *TZRInterfacePool::AcquireObject(bool AReInit) {
  TZRInterfacedPoolObject *object;
  {
    std::lock_guard g(FLock);
    if (FShutdown.load(std::memory_order_relaxed) != 0 || FList.empty()) return nullptr;
    object = FList.back();
    FList.pop_back();
  }
  if (AReInit) {
    try {
      object->InitPoolObject();
    } catch (...) {
      ZRPtr<IZRInterfacePool> self(this);
      TZRInterfacedPoolObject::Destroy(object);
      throw;
    }
  }
  return object;
}

ZRPtr<IInterface> TZRInterfacePool::Acquire(bool AReInit) {
  TZRInterfacedPoolObject *object = AcquireObject(AReInit);
  return ZRPtr<IInterface>(object ? static_cast<IInterface *>(object) : nullptr);
}

void TZRInterfacePool::Shutdown() {
  FShutdown.exchange(1, std::memory_order_acq_rel);
  FreeAll();
}

void TZRInterfacePool::FreeAll() {
  // The idle objects leave the list under the lock and are destroyed after it: their ClearPoolObject runs
  // once more and may call back into the pool, whose spin lock is not re-entrant.
  std::vector<TZRInterfacedPoolObject *> idle;
  {
    std::lock_guard g(FLock);
    idle.swap(FList);
  }
  if (idle.empty()) return;
  // Each idle object holds a reference on the pool, and the last one destroyed may hold its last: the pool
  // holds itself until all are gone.
  ZRPtr<IZRInterfacePool> self(this);
  std::exception_ptr failure;
  for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
    try {
      TZRInterfacedPoolObject::Destroy(*it);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

int32_t TZRInterfacePool::IdleCount() {
  std::lock_guard g(FLock);
  return static_cast<int32_t>(FList.size());
}
