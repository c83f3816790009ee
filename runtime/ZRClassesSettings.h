// Synchronized values and the settings objects built on them. A synchronized value holds one value
// behind a lock of the kind chosen at its creation and reports each real change to one listener. A
// settings value loads itself from, saves itself to and compares itself with one named item of a
// structured-data container; a pack does the same for a group of settings objects, directly in the given
// container or in a nested container under its own name. Packs nest, so a settings tree maps onto a
// container tree.
#pragma once
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/ZRClasses.h"
#include "runtime/ZRSyncObjs.h"

class IZRSynchronizedObject;

// The lock a synchronized value is made with: a new lock of a kind, or a given lock that the value
// shares, so that several values lock together (each value wraps it in a universal synchronizer of its
// own). Every constructor below takes one, so each value and pack can be made either way.
class TZRSyncLock {
public:
  TZRSyncLock(TZRSynchronType ASynchronType) : FLock(ASynchronType) {}
  TZRSyncLock(const ZRPtr<IZRNonRecursiveCriticalSection> &ALock) : FLock(ALock) {}
  TZRSyncLock(const ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer> &ALock) : FLock(ALock) {}
  TZRSyncLock(const ZRPtr<IZRCriticalSection> &ALock) : FLock(ALock) {}
  TZRSyncLock(const ZRPtr<IZRMREWSynchronizer> &ALock) : FLock(ALock) {}

  // A universal synchronizer over a new lock of the kind, or over the given lock. "Invalid SynchronType"
  // for a kind outside TZRSynchronType; EArgumentException for a nil lock.
  ZRPtr<IZRUniversalSynchronizer> NewSynchronizer() const;

private:
  std::variant<TZRSynchronType, ZRPtr<IZRNonRecursiveCriticalSection>, ZRPtr<IZRUnlimitedReadExclusiveWriteSynchronizer>,
               ZRPtr<IZRCriticalSection>, ZRPtr<IZRMREWSynchronizer>>
      FLock;
};

// The change listener: runs on the changing thread after the lock is released.
using TZROnSyncObjectChange = TZRBoundProc<const ZRPtr<IZRSynchronizedObject> &>;

class IZRSynchronizedObject : public virtual IZRInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{103E7108-7657-4FBB-91B5-C0F53A43A9C0}");
  virtual std::string ToString() = 0;
  virtual bool IsEmpty() = 0;
  virtual void SetToDefault() = 0;
  virtual ZRPtr<IZRUniversalSynchronizer> GetSynchronizer() = 0;
  virtual void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                               TThreadMethod &AEndWrite) = 0;
  virtual TZROnSyncObjectChange GetOnSyncObjectChange() = 0;
  virtual void SetOnSyncObjectChange(const TZROnSyncObjectChange &AValue) = 0;
};

// The base of synchronized values: the lock and the listener. Subclasses give the value operations,
// which the locked operations call under the lock.
class TZRSynchronizedObject : public TZRInterfacedObject, public virtual IZRSynchronizedObject {
public:
  // A new lock of a kind ("Invalid SynchronType" for any other value: the object is not made), or a
  // shared lock.
  explicit TZRSynchronizedObject(const TZRSyncLock &ALock);
  ZR_INTERFACE_TABLE(TZRInterfacedObject, IZRSynchronizedObject)

  // The class name where a class gives no text of its own.
  std::string ToString() override { return GetClassName(); }
  bool IsEmpty() override { return SyncIsEmpty(); }
  ZRPtr<IZRUniversalSynchronizer> GetSynchronizer() override { return FLock; }
  void GetSynchMethods(TThreadMethod &ABeginRead, TThreadMethod &AEndRead, TThreadMethod &ABeginWrite,
                       TThreadMethod &AEndWrite) override;
  // The listener may be read, set and called on any thread.
  TZROnSyncObjectChange GetOnSyncObjectChange() override;
  void SetOnSyncObjectChange(const TZROnSyncObjectChange &AValue) override;

protected:
  ~TZRSynchronizedObject() override = default;

  // The value operations; the untyped value is the subclass's own value type.
  virtual bool DoIsEmpty() = 0;
  virtual bool DoIsEqual(const void *AValue) = 0;
  virtual void DoGetValue(void *AValue) = 0;
  virtual void DoSetValue(const void *AValue) = 0;

