// The keyed lists: reference-counted lists of key/object entries (TZRList<K,V>), their object-owning
// form, and the list kept in key order (TZRSortedList<K,V>), with their enumerators and views over the keys
// and the objects.
//
// They share the storage, the lock and the operations on keys with the single-type lists of ZRList.h
// (TZRListStorage); the entries are TZRListItem<K,V>. Indexed operations, deletion by index included, take
// no lock; Lock and Unlock bracket them together with the look-up that produced the index. Deleting reports
// each removed entry to KeyRemoved and ObjectRemoved once the list has reached its final state; extracting
// reports nothing.
#pragma once
#include "lists/ZRList.h"

template <class K, class V> class TZRSortedList;

// ---- Keyed enumerators and views ---------------------------------------------------------------------

namespace ZRListDetail {
// Steps over a keyed list like the single-type enumerator; Part picks what the current element is.
enum class TEntryPart { Entry, Key, Object };
template <class K, class V, TEntryPart Part> struct TKeyedEnumerator {
  TZRBaseList<K, V> *FList = nullptr;
  int32_t FIndex = -1;

  TKeyedEnumerator() = default;
  explicit TKeyedEnumerator(TZRBaseList<K, V> *AList) : FList(AList), FIndex(-1) {}
  // Without a list (nil) it enumerates nothing.
  bool MoveNext() {
    if (FList && FIndex < FList->GetCount() - 1) {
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
// in which they were placed; a key may occur more than once unless AllowDuplicates is off. The storage,
// the lock and the operations on keys come from the shared storage.
template <class K, class V>
class TZRBaseList<K, V> : public TZRListStorage<K, TZRListItem<K, V>>,
                          public virtual IZRBaseKeyedList<K, V>,
                          public virtual IZRReadOnlyBaseKeyedList<K, V> {
  using Entry = TZRListItem<K, V>;
  using Store = TZRListStorage<K, Entry>;

public:
  TZRBaseList() : FObjectEqualityComparer(TEqualityComparer<V>::Default()) {}
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRBaseList<K, V>, IZRBaseList<K>, IZRCommonBaseList<K>)

  bool GetAllowDuplicates() const { return FAllowDuplicates.load(std::memory_order_relaxed); }
  void SetAllowDuplicates(bool AValue) { FAllowDuplicates.store(AValue, std::memory_order_relaxed); }

  // -- Reading

  // The lowest index whose object equals AObject by the default equality of V, or -1.
  int32_t IndexOfObject(const V &AObject) override {
    int32_t n = this->GetCount();
    for (int32_t i = 0; i < n; ++i)
      if (FObjectEqualityComparer->Equals(this->FList[i].FObject, AObject)) return i;
    return -1;
  }
  bool ContainsObject(const V &AObject) override {
    Guard g(this);
    return IndexOfObject(AObject) >= 0;
  }
  V GetObject(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    return this->FList[AIndex].FObject;
  }
  V FirstObject() override { return GetObject(0); }
  V LastObject() override { return GetObject(this->GetCount() - 1); }
  // The empty value when the key is absent.
  V GetObjectByItem(const K &AItem) override {
    Guard g(this);
    int32_t i = this->SteadyIndexOf(AItem);
    return i >= 0 ? this->FList[i].FObject : V{};
  }
  bool TryGetObject(const K &AItem, V &AObject) override {
    Guard g(this);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    int32_t i;
    bool found = this->SteadyFind(AItem, i);
    if (found) AObject = this->FList[i].FObject;
    return found;
  }
  bool TryGetFirstObject(V &AObject) override {
    return this->TryWhenAny(AObject, [this] { return FirstObject(); });
  }
  bool TryGetLastObject(V &AObject) override {
    return this->TryWhenAny(AObject, [this] { return LastObject(); });
  }
  TZRArray<V> GetObjects() override {
    Guard g(this);
    TZRArray<V> r = TZRArray<V>::WithLength(this->FCount);
    for (int32_t i = 0; i < this->FCount; ++i) r[i] = this->FList[i].FObject;
    return r;
  }

  TZRArray<Entry> GetList() override { return this->List(); }
  TZRArray<Entry> GetAsArray() override { return this->AsArray(); }
  TZRListKeys<K, V> GetKeys() override { return TZRListKeys<K, V>(this); }
  TZRListValues<K, V> GetValues() override { return TZRListValues<K, V>(this); }
  TZRListEnumerator<K, V> GetEnumerator() override { return TZRListEnumerator<K, V>(this); }
  TZRListKeys<K, V> Keys() { return GetKeys(); }
  TZRListValues<K, V> Values() { return GetValues(); }
  auto begin() { return GetEnumerator().begin(); }
  auto end() { return typename TZRListEnumerator<K, V>::Range::Sentinel{}; }

  // -- Adding and changing

  // Appends the entry and returns its index; with AllowDuplicates off a key that Find finds raises
  // "List does not allow duplicates" before anything changes.
  int32_t AddObject(const K &AItem, const V &AObject) override {
    Guard g(this);
    int32_t found;
    if (!GetAllowDuplicates() && this->SteadyFind(AItem, found)) ZRRaiseListDuplicateError();
    return this->Append(Entry{AItem, AObject});
  }
  int32_t Add(const K &AItem) override { return AddObject(AItem, V{}); }
  // Pairs up to the shorter of the two arrays.
  void AddRanges(const TZRArray<K> &AItems, const TZRArray<V> &AObjects) override {
    Guard g(this);
    TZRArray<K> items = AItems;
    TZRArray<V> objects = AObjects;
    int32_t n = std::min(items.Length(), objects.Length());
    this->AddEach(n, [&](int32_t i) { return AddObject(items[i], objects[i]); });
  }
  // Appends copies of the source's entries; this list's lock is taken before the source's. A nil source
  // raises EArgumentException "AddRanges source is nil".
  void AddRanges(const ZRPtr<IZRBaseList<K, V>> &ASource) override {
    if (!ASource) ZRRaiseListNilArgument("AddRanges source");
    Guard g(this);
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
    K item = AItem; // a copy first: AItem may be the very slot being replaced
    this->Changed();
    this->FList[AIndex].FItem = std::move(item);
  }
  // Stores AObject, then reports the object it replaced.
  void SetObject(int32_t AIndex, const V &AObject) override {
    this->CheckIndex(AIndex);
    ZRListDetail::TListHold hold(this); // the hook may drop the last reference to the list
    V object = AObject; // a copy first: AObject may be the very slot being replaced
    this->Changed();
    V previous = std::exchange(this->FList[AIndex].FObject, std::move(object));
    ObjectRemoved(previous);
  }
  void SetObjectByItem(const K &AItem, const V &AObject) override {
    Guard g(this);
    int32_t i = this->SteadyIndexOf(AItem);
    if (i >= 0)
      SetObject(i, AObject);
    else
      AddObject(AItem, AObject);
  }

  // -- Deleting (with the hooks)

  // By index without the lock, like the keyed list's other indexed operations.
  void Delete(int32_t AIndex) override { this->DeleteRange(AIndex, 1, true); }
  void Delete(int32_t AIndex, int32_t ACount) override { this->DeleteRange(AIndex, ACount, true); }
  int32_t RemoveObject(const V &AObject) override {
    Guard g(this);
    int32_t i = IndexOfObject(AObject);
    if (i >= 0) Delete(i);
    return i;
  }

  // -- Extracting (no hook; the other part of the entry is dropped)

  V ExtractObject(int32_t AIndex) override {
    this->CheckIndex(AIndex);
    V object = std::move(this->FList[AIndex].FObject);
    this->DeleteRange(AIndex, 1, false);
    return object;
  }
  V ExtractFirstObject() { return ExtractObject(0); }
  V ExtractLastObject() { return ExtractObject(this->GetCount() - 1); }
  V ExtractObjectByItem(const K &AItem) override {
    Guard g(this);
    int32_t i = this->SteadyIndexOf(AItem);
    return i >= 0 ? ExtractObject(i) : V{};
  }
  bool TryExtractObject(const K &AItem, V &AObject) override {
    Guard g(this);
    if constexpr (ZRListDetail::IsCounted<V>) AObject = V{};
    int32_t i;
    bool found = this->SteadyFind(AItem, i);
    if (found) AObject = ExtractObject(i);
    return found;
  }
  bool TryExtractFirstObject(V &AObject) override {
    return this->TryWhenAny(AObject, [this] { return ExtractFirstObject(); });
  }
  bool TryExtractLastObject(V &AObject) override {
    return this->TryWhenAny(AObject, [this] { return ExtractLastObject(); });
  }
  TZRArray<K> ExtractItems() override {
    Guard g(this);
    TZRArray<K> r = this->GetItems();
    this->DeleteRange(0, this->FCount, false);
    this->SetCapacity(0);
    return r;
  }
  TZRArray<V> ExtractObjects() override {
    Guard g(this);
    TZRArray<V> r = GetObjects();
    this->DeleteRange(0, this->FCount, false);
    this->SetCapacity(0);
    return r;
  }
  // ACount objects from AIndex on, removed without hooks. A negative ACount raises ERangeError.
  TZRArray<V> ExtractObjects(int32_t AIndex, int32_t ACount) override {
    if (ACount < 0) throw ERangeError("Range check error");
    if (ACount == 0) return {};
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount > this->FCount) ZRRaiseListIndexError(AIndex);
    TZRArray<V> r = TZRArray<V>::WithLength(ACount);
    for (int32_t i = 0; i < ACount; ++i) r[i] = std::move(this->FList[AIndex + i].FObject);
    this->DeleteRange(AIndex, ACount, false);
    return r;
  }
  // The trimmed storage itself; the list is left empty without storage.
  TZRArray<Entry> ExtractList() override {
    Guard g(this);
    return this->TakeAll();
  }

protected:
  using Guard = typename Store::Guard;
  ~TZRBaseList() override = default;

  virtual void KeyRemoved(const K &AItem) {}
  virtual void ObjectRemoved(const V &AObject) {}
  void EntryRemoved(const Entry &AEntry) final {
    KeyRemoved(AEntry.FItem);
    ObjectRemoved(AEntry.FObject);
  }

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
    // As in the single-type list: the list and the entries compared outlive a comparer that drops or
    // changes the list.
    ZRListDetail::TListHold hold(this);
    const TZRArray<Entry> entries = this->FList;
    int32_t n = this->GetCount();
    for (int32_t i = 0; i < n && i < this->FCount; ++i)
      if (FKeyEqualityComparer->Equals(entries[i].FItem, AItem)) {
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
    try {
      InsertObject(ANewIndex, e.FItem, e.FObject);
    } catch (...) {
      // A failed insertion (its copy of the entry could not be made) puts the entry back where it was;
      // the slot it left is free, so that allocates nothing.
      this->OpenSlot(ACurIndex) = std::move(e);
      throw;
    }
  }
  // Replaces the keys; entries beyond the array's length are deleted with the hooks, the others keep
  // their objects, and added entries get empty objects.
  // The keys are copied before anything changes, so a failed allocation changes nothing.
  void SetItems(const TZRArray<K> &AList) override {
    Guard g(this);
    std::vector<K> keys = AList.ToVector();
    const int32_t n = static_cast<int32_t>(keys.size());
    this->SetCount(n);
    for (int32_t i = 0; i < n; ++i) {
      this->CheckIndex(i); // a removal hook may have shortened the list
      this->Changed();
      this->FList[i].FItem = std::move(keys[i]);
    }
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
      : FComparer(TComparer<TZRListItem<K, V>>::Construct(
            [this](const TZRListItem<K, V> &ALeft, const TZRListItem<K, V> &ARight) {
              return FKeyComparer->Compare(ALeft.FItem, ARight.FItem);
            })),
        FKeyComparer(AKeyComparer ? std::move(AKeyComparer) : TComparer<K>::Default()) {}
  explicit TZRSortedList(TComparison<K> AKeyComparer) : TZRSortedList(TComparer<K>::Construct(std::move(AKeyComparer))) {}
  ZR_INTERFACE_TABLE(inherited, IZRSortedList<K, V>, IZRBaseKeyedList<K, V>, IZRReadOnlySortedList<K, V>,
                     IZRReadOnlyBaseKeyedList<K, V>, IZRReadOnlyBaseList<K, V>, IZRReadOnlyBaseList<K>)

  // Inserts the entry before every entry whose key is not below AItem; returns its index.
  int32_t AddObject(const K &AItem, const V &AObject) override {
    Guard g(this);
    int32_t i;
    this->SteadyFind(AItem, i); // a key order that changed the list would leave a place out of order
    inherited::InsertObject(i, AItem, AObject);
    return i;
  }
  // Binary search: AIndex is the first entry whose key is not below AItem (Count when there is none).
  bool Find(const K &AItem, int32_t &AIndex) override {
    // The comparer may drop the last reference to the list or change it: both the list and the entries
    // compared outlive it, and the search stays inside the list as it is now.
    ZRListDetail::TListHold hold(this);
    const TZRArray<TZRListItem<K, V>> entries = this->FList;
    int32_t L = 0, H = this->GetCount() - 1;
    bool found = false;
    const TZRListItem<K, V> probe{AItem, V{}};
    while (L <= H && H < this->FCount) {
      int32_t mid = L + ((H - L) >> 1);
      int32_t c = FComparer->Compare(entries[mid], probe);
      if (c < 0) {
        L = mid + 1;
      } else {
        H = mid - 1;
        if (c == 0) found = true;
      }
    }
    AIndex = std::min(L, this->FCount); // a comparer that shrank the list cannot point past its end
    return found;
  }
  // The last entry whose key is below AItem, or -1; an exact hit gives the entry before it.
  int32_t IndexOfPrev(const K &AItem) override {
    ZRListDetail::TListHold hold(this);
    const TZRArray<TZRListItem<K, V>> entries = this->FList;
    int32_t L = 0, H = this->GetCount() - 1;
    while (L <= H && H < this->FCount) {
      int32_t mid = (L + H) >> 1;
      int32_t c = FKeyComparer->Compare(entries[mid].FItem, AItem);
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
    ZRListDetail::TListHold hold(this);
    const TZRArray<TZRListItem<K, V>> entries = this->FList;
    int32_t count = this->GetCount();
    if (count == 0) return -1;
    if (FKeyComparer->Compare(entries[count - 1].FItem, AItem) <= 0) return -1;
    int32_t L = 0, H = count - 1;
    while (L <= H && H < this->FCount) {
      int32_t mid = (L + H) >> 1;
      int32_t c = FKeyComparer->Compare(entries[mid].FItem, AItem);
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

  // Orders whole entries by their keys alone (the objects play no part), reading the key order at each
  // comparison.
  ZRPtr<IComparer<TZRListItem<K, V>>> FComparer;
  // The key order; never nil.
  ZRPtr<IComparer<K>> FKeyComparer;
};
