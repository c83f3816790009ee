// The list family: internally locked, reference-counted lists over items of one type (TZRList<T>), their
// object-owning form, the string lists, the storage that every list shape shares (TZRListStorage), and the
// comparers and shared arrays they work with. The lists over key/object entries (TZRList<K,V>) and the
// sorted keyed list are in ZRKeyedList.h.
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
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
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
// EListError "List changed while it was sorted": a sort whose comparer kept changing the list.
[[noreturn]] void ZRRaiseListChangedWhileSorted();
// EListError "List changed while it was searched": a look-up whose comparer kept changing the list, for an
// operation that would act where it found the item.
[[noreturn]] void ZRRaiseListChangedWhileSearched();
// EArgumentException "<AArgument> is nil": a list operation refuses a nil it cannot use, before it changes
// anything.
[[noreturn]] void ZRRaiseListNilArgument(const char *AArgument);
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
// two compared and swapped directly. Elements only ever change places by swapping and nothing is
// allocated, so a comparison that raises leaves every element in the array exactly once. The scans are
// bounded by the range, so a comparison that is not a consistent order cannot lead them outside it.
template <class E, class Cmp> void QuickSort(E *A, int32_t L, int32_t R, Cmp &ACompare) {
  using std::swap;
  while (L < R) {
    if (R - L == 1) {
      if (ACompare(A[L], A[R]) > 0) swap(A[L], A[R]);
      return;
    }
    // The pivot is followed to wherever a swap takes it rather than copied: a copy of a counted item
    // would allocate, and a sort must not fail half way for want of memory.
    int32_t I = L, J = R, P = L + ((R - L) >> 1);
    do {
      while (I < R && ACompare(A[I], A[P]) < 0) ++I;
      while (J > L && ACompare(A[J], A[P]) > 0) --J;
      if (I <= J) {
        if (I != J) {
          swap(A[I], A[J]);
          if (P == I)
            P = J;
          else if (P == J)
            P = I;
        }
        ++I;
        --J;
      }
    } while (I <= J);
    // The smaller part is sorted by a call and the larger one by the loop, so the depth stays below
    // log2 of the count whatever the order (one item split off per pass would otherwise nest once per item).
    if (J - L < R - I) {
      if (L < J) QuickSort(A, L, J, ACompare);
      L = I;
    } else {
      if (I < R) QuickSort(A, I, R, ACompare);
      R = J;
    }
  }
}

// A reference of a list's own for one scope. An operation that calls a handler (a comparer, a removal hook,
// the destructor of an owned object) holds its list this way: the handler may drop the last outside
// reference, and the list then goes when the operation is over instead of while it still runs.
// A list that no reference holds yet (one being filled before it is handed out) is not held: a reference
// taken and dropped here would destroy it. Nil holds nothing.
// The list's end reports its items to its hooks, which may raise: that exception goes on to the caller of the
// operation, unless another one is already on its way out of it (the first one wins; the list is gone either
// way).
class TListHold {
public:
  explicit TListHold(TInterfacedObject *AList)
      : FList(AList && AList->RefCount() > 0 ? AList : nullptr), FUnwinding(std::uncaught_exceptions()) {
    if (FList) FList->AddRef();
  }
  ~TListHold() noexcept(false) {
    if (!FList) return;
    if (std::uncaught_exceptions() > FUnwinding) {
      try {
        FList->Release();
      } catch (...) {
        // the exception already on its way is the one the caller gets
      }
    } else {
      FList->Release();
    }
  }
  TListHold(const TListHold &) = delete;
  TListHold &operator=(const TListHold &) = delete;

private:
  TInterfacedObject *FList;
  int FUnwinding;
};

