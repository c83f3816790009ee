// Every operation that changes a list, with each of its allocations failing in turn: a failed operation
// leaves the list as it was (items, capacity, nothing reported to the hooks), and the run that completes
// gives what a run without failures gives. AddRange and AddRanges too: a failure half way takes back what
// they had added (only a duplicate keeps the entries added before it). Under AddressSanitizer nothing a
// failed run made leaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "tests/AllocFailure.h"

namespace list_failure_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TFailNthAllocation;

// Texts beyond the short-string buffer, so that every copy of an item allocates.
std::string Long(char AFirst) { return std::string(1, AFirst) + std::string(31, '.'); }

// A list whose hook records the first letter of each item it is told of, in room reserved beforehand, so
// that the hook itself allocates nothing.
class TList : public TZRList<std::string> {
public:
  TList() { Removed.reserve(64); }
  std::string Removed;
  using TZRList<std::string>::SetCount;
  using TZRList<std::string>::SetCapacity;

protected:
  void ItemRemoved(const std::string &AItem) override { Removed.push_back(AItem.empty() ? '-' : AItem[0]); }
};

std::string State(TList &AList) {
  std::string r;
  for (const std::string &s : AList.GetItems()) r += s.empty() ? '-' : s[0];
  return r + " capacity " + std::to_string(AList.Capacity()) + " told " + AList.Removed;
}

// [a, b, c, d] at capacity 4, so that adding grows the storage.
ZRPtr<TList> Abcd() {
  ZRPtr<TList> l(new TList());
  for (char c : {'a', 'b', 'c', 'd'}) l->Add(Long(c));
  return l;
}

// Eight items in no order, so that a sort partitions more than once.
ZRPtr<TList> Scrambled() {
  ZRPtr<TList> l(new TList());
  for (char c : {'h', 'c', 'f', 'a', 'd', 'g', 'b', 'e'}) l->Add(Long(c));
  return l;
}

// Walks AOp through its allocations on one list (see ExpectFailedAllocationsChangeNothing) and compares the
// completed run with a run on a second list without failures.
template <class L, class Make, class Op, class St>
void WalkFailures(const std::string &AName, Make &&AMake, Op &&AOp, St &&AState) {
  SCOPED_TRACE(AName);
  auto reference = AMake();
  AOp(*reference);
  const std::string expected = AState(*reference);
  auto l = AMake();
  const std::string before = AState(*l);
  const uint64_t failures = ExpectFailedAllocationsChangeNothing([&] { AOp(*l); }, [&] { EXPECT_EQ(AState(*l), before); });
  EXPECT_EQ(AState(*l), expected);
  (void)failures;
}

// One operation of a table; the loops of a test stop at its first failure, so each row is a test of its own.
template <class L> struct TOpRow {
  const char *Name;
  std::function<void(L &)> Op;
  std::function<ZRPtr<L>()> Make = nullptr; // the list to work on, when not the table's usual one
};
template <class L> std::ostream &operator<<(std::ostream &AOut, const TOpRow<L> &ARow) { return AOut << ARow.Name; }
template <class Row> std::string RowName(const ::testing::TestParamInfo<Row> &AInfo) {
  std::string r;
  for (char c : std::string(AInfo.param.Name)) r += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return r;
}

using TListRow = TOpRow<TList>;
class ListFailures : public ::testing::TestWithParam<TListRow> {};

TEST_P(ListFailures, ChangeNothing) {
  const TListRow &r = GetParam();
  WalkFailures<TList>(r.Name, r.Make ? r.Make : Abcd, r.Op, State);
}

