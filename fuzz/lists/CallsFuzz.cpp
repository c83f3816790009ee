// The list family driven by its calls: plain, string, keyed and sorted lists and their object-owning forms, the
// private heaps with their blocks and streams, interface pools, memory blocks with their views and pools. The input
// picks the calls, their values (nil, edge numbers, malformed text, a list given itself) and what every handler
// does (equality comparers, sort comparers, removal hooks, destructors of owned objects, a pooled object's set-up
// and clearing): read back, remove another entry or itself, drop the last reference to its list or pool, add an
// entry, raise, or call in again. A call may have its Nth allocation fail.
//
// Every list has a model beside it: the sequence the calls should leave (checked whole when no handler changed
// the list during the call) and the ledger, the items that are in the list by account of what was added, what
// the hooks reported as removed and what was extracted (checked after every call, so a lost or doubled item is
// found whatever a handler did). A call that raises without a handler having acted leaves its unit as it was.
// An owning list frees exactly what it reports; nothing is called after it was freed. A sorted list stays sorted.
// A second thread runs calls of its own on the same lists, each call and its model step under the list's lock.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <stdlib.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "lists/ZRHeap.h"
#include "lists/ZRInterfacePool.h"
#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "lists/ZRMem.h"
#include "platform/win/Classes.h"
#include "platform/win/CodePage.h"

namespace lists_fuzz {

using callfuzz::TChoices;
using callfuzz::TDeed;
using callfuzz::TLeaveAllocationsAlone;
using callfuzz::TOutcome;
using callfuzz::TTrail;

#define RULE(ACond, AWhat) CALLFUZZ_RULE(ACond, AWhat)

// ---- What the handlers reach ---------------------------------------------------------------------------------

// The choices of the thread that runs (a handler reads its own from there).
thread_local TChoices *tIn = nullptr;
TChoices &In() { return *tIn; }

// While a second thread runs, the handlers leave the scene's references alone (the two threads share them).
std::atomic<bool> gShared{false};

// A handler armed with a deed for its next Left calls.
struct TArm {
  TDeed Deed = TDeed::Nothing;
  int Left = 0;
  bool Varies = false; // each call does a deed of its own, read from the input as it comes
  TDeed Take() {
    if (Left <= 0) return TDeed::Nothing;
    --Left;
    return Varies ? callfuzz::PickDeed(In()) : Deed;
  }
  void Pick(TChoices &AIn) {
    Deed = callfuzz::PickDeed(AIn);
    const uint8_t n = AIn.Byte();
    Left = n % 16 == 0 ? 1000 : 1 + n % 3; // now and then a handler that acts every time
    Varies = n % 5 == 1;
  }
};

// What the handlers of one unit did during the call being made.
struct TCallFlags {
  bool Fired = false;   // a handler acted (did more than nothing)
  bool Changed = false; // a handler changed the unit
  bool Raised = false;  // an exception left a handler
  void Clear() { Fired = Changed = Raised = false; }
};

// Runs a deed's body: marks the call's flags, and an exception that leaves it as raised.
template <class F> void Act(TCallFlags &AFlags, TDeed ADeed, F &&ABody) {
  if (ADeed == TDeed::Nothing) return;
  AFlags.Fired = true;
  {
    TLeaveAllocationsAlone own;
    TTrail::Note(std::string("  a handler: ") + callfuzz::DeedName(ADeed));
  }
  try {
    ABody();
  } catch (...) {
    AFlags.Raised = true;
    throw;
  }
}

[[noreturn]] void RaiseDeed() { throw Exception("a handler raised"); }

std::string Hex(const void *APtr) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", APtr);
  return b;
}
template <class X> std::string Show(const X &AValue) {
  if constexpr (std::is_same_v<X, std::string>) {
    std::string r = "\"";
    for (unsigned char c : AValue.substr(0, 24)) {
      if (c >= 32 && c < 127)
        r += char(c);
      else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        r += b;
      }
    }
    return r + (AValue.size() > 24 ? "...\"" : "\"");
  } else if constexpr (std::is_pointer_v<X>) {
    return Hex(AValue);
  } else if constexpr (std::is_arithmetic_v<X>) {
    return std::to_string(AValue);
  } else {
    return Show(AValue.first) + ":" + Show(AValue.second);
  }
}
template <class C> std::string ShowAll(const C &AItems) {
  std::string r = "[";
  for (const auto &x : AItems) r += Show(x) + " ";
  return r + "]";
}

// ---- Owned objects -----------------------------------------------------------------------------------------

struct TObj;
// The list that owns an object, as the object's destructor sees it.
class IObjOwner {
public:
  virtual void DestructorDeed(TObj *AObject) = 0;

protected:
  ~IObjOwner() = default;
};

// Every object alive, with the number it was made with (an address may be used again after a free): a destructor
// that runs twice, or a list that frees what it still holds, is found here.
std::mutex gObjLock;
std::map<TObj *, uint64_t> gLiveObjs;
uint64_t gObjsMade = 0;
bool ObjAlive(TObj *AObject, uint64_t AId) {
  std::lock_guard g(gObjLock);
  auto it = gLiveObjs.find(AObject);
  return it != gLiveObjs.end() && it->second == AId;
}

// A caller's object in an owning list; its destructor acts on the list that frees it.
struct TObj {
  std::atomic<IObjOwner *> Owner{nullptr}; // the owning list that holds it (nil: the program's own)
  uint64_t Id = 0;
  TObj() {
    TLeaveAllocationsAlone own;
    std::lock_guard g(gObjLock);
    Id = ++gObjsMade;
    gLiveObjs[this] = Id;
  }
  ~TObj() noexcept(false) {
    {
      TLeaveAllocationsAlone own;
      std::lock_guard g(gObjLock);
      auto it = gLiveObjs.find(this);
      RULE(it != gLiveObjs.end() && it->second == Id, "an object was destroyed twice");
      gLiveObjs.erase(it);
    }
    if (IObjOwner *owner = Owner.load()) owner->DestructorDeed(this);
  }
};

// The objects no list owns, freed at the end of the input.
void FreeLooseObjects() {
  std::vector<TObj *> loose;
  {
    std::lock_guard g(gObjLock);
    for (const auto &[o, id] : gLiveObjs)
      if (!o->Owner.load()) loose.push_back(o);
  }
  for (TObj *o : loose) {
    try {
      delete o;
    } catch (...) {
      // its destructor's deed: nothing owns it, so nothing was armed
    }
  }
}

// ---- Elements ------------------------------------------------------------------------------------------------

// Short texts live inside the string, a long one allocates when copied.
const char *const kLong = "a text far too long to live inside the string object, so copying it allocates";
std::string Text(TChoices &AIn) { return AIn.Word({"a", "b", "c", "d", "e", "f", "", kLong, "b"}); }
int32_t Number(TChoices &AIn) { return AIn.IntIn(-3, 9); }
int64_t Key64(TChoices &AIn) { return AIn.Chance(8) ? AIn.Int64() : int64_t(AIn.IntIn(-3, 9)); }
// An index into a list of ACount: mostly inside, sometimes at or past an end.
int32_t Index(TChoices &AIn, int32_t ACount) {
  switch (AIn.Byte() % 8) {
  case 0: return AIn.Int();
  case 1: return ACount;
  case 2: return -1;
  default: return ACount > 0 ? AIn.Pick(ACount) : 0;
  }
}
int32_t Count(TChoices &AIn, int32_t AMax) {
  switch (AIn.Byte() % 8) {
  case 0: return AIn.Int();
  case 1: return 0;
  default: return AIn.IntIn(0, AMax);
  }
}

// ---- The frame of every call ------------------------------------------------------------------------------------

// A unit with a model: what a call checks before and after.
class TModelled {
public:
  std::string Name;
  TCallFlags Flags;
  virtual ~TModelled() = default;
  // Whether the unit still exists (a handler may have dropped its last reference).
  virtual bool Alive() const = 0;
  // The unit's observable state, for a call that must leave it as it was.
  virtual std::string State() = 0;
  // The model as the unit now is (after a call whose outcome depends on what a handler did).
  virtual void Resync() = 0;
  // The ledger against the unit's contents, and the sequence too when AExact.
  virtual void Check(bool AExact) = 0;
  // The unit went: its model is dropped.
  virtual void Forget() = 0;
  // The call is over: what it declared it would add and did not is dropped.
  virtual void EndCall() {}
};

// What the model expects of a call: that it completes, that it is refused (it raises and changes nothing), or
// either (a call whose answer the model does not foresee, a conversion that may fail).
// Stops: it raises part way, leaving what the model's steps leave (the adds before a duplicate).
enum class TExpect { Takes, Refuses, Either, Stops };
TExpect RefusedIf(bool ACond) { return ACond ? TExpect::Refuses : TExpect::Takes; }