// Re-entrant list lock held for one scope, with a hold on the list that outlasts the lock.
class TListLockGuard {
public:
  TListLockGuard(TInterfacedObject *AList, CRITICAL_SECTION &ALock) : FHold(AList), FLock(ALock) {
    EnterCriticalSection(&FLock);
  }
  ~TListLockGuard() { LeaveCriticalSection(&FLock); }
  TListLockGuard(const TListLockGuard &) = delete;
  TListLockGuard &operator=(const TListLockGuard &) = delete;

private:
  TListHold FHold;
  CRITICAL_SECTION &FLock;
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
// on the list, so the list must outlive it. Without a list (nil, or made by the default constructor) it
// enumerates nothing.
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

// ---- The storage both list shapes share ------------------------------------------------------------------

// The array (its length is the capacity), the count and the lock, with every operation that does not depend
// on what an element is: growing and shrinking the storage, inserting and removing elements, and the
// operations of IZRBaseList<Key> that work on the keys alone. E is the stored element: the item itself for
// the single-type list (Key = E), a key/object entry for the keyed list, whose key is the entry's FItem.
// Appending and finding are left to the concrete lists. Vacated slots always hold the empty value; each
// element removed with notification goes to EntryRemoved once the list has reached its final state.
template <class Key, class E>
class TZRListStorage : public TInterfacedObject, public virtual IZRBaseList<Key> {
public:
  void Lock() override { EnterCriticalSection(&FLock); }
  void Unlock() override { LeaveCriticalSection(&FLock); }

  int32_t GetCount() override {
    Guard g(this);
    return FCount;
  }
  bool GetIsEmpty() override { return GetCount() == 0; }
  int32_t Capacity() const { return FCapacity; }

  Key GetItem(int32_t AIndex) override {
    CheckIndex(AIndex);
    return KeyOf(FList[AIndex]);
  }
  Key First() override { return GetItem(0); }
  Key Last() override { return GetItem(GetCount() - 1); }
  bool TryGetFirst(Key &AItem) override { return TryWhenAny(AItem, [this] { return First(); }); }
  bool TryGetLast(Key &AItem) override { return TryWhenAny(AItem, [this] { return Last(); }); }
  // A copy of the items (the keys of a keyed list).
  TZRArray<Key> GetItems() override {
    Guard g(this);
    TZRArray<Key> r = TZRArray<Key>::WithLength(FCount);
    for (int32_t i = 0; i < FCount; ++i) r[i] = KeyOf(FList[i]);
    return r;
  }

  int32_t IndexOf(const Key &AItem) override {
    int32_t i;
    return this->Find(AItem, i) ? i : -1;
  }
  bool Contains(const Key &AItem) override {
    Guard g(this);
    return IndexOf(AItem) >= 0;
  }

  void AddRange(const TZRArray<Key> &AItems) override {
    Guard g(this);
    // The items are taken before the first one is added: the array may be this list's own storage, whose
    // spare slots the adds fill.
    const std::vector<Key> items = AItems.ToVector();
    AddEach(static_cast<int32_t>(items.size()), [&](int32_t i) { return this->Add(items[static_cast<size_t>(i)]); });
  }
  int32_t Remove(const Key &AItem) override {
    Guard g(this);
    int32_t i = SteadyIndexOf(AItem);
    if (i >= 0) this->Delete(i);
    return i;
  }
  void Delete(int32_t AIndex) override { Delete(AIndex, 1); }
  void Delete(int32_t AIndex, int32_t ACount) override {
    Guard g(this);
    DeleteRange(AIndex, ACount, true);
  }
  // Every element leaves with notification, first to last, then the storage is released (unless a hook
  // added elements meanwhile: they stay).
  void Clear() override {
    Guard g(this);
    SetCount(0);
    if (FCount == 0) SetCapacity(0);
  }

  // Extracting hands the item (the key of a keyed list) to the caller and reports nothing.
  Key Extract(int32_t AIndex) override {
    CheckIndex(AIndex);
    Key item = std::move(KeyOf(FList[AIndex]));
    DeleteRange(AIndex, 1, false);
    return item;
  }
  Key ExtractFirst() override { return Extract(0); }
  Key ExtractLast() override { return Extract(GetCount() - 1); }
  bool TryExtractFirst(Key &AItem) override { return TryWhenAny(AItem, [this] { return ExtractFirst(); }); }
  bool TryExtractLast(Key &AItem) override { return TryWhenAny(AItem, [this] { return ExtractLast(); }); }

  // The storage itself (its length is the capacity), shared with the list.
  TZRArray<E> List() { return FList; }
  // The storage trimmed to Count, shared with the list.
  TZRArray<E> AsArray() {
    TrimExcess();
    return FList;
  }

protected:
  // The list's lock and a hold on the list for one operation.
  struct Guard : ZRListDetail::TListLockGuard {
    explicit Guard(TZRListStorage *AList) : ZRListDetail::TListLockGuard(AList, AList->FLock) {}
  };
  using Hold = ZRListDetail::TListHold;
  TZRListStorage() = default;
  ~TZRListStorage() override = default;