  // Each releases its lock also when the inner call raises.
  bool SyncIsEmpty();
  bool SyncIsEqual(const void *AValue);
  void SyncGetValue(void *AValue);
  // Stores and reports only a value that differs; the report comes after the lock is released.
  void SyncSetValue(const void *AValue);
  // Calls the listener, when one is set, with this object.
  void ReportChange();

  // The lock's operations, fetched once.
  TThreadMethod BeginRead, EndRead, BeginWrite, EndWrite;

private:
  friend class TZRPackedCustomZRDataObject;

  void SetSynchronizer(const ZRPtr<IZRUniversalSynchronizer> &ALock);
  // A listener that belongs to AOwner, an object counted by references (a pack's listener on its members),
  // set only where no listener is set yet; answers whether it was set. A report holds a reference to AOwner
  // for the length of its call, taken together with its copy of the listener, and leaves the listener out
  // once AOwner's count has reached zero: so a report on another thread never enters an owner that is being
  // destroyed, and the owner's destructor need not wait for reports in flight.
  bool SetOwnedListenerIfNone(const TZROnSyncObjectChange &AListener, TZRSynchronizedObject *AOwner);
  // Clears the listener when it is still AListener.
  void ForgetListener(const TZROnSyncObjectChange &AListener);
  // A reference for a report, unless the count has already reached zero (the object is going).
  bool TryAddRefForReport();

  ZRPtr<IZRUniversalSynchronizer> FLock;
  // Guards the listener and its owner; a leaf: nothing is called while it is held.
  std::mutex FListenerGuard;
  TZROnSyncObjectChange FOnSyncObjectChange;
  TZRSynchronizedObject *FListenerOwner = nullptr;
};

// ---- Settings objects ---------------------------------------------------------------------------------------

class IZRSynchronizedCustomZRDataObject : public virtual IZRSynchronizedObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{6ED8903E-D022-40BD-A0B1-C8DC85004BE4}");
  // Loads what AData holds of this object; false when it holds nothing of it.
  virtual bool LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) = 0;
  // Loads, taking defaults for what AData lacks.
  virtual void LoadFromZRData(const ZRPtr<IZRData> &AData) = 0;
  // A new container holding this object.
  virtual ZRPtr<IZRData> SaveToZRData() = 0;
  virtual void SaveToZRData(const ZRPtr<IZRData> &AData) = 0;
  virtual bool IsEqualWithZRData(const ZRPtr<IZRData> &AData) = 0;
};
using TZRSynchronizedObjArray = std::vector<ZRPtr<IZRSynchronizedCustomZRDataObject>>;

class TZRSynchronizedCustomZRDataObject : public TZRSynchronizedObject,
                                          public virtual IZRSynchronizedCustomZRDataObject {
public:
  using TZRSynchronizedObject::TZRSynchronizedObject;
  ZR_INTERFACE_TABLE(TZRSynchronizedObject, IZRSynchronizedCustomZRDataObject)

  // Made by C's constructor from ALock and AArgs, then loaded from AData (what AData lacks takes its
  // default). A pack class that adds its members in its constructor is so made from a settings tree.
  template <class C, class... TArgs>
  static ZRPtr<C> CreateFromZRData(const ZRPtr<IZRData> &AData, const TZRSyncLock &ALock, TArgs &&...AArgs) {
    ZRPtr<C> result(TZRInterfacedObject::Create<C>(ALock, std::forward<TArgs>(AArgs)...));
    result->LoadFromZRData(AData);
    return result;
  }

  using IZRSynchronizedCustomZRDataObject::SaveToZRData;
  ZRPtr<IZRData> SaveToZRData() override;
  // "ClassName" and, as the nested container "SaveToZRData", what the object saves.
  ZRPtr<IZRData> GetDebugData() override;

protected:
  ~TZRSynchronizedCustomZRDataObject() override = default;
};

class IZRSynchronizedZRDataObject : public virtual IZRSynchronizedCustomZRDataObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{82CDC7F0-BDB7-4399-B88F-C42731062691}");
  virtual std::string GetZRDataName() = 0;
  virtual void SetZRDataName(const std::string &AValue) = 0;
};

