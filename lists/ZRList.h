// The list family: internally locked, reference-counted lists over items of one type (TZRList<T>) and
// over key/object entries (TZRList<K,V>), their object-owning forms, the sorted keyed list, the string
// lists, and the comparers and shared arrays they work with.
//
// Both shapes carry the same class names: the primary templates are variadic and the one- and
// two-argument forms are partial specialisations, so TZRList<int> and TZRList<int, Foo *> are both
// spelled as in the rest of the code base.
//
// Locking: appending, searching through Contains, removal by value, clearing, bulk replacement and
// sorting lock by themselves; indexed reads and writes, insertion, moving, extraction by index and
// IndexOf do not. Code that shares a list between threads brackets those, together with the Count or
// look-up that produced the index, between Lock and Unlock. The lock is re-entrant.
//
// Deleting reports each removed item to the removal hooks once the list has reached its final state;
// extracting hands the item to the caller and reports nothing.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win/Guid.h"
#include "platform/win/Interface.h"
#include "platform/win/SyncObjs.h"
#include "platform/win/SysUtils.h"

// The most items or entries a list can hold, whatever their type.
constexpr int32_t ZRMaxListSize = 0x7FFFFFF;

// EListError "List index out of bounds (%d)", "List count out of bounds (%d)",
// "List capacity out of bounds (%d)".
[[noreturn]] void ZRRaiseListIndexError(int32_t AIndex);
[[noreturn]] void ZRRaiseListCountError(int32_t ACount);
[[noreturn]] void ZRRaiseListCapacityError(int32_t ACapacity);
// Exception "List does not allow duplicates".
[[noreturn]] void ZRRaiseListDuplicateError();
// The capacity after one growth step from ACapacity (4, 8, 12, 28, 44, 60, 76, 95, ...); raises the
// capacity error with the grown value when it would pass ZRMaxListSize.
int32_t ZRListGrownCapacity(int32_t ACapacity);

// ---- Shared arrays ---------------------------------------------------------------------------------------

// A reference-counted array: copies of the handle share the elements, so writes through one handle are
// seen through the others. A list hands out its storage this way; it takes a fresh array of its own
// whenever it changes the storage's length while someone else still holds the old one.
template <class T> class TZRArray {
public:
  using value_type = T;
  using iterator = T *;
  using const_iterator = T *;
  using size_type = size_t;

  TZRArray() = default;
  TZRArray(std::initializer_list<T> AItems) {
    if (AItems.size()) FData = std::make_shared<std::vector<T>>(AItems);
  }
  TZRArray(std::vector<T> AItems) {
    if (!AItems.empty()) FData = std::make_shared<std::vector<T>>(std::move(AItems));
  }
  // ALength empty values.
  static TZRArray WithLength(int32_t ALength) {
    TZRArray r;
    if (ALength > 0) r.FData = std::make_shared<std::vector<T>>(static_cast<size_t>(ALength));
    return r;
  }

  int32_t Length() const { return FData ? static_cast<int32_t>(FData->size()) : 0; }
  size_t size() const { return FData ? FData->size() : 0; }
  bool empty() const { return size() == 0; }
  T &operator[](int32_t AIndex) const { return (*FData)[static_cast<size_t>(AIndex)]; }
  T *Data() const { return FData ? FData->data() : nullptr; }
  T *begin() const { return Data(); }
  T *end() const { return Data() + size(); }
  std::vector<T> ToVector() const { return FData ? *FData : std::vector<T>(); }
  // Whether both handles share one array.
  bool SameArray(const TZRArray &AOther) const { return FData == AOther.FData; }

  // Sets the length, keeping the first elements. A shared array is left as it is and replaced by a
  // copy; an array held by this handle alone is resized in place.
  void SetLength(int32_t ALength) {
    size_t n = ALength > 0 ? static_cast<size_t>(ALength) : 0;
    if (n == size()) return;
    if (n == 0) {
      FData.reset();
    } else if (FData && FData.use_count() == 1) {
      FData->resize(n);
    } else {
      auto fresh = std::make_shared<std::vector<T>>(n);
      size_t keep = std::min(n, size());
      for (size_t i = 0; i < keep; ++i) (*fresh)[i] = (*FData)[i];
      FData = std::move(fresh);
    }
  }

private:
  std::shared_ptr<std::vector<T>> FData;
};

// ---- Comparers -------------------------------------------------------------------------------------------

template <class T> class IEqualityComparer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{19FC36BD-4245-45B0-9328-5DBB0B0628B6}");
  virtual bool Equals(const T &ALeft, const T &ARight) = 0;
  virtual int32_t GetHashCode(const T &AValue) = 0;
};

template <class T> class IComparer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{CD0BAE87-C0FC-4C6F-BED0-C7E41DD74EAD}");
  // Negative when ALeft orders first, 0 when equal, positive otherwise.
  virtual int32_t Compare(const T &ALeft, const T &ARight) = 0;
};

// Function forms; an empty function stands for "none".
template <class T> using TEqualityComparison = std::function<bool(const T &, const T &)>;
template <class T> using TComparison = std::function<int32_t(const T &, const T &)>;

// One entry of a keyed list.
template <class K, class V> struct TZRListItem {
  K FItem{};
  V FObject{};
};

namespace ZRListDetail {
template <class T> struct IsZRPtr : std::false_type {};
template <class I> struct IsZRPtr<ZRPtr<I>> : std::true_type {};
template <class T> struct IsListItem : std::false_type {};
template <class K, class V> struct IsListItem<TZRListItem<K, V>> : std::true_type {};

// Reference-counted values (texts, interface references) are emptied before a Try operation looks at the
// list; plain values are left alone when it finds nothing.
template <class T> constexpr bool IsCounted = !std::is_trivially_copyable_v<T>;

template <class T> int32_t Sign(const T &a, const T &b) { return a < b ? -1 : (b < a ? 1 : 0); }

// The default order of each item type.
template <class T> int32_t DefaultCompare(const T &a, const T &b) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Byte by byte as unsigned values; a prefix orders first.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if constexpr (std::is_pointer_v<T>) {
    return Sign(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
  } else if constexpr (IsZRPtr<T>::value) {
    return Sign(reinterpret_cast<uintptr_t>(a.Get()), reinterpret_cast<uintptr_t>(b.Get()));
  } else if constexpr (std::is_same_v<T, TGUID>) {
    uint8_t x[16], y[16];
    a.ToBytes(x);
    b.ToBytes(y);
    int c = memcmp(x, y, 16);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if constexpr (IsListItem<T>::value) {
    // Whole entries: by key, then by object.
    int32_t c = DefaultCompare(a.FItem, b.FItem);
    return c != 0 ? c : DefaultCompare(a.FObject, b.FObject);
  } else {
    return Sign(a, b);
  }
}

template <class T> bool DefaultEquals(const T &a, const T &b) {
  if constexpr (IsZRPtr<T>::value) {
    return a.Get() == b.Get();
  } else if constexpr (IsListItem<T>::value) {
    return DefaultEquals(a.FItem, b.FItem) && DefaultEquals(a.FObject, b.FObject);
  } else {
    return a == b;
  }
}

template <class T> int32_t DefaultHash(const T &a) {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    auto v = static_cast<uint64_t>(a);
    return static_cast<int32_t>(v ^ (v >> 32));
  } else if constexpr (std::is_pointer_v<T>) {
    auto v = reinterpret_cast<uintptr_t>(a);
    return static_cast<int32_t>(v ^ (v >> 32));
  } else if constexpr (IsZRPtr<T>::value) {
    auto v = reinterpret_cast<uintptr_t>(a.Get());
    return static_cast<int32_t>(v ^ (v >> 32));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
    return static_cast<int32_t>(std::hash<T>()(a));
  } else if constexpr (std::is_same_v<T, TGUID>) {
    uint8_t x[16];
    a.ToBytes(x);
    return static_cast<int32_t>(std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(x), 16)));
  } else if constexpr (IsListItem<T>::value) {
    return DefaultHash(a.FItem) * 31 + DefaultHash(a.FObject);
  } else {
    return 0;
  }
}

template <class T> class TDefaultEqualityComparer : public TInterfacedObject, public virtual IEqualityComparer<T> {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IEqualityComparer<T>)
  bool Equals(const T &a, const T &b) override { return DefaultEquals(a, b); }
  int32_t GetHashCode(const T &v) override { return DefaultHash(v); }
};

