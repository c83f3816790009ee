// The single-type lists of the call fuzzer: string and text lists, object lists that own their objects or not,
// each beside its model. See CallsFuzz.cpp.
#pragma once
#include <string>
#include <type_traits>

#include "fuzz/lists/CallsFrame.h"

namespace lists_fuzz {

// ---- Single-type lists ----------------------------------------------------------------------------------------

// What adding AItems takes from the input's budget: one for each item, and for texts one more for every 16
// characters each copy holds, so that doubling a long text again and again runs out as its bytes grow (the
// program compares every text of a list after each call).
template <class E> uint64_t AddCost(const TZRArray<E> &AItems) {
  uint64_t cost = uint64_t(AItems.Length());
  if constexpr (std::is_same_v<E, std::string>)
    for (const std::string &item : AItems) cost += item.size() / 16;
  return cost;
}

template <class E> class TListSlot;

// A list of the family whose removal hook reports to its slot. Base is TZRStringList, TZRTextList or
// TZRObjectList<TObj *> (which frees in its own hook, before the slot's deed runs).
template <class Base, class E> class THookedList final : public Base {
public:
  template <class... A>
  explicit THookedList(TListSlot<E> *ASlot, A &&...AArgs) : Base(std::forward<A>(AArgs)...), FSlot(ASlot) {}

protected:
  ~THookedList() override { FSlot->Gone(this); }
  void ItemRemoved(const E &AItem) override {
    FSlot->Reported(AItem);
    Base::ItemRemoved(AItem);
    FSlot->RemovedDeed(AItem);
  }

private:
  TListSlot<E> *FSlot;
};

// One single-type list with its model.
template <class E> class TListSlot final : public TModelled, public IObjOwner {
public:
  static constexpr bool kObjects = std::is_same_v<E, TObj *>;
  using TList = TZRList<E>;

  ZRPtr<TList> List;   // the scene's reference
  TList *Raw = nullptr; // the list while it exists
  bool Owning = false;
  std::vector<E> Seq;
  std::multiset<E> Ledger;
  std::multiset<E> Pending;
  std::vector<std::pair<TObj *, uint64_t>> Declared; // the new objects of the call being made
  TArm EqualityArm, RemovedArm, SortArm, DestructorArm;
  uint64_t Compares = 0; // calls of the equality comparer, for the cost of a search

  // Cost: a search for an item compares each item once at most, and a few more. Only a call whose handlers
  // did nothing is held to it (one that calls in again searches again).
  void CheckSearchCost(const std::string &ACall, int32_t ACount) {
    if (!Flags.Fired) callfuzz::CheckCost((Name + ": " + ACall).c_str(), Compares, uint64_t(ACount) + 2);
  }
  std::vector<std::pair<TObj *, uint64_t>> ReportedObjs;
  TZRArray<E> Kept; // the storage, kept as a caller may keep it
  TListSlot *Other = nullptr; // the list of the same type that a copy may come from

  explicit TListSlot(std::string AName) { Name = std::move(AName); }

  bool Alive() const override { return Raw != nullptr; }
  std::string State() override {
    return ShowAll(Raw->GetItems()) + " count " + std::to_string(Raw->Count()) + " capacity " +
           std::to_string(Raw->Capacity());
  }
  void Resync() override {
    ReportedObjs.clear();
    Seq = Raw->GetItems().ToVector();
    Ledger = std::multiset<E>(Seq.begin(), Seq.end());
    if constexpr (kObjects)
      if (Owning) {
        for (TObj *o : Seq)
          if (o) o->Owner = this; // what a call that raised put in is the list's all the same
        LetGoOfOwned(this, Seq);
      }
  }
  void Check(bool AExact) override {
    const std::vector<E> items = Raw->GetItems().ToVector();
    RULE(int32_t(items.size()) == Raw->Count(), Name + ": Count differs from the items");
    RULE(Raw->Capacity() >= Raw->Count(), Name + ": a capacity below the count");
    if constexpr (kObjects)
      RULE(dynamic_cast<TZRObjectList<TObj *> *>(Raw)->OwnsObjects() == Owning,
           Name + ": the list owns its objects other than it was made to");
    if (std::multiset<E>(items.begin(), items.end()) != Ledger)
      callfuzz::Violation(__FILE__, __LINE__,
                          Name + ": the items are not those added and not removed\n  list:   " + ShowAll(items) +
                              "\n  ledger: " + ShowAll(Ledger));
    if (AExact && items != Seq)
      callfuzz::Violation(__FILE__, __LINE__,
                          Name + ": the items are not in the order the calls leave\n  list:  " + ShowAll(items) +
                              "\n  model: " + ShowAll(Seq));
    if constexpr (kObjects) {
      if (Owning) {
        CheckOwned(items, static_cast<IObjOwner *>(this), Name);
        CheckReportedFreed(ReportedObjs, Ledger, Name);
      }
    }
  }
  void EndCall() override {
    Pending.clear();
    // A new object that the call did not leave in the list is the program's again (when it is still alive).
    if constexpr (kObjects)
      for (const auto &[o, id] : Declared)
        if (ObjAlive(o, id) && o->Owner.load() == this && (!Raw || Ledger.count(o) == 0)) o->Owner = nullptr;
    Declared.clear();
  }
  void Forget() override {
    Seq.clear();
    Ledger.clear();
    Pending.clear();
    ReportedObjs.clear();
    Kept = TZRArray<E>();
    if constexpr (kObjects) LetGoOfOwned(this, Seq);
  }

  // -- The list's own reports

  void Gone(TList *AList) {
    if (Raw == AList) Raw = nullptr;
  }
  void Reported(const E &AItem) {
    TOwnAllocations own;
    if (auto it = Ledger.find(AItem); it != Ledger.end()) {
      Ledger.erase(it);
    } else if (auto p = Pending.find(AItem); p != Pending.end()) {
      Pending.erase(p); // one the call being made adds (the list may go at the call's end, reporting it)
    } else {
      callfuzz::Violation(__FILE__, __LINE__, Name + " reported an item it does not hold: " + Show(AItem));
    }
    if constexpr (kObjects)
      if (Owning && AItem) ReportedObjs.push_back({AItem, AItem->Id});
  }
  // The items the call being made adds, declared before it: the call's own reports may already name them.
  void Adding(const std::vector<E> &AItems) {
    TOwnAllocations own;
    Pending = std::multiset<E>(AItems.begin(), AItems.end());
    // An owning list's new objects are its own from now on, so no handler gives them to a list once more.
    if constexpr (kObjects)
      if (Owning)
        for (TObj *o : AItems)
          if (o) {
            o->Owner = this;
            Declared.push_back({o, o->Id});
          }
  }
  // The call completed: what it added and did not report is the list's.
  void Commit() {
    for (const E &x : Pending) Added(x);
    Pending.clear();
  }
  void Added(const E &AItem) {
    TOwnAllocations own;
    Ledger.insert(AItem);
    if constexpr (kObjects)
      if (Owning && AItem) AItem->Owner = this;
  }
  void Extracted(const E &AItem) {
    TOwnAllocations own;
    auto it = Ledger.find(AItem);
    RULE(it != Ledger.end(), Name + " handed out an item it does not hold: " + Show(AItem));
    Ledger.erase(it);
    if constexpr (kObjects)
      if (Owning && AItem) {
        RULE(ObjAlive(AItem, AItem->Id), Name + " handed out a freed object");
        AItem->Owner = nullptr;
      }
  }

  // -- Handlers

  // What a handler of this list does; AItem is the item it was called for (nil: none).
  void Deed(TDeed ADeed, const E *AItem, const std::function<void()> &AReenter, bool AFreed = false) {
    Act(Flags, ADeed, [&] {
      TList *l = Raw;
      switch (ADeed) {
      case TDeed::Nothing: break;
      case TDeed::ReadBack: {
        const int32_t n = l->Count();
        RULE(l->GetItems().Length() == n, Name + ": a handler reads a count that differs from the items");
        break;
      }
      case TDeed::RemoveOther: {
        Flags.Changed = true;
        const int32_t n = l->Count();
        if (n > 0) l->Delete(In().Pick(n));
        break;
      }
      case TDeed::RemoveSelf:
        if (AItem) {
          Flags.Changed = true;
          const int32_t i = l->Remove(*AItem);
          RULE(!AFreed || i < 0, Name + ": an owned object still in its list while it is freed");
        }
        break;
      case TDeed::DropOwner:
        if (!gShared) {
          Flags.Changed = true;
          ZRPtr<TList> drop = std::move(List);
          drop.Reset();
        }
        break;
      case TDeed::AddEntry: {
        Flags.Changed = true;
        const E x = NewItem<E>(In(), Owning);
        l->Add(x);
        Added(x);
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
  void RemovedDeed(const E &AItem) {
    Deed(RemovedArm.Take(), &AItem, [this] { Raw->Clear(); });
  }
  void DestructorDeed(TObj *AObject) override {
    if constexpr (kObjects) {
      const E item = AObject;
      Deed(DestructorArm.Take(), &item, [this] { Raw->Clear(); }, true);
    }
  }
  bool Equal(const E &ALeft, const E &ARight) {
    ++Compares;
    const E probe = ARight;
    Deed(EqualityArm.Take(), &probe, [&] { Raw->IndexOf(probe); });
    return ALeft == ARight;
  }
  // The orders a sort is given: 0 none (the default order), 1 ascending, 2 descending, 3 all equal, 4 no order
  // at all (answers that contradict each other).
  TComparison<E> Order(int AKind) {
    if (AKind == 0) return {};
    return [this, AKind, flip = 0](const E &ALeft, const E &ARight) mutable -> int32_t {
      Deed(SortArm.Take(), nullptr, [this] { Raw->Sort(TComparison<E>()); });
      switch (AKind) {
      case 1: return ZRListDetail::DefaultCompare(ALeft, ARight);
      case 2: return ZRListDetail::DefaultCompare(ARight, ALeft);
      case 3: return 0;
      default: return (flip++ % 3) - 1;
      }
    };
  }

  // -- Calls

  void Create(TChoices &AIn) {
    if constexpr (kObjects) {
      // Both values the type can hold (without a fixed underlying type, a value past them cannot be made).
      const int owns = AIn.Pick(2);
      TTrail::Note(Name + " = new object list (" + std::to_string(owns) + ")");
      Owning = owns == otOwner;
      Raw = new THookedList<TZRObjectList<TObj *>, TObj *>(this, static_cast<TZRListOwnsObjectsType>(owns));
    } else {
      const int comparer = AIn.Pick(4);
      const bool text = AIn.Bool();
      TTrail::Note(Name + " = new " + (text ? "text" : "string") + " list (comparer " + std::to_string(comparer) +
                   ")");
      auto equal = [this](const std::string &ALeft, const std::string &ARight) { return Equal(ALeft, ARight); };
      auto make = [&](auto *ATag) -> TList * {
        using B = std::remove_pointer_t<decltype(ATag)>;
        switch (comparer) {
        case 0: return new THookedList<B, E>(this, ZRPtr<IEqualityComparer<E>>());
        case 1: return new THookedList<B, E>(this, TEqualityComparison<E>());
        case 2: return new THookedList<B, E>(this, TEqualityComparison<E>(equal));
        default: return new THookedList<B, E>(this, TZRList<E>::CreateEqualityComparer(equal));
        }
      };
      Raw = text ? make(static_cast<TZRTextList *>(nullptr)) : make(static_cast<TZRStringList *>(nullptr));
    }
    List = Raw;
    Seq.clear();
    Ledger.clear();
  }

  // The items of a new content: new ones, or for an owning list the list's own ones (each once) and new ones.
  std::vector<E> NewContent(TChoices &AIn, bool AOwnToo = true) {
    std::vector<E> r;
    std::vector<E> own = Seq;
    const int n = AIn.Pick(7);
    for (int i = 0; i < n; ++i) {
      if constexpr (kObjects) {
        if (Owning && AOwnToo && !own.empty() && AIn.Bool()) {
          const int k = AIn.Pick(int(own.size()));
          if (own[size_t(k)]) r.push_back(own[size_t(k)]);
          own.erase(own.begin() + k);
          continue;
        }
      }
      const E x = NewItem<E>(AIn, Owning);
      if constexpr (kObjects)
        if (Owning && x && std::find(r.begin(), r.end(), x) != r.end()) continue; // an object once
      r.push_back(x);
    }
    return r;
  }
  // Replacing the content by ACount items first adds empty slots up to that count, which the replacement then
  // reports.
  std::vector<E> WithEmptySlots(std::vector<E> AItems) const {
    const size_t slots = AItems.size() > Seq.size() ? AItems.size() - Seq.size() : 0;
    AItems.insert(AItems.end(), slots, E{});
    return AItems;
  }
  int32_t IndexIn(const E &AItem) const {
    auto it = std::find(Seq.begin(), Seq.end(), AItem);
    return it == Seq.end() ? -1 : int32_t(it - Seq.begin());
  }

  void Step(TChoices &AIn) {
    if (!Raw) {
      Create(AIn);
      return;
    }
    TList &l = *Raw;
    const int32_t n = int32_t(Seq.size());
    auto nothing = [] {};
    switch (AIn.Pick(30)) {
    case 0: {
      const E x = NewItem<E>(AIn, Owning);
      int32_t r = -1;
      Adding({x});
      Do(AIn, *this, "Add(" + Show(x) + ")", TExpect::Takes, [&] { r = l.Add(x); }, [&] {
        RULE(Flags.Changed || r == n, Name + ": Add answered another index");
        Seq.push_back(x);
        Commit();
      });
      break;
    }
    case 1: {
      // An owning list is given an object once: one it holds, or a new one.
      const E x = AIn.Bool() && n > 0 ? Seq[size_t(AIn.Pick(n))] : NewItem<E>(AIn, Owning);
      const bool present = IndexIn(x) >= 0;
      if (!present || EqualityArm.Left > 0) Adding({x});
      Compares = 0;
      Do(AIn, *this, "AddIfNotExists(" + Show(x) + ")", TExpect::Takes, [&] { l.AddIfNotExists(x); }, [&] {
        CheckSearchCost("AddIfNotExists", n);
        if (Flags.Changed) {
          // A comparer changed the list under the search: whether the item went in depends on what it then saw.
          const std::vector<E> now = l.GetItems().ToVector();
          if (std::count(now.begin(), now.end(), x) > std::count(Ledger.begin(), Ledger.end(), x)) Commit();
        } else if (!present) {
          Seq.push_back(x);
          Commit();
        }
      });
      break;
    }
    case 2: {
      // New items, the list's own storage (its spare slots too, which the adds fill) or its items as they are. An
      // owning list is given new objects only.
      const int from = kObjects && Owning ? 0 : AIn.Pick(3);
      TZRArray<E> items = from == 0 ? TZRArray<E>(NewContent(AIn, false)) : from == 1 ? l.List() : l.GetItems();
      if (!callfuzz::Afford(AddCost(items))) break;
      const std::vector<E> added = items.ToVector();
      Adding(added);
      Do(AIn, *this, "AddRange(" + std::to_string(items.Length()) + " items)", TExpect::Takes,
         [&] { l.AddRange(items); }, [&] {
           Seq.insert(Seq.end(), added.begin(), added.end());
           Commit();
         });
      break;
    }
    case 3: {
      const int32_t i = Index(AIn, n);
      const E x = NewItem<E>(AIn, Owning);
      Adding({x});
      Do(AIn, *this, "Insert(" + std::to_string(i) + ", " + Show(x) + ")", RefusedIf(i < 0 || i > n),
         [&] { l.Insert(i, x); }, [&] {
           Seq.insert(Seq.begin() + i, x);
           Commit();
         });
      break;
    }
    case 4: {
      const int32_t from = Index(AIn, n), to = Index(AIn, n);
      const bool refused = from != to && (from < 0 || from >= n || to < 0 || to >= n);
      Do(AIn, *this, "Move(" + std::to_string(from) + ", " + std::to_string(to) + ")", RefusedIf(refused),
         [&] { l.Move(from, to); }, [&] {
           if (from == to) return;
           const E x = Seq[size_t(from)];
           Seq.erase(Seq.begin() + from);
           Seq.insert(Seq.begin() + to, x);
         });
      break;
    }
    case 5: {
      const int32_t i = Index(AIn, n);
      // An owning list is never given the object another of its places holds; the same place may get its own.
      E x = NewItem<E>(AIn, Owning);
      if constexpr (kObjects)
        if (Owning && i >= 0 && i < n && AIn.Chance(4)) x = Seq[size_t(i)];
      const bool same = i >= 0 && i < n && Seq[size_t(i)] == x;
      Adding({x});
      Do(AIn, *this, "SetItem(" + std::to_string(i) + ", " + Show(x) + ")", RefusedIf(i < 0 || i >= n),
         [&] { l.SetItem(i, x); }, [&] {
           Seq[size_t(i)] = x;
           if (!(kObjects && same)) Commit(); // an object list leaves its own object in place unreported
         });
      break;
    }
    case 6: {
      // An owning list forgives being given objects it holds (they stay), as long as no handler deletes entries
      // while it replaces its content; with one armed the program keeps to the rule and gives new objects only.
      const bool quiet = RemovedArm.Left <= 0 && DestructorArm.Left <= 0;
      const std::vector<E> items = NewContent(AIn, quiet);
      Adding(WithEmptySlots(items));
      Do(AIn, *this, "SetItems(" + ShowAll(items) + ")", TExpect::Takes, [&] { l.SetItems(TZRArray<E>(items)); },
         [&] {
           Seq = items;
           Commit();
         });
      break;
    }
    case 7: {
      const int kind = AIn.Pick(5);
      const bool intf = AIn.Bool();
      TComparison<E> order = Order(kind);
      Do(AIn, *this, "Sort(order " + std::to_string(kind) + (intf ? ", as a comparer)" : ")"), TExpect::Takes,
         [&] {
           if (intf)
             l.Sort(TComparer<E>::Construct(order));
           else
             l.Sort(order);
         },
         [&] {
           if (kind > 2 || Flags.Changed) return;
           const std::vector<E> items = l.GetItems().ToVector();
           for (size_t k = 1; k < items.size(); ++k) {
             const int32_t c = ZRListDetail::DefaultCompare(items[k - 1], items[k]);
             RULE(kind == 2 ? c >= 0 : c <= 0, Name + ": Sort left the items out of order");
           }
         },
         false);
      break;
    }
    case 8: {
      const int32_t i = Index(AIn, n);
      Do(AIn, *this, "Delete(" + std::to_string(i) + ")", RefusedIf(i < 0 || i >= n), [&] { l.Delete(i); },
         [&] { Seq.erase(Seq.begin() + i); });
      break;
    }
    case 9: {
      const int32_t i = Index(AIn, n), c = Count(AIn, n);
      const bool refused = c > 0 && (i < 0 || int64_t(i) + c > n);
      Do(AIn, *this, "Delete(" + std::to_string(i) + ", " + std::to_string(c) + ")", RefusedIf(refused),
         [&] { l.Delete(i, c); }, [&] {
           if (c > 0) Seq.erase(Seq.begin() + i, Seq.begin() + i + c);
         });
      break;
    }
    case 10: {
      const E x = AIn.Bool() && n > 0 ? Seq[size_t(AIn.Pick(n))] : NewItem<E>(AIn, false);
      const int32_t at = IndexIn(x);
      int32_t r = -2;
      Compares = 0;
      Do(AIn, *this, "Remove(" + Show(x) + ")", TExpect::Takes, [&] { r = l.Remove(x); }, [&] {
        CheckSearchCost("Remove", n);
        if (Flags.Changed) return;
        RULE(r == at, Name + ": Remove answered another index");
        if (at >= 0) Seq.erase(Seq.begin() + at);
      });
      break;
    }
    case 11:
      Do(AIn, *this, "Clear", TExpect::Takes, [&] { l.Clear(); }, [&] {
        Seq.clear();
        if (!Flags.Changed) RULE(l.Capacity() == 0, Name + ": Clear kept its storage");
      });
      break;
    case 12: {
      const int how = AIn.Pick(5);
      const int32_t i = how == 0 ? Index(AIn, n) : how % 2 ? 0 : n - 1;
      static const char *const names[] = {"Extract", "ExtractFirst", "ExtractLast", "TryExtractFirst",
                                          "TryExtractLast"};
      E out{};
      if constexpr (kObjects) out = reinterpret_cast<TObj *>(uintptr_t(0x5a));
      else out = "kept?";
      E got{};
      bool any = false;
      Do(AIn, *this, std::string(names[how]) + "(" + std::to_string(i) + ")",
         how >= 3 ? TExpect::Takes : RefusedIf(i < 0 || i >= n),
         [&] {
           switch (how) {
           case 0: got = l.Extract(i); break;
           case 1: got = l.ExtractFirst(); break;
           case 2: got = l.ExtractLast(); break;
           case 3: any = l.TryExtractFirst(out); break;
           default: any = l.TryExtractLast(out); break;
           }
         },
         [&] {
           if (how >= 3) {
             RULE(any == (n > 0), Name + ": a Try extraction answered wrong");
             if (!any) {
               if constexpr (kObjects) RULE(out == reinterpret_cast<TObj *>(uintptr_t(0x5a)), Name + ": a plain output was written");
               else RULE(out.empty(), Name + ": a counted output was not emptied");
               return;
             }
             got = out;
           }
           RULE(got == Seq[size_t(i)], Name + ": an extraction handed out another item");
           Seq.erase(Seq.begin() + i);
           Extracted(got);
         });
      break;
    }
    case 13: {
      TZRArray<E> got;
      Do(AIn, *this, "ExtractItems", TExpect::Takes, [&] { got = l.ExtractItems(); }, [&] {
        RULE(got.ToVector() == Seq, Name + ": ExtractItems handed out other items");
        for (const E &x : Seq) Extracted(x);
        Seq.clear();
        RULE(l.Capacity() == 0 && l.Count() == 0, Name + ": ExtractItems kept its storage");
      });
      break;
    }
    case 14: {
      const int how = AIn.Pick(5);
      const int32_t i = how == 0 ? Index(AIn, n) : how % 2 ? 0 : n - 1;
      E out{};
      if constexpr (!kObjects) out = "kept?";
      E got{};
      bool any = false;
      Do(AIn, *this, "read item " + std::to_string(how) + " (" + std::to_string(i) + ")",
         how >= 3 ? TExpect::Takes : RefusedIf(i < 0 || i >= n),
         [&] {
           switch (how) {
           case 0: got = l.GetItem(i); break;
           case 1: got = l.First(); break;
           case 2: got = l.Last(); break;
           case 3: any = l.TryGetFirst(out); break;
           default: any = l.TryGetLast(out); break;
           }
         },
         [&] {
           if (how >= 3) {
             RULE(any == (n > 0), Name + ": a Try read answered wrong");
             if (!any) {
               if constexpr (!kObjects) RULE(out.empty(), Name + ": a counted output was not emptied");
               return;
             }
             got = out;
           }
           RULE(got == Seq[size_t(i)], Name + ": a read answered another item");
         });
      break;
    }
    case 15: {
      const E x = AIn.Bool() && n > 0 ? Seq[size_t(AIn.Pick(n))] : NewItem<E>(AIn, false);
      const int32_t at = IndexIn(x);
      const int how = AIn.Pick(3);
      int32_t index = -7;
      bool found = false;
      Compares = 0;
      Do(AIn, *this, "search " + std::to_string(how) + " (" + Show(x) + ")", TExpect::Takes,
         [&] {
           if (how == 0)
             found = l.Find(x, index);
           else if (how == 1)
             index = l.IndexOf(x);
           else
             found = l.Contains(x);
         },
         [&] {
           CheckSearchCost("search " + std::to_string(how), n);
           if (Flags.Changed) return;
           if (how == 0) RULE(found == (at >= 0) && index == (at >= 0 ? at : n), Name + ": Find answered wrong");
           if (how == 1) RULE(index == at, Name + ": IndexOf answered wrong");
           if (how == 2) RULE(found == (at >= 0), Name + ": Contains answered wrong");
         });
      break;
    }
    case 16: {
      const int how = AIn.Pick(4);
      Do(AIn, *this, "storage " + std::to_string(how), TExpect::Takes,
         [&] {
           if (how == 0) Kept = l.List();
           if (how == 1) Kept = l.AsArray();
           if (how == 2) Kept = l.GetList();
           if (how == 3) Kept = l.GetAsArray();
         },
         [&] {
           RULE(Kept.Length() == l.Capacity(), Name + ": the storage handed out is not the list's");
           RULE(Kept.empty() == (Kept.Length() == 0), Name + ": the storage's empty differs from its length");
           // Handed out again unchanged, the storage is the same array (the list shares it, it does not copy).
           if (!Flags.Changed) RULE(Kept.SameArray(l.List()), Name + ": the storage handed out twice is not one array");
           if (how % 2) RULE(l.Capacity() == n, Name + ": AsArray did not trim the storage");
           for (int32_t k = 0; k < n; ++k) RULE(Kept[k] == Seq[size_t(k)], Name + ": the storage holds other items");
         });
      break;
    }
    case 17: {
      // A caller reads the storage it kept: the list may have grown or shrunk meanwhile.
      TTrail::Note(Name + ": read the kept storage");
      size_t sum = 0;
      for (const E &x : Kept) {
        if constexpr (kObjects) sum += x != nullptr;
        else sum += x.size();
      }
      (void)sum;
      if (AIn.Bool()) Kept = TZRArray<E>();
      break;
    }
    case 18: {
      // A walk with the enumerator; the walker itself may change the list between steps (it holds the list).
      const TDeed walker = callfuzz::PickDeed(AIn);
      Do(AIn, *this, std::string("walk (") + callfuzz::DeedName(walker) + ")", TExpect::Takes,
         [&] {
           ZRPtr<TList> hold(&l);
           std::vector<E> seen;
           int steps = 0;
           for (E x : l) {
             seen.push_back(x);
             if (++steps > 4 * n + 64) break;
             if (walker != TDeed::DropOwner && walker != TDeed::Raise && walker != TDeed::Reenter &&
                 AIn.Chance(3))
               Deed(walker, &x, nothing);
           }
           if (!Flags.Changed) RULE(seen == Seq, Name + ": the walk met other items");
         },
         nothing);
      break;
    }
    case 19: {
      // Several calls made one step: the caller holds the lock (and a reference) across them.
      TTrail::Note(Name + ": Lock");
      ZRPtr<TList> hold(&l);
      l.Lock();
      const int steps = 1 + AIn.Pick(3);
      for (int k = 0; k < steps && Raw; ++k) Step(AIn);
      TTrail::Note(Name + ": Unlock");
      hold->Unlock();
      Do(AIn, *this, "let go of the lock's reference", TExpect::Takes, [&] { hold.Reset(); }, nothing, false);
      break;
    }
    case 20: {
      if constexpr (!kObjects) {
        const int m = AIn.Pick(5);
        std::vector<std::string> texts;
        for (int k = 0; k < m; ++k) texts.push_back(AIn.Text(12));
        auto *sl = dynamic_cast<TZRStringList *>(&l);
        auto *tl = dynamic_cast<TZRTextList *>(&l);
        std::vector<std::string> expected;
        bool converts = true;
        try {
          TOwnAllocations own;
          for (const std::string &t : texts) expected.push_back(sl ? Utf8ToAnsi(t) : AnsiToUtf8(t));
        } catch (...) {
          converts = false;
        }
        Adding(WithEmptySlots(expected));
        Do(AIn, *this, std::string(sl ? "SetItemsFromText" : "SetItemsFromAnsi") + "(" + ShowAll(texts) + ")",
           converts ? TExpect::Takes : TExpect::Either,
           [&] {
             if (sl)
               sl->SetItemsFromText(TZRArray<std::string>(texts));
             else
               tl->SetItemsFromAnsi(TZRArray<std::string>(texts));
           },
           [&] {
             Seq = expected;
             Commit();
           });
      } else {
        // A nil item is freed by nobody; an owning list holds objects only once.
        Adding({nullptr});
        Do(AIn, *this, "Add(nil)", TExpect::Takes, [&] { l.Add(nullptr); }, [&] {
          Seq.push_back(nullptr);
          Commit();
        });
      }
      break;
    }
    case 21: {
      bool empty = false;
      int32_t count = -1;
      Do(AIn, *this, "Count, IsEmpty, read-only view", TExpect::Takes,
         [&] {
           count = l.GetCount();
           empty = l.GetIsEmpty();
           ZRPtr<IZRReadOnlyList<E>> view = l.GetReadOnlyList();
           RULE(view && view->GetCount() == count && view->IsEmpty() == empty, Name + ": the read-only view differs");
           RULE(ZRPtr<TList>(&l).template As<IZRList<E>>().Get() != nullptr, Name + ": no IZRList");
           RULE(!ZRPtr<TList>(&l).template As<IZRHeap>(), Name + ": the list answers for an interface it lacks");
           // A walk over the list's enumerator, as a caller writes it with the enumerator in hand.
           std::vector<E> seen;
           for (E x : l.GetEnumerator()) seen.push_back(x);
           RULE(seen == l.GetItems().ToVector(), Name + ": the enumerator met other items");
           // The comparers a caller may hash with: equal items hash alike, the default's and a delegated one's
           // hash is the same; neither answers for an interface it lacks.
           const ZRPtr<IEqualityComparer<E>> byDefault = TEqualityComparer<E>::Default();
           const ZRPtr<IEqualityComparer<E>> delegated =
               TEqualityComparer<E>::Construct([](const E &ALeft, const E &ARight) { return ALeft == ARight; });
           for (const E &x : seen) {
             const E copy = x;
             RULE(byDefault->GetHashCode(x) == byDefault->GetHashCode(copy) &&
                      delegated->GetHashCode(copy) == byDefault->GetHashCode(x),
                  Name + ": equal items hash differently");
           }
           const ZRPtr<IComparer<E>> order = TComparer<E>::Default();
           const ZRPtr<IComparer<E>> ownOrder =
               TComparer<E>::Construct([](const E &ALeft, const E &ARight) { return ZRListDetail::DefaultCompare(ALeft, ARight); });
           RULE(!byDefault.template As<IComparer<E>>() && !delegated.template As<IComparer<E>>() &&
                    !order.template As<IEqualityComparer<E>>() && !ownOrder.template As<IEqualityComparer<E>>(),
                Name + ": a comparer answers for an interface it lacks");
         },
         [&] { RULE(count == n && empty == (n == 0), Name + ": Count or IsEmpty answered wrong"); });
      break;
    }
    case 22: {
      // A list made at a count: that many empty items.
      const int32_t c = AIn.Chance(2) ? AIn.IntIn(0, 64) : AIn.Int();
      if (c > 4096 && c <= ZRMaxListSize) break; // a count the list allows, too large for a fuzzing step
      TTrail::Note("CreateAndSetCount(" + std::to_string(c) + ")");
      ZRPtr<TList> made;
      const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { made = TList::CreateAndSetCount(c); });
      if (c < 0 || c > ZRMaxListSize) RULE(r.Raised && !made, "CreateAndSetCount took a count out of bounds");
      if (!r.Raised) {
        RULE(made && made->Count() == c, "CreateAndSetCount made another count");
        for (const E &x : made->GetItems()) RULE(x == E{}, "CreateAndSetCount made an item that is not empty");
      }
      break;
    }
    case 23: {
      TTrail::Note(Name + ": arm a handler");
      switch (AIn.Pick(4)) {
      case 0: EqualityArm.Pick(AIn); break;
      case 1: RemovedArm.Pick(AIn); break;
      case 2: SortArm.Pick(AIn); break;
      default: DestructorArm.Pick(AIn); break;
      }
      break;
    }
    case 24:
      if (gShared) break; // both threads hold the list through the scene's reference
      Do(AIn, *this, "let go of the list", TExpect::Takes, [&] { List.Reset(); }, nothing, false);
      break;
    case 25: {
      // A copy between lists: the items of the other list of the same type (a string list and a text list may
      // meet), or this list's own, or a list's storage with its spare slots, become this list's content or are
      // appended to it. Object lists are left out: two lists would each hold, and free, the same objects.
      if constexpr (!kObjects) {
        if (gShared) break; // two threads that copy two lists into each other would wait for each other
        TListSlot *source = Other && Other->Raw && AIn.Bool() ? Other : this;
        const bool storage = AIn.Chance(3), replace = AIn.Bool();
        const TZRArray<E> items = storage ? source->Raw->List() : source->Raw->GetItems();
        if (!callfuzz::Afford(AddCost(items))) break;
        const std::vector<E> copied = items.ToVector();
        const std::string from = (source == this ? std::string("its own") : source->Name) +
                                 (storage ? " storage" : " items") + ", " + std::to_string(copied.size());
        if (replace) {
          Adding(WithEmptySlots(copied));
          Do(AIn, *this, "SetItems(" + from + ")", TExpect::Takes, [&] { l.SetItems(items); }, [&] {
            Seq = copied;
            Commit();
          });
        } else {
          Adding(copied);
          Do(AIn, *this, "AddRange(" + from + ")", TExpect::Takes, [&] { l.AddRange(items); }, [&] {
            Seq.insert(Seq.end(), copied.begin(), copied.end());
            Commit();
          });
        }
      }
      break;
    }
    default: {
      // Ask by value for an item the list holds, as callers mostly do.
      if (n == 0) break;
      const E x = Seq[size_t(AIn.Pick(n))];
      int32_t r = -2;
      const int32_t at = IndexIn(x);
      Do(AIn, *this, "Remove(held " + Show(x) + ")", TExpect::Takes, [&] { r = l.Remove(x); }, [&] {
        if (Flags.Changed) return;
        RULE(r == at, Name + ": Remove answered another index");
        Seq.erase(Seq.begin() + at);
      });
      break;
    }
    }
  }

  // Lets go of the list at the end of the input, with its handlers quiet.
  void Finish() {
    EqualityArm = RemovedArm = SortArm = DestructorArm = TArm();
    Kept = TZRArray<E>();
    if (List) {
      TTrail::Note(Name + ": released at the end");
      callfuzz::Run(0, [&] { List.Reset(); });
    }
    RULE(!Raw, Name + ": the list outlived its last reference");
    Forget();
  }
};

} // namespace lists_fuzz