// One value stored as the item AZRDataName (an 8-bit name).
class TZRSynchronizedZRDataObject : public TZRSynchronizedCustomZRDataObject,
                                    public virtual IZRSynchronizedZRDataObject {
public:
  TZRSynchronizedZRDataObject(const TZRSyncLock &ALock, std::string AZRDataName);
  ZR_INTERFACE_TABLE(TZRSynchronizedCustomZRDataObject, IZRSynchronizedZRDataObject)

  bool LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) override;
  // A missing item sets the default.
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  using TZRSynchronizedCustomZRDataObject::SaveToZRData;
  void SaveToZRData(const ZRPtr<IZRData> &AData) override;
  bool IsEqualWithZRData(const ZRPtr<IZRData> &AData) override;
  std::string GetZRDataName() override { return FZRDataName; }
  void SetZRDataName(const std::string &AValue) override { FZRDataName = AValue; }

protected:
  ~TZRSynchronizedZRDataObject() override = default;
  virtual void DoLoadFromZRData(IZRData &AData, int32_t AIndex) = 0;
  virtual void DoSaveToZRData(IZRData &AData, std::string_view AName) = 0;
  virtual bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) = 0;

  std::string FZRDataName;
};

class IZRPackedCustomZRDataObject : public virtual IZRSynchronizedCustomZRDataObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{BD7305DA-4A2F-49F6-821F-9CD2C8E35443}");
  // Appends the first member, then the second when it is given. A nil first member (or a nil element of
  // the array) raises EArgumentException and adds nothing; so does a member that is the pack itself or a
  // pack that holds it, at any depth (every walk over such a pack would never end).
  virtual void Add(const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject1,
                   const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject2) = 0;
  virtual void Add(const TZRSynchronizedObjArray &ASyncZRDataArray) = 0;
};

// A group of settings objects stored side by side in the given container. A member without a listener
// gets the pack's, so that its changes reach the pack's listener (and, through nested packs, every
// listener above it). A pack has no single value: its value operations raise "Forbidden".
class TZRPackedCustomZRDataObject : public TZRSynchronizedCustomZRDataObject,
                                    public virtual IZRPackedCustomZRDataObject {
public:
  explicit TZRPackedCustomZRDataObject(const TZRSyncLock &ALock);
  ZR_INTERFACE_TABLE(TZRSynchronizedCustomZRDataObject, IZRPackedCustomZRDataObject)

  // Takes no lock: a pack is filled before other threads use it.
  void Add(const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject1,
           const ZRPtr<IZRSynchronizedCustomZRDataObject> &ASyncZRDataObject2) override;
  void Add(const TZRSynchronizedObjArray &ASyncZRDataArray) override;
  // Each member's default, under the pack's write lock.
  void SetToDefault() override;
  bool LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  using TZRSynchronizedCustomZRDataObject::SaveToZRData;
  void SaveToZRData(const ZRPtr<IZRData> &AData) override;
  bool IsEqualWithZRData(const ZRPtr<IZRData> &AData) override;
  bool IsEmpty() override;
  std::string ToString() override { return {}; }

protected:
  // Members whose listener is still this pack's forget it, so that a member that outlives the pack
  // never calls into a freed pack (a report already on its way on another thread holds the pack, so the
  // pack cannot be going while that report is in it).
  ~TZRPackedCustomZRDataObject() override;

  bool DoIsEmpty() override;
  bool DoIsEqual(const void *AValue) override;
  void DoGetValue(void *AValue) override;
  void DoSetValue(const void *AValue) override;
  // The listener installed on members: passes the change on as a change of the pack. A change that reaches
  // the pack while a walk under a pack's write lock (a load, SetToDefault, of this pack or of another) is
  // under way on this thread is reported when the outermost such walk has released its lock, so the pack's
  // listener may read the pack, and the packs it holds, whatever their lock kind.
  virtual void DoMemberChange(const ZRPtr<IZRSynchronizedObject> &ASender);

  // The pack's operations on AData itself (a named pack calls them on its nested container).
  bool PackLoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData);
  void PackLoadFromZRData(const ZRPtr<IZRData> &AData);
  void PackSaveToZRData(const ZRPtr<IZRData> &AData);
  bool PackIsEqualWithZRData(const ZRPtr<IZRData> &AData);

  // A reference that keeps the pack alive for the length of a walk: a member, or a listener its change
  // reaches, may let go of the last other reference to the pack, and the walk still ends in the pack.
  ZRPtr<IZRPackedCustomZRDataObject> KeptForWalk() { return ZRPtr<IZRPackedCustomZRDataObject>(this); }

