// A nil at every public entry of the lists that takes an interface, an object or a procedure: each row
// either gives the nil its documented meaning or refuses it with a clear error before anything changes.
// (The program runs in the address-sanitizer tree too, where a nil that is used shows as a fault.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "tests/NilRows.h"

namespace list_nil_argument_test {
using nil_rows::RunRows;
using nil_rows::TRow;

// Reports its own destruction through a counter that the test holds, so a row can check how many
// objects an owning list freed.
class TCounted {
public:
  // The counter is borrowed, not owned: the destructor writes through it, so it must outlive every
  // object that points to it.
  explicit TCounted(int *AFreed) : FFreed(AFreed) {}
  ~TCounted() { ++*FFreed; }

private:
  int *FFreed;
};

using TKeyed = TZRList<std::string, int>;
using TEntry = TZRListItem<std::string, int>;

TEST(ListNilArguments, EveryEntryGivesANilItsMeaningOrRefusesIt) {
  // Each row names the entry, the kind of argument and a body that builds its own lists, so no
  // state passes from one row to the next.
  const std::vector<TRow> rows{
      {"TZRList<T> constructor", "comparer",
       [] {
         // The nil is typed so that it selects the comparer overload; the next row passes an empty
         // TEqualityComparison to reach the other one.
         ZRPtr<TZRList<std::string>> l(new TZRList<std::string>(ZRPtr<IEqualityComparer<std::string>>()));
         l->AddRange({"a", "b"});
         EXPECT_EQ(l->IndexOf("b"), 1); // the default equality
       }},
      {"TZRList<T> constructor", "comparison",
       [] {
         ZRPtr<TZRList<std::string>> l(new TZRList<std::string>(TEqualityComparison<std::string>()));
         l->AddRange({"a", "b"});
         EXPECT_EQ(l->IndexOf("b"), 1);
       }},
      {"TZRList<T>::Sort", "comparer / comparison",
       [] {
         ZRPtr<TZRList<int>> l(new TZRList<int>());
         l->AddRange({3, 1, 2});
         l->Sort(ZRPtr<IComparer<int>>());
         EXPECT_EQ(l->GetItems().ToVector(), (std::vector<int>{1, 2, 3}));
         // Puts the items out of order again; otherwise the second Sort would get a sorted list
         // and its check would pass even if it did nothing.
         l->SetItems({2, 3, 1});
         l->Sort(TComparison<int>());
         EXPECT_EQ(l->GetItems().ToVector(), (std::vector<int>{1, 2, 3}));
       }},
      {"TEqualityComparer / TComparer Construct", "function",
       [] {
         // A nil function gives an empty result here, not a comparer that would fail at its first
         // call.
         EXPECT_FALSE(TEqualityComparer<int>::Construct(nullptr));
         EXPECT_FALSE(TComparer<int>::Construct(nullptr));
       }},
      {"TZRObjectList<T*> Add, Delete, Clear", "object",
       [] {
         // Declared before the list, so it is still alive if the list frees an object while being
         // destroyed.
         int freed = 0;
         ZRPtr<TZRObjectList<TCounted *>> l(new TZRObjectList<TCounted *>(otOwner));
         l->Add(nullptr);
         l->Add(new TCounted(&freed));
         l->Add(nullptr);
         l->Delete(0); // a nil leaves and frees nothing
         l->Clear();
         // Of the three items added only one was an object, so the count is exactly 1. Clear is
         // called explicitly because the list is still alive at this check.
         EXPECT_EQ(freed, 1);
       }},
      {"TZRListEnumerator<T> constructor", "list",
       [] {
         int steps = 0;
         for ([[maybe_unused]] int x : TZRListEnumerator<int>(nullptr)) ++steps;
         for ([[maybe_unused]] int x : TZRListEnumerator<int>()) ++steps;
         EXPECT_EQ(steps, 0); // nothing to enumerate
       }},
      {"TZRList<K,V> / TZRObjectList<K,V> constructors", "key comparer",
       [] {
         ZRPtr<TKeyed> l(new TKeyed(ZRPtr<IEqualityComparer<std::string>>()));
         l->AddRanges({"a", "b"}, {1, 2});
         // The lookup goes by key, so it needs a working key equality: "b" is the second key and
         // answers its paired object, 2.
         EXPECT_EQ(l->GetObjectByItem("b"), 2);
         ZRPtr<TZRObjectList<std::string, TCounted *>> o(
             new TZRObjectList<std::string, TCounted *>(otOwner, ZRPtr<IEqualityComparer<std::string>>()));
         o->AddObject("x", nullptr);
         EXPECT_EQ(o->IndexOf("x"), 0);
         o->Clear(); // a nil object frees nothing
       }},
      {"TZRList<K,V>::Sort / SortObjects", "comparer / comparison",
       [] {
         ZRPtr<TKeyed> l(new TKeyed());
         // The repeated key makes the tie visible: (b,2), (a,3), (b,1) must become (a,3), (b,1),
         // (b,2). An order by keys alone could leave the objects as 3, 2, 1.
         l->AddRanges({"b", "a", "b"}, {2, 3, 1});
         l->Sort(ZRPtr<IComparer<TEntry>>()); // keys, then objects
         EXPECT_EQ(l->GetItems().ToVector(), (std::vector<std::string>{"a", "b", "b"}));
         EXPECT_EQ(l->GetObjects().ToVector(), (std::vector<int>{3, 1, 2}));
         // Ordering by object moves the keys along, to b, b, a, so the key sort that follows has
         // real work to do.
         l->SortObjects(ZRPtr<IComparer<int>>());
         EXPECT_EQ(l->GetObjects().ToVector(), (std::vector<int>{1, 2, 3}));
         // This comparison is given keys only, so just the keys are checked afterwards, not which
         // object comes first under the equal "b" keys.
         l->Sort(TComparison<std::string>());
         EXPECT_EQ(l->GetItems().ToVector(), (std::vector<std::string>{"a", "b", "b"}));
       }},
      {"TZRSortedList<K,V> constructor", "key comparer / comparison",
       [] {
         ZRPtr<TZRSortedList<int, int>> s(new TZRSortedList<int, int>(ZRPtr<IComparer<int>>()));
         // The keys go in descending, so 1, 3 can't be mere insertion order: the nil must have
         // given an ascending one.
         s->AddObject(3, 0);
         s->AddObject(1, 0);
         EXPECT_EQ(s->GetItems().ToVector(), (std::vector<int>{1, 3}));
         ZRPtr<TZRSortedList<int, int>> t(new TZRSortedList<int, int>(TComparison<int>()));
         t->AddObject(3, 0);
         t->AddObject(1, 0);
         EXPECT_EQ(t->GetItems().ToVector(), (std::vector<int>{1, 3}));
       }},
      {"keyed enumerators and views", "list",
       [] {
         int steps = 0;
         for ([[maybe_unused]] const TEntry &e : TZRListEnumerator<std::string, int>(nullptr)) ++steps;
         for ([[maybe_unused]] const std::string &k : TZRListKeys<std::string, int>(nullptr)) ++steps;
         for ([[maybe_unused]] int v : TZRListValues<std::string, int>(nullptr)) ++steps;
         EXPECT_EQ(steps, 0);
       }},
  };
  RunRows(rows);
}

// A nil source is refused before this list changes or takes anything.
TEST(ListNilArguments, AddRangesRefusesANilSourceAndChangesNothing) {
  ZRPtr<TKeyed> l(new TKeyed());
  l->AddRanges({"a", "b"}, {1, 2});
  // Kept because a list that grew before testing its source would still show the same items; only
  // the capacity would give it away.
  const int32_t capacity = l->Capacity();
  // The fourth field is the text of the expected refusal. The body captures by reference, so the
  // checks below look at the very list that refused.
  RunRows({{"TZRList<K,V>::AddRanges", "source",
            [&] { l->AddRanges(ZRPtr<IZRBaseList<std::string, int>>()); }, "AddRanges source is nil"}});
  EXPECT_EQ(l->GetItems().ToVector(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l->GetObjects().ToVector(), (std::vector<int>{1, 2}));
  EXPECT_EQ(l->Capacity(), capacity);
  ZRPtr<TZRSortedList<int, int>> sorted(new TZRSortedList<int, int>());
  RunRows({{"TZRSortedList<K,V>::AddRanges", "source",
            [&] { sorted->AddRanges(ZRPtr<IZRBaseList<int, int>>()); }, "AddRanges source is nil"}});
  EXPECT_EQ(sorted->GetCount(), 0);
}

} // namespace list_nil_argument_test