  // The removal hooks must reach the object's actual class, so the list is cleared before destruction
  // begins. The count is held above zero meanwhile: a hook or a freed object may take and drop a
  // reference to the list, which must not start a second destruction.
  void LastRelease() override {
    this->FRefCount.fetch_add(1, std::memory_order_relaxed);
    try {
      try {
        // A hook may add to the list as it goes: what it added leaves too.
        do
          Clear();
        while (FCount > 0);
      } catch (const std::bad_alloc &) {
        // Clear sets the items aside in a copy before it changes anything; a release must not fail for
        // want of that copy, so the items are then reported from their own slots.
        if (FCount == 0) throw;
        ClearInPlace();
      }
    } catch (...) {
      delete this;
      throw;
    }
    delete this;
  }
  // Clear without allocating: the count drops to 0 first, then each item is taken from its slot and
  // reported, first to last.
  void ClearInPlace() {
    Guard g(this);
    const int32_t n = FCount;
    Changed();
    FCount = 0;
    for (int32_t i = 0; i < n && i < FList.Length(); ++i) {
      E entry = std::move(FList[i]);
      FList[i] = E{};
      EntryRemoved(entry);
    }
    if (FCount == 0) SetCapacity(0);
  }

  // Called with each element that leaves the list with notification.
  virtual void EntryRemoved(const E &AEntry) {}

  // The Try operations: under the lock, AOut is emptied first when its type is counted, then, when the
  // list is not empty, given what AGet answers.
  template <class X, class Get> bool TryWhenAny(X &AOut, Get &&AGet) {
    Guard g(this);
    if constexpr (ZRListDetail::IsCounted<X>) AOut = X{};
    bool any = FCount > 0;
    if (any) AOut = AGet();
    return any;
  }

  static Key &KeyOf(E &AEntry) {
    if constexpr (std::is_same_v<Key, E>)
      return AEntry;
    else
      return AEntry.FItem;
  }

  void CheckIndex(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FCount) ZRRaiseListIndexError(AIndex);
  }
  void SetCount(int32_t ACount) {
    if (ACount < 0 || ACount > ZRMaxListSize) ZRRaiseListCountError(ACount);
    if (ACount > FCapacity) SetCapacity(ACount);
    if (ACount < FCount) {
      DeleteRange(ACount, FCount - ACount, true);
    } else if (ACount != FCount) {
      Changed();
      FCount = ACount;
    }
  }
  void SetCapacity(int32_t ACapacity) {
    if (ACapacity < FCount || ACapacity > ZRMaxListSize) ZRRaiseListCapacityError(ACapacity);
    if (ACapacity != FCapacity) {
      FList.SetLength(ACapacity);
      FCapacity = ACapacity;
    }
  }
  void TrimExcess() { SetCapacity(FCount); }
  void Grow() { SetCapacity(ZRListGrownCapacity(FCapacity)); }