template <class T> class TDefaultComparer : public TInterfacedObject, public virtual IComparer<T> {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IComparer<T>)
  int32_t Compare(const T &a, const T &b) override { return DefaultCompare(a, b); }
};

template <class T> class TDelegatedEqualityComparer : public TInterfacedObject, public virtual IEqualityComparer<T> {
public:
  explicit TDelegatedEqualityComparer(TEqualityComparison<T> AEquals) : FEquals(std::move(AEquals)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IEqualityComparer<T>)
  bool Equals(const T &a, const T &b) override { return FEquals(a, b); }
  int32_t GetHashCode(const T &v) override { return DefaultHash(v); }

private:
  TEqualityComparison<T> FEquals;
};

template <class T> class TDelegatedComparer : public TInterfacedObject, public virtual IComparer<T> {
public:
  explicit TDelegatedComparer(TComparison<T> ACompare) : FCompare(std::move(ACompare)) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IComparer<T>)
  int32_t Compare(const T &a, const T &b) override { return FCompare(a, b); }

private:
  TComparison<T> FCompare;
};

// In-place quicksort over A[L..R]: Hoare partitioning around the element in the middle slot, a range of
// two compared and swapped directly. Elements only ever change places by swapping, so a comparison that
// raises leaves every element in the array exactly once. The scans are bounded by the range, so a
// comparison that is not a consistent order cannot lead them outside it.
template <class E, class Cmp> void QuickSort(E *A, int32_t L, int32_t R, Cmp &ACompare) {
  using std::swap;
  while (L < R) {
    if (R - L == 1) {
      if (ACompare(A[L], A[R]) > 0) swap(A[L], A[R]);
      return;
    }
    int32_t I = L, J = R;
    const E pivot = A[L + ((R - L) >> 1)];
    do {
      while (I < R && ACompare(A[I], pivot) < 0) ++I;
      while (J > L && ACompare(A[J], pivot) > 0) --J;
      if (I <= J) {
        if (I != J) swap(A[I], A[J]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(A, L, J, ACompare);
    L = I;
  }
}

// Re-entrant list lock held for one scope.
class TListLockGuard {
public:
  explicit TListLockGuard(CRITICAL_SECTION &ALock) : FLock(ALock) { EnterCriticalSection(&FLock); }
  ~TListLockGuard() { LeaveCriticalSection(&FLock); }
  TListLockGuard(const TListLockGuard &) = delete;
  TListLockGuard &operator=(const TListLockGuard &) = delete;

private:
  CRITICAL_SECTION &FLock;
};

// Storage shared by both list shapes: the array (its length is the capacity), the count and the rules
// for changing them. Vacated slots always hold the empty value.
template <class E> struct TStorage {
  TZRArray<E> FList;
  int32_t FCount = 0;
  int32_t FCapacity = 0;

  void SetCapacity(int32_t ACapacity) {
    if (ACapacity < FCount || ACapacity > ZRMaxListSize) ZRRaiseListCapacityError(ACapacity);
    if (ACapacity != FCapacity) {
      FList.SetLength(ACapacity);
      FCapacity = ACapacity;
    }
  }
  void Grow() { SetCapacity(ZRListGrownCapacity(FCapacity)); }
  void CheckIndex(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FCount) ZRRaiseListIndexError(AIndex);
  }
  // Opens slot AIndex (0..Count) by shifting the later elements up; the caller stores into it.
  E &OpenSlot(int32_t AIndex) {
    if (AIndex < 0 || AIndex > FCount) ZRRaiseListIndexError(AIndex);
    if (FCount == FCapacity) Grow();
    E *p = FList.Data();
    std::move_backward(p + AIndex, p + FCount, p + FCount + 1);
    p[AIndex] = E{};
    ++FCount;
    return p[AIndex];
  }
  // Removes ACount elements from AIndex (already checked), closing the gap. With ATake the removed
  // elements are moved into the result; otherwise they are released in place.
  std::vector<E> RemoveRange(int32_t AIndex, int32_t ACount, bool ATake) {
    std::vector<E> removed;
    E *p = FList.Data();
    if (ATake) removed.assign(std::make_move_iterator(p + AIndex), std::make_move_iterator(p + AIndex + ACount));
    std::move(p + AIndex + ACount, p + FCount, p + AIndex);
    for (int32_t i = FCount - ACount; i < FCount; ++i) p[i] = E{};
    FCount -= ACount;
    return removed;
  }
  // Hands the storage, trimmed to Count, to the caller; the list is left with nothing.
  TZRArray<E> TakeAll() {
    SetCapacity(FCount);
    TZRArray<E> r = std::move(FList);
    FList = TZRArray<E>();
    FCount = 0;
    FCapacity = 0;
    return r;
  }
};
} // namespace ZRListDetail

// The default comparers of a type, and comparers built around a function.
template <class T> struct TEqualityComparer {
  static ZRPtr<IEqualityComparer<T>> Default() {
    // Made once and never freed, so lists released during static destruction can still use it.
    static IEqualityComparer<T> *const comparer = [] {
      IEqualityComparer<T> *c = new ZRListDetail::TDefaultEqualityComparer<T>();
      c->AddRef();
      return c;
    }();
    return ZRPtr<IEqualityComparer<T>>(comparer);
  }
  static ZRPtr<IEqualityComparer<T>> Construct(TEqualityComparison<T> AEquals) {
    if (!AEquals) return nullptr;
    return MakeZR<IEqualityComparer<T>, ZRListDetail::TDelegatedEqualityComparer<T>>(std::move(AEquals));
  }
};

template <class T> struct TComparer {
  static ZRPtr<IComparer<T>> Default() {
    static IComparer<T> *const comparer = [] {
      IComparer<T> *c = new ZRListDetail::TDefaultComparer<T>();
      c->AddRef();
      return c;
    }();
    return ZRPtr<IComparer<T>>(comparer);
  }
  static ZRPtr<IComparer<T>> Construct(TComparison<T> ACompare) {
    if (!ACompare) return nullptr;
    return MakeZR<IComparer<T>, ZRListDetail::TDelegatedComparer<T>>(std::move(ACompare));
  }
};

// ---- Declarations of the family ------------------------------------------------------------------------

template <class... Ts> class IZRBaseList;
template <class... Ts> class IZRReadOnlyBaseList;
template <class... Ts> class IZRReadOnlyList;
template <class... Ts> class IZRList;
template <class... Ts> class IZRObjectList;
template <class... Ts> class TZRBaseList;
template <class... Ts> class TZRList;
template <class... Ts> class TZRObjectList;
template <class... Ts> struct TZRListEnumerator;
template <class K, class V> class TZRSortedList;

// Range-for over an enumerator: `for (auto x : list->GetEnumerator())`.
template <class Enum> struct TZREnumeratorRange {
  struct Sentinel {};
  struct Iterator {
    Enum FEnum;
    bool FValid = false;
    explicit Iterator(const Enum &AEnum) : FEnum(AEnum) { FValid = FEnum.MoveNext(); }
    auto operator*() const { return FEnum.GetCurrent(); }
    Iterator &operator++() {
      FValid = FEnum.MoveNext();
      return *this;
    }
    bool operator!=(Sentinel) const { return FValid; }
  };
};

// ---- Single-type enumerator --------------------------------------------------------------------------

// Reads Count under the list's lock at each step and holds no lock between steps. It keeps no reference
// on the list, so the list must outlive it.
template <class T> struct TZRListEnumerator<T> {
  TZRBaseList<T> *FList = nullptr;
  int32_t FIndex = -1;

  TZRListEnumerator() = default;
  explicit TZRListEnumerator(TZRBaseList<T> *AList) : FList(AList), FIndex(-1) {}
  bool MoveNext();
  T GetCurrent() const;

  using Range = TZREnumeratorRange<TZRListEnumerator>;
  typename Range::Iterator begin() const { return typename Range::Iterator(*this); }
  typename Range::Sentinel end() const { return {}; }
};

// ---- Single-type interfaces ----------------------------------------------------------------------------

template <class T> class IZRCommonBaseList : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{AD99CB4D-A34F-4AFE-8EB1-103EF8C9AEF0}");
  virtual bool Find(const T &AItem, int32_t &AIndex) = 0;
  virtual int32_t IndexOf(const T &AItem) = 0;
  virtual bool Contains(const T &AItem) = 0;
  virtual bool TryGetFirst(T &AItem) = 0;
  virtual bool TryGetLast(T &AItem) = 0;
  virtual T First() = 0;
  virtual T Last() = 0;
  virtual T GetItem(int32_t AIndex) = 0;
  virtual TZRArray<T> GetItems() = 0;
  virtual int32_t GetCount() = 0;
  virtual bool GetIsEmpty() = 0;

  int32_t Count() { return GetCount(); }
  bool IsEmpty() { return GetIsEmpty(); }
};

