// The keyed lists of the call fuzzer: a searchable keyed list, a keyed list that owns its objects or not, and the
// list kept in key order, each beside its model. See CallsFuzz.cpp.
#pragma once
#include "fuzz/lists/CallsFrame.h"
#include "fuzz/lists/ListSlot.h"

namespace lists_fuzz {

// ---- Keyed and sorted lists -------------------------------------------------------------------------------------

template <class K, class V, bool Sorted> class TKeyedSlot;

// A keyed list of the family whose removal hooks report to its slot: each entry that leaves with a report
// comes as its key, then its object; a replaced object comes alone. Base is TZRList<K,V>, TZRObjectList<K,V>
// (which frees in its own hook, before the slot's deed runs) or TZRSortedList<K,V>.
template <class Base, class K, class V, bool Sorted> class THookedKeyed final : public Base {
public:
  template <class... A>
  explicit THookedKeyed(TKeyedSlot<K, V, Sorted> *ASlot, A &&...AArgs)
      : Base(std::forward<A>(AArgs)...), FSlot(ASlot) {}

protected:
  ~THookedKeyed() override { FSlot->Gone(this); }
  void KeyRemoved(const K &AItem) override {
    FSlot->KeyReported(AItem);
    Base::KeyRemoved(AItem);
  }
  void ObjectRemoved(const V &AObject) override {
    FSlot->ObjectReported(AObject);
    Base::ObjectRemoved(AObject);
    FSlot->RemovedDeed(AObject);
  }

private:
  TKeyedSlot<K, V, Sorted> *FSlot;
};

template <class X> X NewValue(TChoices &AIn, bool AOwning) {
  if constexpr (std::is_same_v<X, std::string>)
    return Text(AIn);
  else if constexpr (std::is_same_v<X, int64_t>)
    return Key64(AIn);
  else if constexpr (std::is_same_v<X, TObj *>)
    return NewItem<TObj *>(AIn, AOwning);
  else
    return Number(AIn);
}

// One keyed list (Sorted: one kept in key order) with its model.
template <class K, class V, bool Sorted> class TKeyedSlot final : public TModelled, public IObjOwner {
public:
  static constexpr bool kObjects = std::is_same_v<V, TObj *>;
  using E = std::pair<K, V>;
  using TBase = TZRBaseList<K, V>;
  using TPlain = TZRList<K, V>;
  using TSorted = TZRSortedList<K, V>;
  using TEntry = TZRListItem<K, V>;

  ZRPtr<TBase> List;
  TBase *Raw = nullptr;
  TPlain *Plain = nullptr;   // the list as a searchable keyed list (nil for a sorted one)
  TSorted *Kept = nullptr;   // the list as a sorted one (nil otherwise)
  bool Owning = false;
  bool Descending = false; // a sorted list's order
  std::vector<E> Seq;
  std::multiset<E> Ledger;
  std::multiset<E> Pending;
  std::vector<std::pair<TObj *, uint64_t>> Declared;
  std::vector<std::pair<TObj *, uint64_t>> ReportedObjs;
  std::optional<K> ReportedKey; // the key of the entry whose object is reported next
  std::optional<K> ReplacingKey; // the key of the entry a replacement reports the old object of
  TArm EqualityArm, RemovedArm, SortArm, DestructorArm, OrderArm;
  uint64_t Compares = 0; // calls of the key comparer, for the cost of a look-up

  explicit TKeyedSlot(std::string AName) { Name = std::move(AName); }

  // Cost: a call that finds a key's place compares at most about log2 of the entries (a sorted list's binary
  // search) or each entry once (a searchable list's walk), and a few more. Only a call whose handlers did
  // nothing is held to it (one that calls in again compares again).
  static uint64_t FindBound(int32_t ACount) {
    if constexpr (Sorted) {
      uint64_t bits = 0;
      while (bits < 63 && (uint64_t(1) << bits) <= uint64_t(ACount)) ++bits;
      return 2 * bits + 4;
    }
    return uint64_t(ACount) + 2;
  }
  void CheckFindCost(const std::string &ACall, int32_t ACount) {
    if (!Flags.Fired) callfuzz::CheckCost((Name + ": " + ACall).c_str(), Compares, FindBound(ACount));
  }

  bool Alive() const override { return Raw != nullptr; }
  std::vector<E> Entries() {
    std::vector<E> r;
    const TZRArray<K> keys = Raw->GetItems();
    const TZRArray<V> objects = Raw->GetObjects();
    RULE(keys.Length() == objects.Length(), Name + ": as many keys as objects");
    for (int32_t i = 0; i < keys.Length(); ++i) r.push_back({keys[i], objects[i]});
    return r;
  }
  std::string State() override {
    return ShowAll(Entries()) + " count " + std::to_string(Raw->Count()) + " capacity " +
           std::to_string(Raw->Capacity()) + (Raw->GetAllowDuplicates() ? "" : " unique");
  }
  void Resync() override {
    ReportedObjs.clear();
    Seq = Entries();
    Ledger = std::multiset<E>(Seq.begin(), Seq.end());
    if constexpr (kObjects)
      if (Owning) {
        for (const E &e : Seq)
          if (e.second) e.second->Owner = this;
        LetGoOfOwned(this, Seq);
      }
  }
  // The key order of a sorted list, without the handlers.
  int32_t Order(const K &ALeft, const K &ARight) const {
    const int32_t c = ZRListDetail::DefaultCompare(ALeft, ARight);
    return Descending ? -c : c;
  }
  void Check(bool AExact) override {
    const std::vector<E> items = Entries();
    RULE(int32_t(items.size()) == Raw->Count(), Name + ": Count differs from the entries");
    RULE(Raw->Capacity() >= Raw->Count(), Name + ": a capacity below the count");
    if (std::multiset<E>(items.begin(), items.end()) != Ledger)
      callfuzz::Violation(__FILE__, __LINE__,
                          Name + ": the entries are not those added and not removed\n  list:   " + ShowAll(items) +
                              "\n  ledger: " + ShowAll(Ledger));
    if (AExact && items != Seq)
      callfuzz::Violation(__FILE__, __LINE__,
                          Name + ": the entries are not in the order the calls leave\n  list:  " + ShowAll(items) +
                              "\n  model: " + ShowAll(Seq));
    if constexpr (Sorted)
      for (size_t k = 1; k < items.size(); ++k)
        if (Order(items[k - 1].first, items[k].first) > 0)
          callfuzz::Violation(__FILE__, __LINE__, Name + ": the sorted list is out of order: " + ShowAll(items));
    if constexpr (kObjects) {
      if (Owning) {
        std::vector<TObj *> objects;
        for (const E &e : items) objects.push_back(e.second);
        CheckOwned(objects, static_cast<IObjOwner *>(this), Name);
        CheckReportedFreed(ReportedObjs, Ledger, Name);
      }
    }
  }
  void EndCall() override {
    Pending.clear();
    ReportedKey.reset();
    ReplacingKey.reset();
    if constexpr (kObjects)
      for (const auto &[o, id] : Declared) {
        bool held = false;
        for (const E &e : Ledger) held = held || e.second == o;
        if (ObjAlive(o, id) && o->Owner.load() == this && (!Raw || !held)) o->Owner = nullptr;
      }
    Declared.clear();
  }
  void Forget() override {
    Seq.clear();
    Ledger.clear();
    Pending.clear();
    ReportedObjs.clear();
    if constexpr (kObjects) LetGoOfOwned(this, Seq);
  }

  // -- The list's own reports

  void Gone(TBase *AList) {
    if (Raw == AList) Raw = nullptr, Plain = nullptr, Kept = nullptr;
  }
  void KeyReported(const K &AItem) {
    TOwnAllocations own;
    ReportedKey = AItem;
  }
  void ObjectReported(const V &AObject) {
    TOwnAllocations own;
    std::optional<K> key = std::exchange(ReportedKey, std::nullopt);
    if (!key) key = ReplacingKey; // a replaced object is reported alone
    if (!key) callfuzz::Violation(__FILE__, __LINE__, Name + " reported an object without its key: " + Show(AObject));
    const E e{*key, AObject};
    if (auto it = Ledger.find(e); it != Ledger.end())
      Ledger.erase(it);
    else if (auto p = Pending.find(e); p != Pending.end())
      Pending.erase(p);
    else
      callfuzz::Violation(__FILE__, __LINE__, Name + " reported an entry it does not hold: " + Show(e));
    if constexpr (kObjects)
      if (Owning && AObject) ReportedObjs.push_back({AObject, AObject->Id});
  }
  void Adding(const std::vector<E> &AEntries) {
    TOwnAllocations own;
    Pending = std::multiset<E>(AEntries.begin(), AEntries.end());
    if constexpr (kObjects)
      if (Owning)
        for (const E &e : AEntries)
          if (e.second) {
            e.second->Owner = this;
            Declared.push_back({e.second, e.second->Id});
          }
  }
  void Commit() {
    for (const E &e : Pending) Added(e);
    Pending.clear();
  }
  void Added(const E &AEntry) {
    TOwnAllocations own;
    Ledger.insert(AEntry);
    if constexpr (kObjects)
      if (Owning && AEntry.second) AEntry.second->Owner = this;
  }
  // An entry left the list without a report; its object goes to the caller (AHandedOut) or is dropped.
  void Left(const E &AEntry, bool AHandedOut) {
    TOwnAllocations own;
    auto it = Ledger.find(AEntry);
    RULE(it != Ledger.end(), Name + " took out an entry it does not hold: " + Show(AEntry));
    Ledger.erase(it);
    if constexpr (kObjects)
      if (Owning && AEntry.second) {
        RULE(ObjAlive(AEntry.second, AEntry.second->Id), Name + " handed out a freed object");
        AEntry.second->Owner = nullptr; // the caller's now (or nobody's: the program frees it at the end)
      }
    (void)AHandedOut;
  }

  // -- Handlers

  void Deed(TDeed ADeed, const E *AEntry, const std::function<void()> &AReenter, bool AFreed = false) {
    Act(Flags, ADeed, [&] {
      TBase *l = Raw;
      switch (ADeed) {
      case TDeed::Nothing: break;
      case TDeed::ReadBack: {
        const int32_t n = l->Count();
        RULE(l->GetItems().Length() == n && l->GetObjects().Length() == n,
             Name + ": a handler reads a count that differs from the entries");
        break;
      }
      case TDeed::RemoveOther: {
        Flags.Changed = true;
        const int32_t n = l->Count();
        if (n > 0) l->Delete(In().Pick(n));
        break;
      }
      case TDeed::RemoveSelf:
        if (AEntry) {
          Flags.Changed = true;
          const int32_t i = l->Remove(AEntry->first);
          if (AFreed) RULE(l->IndexOfObject(AEntry->second) < 0, Name + ": a freed object still in its list");
          (void)i;
        }
        break;
      case TDeed::DropOwner:
        if (!gShared) {
          Flags.Changed = true;
          ZRPtr<TBase> drop = std::move(List);
          drop.Reset();
        }
        break;
      case TDeed::AddEntry: {
        Flags.Changed = true;
        const E e{NewValue<K>(In(), false), NewValue<V>(In(), Owning)};
        l->AddObject(e.first, e.second);
        Added(e);
        break;
      }
      case TDeed::Raise: RaiseDeed();
      case TDeed::Reenter:
        Flags.Changed = true;
        AReenter();
        break;
      case TDeed::Count: break;
      }
    });
  }
  void RemovedDeed(const V &AObject) {
    Deed(RemovedArm.Take(), nullptr, [this] { Raw->Clear(); });
    (void)AObject;
  }
  void DestructorDeed(TObj *AObject) override {
    if constexpr (kObjects) {
      const E e{K{}, AObject};
      Deed(DestructorArm.Take(), &e, [this] { Raw->Clear(); }, true);
    }
  }
  bool KeyEqual(const K &ALeft, const K &ARight) {
    ++Compares;
    const E probe{ARight, V{}};
    Deed(EqualityArm.Take(), &probe, [&] { Raw->IndexOf(ARight); });
    return ALeft == ARight;
  }
  int32_t KeyOrder(const K &ALeft, const K &ARight) {
    ++Compares;
    const E probe{ARight, V{}};
    Deed(OrderArm.Take(), &probe, [&] {
      int32_t i;
      Raw->Find(ARight, i);
    });
    return Order(ALeft, ARight);
  }
  void SortDeed() {
    Deed(SortArm.Take(), nullptr, [this] {
      if (Plain) Plain->Sort(TComparison<K>());
    });
  }

  // -- Calls

  void Create(TChoices &AIn) {
    const int comparer = AIn.Pick(4);
    auto equal = [this](const K &ALeft, const K &ARight) { return KeyEqual(ALeft, ARight); };
    if constexpr (Sorted) {
      Descending = AIn.Bool();
      TTrail::Note(Name + " = new sorted list (" + (Descending ? "descending" : "ascending") + ", comparer " +
                   std::to_string(comparer) + ")");
      auto order = [this](const K &ALeft, const K &ARight) { return KeyOrder(ALeft, ARight); };
      using H = THookedKeyed<TSorted, K, V, Sorted>;
      // Without a comparer the list keeps the default order, ascending.
      if (comparer == 0) Descending = false;
      switch (comparer) {
      case 0: Kept = new H(this, ZRPtr<IComparer<K>>()); break;
      case 1: Kept = new H(this, TComparer<K>::Construct(order)); break;
      default: Kept = new H(this, TComparison<K>(order)); break;
      }
      Raw = Kept;
    } else {
      if constexpr (kObjects) {
        Owning = AIn.Bool();
        TTrail::Note(Name + " = new keyed object list (" + std::to_string(Owning) + ", comparer " +
                     std::to_string(comparer) + ")");
        using H = THookedKeyed<TZRObjectList<K, V>, K, V, Sorted>;
        const TZRListOwnsObjectsType owns = Owning ? otOwner : otNotOwner;
        switch (comparer) {
        case 0: Plain = new H(this, owns, ZRPtr<IEqualityComparer<K>>()); break;
        case 1: Plain = new H(this, owns, TEqualityComparison<K>()); break;
        case 2: Plain = new H(this, owns, TEqualityComparison<K>(equal)); break;
        default: Plain = new H(this, owns, TPlain::CreateKeyEqualityComparer(equal)); break;
        }
      } else {
        TTrail::Note(Name + " = new keyed list (comparer " + std::to_string(comparer) + ")");
        using H = THookedKeyed<TPlain, K, V, Sorted>;
        switch (comparer) {
        case 0: Plain = new H(this, ZRPtr<IEqualityComparer<K>>()); break;
        case 1: Plain = new H(this, TEqualityComparison<K>()); break;
        case 2: Plain = new H(this, TEqualityComparison<K>(equal)); break;
        default: Plain = new H(this, TPlain::CreateKeyEqualityComparer(equal)); break;
        }
      }
      Raw = Plain;
    }
    List = Raw;
    Seq.clear();
    Ledger.clear();
  }

  K NewKey(TChoices &AIn) {
    if (!Seq.empty() && AIn.Chance(3)) return Seq[size_t(AIn.Pick(int(Seq.size())))].first;
    return NewValue<K>(AIn, false);
  }
  V NewObject(TChoices &AIn) { return NewValue<V>(AIn, Owning); }
  // The index of the first entry whose key equals AKey (linear, as the searchable list looks), or -1.
  int32_t KeyIndex(const K &AKey) const {
    for (size_t i = 0; i < Seq.size(); ++i)
      if (Seq[i].first == AKey) return int32_t(i);
    return -1;
  }
  // Where a sorted list puts AKey, and whether it holds it: the first entry whose key is not below it.
  std::pair<int32_t, bool> Place(const K &AKey) const {
    int32_t i = 0;
    while (i < int32_t(Seq.size()) && Order(Seq[size_t(i)].first, AKey) < 0) ++i;
    return {i, i < int32_t(Seq.size()) && Order(Seq[size_t(i)].first, AKey) == 0};
  }
  // The index the list's look-up by key answers, or -1.
  int32_t Lookup(const K &AKey) const {
    if constexpr (Sorted) {
      const auto [i, found] = Place(AKey);
      return found ? i : -1;
    } else {
      return KeyIndex(AKey);
    }
  }
  int32_t IndexOfObjectIn(const V &AObject) const {
    for (size_t i = 0; i < Seq.size(); ++i)
      if (Seq[i].second == AObject) return int32_t(i);
    return -1;
  }
  // The model of AddObject: where the entry goes, or -1 when a duplicate is refused.
  int32_t AddAt(const K &AKey) const {
    if constexpr (Sorted) {
      return Place(AKey).first;
    } else {
      if (!Raw->GetAllowDuplicates() && KeyIndex(AKey) >= 0) return -1;
      return int32_t(Seq.size());
    }
  }
  // The neighbour searches of a sorted list, as they search.
  int32_t PrevOf(const K &AKey) const {
    int32_t L = 0, H = int32_t(Seq.size()) - 1;
    while (L <= H) {
      const int32_t mid = (L + H) >> 1, c = Order(Seq[size_t(mid)].first, AKey);
      if (c < 0)
        L = mid + 1;
      else if (c == 0)
        return mid - 1;
      else
        H = mid - 1;
    }
    return H;
  }
  int32_t NextOf(const K &AKey) const {
    const int32_t count = int32_t(Seq.size());
    if (count == 0 || Order(Seq.back().first, AKey) <= 0) return -1;
    int32_t L = 0, H = count - 1;
    while (L <= H) {
      const int32_t mid = (L + H) >> 1, c = Order(Seq[size_t(mid)].first, AKey);
      if (c <= 0) {
        if (c == 0) return mid + 1;
        L = mid + 1;
      } else {
        H = mid - 1;
      }
    }
    return L;
  }
  // New entries for an add of several: an owning list gets each new object once.
  std::vector<E> NewEntries(TChoices &AIn) {
    std::vector<E> r;
    const int n = AIn.Pick(6);
    for (int i = 0; i < n; ++i) {
      const E e{NewKey(AIn), NewObject(AIn)};
      if constexpr (kObjects)
        if (Owning && e.second && std::any_of(r.begin(), r.end(), [&](const E &x) { return x.second == e.second; }))
          continue;
      r.push_back(e);
    }
    return r;
  }
  // Adds AEntries to the model one by one as AddObject places them; answers how many went in before a
  // duplicate stopped them.
  size_t ModelAdds(const std::vector<E> &AEntries) {
    for (size_t k = 0; k < AEntries.size(); ++k) {
      const int32_t at = AddAt(AEntries[k].first);
      if (at < 0) return k;
      Seq.insert(Seq.begin() + at, AEntries[k]);
    }
    return AEntries.size();
  }
  // A call that adds AEntries one by one: all of them, or those before the first duplicate (which the call
  // then refuses, keeping them). ANil: the call is refused before anything.
  template <class Call> void AddSeveral(TChoices &AIn, const std::string &AName, const std::vector<E> &AEntries,
                                        bool ANil, Call &&ACall) {
    std::vector<E> model = Seq;
    std::swap(model, Seq);
    const size_t added = ModelAdds(AEntries);
    std::swap(model, Seq);
    const bool stops = added < AEntries.size();
    // Every entry is declared: a handler that removes the duplicate under the look-up lets the adds go on past
    // the one the model stops at.
    Adding(AEntries);
    Compares = 0;
    Do(AIn, *this, AName, ANil ? TExpect::Refuses : stops ? TExpect::Stops : TExpect::Takes, ACall, [&] {
      // Each entry finds its place in the list as it has grown so far.
      if (!Flags.Fired) {
        uint64_t bound = 0;
        for (size_t k = 0; k < AEntries.size(); ++k) bound += FindBound(int32_t(Seq.size() + k));
        callfuzz::CheckCost((Name + ": " + AName).c_str(), Compares, bound);
      }
      if (Flags.Changed) {
        Settle();
        return;
      }
      Seq = model;
      Pending.clear();
      for (size_t k = 0; k < added; ++k) Added(AEntries[k]);
    });
  }
  // A handler changed the list under an add (a key comparer's look-up for a duplicate): of the entries the call
  // declared, those now in the list beyond what the ledger holds went in.
  void Settle() override {
    const std::vector<E> now = Entries();
    const std::vector<E> declared(Pending.begin(), Pending.end());
    for (const E &e : declared)
      if (std::count(now.begin(), now.end(), e) > int64_t(Ledger.count(e))) Added(e);
    Pending.clear();
  }

  void Step(TChoices &AIn) {
    if (!Raw) {
      Create(AIn);
      return;
    }
    TBase &l = *Raw;
    const int32_t n = int32_t(Seq.size());
    auto nothing = [] {};
    switch (AIn.Pick(32)) {
    case 0: {
      const E e{NewKey(AIn), NewObject(AIn)};
      const int32_t at = AddAt(e.first);
      int32_t r = -2;
      Adding({e});
      Compares = 0;
      Do(AIn, *this, "AddObject(" + Show(e) + ")", at < 0 ? TExpect::Refuses : TExpect::Takes,
         [&] { r = l.AddObject(e.first, e.second); }, [&] {
           CheckFindCost("AddObject", n);
           if (Flags.Changed) {
             Commit();
             return;
           }
           RULE(r == at, Name + ": AddObject answered another index");
           Seq.insert(Seq.begin() + at, e);
           Commit();
         });
      break;
    }
    case 1: {
      // Several: keys alone (AddRange), pairs (AddRanges), or pairs with fewer objects than keys (up to the shorter).
      const int how = AIn.Pick(3);
      std::vector<E> entries = NewEntries(AIn);
      if (how == 0)
        for (E &e : entries) e.second = V{};
      std::vector<K> keys;
      std::vector<V> objects;
      for (const E &e : entries) keys.push_back(e.first), objects.push_back(e.second);
      if (how == 2) {
        objects.resize(objects.size() / 2);
        entries.resize(objects.size());
      }
      AddSeveral(AIn, std::string(how == 0 ? "AddRange" : "AddRanges") + "(" + ShowAll(keys) + ", " +
                          std::to_string(objects.size()) + " objects)",
                 entries, false, [&] {
                   if (how == 0)
                     l.AddRange(TZRArray<K>(keys));
                   else
                     l.AddRanges(TZRArray<K>(keys), TZRArray<V>(objects));
                 });
      break;
    }
    case 2: {
      // The entries of another list of the same kind, or its own (appended once more); an owning list takes
      // none of them (it would hold objects twice).
      // Two threads that copy two lists into each other at once would wait for each other (callers never do).
      if (gShared) break;
      TKeyedSlot *source = AIn.Bool() ? this : Other;
      const bool nil = AIn.Chance(6) || !source || !source->Raw;
      if (!nil && kObjects && (Owning || source != this)) break;
      const std::vector<E> entries = nil ? std::vector<E>() : source->Seq;
      if (!callfuzz::Afford(entries.size())) break;
      AddSeveral(AIn, std::string("AddRanges(") + (nil ? "nil" : source == this ? "itself" : source->Name) + ")",
                 entries, nil, [&] { l.AddRanges(nil ? ZRPtr<IZRBaseList<K, V>>() : ZRPtr<IZRBaseList<K, V>>(source->Raw)); });
      break;
    }
    case 3: {
      if constexpr (Sorted) break;
      else {
        const int32_t i = Index(AIn, n);
        const E e{NewKey(AIn), NewObject(AIn)};
        const bool keyOnly = AIn.Bool();
        const E put{e.first, keyOnly ? V{} : e.second};
        Adding({put});
        Do(AIn, *this, std::string(keyOnly ? "Insert(" : "InsertObject(") + std::to_string(i) + ", " + Show(put) + ")",
           RefusedIf(i < 0 || i > n),
           [&] {
             if (keyOnly)
               Plain->Insert(i, put.first);
             else
               Plain->InsertObject(i, put.first, put.second);
           },
           [&] {
             Seq.insert(Seq.begin() + i, put);
             Commit();
           });
      }
      break;
    }
    case 4: {
      if constexpr (Sorted) break;
      else {
        const int32_t from = Index(AIn, n), to = Index(AIn, n);
        const bool refused = from != to && (from < 0 || from >= n || to < 0 || to >= n);
        Do(AIn, *this, "Move(" + std::to_string(from) + ", " + std::to_string(to) + ")", RefusedIf(refused),
           [&] { Plain->Move(from, to); }, [&] {
             if (from == to) return;
             const E x = Seq[size_t(from)];
             Seq.erase(Seq.begin() + from);
             Seq.insert(Seq.begin() + to, x);
           });
      }
      break;
    }
    case 5: {
      if constexpr (Sorted) break;
      else {
        // A key written in place: no report.
        const int32_t i = Index(AIn, n);
        const K k = NewKey(AIn);
        Do(AIn, *this, "SetItem(" + std::to_string(i) + ", " + Show(k) + ")", RefusedIf(i < 0 || i >= n),
           [&] { Plain->SetItem(i, k); }, [&] {
             Left(Seq[size_t(i)], false);
             Seq[size_t(i)].first = k;
             Added(Seq[size_t(i)]);
           });
      }
      break;
    }
    case 6: {
      if constexpr (Sorted) break;
      else {
        // New keys: the entries past them go with their reports, the others keep their objects, new ones get
        // empty objects.
        std::vector<K> keys;
        const int m = AIn.Pick(6);
        for (int k = 0; k < m; ++k) keys.push_back(NewKey(AIn));
        std::vector<E> after;
        for (size_t k = 0; k < keys.size(); ++k) after.push_back({keys[k], k < Seq.size() ? Seq[k].second : V{}});
        Adding(after);
        Do(AIn, *this, "SetItems(" + ShowAll(keys) + ")", TExpect::Takes, [&] { Plain->SetItems(TZRArray<K>(keys)); },
           [&] {
             for (size_t k = 0; k < std::min(keys.size(), Seq.size()); ++k) Left(Seq[k], false);
             Seq = after;
             Commit();
           });
      }
      break;
    }
    case 7: {
      if constexpr (Sorted) break;
      else {
        // By key, by whole entry or by object; with a comparison, a comparer, or none; in order, reversed, all
        // equal or no order at all.
        const int by = AIn.Pick(3), kind = AIn.Pick(5);
        const bool intf = AIn.Bool();
        auto rank = [kind](int32_t c) { return kind == 1 ? c : kind == 2 ? -c : 0; };
        int flip = 0;
        auto vary = [&flip] { return (flip++ % 3) - 1; };
        Do(AIn, *this, "Sort(by " + std::to_string(by) + ", order " + std::to_string(kind) + ")", TExpect::Takes,
           [&] {
             if (by == 0) {
               TComparison<K> f;
               if (kind) f = [&](const K &a, const K &b) {
                 SortDeed();
                 return kind == 4 ? vary() : rank(ZRListDetail::DefaultCompare(a, b));
               };
               intf ? Plain->Sort(TComparer<K>::Construct(f)) : Plain->Sort(f);
             } else if (by == 1) {
               TComparison<TEntry> f;
               if (kind) f = [&](const TEntry &a, const TEntry &b) {
                 SortDeed();
                 return kind == 4 ? vary() : rank(ZRListDetail::DefaultCompare(a, b));
               };
               intf ? Plain->Sort(TComparer<TEntry>::Construct(f)) : Plain->Sort(f);
             } else {
               TComparison<V> f;
               if (kind) f = [&](const V &a, const V &b) {
                 SortDeed();
                 return kind == 4 ? vary() : rank(ZRListDetail::DefaultCompare(a, b));
               };
               intf ? Plain->SortObjects(TComparer<V>::Construct(f)) : Plain->SortObjects(f);
             }
           },
           [&] {
             if (kind > 2 || Flags.Changed) return;
             const std::vector<E> items = Entries();
             for (size_t k = 1; k < items.size(); ++k) {
               const int32_t c =
                   by == 0 ? ZRListDetail::DefaultCompare(items[k - 1].first, items[k].first)
                   : by == 1 ? ZRListDetail::DefaultCompare(TEntry{items[k - 1].first, items[k - 1].second},
                                                            TEntry{items[k].first, items[k].second})
                             : ZRListDetail::DefaultCompare(items[k - 1].second, items[k].second);
               RULE(kind == 2 ? c >= 0 : c <= 0, Name + ": Sort left the entries out of order");
             }
           },
           false);
      }
      break;
    }
    case 8: {
      const int32_t i = Index(AIn, n), c = AIn.Bool() ? 1 : Count(AIn, n);
      const bool refused = c > 0 && (i < 0 || int64_t(i) + c > n);
      Do(AIn, *this, "Delete(" + std::to_string(i) + ", " + std::to_string(c) + ")", RefusedIf(refused),
         [&] {
           if (c == 1)
             l.Delete(i);
           else
             l.Delete(i, c);
         },
         [&] {
           if (c > 0) Seq.erase(Seq.begin() + i, Seq.begin() + i + c);
         });
      break;
    }
    case 9: {
      const bool byObject = AIn.Bool();
      const K k = NewKey(AIn);
      const V o = !Seq.empty() && AIn.Bool() ? Seq[size_t(AIn.Pick(n))].second : NewObject(AIn);
      const int32_t at = byObject ? IndexOfObjectIn(o) : Lookup(k);
      int32_t r = -2;
      Do(AIn, *this, byObject ? "RemoveObject(" + Show(o) + ")" : "Remove(" + Show(k) + ")", TExpect::Takes,
         [&] { r = byObject ? l.RemoveObject(o) : l.Remove(k); }, [&] {
           if (Flags.Changed) return;
           RULE(r == at, Name + ": a removal answered another index");
           if (at >= 0) Seq.erase(Seq.begin() + at);
         });
      break;
    }
    case 10:
      Do(AIn, *this, "Clear", TExpect::Takes, [&] { l.Clear(); }, [&] {
        Seq.clear();
        if (!Flags.Changed) RULE(l.Capacity() == 0, Name + ": Clear kept its storage");
      });
      break;
    case 11: {
      // Extracting one entry: its key, or its object, by index, first, last or by key; Try forms answer whether.
      const int how = AIn.Pick(11);
      const int32_t i = how < 2 ? Index(AIn, n) : (how % 2 ? n - 1 : 0);
      const K k = NewKey(AIn);
      const bool byKey = how == 8 || how == 9;
      const bool tryEnd = how == 6 || how == 7 || how == 10; // a Try form on the first or last entry
      const int32_t at = byKey ? Lookup(k) : i;
      K gotKey{};
      V gotObject{};
      bool any = false;
      static const char *const names[] = {"Extract",          "ExtractObject",         "ExtractFirst",
                                          "ExtractLast",      "ExtractFirstObject",    "ExtractLastObject",
                                          "TryExtractFirst",  "TryExtractLastObject",  "ExtractObjectByItem",
                                          "TryExtractObject", "TryExtractFirstObject"};
      const bool tries = how >= 6;
      const TExpect expect = tries ? TExpect::Takes : RefusedIf(at < 0 || at >= n);
      if (how == 7 || how == 9 || how == 10)
        if constexpr (!std::is_same_v<V, std::string>) gotObject = V{}; // a plain output is left alone
      Do(AIn, *this, std::string(names[how]) + "(" + (byKey ? Show(k) : std::to_string(i)) + ")", expect,
         [&] {
           switch (how) {
           case 0: gotKey = l.Extract(i); break;
           case 1: gotObject = l.ExtractObject(i); break;
           case 2: gotKey = l.ExtractFirst(); break;
           case 3: gotKey = l.ExtractLast(); break;
           case 4: gotObject = l.ExtractFirstObject(); break;
           case 5: gotObject = l.ExtractLastObject(); break;
           case 6: any = l.TryExtractFirst(gotKey); break;
           case 7: any = l.TryExtractLastObject(gotObject); break;
           case 8: gotObject = l.ExtractObjectByItem(k); break;
           case 9: any = l.TryExtractObject(k, gotObject); break;
           default: any = l.TryExtractFirstObject(gotObject); break;
           }
         },
         [&] {
           if (Flags.Changed) {
             // A key comparer changed the list under the look-up (its removals were reported); the entry the
             // call then handed out left without a report: the list holds one fewer of it than the ledger.
             if (byKey && (how == 8 || any)) {
               const E e{k, gotObject};
               const std::vector<E> now = Entries();
               if (int64_t(Ledger.count(e)) > std::count(now.begin(), now.end(), e)) Left(e, true);
             }
             return;
           }
           if (tryEnd) RULE(any == (n > 0), Name + ": a Try extraction answered wrong");
           if (how == 9) RULE(any == (at >= 0), Name + ": TryExtractObject answered wrong");
           if (at < 0 || at >= n || (tryEnd && !any)) {
             if (how == 8) RULE(gotObject == V{}, Name + ": ExtractObjectByItem of an absent key answered an object");
             return;
           }
           const E e = Seq[size_t(at)];
           const bool keyOut = how == 0 || how == 2 || how == 3 || how == 6;
           RULE(keyOut ? gotKey == e.first : gotObject == e.second, Name + ": an extraction handed out another entry");
           Seq.erase(Seq.begin() + at);
           Left(e, !keyOut);
         });
      break;
    }
    case 12: {
      // Every entry at once: the keys, the objects, or the entries; or the objects of a range.
      const int how = AIn.Pick(4);
      const int32_t i = Index(AIn, n), c = AIn.Chance(6) ? -1 - AIn.Pick(3) : Count(AIn, n);
      const bool refused = how == 3 && (c < 0 || (c > 0 && (i < 0 || int64_t(i) + c > n)));
      TZRArray<K> keys;
      TZRArray<V> objects;
      TZRArray<TEntry> entries;
      Do(AIn, *this, std::string(how == 0 ? "ExtractItems" : how == 1 ? "ExtractObjects" : how == 2 ? "ExtractList" : "ExtractObjects range") + "(" + std::to_string(i) + ", " + std::to_string(c) + ")",
         RefusedIf(refused),
         [&] {
           switch (how) {
           case 0: keys = l.ExtractItems(); break;
           case 1: objects = l.ExtractObjects(); break;
           case 2: entries = l.ExtractList(); break;
           default: objects = l.ExtractObjects(i, c); break;
           }
         },
         [&] {
           const int32_t from = how == 3 ? i : 0, count = how == 3 ? std::max(c, 0) : n;
           for (int32_t k = 0; k < count; ++k) {
             const E &e = Seq[size_t(from + k)];
             if (how == 0) RULE(keys[k] == e.first, Name + ": ExtractItems handed out other keys");
             if (how == 1 || how == 3) RULE(objects[k] == e.second, Name + ": ExtractObjects handed out other objects");
             if (how == 2)
               RULE(entries[k].FItem == e.first && entries[k].FObject == e.second,
                    Name + ": ExtractList handed out other entries");
             Left(e, how != 0);
           }
           if (count > 0) Seq.erase(Seq.begin() + from, Seq.begin() + from + count);
           if (how != 3) RULE(l.Capacity() == 0, Name + ": an extraction of all kept its storage");
         });
      break;
    }
    case 13: {
      // Reading by index: key or object, at an index, first or last; Try forms answer whether.
      const int how = AIn.Pick(10);
      const int32_t i = how < 2 ? Index(AIn, n) : (how % 2 ? n - 1 : 0);
      K gotKey{};
      V gotObject{};
      bool any = false;
      Do(AIn, *this, "read " + std::to_string(how) + " (" + std::to_string(i) + ")",
         how >= 6 ? TExpect::Takes : RefusedIf(i < 0 || i >= n),
         [&] {
           switch (how) {
           case 0: gotKey = l.GetItem(i); break;
           case 1: gotObject = l.GetObject(i); break;
           case 2: gotKey = l.First(); break;
           case 3: gotKey = l.Last(); break;
           case 4: gotObject = l.FirstObject(); break;
           case 5: gotObject = l.LastObject(); break;
           case 6: any = l.TryGetFirst(gotKey); break;
           case 7: any = l.TryGetLast(gotKey); break;
           case 8: any = l.TryGetFirstObject(gotObject); break;
           default: any = l.TryGetLastObject(gotObject); break;
           }
         },
         [&] {
           if (how >= 6) {
             RULE(any == (n > 0), Name + ": a Try read answered wrong");
             if (!any) return;
           }
           const E &e = Seq[size_t(i)];
           const bool keyOut = how == 0 || how == 2 || how == 3 || how == 6 || how == 7;
           RULE(keyOut ? gotKey == e.first : gotObject == e.second, Name + ": a read answered another entry");
         });
      break;
    }
    case 14: {
      // Look-ups by key (through the key comparer, or the binary search of a sorted list) and by object.
      const int how = AIn.Pick(9);
      const K k = NewKey(AIn);
      const V o = !Seq.empty() && AIn.Bool() ? Seq[size_t(AIn.Pick(n))].second : NewObject(AIn);
      int32_t index = -7;
      bool found = false;
      V object{};
      Compares = 0;
      Do(AIn, *this, "look up " + std::to_string(how) + " (" + Show(k) + ", " + Show(o) + ")", TExpect::Takes,
         [&] {
           switch (how) {
           case 0: found = l.Find(k, index); break;
           case 1: index = l.IndexOf(k); break;
           case 2: found = l.Contains(k); break;
           case 3: object = l.GetObjectByItem(k); break;
           case 4: found = l.TryGetObject(k, object); break;
           case 5: index = l.IndexOfObject(o); break;
           case 6: found = l.ContainsObject(o); break;
           case 7:
             if constexpr (Sorted) index = Kept->IndexOfPrev(k);
             break;
           default:
             if constexpr (Sorted) index = Kept->IndexOfNext(k);
             break;
           }
         },
         [&] {
           CheckFindCost("look up " + std::to_string(how), n);
           if (Flags.Changed) return;
           const int32_t at = Lookup(k);
           switch (how) {
           case 0: {
             const int32_t expected = Sorted ? Place(k).first : (at >= 0 ? at : n);
             RULE(found == (at >= 0) && index == expected, Name + ": Find answered wrong");
             break;
           }
           case 1: RULE(index == at, Name + ": IndexOf answered wrong"); break;
           case 2: RULE(found == (at >= 0), Name + ": Contains answered wrong"); break;
           case 3: RULE(object == (at >= 0 ? Seq[size_t(at)].second : V{}), Name + ": GetObjectByItem answered wrong"); break;
           case 4:
             RULE(found == (at >= 0) && (!found || object == Seq[size_t(at)].second), Name + ": TryGetObject answered wrong");
             break;
           case 5: RULE(index == IndexOfObjectIn(o), Name + ": IndexOfObject answered wrong"); break;
           case 6: RULE(found == (IndexOfObjectIn(o) >= 0), Name + ": ContainsObject answered wrong"); break;
           case 7:
             if (Sorted) RULE(index == PrevOf(k), Name + ": IndexOfPrev answered wrong");
             break;
           default:
             if (Sorted) RULE(index == NextOf(k), Name + ": IndexOfNext answered wrong");
             break;
           }
         });
      break;
    }
    case 15: {
      // An object stored in place: by index (SetObject) or by key (SetObjectByItem, which adds a key it lacks).
      const bool byKey = AIn.Bool();
      const int32_t i = byKey ? -1 : Index(AIn, n);
      const K k = byKey ? NewKey(AIn) : K{};
      V o = NewObject(AIn);
      const int32_t at = byKey ? Lookup(k) : i;
      // Its own object changes nothing; given while a handler might free it, it would be the caller's breach.
      const bool quiet = EqualityArm.Left <= 0 && RemovedArm.Left <= 0 && DestructorArm.Left <= 0;
      if constexpr (kObjects)
        if (Owning && quiet && at >= 0 && at < n && AIn.Chance(4)) o = Seq[size_t(at)].second;
      const bool same = at >= 0 && at < n && Seq[size_t(at)].second == o;
      const int32_t addAt = byKey && at < 0 ? AddAt(k) : -1;
      {
        TOwnAllocations own;
        if (at >= 0 && at < n) ReplacingKey = Seq[size_t(at)].first;
      }
      Adding({{at >= 0 && at < n ? Seq[size_t(at)].first : k, o}});
      Do(AIn, *this, byKey ? "SetObjectByItem(" + Show(k) + ", " + Show(o) + ")"
                           : "SetObject(" + std::to_string(i) + ", " + Show(o) + ")",
         byKey ? TExpect::Takes : RefusedIf(i < 0 || i >= n),
         [&] {
           if (byKey)
             l.SetObjectByItem(k, o);
           else
             l.SetObject(i, o);
         },
         [&] {
           if (Flags.Changed) {
             // A comparer changed the list under the look-up: whether the entry went in depends on what it saw.
             const std::vector<E> now = Entries();
             const E e{at >= 0 && at < n ? Seq[size_t(at)].first : k, o};
             if (std::count(now.begin(), now.end(), e) > int64_t(Ledger.count(e))) Commit();
             return;
           }
           if (at >= 0) {
             if (kObjects && same) return; // an object list leaves its own object in place unreported
             Seq[size_t(at)].second = o;
           } else {
             Seq.insert(Seq.begin() + addAt, E{k, o});
           }
           Commit();
         });
      break;
    }
    case 16: {
      // The storage and the views over keys and objects.
      const int how = AIn.Pick(5);
      Do(AIn, *this, "views " + std::to_string(how), TExpect::Takes,
         [&] {
           ZRPtr<TBase> hold(&l);
           if (how == 0) {
             const TZRArray<TEntry> list = l.GetList();
             RULE(list.Length() == l.Capacity(), Name + ": GetList is not the storage");
           } else if (how == 1) {
             const TZRArray<TEntry> list = l.GetAsArray();
             RULE(list.Length() == l.Count() && l.Capacity() == l.Count(), Name + ": GetAsArray did not trim");
           } else if (how == 2) {
             std::vector<K> keys, again;
             for (K k : l.GetKeys()) keys.push_back(k);
             for (K k : l.Keys()) again.push_back(k);
             RULE(keys == l.GetItems().ToVector() && again == keys, Name + ": the keys view differs");
           } else if (how == 3) {
             std::vector<V> objects, again;
             for (V o : l.GetValues()) objects.push_back(o);
             for (V o : l.Values()) again.push_back(o);
             RULE(objects == l.GetObjects().ToVector() && again == objects, Name + ": the values view differs");
           } else {
             int32_t seen = 0;
             for (TEntry e : l) {
               RULE(seen < n && e.FItem == Seq[size_t(seen)].first && e.FObject == Seq[size_t(seen)].second,
                    Name + ": the walk met other entries");
               ++seen;
             }
             RULE(seen == n, Name + ": the walk met another number of entries");
           }
         },
         nothing);
      break;
    }
    case 17: {
      const bool allow = AIn.Bool();
      TTrail::Note(Name + ".AllowDuplicates = " + std::to_string(allow));
      l.SetAllowDuplicates(allow);
      RULE(l.GetAllowDuplicates() == allow, Name + ": AllowDuplicates did not keep its value");
      break;
    }
    case 18: {
      // Several calls made one step: the caller holds the lock (and a reference) across them.
      TTrail::Note(Name + ": Lock");
      ZRPtr<TBase> hold(&l);
      l.Lock();
      const int steps = 1 + AIn.Pick(3);
      for (int k = 0; k < steps && Raw; ++k) Step(AIn);
      TTrail::Note(Name + ": Unlock");
      hold->Unlock();
      Do(AIn, *this, "let go of the lock's reference", TExpect::Takes, [&] { hold.Reset(); }, nothing, false);
      break;
    }
    case 19: {
      bool empty = false;
      int32_t count = -1;
      Do(AIn, *this, "Count, IsEmpty, read-only view", TExpect::Takes,
         [&] {
           count = l.GetCount();
           empty = l.GetIsEmpty();
           // The list answers for its interfaces and for none it lacks.
           const ZRPtr<TBase> self(&l);
           RULE((self.template As<IZRBaseList<K, V>>() && !self.template As<IZRHeap>()),
                Name + ": the list answers wrong for an interface");
           if constexpr (Sorted) {
             ZRPtr<IZRReadOnlySortedList<K, V>> view = Kept->GetReadOnlyList();
             RULE(view && view->GetCount() == count, Name + ": the read-only view differs");
           } else {
             ZRPtr<IZRReadOnlyList<K, V>> view = Plain->GetReadOnlyList();
             RULE(view && view->GetCount() == count, Name + ": the read-only view differs");
           }
         },
         [&] { RULE(count == n && empty == (n == 0), Name + ": Count or IsEmpty answered wrong"); });
      break;
    }
    case 20: {
      TTrail::Note(Name + ": arm a handler");
      switch (AIn.Pick(5)) {
      case 0: EqualityArm.Pick(AIn); break;
      case 1: RemovedArm.Pick(AIn); break;
      case 2: SortArm.Pick(AIn); break;
      case 3: OrderArm.Pick(AIn); break;
      default: DestructorArm.Pick(AIn); break;
      }
      break;
    }
    case 21:
      if (gShared) break; // both threads hold the list through the scene's reference
      Do(AIn, *this, "let go of the list", TExpect::Takes, [&] { List.Reset(); }, nothing, false);
      break;
    case 22: {
      if constexpr (Sorted) break;
      else {
        // A list made at a count: that many entries with empty keys and objects.
        const int32_t c = AIn.Chance(2) ? AIn.IntIn(0, 64) : AIn.Int();
        if (c > 4096 && c <= ZRMaxListSize) break;
        TTrail::Note("keyed CreateAndSetCount(" + std::to_string(c) + ")");
        ZRPtr<TPlain> made;
        const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { made = TPlain::CreateAndSetCount(c); });
        if (c < 0 || c > ZRMaxListSize) RULE(r.Raised && !made, "CreateAndSetCount took a count out of bounds");
        if (!r.Raised) {
          RULE(made && made->Count() == c, "CreateAndSetCount made another count");
          for (int32_t k = 0; k < c; ++k)
            RULE(made->GetItem(k) == K{} && made->GetObject(k) == V{}, "CreateAndSetCount made an entry that is not empty");
        }
      }
      break;
    }
    default: {
      // Ask by key for an entry the list holds, as callers mostly do.
      if (n == 0) break;
      const K k = Seq[size_t(AIn.Pick(n))].first;
      const int32_t at = Lookup(k);
      V object{};
      Compares = 0;
      Do(AIn, *this, "GetObjectByItem(held " + Show(k) + ")", TExpect::Takes, [&] { object = l.GetObjectByItem(k); },
         [&] {
           CheckFindCost("GetObjectByItem", n);
           if (!Flags.Changed) RULE(object == Seq[size_t(at)].second, Name + ": GetObjectByItem answered wrong");
         });
      break;
    }
    }
  }

  void Finish() {
    EqualityArm = RemovedArm = SortArm = DestructorArm = OrderArm = TArm();
    if (List) {
      TTrail::Note(Name + ": released at the end");
      callfuzz::Run(0, [&] { List.Reset(); });
    }
    RULE(!Raw, Name + ": the list outlived its last reference");
    Forget();
  }

  TKeyedSlot *Other = nullptr; // another list of the same kind, a source for AddRanges
};

} // namespace lists_fuzz
