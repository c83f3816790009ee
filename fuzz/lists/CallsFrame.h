// The frame of the lists' call fuzzer: the handlers' deeds as the input arms them, the objects a caller gives the
// owning lists, the elements the calls are given, and the one call that every unit's calls go through (its failed
// allocation, its expected refusal, its checks before and after). See CallsFuzz.cpp.
#pragma once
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
using callfuzz::TOwnAllocations;
using callfuzz::TOutcome;
using callfuzz::TTrail;

#define RULE(ACond, AWhat) CALLFUZZ_RULE(ACond, AWhat)

// ---- What the handlers reach ---------------------------------------------------------------------------------

// The choices of the thread that runs (a handler reads its own from there).
inline thread_local TChoices *tIn = nullptr;
inline TChoices &In() { return *tIn; }

// While a second thread runs, the handlers leave the scene's references alone (the two threads share them).
inline std::atomic<bool> gShared{false};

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
    TOwnAllocations own;
    TTrail::Note(std::string("  a handler: ") + callfuzz::DeedName(ADeed));
  }
  try {
    ABody();
  } catch (...) {
    AFlags.Raised = true;
    throw;
  }
}

[[noreturn]] inline void RaiseDeed() { throw Exception("a handler raised"); }

inline std::string Hex(const void *APtr) {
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
inline std::mutex gObjLock;
inline std::map<TObj *, uint64_t> gLiveObjs;
inline uint64_t gObjsMade = 0;
inline bool ObjAlive(TObj *AObject, uint64_t AId) {
  std::lock_guard g(gObjLock);
  auto it = gLiveObjs.find(AObject);
  return it != gLiveObjs.end() && it->second == AId;
}

// A caller's object in an owning list; its destructor acts on the list that frees it.
struct TObj {
  std::atomic<IObjOwner *> Owner{nullptr}; // the owning list that holds it (nil: the program's own)
  uint64_t Id = 0;
  TObj() {
    TOwnAllocations own;
    std::lock_guard g(gObjLock);
    Id = ++gObjsMade;
    gLiveObjs[this] = Id;
  }
  ~TObj() noexcept(false) {
    {
      TOwnAllocations own;
      std::lock_guard g(gObjLock);
      auto it = gLiveObjs.find(this);
      RULE(it != gLiveObjs.end() && it->second == Id, "an object was destroyed twice");
      gLiveObjs.erase(it);
    }
    if (IObjOwner *owner = Owner.load()) owner->DestructorDeed(this);
  }
};

// The objects no list owns, freed at the end of the input.
inline void FreeLooseObjects() {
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
inline const char *const kLong = "a text far too long to live inside the string object, so copying it allocates";
// An item's text: a short one mostly; now and then one of thousands of characters, up to what the input may
// still make (equal ones differ from each other only at their end).
inline std::string Text(TChoices &AIn) {
  if (AIn.Chance(16)) {
    const size_t n = 512 + AIn.U16() % 4096;
    if (callfuzz::Afford(n)) return std::string(n, 'x') + char('a' + AIn.Byte() % 3);
  }
  return AIn.Word({"a", "b", "c", "d", "e", "f", "", kLong, "b"});
}
inline int32_t Number(TChoices &AIn) { return AIn.IntIn(-3, 9); }
inline int64_t Key64(TChoices &AIn) { return AIn.Chance(8) ? AIn.Int64() : int64_t(AIn.IntIn(-3, 9)); }
// An index into a list of ACount: mostly inside, sometimes at or past an end.
inline int32_t Index(TChoices &AIn, int32_t ACount) {
  switch (AIn.Byte() % 8) {
  case 0: return AIn.Int();
  case 1: return ACount;
  case 2: return -1;
  default: return ACount > 0 ? AIn.Pick(ACount) : 0;
  }
}
inline int32_t Count(TChoices &AIn, int32_t AMax) {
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
  // A handler changed the unit during a call that raised: what the call declared it would add and is in the
  // unit now counts as added, before the ledger is checked.
  virtual void Settle() {}
};

// What the model expects of a call (callfuzz::TExpect): that it completes, that it is refused (it raises and
// changes nothing), either (a call whose answer the model does not foresee, a conversion that may fail), or that
// it stops part way, leaving what the model's steps leave (the adds before a duplicate).
using callfuzz::RefusedIf;
using callfuzz::TExpect;

// One call on AUnit: ACall makes it (its Nth allocation failing, as the input picks), AThen checks its answer
// and steps the model when it completed (AExact: the model's sequence is then exactly the unit's). Answers
// whether the call completed.
template <class Call, class Then>
inline bool Do(TChoices &AIn, TModelled &AUnit, const std::string &AName, TExpect AExpect, Call &&ACall, Then &&AThen,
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
      AUnit.Settle();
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
inline void CheckReportedFreed(std::vector<std::pair<TObj *, uint64_t>> &AReported, const L &ALedger,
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
    TOwnAllocations own;
    return new TObj();
  }
}

} // namespace lists_fuzz