template <class T> class IZRBaseList<T> : public virtual IZRCommonBaseList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{F011EA4C-7152-457D-A4F3-AF80DF59556D}");
  virtual int32_t Add(const T &AItem) = 0;
  virtual int32_t Remove(const T &AItem) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int32_t AIndex) = 0;
  virtual void Delete(int32_t AIndex, int32_t ACount) = 0;
  virtual void AddRange(const TZRArray<T> &AItems) = 0;
  virtual T Extract(int32_t AIndex) = 0;
  virtual T ExtractFirst() = 0;
  virtual T ExtractLast() = 0;
  virtual TZRArray<T> ExtractItems() = 0;
  virtual bool TryExtractFirst(T &AItem) = 0;
  virtual bool TryExtractLast(T &AItem) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

template <class T> class IZRReadOnlyBaseList<T> : public virtual IZRCommonBaseList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{EACB6265-9FC1-478A-9253-1CA8B44C3F7B}");
};

template <class T> class IZRReadOnlyBaseSimpleList : public virtual IZRReadOnlyBaseList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{9151F663-26E3-4EB0-9FE8-0E1BD77FE390}");
  virtual TZRListEnumerator<T> GetEnumerator() = 0;
  virtual TZRArray<T> GetList() = 0;
};

template <class T> class IZRReadOnlyList<T> : public virtual IZRReadOnlyBaseSimpleList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{30C23B83-B9D8-4825-B42C-513124843043}");
};

template <class T> class IZRBaseSimpleList : public virtual IZRBaseList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{1A76106E-2B16-485B-B625-DD7A18357724}");
  virtual void AddIfNotExists(const T &AItem) = 0;
  virtual TZRListEnumerator<T> GetEnumerator() = 0;
  virtual TZRArray<T> GetList() = 0;
  virtual TZRArray<T> GetAsArray() = 0;
};

template <class T> class IZRList<T> : public virtual IZRBaseSimpleList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{39650076-680C-498E-8649-0895D5C793BF}");
  virtual void Move(int32_t ACurIndex, int32_t ANewIndex) = 0;
  virtual void Insert(int32_t AIndex, const T &AItem) = 0;
  virtual void SetItem(int32_t AIndex, const T &AItem) = 0;
  virtual void SetItems(const TZRArray<T> &AList) = 0;
  virtual void Sort(const ZRPtr<IComparer<T>> &AComparer) = 0;
  virtual void Sort(const TComparison<T> &AComparison) = 0;
  virtual ZRPtr<IZRReadOnlyList<T>> GetReadOnlyList() = 0;
};

template <class T> class IZRObjectList<T> : public virtual IZRList<T> {
public:
  static constexpr TGUID IID = TGUID::Parse("{40FB62B1-2438-4956-9811-38DBEEE7075C}");
};

// ---- TZRBaseList<T> ------------------------------------------------------------------------------------

// Everything but appending and finding, which the concrete lists supply. The storage fields FList (its
// length is the capacity), FCount and FCapacity come from the shared storage base.
template <class T>
class TZRBaseList<T> : public TInterfacedObject,
                       protected ZRListDetail::TStorage<T>,
                       public virtual IZRBaseSimpleList<T>,
                       public virtual IZRReadOnlyBaseSimpleList<T> {
  using Store = ZRListDetail::TStorage<T>;

public:
  TZRBaseList() = default;
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRBaseList<T>, IZRCommonBaseList<T>)

  void Lock() override { EnterCriticalSection(&FLock); }
  void Unlock() override { LeaveCriticalSection(&FLock); }

  int32_t GetCount() override {
    Guard g(FLock);
    return this->FCount;
  }
  bool GetIsEmpty() override { return GetCount() == 0; }

  T GetItem(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    return this->FList[AIndex];
  }
  T First() override { return GetItem(0); }
  T Last() override { return GetItem(GetCount() - 1); }
  bool TryGetFirst(T &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<T>) AItem = T{};
    if (this->FCount > 0) AItem = First();
    return this->FCount > 0;
  }
  bool TryGetLast(T &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<T>) AItem = T{};
    if (this->FCount > 0) AItem = Last();
    return this->FCount > 0;
  }
  // A copy of the items.
  TZRArray<T> GetItems() override {
    Guard g(FLock);
    TZRArray<T> r = TZRArray<T>::WithLength(this->FCount);
    for (int32_t i = 0; i < this->FCount; ++i) r[i] = this->FList[i];
    return r;
  }

  int32_t IndexOf(const T &AItem) override {
    int32_t i;
    return this->Find(AItem, i) ? i : -1;
  }
  bool Contains(const T &AItem) override {
    Guard g(FLock);
    return IndexOf(AItem) >= 0;
  }

  void AddRange(const TZRArray<T> &AItems) override {
    Guard g(FLock);
    TZRArray<T> items = AItems; // keeps the elements alive if they are this list's own storage
    for (int32_t i = 0; i < items.Length(); ++i) this->Add(items[i]);
  }
  int32_t Remove(const T &AItem) override {
    Guard g(FLock);
    int32_t i = IndexOf(AItem);
    if (i >= 0) Delete(i);
    return i;
  }
  void Delete(int32_t AIndex) override { Delete(AIndex, 1); }
  void Delete(int32_t AIndex, int32_t ACount) override {
    Guard g(FLock);
    DeleteRange(AIndex, ACount, true);
  }
  // Every item leaves with notification, first to last, then the storage is released.
  void Clear() override {
    Guard g(FLock);
    SetCount(0);
    SetCapacity(0);
  }

  T Extract(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    T item = std::move(this->FList[AIndex]);
    DeleteRange(AIndex, 1, false);
    return item;
  }
  T ExtractFirst() override { return Extract(0); }
  T ExtractLast() override { return Extract(GetCount() - 1); }
  bool TryExtractFirst(T &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<T>) AItem = T{};
    bool any = this->FCount > 0;
    if (any) AItem = ExtractFirst();
    return any;
  }
  bool TryExtractLast(T &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<T>) AItem = T{};
    bool any = this->FCount > 0;
    if (any) AItem = ExtractLast();
    return any;
  }
  // The trimmed storage itself; the list is left empty without storage. Nothing is reported.
  TZRArray<T> ExtractItems() override {
    Guard g(FLock);
    return this->TakeAll();
  }

  TZRListEnumerator<T> GetEnumerator() override { return TZRListEnumerator<T>(this); }
  // The storage itself (its length is the capacity), shared with the list.
  TZRArray<T> GetList() override { return this->FList; }
  // The storage trimmed to Count, shared with the list.
  TZRArray<T> GetAsArray() override {
    TrimExcess();
    return this->FList;
  }
  TZRArray<T> List() { return GetList(); }
  TZRArray<T> AsArray() { return GetAsArray(); }
  int32_t Capacity() const { return this->FCapacity; }

  auto begin() { return GetEnumerator().begin(); }
  auto end() { return typename TZRListEnumerator<T>::Range::Sentinel{}; }