private:
  // A pack's listener handed back to a member (taken with GetOnSyncObjectChange, set again later) holds the
  // pack during its reports as the one the pack installed.
  friend class TZRSynchronizedObject;
  // The listener installed on members; its object part is the pack.
  static void MemberChanged(void *APack, const ZRPtr<IZRSynchronizedObject> &ASender);
  TZROnSyncObjectChange MemberListener();
  void AddMember(const ZRPtr<IZRSynchronizedCustomZRDataObject> &AMember);
  // Raises when AMember is this pack or holds it.
  void CheckHoldsNotThis(IZRSynchronizedCustomZRDataObject *AMember);
  // Runs AWalk under the pack's write lock, then reports the member changes it made.
  template <class F> auto WalkUnderWriteLock(F &&AWalk);

  // The members in the order they were added; every walk goes over a copy.
  TZRSynchronizedObjArray FObjects;
};

class IZRPackedZRDataObject : public virtual IZRPackedCustomZRDataObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{FF10AD33-32C9-425E-A018-A4AE80A3691F}");
  virtual std::string GetZRDataName() = 0;
  virtual void SetZRDataName(const std::string &AValue) = 0;
};

// A group stored as a nested container under its own name. Loading from, or comparing with, a
// container without that name adds an empty nested container there (so every member takes its default
// or compares with nothing), unless the call raises; saving writes the nested container anew.
class TZRPackedZRDataObject : public TZRPackedCustomZRDataObject, public virtual IZRPackedZRDataObject {
public:
  TZRPackedZRDataObject(const TZRSyncLock &ALock, std::string AZRDataName);
  ZR_INTERFACE_TABLE(TZRPackedCustomZRDataObject, IZRPackedZRDataObject)

  bool LoadFromZRDataIfGiven(const ZRPtr<IZRData> &AData) override;
  void LoadFromZRData(const ZRPtr<IZRData> &AData) override;
  using TZRPackedCustomZRDataObject::SaveToZRData;
  void SaveToZRData(const ZRPtr<IZRData> &AData) override;
  bool IsEqualWithZRData(const ZRPtr<IZRData> &AData) override;
  std::string GetZRDataName() override { return FZRDataName; }
  void SetZRDataName(const std::string &AValue) override { FZRDataName = AValue; }

protected:
  ~TZRPackedZRDataObject() override = default;

private:
  std::string FZRDataName;
};

// ---- Typed values ---------------------------------------------------------------------------------------------

namespace zr_settings_detail {
// Where a typed value lives: the object's own field or, for a Ref variant, an outside variable.
// Numbers are read and written as atomic cells; texts under a guard of their own. So a read that takes
// no lock (kinds stNoSynch and stUREW) sees the old or the new value, never one being replaced.
template <class T> class TCell {
public:
  explicit TCell(T *AValue) : FValue(AValue) {}
  T Load() const { return std::atomic_ref<T>(*FValue).load(std::memory_order_acquire); }
  void Store(T AValue) { std::atomic_ref<T>(*FValue).store(AValue, std::memory_order_release); }
  T *Raw() const { return FValue; }

private:
  T *FValue;
};

template <> class TCell<std::string> {
public:
  explicit TCell(std::string *AValue) : FValue(AValue) {}
  std::string Load() const {
    std::shared_lock g(FGuard);
    return *FValue;
  }
  void Store(const std::string &AValue) {
    std::string copy = AValue; // allocated outside the guard
    std::unique_lock g(FGuard);
    FValue->swap(copy);
  }
  bool Equals(const std::string &AValue) const {
    std::shared_lock g(FGuard);
    return *FValue == AValue;
  }
  // Changes the stored text in place under the guard.
  template <class F> void Edit(F AEdit) {
    std::unique_lock g(FGuard);
    AEdit(*FValue);
  }

private:
  std::string *FValue;
  mutable std::shared_mutex FGuard;
};

template <class T> using TParam = std::conditional_t<std::is_same_v<T, std::string>, const std::string &, T>;
} // namespace zr_settings_detail

// The typed operations every value interface starts with.
template <class T> class IZRTSValue : public virtual IZRSynchronizedZRDataObject {
public:
  using IZRSynchronizedCustomZRDataObject::LoadFromZRData;
  // Loads the item when present, else sets ADefaultValue.
  virtual void LoadFromZRData(const ZRPtr<IZRData> &AData, zr_settings_detail::TParam<T> ADefaultValue) = 0;
  virtual bool IsEqual(zr_settings_detail::TParam<T> AValue) = 0;
  virtual T GetValue() = 0;
  virtual void SetValue(zr_settings_detail::TParam<T> AValue) = 0;
};

