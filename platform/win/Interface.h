// Reference-counted interfaces: IInterface (IUnknown), the intrusive smart pointer ZRPtr and the
// reference-counted object base TInterfacedObject.
//
// Interfaces are abstract classes deriving virtually from IInterface, each with its identifier as
// `static constexpr TGUID IID`. An implementing class answers QueryInterface for the interfaces it lists
// with ZR_INTERFACE_TABLE and forwards anything else to its base.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/win/Guid.h"
#include "platform/win/WinTypes.h"

class IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID &AIID, void **AObj) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

protected:
  virtual ~IInterface() = default;
};
using IUnknown = IInterface;

// Logs the exception being handled as a release that could not raise: one that left an object's last release
// (a pooled object whose clearing failed, freed all the same) where it cannot go on to the caller, since a
// destructor, a swap or an assignment that replaces the pointer is under way. Call it inside a catch block
// only. Never raises.
void LogReleaseFailure() noexcept;

// Intrusive smart pointer over an interface. Copying adds a reference; destruction releases one.
//
// Reset (and assigning nil) releases the reference in the caller's code: an exception of the release reaches
// the caller, the pointer being nil already. Destruction and the assignments release the old reference where
// an exception cannot leave (the end of a scope, a container moving its items, unwinding from another
// exception): there the release's exception is logged and goes no further, and the process keeps running.
template <class I> class ZRPtr {
public:
  ZRPtr() = default;
  ZRPtr(std::nullptr_t) {}
  ZRPtr(I *p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  ZRPtr(const ZRPtr &o) : FPtr(o.FPtr) {
    if (FPtr) FPtr->AddRef();
  }
  ZRPtr(ZRPtr &&o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class J, class = std::enable_if_t<std::is_convertible_v<J *, I *>>>
  ZRPtr(const ZRPtr<J> &o) : FPtr(o.Get()) {
    if (FPtr) FPtr->AddRef();
  }
  template <class J, class = std::enable_if_t<std::is_convertible_v<J *, I *>>>
  ZRPtr(ZRPtr<J> &&o) noexcept : FPtr(o.Detach()) {}
  ~ZRPtr() { ReleaseQuietly(std::exchange(FPtr, nullptr)); }

  ZRPtr &operator=(const ZRPtr &o) {
    ZRPtr(o).Swap(*this);
    return *this;
  }
  ZRPtr &operator=(ZRPtr &&o) noexcept {
    ZRPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ZRPtr &operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already owns (no AddRef).
  static ZRPtr Attach(I *p) {
    ZRPtr r;
    r.FPtr = p;
    return r;
  }
  // Hands the reference to the caller (no Release).
  I *Detach() { return std::exchange(FPtr, nullptr); }

  void Reset() {
    if (I *p = std::exchange(FPtr, nullptr)) p->Release();
  }
  void Swap(ZRPtr &o) noexcept { std::swap(FPtr, o.FPtr); }

  I *Get() const { return FPtr; }
  I *operator->() const { return FPtr; }
  I &operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

  // For out-parameters of factory calls: releases the current value and exposes the slot.
  I **ReleaseAndGetAddressOf() {
    Reset();
    return &FPtr;
  }

  // QueryInterface for J; null when the object does not implement it.
  template <class J> ZRPtr<J> As() const {
    void *p = nullptr;
    if (FPtr && FPtr->QueryInterface(J::IID, &p) == S_OK) return ZRPtr<J>::Attach(static_cast<J *>(p));
    return nullptr;
  }

  friend bool operator==(const ZRPtr &a, const ZRPtr &b) { return a.FPtr == b.FPtr; }
  friend bool operator==(const ZRPtr &a, std::nullptr_t) { return a.FPtr == nullptr; }

private:
  static void ReleaseQuietly(I *p) noexcept {
    if (!p) return;
    try {
      p->Release();
    } catch (...) {
      LogReleaseFailure();
    }
  }

  I *FPtr = nullptr;
};

// Answers QueryInterface for the listed interfaces of Self; returns false when none matches.
template <class... Is, class Self> bool ZRQueryInterfaceOf(Self *ASelf, const TGUID &AIID, void **AObj) {
  bool found = false;
  ((!found && AIID == Is::IID ? (*AObj = static_cast<Is *>(ASelf), found = true) : false), ...);
  if (found) ASelf->AddRef();
  return found;
}

// Inside a class body: QueryInterface answers the listed interfaces, then asks Base.
#define ZR_INTERFACE_TABLE(Base, ...)                                                                      \
  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override {                                       \
    if (!AObj) return E_POINTER;                                                                           \
    if (ZRQueryInterfaceOf<__VA_ARGS__>(this, AIID, AObj)) return S_OK;                                    \
    return Base::QueryInterface(AIID, AObj);                                                               \
  }

// The reference-counted object base: an atomic count, QueryInterface for IInterface, and a hook that
// runs when the last reference goes (by default the object deletes itself; pooled objects override it).
class TInterfacedObject : public virtual IInterface {
public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject &) = delete;
  TInterfacedObject &operator=(const TInterfacedObject &) = delete;

  HRESULT QueryInterface(const TGUID &AIID, void **AObj) override {
    if (!AObj) return E_POINTER;
    if (AIID == IInterface::IID) {
      *AObj = static_cast<IInterface *>(this);
      AddRef();
      return S_OK;
    }
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() override {
    int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) LastRelease();
    return n;
  }
  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }

protected:
  ~TInterfacedObject() override = default;
  // Called once the count reaches zero. Overrides may recycle the object instead of freeing it; they must
  // leave the count at zero (a recycled object is handed out again with AddRef).
  virtual void LastRelease() { delete this; }

  std::atomic<int32_t> FRefCount{0};
};

// Creates an object of class T and returns it as interface I with one reference.
template <class I, class T, class... Args> ZRPtr<I> MakeZR(Args &&...args) {
  return ZRPtr<I>(static_cast<I *>(new T(std::forward<Args>(args)...)));
}

template <class J, class I> bool Supports(const ZRPtr<I> &AObj, ZRPtr<J> *AOut = nullptr) {
  ZRPtr<J> r = AObj.template As<J>();
  bool ok = static_cast<bool>(r);
  if (AOut) *AOut = std::move(r);
  return ok;
}