INSTANTIATE_TEST_SUITE_P(
    SingleTypeList, ListFailures,
    ::testing::Values(
        TListRow{"Add", [](TList &l) { l.Add(Long('x')); }},
        TListRow{"AddIfNotExists", [](TList &l) { l.AddIfNotExists(Long('x')); }},
        TListRow{"Insert", [](TList &l) { l.Insert(2, Long('x')); }},
        TListRow{"AddRange", [](TList &l) { l.AddRange({Long('w'), Long('x'), Long('y'), Long('z'), Long('v')}); }},
        TListRow{"AddRange of its own storage", [](TList &l) { l.AddRange(l.List()); }},
        TListRow{"SetItem", [](TList &l) { l.SetItem(1, Long('x')); }},
        TListRow{"SetItems shorter", [](TList &l) { l.SetItems({Long('x'), Long('y')}); }},
        TListRow{"SetItems longer", [](TList &l) { l.SetItems({Long('x'), Long('y'), Long('z'), Long('u'), Long('v')}); }},
        TListRow{"SetItems of its own storage", [](TList &l) { l.SetItems(l.List()); }},
        TListRow{"Delete", [](TList &l) { l.Delete(1); }},
        TListRow{"Delete range", [](TList &l) { l.Delete(1, 2); }},
        TListRow{"Remove", [](TList &l) { l.Remove(Long('c')); }},
        TListRow{"Clear", [](TList &l) { l.Clear(); }},
        TListRow{"Move", [](TList &l) { l.Move(0, 3); }},
        TListRow{"Extract", [](TList &l) { l.Extract(1); }},
        TListRow{"TryExtractLast", [](TList &l) { std::string s; l.TryExtractLast(s); }},
        TListRow{"ExtractItems", [](TList &l) { l.ExtractItems(); }},
        TListRow{"ExtractItems while the storage is shared", [](TList &l) { auto kept = l.List(); l.ExtractItems(); }},
        TListRow{"AsArray while the storage is shared", [](TList &l) { auto kept = l.List(); l.AsArray(); },
                 [] {
                   ZRPtr<TList> l = Abcd();
                   l->SetCapacity(6); // room that AsArray trims
                   return l;
                 }},
        TListRow{"SetCount up", [](TList &l) { l.SetCount(6); }},
        TListRow{"SetCount down", [](TList &l) { l.SetCount(1); }},
        TListRow{"SetCapacity", [](TList &l) { l.SetCapacity(9); }},
        TListRow{"Sort with a comparison",
                 [](TList &l) { l.Sort([](const std::string &a, const std::string &b) { return b.compare(a); }); },
                 Scrambled},
        TListRow{"Sort with the default order", [](TList &l) { l.Sort(TComparison<std::string>()); }, Scrambled}),
    RowName<TListRow>);

// The string lists convert every text before they change anything. (The texts are ASCII: the code-page
// converter underneath turns a failure of its own into an unconverted text rather than an error.)
TEST(ListFailure, StringListSetters) {
  auto ansi = [] {
    ZRPtr<TZRStringList> l(new TZRStringList());
    l->SetItems({Long('a'), Long('b'), Long('c')});
    return l;
  };
  auto ansiState = [](TZRStringList &l) {
    std::string r;
    for (const std::string &s : l.GetItems()) r += s + ",";
    return r;
  };
  WalkFailures<TZRStringList>(
      "SetItemsFromText", ansi,
      [](TZRStringList &l) { l.SetItemsFromText({Long('x'), Long('y')}); }, ansiState);
  auto text = [] {
    ZRPtr<TZRTextList> l(new TZRTextList());
    l->SetItems({Long('a'), Long('b'), Long('c')});
    return l;
  };
  auto textState = [](TZRTextList &l) {
    std::string r;
    for (const std::string &s : l.GetItems()) r += s + ",";
    return r;
  };
  WalkFailures<TZRTextList>(
      "SetItemsFromAnsi", text, [](TZRTextList &l) { l.SetItemsFromAnsi({Long('x'), Long('y'), Long('z'), Long('w')}); },
      textState);
}

// ---- Keyed lists ---------------------------------------------------------------------------------------

class TKeyed : public TZRList<std::string, std::string> {
public:
  TKeyed() { Told.reserve(64); }
  std::string Told; // "k<letter>" and "o<letter>" for each key and object reported
  using TZRList<std::string, std::string>::SetCount;
  using TZRList<std::string, std::string>::SetCapacity;

protected:
  void KeyRemoved(const std::string &AItem) override { Tell('k', AItem); }
  void ObjectRemoved(const std::string &AObject) override { Tell('o', AObject); }

private:
  void Tell(char AWhat, const std::string &AText) {
    Told.push_back(AWhat);
    Told.push_back(AText.empty() ? '-' : AText[0]);
  }
};

std::string KeyedState(TKeyed &AList) {
  std::string r;
  for (int32_t i = 0; i < AList.Count(); ++i) {
    const std::string k = AList.GetItem(i), o = AList.GetObject(i);
    r += std::string(1, k.empty() ? '-' : k[0]) + (o.empty() ? '-' : o[0]) + " ";
  }
  return r + "capacity " + std::to_string(AList.Capacity()) + " told " + AList.Told;
}

// a=A, b=B, c=C, d=D at capacity 4.
ZRPtr<TKeyed> KeyedAbcd() {
  ZRPtr<TKeyed> l(new TKeyed());
  for (char c : {'a', 'b', 'c', 'd'}) l->AddObject(Long(c), Long(static_cast<char>(c - 'a' + 'A')));
  return l;
}

using TKeyedRow = TOpRow<TKeyed>;
using TEntry = TZRListItem<std::string, std::string>;
class KeyedListFailures : public ::testing::TestWithParam<TKeyedRow> {};

TEST_P(KeyedListFailures, ChangeNothing) {
  const TKeyedRow &r = GetParam();
  WalkFailures<TKeyed>(r.Name, r.Make ? r.Make : KeyedAbcd, r.Op, KeyedState);
}