  // Appends without lock, test or notification and returns the index. The element is taken by value, so
  // an argument that lives in the storage is copied before the storage grows.
  int32_t Append(E AEntry) {
    int32_t i = FCount;
    if (i == FCapacity) Grow();
    Changed();
    FList[i] = std::move(AEntry);
    FCount = i + 1;
    return i;
  }
  // Opens slot AIndex (0..Count) by shifting the later elements up; the caller stores into it.
  E &OpenSlot(int32_t AIndex) {
    if (AIndex < 0 || AIndex > FCount) ZRRaiseListIndexError(AIndex);
    if (FCount == FCapacity) Grow();
    Changed();
    E *p = FList.Data();
    std::move_backward(p + AIndex, p + FCount, p + FCount + 1);
    p[AIndex] = E{};
    ++FCount;
    return p[AIndex];
  }
  // Removes ACount elements from AIndex, closing the gap; with ANotify each goes to EntryRemoved.
  void DeleteRange(int32_t AIndex, int32_t ACount, bool ANotify) {
    if (ACount <= 0) return;
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount > FCount) ZRRaiseListIndexError(AIndex);
    Hold hold(ANotify ? this : nullptr); // the hooks may drop the last reference to the list
    std::vector<E> removed;
    Changed();
    E *p = FList.Data();
    if (ANotify)
      removed.assign(std::make_move_iterator(p + AIndex), std::make_move_iterator(p + AIndex + ACount));
    std::move(p + AIndex + ACount, p + FCount, p + AIndex);
    for (int32_t i = FCount - ACount; i < FCount; ++i) p[i] = E{};
    FCount -= ACount;
    // The list is final before the first hook runs; the removed elements are released after the hooks,
    // also when one of them raises.
    for (const E &e : removed) EntryRemoved(e);
  }
  // Hands the storage, trimmed to Count, to the caller; the list is left with nothing. Nothing is reported.
  TZRArray<E> TakeAll() {
    SetCapacity(FCount);
    Changed();
    TZRArray<E> r = std::move(FList);
    FList = TZRArray<E>();
    FCount = 0;
    FCapacity = 0;
    return r;
  }
  // Find for an operation that then acts where the item was found: when a comparer changed the list during
  // the search, the index it answers may no longer be the item's, so the search is made again over what the
  // list holds now. A comparer that changes the list on that search too is refused with EListError.
  bool SteadyFind(const Key &AItem, int32_t &AIndex) {
    for (int pass = 0;; ++pass) {
      const uint32_t changes = FChanges;
      const bool found = this->Find(AItem, AIndex);
      if (FChanges == changes) return found;
      if (pass > 0) ZRRaiseListChangedWhileSearched();
    }
  }
  int32_t SteadyIndexOf(const Key &AItem) {
    int32_t i;
    return SteadyFind(AItem, i) ? i : -1;
  }
  // Adds ACount elements one by one through AAddOne, which answers the index it put the element at. When
  // memory runs out half way, the elements added so far are taken out again, last first and without reports,
  // and the storage gets back its former capacity: the list is as it was. Any other failure (a duplicate
  // refused) keeps what was added before it.
  template <class AddOne> void AddEach(int32_t ACount, AddOne &&AAddOne) {
    std::vector<int32_t> placed;
    placed.reserve(static_cast<size_t>(ACount > 0 ? ACount : 0));
    const int32_t capacity = FCapacity;
    try {
      for (int32_t i = 0; i < ACount; ++i) placed.push_back(AAddOne(i));
    } catch (const std::bad_alloc &) {
      TakeBack(placed, capacity);
      throw;
    } catch (const EOutOfMemory &) {
      TakeBack(placed, capacity);
      throw;
    }
  }
  // Each element at the indexes APlaced names (in the order they were added, each at its index as it was then)
  // taken out, last first; then the capacity back to ACapacity when that needs no new storage.
  void TakeBack(const std::vector<int32_t> &APlaced, int32_t ACapacity) noexcept {
    for (auto it = APlaced.rbegin(); it != APlaced.rend(); ++it)
      if (*it >= 0 && *it < FCount) DeleteRange(*it, 1, false);
    try {
      if (ACapacity >= FCount && ACapacity < FCapacity) SetCapacity(ACapacity);
    } catch (...) {
      // the storage is shared and a smaller copy could not be made: the list keeps the larger one
    }
  }
  // Orders the elements under the lock. The order is worked out on the side, as a permutation of the
  // slots, while the elements stay where they are, and applied by swaps only when the comparisons are over,
  // so a comparison that raises leaves the list as it was. A comparer may change the list it sorts (remove,
  // add, clear): the order found is then stale, and the sort starts again over what the list holds now. A
  // comparer that changes the list on that pass too would never let a sort end; the sort is then refused
  // with EListError, the list holding what the comparer left, each element once.
  template <class Cmp> void SortEntries(Cmp &ACompare) {
    Guard g(this);
    for (int pass = 0;; ++pass) {
      const int32_t n = FCount;
      if (n < 2) return;
      std::vector<int32_t> order(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
      // Held by the sort: a comparer that changes the list's storage cannot free the slots being compared.
      const TZRArray<E> entries = FList;
      const uint32_t changes = FChanges;
      auto bySlot = [&](int32_t ALeft, int32_t ARight) { return ACompare(entries[ALeft], entries[ARight]); };
      ZRListDetail::QuickSort(order.data(), 0, n - 1, bySlot);
      if (FChanges == changes) {
        Permute(order);
        return;
      }
      if (pass > 0) ZRRaiseListChangedWhileSorted();
    }
  }
  // Puts the element of slot AOrder[i] into slot i, for every i, by swaps along the permutation's cycles;
  // allocates nothing. AOrder is used up.
  void Permute(std::vector<int32_t> &AOrder) {
    using std::swap;
    Changed();
    E *p = FList.Data();
    const int32_t n = static_cast<int32_t>(AOrder.size());
    for (int32_t start = 0; start < n; ++start) {
      int32_t at = start;
      while (AOrder[static_cast<size_t>(at)] >= 0) {
        const int32_t from = std::exchange(AOrder[static_cast<size_t>(at)], -1);
        if (from == start) break;
        swap(p[at], p[from]);
        at = from;
      }
    }
  }
  // Every change of the elements or their number counts here, so a sort can tell whether its comparer
  // changed the list.
  void Changed() { ++FChanges; }

  CRITICAL_SECTION FLock;
  TZRArray<E> FList;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  uint32_t FChanges = 0;
};

