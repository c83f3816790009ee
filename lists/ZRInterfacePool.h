// Pooled interface objects and their pools. A pooled object is reference-counted like any interface
// object, but when its last reference goes it hands itself to the pool it was made for, which keeps it
// idle (last in, first out) up to a limit and frees it beyond that or after the pool was shut down.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "lists/ZRHeap.h"
#include "platform/win/Interface.h"
#include "platform/win/SyncObjs.h"

class TZRInterfacedPoolObject;

class IZRInterfacePool : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{DA88F580-CEA6-4626-A2C3-251A52E98B92}");
  // The heap that the pool's objects allocate their contents from.
  virtual ZRPtr<IZRHeap> GetHeap() = 0;
  using IInterface::Release;
  // Takes back an object whose last reference went: keeps it idle or frees it.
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
};

// The base of the pools: a last-in, first-out stack of idle objects guarded by a spin lock. The derived
// pools ask it for an idle object first and create a new one bound to the pool only when it has none.
// Each object holds a reference on its pool, idle ones included, so the owner of a pool shuts it down to
// free the idle objects; the pool's destructor does so too.
class TZRInterfacePool : public TInterfacedObject, public virtual IZRInterfacePool {
public:
  // Keeps at most AMaxCapacity idle objects; room for min(AMaxCapacity, 1024) is reserved at once.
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