INSTANTIATE_TEST_SUITE_P(
    KeyedList, KeyedListFailures,
    ::testing::Values(
        TKeyedRow{"AddObject", [](TKeyed &l) { l.AddObject(Long('x'), Long('X')); }},
        TKeyedRow{"AddObject without duplicates", [](TKeyed &l) { l.SetAllowDuplicates(false), l.AddObject(Long('x'), Long('X')); }},
        TKeyedRow{"Add", [](TKeyed &l) { l.Add(Long('x')); }},
        TKeyedRow{"AddRange", [](TKeyed &l) { l.AddRange({Long('x'), Long('y'), Long('z')}); }},
        TKeyedRow{"AddRanges", [](TKeyed &l) {
                    l.AddRanges({Long('x'), Long('y'), Long('z')}, {Long('X'), Long('Y'), Long('Z')});
                  }},
        TKeyedRow{"AddRanges of another list", [](TKeyed &l) {
                    ZRPtr<TKeyed> source = KeyedAbcd();
                    l.AddRanges(ZRPtr<IZRBaseList<std::string, std::string>>(source));
                  }},
        TKeyedRow{"AddRanges of itself", [](TKeyed &l) { l.AddRanges(ZRPtr<IZRBaseList<std::string, std::string>>(&l)); }},
        TKeyedRow{"InsertObject", [](TKeyed &l) { l.InsertObject(1, Long('x'), Long('X')); }},
        TKeyedRow{"Insert", [](TKeyed &l) { l.Insert(4, Long('x')); }},
        TKeyedRow{"SetItem", [](TKeyed &l) { l.SetItem(2, Long('x')); }},
        TKeyedRow{"SetObject", [](TKeyed &l) { l.SetObject(2, Long('X')); }},
        TKeyedRow{"SetObjectByItem present", [](TKeyed &l) { l.SetObjectByItem(Long('b'), Long('X')); }},
        TKeyedRow{"SetObjectByItem absent", [](TKeyed &l) { l.SetObjectByItem(Long('x'), Long('X')); }},
        TKeyedRow{"GetObjectByItem", [](TKeyed &l) { l.GetObjectByItem(Long('c')); }},
        TKeyedRow{"Delete", [](TKeyed &l) { l.Delete(1, 2); }},
        TKeyedRow{"Remove", [](TKeyed &l) { l.Remove(Long('b')); }},
        TKeyedRow{"RemoveObject", [](TKeyed &l) { l.RemoveObject(Long('C')); }},
        TKeyedRow{"Clear", [](TKeyed &l) { l.Clear(); }},
        TKeyedRow{"ExtractObject", [](TKeyed &l) { l.ExtractObject(0); }},
        TKeyedRow{"ExtractObjectByItem", [](TKeyed &l) { l.ExtractObjectByItem(Long('d')); }},
        TKeyedRow{"TryExtractObject", [](TKeyed &l) { std::string o; l.TryExtractObject(Long('a'), o); }},
        TKeyedRow{"TryExtractFirstObject", [](TKeyed &l) { std::string o; l.TryExtractFirstObject(o); }},
        TKeyedRow{"ExtractItems", [](TKeyed &l) { l.ExtractItems(); }},
        TKeyedRow{"ExtractObjects", [](TKeyed &l) { l.ExtractObjects(); }},
        TKeyedRow{"ExtractObjects of a range", [](TKeyed &l) { l.ExtractObjects(1, 2); }},
        TKeyedRow{"ExtractList while the storage is shared", [](TKeyed &l) { auto kept = l.GetList(); l.ExtractList(); },
                  [] {
                    ZRPtr<TKeyed> l = KeyedAbcd();
                    l->SetCapacity(7); // room that ExtractList trims
                    return l;
                  }},
        TKeyedRow{"Move", [](TKeyed &l) { l.Move(3, 0); }},
        TKeyedRow{"SetItems shorter", [](TKeyed &l) { l.SetItems({Long('x'), Long('y')}); }},
        TKeyedRow{"SetItems longer", [](TKeyed &l) { l.SetItems({Long('x'), Long('y'), Long('z'), Long('u'), Long('v')}); }},
        TKeyedRow{"SetCount up", [](TKeyed &l) { l.SetCount(5); }},
        TKeyedRow{"Sort by key",
                  [](TKeyed &l) { l.Sort([](const std::string &a, const std::string &b) { return b.compare(a); }); }},
        TKeyedRow{"Sort entries", [](TKeyed &l) { l.Sort(TComparison<TEntry>()); },
                  [] {
                    ZRPtr<TKeyed> l(new TKeyed()); // out of order, so that the sort moves entries
                    for (char c : {'d', 'b', 'a', 'c'}) l->AddObject(Long(c), Long(static_cast<char>(c - 'a' + 'A')));
                    return l;
                  }},
        TKeyedRow{"SortObjects", [](TKeyed &l) {
                    l.SortObjects([](const std::string &a, const std::string &b) { return b.compare(a); });
                  }}),
    RowName<TKeyedRow>);