// 8-bit text (bytes in the ANSI code page).
class IZRTSString : public virtual IZRTSValue<std::string> {
public:
  static constexpr TGUID IID = TGUID::Parse("{2419941B-92FD-4F21-8B96-95A6A2E2B4D0}");
  virtual int32_t Length() = 0;
  virtual void SetLength(int32_t ANewLength) = 0;
};

// UTF-8 text, stored in a container as a UTF-16 text item.
class IZRTSText : public virtual IZRTSValue<std::string> {
public:
  static constexpr TGUID IID = TGUID::Parse("{4830D68D-1C58-48FB-ACDE-06BE2A690AE8}");
  virtual int32_t Length() = 0;
  virtual void SetLength(int32_t ANewLength) = 0;
};

class IZRTSInteger : public virtual IZRTSValue<int32_t> {
public:
  static constexpr TGUID IID = TGUID::Parse("{0A6655BA-4BE9-4C7D-A52A-D83389EECCC4}");
  // Atomic on the value itself: no lock, no change report. Exchange answers the old value, the others
  // the new one.
  virtual int32_t InterlockedExchange(int32_t AValue) = 0;
  virtual int32_t InterlockedIncrement() = 0;
  virtual int32_t InterlockedDecrement() = 0;
  // Clamps the value (a change is reported).
  virtual void EnsureRange(int32_t AMinValue, int32_t AMaxValue) = 0;
  virtual bool InRange(int32_t AMinValue, int32_t AMaxValue) = 0;
};

class IZRTSBoolean : public virtual IZRTSValue<bool> {
public:
  static constexpr TGUID IID = TGUID::Parse("{48F024AD-43EC-476B-BE05-7EC11180B46F}");
};

// A typed value under one item name; I is its interface.
template <class T, class I> class TZRTSValue : public TZRSynchronizedZRDataObject, public virtual I {
public:
  using TParam = zr_settings_detail::TParam<T>;
  ZR_INTERFACE_TABLE(TZRSynchronizedZRDataObject, I)

  using TZRSynchronizedZRDataObject::LoadFromZRData;
  void LoadFromZRData(const ZRPtr<IZRData> &AData, TParam ADefaultValue) override {
    if (!LoadFromZRDataIfGiven(AData)) SetValue(ADefaultValue);
  }
  bool IsEqual(TParam AValue) override { return SyncIsEqual(&AValue); }
  T GetValue() override {
    T value{};
    SyncGetValue(&value);
    return value;
  }
  void SetValue(TParam AValue) override { SyncSetValue(&AValue); }
  void SetToDefault() override { SetValue(T{}); }

protected:
  // The initial value is stored without a change report.
  TZRTSValue(TParam AValue, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRSynchronizedZRDataObject(ALock, std::move(AZRDataName)), FValue(AValue), FCell(&FValue) {}
  // A Ref variant: the variable's current content is the value. No variable raises EArgumentException.
  TZRTSValue(T *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRSynchronizedZRDataObject(ALock, std::move(AZRDataName)), FCell(Bound(AValueRef)) {}
  ~TZRTSValue() override = default;

  bool DoIsEmpty() override { return FCell.Load() == T{}; }
  bool DoIsEqual(const void *AValue) override {
    if constexpr (std::is_same_v<T, std::string>) return FCell.Equals(*static_cast<const T *>(AValue));
    else return FCell.Load() == *static_cast<const T *>(AValue);
  }
  void DoGetValue(void *AValue) override { *static_cast<T *>(AValue) = FCell.Load(); }
  void DoSetValue(const void *AValue) override { FCell.Store(*static_cast<const T *>(AValue)); }

  T FValue{};
  zr_settings_detail::TCell<T> FCell;

private:
  static T *Bound(T *AValueRef) {
    if (!AValueRef) throw EArgumentException("A settings value bound to no variable");
    return AValueRef;
  }
};

// Every value class keeps its destructor protected, as its base does: a value lives only through
// TZRInterfacedObject::Create and the references to it, and its last release destroys it. A value on the
// stack or in a shared_ptr could be destroyed while references to it remain, which is the runtime's
// invalid-pointer error, and a destructor cannot raise it; so those forms do not compile.
class TZRTSString : public TZRTSValue<std::string, IZRTSString> {
public:
  TZRTSString(const std::string &AValue, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValue, ALock, std::move(AZRDataName)) {}
  // Made, named, then loaded from AData (a missing item sets the default).
  static ZRPtr<IZRTSString> CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                             const TZRSyncLock &ALock);
  int32_t Length() override { return static_cast<int32_t>(GetValue().size()); }
  // Cuts or pads (with zero bytes) the stored text under the write lock, without a change report.
  void SetLength(int32_t ANewLength) override;
  // The value converted from the ANSI code page.
  std::string ToString() override;

protected:
  ~TZRTSString() override = default;
  TZRTSString(std::string *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValueRef, ALock, std::move(AZRDataName)) {}
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override;
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override;
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override;
};

class TZRTSText : public TZRTSValue<std::string, IZRTSText> {
public:
  TZRTSText(const std::string &AValue, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValue, ALock, std::move(AZRDataName)) {}
  static ZRPtr<IZRTSText> CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                           const TZRSyncLock &ALock);
  // Counted in characters (a malformed byte counts as one), not in bytes.
  int32_t Length() override;
  // Keeps the first ANewLength characters, or pads with NUL characters up to that many, under the
  // write lock and without a change report; a character is never cut in two.
  void SetLength(int32_t ANewLength) override;
  std::string ToString() override { return GetValue(); }

protected:
  ~TZRTSText() override = default;
  TZRTSText(std::string *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValueRef, ALock, std::move(AZRDataName)) {}
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override;
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override;
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override;
};