// One call on AUnit: ACall makes it (its Nth allocation failing, as the input picks), AThen checks its answer
// and steps the model when it completed (AExact: the model's sequence is then exactly the unit's). Answers
// whether the call completed.
template <class Call, class Then>
bool Do(TChoices &AIn, TModelled &AUnit, const std::string &AName, TExpect AExpect, Call &&ACall, Then &&AThen,
        bool AExact = true) {
  AUnit.Flags.Clear();
  struct TEnd {
    TModelled &Unit;
    ~TEnd() { Unit.EndCall(); }
  } end{AUnit};
  const uint64_t failAt = AIn.FailAt();
  TTrail::Note(AUnit.Name + "." + AName + (failAt ? " [allocation " + std::to_string(failAt) + " fails]" : ""));
  const std::string before = AUnit.State();
  const TOutcome r = callfuzz::Run(failAt, ACall);
  if (!AUnit.Alive()) {
    AUnit.Forget();
    return !r.Raised;
  }
  const TCallFlags flags = AUnit.Flags;
  if (r.Raised) {
    if (flags.Raised) {
      AUnit.Resync();
    } else if (flags.Changed) {
      AUnit.Check(false);
      AUnit.Resync();
    } else if (AExpect == TExpect::Stops && !r.FailedAlloc) {
      AThen();
      AUnit.Check(true);
    } else {
      if (AUnit.State() != before)
        callfuzz::Violation(__FILE__, __LINE__,
                            AName + " raised \"" + r.What + "\" and changed its unit\n  before: " + before +
                                "\n  after:  " + AUnit.State());
      RULE(AExpect != TExpect::Takes || r.FailedAlloc || flags.Fired,
           AName + " refused a call the model takes: " + r.What);
    }
    return false;
  }
  RULE((AExpect != TExpect::Refuses && AExpect != TExpect::Stops) || flags.Fired,
       AName + " took a call the model refuses");
  AThen();
  if (!AUnit.Alive()) {
    AUnit.Forget();
    return true;
  }
  const bool exact = AExact && !AUnit.Flags.Changed;
  AUnit.Check(exact);
  if (!exact) AUnit.Resync();
  return true;
}

// ---- Single-type lists ----------------------------------------------------------------------------------------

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

// The objects a list holds, alive and owned by it when it owns them.
template <class E> void CheckOwned(const std::vector<E> &AItems, IObjOwner *AOwner, const std::string &AName) {
  if constexpr (std::is_same_v<E, TObj *>) {
    std::lock_guard g(gObjLock);
    for (TObj *o : AItems) {
      if (!o) continue;
      RULE(gLiveObjs.count(o) != 0, AName + " holds a freed object");
      RULE(o->Owner.load() == AOwner, AName + " holds an object another owns");
    }
  }
}

// An object an owning list reported must be gone after the call, unless it stayed in the list (SetItems that
// keeps it).
template <class L>
void CheckReportedFreed(std::vector<std::pair<TObj *, uint64_t>> &AReported, const L &ALedger,
                        const std::string &AName) {
  for (const auto &[o, id] : AReported) {
    bool held = false;
    for (const auto &e : ALedger) {
      if constexpr (std::is_same_v<std::decay_t<decltype(e)>, TObj *>)
        held = held || e == o;
      else
        held = held || e.second == o;
    }
    if (!held && ObjAlive(o, id))
      callfuzz::Violation(__FILE__, __LINE__,
                          AName + " reported an owned object and did not free it: " + Show(o) + "\n  ledger: " +
                              ShowAll(ALedger));
  }
  AReported.clear();
}

// Objects a list owned but no longer holds (a raise cut its reports short, or it went): the program's own again,
// freed at the end of the input.
template <class L> void LetGoOfOwned(IObjOwner *AOwner, const L &AHeld) {
  std::vector<TObj *> leave;
  {
    std::lock_guard g(gObjLock);
    for (const auto &[o, id] : gLiveObjs)
      if (o->Owner.load() == AOwner) leave.push_back(o);
  }
  for (TObj *o : leave) {
    bool held = false;
    for (const auto &e : AHeld) {
      if constexpr (std::is_same_v<std::decay_t<decltype(e)>, TObj *>)
        held = held || e == o;
      else
        held = held || e.second == o;
    }
    if (!held) o->Owner = nullptr;
  }
}

