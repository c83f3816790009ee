// Pooled interface objects and their pools. A pooled object is reference-counted like any interface
// object, but when its last reference goes it hands itself to the pool it was made for, which keeps it
// idle (last in, first out) up to a limit and frees it beyond that or after the pool was shut down.
//
// TZRInterfacedPoolObject is the base of pooled objects, TZRInterfacePool the untyped stack of idle
// objects. Each kind of pooled object gets its pool from the template TZRTypedPool, and its process-wide
// default pool from a TZRDefaultPool slot; the end of this header shows how a new kind is pooled.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "lists/ZRHeap.h"
#include "platform/win/Interface.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"

class TZRInterfacedPoolObject;

class IZRInterfacePool : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{DA88F580-CEA6-4626-A2C3-251A52E98B92}");
  // The heap that the pool's objects allocate their contents from.
  virtual ZRPtr<IZRHeap> GetHeap() = 0;
  using IInterface::Release;
  // Takes back an object whose last reference went: keeps it idle or frees it. A nil object raises
  // EArgumentException.
  virtual void Release(TZRInterfacedPoolObject *AObject) = 0;
  // From now on nothing is kept; the idle objects are freed.
  virtual void Shutdown() = 0;
};

// The base of pooled objects. Subclasses reset their state in ClearPoolObject (when the object goes back
// to its pool, and once more when it is destroyed) and set it up in InitPoolObject (after construction,
// and when it is taken out of its pool with re-initialisation); both may run repeatedly.
//
// Pooled objects are made with Create<T>(...), which finishes construction: the count is 1 while the
// constructor runs, so references taken and dropped inside it cannot free the object, and 0 afterwards.
// Nothing else can make one (see operator new below).
class TZRInterfacedPoolObject : public TInterfacedObject {
public:
  // A nil pool makes an object that is destroyed by its last release.
  explicit TZRInterfacedPoolObject(ZRPtr<IZRInterfacePool> APool);

  template <class T, class... Args> static T *Create(Args &&...AArgs) {
    T *object = new T(std::forward<Args>(AArgs)...);
    static_cast<TZRInterfacedPoolObject *>(object)->AfterConstruction();
    return object;
  }

  const ZRPtr<IZRInterfacePool> &Pool() const { return FPool; }

  virtual void InitPoolObject() {}
  virtual void ClearPoolObject() {}

protected:
  ~TZRInterfacedPoolObject() override = default;
  // To the pool, or destroyed when there is none.
  void LastRelease() override;
  // InitPoolObject, then the count drops to 0 without releasing anything. An exception from
  // InitPoolObject destroys the object.
  void AfterConstruction();
  // ClearPoolObject, then the destructor. An object that still has references is refused with
  // EInvalidPointer.
  static void Destroy(TZRInterfacedPoolObject *AObject);
  // ClearPoolObject with the count held above zero, so that a reference the hook takes and drops does not
  // hand the object back or destroy it a second time.
  void ClearWithCountHeld();

  friend class TZRInterfacePool;

  ZRPtr<IZRInterfacePool> FPool;

private:
  // Only Create makes pooled objects: a plain new of such a class does not compile, since an object it made
  // would keep the count of its construction and so never go back to its pool or be freed.
  static void *operator new(size_t ASize) { return ::operator new(ASize); }
};

// The base of the pools: a last-in, first-out stack of idle objects guarded by a spin lock. The derived
// pools ask it for an idle object first and create a new one bound to the pool only when it has none.
// Each object holds a reference on its pool, idle ones included, so the owner of a pool shuts it down to
// free the idle objects; the pool's destructor does so too.
class TZRInterfacePool : public TInterfacedObject, public virtual IZRInterfacePool {
public:
  // Keeps at most AMaxCapacity idle objects; room for min(AMaxCapacity, 1024) is reserved at once. A nil
  // heap raises EArgumentException "Interface pool: heap is nil".
  TZRInterfacePool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRInterfacePool)

  ZRPtr<IZRHeap> GetHeap() override { return FHeap; }
  using TInterfacedObject::Release;
  void Release(TZRInterfacedPoolObject *AObject) override;
  void Shutdown() override;

  // The most recently returned idle object, taken out of the pool, with one reference; nil when the pool
  // is empty or shut down. With AReInit its InitPoolObject runs first (an exception frees the object).
  ZRPtr<IInterface> Acquire(bool AReInit);

  int32_t MaxCapacity() const { return FMaxCapacity; }
  // Idle objects now kept (for tests and diagnostics).
  int32_t IdleCount();