// ---- TZRBaseList<T> ------------------------------------------------------------------------------------

// Everything but appending and finding, which the concrete lists supply; the storage, the lock and the
// operations on items come from the shared storage.
template <class T>
class TZRBaseList<T> : public TZRListStorage<T, T>,
                       public virtual IZRBaseSimpleList<T>,
                       public virtual IZRReadOnlyBaseSimpleList<T> {
  using Store = TZRListStorage<T, T>;

public:
  TZRBaseList() = default;
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRBaseList<T>, IZRCommonBaseList<T>)

  // The trimmed storage itself; the list is left empty without storage. Nothing is reported.
  TZRArray<T> ExtractItems() override {
    Guard g(this);
    return this->TakeAll();
  }

  TZRListEnumerator<T> GetEnumerator() override { return TZRListEnumerator<T>(this); }
  TZRArray<T> GetList() override { return this->List(); }
  TZRArray<T> GetAsArray() override { return this->AsArray(); }

  auto begin() { return GetEnumerator().begin(); }
  auto end() { return typename TZRListEnumerator<T>::Range::Sentinel{}; }

protected:
  using Guard = typename Store::Guard;
  ~TZRBaseList() override = default;

  // Called with each item that leaves the list with notification.
  virtual void ItemRemoved(const T &AItem) {}
  void EntryRemoved(const T &AItem) final { ItemRemoved(AItem); }

  // Inserts at AIndex (0..Count; Count appends) without lock or notification.
  void InsertItem(int32_t AIndex, T AItem) { this->OpenSlot(AIndex) = std::move(AItem); }
};

