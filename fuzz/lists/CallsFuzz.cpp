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
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/calls/CallFuzz.h"
#include "fuzz/lists/CallsFrame.h"
#include "fuzz/lists/KeyedSlot.h"
#include "fuzz/lists/ListSlot.h"
#include "fuzz/lists/StoreSlots.h"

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
    Strings1.Other = &Strings2;
    Strings2.Other = &Strings1;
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
  // One step of a thread on the shared pool: an object taken (new, or the idle one returned last) or let go of.
  static void PoolStep(callfuzz::TChoices &AIn, lists_fuzz::TThingPool *APool, std::vector<ZRPtr<IInterface>> &AMine) {
    if (!APool) return;
    if (AMine.empty() || AIn.Bool()) {
      ZRPtr<IInterface> got = AIn.Bool() ? APool->GetThing() : APool->Acquire(AIn.Bool());
      if (got) AMine.push_back(std::move(got));
    } else {
      AMine.erase(AMine.begin() + AIn.Pick(int(AMine.size())));
    }
  }
  // A second thread runs calls of its own on the shared lists and pool while this one does.
  void Threads(callfuzz::TChoices &AIn) {
    if (!Strings1.Raw && !Keyed1.Raw && !Sorted1.Raw && !Strings2.Raw && !Pool1.Raw) return;
    const int steps = 1 + AIn.Pick(24);
    callfuzz::TChoices second = AIn.Split(16 + AIn.Byte());
    callfuzz::TTrail::Note("a second thread starts");
    // Each thread holds the shared lists, so neither sees one go while the other works on it.
    ZRPtr<TZRList<std::string>> s1 = Strings1.List, s2 = Strings2.List;
    ZRPtr<TZRBaseList<std::string, int>> k1 = Keyed1.List;
    ZRPtr<TZRBaseList<int64_t, std::string>> o1 = Sorted1.List;
    // The pool: both threads take objects from it and let go of them, unmodelled (its handlers quiet meanwhile);
    // afterwards its model is read back.
    ZRPtr<lists_fuzz::TThingPool> pool = Pool1.IsShutdown ? nullptr : Pool1.Pool;
    const lists_fuzz::TArm init = std::exchange(Pool1.InitArm, lists_fuzz::TArm());
    const lists_fuzz::TArm clear = std::exchange(Pool1.ClearArm, lists_fuzz::TArm());
    lists_fuzz::gShared = true;
    {
      callfuzz::TSecondThread thread([&] {
        lists_fuzz::tIn = &second;
        std::vector<ZRPtr<IInterface>> mine;
        for (int k = 0; k < steps && second.More(); ++k) {
          SharedStep(second);
          PoolStep(second, pool.Get(), mine);
        }
      });
      std::vector<ZRPtr<IInterface>> mine;
      for (int k = 0; k < steps && AIn.More(); ++k) {
        SharedStep(AIn);
        PoolStep(AIn, pool.Get(), mine);
      }
      thread.Join();
    }
    lists_fuzz::gShared = false;
    Pool1.InitArm = init;
    Pool1.ClearArm = clear;
    if (pool) {
      Pool1.Resync();
      RULE(pool->IdleCount() <= std::max(Pool1.Max, 0), "the shared pool keeps more idle objects than its limit");
    }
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
  if (mkdtemp(dir)) {
    lists_fuzz::gFileDir = dir;
    std::atexit([] { lists_fuzz::RemoveFileDir(); });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  callfuzz::TTrail::Clear();
  callfuzz::ResetBudget();
  callfuzz::TChoices in(AData, ASize);
  lists_fuzz::tIn = &in;
  lists_fuzz::EmptyFileDir();
  {
    TScene scene;
    int steps = 0;
    while (in.More() && ++steps < 2000) scene.Step(in);
    scene.Finish();
  }
  lists_fuzz::FreeLooseObjects();
  return 0;
}