// The sorted list and the object-owning lists.
TEST(ListFailure, SortedAndOwningLists) {
  using TSorted = TZRSortedList<int64_t, std::string>;
  auto sorted = [] {
    ZRPtr<TSorted> l(new TSorted());
    for (int k : {4, 1, 3, 2}) l->AddObject(k, Long(static_cast<char>('a' + k)));
    return l;
  };
  auto sortedState = [](TSorted &l) {
    std::string r;
    for (int32_t i = 0; i < l.Count(); ++i) r += std::to_string(l.GetItem(i)) + l.GetObject(i)[0] + " ";
    return r + std::to_string(l.Capacity());
  };
  const std::pair<const char *, std::function<void(TSorted &)>> sortedOps[] = {
      {"AddObject", [](TSorted &l) { l.AddObject(2, Long('x')); }},
      {"AddRanges", [](TSorted &l) { l.AddRanges({5, 0, 3}, {Long('x'), Long('y'), Long('z')}); }},
      {"Remove", [](TSorted &l) { l.Remove(3); }},
      {"SetObjectByItem", [](TSorted &l) { l.SetObjectByItem(7, Long('x')); }},
      {"ExtractObjectByItem", [](TSorted &l) { l.ExtractObjectByItem(1); }},
  };
  for (const auto &[name, op] : sortedOps) WalkFailures<TSorted>(name, sorted, op, sortedState);

  // Owning lists over objects that log their destruction (into room reserved beforehand).
  struct TObj {
    char Name;
    std::string *Log;
    ~TObj() { Log->push_back(Name); }
  };
  std::string freed;
  freed.reserve(256);
  using TOwning = TZRObjectList<TObj *>;
  auto owning = [&] {
    ZRPtr<TOwning> l(new TOwning(otOwner));
    for (char c : {'a', 'b', 'c'}) l->Add(new TObj{c, &freed});
    return l;
  };
  auto owningState = [&](TOwning &l) {
    std::string r;
    for (TObj *o : l.GetItems()) r += o->Name;
    return r + " freed " + freed;
  };
  const std::pair<const char *, std::function<void(TOwning &)>> owningOps[] = {
      {"SetItems", [&](TOwning &l) { l.SetItems({l.GetItem(2), l.GetItem(0)}); }},
      {"Delete", [](TOwning &l) { l.Delete(0, 2); }},
      {"Clear", [](TOwning &l) { l.Clear(); }},
      {"Remove", [](TOwning &l) { l.Remove(l.GetItem(1)); }},
  };
  for (const auto &row : owningOps) {
    const auto &op = row.second;
    freed.clear();
    SCOPED_TRACE(row.first);
    ZRPtr<TOwning> l = owning();
    const std::string before = owningState(*l);
    ExpectFailedAllocationsChangeNothing([&] { op(*l); }, [&] { EXPECT_EQ(owningState(*l), before); });
  }

  using TKeyedOwning = TZRObjectList<std::string, TObj *>;
  freed.clear();
  ZRPtr<TKeyedOwning> k(new TKeyedOwning(otOwner));
  k->AddObject(Long('a'), new TObj{'a', &freed});
  TObj *x = new TObj{'x', &freed};
  ExpectFailedAllocationsChangeNothing([&] { k->SetObjectByItem(Long('b'), x); },
                                       [&] {
                                         EXPECT_EQ(k->Count(), 1);
                                         EXPECT_EQ(freed, "");
                                       });
  EXPECT_EQ(k->GetObjectByItem(Long('b')), x);
}

// The last release of a list reports every item, also when the copy that Clear sets them aside in cannot
// be allocated: an owning list then still frees every object, in order, and the release does not raise.
TEST(ListFailure, ALastReleaseWithoutMemoryStillReportsEveryItem) {
  struct TObj {
    char Name;
    std::string *Log;
    ~TObj() { Log->push_back(Name); }
  };
  for (uint64_t n = 1; n <= 3; ++n) {
    std::string freed;
    freed.reserve(16);
    ZRPtr<TZRObjectList<TObj *>> owner(new TZRObjectList<TObj *>(otOwner));
    for (char c : {'a', 'b', 'c'}) owner->Add(new TObj{c, &freed});
    ZRPtr<TKeyed> keyed = KeyedAbcd();
    {
      TFailNthAllocation f(n);
      owner = nullptr;
      EXPECT_EQ(f.Hit(), n == 1);
    }
    EXPECT_EQ(freed, "abc");
    {
      TFailNthAllocation f(n);
      keyed = nullptr;
    }
  }
}

} // namespace list_failure_test