protected:
  using Guard = ZRListDetail::TListLockGuard;
  ~TZRBaseList() override = default;

  // The removal hooks must reach the object's actual class, so the list is cleared before destruction
  // begins. The count is held above zero meanwhile: a hook or a freed object may take and drop a
  // reference to the list, which must not start a second destruction.
  void LastRelease() override {
    this->FRefCount.fetch_add(1, std::memory_order_relaxed);
    try {
      Clear();
    } catch (...) {
      delete this;
      throw;
    }
    delete this;
  }

  // Called with each item that leaves the list with notification.
  virtual void ItemRemoved(const T &AItem) {}

  void SetCount(int32_t ACount) {
    if (ACount < 0 || ACount > ZRMaxListSize) ZRRaiseListCountError(ACount);
    if (ACount > this->FCapacity) SetCapacity(ACount);
    if (ACount < this->FCount)
      DeleteRange(ACount, this->FCount - ACount, true);
    else
      this->FCount = ACount;
  }
  void SetCapacity(int32_t ACapacity) { Store::SetCapacity(ACapacity); }
  void TrimExcess() { SetCapacity(this->FCount); }
  void Grow() { Store::Grow(); }

  // Inserts at AIndex (0..Count; Count appends) without lock or notification.
  void InsertItem(int32_t AIndex, T AItem) { this->OpenSlot(AIndex) = std::move(AItem); }

  void DeleteRange(int32_t AIndex, int32_t ACount, bool ANotify) {
    if (ACount <= 0) return;
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount > this->FCount) ZRRaiseListIndexError(AIndex);
    std::vector<T> removed = this->RemoveRange(AIndex, ACount, ANotify);
    // The list is final before the first hook runs; the removed items are released after the hooks,
    // also when one of them raises.
    for (const T &item : removed) ItemRemoved(item);
  }

  CRITICAL_SECTION FLock;
};

template <class T> bool TZRListEnumerator<T>::MoveNext() {
  if (FIndex < FList->GetCount() - 1) {
    ++FIndex;
    return true;
  }
  return false;
}
template <class T> T TZRListEnumerator<T>::GetCurrent() const { return FList->GetItem(FIndex); }

// ---- TZRList<T> ----------------------------------------------------------------------------------------

template <class T>
class TZRList<T> : public TZRBaseList<T>, public virtual IZRList<T>, public virtual IZRReadOnlyList<T> {
  using inherited = TZRBaseList<T>;

public:
  // A missing comparer means the default equality of T.
  explicit TZRList(ZRPtr<IEqualityComparer<T>> AComparer = nullptr)
      : FEqualityComparer(AComparer ? std::move(AComparer) : TEqualityComparer<T>::Default()) {}
  // A missing comparison also means the default equality.
  explicit TZRList(TEqualityComparison<T> AComparer) : TZRList(CreateEqualityComparer(std::move(AComparer))) {}
  ZR_INTERFACE_TABLE(inherited, IZRList<T>, IZRBaseSimpleList<T>, IZRReadOnlyList<T>, IZRReadOnlyBaseSimpleList<T>,
                     IZRReadOnlyBaseList<T>)

  // A list of AInitialCount empty items, to be filled through SetItem.
  static ZRPtr<TZRList> CreateAndSetCount(int32_t AInitialCount) {
    ZRPtr<TZRList> list(new TZRList());
    list->SetCount(AInitialCount);
    return list;
  }
  // A comparer that calls AComparison; none for an empty function.
  static ZRPtr<IEqualityComparer<T>> CreateEqualityComparer(TEqualityComparison<T> AComparison) {
    return TEqualityComparer<T>::Construct(std::move(AComparison));
  }

  int32_t Add(const T &AItem) override {
    Guard g(this->FLock);
    T item = AItem; // a copy first: AItem may live in the storage that is about to grow
    int32_t i = this->FCount;
    if (i == this->FCapacity) this->Grow();
    this->FList[i] = std::move(item);
    this->FCount = i + 1;
    return i;
  }
  void AddIfNotExists(const T &AItem) override {
    Guard g(this->FLock);
    if (!this->Contains(AItem)) this->Add(AItem);
  }
  // The first item equal to AItem; AIndex is Count when there is none.
  bool Find(const T &AItem, int32_t &AIndex) override {
    int32_t n = this->GetCount();
    for (int32_t i = 0; i < n; ++i)
      if (FEqualityComparer->Equals(this->FList[i], AItem)) {
        AIndex = i;
        return true;
      }
    AIndex = this->GetCount();
    return false;
  }
  void Insert(int32_t AIndex, const T &AItem) override { this->InsertItem(AIndex, AItem); }
  void Move(int32_t ACurIndex, int32_t ANewIndex) override {
    if (ACurIndex == ANewIndex) return;
    if (ANewIndex < 0 || ANewIndex >= this->FCount) ZRRaiseListIndexError(ANewIndex);
    T item = this->Extract(ACurIndex);
    this->InsertItem(ANewIndex, std::move(item));
  }
  // Stores AItem, then reports the item it replaced.
  void SetItem(int32_t AIndex, const T &AItem) override {
    this->CheckIndex(AIndex);
    T item = AItem; // a copy first: AItem may be the very slot being replaced
    T old = std::exchange(this->FList[AIndex], std::move(item));
    this->ItemRemoved(old);
  }
  void SetItems(const TZRArray<T> &AList) override {
    Guard g(this->FLock);
    TZRArray<T> items = AList; // keeps the elements alive if they are this list's own storage
    this->SetCount(items.Length());
    for (int32_t i = 0; i < items.Length(); ++i) this->SetItem(i, items[i]);
  }
  // Sorts in place, holding the lock throughout; a missing comparer means the default order of T.
  void Sort(const ZRPtr<IComparer<T>> &AComparer) override {
    Guard g(this->FLock);
    if (this->FCount < 2) return;
    ZRPtr<IComparer<T>> comparer = AComparer ? AComparer : TComparer<T>::Default();
    auto cmp = [&](const T &a, const T &b) { return comparer->Compare(a, b); };
    ZRListDetail::QuickSort(this->FList.Data(), 0, this->FCount - 1, cmp);
  }
  void Sort(const TComparison<T> &AComparison) override { Sort(TComparer<T>::Construct(AComparison)); }
  ZRPtr<IZRReadOnlyList<T>> GetReadOnlyList() override { return ZRPtr<IZRReadOnlyList<T>>(this); }

protected:
  using Guard = typename inherited::Guard;

  ZRPtr<IEqualityComparer<T>> FEqualityComparer;
};

// ---- Object-owning single-type list ------------------------------------------------------------------

enum TZRListOwnsObjectsType { otNotOwner = 0, otOwner = 1 };

// A list of object pointers that, when it owns its objects, deletes every object that leaves it through
// a deletion, a clear, a replacement or the list's destruction. Extracted objects go to the caller.
template <class T> class TZRObjectList<T> : public TZRList<T>, public virtual IZRObjectList<T> {
  static_assert(std::is_pointer_v<T>, "TZRObjectList holds object pointers");
  using inherited = TZRList<T>;

public:
  explicit TZRObjectList(TZRListOwnsObjectsType AOwnsObjects) : FOwnsObjects(AOwnsObjects == otOwner) {}
  ZR_INTERFACE_TABLE(inherited, IZRObjectList<T>)

  bool OwnsObjects() const { return FOwnsObjects; }

  // Storing into a slot the object it already holds changes nothing and reports nothing, so an owning
  // list never frees an object it still holds.
  void SetItem(int32_t AIndex, const T &AItem) override {
    this->CheckIndex(AIndex);
    if (this->FList[AIndex] == AItem) return;
    inherited::SetItem(AIndex, AItem);
  }

protected:
  void ItemRemoved(const T &AItem) override {
    inherited::ItemRemoved(AItem);
    if (FOwnsObjects && AItem) delete AItem;
  }

  const bool FOwnsObjects;
};

// ---- String lists --------------------------------------------------------------------------------------

// Texts in the ANSI code page.
class IZRStringList : public virtual IZRList<std::string> {
public:
  static constexpr TGUID IID = TGUID::Parse("{0B2FDFA5-0562-48B2-9C36-549ADA115EAF}");
  // Replaces the content by UTF-8 texts converted to the ANSI code page.
  virtual void SetItemsFromText(const TZRArray<std::string> &AList) = 0;
};

// UTF-8 texts.
class IZRTextList : public virtual IZRList<std::string> {
public:
  static constexpr TGUID IID = TGUID::Parse("{E2514E4D-290F-43A8-8289-896440227D29}");
  // Replaces the content by ANSI texts converted to UTF-8 (SetItems stores UTF-8 texts as they are).
  virtual void SetItemsFromAnsi(const TZRArray<std::string> &AList) = 0;
};

class TZRStringList : public TZRList<std::string>, public virtual IZRStringList {
  using inherited = TZRList<std::string>;

public:
  using inherited::inherited;
  ZR_INTERFACE_TABLE(inherited, IZRStringList)
  void SetItemsFromText(const TZRArray<std::string> &AList) override;
};

class TZRTextList : public TZRList<std::string>, public virtual IZRTextList {
  using inherited = TZRList<std::string>;

public:
  using inherited::inherited;
  ZR_INTERFACE_TABLE(inherited, IZRTextList)
  void SetItemsFromAnsi(const TZRArray<std::string> &AList) override;
};


