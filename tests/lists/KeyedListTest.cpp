// The keyed lists and the sorted keyed list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "tests/lists/ListTestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using TKeyed = TRecordingKeyedList<std::string, int>;

// Builds a fresh recording list by calling AddObject in the order given, so entry i sits at index
// i. Assigning a new result to the same variable also starts with an empty call log.
ZRPtr<TKeyed> Keyed(std::initializer_list<std::pair<std::string, int>> AEntries) {
  ZRPtr<TKeyed> l(new TKeyed());
  for (const auto &[k, v] : AEntries) l->AddObject(k, v);
  return l;
}

// One list is carried through the whole test, so each step builds on the entries left by the one
// before. Reordering the steps changes the expected indexes and contents further down.
TEST(KeyedList, DuplicatesAndAppending) {
  auto l = Keyed({{"a", 1}});
  EXPECT_EQ(l->AddObject("a", 2), 1); // duplicates are allowed by default; the former Count comes back
  EXPECT_EQ(l->IndexOf("a"), 0);
  EXPECT_EQ(l->Add("b"), 2);
  // Adding a key alone stores the default object, which is 0 for int.
  EXPECT_EQ(l->GetObject(2), 0);

  // Turning duplicates off affects later additions only: the two "a" entries already stored stay,
  // as the key checks below show.
  l->SetAllowDuplicates(false);
  try {
    // The handlers are tried in order, so the narrower EListError comes first. If it came after
    // Exception and derives from it, a list error would be taken for the expected one.
    l->AddObject("a", 3);
    ADD_FAILURE() << "no duplicate error";
  } catch (const EListError &) {
    ADD_FAILURE() << "the duplicate error is not a list error";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
  EXPECT_THROW(l->AddRange({"c", "b", "d"}), Exception); // stops at the first duplicate, keeps "c"
  // "c" was appended at index 3 before "b" was found at index 2. The range is therefore neither
  // rolled back nor continued, and "d" is missing.
  EXPECT_THAT(l->Keys(), ElementsAre("a", "a", "b", "c"));
  l->InsertObject(0, "a", 9); // insertion makes no duplicate test
  EXPECT_THAT(l->Keys(), ElementsAre("a", "a", "a", "b", "c"));
  l->SetObjectByItem("b", 7); // present: replaced, no duplicate error
  l->SetObjectByItem("z", 8); // absent: appended
  // Traced: inserting 9 in front of 1, 2, 0, 0 gives 9, 1, 2, 0, 0. The "b" entry at index 3 then
  // becomes 7, and "z" is appended with 8.
  EXPECT_THAT(l->Objects(), ElementsAre(9, 1, 2, 7, 0, 8));
}

TEST(KeyedList, IndexErrors) {
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  l->InsertObject(3, "d", 4); // Count appends
  ExpectListError([&] { l->InsertObject(5, "x", 0); }, "List index out of bounds (5)");
  // A count of 0 returns before the index is tested, so 17 raises nothing although only indexes 0
  // to 3 exist.
  l->Delete(17, 0);
  // Index 3 is valid on its own, but 3 + 2 passes the Count of 4. The error names the start index,
  // not the end of the range.
  ExpectListError([&] { l->Delete(3, 2); }, "List index out of bounds (3)");
  ExpectListError([&] { l->SetObject(4, 0); }, "List index out of bounds (4)");
  ExpectListError([&] { l->ExtractObject(-1); }, "List index out of bounds (-1)");
  ExpectListError([&] { l->ExtractObjects(3, 2); }, "List index out of bounds (3)");
  // A negative count raises a range error here instead of a list error, so ExpectListError cannot
  // be used.
  EXPECT_THROW(l->ExtractObjects(0, -1), ERangeError);
  EXPECT_EQ(l->Count(), 4);
  // The refused calls above must not have told the hooks anything, just as they left the Count at
  // 4.
  EXPECT_THAT(l->Calls, IsEmpty());

  ZRPtr<TKeyed> empty(new TKeyed());
  ExpectListError([&] { empty->FirstObject(); }, "List index out of bounds (0)");
  // The last index is Count - 1, which is -1 for an empty list, and that value reaches the
  // message. FirstObject asks for index 0 instead.
  ExpectListError([&] { empty->ExtractLastObject(); }, "List index out of bounds (-1)");
  EXPECT_EQ(empty->ExtractObjects(0, 0).Length(), 0);
  std::string key = "kept?";
  // A miss empties a string output but leaves a plain int as it was, hence the preset values here
  // and for the object below.
  EXPECT_FALSE(empty->TryGetLast(key));
  EXPECT_EQ(key, "");
  int object = 5;
  EXPECT_FALSE(empty->TryGetFirstObject(object));
  EXPECT_EQ(object, 5);
}

TEST(KeyedList, DeletingReportsKeyThenObjectAfterCompaction) {
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  // Removes a, b and c in one call. The hooks run as a pair for each entry, key before object, in
  // list order.
  l->Delete(0, 3);
  EXPECT_THAT(l->Calls, ElementsAre("K:a", "O:1", "K:b", "O:2", "K:c", "O:3"));
  // CountsSeen holds the Count noted during the hooks. It is 1 = 4 - 3 in each of them, so the
  // list was already closed up before the first report, and a hook sees the list in its final
  // state.
  EXPECT_THAT(l->CountsSeen, ::testing::Each(1));
  EXPECT_THAT(l->Keys(), ElementsAre("d"));

  l->Calls.clear();
  EXPECT_EQ(l->Remove("d"), 0);
  // The second removal finds no key, returns -1 and reports nothing, so the log below holds a
  // single pair.
  EXPECT_EQ(l->Remove("d"), -1);
  EXPECT_THAT(l->Calls, ElementsAre("K:d", "O:4"));

  l->Calls.clear();
  l->Clear(); // empty: no hook, no storage
  EXPECT_THAT(l->Calls, IsEmpty());
  EXPECT_EQ(l->Capacity(), 0);

  l = Keyed({{"a", 1}, {"b", 2}});
  // Searches by object instead of by key and returns the index the entry had. The key that goes
  // with it is still reported first.
  EXPECT_EQ(l->RemoveObject(2), 1);
  EXPECT_EQ(l->RemoveObject(2), -1);
  EXPECT_THAT(l->Calls, ElementsAre("K:b", "O:2"));
}

TEST(KeyedList, ReplacingReportsThePreviousObjectOnly) {
  auto l = Keyed({{"a", 1}, {"b", 0}});
  l->SetObject(0, 1); // the very object stored: still reported in a list that owns nothing
  l->SetObject(1, 5); // an empty object is reported as well
  l->SetItem(0, "A"); // a key write reports nothing
  // The values logged are the ones overwritten: 1 from the first write, 0 from the second. The new
  // value 5 does not appear, and neither does the key replaced by SetItem.
  EXPECT_THAT(l->Calls, ElementsAre("O:1", "O:0"));
  EXPECT_THAT(l->Keys(), ElementsAre("A", "b"));
  EXPECT_THAT(l->Objects(), ElementsAre(1, 5));
}

TEST(KeyedList, LookUpsByKey) {
  ZRPtr<TZRList<std::string, std::string>> l(new TZRList<std::string, std::string>());
  l->AddObject("k1", "v1");
  l->AddObject("k2", "v2");
  EXPECT_EQ(l->GetObjectByItem("k2"), "v2");
  // A missing key yields the default object, here an empty string, so the result alone cannot tell
  // a miss from a stored empty value. TryGetObject can.
  EXPECT_EQ(l->GetObjectByItem("nope"), "");
  std::string out = "stale";
  EXPECT_FALSE(l->TryGetObject("nope", out));
  EXPECT_EQ(out, ""); // counted outputs are emptied
  EXPECT_TRUE(l->TryGetObject("k1", out));
  EXPECT_EQ(out, "v1");
  EXPECT_EQ(l->IndexOfObject("v2"), 1);
  EXPECT_TRUE(l->ContainsObject("v1"));

  ZRPtr<TZRList<int64_t, int>> plain(new TZRList<int64_t, int>());
  int value = 42;
  EXPECT_FALSE(plain->TryGetObject(1, value));
  EXPECT_EQ(value, 42); // plain outputs are left alone
  // TryExtractObject follows the same rule as TryGetObject on a miss: it returns false and leaves
  // a plain output untouched.
  EXPECT_FALSE(plain->TryExtractObject(1, value));
  EXPECT_EQ(value, 42);

  // GUID keys compare by value.
  ZRPtr<TZRList<TGUID, int>> guids(new TZRList<TGUID, int>());
  guids->AddObject(TGUID::Parse("{11111111-2222-3333-4444-555555555555}"), 1);
  // The key is parsed a second time, so the match rests on the contents of two separate TGUID
  // values.
  EXPECT_EQ(guids->GetObjectByItem(TGUID::Parse("{11111111-2222-3333-4444-555555555555}")), 1);
}

TEST(KeyedList, ExtractingReportsNothing) {
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
  // Returns the key only, and its object 2 leaves the list with it. The indexes shift after each
  // step: what remains is a, c, d, e, so index 0 below is still "a".
  EXPECT_EQ(l->Extract(1), "b");
  EXPECT_EQ(l->ExtractObject(0), 1);
  EXPECT_EQ(l->ExtractObjectByItem("d"), 4);
  // An absent key gives the default 0 and removes nothing.
  EXPECT_EQ(l->ExtractObjectByItem("zz"), 0);
  int object = 0;
  EXPECT_TRUE(l->TryExtractObject("e", object));
  EXPECT_EQ(object, 5);
  EXPECT_THAT(l->Keys(), ElementsAre("c"));
  EXPECT_THAT(l->Calls, IsEmpty());

  l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  // Takes out two entries starting at index 1 and returns their objects. The keys "b" and "c" go
  // too, which leaves only "a" for ExtractItems.
  EXPECT_THAT(l->ExtractObjects(1, 2), ElementsAre(2, 3));
  EXPECT_THAT(l->ExtractItems(), ElementsAre("a"));
  EXPECT_EQ(l->Capacity(), 0);

  l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  l->SetCapacity(8);
  // List exposes the whole backing array, spare slots included, so it shows 8. AsArray gives only
  // the 3 slots in use.
  EXPECT_EQ(l->List().Length(), 8);
  EXPECT_EQ(l->AsArray().Length(), 3);
  // Hands over the entries with both parts and leaves the list without content or storage. The
  // array has one element per entry, not the 8 slots reserved above.
  auto entries = l->ExtractList();
  ASSERT_EQ(entries.Length(), 3);
  EXPECT_EQ(entries[2].FItem, "c");
  EXPECT_EQ(entries[2].FObject, 3);
  EXPECT_EQ(l->Count(), 0);
  EXPECT_EQ(l->Capacity(), 0);
  EXPECT_THAT(l->Calls, IsEmpty());
}

TEST(KeyedList, AddRanges) {
  auto l = Keyed({});
  // Keys and objects pair up to the shorter array, so the objects 4 and 5 are dropped.
  l->AddRanges({"a", "b", "c"}, {1, 2, 3, 4, 5});
  EXPECT_THAT(l->Keys(), ElementsAre("a", "b", "c"));
  // The list grows while it is also the source. Exactly the three entries present at the start may
  // be copied; following the growing Count would have no end.
  l->AddRanges(ZRPtr<IZRBaseList<std::string, int>>(l)); // itself as the source
  EXPECT_THAT(l->Keys(), ElementsAre("a", "b", "c", "a", "b", "c"));
  EXPECT_THAT(l->Objects(), ElementsAre(1, 2, 3, 1, 2, 3));
}

TEST(KeyedList, EnumeratorsAndViews) {
  auto empty = Keyed({});
  EXPECT_FALSE(empty->GetEnumerator().MoveNext());
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  auto e = l->GetEnumerator();
  int steps = 0;
  while (e.MoveNext()) ++steps;
  EXPECT_EQ(steps, 3);
  // FIndex stays on the last entry once MoveNext has returned false; it does not step on to Count.
  EXPECT_EQ(e.FIndex, 2);
  std::string keys;
  int sum = 0;
  for (const std::string &k : l->GetKeys()) keys += k;
  for (int v : l->Values()) sum += v;
  for (const auto &entry : *l) sum += entry.FObject;
  EXPECT_EQ(keys, "abc");
  // The objects add up to 6 and are summed twice, once through Values and once through the
  // entries, which gives 12.
  EXPECT_EQ(sum, 12);
}

TEST(KeyedList, MoveCarriesTheObjectAndReportsNothing) {
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  // The target is the index the entry has afterwards: "a" is lifted out, "b" and "c" move down by
  // one, and "a" lands at 2.
  l->Move(0, 2);
  EXPECT_THAT(l->Keys(), ElementsAre("b", "c", "a"));
  EXPECT_THAT(l->Objects(), ElementsAre(2, 3, 1));
  // Equal indexes return before any bounds test, even though 5 lies beyond the three entries.
  l->Move(5, 5);
  ExpectListError([&] { l->Move(7, 9); }, "List index out of bounds (7)"); // the current index is tested first
  // Count itself is no valid target here, unlike in InsertObject, where it appends.
  ExpectListError([&] { l->Move(0, 3); }, "List index out of bounds (3)");
  EXPECT_THAT(l->Calls, IsEmpty());
}

TEST(KeyedList, SetItemsReplacesKeysAndKeepsObjects) {
  auto l = Keyed({{"a", 1}, {"b", 2}, {"c", 3}});
  // Keys are written over the existing entries by position, so x takes over object 1 and y takes
  // over object 2. The third entry has no new key and is removed as a pair.
  l->SetItems({"x", "y"});
  EXPECT_THAT(l->Calls, ElementsAre("K:c", "O:3")); // only the dropped entry is reported
  EXPECT_THAT(l->Keys(), ElementsAre("x", "y"));
  EXPECT_THAT(l->Objects(), ElementsAre(1, 2));
  l->SetItems({"p", "q", "r"});
  // The list grew from two entries to three, and the added one has the default object 0.
  EXPECT_THAT(l->Objects(), ElementsAre(1, 2, 0));
  ExpectListError([] { TZRList<int, int>::CreateAndSetCount(-3); }, "List count out of bounds (-3)");
}

TEST(KeyedList, Sorts) {
  // Equal keys in every order of their objects: only the tie-break on the objects sorts these.
  auto l = Keyed({{"b", 7}, {"a", 3}, {"b", 1}, {"a", 9}, {"a", 0}, {"b", 4}, {"a", 5}, {"b", 2}, {"a", 8}, {"a", 1}});
  // The pointer is null but its type still selects the overload for whole entries, as opposed to
  // the key and object comparers used further down.
  l->Sort(ZRPtr<IComparer<TZRListItem<std::string, int>>>()); // no entry comparer: key, then object
  EXPECT_THAT(l->Keys(), ElementsAre("a", "a", "a", "a", "a", "a", "b", "b", "b", "b"));
  EXPECT_THAT(l->Objects(), ElementsAre(0, 1, 3, 5, 8, 9, 1, 2, 4, 7));
  l->Sort(TComparison<TZRListItem<std::string, int>>()); // a missing comparison: the same order
  EXPECT_THAT(l->Objects(), ElementsAre(0, 1, 3, 5, 8, 9, 1, 2, 4, 7));

  // Keys and objects in opposite orders: each sort follows its own part alone and carries the other along.
  l = Keyed({{"c", 1}, {"a", 3}, {"d", 0}, {"b", 2}});
  l->SortObjects(ZRPtr<IComparer<int>>()); // default order of the objects
  EXPECT_THAT(l->Keys(), ElementsAre("d", "c", "b", "a"));
  EXPECT_THAT(l->Objects(), ElementsAre(0, 1, 2, 3));
  // Descending order by subtraction, which is fine for these small values but would overflow for
  // ints far apart.
  l->SortObjects([](const int &x, const int &y) { return y - x; });
  EXPECT_THAT(l->Objects(), ElementsAre(3, 2, 1, 0));
  EXPECT_THAT(l->Keys(), ElementsAre("a", "b", "c", "d"));
  l->Sort([](const std::string &x, const std::string &y) { return y.compare(x); });
  EXPECT_THAT(l->Keys(), ElementsAre("d", "c", "b", "a"));
  EXPECT_THAT(l->Objects(), ElementsAre(0, 1, 2, 3));
  l->Sort(ZRPtr<IComparer<std::string>>()); // default order of the keys
  EXPECT_THAT(l->Keys(), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(l->Objects(), ElementsAre(3, 2, 1, 0));
  EXPECT_THAT(l->Calls, IsEmpty());
}

// Every sort holds the list's lock across its comparer calls (another thread cannot take it meanwhile) and
// releases it at the end.
TEST(KeyedList, EverySortHoldsTheLockAcrossItsComparisons) {
  // Derives from the list to reach its protected lock.
  class TProbe : public TZRList<int, int> {
  public:
    bool LockedFromElsewhere() {
      bool taken = false;
      // A critical section can be entered again by the thread that owns it, so a try from the
      // sorting thread would succeed even while locked. Only another thread gives a real answer,
      // and it must also leave the section it entered.
      std::thread([&] {
        taken = TryEnterCriticalSection(&FLock);
        if (taken) LeaveCriticalSection(&FLock);
      }).join();
      return !taken;
    }
  };
  ZRPtr<TProbe> l(new TProbe());
  // The keys 3, 1, 2 and objects 1, 3, 2 run in opposite orders, so each of the three sorts, run
  // one after another on this list, finds entries it has to move.
  l->AddRanges({3, 1, 2}, {1, 3, 2});
  int calls = 0, free = 0;
  // Called from inside a comparison: counts the comparison, and counts it again in free when
  // another thread could have taken the lock at that moment.
  auto probe = [&] {
    ++calls;
    if (!l->LockedFromElsewhere()) ++free;
  };
  using TEntry = TZRListItem<int, int>;
  // The lambda's parameter type chooses the sort: keys, objects or whole entries. The comma runs
  // the probe first and then returns the difference as the result.
  const std::function<void()> sorts[] = {
      [&] { l->Sort([&](const int &a, const int &b) { return probe(), a - b; }); },
      [&] { l->SortObjects([&](const int &a, const int &b) { return probe(), a - b; }); },
      [&] { l->Sort([&](const TEntry &a, const TEntry &b) { return probe(), a.FItem - b.FItem; }); },
  };
  for (size_t i = 0; i < std::size(sorts); ++i) {
    calls = free = 0;
    sorts[i]();
    // Without this the test would pass for a sort that made no comparison and so probed nothing.
    EXPECT_GT(calls, 0) << "sort " << i;
    EXPECT_EQ(free, 0) << "sort " << i << ": comparisons ran with the lock free";
    EXPECT_FALSE(l->LockedFromElsewhere()) << "sort " << i << ": the lock is still held";
  }
}

TEST(KeyedList, AKeyedListMadeWithoutAComparisonUsesTheDefaultEquality) {
  // The comparison passed in is empty. Calling it would fail, so the lookup by key below only
  // works if the list put its default equality in its place.
  ZRPtr<TZRList<int, int>> l(new TZRList<int, int>(TEqualityComparison<int>()));
  l->AddObject(4, 40);
  EXPECT_EQ(l->GetObjectByItem(4), 40);
}

TEST(KeyedList, LastReleaseReportsEveryEntryToTheActualClass) {
  std::vector<std::string> calls;
  class TLogging : public TZRList<int, int> {
  public:
    // Points to a log outside the list, because the log is read after the list is gone. It must be
    // set before the first removal, as the hook uses it without a null test.
    std::vector<std::string> *Log = nullptr;

  protected:
    void ObjectRemoved(const int &AObject) override { Log->push_back(std::to_string(AObject)); }
  };
  ZRPtr<TLogging> l(new TLogging());
  l->Log = &calls;
  l->AddRanges({1, 2}, {10, 20});
  // Drops the only reference. The override can run only while the derived part still exists: a
  // virtual call made from the base destructor would reach the base version and leave the log
  // empty.
  l = nullptr;
  EXPECT_THAT(calls, ElementsAre("10", "20"));
}

// ---- Sorted keyed list ---------------------------------------------------------------------------------

using TSorted = TZRSortedList<int64_t, std::string>;

std::vector<int64_t> SortedKeys(TSorted &AList) { return AList.GetItems().ToVector(); }

TEST(SortedList, KeepsKeysOrderedNewestFirstAmongEqualKeys) {
  ZRPtr<TSorted> l(new TSorted());
  EXPECT_EQ(l->AddObject(3, "3"), 0);
  EXPECT_EQ(l->AddObject(7, "7"), 1);
  // 5 goes between 3 and 7, so the returned value is the index where the entry landed, not the
  // former Count.
  EXPECT_EQ(l->AddObject(5, "5"), 1);
  EXPECT_THAT(SortedKeys(*l), ElementsAre(3, 5, 7));

  l->SetAllowDuplicates(false); // not consulted
  // A new entry goes in front of its equals: after both additions the objects read "3", "B", "A",
  // "5", "7". Find and GetObjectByItem both arrive at the first of them, "B" at index 1.
  l->AddObject(5, "A");
  l->AddObject(5, "B");
  int32_t index = -1;
  EXPECT_TRUE(l->Find(5, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(l->GetObject(1), "B");
  EXPECT_EQ(l->GetObjectByItem(5), "B");
  EXPECT_THAT(SortedKeys(*l), ElementsAre(3, 5, 5, 5, 7));

  ZRPtr<TSorted> n(new TSorted());
  n->AddRange({0, -1, 3, -7});
  EXPECT_THAT(SortedKeys(*n), ElementsAre(-7, -1, 0, 3)); // signed by default
}

TEST(SortedList, NeighbourSearches) {
  ZRPtr<TSorted> empty(new TSorted());
  int32_t index = -1;
  EXPECT_FALSE(empty->Find(4, index));
  // On a miss Find still sets the index, to the place where the key would be inserted. That is 0
  // for an empty list and 3, the Count, for key 9 at the end of this test.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(empty->IndexOfPrev(4), -1);
  EXPECT_EQ(empty->IndexOfNext(4), -1);

  ZRPtr<TSorted> l(new TSorted());
  l->AddRange({3, 5, 7});
  // Expected neighbours in 3, 5, 7, strictly below and strictly above the key, which need not be
  // present. Key 6 lies between index 1 and 2; key 5 skips itself and gives 0 and 2; -1 means no
  // neighbour on that side.
  struct {
    int64_t Key;
    int32_t Prev, Next;
  } cases[] = {{5, 0, 2}, {6, 1, 2}, {2, -1, 0}, {9, 2, -1}, {4, 0, 1}, {7, 1, -1}, {3, -1, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(l->IndexOfPrev(c.Key), c.Prev) << "key " << c.Key;
    EXPECT_EQ(l->IndexOfNext(c.Key), c.Next) << "key " << c.Key;
  }
  EXPECT_FALSE(l->Find(9, index));
  EXPECT_EQ(index, 3);
}

TEST(SortedList, ComparerDecidesTheOrder) {
  // Exposes the list's order of whole entries.
  class TEntryOrder : public TSorted {
  public:
    using TSorted::TSorted;
    int32_t Compare(int64_t AKey1, const std::string &AObject1, int64_t AKey2, const std::string &AObject2) {
      return FComparer->Compare({AKey1, AObject1}, {AKey2, AObject2});
    }
  };
  // Reverses the order: a larger key compares as smaller and comes first.
  ZRPtr<TEntryOrder> l(new TEntryOrder([](const int64_t &a, const int64_t &b) { return a > b ? -1 : (a < b ? 1 : 0); }));
  // Entries compare by their keys alone, in the list's key order.
  EXPECT_EQ(l->Compare(5, "a", 5, "b"), 0);
  // Negative although 9 is the larger number and "z" comes after "a": the reversed key order
  // decides and the objects have no say.
  EXPECT_LT(l->Compare(9, "z", 4, "a"), 0);
  EXPECT_GT(l->Compare(4, "a", 9, "a"), 0);
  l->AddRange({1, 9, 4});
  EXPECT_THAT(SortedKeys(*l), ElementsAre(9, 4, 1));
  EXPECT_EQ(l->IndexOf(4), 1);
  EXPECT_EQ(l->Remove(9), 0);
  EXPECT_THAT(SortedKeys(*l), ElementsAre(4, 1));

  // An empty comparison falls back to the default ascending order.
  ZRPtr<TSorted> none(new TSorted(TComparison<int64_t>()));
  none->AddRange({2, 1});
  EXPECT_THAT(SortedKeys(*none), ElementsAre(1, 2));

  ZRPtr<IZRSortedList<int64_t, std::string>> intf(new TSorted());
  EXPECT_TRUE(intf->GetReadOnlyList());
  EXPECT_TRUE((intf.As<IZRReadOnlySortedList<int64_t, std::string>>()));
  // The query for the unsorted list's interface comes back empty, while the read-only sorted one
  // is available.
  EXPECT_FALSE((intf.As<IZRList<int64_t, std::string>>()));
}

TEST(SortedList, ARaisingComparerInsertsNothingAndReleasesTheLock) {
  bool raise = false;
  // A derived class is needed to reach the protected lock. A successful try is undone at once, so
  // the check leaves the lock as it found it.
  class TProbe : public TSorted {
  public:
    using TSorted::TSorted;
    bool TryLockFromHere() {
      if (!TryEnterCriticalSection(&FLock)) return false;
      LeaveCriticalSection(&FLock);
      return true;
    }
  };
  // The comparer reads raise by reference, so the test can fill the list normally first and make
  // later comparisons throw.
  ZRPtr<TProbe> l(new TProbe([&](const int64_t &a, const int64_t &b) {
    if (raise) throw Exception("compare");
    return a < b ? -1 : (a > b ? 1 : 0);
  }));
  l->AddRange({1, 2});
  raise = true;
  EXPECT_THROW(l->AddObject(3, "x"), Exception);
  raise = false;
  EXPECT_EQ(l->Count(), 2);
  bool unlocked = false;
  // Tried from another thread because the one that ran AddObject could enter its own lock again,
  // which would hide a lock left held.
  std::thread([&] { unlocked = l->TryLockFromHere(); }).join();
  EXPECT_TRUE(unlocked);
}

} // namespace