class TZRTSInteger : public TZRTSValue<int32_t, IZRTSInteger> {
public:
  TZRTSInteger(int32_t AValue, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValue, ALock, std::move(AZRDataName)) {}
  static ZRPtr<IZRTSInteger> CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                              const TZRSyncLock &ALock);
  int32_t InterlockedExchange(int32_t AValue) override;
  int32_t InterlockedIncrement() override;
  int32_t InterlockedDecrement() override;
  void EnsureRange(int32_t AMinValue, int32_t AMaxValue) override;
  bool InRange(int32_t AMinValue, int32_t AMaxValue) override;
  std::string ToString() override { return std::to_string(GetValue()); }

protected:
  ~TZRTSInteger() override = default;
  TZRTSInteger(int32_t *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValueRef, ALock, std::move(AZRDataName)) {}
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override;
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override;
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override;
};

class TZRTSBoolean : public TZRTSValue<bool, IZRTSBoolean> {
public:
  TZRTSBoolean(bool AValue, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValue, ALock, std::move(AZRDataName)) {}
  static ZRPtr<IZRTSBoolean> CreateFromZRData(std::string AZRDataName, const ZRPtr<IZRData> &AData,
                                              const TZRSyncLock &ALock);
  std::string ToString() override { return GetValue() ? "True" : "False"; }

protected:
  ~TZRTSBoolean() override = default;
  TZRTSBoolean(bool *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSValue(AValueRef, ALock, std::move(AZRDataName)) {}
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override;
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override;
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override;
};

// The Ref variants name, lock, load, save and compare an outside variable, which they never own and
// which must outlive them; code that reads the variable directly sees what the settings tree loaded.

class TZRTSStringRef : public TZRTSString {
public:
  TZRTSStringRef(std::string *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSString(AValueRef, ALock, std::move(AZRDataName)) {}

protected:
  ~TZRTSStringRef() override = default;
};

class TZRTSTextRef : public TZRTSText {
public:
  TZRTSTextRef(std::string *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSText(AValueRef, ALock, std::move(AZRDataName)) {}

protected:
  ~TZRTSTextRef() override = default;
};

class TZRTSIntegerRef : public TZRTSInteger {
public:
  TZRTSIntegerRef(int32_t *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSInteger(AValueRef, ALock, std::move(AZRDataName)) {}

protected:
  ~TZRTSIntegerRef() override = default;
};

class TZRTSBooleanRef : public TZRTSBoolean {
public:
  TZRTSBooleanRef(bool *AValueRef, const TZRSyncLock &ALock, std::string AZRDataName)
      : TZRTSBoolean(AValueRef, ALock, std::move(AZRDataName)) {}

protected:
  ~TZRTSBooleanRef() override = default;
};