// A new element for a list: a text, or for object lists a new object, a loose one, any live one (in a list that
// does not own it) or nil.
template <class E> E NewItem(TChoices &AIn, bool AOwning) {
  if constexpr (std::is_same_v<E, std::string>) {
    return Text(AIn);
  } else {
    switch (AIn.Byte() % 8) {
    case 0: return nullptr;
    case 1:
    case 2: {
      std::lock_guard g(gObjLock);
      std::vector<TObj *> pick;
      for (const auto &[o, id] : gLiveObjs)
        if (!AOwning || !o->Owner.load()) pick.push_back(o);
      if (!pick.empty()) return pick[AIn.Pick(int(pick.size()))];
      break;
    }
    default: break;
    }
    TLeaveAllocationsAlone own;
    return new TObj();
  }
}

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
  std::vector<std::pair<TObj *, uint64_t>> ReportedObjs;
  TZRArray<E> Kept; // the storage, kept as a caller may keep it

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
    TLeaveAllocationsAlone own;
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
    TLeaveAllocationsAlone own;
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
    TLeaveAllocationsAlone own;
    Ledger.insert(AItem);
    if constexpr (kObjects)
      if (Owning && AItem) AItem->Owner = this;
  }
  void Extracted(const E &AItem) {
    TLeaveAllocationsAlone own;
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
      Do(AIn, *this, "AddIfNotExists(" + Show(x) + ")", TExpect::Takes, [&] { l.AddIfNotExists(x); }, [&] {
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
      Do(AIn, *this, "Remove(" + Show(x) + ")", TExpect::Takes, [&] { r = l.Remove(x); }, [&] {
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
          TLeaveAllocationsAlone own;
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
           RULE(view && view->GetCount() == count, Name + ": the read-only view differs");
           RULE(ZRPtr<TList>(&l).template As<IZRList<E>>().Get() != nullptr, Name + ": no IZRList");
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

  explicit TKeyedSlot(std::string AName) { Name = std::move(AName); }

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
    TLeaveAllocationsAlone own;
    ReportedKey = AItem;
  }
  void ObjectReported(const V &AObject) {
    TLeaveAllocationsAlone own;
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
    TLeaveAllocationsAlone own;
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
    TLeaveAllocationsAlone own;
    Ledger.insert(AEntry);
    if constexpr (kObjects)
      if (Owning && AEntry.second) AEntry.second->Owner = this;
  }
  // An entry left the list without a report; its object goes to the caller (AHandedOut) or is dropped.
  void Left(const E &AEntry, bool AHandedOut) {
    TLeaveAllocationsAlone own;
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
    const E probe{ARight, V{}};
    Deed(EqualityArm.Take(), &probe, [&] { Raw->IndexOf(ARight); });
    return ALeft == ARight;
  }
  int32_t KeyOrder(const K &ALeft, const K &ARight) {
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
    Adding(std::vector<E>(AEntries.begin(), AEntries.begin() + std::ptrdiff_t(added)));
    Do(AIn, *this, AName, ANil ? TExpect::Refuses : stops ? TExpect::Stops : TExpect::Takes, ACall, [&] {
      if (Flags.Changed) {
        // A handler changed the list under the adds (a key comparer's look-up for a duplicate): the entries
        // now in it are what count.
        const std::vector<E> now = Entries();
        for (const E &e : AEntries)
          if (std::count(now.begin(), now.end(), e) > int64_t(Ledger.count(e)) && Pending.count(e)) {
            Pending.erase(Pending.find(e));
            Added(e);
          }
        Pending.clear();
        return;
      }
      Seq = model;
      Commit();
    });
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
      Do(AIn, *this, "AddObject(" + Show(e) + ")", at < 0 ? TExpect::Refuses : TExpect::Takes,
         [&] { r = l.AddObject(e.first, e.second); }, [&] {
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
      const int how = AIn.Pick(10);
      const int32_t i = how < 2 ? Index(AIn, n) : (how % 2 ? n - 1 : 0);
      const K k = NewKey(AIn);
      const int32_t at = how >= 8 ? Lookup(k) : i;
      K gotKey{};
      V gotObject{};
      bool any = false;
      static const char *const names[] = {"Extract",          "ExtractObject",         "ExtractFirst",
                                          "ExtractLast",      "ExtractFirstObject",    "ExtractLastObject",
                                          "TryExtractFirst",  "TryExtractLastObject",  "ExtractObjectByItem",
                                          "TryExtractObject"};
      const bool tries = how >= 6;
      const TExpect expect = tries ? TExpect::Takes : RefusedIf(at < 0 || at >= n);
      if (how == 7 || how == 9)
        if constexpr (!std::is_same_v<V, std::string>) gotObject = V{}; // a plain output is left alone
      Do(AIn, *this, std::string(names[how]) + "(" + (how >= 8 ? Show(k) : std::to_string(i)) + ")", expect,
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
           default: any = l.TryExtractObject(k, gotObject); break;
           }
         },
         [&] {
           if (Flags.Changed) return;
           if (how == 6 || how == 7) RULE(any == (n > 0), Name + ": a Try extraction answered wrong");
           if (how == 9) RULE(any == (at >= 0), Name + ": TryExtractObject answered wrong");
           if (at < 0 || at >= n || ((how == 6 || how == 7) && !any)) {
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
        TLeaveAllocationsAlone own;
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
             std::vector<K> keys;
             for (K k : l.GetKeys()) keys.push_back(k);
             RULE(keys == l.GetItems().ToVector(), Name + ": the keys view differs");
           } else if (how == 3) {
             std::vector<V> objects;
             for (V o : l.GetValues()) objects.push_back(o);
             RULE(objects == l.GetObjects().ToVector(), Name + ": the values view differs");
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
      Do(AIn, *this, "GetObjectByItem(held " + Show(k) + ")", TExpect::Takes, [&] { object = l.GetObjectByItem(k); },
         [&] {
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

// ---- Heaps, their blocks and the heap memory stream ---------------------------------------------------------

// A size for a heap: mostly small, sometimes an edge (negative ones are refused). A positive size too large for a
// fuzzing step (the heap would serve it) answers nullopt.
std::optional<int32_t> HeapSize(TChoices &AIn) {
  const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 300);
  if (size > (1 << 20)) return std::nullopt;
  return size;
}
uint8_t Fill(uintptr_t ASeed, int32_t AAt) { return uint8_t((ASeed * 131 + uint32_t(AAt) * 7) >> 3); }

class THeapSlot;
// The slot whose heap call is being made: the failure procedure of the heaps acts on it.
thread_local THeapSlot *tHeapCall = nullptr;

// One heap (private, or the default one) with the blocks taken from it, each filled with a pattern that must
// survive every other call; a stream and a bound block over it.
class THeapSlot final : public TModelled {
public:
  ZRPtr<IZRHeap> Heap;
  TZRHeap *Private = nullptr; // the private heap, while the slot holds it
  struct TBlock {
    void *Ptr;
    int32_t Size;
    uintptr_t Seed;
  };
  std::vector<TBlock> Blocks;
  std::unique_ptr<TZRHeapMemoryStream> Stream;
  std::vector<int16_t> StreamBytes; // -1: not known (a stream is created with undefined contents)
  int32_t StreamPosition = 0;
  TZRHeapMem Bound; // a block bound to its heap, taken from the stream by ReleaseMem
  TArm FailureArm;
  uintptr_t Seeds = 1;
  int FailNext = 0; // the private heap's allocations still to fail (as it was told to)

  // One allocation the private heap is asked for: whether it fails as told.
  bool Attempt() {
    if (!Private || FailNext <= 0) return false;
    --FailNext;
    return true;
  }
  // What a call that asks the heap for ASize bytes (a positive size; 0 asks nothing) expects.
  TExpect AskFor(int64_t ASize) {
    if (ASize == 0) return TExpect::Takes;
    const bool fails = Attempt();
    return ASize < 0 || fails ? TExpect::Refuses : TExpect::Takes;
  }

  explicit THeapSlot(std::string AName) { Name = std::move(AName); }
  ~THeapSlot() override { Finish(); }

  bool Alive() const override { return Heap != nullptr; }
  std::string State() override {
    std::string r = "blocks " + std::to_string(Blocks.size());
    if (Private) r += " heap count " + std::to_string(Private->BlockCount());
    if (Stream) r += " stream " + std::to_string(Stream->GetSize()) + "@" + std::to_string(Stream->GetPosition());
    for (const TBlock &b : Blocks) r += " " + Hex(b.Ptr) + ":" + std::to_string(b.Size);
    return r + " bound " + std::to_string(Bound.FSize);
  }
  void Resync() override {}
  void Check(bool) override {
    for (const TBlock &b : Blocks)
      for (int32_t k = 0; k < b.Size; k += b.Size > 4096 ? 97 : 1)
        RULE(static_cast<uint8_t *>(b.Ptr)[k] == Fill(b.Seed, k), Name + ": a block's bytes changed");
    // The blocks of the slot, its stream's and its bound block are all the private heap holds.
    if (Private)
      RULE(Private->BlockCount() == Blocks.size() + (Stream && Stream->HeapMem().FPtr ? 1 : 0) + (Bound.FPtr ? 1 : 0),
           Name + ": the heap counts other blocks than it gave");
    if (Stream) {
      RULE(Stream->GetSize() == int64_t(StreamBytes.size()), Name + ": the stream's size differs");
      RULE(Stream->GetPosition() == StreamPosition, Name + ": the stream's position differs");
      const uint8_t *p = static_cast<const uint8_t *>(Stream->HeapMem().FPtr);
      for (size_t k = 0; k < StreamBytes.size(); ++k)
        if (StreamBytes[k] >= 0) RULE(p[k] == uint8_t(StreamBytes[k]), Name + ": the stream's bytes changed");
    }
  }
  void Forget() override {}

  void FillBlock(TBlock &ABlock) {
    for (int32_t k = 0; k < ABlock.Size; ++k) static_cast<uint8_t *>(ABlock.Ptr)[k] = Fill(ABlock.Seed, k);
  }

  // What the heaps' failure procedure does for a refused call of this slot's heap.
  void FailureDeed() {
    const TDeed d = FailureArm.Take();
    Act(Flags, d, [&] {
      switch (d) {
      case TDeed::ReadBack:
        if (Private) Private->BlockCount();
        break;
      case TDeed::AddEntry:
      case TDeed::Reenter: {
        // Calls into the heap that refuses: a small block, taken and given back.
        if (!Heap) break;
        Attempt();
        void *p = Heap->AllocMem(8);
        Heap->FreeMem(p);
        break;
      }
      case TDeed::DropOwner:
      case TDeed::RemoveSelf:
        if (!gShared && Heap && Blocks.empty() && !Stream && !Bound.FPtr) {
          // The last reference to the heap, when nothing of the slot's lives on it.
          Flags.Changed = true;
          Private = nullptr;
          FailNext = 0;
          ZRPtr<IZRHeap> drop = std::move(Heap);
          drop.Reset();
        }
        break;
      case TDeed::Raise: RaiseDeed();
      default: break;
      }
    });
  }

  void Create(TChoices &AIn) {
    if (AIn.Bool()) {
      TTrail::Note(Name + " = the default heap");
      Heap = GetDefaultZRHeap();
      Private = nullptr;
      return;
    }
    const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 1 << 16);
    TTrail::Note(Name + " = CreateZRHeap(" + std::to_string(size) + ")");
    tHeapCall = this;
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { Heap = CreateZRHeap(size); });
    tHeapCall = nullptr;
    if (size < 0) RULE(r.Raised && !Heap, "CreateZRHeap took a negative size");
    Private = Heap ? static_cast<TZRHeap *>(dynamic_cast<TZRHeap *>(Heap.Get())) : nullptr;
  }

  template <class Call, class Then>
  void HeapCall(TChoices &AIn, const std::string &AName, TExpect AExpect, Call &&ACall, Then &&AThen) {
    tHeapCall = this;
    Do(AIn, *this, AName, AExpect, ACall, AThen);
    tHeapCall = nullptr;
  }

  void Step(TChoices &AIn) {
    if (!Heap) {
      Create(AIn);
      return;
    }
    const int32_t nb = int32_t(Blocks.size());
    switch (AIn.Pick(16)) {
    case 0: {
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      void *p = reinterpret_cast<void *>(uintptr_t(1));
      HeapCall(AIn, "AllocMem(" + std::to_string(*size) + ")", AskFor(*size),
               [&] { p = Heap->AllocMem(*size); }, [&] {
                 RULE((*size == 0) == (p == nullptr), Name + ": AllocMem answered nil for a size, or memory for none");
                 if (!p) return;
                 TBlock b{p, *size, Seeds++};
                 FillBlock(b);
                 Blocks.push_back(b);
               });
      break;
    }
    case 1: {
      // A block of the slot, or nil (which grows from nothing).
      const int k = nb > 0 && !AIn.Chance(5) ? AIn.Pick(nb) : -1;
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      void *p = k >= 0 ? Blocks[size_t(k)].Ptr : nullptr;
      const TExpect expect = k >= 0 && *size == 0 ? TExpect::Takes : AskFor(*size);
      const bool refused = expect == TExpect::Refuses;
      HeapCall(AIn, "ReallocMem(" + (k >= 0 ? Hex(p) : std::string("nil")) + ", " + std::to_string(*size) + ")",
               expect, [&] { Heap->ReallocMem(p, *size); }, [&] {
                 if (k < 0) {
                   if (!p) return;
                   TBlock b{p, *size, Seeds++};
                   FillBlock(b);
                   Blocks.push_back(b);
                   return;
                 }
                 TBlock &b = Blocks[size_t(k)];
                 if (*size == 0) {
                   RULE(p == nullptr, Name + ": ReallocMem to 0 kept a block");
                   Blocks.erase(Blocks.begin() + k);
                   return;
                 }
                 // The first bytes stay; the added ones are filled anew.
                 b.Ptr = p;
                 for (int32_t at = 0; at < std::min(b.Size, *size); at += b.Size > 4096 ? 97 : 1)
                   RULE(static_cast<uint8_t *>(p)[at] == Fill(b.Seed, at), Name + ": ReallocMem lost the first bytes");
                 const int32_t old = b.Size;
                 b.Size = *size;
                 for (int32_t at = old; at < b.Size; ++at) static_cast<uint8_t *>(p)[at] = Fill(b.Seed, at);
               });
      if (refused && k >= 0) RULE(p == Blocks[size_t(k)].Ptr, Name + ": a refused ReallocMem changed the block");
      break;
    }
    case 2: {
      const int k = nb > 0 && !AIn.Chance(6) ? AIn.Pick(nb) : -1;
      HeapCall(AIn, "FreeMem(" + (k >= 0 ? Hex(Blocks[size_t(k)].Ptr) : std::string("nil")) + ")", TExpect::Takes,
               [&] { Heap->FreeMem(k >= 0 ? Blocks[size_t(k)].Ptr : nullptr); }, [&] {
                 if (k >= 0) Blocks.erase(Blocks.begin() + k);
               });
      break;
    }
    case 3:
      if (Private) {
        const int count = 1 + AIn.Pick(3);
        TTrail::Note(Name + ": the next " + std::to_string(count) + " allocations of the heap fail");
        Private->FailNextAllocationsForTesting(count);
        FailNext = count;
      }
      break;
    case 4:
      TTrail::Note(Name + ": arm the failure procedure");
      FailureArm.Pick(AIn);
      break;
    case 5: {
      // A stream over a block of this heap (a nil heap is refused), with undefined contents at first.
      const int32_t size = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 64);
      if (size > (1 << 20)) break;
      const bool nil = AIn.Chance(8);
      std::unique_ptr<TZRHeapMemoryStream> made;
      const TExpect expect = nil ? TExpect::Refuses : AskFor(size);
      HeapCall(AIn, "new stream(" + std::string(nil ? "nil" : "heap") + ", " + std::to_string(size) + ")", expect,
         [&] { made = std::make_unique<TZRHeapMemoryStream>(nil ? nullptr : Heap, size); }, [&] {
           Stream = std::move(made);
           StreamBytes.assign(size_t(size), -1);
           StreamPosition = 0;
         });
      break;
    }
    case 6: {
      if (!Stream) break;
      // A caller's buffer, or nil, with a count that may not fit it.
      std::vector<uint8_t> data = AIn.Bytes(48);
      const bool nil = AIn.Chance(8);
      const int32_t count = AIn.Chance(4) ? AIn.Int() : int32_t(data.size());
      if (!nil && (count < 0 || size_t(count) > data.size())) break; // a count past the buffer is the caller's fault
      int32_t written = -1;
      const int64_t end = int64_t(StreamPosition) + count;
      const bool takes = count <= 0 || (!nil && end <= INT32_MAX);
      const bool grows = takes && count > 0 && end > int64_t(StreamBytes.size());
      const TExpect expect = !takes ? TExpect::Refuses : grows ? AskFor(end) : TExpect::Takes;
      HeapCall(AIn, "Write(" + std::string(nil ? "nil" : "buffer") + ", " + std::to_string(count) + ")", expect,
         [&] { written = Stream->Write(nil ? nullptr : data.data(), count); }, [&] {
           if (count <= 0) {
             RULE(written == 0, Name + ": Write of nothing answered a count");
             return;
           }
           RULE(written == count, Name + ": Write answered another count");
           if (size_t(end) > StreamBytes.size()) StreamBytes.resize(size_t(end), -1);
           for (int32_t k = 0; k < count; ++k) StreamBytes[size_t(StreamPosition + k)] = data[size_t(k)];
           StreamPosition = int32_t(end);
         });
      break;
    }
    case 7: {
      if (!Stream) break;
      const bool nil = AIn.Chance(8);
      const int32_t count = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 64);
      if (!nil && (count < 0 || count > 4096)) break;
      std::vector<uint8_t> into(nil ? 0 : size_t(count));
      int32_t read = -1;
      const int32_t left = int32_t(StreamBytes.size()) - StreamPosition;
      const bool takes = count <= 0 || !nil;
      Do(AIn, *this, "Read(" + std::string(nil ? "nil" : "buffer") + ", " + std::to_string(count) + ")",
         takes ? TExpect::Takes : TExpect::Refuses, [&] { read = Stream->Read(nil ? nullptr : into.data(), count); },
         [&] {
           const int32_t expected = std::max(0, std::min(count, left));
           RULE(read == expected, Name + ": Read answered another count");
           for (int32_t k = 0; k < read; ++k)
             if (StreamBytes[size_t(StreamPosition + k)] >= 0)
               RULE(into[size_t(k)] == uint8_t(StreamBytes[size_t(StreamPosition + k)]), Name + ": Read gave other bytes");
           StreamPosition += read;
         });
      break;
    }
    case 8: {
      if (!Stream) break;
      const int64_t offset = AIn.Chance(3) ? AIn.Int64() : int64_t(AIn.IntIn(-8, 80));
      const uint16_t origin = uint16_t(AIn.EnumValue(0, 2)); // the stream takes the origin as a 16-bit number
      int64_t at = -1;
      Do(AIn, *this, "Seek(" + std::to_string(offset) + ", " + std::to_string(origin) + ")", TExpect::Takes,
         [&] { at = Stream->Seek(offset, origin); }, [&] {
           const int64_t size = int64_t(StreamBytes.size());
           int64_t pos = StreamPosition;
           auto plus = [offset](int64_t ABase) {
             int64_t r;
             return __builtin_add_overflow(ABase, offset, &r) ? INT64_MAX : r;
           };
           if (origin == 0) pos = offset;
           if (origin == 1) pos = plus(StreamPosition);
           if (origin == 2) pos = plus(size);
           pos = std::clamp<int64_t>(pos, 0, size);
           RULE(at == pos, Name + ": Seek answered another position");
           StreamPosition = int32_t(pos);
         });
      break;
    }
    case 9: {
      if (!Stream) break;
      const int64_t size = AIn.Chance(4) ? AIn.Int64() : int64_t(AIn.IntIn(0, 80));
      if (size > (1 << 20) && size <= INT32_MAX) break;
      const bool refused = size < 0 || size > INT32_MAX;
      const TExpect expect =
          refused ? TExpect::Refuses : size == int64_t(StreamBytes.size()) ? TExpect::Takes
                  : StreamBytes.empty() || size > 0 ? AskFor(size) : TExpect::Takes;
      HeapCall(AIn, "SetSize(" + std::to_string(size) + ")", expect,
         [&] { Stream->SetSize(size); }, [&] {
           StreamBytes.resize(size_t(size), -1);
           StreamPosition = std::min<int64_t>(StreamPosition, size);
         });
      break;
    }
    case 10: {
      if (!Stream) break;
      TMemoryStream copy;
      Do(AIn, *this, "SaveToStream", TExpect::Takes, [&] { Stream->SaveToStream(copy); }, [&] {
        RULE(copy.GetSize() == int64_t(StreamBytes.size()), Name + ": SaveToStream wrote another size");
        for (size_t k = 0; k < StreamBytes.size(); ++k)
          if (StreamBytes[k] >= 0) RULE(copy.Bytes()[k] == uint8_t(StreamBytes[k]), Name + ": SaveToStream wrote other bytes");
      });
      break;
    }
    case 11: {
      if (!Stream) break;
      // The stream hands its block over; the block bound before is freed.
      Do(AIn, *this, "ReleaseMem", TExpect::Takes, [&] { Bound = Stream->ReleaseMem(); }, [&] {
        RULE(Bound.FSize == int32_t(StreamBytes.size()), Name + ": ReleaseMem handed out another size");
        RULE(Stream->GetSize() == 0, Name + ": the stream kept its block");
        StreamBytes.clear();
        // The position is left as it was; a look at it (GetPosition seeks) puts it at the end of the now empty
        // stream.
        StreamPosition = 0;
      });
      break;
    }
    case 12: {
      const std::optional<int32_t> size = HeapSize(AIn);
      if (!size) break;
      const int32_t before = Bound.FSize;
      const TExpect expect = *size == before ? TExpect::Takes : Bound.FPtr && *size == 0 ? TExpect::Takes : AskFor(*size);
      HeapCall(AIn, "bound block Realloc(" + std::to_string(*size) + ")", expect,
         [&] {
           if (!Bound.FHeap) Bound = TZRHeapMem(Heap);
           Bound.Realloc(*size);
         },
         [&] { RULE(Bound.FSize == *size, Name + ": the bound block has another size"); });
      break;
    }
    case 13:
      Do(AIn, *this, "bound block FreeMem", TExpect::Takes, [&] { Bound.FreeMem(); },
         [&] { RULE(Bound.FPtr == nullptr && Bound.FSize == 0, Name + ": FreeMem kept the block"); });
      break;
    case 14:
      Do(AIn, *this, "let go of the stream", TExpect::Takes, [&] { Stream.reset(); }, [&] {
        StreamBytes.clear();
        StreamPosition = 0;
      });
      break;
    default:
      // The heap goes when the slot lets go of it (a private heap frees every block it still holds).
      Finish();
      break;
    }
  }

  void Finish() {
    TTrail::Note(Name + ": let go of the heap");
    FailureArm = TArm();
    Stream.reset();
    Bound.Destroy();
    if (!Private)
      for (const TBlock &b : Blocks) Heap->FreeMem(b.Ptr); // the default heap frees nothing by itself
    Blocks.clear();
    StreamBytes.clear();
    StreamPosition = 0;
    Private = nullptr;
    Heap = nullptr;
    FailNext = 0;
  }
};

void OnHeapFailure(const char *, const void *, int64_t, int32_t) {
  if (THeapSlot *slot = tHeapCall) slot->FailureDeed();
}

// ---- Interface pools -------------------------------------------------------------------------------------------

class TPoolSlot;

class IFuzzThingPool : public virtual IZRInterfacePool {
public:
  static constexpr TGUID IID = TGUID::Parse("{6C1B0E2A-9D41-4F0B-8E7A-3B5C2D1F4A90}");
  virtual ZRPtr<IInterface> GetThing() = 0;
};

// Every pooled object alive: a pool that frees an object twice, or hands out a freed one, is found here.
std::mutex gThingLock;
std::map<const void *, uint64_t> gLiveThings;
uint64_t gThingsMade = 0;

// A caller's pooled object, whose set-up and clearing act on its pool.
class TThing final : public TZRInterfacedPoolObject {
public:
  TThing(ZRPtr<IZRInterfacePool> APool, TPoolSlot *ASlot) : TZRInterfacedPoolObject(std::move(APool)), Slot(ASlot) {
    TLeaveAllocationsAlone own;
    std::lock_guard g(gThingLock);
    Id = ++gThingsMade;
    gLiveThings[this] = Id;
  }
  ZR_INTERFACE_TABLE(TZRInterfacedPoolObject)
  void InitPoolObject() override;
  void ClearPoolObject() override;
  TPoolSlot *Slot;
  uint64_t Id = 0;

protected:
  ~TThing() override {
    TLeaveAllocationsAlone own;
    std::lock_guard g(gThingLock);
    auto it = gLiveThings.find(this);
    RULE(it != gLiveThings.end() && it->second == Id, "a pooled object was destroyed twice");
    gLiveThings.erase(it);
  }
};
bool ThingAlive(const void *AThing, uint64_t AId) {
  std::lock_guard g(gThingLock);
  auto it = gLiveThings.find(AThing);
  return it != gLiveThings.end() && it->second == AId;
}

class TThingPool final : public TZRTypedPool<TThing, IFuzzThingPool> {
public:
  TThingPool(ZRPtr<IZRHeap> AHeap, int32_t AMaxCapacity, TPoolSlot *ASlot)
      : TZRTypedPool(std::move(AHeap), AMaxCapacity), Slot(ASlot) {}
  ZRPtr<IInterface> GetThing() override { return ZRPtr<IInterface>(static_cast<IInterface *>(NewObject(Slot))); }
  using TZRInterfacePool::AcquireObject;
  TPoolSlot *Slot;
};

// One pool of the caller's objects, with the objects the program holds and the model of the idle ones.
class TPoolSlot final : public TModelled {
public:
  ZRPtr<TThingPool> Pool; // the scene's reference
  TThingPool *Raw = nullptr; // the pool while the slot has it
  bool IsShutdown = false;
  int32_t Max = 0;
  struct THeld {
    ZRPtr<IInterface> Ref;
    const TThing *Thing;
    uint64_t Id;
  };
  std::vector<THeld> Held;
  std::vector<std::pair<const TThing *, uint64_t>> Idle; // last is the one returned most recently
  TArm InitArm, ClearArm;

  explicit TPoolSlot(std::string AName) { Name = std::move(AName); }

  bool Alive() const override { return Raw != nullptr; }
  std::string State() override {
    std::string r = "idle " + std::to_string(Raw->IdleCount()) + " held";
    for (const THeld &h : Held) r += " " + std::to_string(h.Id);
    return r + (IsShutdown ? " shut down" : "");
  }
  void Resync() override {
    // What the handlers did to the idle objects is not foreseen: the count is read back, identities forgotten.
    Idle.assign(size_t(Raw->IdleCount()), {nullptr, 0});
    for (auto it = Held.begin(); it != Held.end();)
      it = it->Ref ? it + 1 : Held.erase(it);
  }
  void Check(bool AExact) override {
    RULE(Raw->IdleCount() <= std::max(Max, 0), Name + ": more idle objects than the pool keeps");
    if (AExact) RULE(Raw->IdleCount() == int32_t(Idle.size()), Name + ": the pool keeps another number of objects");
    if (IsShutdown) RULE(Raw->IdleCount() == 0, Name + ": a pool that was shut down keeps objects");
    for (const THeld &h : Held) RULE(ThingAlive(h.Thing, h.Id), Name + ": the program holds a freed object");
    for (const auto &[t, id] : Idle)
      if (t) RULE(ThingAlive(t, id), Name + ": the pool keeps a freed object");
  }
  void Forget() override {}

  // -- Handlers

  void ThingDeed(TDeed ADeed, bool AInit) {
    Act(Flags, ADeed, [&] {
      switch (ADeed) {
      case TDeed::ReadBack:
        if (Raw) Raw->IdleCount();
        break;
      case TDeed::RemoveOther:
        // The program lets go of another object it holds (which goes back to the pool meanwhile).
        for (THeld &h : Held)
          if (h.Ref) {
            Flags.Changed = true;
            ZRPtr<IInterface> drop = std::move(h.Ref);
            drop.Reset();
            break;
          }
        break;
      case TDeed::DropOwner:
        // The owner shuts the pool down and lets go of it.
        if (!gShared && Pool) {
          Flags.Changed = true;
          IsShutdown = true;
          ZRPtr<TThingPool> drop = std::move(Pool);
          Raw = nullptr; // the pool lives on while objects hold it; the slot no longer uses it
          drop->Shutdown();
        }
        break;
      case TDeed::AddEntry:
        if (Raw && Pool && !IsShutdown) {
          Flags.Changed = true;
          ZRPtr<TThingPool> hold(Raw);
          ZRPtr<IInterface> got = hold->GetThing();
          TLeaveAllocationsAlone own;
          Held.push_back({got, static_cast<const TThing *>(dynamic_cast<TThing *>(got.Get())), 0});
          Held.back().Id = static_cast<const TThing *>(Held.back().Thing)->Id;
        }
        break;
      case TDeed::Reenter:
        if (Raw && Pool && !AInit) {
          Flags.Changed = true;
          ZRPtr<TThingPool> hold(Raw);
          ZRPtr<IInterface> got = hold->Acquire(In().Bool());
          if (got) {
            TLeaveAllocationsAlone own;
            const TThing *t = dynamic_cast<TThing *>(got.Get());
            Held.push_back({got, t, t->Id});
          }
        }
        break;
      case TDeed::Raise: RaiseDeed();
      default: break;
      }
    });
  }

  void Create(TChoices &AIn) {
    const int heap = AIn.Pick(5);
    Max = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 5);
    if (Max > 5000) Max = AIn.Bool() ? 5000 : Max; // a limit past the room reserved at creation
    TTrail::Note(Name + " = new pool (heap " + std::to_string(heap) + ", max " + std::to_string(Max) + ")");
    ZRPtr<IZRHeap> h = heap == 0 ? nullptr : heap == 1 ? CreateZRHeap(4096) : GetDefaultZRHeap();
    TThingPool *made = nullptr;
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { made = new TThingPool(h, Max, this); });
    if (!h) RULE(r.Raised, "a pool took a nil heap");
    if (r.Raised) return;
    Pool = made;
    Raw = made;
    IsShutdown = false;
    Held.clear();
    Idle.clear();
  }

  void Step(TChoices &AIn) {
    if (!Raw) {
      Create(AIn);
      return;
    }
    TThingPool &pool = *Raw;
    auto nothing = [] {};
    switch (AIn.Pick(9)) {
    case 0: {
      // An object: the idle one returned last (set up again), or a new one.
      ZRPtr<IInterface> got;
      const bool reuse = !IsShutdown && !Idle.empty();
      const auto top = reuse ? Idle.back() : std::pair<const TThing *, uint64_t>{nullptr, 0};
      Do(AIn, *this, "GetThing", TExpect::Takes, [&] { got = pool.GetThing(); }, [&] {
        const TThing *t = dynamic_cast<TThing *>(got.Get());
        RULE(t != nullptr, Name + ": GetThing gave no object");
        if (!Flags.Changed && top.first) RULE(t == top.first && t->Id == top.second, Name + ": GetThing did not reuse the object returned last");
        if (!Flags.Changed && reuse) Idle.pop_back();
        Held.push_back({got, t, t->Id});
      });
      break;
    }
    case 1: {
      const bool reinit = AIn.Bool();
      ZRPtr<IInterface> got;
      const auto top = !IsShutdown && !Idle.empty() ? Idle.back() : std::pair<const TThing *, uint64_t>{nullptr, 0};
      Do(AIn, *this, std::string("Acquire(") + (reinit ? "set up" : "as it is") + ")", TExpect::Takes,
         [&] { got = pool.Acquire(reinit); }, [&] {
           if (IsShutdown || (Idle.empty() && !Flags.Changed)) RULE(!got, Name + ": Acquire gave an object it did not keep");
           if (!got) return;
           const TThing *t = dynamic_cast<TThing *>(got.Get());
           RULE(t != nullptr, Name + ": Acquire gave an object of another kind");
           if (!Flags.Changed && top.first) RULE(t == top.first, Name + ": Acquire did not give the object returned last");
           if (!Flags.Changed && !Idle.empty()) Idle.pop_back();
           Held.push_back({got, t, t->Id});
         });
      break;
    }
    case 2: {
      // The program lets go of an object: it goes back to the pool (idle) when there is room and the pool runs,
      // else it is freed.
      if (Held.empty()) break;
      const int k = AIn.Pick(int(Held.size()));
      THeld h = Held[size_t(k)];
      Held.erase(Held.begin() + k);
      int32_t refs = 0;
      if (h.Ref) {
        h.Ref->AddRef();
        refs = h.Ref->Release();
      }
      const bool last = refs == 1;
      const bool kept = !IsShutdown && int32_t(Idle.size()) < Max;
      Do(AIn, *this, "let go of object " + std::to_string(h.Id), TExpect::Takes, [&] { h.Ref.Reset(); }, [&] {
        if (!last || Flags.Changed) return;
        if (kept) {
          RULE(ThingAlive(h.Thing, h.Id), Name + ": an object the pool had room for was freed");
          Idle.push_back({h.Thing, h.Id});
        } else {
          RULE(!ThingAlive(h.Thing, h.Id), Name + ": an object the pool had no room for was kept");
        }
      });
      break;
    }
    case 3:
      Do(AIn, *this, "Release(nil)", TExpect::Refuses, [&] { pool.Release(static_cast<TZRInterfacedPoolObject *>(nullptr)); },
         nothing);
      break;
    case 4: {
      const std::vector<std::pair<const TThing *, uint64_t>> idle = Idle;
      Do(AIn, *this, "Shutdown", TExpect::Takes, [&] { pool.Shutdown(); }, [&] {
        IsShutdown = true;
        for (const auto &[t, id] : idle)
          if (t) RULE(!ThingAlive(t, id), Name + ": Shutdown kept an idle object");
        Idle.clear();
      });
      if (!IsShutdown && Raw) {
        IsShutdown = true; // a Shutdown that raised (a clearing handler) has shut the pool down all the same
        Resync();
      }
      break;
    }
    case 5:
      TTrail::Note(Name + ": arm a handler");
      (AIn.Bool() ? InitArm : ClearArm).Pick(AIn);
      break;
    case 6: {
      int32_t idle = -1;
      ZRPtr<IZRHeap> heap;
      Do(AIn, *this, "IdleCount, GetHeap, MaxCapacity", TExpect::Takes, [&] {
        idle = pool.IdleCount();
        heap = pool.GetHeap();
      }, [&] {
        RULE(heap != nullptr, Name + ": the pool has no heap");
        RULE(pool.MaxCapacity() == Max, Name + ": the pool's limit changed");
        RULE(ZRPtr<IZRInterfacePool>(static_cast<IZRInterfacePool *>(&pool)).As<IFuzzThingPool>().Get() != nullptr,
             Name + ": the pool does not answer for its interface");
        (void)idle;
      });
      break;
    }
    case 7:
      // An object made without a pool goes when its last reference does.
      {
        TTrail::Note(Name + ": an object without a pool");
        const TThing *t = nullptr;
        uint64_t id = 0;
        {
          ZRPtr<IInterface> own(static_cast<IInterface *>(TZRInterfacedPoolObject::Create<TThing>(nullptr, nullptr)));
          t = dynamic_cast<TThing *>(own.Get());
          id = t->Id;
        }
        RULE(!ThingAlive(t, id), "an object without a pool outlived its last reference");
      }
      break;
    default:
      Finish();
      break;
    }
  }

  // The owner lets go: everything the program holds, then the pool, shut down first.
  void Finish() {
    TTrail::Note(Name + ": let go of the pool");
    InitArm = ClearArm = TArm();
    for (THeld &h : Held) callfuzz::Run(0, [&] { h.Ref.Reset(); });
    Held.clear();
    if (Raw) callfuzz::Run(0, [&] { Raw->Shutdown(); });
    Pool = nullptr;
    Raw = nullptr;
    Idle.clear();
    IsShutdown = false;
  }
};

void TThing::InitPoolObject() {
  if (Slot) Slot->ThingDeed(Slot->InitArm.Take(), true);
}
void TThing::ClearPoolObject() {
  if (Slot) Slot->ThingDeed(Slot->ClearArm.Take(), false);
}

// ---- Memory blocks, their views and pools -----------------------------------------------------------------------

// A folder of the process's own for the blocks' files.
std::string gFileDir;

// The blocks of one memory pool (its own, on a private or the default heap, or the process-wide one), each with
// the bytes it shows: a heap block owns them, a view shows a slice of the block that owns them. The program keeps
// to the blocks' rule: a block that views show is not shrunk below their end, nor made a view itself.
class TMemSlot final : public TModelled {
public:
  ZRPtr<IZRMemPool> Pool;
  bool IsDefault = false;
  struct TBlock {
    ZRPtr<IZRMem> Mem;
    std::shared_ptr<std::vector<uint8_t>> Bytes; // the bytes of the block that owns them
    int32_t Offset = 0;                           // a view's first byte in them
    int32_t Size = 0;                             // a view's size (a heap block's is Bytes->size())
    bool View = false;
    int32_t Shown() const { return View ? Size : int32_t(Bytes->size()); }
  };
  std::vector<TBlock> Blocks;
  IZRMem *LastReturned = nullptr; // the block that went back to the pool last, when nothing else came and went

  explicit TMemSlot(std::string AName) { Name = std::move(AName); }

  bool Alive() const override { return Pool != nullptr; }
  TZRInterfacePool *PoolObject() const { return dynamic_cast<TZRInterfacePool *>(Pool.Get()); }
  // The blocks the program holds. (A refused GetZRMem(size) leaves the block it made idle in the pool, for reuse:
  // the pool's idle count is not part of what a refusal keeps.)
  std::string State() override {
    std::string r;
    for (const TBlock &b : Blocks) r += " " + Hex(b.Mem.Get()) + (b.View ? "v" : "h") + std::to_string(b.Mem->GetSize());
    return r;
  }
  void Resync() override {}
  void Check(bool) override {
    for (const TBlock &b : Blocks) {
      RULE(b.Mem->GetSize() == b.Shown(), Name + ": a block shows another size");
      const uint8_t *p = static_cast<const uint8_t *>(b.Mem->GetMemory());
      RULE(b.Shown() == 0 || p != nullptr, Name + ": a block with bytes has no memory");
      RULE(b.Mem->GetData() == b.Mem->GetMemory(), Name + ": GetData differs from GetMemory");
      const PCZRMemBuffer buffer = b.Mem->GetMemBuffer();
      RULE(buffer->FData == b.Mem->GetMemory() && buffer->FSize == uint64_t(b.Shown()),
           Name + ": the buffer descriptor differs from the block");
      for (int32_t k = 0; k < b.Shown(); ++k)
        RULE(p[k] == (*b.Bytes)[size_t(b.Offset + k)], Name + ": a block shows other bytes");
      auto *mem = dynamic_cast<TZRMem *>(b.Mem.Get());
      RULE(mem && (mem->MemType() == mtMappedMem) == b.View, Name + ": a block is of another kind");
    }
  }
  void Forget() override {}

  // The end of the views (of the program's blocks) onto ABytes: a block that owns them keeps at least that size.
  int32_t ViewsEnd(const std::shared_ptr<std::vector<uint8_t>> &ABytes) const {
    int32_t end = 0;
    for (const TBlock &b : Blocks)
      if (b.View && b.Bytes == ABytes) end = std::max(end, b.Offset + b.Size);
    return end;
  }
  bool Viewed(const TBlock &ABlock) const { return !ABlock.View && ViewsEnd(ABlock.Bytes) > 0; }

  void Create(TChoices &AIn) {
    const int how = AIn.Pick(4);
    const int32_t max = AIn.Chance(4) ? AIn.Int() : AIn.IntIn(0, 4);
    TTrail::Note(Name + " = memory pool (" + std::to_string(how) + ", max " + std::to_string(max) + ")");
    LastReturned = nullptr;
    IsDefault = how == 0;
    if (IsDefault) {
      Pool = GetDefaultZRMemPool();
      return;
    }
    ZRPtr<IZRHeap> heap = how == 1 ? nullptr : how == 2 ? CreateZRHeap(1024) : GetDefaultZRHeap();
    const TOutcome r = callfuzz::Run(AIn.FailAt(), [&] { Pool = CreateZRMemPool(heap, max); });
    if (!heap) RULE(r.Raised && !Pool, "a memory pool took a nil heap");
  }

  // A new empty heap block (of this pool, or through the functions that take a pool or none) with a given size.
  void NewBlock(TChoices &AIn) {
    const int how = AIn.Pick(4);
    const int32_t size = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 40);
    if (size > (1 << 20)) return;
    ZRPtr<IZRMem> got;
    IZRMem *const expected = LastReturned;
    Do(AIn, *this, "new block (" + std::to_string(how) + ", " + std::to_string(size) + ")",
       how == 3 && size < 0 ? TExpect::Refuses : TExpect::Takes,
       [&] {
         switch (how) {
         case 0: got = Pool->GetZRMem(); break;
         case 1: got = NewZRMemFromPool(IsDefault && AIn.Bool() ? nullptr : Pool); break;
         case 2: got = IsDefault ? NewZRMem() : Pool->GetZRMem(); break;
         default: got = Pool->GetZRMem(size); break;
         }
       },
       [&] {
         const int32_t shown = how == 3 ? size : 0;
         RULE(got && got->GetSize() == shown, Name + ": a new block has another size");
         RULE(got->GetPool() == Pool, Name + ": a new block belongs to another pool");
         if (how != 3 && expected) RULE(got.Get() == expected, Name + ": the pool did not give back the block returned last");
         RULE(shown > 0 || got->GetMemory() == nullptr, Name + ": an empty new block has memory");
         LastReturned = nullptr;
         TBlock b;
         b.Mem = got;
         b.Bytes = std::make_shared<std::vector<uint8_t>>(size_t(shown));
         if (shown > 0) memcpy(b.Bytes->data(), got->GetMemory(), size_t(shown)); // not cleared: as it is
         Blocks.push_back(b);
       });
  }

  void Step(TChoices &AIn) {
    if (!Pool) {
      Create(AIn);
      return;
    }
    const int nb = int(Blocks.size());
    auto pick = [&]() -> int { return nb > 0 ? AIn.Pick(nb) : -1; };
    switch (AIn.Pick(12)) {
    case 0:
      NewBlock(AIn);
      break;
    case 1: {
      // Resize a block: a heap block on its heap, a view within its source.
      const int k = pick();
      if (k < 0) break;
      TBlock &b = Blocks[size_t(k)];
      const int32_t size = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 48);
      if (size > (1 << 20)) break;
      if (!b.View && size < ViewsEnd(b.Bytes)) break; // the views onto it go first (the caller's rule)
      const bool refused = size != b.Shown() && (size < 0 || (b.View && int64_t(b.Offset) + size > int64_t(b.Bytes->size())));
      Do(AIn, *this, "SetSize(" + Hex(b.Mem.Get()) + ", " + std::to_string(size) + ")", RefusedIf(refused),
         [&] { b.Mem->SetSize(size); }, [&] {
           if (b.View) {
             b.Size = size;
           } else if (size != b.Shown()) {
             const size_t old = b.Bytes->size();
             b.Bytes->resize(size_t(size));
             // Added bytes are not cleared: the model takes them as they are.
             if (size_t(size) > old) memcpy(b.Bytes->data() + old, static_cast<uint8_t *>(b.Mem->GetMemory()) + old, size_t(size) - old);
           }
         });
      break;
    }
    case 2: {
      // The caller writes into a block's memory (a view writes into the bytes it shows).
      const int k = pick();
      if (k < 0 || Blocks[size_t(k)].Shown() == 0) break;
      TBlock &b = Blocks[size_t(k)];
      const uint8_t v = AIn.Byte();
      TTrail::Note(Name + ": write into " + Hex(b.Mem.Get()));
      uint8_t *p = static_cast<uint8_t *>(b.Mem->GetMemory());
      for (int32_t i = 0; i < b.Shown(); ++i) p[i] = (*b.Bytes)[size_t(b.Offset + i)] = uint8_t(v + i);
      break;
    }
    case 3:
    case 4: {
      // A block becomes a view of another block (or of a view, which shows the same bytes), or a new view is made.
      const bool fresh = AIn.Bool();
      const int k = fresh ? -1 : pick();
      if (!fresh && (k < 0 || Viewed(Blocks[size_t(k)]))) break; // a block that views show keeps its bytes
      const int src = AIn.Chance(8) ? -1 : pick();
      const int32_t off = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 24), count = AIn.Chance(5) ? AIn.Int() : AIn.IntIn(0, 24);
      const TBlock *source = src >= 0 ? &Blocks[size_t(src)] : nullptr;
      bool refused = !source || off < 0 || count < 0 || int64_t(off) + count > source->Shown();
      // A block cannot show its own bytes.
      if (!refused && k >= 0 && source->Bytes == Blocks[size_t(k)].Bytes && !Blocks[size_t(k)].View) refused = true;
      ZRPtr<IZRMem> made;
      Do(AIn, *this,
         std::string(fresh ? "NewMappedZRMem(" : "Map(" + Hex(Blocks[size_t(k)].Mem.Get()) + ", ") +
             (source ? Hex(source->Mem.Get()) : std::string("nil")) + ", " + std::to_string(off) + ", " + std::to_string(count) + ")",
         RefusedIf(refused),
         [&] {
           if (fresh)
             made = NewMappedZRMem(source ? source->Mem : nullptr, off, count);
           else
             Blocks[size_t(k)].Mem->Map(source ? source->Mem : nullptr, off, count);
         },
         [&] {
           TBlock v;
           v.Mem = fresh ? made : Blocks[size_t(k)].Mem;
           v.Bytes = source->Bytes;
           v.Offset = source->Offset + off;
           v.Size = count;
           v.View = true;
           if (fresh) {
             RULE(made->GetPool() == source->Mem->GetPool(), Name + ": a new view belongs to another pool");
             Blocks.push_back(v);
           } else {
             Blocks[size_t(k)] = v;
           }
           LastReturned = nullptr;
         });
      break;
    }
    case 5: {
      // The image library's way in: the content replaced by given bytes (a nil block does nothing).
      const int k = AIn.Chance(8) ? -1 : pick();
      std::vector<uint8_t> data = AIn.Bytes(40);
      const bool nilData = AIn.Chance(8);
      const int32_t count = AIn.Chance(5) ? AIn.IntIn(-4, int32_t(data.size())) : int32_t(data.size());
      const bool callback = AIn.Bool();
      TBlock *b = k >= 0 ? &Blocks[size_t(k)] : nullptr;
      if (b && !b->View && std::max(count, 0) < ViewsEnd(b->Bytes)) break; // the caller's rule, as above
      const bool fits = !b || !b->View || (count >= 0 && int64_t(b->Offset) + count <= int64_t(b->Bytes->size()));
      const bool refused = !callback && b && ((nilData && count > 0) || count < 0 || !fits);
      Do(AIn, *this,
         std::string(callback ? "ZRMemWriteCallback(" : "CopyToZRMem(") + (b ? Hex(b->Mem.Get()) : std::string("nil")) +
             ", " + (nilData ? "nil" : "data") + ", " + std::to_string(count) + ")",
         RefusedIf(refused),
         [&] {
           if (callback)
             ZRMemWriteCallback(b ? b->Mem.Get() : nullptr, nilData ? nullptr : data.data(), count);
           else
             CopyToZRMem(b ? b->Mem : nullptr, nilData ? nullptr : data.data(), count);
         },
         [&] {
           if (!b || (nilData && count > 0)) return; // nothing, or ignored by the callback
           const int32_t n = std::max(count, 0);
           if (callback && !fits) {
             // A view that cannot take the bytes is emptied.
             b->Size = 0;
             return;
           }
           if (b->View)
             b->Size = n;
           else
             b->Bytes->resize(size_t(n));
           for (int32_t i = 0; i < n; ++i) (*b->Bytes)[size_t(b->Offset + i)] = data[size_t(i)];
         });
      break;
    }
    case 6: {
      // The program lets go of a block: it goes back to its pool when nothing else holds it.
      const int k = pick();
      if (k < 0) break;
      TBlock b = Blocks[size_t(k)];
      Blocks.erase(Blocks.begin() + k);
      int32_t refs = 0;
      b.Mem->AddRef();
      refs = b.Mem->Release();
      IZRMem *const raw = b.Mem.Get();
      TZRInterfacePool *pool = dynamic_cast<TZRInterfacePool *>(b.Mem->GetPool().Get());
      const bool own = pool == PoolObject();
      const int32_t idleBefore = own ? pool->IdleCount() : -1;
      Do(AIn, *this, "let go of " + Hex(raw), TExpect::Takes, [&] { b.Mem.Reset(); }, [&] {
        LastReturned = nullptr;
        if (!own || refs != 1 || b.View || IsDefault) return;
        if (PoolObject()->IdleCount() == idleBefore + 1) LastReturned = raw;
      });
      break;
    }
    case 7:
    case 8: {
      // A block to and from a file of the process's folder.
      const int k = pick();
      if (k < 0 || gFileDir.empty()) break;
      TBlock &b = Blocks[size_t(k)];
      static const char *const names[] = {"a", "b", "missing/c"};
      const std::string file = gFileDir + "/" + names[AIn.Pick(3)];
      if (AIn.Bool()) {
        const bool refused = file.find("missing") != std::string::npos;
        Do(AIn, *this, "SaveToFile(" + Hex(b.Mem.Get()) + ", " + file + ")", RefusedIf(refused),
           [&] { b.Mem->SaveToFile(file); }, [] {});
      } else {
        if (Viewed(b)) break; // loading replaces the bytes the views show
        std::vector<uint8_t> content;
        bool exists = false;
        if (FILE *f = std::fopen(file.c_str(), "rb")) {
          exists = true;
          int c;
          while ((c = std::fgetc(f)) != EOF) content.push_back(uint8_t(c));
          std::fclose(f);
        }
        const bool fits = !b.View || int64_t(b.Offset) + int64_t(content.size()) <= int64_t(b.Bytes->size());
        Do(AIn, *this, "LoadFromFile(" + Hex(b.Mem.Get()) + ", " + file + ")", RefusedIf(!exists || !fits),
           [&] { b.Mem->LoadFromFile(file); }, [&] {
             if (b.View)
               b.Size = int32_t(content.size());
             else
               b.Bytes->assign(content.begin(), content.end());
             for (size_t i = 0; i < content.size(); ++i) (*b.Bytes)[size_t(b.Offset) + i] = content[i];
           });
      }
      break;
    }
    case 9:
      if (!IsDefault) {
        TZRInterfacePool *pool = PoolObject();
        Do(AIn, *this, "Shutdown", TExpect::Takes, [&] { pool->Shutdown(); }, [&] {
          RULE(pool->IdleCount() == 0, Name + ": a shut down pool keeps blocks");
          LastReturned = nullptr;
        });
      }
      break;
    case 10: {
      // The pool's own look at itself.
      ZRPtr<IZRHeap> heap;
      Do(AIn, *this, "GetHeap", TExpect::Takes, [&] { heap = Pool->GetHeap(); },
         [&] { RULE(heap != nullptr, Name + ": a memory pool has no heap"); });
      break;
    }
    default:
      Finish();
      break;
    }
  }

  // Lets go of every block, and of the pool (an own one shut down first, so that its idle blocks go).
  void Finish() {
    TTrail::Note(Name + ": let go of the blocks and the pool");
    Blocks.clear();
    if (Pool && !IsDefault) PoolObject()->Shutdown();
    Pool = nullptr;
    LastReturned = nullptr;
  }
};

} // namespace lists_fuzz