// ==== Keyed lists ==========================================================================================

// ---- Keyed enumerators and views ---------------------------------------------------------------------

namespace ZRListDetail {
// Steps over a keyed list like the single-type enumerator; Part picks what the current element is.
enum class TEntryPart { Entry, Key, Object };
template <class K, class V, TEntryPart Part> struct TKeyedEnumerator {
  TZRBaseList<K, V> *FList = nullptr;
  int32_t FIndex = -1;

  TKeyedEnumerator() = default;
  explicit TKeyedEnumerator(TZRBaseList<K, V> *AList) : FList(AList), FIndex(-1) {}
  bool MoveNext() {
    if (FIndex < FList->GetCount() - 1) {
      ++FIndex;
      return true;
    }
    return false;
  }
  auto GetCurrent() const {
    if constexpr (Part == TEntryPart::Key)
      return FList->GetItem(FIndex);
    else if constexpr (Part == TEntryPart::Object)
      return FList->GetObject(FIndex);
    else
      return TZRListItem<K, V>{FList->GetItem(FIndex), FList->GetObject(FIndex)};
  }

  using Range = TZREnumeratorRange<TKeyedEnumerator>;
  typename Range::Iterator begin() const { return typename Range::Iterator(*this); }
  typename Range::Sentinel end() const { return {}; }
};
} // namespace ZRListDetail

// The plain enumerator of a keyed list yields whole entries.
template <class K, class V>
struct TZRListEnumerator<K, V> : ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Entry> {
  using ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Entry>::TKeyedEnumerator;
};
template <class K, class V>
struct TZRListKeysEnumerator : ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Key> {
  using ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Key>::TKeyedEnumerator;
};
template <class K, class V>
struct TZRListValuesEnumerator : ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Object> {
  using ZRListDetail::TKeyedEnumerator<K, V, ZRListDetail::TEntryPart::Object>::TKeyedEnumerator;
};

// Views over the keys and over the objects; they keep no reference on the list.
template <class K, class V> struct TZRListKeys {
  TZRBaseList<K, V> *FList = nullptr;
  explicit TZRListKeys(TZRBaseList<K, V> *AList) : FList(AList) {}
  TZRListKeysEnumerator<K, V> GetEnumerator() const { return TZRListKeysEnumerator<K, V>(FList); }
  auto begin() const { return GetEnumerator().begin(); }
  auto end() const { return GetEnumerator().end(); }
};
template <class K, class V> struct TZRListValues {
  TZRBaseList<K, V> *FList = nullptr;
  explicit TZRListValues(TZRBaseList<K, V> *AList) : FList(AList) {}
  TZRListValuesEnumerator<K, V> GetEnumerator() const { return TZRListValuesEnumerator<K, V>(FList); }
  auto begin() const { return GetEnumerator().begin(); }
  auto end() const { return GetEnumerator().end(); }
};

// ---- Keyed interfaces ----------------------------------------------------------------------------------

// The single-type operations of IZRBaseList<K> work on the keys.
template <class K, class V> class IZRBaseList<K, V> : public virtual IZRBaseList<K> {
public:
  static constexpr TGUID IID = TGUID::Parse("{FC130DE5-5584-4C06-B728-BED34008B213}");
  virtual int32_t AddObject(const K &AItem, const V &AObject) = 0;
  virtual int32_t RemoveObject(const V &AObject) = 0;
  virtual void AddRanges(const TZRArray<K> &AItems, const TZRArray<V> &AObjects) = 0;
  virtual void AddRanges(const ZRPtr<IZRBaseList<K, V>> &ASource) = 0;
  virtual int32_t IndexOfObject(const V &AObject) = 0;
  virtual bool ContainsObject(const V &AObject) = 0;
  virtual V ExtractObject(int32_t AIndex) = 0;
  virtual V ExtractObjectByItem(const K &AItem) = 0;
  virtual TZRArray<V> ExtractObjects() = 0;
  virtual TZRArray<V> ExtractObjects(int32_t AIndex, int32_t ACount) = 0;
  virtual TZRArray<TZRListItem<K, V>> ExtractList() = 0;
  virtual bool TryGetFirstObject(V &AObject) = 0;
  virtual bool TryGetLastObject(V &AObject) = 0;
  virtual bool TryExtractFirstObject(V &AObject) = 0;
  virtual bool TryExtractLastObject(V &AObject) = 0;
  virtual V FirstObject() = 0;
  virtual V LastObject() = 0;
  virtual V GetObject(int32_t AIndex) = 0;
  virtual TZRArray<V> GetObjects() = 0;
  virtual V GetObjectByItem(const K &AItem) = 0;
  virtual void SetObject(int32_t AIndex, const V &AObject) = 0;
  virtual void SetObjectByItem(const K &AItem, const V &AObject) = 0;
  virtual bool TryGetObject(const K &AItem, V &AObject) = 0;
  virtual bool TryExtractObject(const K &AItem, V &AObject) = 0;
};

template <class K, class V> class IZRBaseKeyedList : public virtual IZRBaseList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{848B8921-A9CA-4D30-A9ED-31691D5AB881}");
  virtual TZRArray<TZRListItem<K, V>> GetList() = 0;
  virtual TZRArray<TZRListItem<K, V>> GetAsArray() = 0;
  virtual TZRListKeys<K, V> GetKeys() = 0;
  virtual TZRListValues<K, V> GetValues() = 0;
  virtual TZRListEnumerator<K, V> GetEnumerator() = 0;
};

template <class K, class V> class IZRReadOnlyBaseList<K, V> : public virtual IZRReadOnlyBaseList<K> {
public:
  static constexpr TGUID IID = TGUID::Parse("{7A9026C8-A964-47F6-840D-F87E8EC91DF2}");
  virtual int32_t IndexOfObject(const V &AObject) = 0;
  virtual bool ContainsObject(const V &AObject) = 0;
  virtual bool TryGetFirstObject(V &AObject) = 0;
  virtual bool TryGetLastObject(V &AObject) = 0;
  virtual V FirstObject() = 0;
  virtual V LastObject() = 0;
  virtual V GetObject(int32_t AIndex) = 0;
  virtual TZRArray<V> GetObjects() = 0;
  virtual V GetObjectByItem(const K &AItem) = 0;
  virtual bool TryGetObject(const K &AItem, V &AObject) = 0;
};

template <class K, class V> class IZRReadOnlyBaseKeyedList : public virtual IZRReadOnlyBaseList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{31C79E70-DF14-4A16-AC12-3483F4614925}");
  virtual TZRArray<TZRListItem<K, V>> GetList() = 0;
  virtual TZRListKeys<K, V> GetKeys() = 0;
  virtual TZRListValues<K, V> GetValues() = 0;
  virtual TZRListEnumerator<K, V> GetEnumerator() = 0;
};

template <class K, class V> class IZRReadOnlyList<K, V> : public virtual IZRReadOnlyBaseKeyedList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{1A875DED-7B5E-417B-AB71-B9E3BE4180BD}");
};

template <class K, class V> class IZRList<K, V> : public virtual IZRBaseKeyedList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{3E569C11-F138-478F-8C41-D9ACCE91F3BC}");
  virtual void Move(int32_t ACurIndex, int32_t ANewIndex) = 0;
  virtual void Insert(int32_t AIndex, const K &AItem) = 0;
  virtual void InsertObject(int32_t AIndex, const K &AItem, const V &AObject) = 0;
  virtual void SetItem(int32_t AIndex, const K &AItem) = 0;
  virtual void SetItems(const TZRArray<K> &AList) = 0;
  virtual void Sort(const ZRPtr<IComparer<K>> &AComparer) = 0;
  virtual void Sort(const ZRPtr<IComparer<TZRListItem<K, V>>> &AComparer) = 0;
  virtual void SortObjects(const ZRPtr<IComparer<V>> &AComparer) = 0;
  virtual void Sort(const TComparison<K> &AComparison) = 0;
  virtual void Sort(const TComparison<TZRListItem<K, V>> &AComparison) = 0;
  virtual void SortObjects(const TComparison<V> &AComparison) = 0;
  virtual ZRPtr<IZRReadOnlyList<K, V>> GetReadOnlyList() = 0;
};