template <class T> bool TZRListEnumerator<T>::MoveNext() {
  if (FList && FIndex < FList->GetCount() - 1) {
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
    Guard g(this);
    return this->Append(AItem);
  }
  void AddIfNotExists(const T &AItem) override {
    Guard g(this);
    if (this->SteadyIndexOf(AItem) < 0) this->Add(AItem);
  }
  // The first item equal to AItem; AIndex is Count when there is none.
  bool Find(const T &AItem, int32_t &AIndex) override {
    // The comparer may drop the last reference to the list or change it: the list and the items being
    // compared stay alive until the search ends, and it ends at the list's end if that came nearer.
    ZRListDetail::TListHold hold(this);
    const TZRArray<T> items = this->FList;
    int32_t n = this->GetCount();
    for (int32_t i = 0; i < n && i < this->FCount; ++i)
      if (FEqualityComparer->Equals(items[i], AItem)) {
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
    ReplaceItem(AIndex, AItem); // a copy first: AItem may be the very slot being replaced
  }
  void SetItems(const TZRArray<T> &AList) override {
    Guard g(this);
    AssignItems(AList.ToVector());
  }
  // Sorts in place, holding the lock throughout; a missing comparer means the default order of T.
  void Sort(const ZRPtr<IComparer<T>> &AComparer) override {
    ZRPtr<IComparer<T>> comparer = AComparer ? AComparer : TComparer<T>::Default();
    auto cmp = [&](const T &a, const T &b) { return comparer->Compare(a, b); };
    this->SortEntries(cmp);
  }
  void Sort(const TComparison<T> &AComparison) override { Sort(TComparer<T>::Construct(AComparison)); }
  ZRPtr<IZRReadOnlyList<T>> GetReadOnlyList() override { return ZRPtr<IZRReadOnlyList<T>>(this); }

protected:
  using Guard = typename inherited::Guard;

  // Stores AItem at AIndex, then reports the item it replaced; allocates nothing.
  void ReplaceItem(int32_t AIndex, T AItem) {
    this->CheckIndex(AIndex);
    ZRListDetail::TListHold hold(this); // the hook may drop the last reference to the list
    this->Changed();
    T old = std::exchange(this->FList[AIndex], std::move(AItem));
    this->ItemRemoved(old);
  }
  // Replaces the content by AItems, under the lock the caller holds: SetCount with their number (the
  // dropped items are reported), then each item stored at its index and the one it replaces reported.
  // What allocates (the copies of the new items, the storage) comes before the first change, so a failed
  // allocation changes nothing.
  void AssignItems(std::vector<T> AItems) {
    const int32_t n = static_cast<int32_t>(AItems.size());
    this->SetCount(n);
    // A hook may have removed items meanwhile: the new items past the end are appended (the storage
    // already has room for them).
    for (int32_t i = 0; i < n; ++i)
      if (i < this->FCount)
        ReplaceItem(i, std::move(AItems[i]));
      else
        this->Append(std::move(AItems[i]));
  }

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
  // Replacing the content by objects the list already holds (the same objects in another order, say)
  // frees none of them: only the objects that do not come back leave for good. An object of the new content
  // that is reported while the content is replaced (it was in the list, or a removal hook took it out again
  // after it was put in) is therefore spared, and freed at the end only if the list no longer holds it.
  void SetItems(const TZRArray<T> &AList) override {
    typename inherited::Guard g(this);
    TZRArray<T> items = AList; // keeps the elements alive if they are this list's own storage
    TReplacement replacement;
    replacement.Outer = FReplacement;
    replacement.Staying.assign(items.begin(), items.end());
    std::sort(replacement.Staying.begin(), replacement.Staying.end());
    // Each object of the new content is reported at most twice: where it was, and after a hook took it out
    // again from where it was put.
    replacement.Spared.reserve(2 * replacement.Staying.size());
    FReplacement = &replacement;
    std::exception_ptr failure;
    try {
      inherited::SetItems(items);
    } catch (...) {
      failure = std::current_exception();
    }
    FReplacement = replacement.Outer;
    FreeSpared(replacement.Spared, failure);
    if (failure) std::rethrow_exception(failure);
  }

protected:
  void ItemRemoved(const T &AItem) override {
    inherited::ItemRemoved(AItem);
    if (!FOwnsObjects || !AItem) return;
    // A SetItems running (also one around a hook's own SetItems) may put the object back: it is spared for the
    // outermost that does.
    TReplacement *keeper = nullptr;
    for (TReplacement *r = FReplacement; r; r = r->Outer)
      if (std::binary_search(r->Staying.begin(), r->Staying.end(), AItem)) keeper = r;
    if (keeper)
      keeper->Spared.push_back(AItem);
    else
      delete AItem;
  }

  const bool FOwnsObjects;

private:
  // One SetItems in progress (under the lock): the objects of the new content, sorted, and those of them that
  // were reported meanwhile.
  struct TReplacement {
    TReplacement *Outer = nullptr;
    std::vector<T> Staying;
    std::vector<T> Spared;
  };
  // Frees the spared objects the list no longer holds, each once; the first failure of a destructor is kept in
  // AFailure (unless it holds one already) and the others are freed all the same.
  void FreeSpared(std::vector<T> &ASpared, std::exception_ptr &AFailure) {
    std::sort(ASpared.begin(), ASpared.end());
    ASpared.erase(std::unique(ASpared.begin(), ASpared.end()), ASpared.end());
    for (T object : ASpared) {
      if (this->IndexOf(object) >= 0) continue;
      try {
        delete object;
      } catch (...) {
        if (!AFailure) AFailure = std::current_exception();
      }
    }
  }

  TReplacement *FReplacement = nullptr;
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