// ---- The program --------------------------------------------------------------------------------------------------

namespace {

struct TScene {
  lists_fuzz::TListSlot<std::string> Strings1{"strings 1"}, Strings2{"strings 2"};
  lists_fuzz::TListSlot<lists_fuzz::TObj *> Objects1{"objects 1"}, Objects2{"objects 2"};
  lists_fuzz::TKeyedSlot<std::string, int, false> Keyed1{"keyed 1"}, Keyed2{"keyed 2"};
  lists_fuzz::TKeyedSlot<int, lists_fuzz::TObj *, false> KeyedObjects1{"keyed objects 1"}, KeyedObjects2{"keyed objects 2"};
  lists_fuzz::TKeyedSlot<int64_t, std::string, true> Sorted1{"sorted 1"}, Sorted2{"sorted 2"};
  lists_fuzz::THeapSlot Heap1{"heap 1"}, Heap2{"heap 2"};
  lists_fuzz::TPoolSlot Pool1{"pool 1"}, Pool2{"pool 2"};
  lists_fuzz::TMemSlot Mem1{"blocks 1"}, Mem2{"blocks 2"};

  TScene() {
    Keyed1.Other = &Keyed2;
    Keyed2.Other = &Keyed1;
    KeyedObjects1.Other = &KeyedObjects2;
    KeyedObjects2.Other = &KeyedObjects1;
    Sorted1.Other = &Sorted2;
    Sorted2.Other = &Sorted1;
  }
  void Step(callfuzz::TChoices &AIn) {
    if (AIn.Chance(48)) {
      Threads(AIn);
      return;
    }
    switch (AIn.Pick(16)) {
    case 0: Strings1.Step(AIn); break;
    case 1: Strings2.Step(AIn); break;
    case 2: Objects1.Step(AIn); break;
    case 3: Objects2.Step(AIn); break;
    case 4: Keyed1.Step(AIn); break;
    case 5: Keyed2.Step(AIn); break;
    case 6: KeyedObjects1.Step(AIn); break;
    case 7: KeyedObjects2.Step(AIn); break;
    case 8: Sorted1.Step(AIn); break;
    case 9: Sorted2.Step(AIn); break;
    case 10: Heap1.Step(AIn); break;
    case 11: Heap2.Step(AIn); break;
    case 12: Pool1.Step(AIn); break;
    case 13: Pool2.Step(AIn); break;
    case 14: Mem1.Step(AIn); break;
    default: Mem2.Step(AIn); break;
    }
  }
  // The lists shared between the threads: each call and its model step under the list's lock, as callers that
  // share a list bracket what they do with it.
  template <class Slot> static void LockedStep(Slot &ASlot, callfuzz::TChoices &AIn) {
    if (!ASlot.Raw) return;
    auto *list = ASlot.Raw;
    list->Lock();
    struct TUnlock {
      decltype(list) L;
      ~TUnlock() { L->Unlock(); }
    } unlock{list};
    ASlot.Step(AIn);
  }
  void SharedStep(callfuzz::TChoices &AIn) {
    switch (AIn.Pick(4)) {
    case 0: LockedStep(Strings1, AIn); break;
    case 1: LockedStep(Keyed1, AIn); break;
    case 2: LockedStep(Sorted1, AIn); break;
    default: LockedStep(Strings2, AIn); break;
    }
  }
  // A second thread runs calls of its own on the shared lists while this one does.
  void Threads(callfuzz::TChoices &AIn) {
    if (!Strings1.Raw && !Keyed1.Raw && !Sorted1.Raw && !Strings2.Raw) return;
    const int steps = 1 + AIn.Pick(24);
    callfuzz::TChoices second = AIn.Split(16 + AIn.Byte());
    callfuzz::TTrail::Note("a second thread starts");
    // Each thread holds the shared lists, so neither sees one go while the other works on it.
    ZRPtr<TZRList<std::string>> s1 = Strings1.List, s2 = Strings2.List;
    ZRPtr<TZRBaseList<std::string, int>> k1 = Keyed1.List;
    ZRPtr<TZRBaseList<int64_t, std::string>> o1 = Sorted1.List;
    lists_fuzz::gShared = true;
    {
      callfuzz::TSecondThread thread([&] {
        lists_fuzz::tIn = &second;
        for (int k = 0; k < steps && second.More(); ++k) SharedStep(second);
      });
      for (int k = 0; k < steps && AIn.More(); ++k) SharedStep(AIn);
      thread.Join();
    }
    lists_fuzz::gShared = false;
    callfuzz::TTrail::Note("the second thread ended");
  }

  void Finish() {
    Strings1.Finish();
    Strings2.Finish();
    Objects1.Finish();
    Objects2.Finish();
    Keyed1.Finish();
    Keyed2.Finish();
    KeyedObjects1.Finish();
    KeyedObjects2.Finish();
    Sorted1.Finish();
    Sorted2.Finish();
    if (Heap1.Heap) Heap1.Finish();
    if (Heap2.Heap) Heap2.Finish();
    Pool1.Finish();
    Pool2.Finish();
    Mem1.Finish();
    Mem2.Finish();
  }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SetHeapFailureProc(&lists_fuzz::OnHeapFailure);
  char dir[] = "/tmp/korvane-calls-lists-XXXXXX";
  if (mkdtemp(dir)) lists_fuzz::gFileDir = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  callfuzz::TTrail::Clear();
  callfuzz::TChoices in(AData, ASize);
  lists_fuzz::tIn = &in;
  {
    TScene scene;
    int steps = 0;
    while (in.More() && ++steps < 2000) scene.Step(in);
    scene.Finish();
  }
  lists_fuzz::FreeLooseObjects();
  return 0;
}