protected:
  ~TZRInterfacePool() override;
  // As Acquire, but the object is handed over with count 0 for the caller to reference.
  TZRInterfacedPoolObject *AcquireObject(bool AReInit);
  bool TryKeep(TZRInterfacedPoolObject *AObject);
  void FreeAll();

  ZRPtr<IZRHeap> FHeap;
  TSpinLock FLock;
  std::vector<TZRInterfacedPoolObject *> FList;
  const int32_t FMaxCapacity;
  std::atomic<int32_t> FShutdown{0};
};

// ---- Typed pools ------------------------------------------------------------------------------------------

// The pool of one kind of pooled object: TObject is its class (a TZRInterfacedPoolObject whose constructor
// takes the pool first), IPool the pool's interface (deriving virtually from IZRInterfacePool). The pool
// answers QueryInterface for IPool, and NewObject hands out the most recently returned idle object,
// re-initialised, or a new one bound to this pool. A new kind is pooled in three steps:
//
//   class IZRThingPool : public virtual IZRInterfacePool {
//   public:
//     static constexpr TGUID IID = ...;
//     virtual ZRPtr<IZRThing> GetThing() = 0;
//   };
//
//   class TZRThing : public TZRInterfacedPoolObject, public virtual IZRThing {
//   public:
//     explicit TZRThing(const ZRPtr<IZRInterfacePool> &APool) : TZRInterfacedPoolObject(APool) {}
//     void InitPoolObject() override;  // set up: after construction and whenever taken from the pool
//     void ClearPoolObject() override; // let go of everything: on return to the pool and before deletion
//   };
//
//   class TZRThingPool : public TZRTypedPool<TZRThing, IZRThingPool> {
//   public:
//     using TZRTypedPool::TZRTypedPool; // (heap, most idle objects kept)
//     ZRPtr<IZRThing> GetThing() override { return ZRPtr<IZRThing>(NewObject()); }
//   };
//
// and, when the kind has a process-wide pool, a slot at namespace scope in the unit's source file:
//
//   TZRDefaultPool<IZRThingPool> gDefaultThingPool;
//   ZRPtr<IZRThingPool> GetDefaultThingPool() {
//     return ZRPtr<IZRThingPool>(
//         gDefaultThingPool.Get([] { return new TZRThingPool(GetDefaultZRHeap(), 1024); }));
//   }
template <class TObject, class IPool> class TZRTypedPool : public TZRInterfacePool, public virtual IPool {
  static_assert(std::is_base_of_v<TZRInterfacedPoolObject, TObject>, "a pool holds pooled objects");
  static_assert(std::is_base_of_v<IZRInterfacePool, IPool>, "a pool's interface is an IZRInterfacePool");

public:
  TZRTypedPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity)
      : TZRInterfacePool(std::move(AHeap), AMaxCapacity) {}
  ZR_INTERFACE_TABLE(TZRInterfacePool, IPool)
  using TZRInterfacePool::Release;

protected:
  ~TZRTypedPool() override = default;

  // An idle object re-initialised, or a new one made with this pool and AArgs; either with no reference
  // yet. Only this pool's own objects ever come back to it, so an idle object is always a TObject.
  template <class... Args> TObject *NewObject(Args &&...AArgs) {
    if (TZRInterfacedPoolObject *object = AcquireObject(true)) return static_cast<TObject *>(object);
    return TZRInterfacedPoolObject::Create<TObject>(ZRPtr<IPool>(this), std::forward<Args>(AArgs)...);
  }
};

// The slot of a process-wide pool, declared at namespace scope. The pool is made on first use and
// published without a lock (a thread that loses the race drops its own); the slot holds one reference, so
// callers may use the pool without taking one. When the slot is destroyed at the end of the process the
// pool is shut down, which frees its idle objects, and released; a later use makes a new one.
template <class IPool> class TZRDefaultPool {
public:
  constexpr TZRDefaultPool() = default;
  TZRDefaultPool(const TZRDefaultPool &) = delete;
  TZRDefaultPool &operator=(const TZRDefaultPool &) = delete;
  ~TZRDefaultPool() { Finalize(); }

  // The pool; AMake returns a new pool with no reference yet (a nil one raises EArgumentException).
  template <class Make> IPool *Get(Make &&AMake) {
    IPool *pool = FPool.load(std::memory_order_acquire);
    if (pool) return pool;
    IPool *fresh = AMake();
    if (!fresh) throw EArgumentException("Default pool: the maker gave no pool");
    fresh->AddRef();
    IPool *expected = nullptr;
    if (FPool.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    fresh->Release();
    return expected;
  }
  // Shuts the pool down and lets it go; nothing happens when there is none.
  void Finalize() {
    if (IPool *pool = FPool.exchange(nullptr, std::memory_order_acq_rel)) {
      try {
        pool->Shutdown();
      } catch (...) {
        // At finalisation there is no one to report to; the pool is released either way.
      }
      pool->Release();
    }
  }

private:
  std::atomic<IPool *> FPool{nullptr};
};