template <class K, class V> class IZRObjectList<K, V> : public virtual IZRList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{488535BD-2B5E-4095-8BD9-B6EB76596E19}");
};

template <class K, class V> class IZRReadOnlySortedList : public virtual IZRReadOnlyBaseKeyedList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{015ABC98-2824-4AD9-BDB8-28668E4A10C6}");
  virtual int32_t IndexOfPrev(const K &AItem) = 0;
  virtual int32_t IndexOfNext(const K &AItem) = 0;
};

template <class K, class V> class IZRSortedList : public virtual IZRBaseKeyedList<K, V> {
public:
  static constexpr TGUID IID = TGUID::Parse("{B973DC72-D44C-47DE-837B-A48ADDCF8352}");
  virtual int32_t IndexOfPrev(const K &AItem) = 0;
  virtual int32_t IndexOfNext(const K &AItem) = 0;
  virtual ZRPtr<IZRReadOnlySortedList<K, V>> GetReadOnlyList() = 0;
};

// ---- TZRBaseList<K,V> ----------------------------------------------------------------------------------

// Everything of a keyed list but finding a key, which the concrete lists supply. Entries keep the order
// in which they were placed; a key may occur more than once unless AllowDuplicates is off.
template <class K, class V>
class TZRBaseList<K, V> : public TInterfacedObject,
                          protected ZRListDetail::TStorage<TZRListItem<K, V>>,
                          public virtual IZRBaseKeyedList<K, V>,
                          public virtual IZRReadOnlyBaseKeyedList<K, V> {
  using Entry = TZRListItem<K, V>;
  using Store = ZRListDetail::TStorage<Entry>;

public:
  TZRBaseList() : FObjectEqualityComparer(TEqualityComparer<V>::Default()) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRBaseList<K, V>, IZRBaseList<K>, IZRCommonBaseList<K>)

  void Lock() override { EnterCriticalSection(&FLock); }
  void Unlock() override { LeaveCriticalSection(&FLock); }

  bool GetAllowDuplicates() const { return FAllowDuplicates.load(std::memory_order_relaxed); }
  void SetAllowDuplicates(bool AValue) { FAllowDuplicates.store(AValue, std::memory_order_relaxed); }

  // -- Reading

  int32_t GetCount() override {
    Guard g(FLock);
    return this->FCount;
  }
  bool GetIsEmpty() override { return GetCount() == 0; }
  int32_t IndexOf(const K &AItem) override {
    int32_t i;
    return this->Find(AItem, i) ? i : -1;
  }
  bool Contains(const K &AItem) override {
    Guard g(FLock);
    return IndexOf(AItem) >= 0;
  }
  K GetItem(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    return this->FList[AIndex].FItem;
  }
  K First() override { return GetItem(0); }
  K Last() override { return GetItem(GetCount() - 1); }
  bool TryGetFirst(K &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<K>) AItem = K{};
    if (this->FCount > 0) AItem = First();
    return this->FCount > 0;
  }
  bool TryGetLast(K &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<K>) AItem = K{};
    if (this->FCount > 0) AItem = Last();
    return this->FCount > 0;
  }
  TZRArray<K> GetItems() override {
    Guard g(FLock);
    TZRArray<K> r = TZRArray<K>::WithLength(this->FCount);
    for (int32_t i = 0; i < this->FCount; ++i) r[i] = this->FList[i].FItem;
    return r;
  }

  // The lowest index whose object equals AObject by the default equality of V, or -1.
  int32_t IndexOfObject(const V &AObject) override {
    int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i)
      if (FObjectEqualityComparer->Equals(this->FList[i].FObject, AObject)) return i;
    return -1;
  }
  bool ContainsObject(const V &AObject) override {
    Guard g(FLock);
    return IndexOfObject(AObject) >= 0;
  }
  V GetObject(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    return this->FList[AIndex].FObject;
  }
  V FirstObject() override { return GetObject(0); }
  V LastObject() override { return GetObject(GetCount() - 1); }
  // The empty value when the key is absent.
  V GetObjectByItem(const K &AItem) override {
    Guard g(FLock);
    int32_t i = IndexOf(AItem);
    return i >= 0 ? this->FList[i].FObject : V{};
  }
  bool TryGetObject(const K &AItem, V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    int32_t i;
    bool found = this->Find(AItem, i);
    if (found) AObject = this->FList[i].FObject;
    return found;
  }
  bool TryGetFirstObject(V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    if (this->FCount > 0) AObject = FirstObject();
    return this->FCount > 0;
  }
  bool TryGetLastObject(V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    if (this->FCount > 0) AObject = LastObject();
    return this->FCount > 0;
  }
  TZRArray<V> GetObjects() override {
    Guard g(FLock);
    TZRArray<V> r = TZRArray<V>::WithLength(this->FCount);
    for (int32_t i = 0; i < this->FCount; ++i) r[i] = this->FList[i].FObject;
    return r;
  }

  TZRArray<Entry> GetList() override { return this->FList; }
  TZRArray<Entry> GetAsArray() override {
    TrimExcess();
    return this->FList;
  }
  TZRListKeys<K, V> GetKeys() override { return TZRListKeys<K, V>(this); }
  TZRListValues<K, V> GetValues() override { return TZRListValues<K, V>(this); }
  TZRListEnumerator<K, V> GetEnumerator() override { return TZRListEnumerator<K, V>(this); }
  TZRArray<Entry> List() { return GetList(); }
  TZRArray<Entry> AsArray() { return GetAsArray(); }
  TZRListKeys<K, V> Keys() { return GetKeys(); }
  TZRListValues<K, V> Values() { return GetValues(); }
  int32_t Capacity() const { return this->FCapacity; }
  auto begin() { return GetEnumerator().begin(); }
  auto end() { return typename TZRListEnumerator<K, V>::Range::Sentinel{}; }

  // -- Adding and changing

  // Appends the entry and returns its index; with AllowDuplicates off a key that Find finds raises
  // "List does not allow duplicates" before anything changes.
  int32_t AddObject(const K &AItem, const V &AObject) override {
    Guard g(FLock);
    int32_t found;
    if (!GetAllowDuplicates() && this->Find(AItem, found)) ZRRaiseListDuplicateError();
    Entry e{AItem, AObject}; // copies first: the arguments may live in the storage that grows
    int32_t i = this->FCount;
    if (i == this->FCapacity) Grow();
    this->FList[i] = std::move(e);
    this->FCount = i + 1;
    return i;
  }
  int32_t Add(const K &AItem) override { return AddObject(AItem, V{}); }
  void AddRange(const TZRArray<K> &AItems) override {
    Guard g(FLock);
    TZRArray<K> items = AItems;
    for (int32_t i = 0; i < items.Length(); ++i) Add(items[i]);
  }
  // Pairs up to the shorter of the two arrays.
  void AddRanges(const TZRArray<K> &AItems, const TZRArray<V> &AObjects) override {
    Guard g(FLock);
    TZRArray<K> items = AItems;
    TZRArray<V> objects = AObjects;
    int32_t n = std::min(items.Length(), objects.Length());
    for (int32_t i = 0; i < n; ++i) AddObject(items[i], objects[i]);
  }
  // Appends copies of the source's entries; this list's lock is taken before the source's.
  void AddRanges(const ZRPtr<IZRBaseList<K, V>> &ASource) override {
    Guard g(FLock);
    ZRPtr<IZRBaseList<K, V>> source = ASource;
    source->Lock();
    struct Unlocker {
      IZRBaseList<K, V> *S;
      ~Unlocker() { S->Unlock(); }
    } unlocker{source.Get()};
    TZRArray<K> items = source->GetItems();
    TZRArray<V> objects = source->GetObjects();
    AddRanges(items, objects);
  }
  // Insertion primitive: no lock, no duplicate test, no notification.
  virtual void InsertObject(int32_t AIndex, const K &AItem, const V &AObject) {
    Entry e{AItem, AObject};
    this->OpenSlot(AIndex) = std::move(e);
  }
  // Replaces the key only; reports nothing and tests no duplicate.
  virtual void SetItem(int32_t AIndex, const K &AItem) {
    this->CheckIndex(AIndex);
    this->FList[AIndex].FItem = AItem;
  }
  // Stores AObject, then reports the object it replaced.
  void SetObject(int32_t AIndex, const V &AObject) override {
    this->CheckIndex(AIndex);
    V object = AObject; // a copy first: AObject may be the very slot being replaced
    V previous = std::exchange(this->FList[AIndex].FObject, std::move(object));
    ObjectRemoved(previous);
  }
  void SetObjectByItem(const K &AItem, const V &AObject) override {
    Guard g(FLock);
    int32_t i = IndexOf(AItem);
    if (i >= 0)
      SetObject(i, AObject);
    else
      AddObject(AItem, AObject);
  }

  // -- Deleting (with the hooks)

  void Delete(int32_t AIndex) override { DeleteRange(AIndex, 1, true); }
  void Delete(int32_t AIndex, int32_t ACount) override { DeleteRange(AIndex, ACount, true); }
  int32_t Remove(const K &AItem) override {
    Guard g(FLock);
    int32_t i = IndexOf(AItem);
    if (i >= 0) Delete(i);
    return i;
  }
  int32_t RemoveObject(const V &AObject) override {
    Guard g(FLock);
    int32_t i = IndexOfObject(AObject);
    if (i >= 0) Delete(i);
    return i;
  }
  void Clear() override {
    Guard g(FLock);
    SetCount(0);
    SetCapacity(0);
  }

  // -- Extracting (no hook; the other part of the entry is dropped)

  K Extract(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    K key = std::move(this->FList[AIndex].FItem);
    DeleteRange(AIndex, 1, false);
    return key;
  }
  K ExtractFirst() override { return Extract(0); }
  K ExtractLast() override { return Extract(GetCount() - 1); }
  V ExtractObject(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    V object = std::move(this->FList[AIndex].FObject);
    DeleteRange(AIndex, 1, false);
    return object;
  }
  V ExtractFirstObject() { return ExtractObject(0); }
  V ExtractLastObject() { return ExtractObject(GetCount() - 1); }
  V ExtractObjectByItem(const K &AItem) override {
    Guard g(FLock);
    int32_t i = IndexOf(AItem);
    return i >= 0 ? ExtractObject(i) : V{};
  }
  bool TryExtractObject(const K &AItem, V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    int32_t i;
    bool found = this->Find(AItem, i);
    if (found) AObject = ExtractObject(i);
    return found;
  }
  bool TryExtractFirst(K &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<K>) AItem = K{};
    bool any = this->FCount > 0;
    if (any) AItem = ExtractFirst();
    return any;
  }
  bool TryExtractLast(K &AItem) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<K>) AItem = K{};
    bool any = this->FCount > 0;
    if (any) AItem = ExtractLast();
    return any;
  }
  bool TryExtractFirstObject(V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    bool any = this->FCount > 0;
    if (any) AObject = ExtractFirstObject();
    return any;
  }
  bool TryExtractLastObject(V &AObject) override {
    Guard g(FLock);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    bool any = this->FCount > 0;
    if (any) AObject = ExtractLastObject();
    return any;
  }
  TZRArray<K> ExtractItems() override {
    Guard g(FLock);
    TZRArray<K> r = GetItems();
    DeleteRange(0, this->FCount, false);
    SetCapacity(0);
    return r;
  }
  TZRArray<V> ExtractObjects() override {
    Guard g(FLock);
    TZRArray<V> r = GetObjects();
    DeleteRange(0, this->FCount, false);
    SetCapacity(0);
    return r;
  }
  // ACount objects from AIndex on, removed without hooks. A negative ACount raises ERangeError.
  TZRArray<V> ExtractObjects(int32_t AIndex, int32_t ACount) override {
    if (ACount < 0) throw ERangeError("Range check error");
    if (ACount == 0) return {};
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount > this->FCount) ZRRaiseListIndexError(AIndex);
    TZRArray<V> r = TZRArray<V>::WithLength(ACount);
    for (int32_t i = 0; i < ACount; ++i) r[i] = std::move(this->FList[AIndex + i].FObject);
    DeleteRange(AIndex, ACount, false);
    return r;
  }
  // The trimmed storage itself; the list is left empty without storage.
  TZRArray<Entry> ExtractList() override {
    Guard g(FLock);
    return this->TakeAll();
  }

protected:
  using Guard = ZRListDetail::TListLockGuard;
  ~TZRBaseList() override = default;

  // The removal hooks must reach the object's actual class, so the list is cleared before destruction
  // begins. The count is held above zero meanwhile: a hook or a freed object may take and drop a
  // reference to the list, which must not start a second destruction.
  void LastRelease() override {
    this->FRefCount.fetch_add(1, std::memory_order_relaxed);
    try {
      Clear();
    } catch (...) {
      delete this;
      throw;
    }
    delete this;
  }

  virtual void KeyRemoved(const K &AItem) {}
  virtual void ObjectRemoved(const V &AObject) {}

  void SetCount(int32_t ACount) {
    if (ACount < 0 || ACount > ZRMaxListSize) ZRRaiseListCountError(ACount);
    if (ACount > this->FCapacity) SetCapacity(ACount);
    if (ACount < this->FCount)
      DeleteRange(ACount, this->FCount - ACount, true);
    else
      this->FCount = ACount;
  }
  void SetCapacity(int32_t ACapacity) { Store::SetCapacity(ACapacity); }
  void TrimExcess() { SetCapacity(this->FCount); }
  void Grow() { Store::Grow(); }

  void DeleteRange(int32_t AIndex, int32_t ACount, bool ANotify) {
    if (ACount <= 0) return;
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount > this->FCount) ZRRaiseListIndexError(AIndex);
    std::vector<Entry> removed = this->RemoveRange(AIndex, ACount, ANotify);
    // The hooks see the compacted list with its final Count; the removed entries are released after them,
    // also when one of them raises.
    for (const Entry &e : removed) NotifyEntryRemoved(e);
  }
  void NotifyEntryRemoved(const Entry &AEntry) {
    KeyRemoved(AEntry.FItem);
    ObjectRemoved(AEntry.FObject);
  }

  // Orders the entries in place under the lock.
  template <class Cmp> void SortEntries(Cmp &ACompare) {
    Guard g(FLock);
    if (this->FCount < 2) return;
    ZRListDetail::QuickSort(this->FList.Data(), 0, this->FCount - 1, ACompare);
  }

  CRITICAL_SECTION FLock;
  std::atomic<bool> FAllowDuplicates{true};
  ZRPtr<IEqualityComparer<V>> FObjectEqualityComparer;
};

// ---- TZRList<K,V> --------------------------------------------------------------------------------------

template <class K, class V>
class TZRList<K, V> : public TZRBaseList<K, V>, public virtual IZRList<K, V>, public virtual IZRReadOnlyList<K, V> {
  using inherited = TZRBaseList<K, V>;
  using Entry = TZRListItem<K, V>;

public:
  // A missing comparer or comparison means the default equality of K.
  explicit TZRList(ZRPtr<IEqualityComparer<K>> AKeyComparer = nullptr)
      : FKeyEqualityComparer(AKeyComparer ? std::move(AKeyComparer) : TEqualityComparer<K>::Default()) {}
  explicit TZRList(TEqualityComparison<K> AKeyComparer)
      : TZRList(CreateKeyEqualityComparer(std::move(AKeyComparer))) {}
  ZR_INTERFACE_TABLE(inherited, IZRList<K, V>, IZRBaseKeyedList<K, V>, IZRReadOnlyList<K, V>,
                     IZRReadOnlyBaseKeyedList<K, V>, IZRReadOnlyBaseList<K, V>, IZRReadOnlyBaseList<K>)

  // A list of AInitialCount entries with empty keys and objects.
  static ZRPtr<TZRList> CreateAndSetCount(int32_t AInitialCount) {
    ZRPtr<TZRList> list(new TZRList());
    list->SetCount(AInitialCount);
    return list;
  }
  static ZRPtr<IEqualityComparer<K>> CreateKeyEqualityComparer(TEqualityComparison<K> AComparison) {
    return TEqualityComparer<K>::Construct(std::move(AComparison));
  }

  // The first entry whose key equals AItem; AIndex is Count when there is none.
  bool Find(const K &AItem, int32_t &AIndex) override {
    int32_t n = this->GetCount();
    for (int32_t i = 0; i < n; ++i)
      if (FKeyEqualityComparer->Equals(this->FList[i].FItem, AItem)) {
        AIndex = i;
        return true;
      }
    AIndex = this->GetCount();
    return false;
  }
  void Insert(int32_t AIndex, const K &AItem) override { InsertObject(AIndex, AItem, V{}); }
  void InsertObject(int32_t AIndex, const K &AItem, const V &AObject) override {
    inherited::InsertObject(AIndex, AItem, AObject);
  }
  void SetItem(int32_t AIndex, const K &AItem) override { inherited::SetItem(AIndex, AItem); }
  // Moves one entry, its object with its key, reporting nothing.
  void Move(int32_t ACurIndex, int32_t ANewIndex) override {
    if (ACurIndex == ANewIndex) return;
    this->CheckIndex(ACurIndex);
    this->CheckIndex(ANewIndex);
    Entry e = std::move(this->FList[ACurIndex]);
    this->DeleteRange(ACurIndex, 1, false);
    InsertObject(ANewIndex, e.FItem, e.FObject);
  }
  // Replaces the keys; entries beyond the array's length are deleted with the hooks, the others keep
  // their objects, and added entries get empty objects.
  void SetItems(const TZRArray<K> &AList) override {
    Guard g(this->FLock);
    TZRArray<K> items = AList;
    this->SetCount(items.Length());
    for (int32_t i = 0; i < items.Length(); ++i) SetItem(i, items[i]);
  }

  // By key; a missing comparer means the default order of K.
  void Sort(const ZRPtr<IComparer<K>> &AComparer) override {
    ZRPtr<IComparer<K>> c = AComparer ? AComparer : TComparer<K>::Default();
    auto cmp = [&](const Entry &a, const Entry &b) { return c->Compare(a.FItem, b.FItem); };
    this->SortEntries(cmp);
  }
  // Whole entries; a missing comparer orders by key and, among equal keys, by object.
  void Sort(const ZRPtr<IComparer<Entry>> &AComparer) override {
    ZRPtr<IComparer<Entry>> c = AComparer ? AComparer : TComparer<Entry>::Default();
    auto cmp = [&](const Entry &a, const Entry &b) { return c->Compare(a, b); };
    this->SortEntries(cmp);
  }
  // By object; a missing comparer means the default order of V.
  void SortObjects(const ZRPtr<IComparer<V>> &AComparer) override {
    ZRPtr<IComparer<V>> c = AComparer ? AComparer : TComparer<V>::Default();
    auto cmp = [&](const Entry &a, const Entry &b) { return c->Compare(a.FObject, b.FObject); };
    this->SortEntries(cmp);
  }
  void Sort(const TComparison<K> &AComparison) override { Sort(TComparer<K>::Construct(AComparison)); }
  void Sort(const TComparison<Entry> &AComparison) override { Sort(TComparer<Entry>::Construct(AComparison)); }
  void SortObjects(const TComparison<V> &AComparison) override { SortObjects(TComparer<V>::Construct(AComparison)); }

  ZRPtr<IZRReadOnlyList<K, V>> GetReadOnlyList() override { return ZRPtr<IZRReadOnlyList<K, V>>(this); }

protected:
  using Guard = typename inherited::Guard;

  ZRPtr<IEqualityComparer<K>> FKeyEqualityComparer;
};

// ---- Object-owning keyed list ------------------------------------------------------------------------

// A keyed list whose objects are object pointers; when it owns them, every object that leaves through a
// deletion, a clear, a replacement or the list's destruction is deleted. Keys are values and never freed.
template <class K, class V> class TZRObjectList<K, V> : public TZRList<K, V>, public virtual IZRObjectList<K, V> {
  static_assert(std::is_pointer_v<V>, "TZRObjectList holds object pointers");
  using inherited = TZRList<K, V>;

public:
  explicit TZRObjectList(TZRListOwnsObjectsType AOwnsObjects, ZRPtr<IEqualityComparer<K>> AKeyComparer = nullptr)
      : inherited(std::move(AKeyComparer)), FOwnsObjects(AOwnsObjects == otOwner) {}
  TZRObjectList(TZRListOwnsObjectsType AOwnsObjects, TEqualityComparison<K> AKeyComparer)
      : inherited(std::move(AKeyComparer)), FOwnsObjects(AOwnsObjects == otOwner) {}
  ZR_INTERFACE_TABLE(inherited, IZRObjectList<K, V>)

  bool OwnsObjects() const { return FOwnsObjects; }

  // Storing into an entry the object it already holds changes nothing and reports nothing, so an owning
  // list never frees an object it still holds.
  void SetObject(int32_t AIndex, const V &AObject) override {
    this->CheckIndex(AIndex);
    if (this->FList[AIndex].FObject == AObject) return;
    inherited::SetObject(AIndex, AObject);
  }

protected:
  void ObjectRemoved(const V &AObject) override {
    inherited::ObjectRemoved(AObject);
    if (FOwnsObjects && AObject) delete AObject;
  }

  const bool FOwnsObjects;
};

// ---- Sorted keyed list -------------------------------------------------------------------------------

// A keyed list kept in ascending key order: entries are placed by binary search, look-ups by key are
// binary searches, and among equal keys the entry added last comes first. AllowDuplicates is not
// consulted. Keys must be placed only through AddObject and what is built on it.
template <class K, class V>
class TZRSortedList : public TZRBaseList<K, V>,
                      public virtual IZRSortedList<K, V>,
                      public virtual IZRReadOnlySortedList<K, V> {
  using inherited = TZRBaseList<K, V>;

public:
  // A missing comparer or comparison means the default order of K.
  explicit TZRSortedList(ZRPtr<IComparer<K>> AKeyComparer = nullptr)
      : FKeyComparer(AKeyComparer ? std::move(AKeyComparer) : TComparer<K>::Default()) {}
  explicit TZRSortedList(TComparison<K> AKeyComparer) : TZRSortedList(TComparer<K>::Construct(std::move(AKeyComparer))) {}
  ZR_INTERFACE_TABLE(inherited, IZRSortedList<K, V>, IZRBaseKeyedList<K, V>, IZRReadOnlySortedList<K, V>,
                     IZRReadOnlyBaseKeyedList<K, V>, IZRReadOnlyBaseList<K, V>, IZRReadOnlyBaseList<K>)

  // Inserts the entry before every entry whose key is not below AItem; returns its index.
  int32_t AddObject(const K &AItem, const V &AObject) override {
    Guard g(this->FLock);
    int32_t i;
    this->Find(AItem, i);
    inherited::InsertObject(i, AItem, AObject);
    return i;
  }
  // Binary search: AIndex is the first entry whose key is not below AItem (Count when there is none).
  bool Find(const K &AItem, int32_t &AIndex) override {
    int32_t L = 0, H = this->GetCount() - 1;
    bool found = false;
    while (L <= H) {
      int32_t mid = L + ((H - L) >> 1);
      int32_t c = FKeyComparer->Compare(this->FList[mid].FItem, AItem);
      if (c < 0) {
        L = mid + 1;
      } else {
        H = mid - 1;
        if (c == 0) found = true;
      }
    }
    AIndex = L;
    return found;
  }
  // The last entry whose key is below AItem, or -1; an exact hit gives the entry before it.
  int32_t IndexOfPrev(const K &AItem) override {
    int32_t L = 0, H = this->GetCount() - 1;
    while (L <= H) {
      int32_t mid = (L + H) >> 1;
      int32_t c = FKeyComparer->Compare(this->FList[mid].FItem, AItem);
      if (c < 0)
        L = mid + 1;
      else if (c == 0)
        return mid - 1;
      else
        H = mid - 1;
    }
    return H;
  }
  // The first entry whose key is above AItem, or -1; an exact hit gives the entry after it.
  int32_t IndexOfNext(const K &AItem) override {
    int32_t count = this->GetCount();
    if (count == 0) return -1;
    if (FKeyComparer->Compare(this->FList[count - 1].FItem, AItem) <= 0) return -1;
    int32_t L = 0, H = count - 1;
    while (L <= H) {
      int32_t mid = (L + H) >> 1;
      int32_t c = FKeyComparer->Compare(this->FList[mid].FItem, AItem);
      if (c <= 0) {
        if (c == 0) return mid + 1;
        L = mid + 1;
      } else {
        H = mid - 1;
      }
    }
    return L;
  }
  ZRPtr<IZRReadOnlySortedList<K, V>> GetReadOnlyList() override {
    return ZRPtr<IZRReadOnlySortedList<K, V>>(this);
  }

protected:
  using Guard = typename inherited::Guard;

  ZRPtr<IComparer<K>> FKeyComparer;
};
