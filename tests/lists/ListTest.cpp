// The single-type lists: storage and growth, the list errors, deleting against extracting, shared
// arrays, search, placement, sorting and the string lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "lists/ZRList.h"
#include "platform/win/CodePage.h"
#include "tests/lists/ListTestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

using TStrList = TRecordingList<std::string>;

ZRPtr<TStrList> StrList(std::initializer_list<std::string> AItems) {
  ZRPtr<TStrList> l(new TStrList());
  for (const auto &s : AItems) l->Add(s);
  l->Removed.clear();
  return l;
}

TEST(List, NewListAndReadsOfAnEmptyList) {
  ZRPtr<TStrList> l(new TStrList());
  EXPECT_EQ(l->Count(), 0);
  EXPECT_TRUE(l->IsEmpty());
  EXPECT_EQ(l->List().Length(), 0);
  EXPECT_EQ(l->GetItems().Length(), 0);
  ExpectListError([&] { l->First(); }, "List index out of bounds (0)");
  ExpectListError([&] { l->Last(); }, "List index out of bounds (-1)");
  ExpectListError([&] { l->ExtractLast(); }, "List index out of bounds (-1)");
  ExpectListError([&] { l->GetItem(0); }, "List index out of bounds (0)");
  std::string out = "kept?";
  EXPECT_FALSE(l->TryGetFirst(out));
  EXPECT_EQ(out, ""); // counted outputs are emptied first
  EXPECT_FALSE(l->TryExtractLast(out));

  ZRPtr<TZRList<int>> ints(new TZRList<int>());
  int value = 7;
  EXPECT_FALSE(ints->TryGetLast(value));
  EXPECT_EQ(value, 7); // plain outputs are left alone
  EXPECT_FALSE(ints->TryExtractFirst(value));
  EXPECT_EQ(value, 7);
}

TEST(List, GrowthStepsAndTheirBound) {
  std::vector<int32_t> seen;
  int32_t c = 0;
  for (int i = 0; i < 12; ++i) seen.push_back(c = ZRListGrownCapacity(c));
  EXPECT_THAT(seen, ElementsAre(4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228));
  ExpectListError([] { ZRListGrownCapacity(120000000); }, "List capacity out of bounds (150000000)");

  ZRPtr<TStrList> l(new TStrList());
  std::vector<int32_t> capacities;
  for (int i = 0; i < 95; ++i) {
    EXPECT_EQ(l->Add("x" + std::to_string(i)), i); // Add answers the former Count
    if (capacities.empty() || capacities.back() != l->Capacity()) capacities.push_back(l->Capacity());
  }
  EXPECT_THAT(capacities, ElementsAre(4, 8, 12, 28, 44, 60, 76, 95));
  EXPECT_EQ(l->GetItem(94), "x94");
}

TEST(List, CountAndCapacityErrors) {
  ExpectListError([] { TZRList<int>::CreateAndSetCount(134217728); }, "List count out of bounds (134217728)");
  ExpectListError([] { TZRList<int>::CreateAndSetCount(-1); }, "List count out of bounds (-1)");
  EXPECT_EQ(TZRList<int>::CreateAndSetCount(0)->Count(), 0);
  auto three = TZRList<std::string>::CreateAndSetCount(3);
  EXPECT_THAT(three->GetItems().ToVector(), ElementsAre("", "", ""));

  auto l = StrList({"a", "b", "c"});
  ExpectListError([&] { l->SetCapacity(2); }, "List capacity out of bounds (2)");
  ExpectListError([&] { l->SetCapacity(134217728); }, "List capacity out of bounds (134217728)");
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(List, DeleteRangeBounds) {
  ZRPtr<TStrList> empty(new TStrList());
  empty->Delete(5, 0); // a count of 0 tests no index
  ExpectListError([&] { empty->Delete(0, 1); }, "List index out of bounds (0)");

  auto l = StrList({"a", "b", "c", "d"});
  ExpectListError([&] { l->Delete(2, 3); }, "List index out of bounds (2)");
  ExpectListError([&] { l->Delete(-1, 1); }, "List index out of bounds (-1)");
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_THAT(l->Removed, IsEmpty());
}

TEST(List, DeletingReportsAfterTheFinalStateAndExtractingReportsNothing) {
  auto l = StrList({"a", "b", "c"});
  EXPECT_EQ(l->Extract(1), "b");
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "c"}));
  EXPECT_THAT(l->Removed, IsEmpty());

  l = StrList({"a", "b", "c"});
  l->Delete(1);
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(l->Removed.size(), 1u);
  EXPECT_EQ(l->Removed[0].Item, "b");
  EXPECT_EQ(l->Removed[0].CountSeen, 2);

  l = StrList({"a", "b", "c"});
  l->Clear();
  EXPECT_THAT(l->RemovedItems(), ElementsAre("a", "b", "c"));
  for (const auto &r : l->Removed) EXPECT_EQ(r.CountSeen, 0);
  EXPECT_EQ(l->Capacity(), 0);

  l = StrList({"a", "b", "c", "d"});
  l->SetCount(2);
  EXPECT_THAT(l->RemovedItems(), ElementsAre("c", "d"));
  l->SetCount(4); // new slots are empty, never the former items
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "b", "", ""}));

  EXPECT_EQ(l->Remove("zz"), -1);
  EXPECT_EQ(l->Remove("b"), 1);
  EXPECT_THAT(l->RemovedItems(), ElementsAre("c", "d", "b"));

  // Plain values keep no trace in the vacated slots either: a moved-from text is empty by chance, an
  // integer is not.
  ZRPtr<TRecordingList<int>> ints(new TRecordingList<int>());
  ints->AddRange({1, 2, 3, 4});
  ints->Delete(1);
  ints->SetCount(2);
  ints->SetCount(4);
  EXPECT_THAT(ints->GetItems(), ElementsAre(1, 3, 0, 0));
  EXPECT_THAT(ints->List(), ElementsAre(1, 3, 0, 0));
}

TEST(List, AHookThatRaisesLeavesTheListFinalAndUnlocked) {
  class TRaising : public TRecordingList<int> {
  protected:
    void ItemRemoved(const int &AItem) override {
      TRecordingList<int>::ItemRemoved(AItem);
      if (AItem == 2) throw Exception("hook");
    }
  };
  ZRPtr<TRaising> l(new TRaising());
  l->AddRange({1, 2, 3, 4});
  EXPECT_THROW(l->Delete(0, 3), Exception);
  EXPECT_EQ(l->Items(), std::vector<int>{4});
  EXPECT_THAT(l->RemovedItems(), ElementsAre(1, 2)); // item 3 is not reported
  bool unlocked = false;
  std::thread([&] { unlocked = l->TryLockFromHere(); }).join();
  EXPECT_TRUE(unlocked);
}

TEST(List, SharedStorage) {
  auto l = StrList({"a", "b", "c", "d", "e"});
  l->SetCapacity(8);
  EXPECT_EQ(l->List().Length(), 8);
  TZRArray<std::string> arr = l->AsArray();
  EXPECT_EQ(arr.Length(), 5);
  EXPECT_EQ(l->Capacity(), 5);
  l->SetItem(0, "A"); // in-place writes are seen through the shared array
  EXPECT_EQ(arr[0], "A");
  l->Add("f"); // the list grows into a fresh array; the caller's stays as it was
  l->SetItem(1, "B");
  EXPECT_THAT(arr, ElementsAre("A", "b", "c", "d", "e"));

  l->SetCapacity(8);
  l->Removed.clear();
  TZRArray<std::string> taken = l->ExtractItems();
  EXPECT_THAT(taken, ElementsAre("A", "B", "c", "d", "e", "f"));
  EXPECT_EQ(l->Count(), 0);
  EXPECT_EQ(l->Capacity(), 0);
  EXPECT_THAT(l->Removed, IsEmpty());
  EXPECT_EQ(l->GetItems().Length(), 0);
}

TEST(List, Enumeration) {
  auto l = StrList({"a", "b"});
  TZRListEnumerator<std::string> e = l->GetEnumerator();
  EXPECT_TRUE(e.MoveNext());
  EXPECT_EQ(e.GetCurrent(), "a");
  EXPECT_TRUE(e.MoveNext());
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.FIndex, 1);
  std::string joined;
  for (const std::string &s : *l) joined += s;
  EXPECT_EQ(joined, "ab");
}

TEST(List, FindAddIfNotExistsAndInsert) {
  ZRPtr<TZRList<int>> l(new TZRList<int>());
  int32_t index = -5;
  EXPECT_FALSE(l->Find(1, index));
  EXPECT_EQ(index, 0);
  l->AddRange({5, 7, 5, 9});
  EXPECT_TRUE(l->Find(5, index));
  EXPECT_EQ(index, 0); // the lowest of equal items
  EXPECT_FALSE(l->Find(6, index));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(l->IndexOf(6), -1);
  EXPECT_TRUE(l->Contains(9));

  l->AddIfNotExists(7);
  l->AddIfNotExists(8);
  EXPECT_THAT(l->GetItems(), ElementsAre(5, 7, 5, 9, 8));

  l->Insert(5, 1); // Count appends
  l->Insert(0, 0);
  EXPECT_THAT(l->GetItems(), ElementsAre(0, 5, 7, 5, 9, 8, 1));
  ExpectListError([&] { l->Insert(8, 2); }, "List index out of bounds (8)");
  ExpectListError([&] { l->Insert(-1, 2); }, "List index out of bounds (-1)");
}

TEST(List, AListMadeWithoutAComparisonUsesTheDefaultEquality) {
  ZRPtr<TZRList<std::string>> l(new TZRList<std::string>(TEqualityComparison<std::string>()));
  l->AddRange({"x", "y"});
  EXPECT_EQ(l->IndexOf("y"), 1);
  EXPECT_FALSE(l->Contains("z"));

  // A comparison that is given decides alone.
  auto caseless = [](const std::string &a, const std::string &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return tolower(x) == tolower(y); });
  };
  ZRPtr<TZRList<std::string>> c(new TZRList<std::string>(caseless));
  c->AddRange({"Alpha", "Beta"});
  EXPECT_EQ(c->IndexOf("BETA"), 1);
}

TEST(List, Move) {
  auto l = StrList({"a", "b", "c", "d"});
  l->Move(7, 7); // equal indexes: nothing, not even a bounds test
  l->Move(0, 3);
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"b", "c", "d", "a"}));
  l->Move(3, 1);
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"b", "a", "c", "d"}));
  ExpectListError([&] { l->Move(9, 8); }, "List index out of bounds (8)"); // the new index is tested first
  ExpectListError([&] { l->Move(9, 1); }, "List index out of bounds (9)");
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_THAT(l->Removed, IsEmpty());
}

TEST(List, SetItemAndSetItemsReportWhatTheyReplace) {
  auto l = StrList({"a", "b", "c", "d"});
  l->SetItem(1, "B");
  EXPECT_THAT(l->RemovedItems(), ElementsAre("b"));
  ExpectListError([&] { l->SetItem(4, "x"); }, "List index out of bounds (4)");

  l->Removed.clear();
  l->SetItems({"x", "y"});
  // the dropped items first (shortening the list), then each replaced one
  EXPECT_THAT(l->RemovedItems(), ElementsAre("c", "d", "a", "B"));
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"x", "y"}));

  l->SetItems(l->AsArray()); // the list's own storage as the source
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"x", "y"}));
}

TEST(List, SortOrders) {
  ZRPtr<TZRList<std::string>> s(new TZRList<std::string>());
  s->AddRange({"b", "\xC3\xA9", "ab", "a", "B"});
  s->Sort(ZRPtr<IComparer<std::string>>()); // default: unsigned bytes, a prefix first
  EXPECT_THAT(s->GetItems(), ElementsAre("B", "a", "ab", "b", "\xC3\xA9"));

  ZRPtr<TZRList<int>> n(new TZRList<int>());
  std::vector<int> values;
  for (int i = 0; i < 500; ++i) values.push_back((i * 7919) % 1000 - 500);
  for (int v : values) n->Add(v);
  n->Sort([](const int &a, const int &b) { return b < a ? -1 : (a < b ? 1 : 0); });
  std::vector<int> expected = values;
  std::sort(expected.begin(), expected.end(), std::greater<int>());
  EXPECT_EQ(n->GetItems().ToVector(), expected);

  int calls = 0;
  ZRPtr<TZRList<int>> one(new TZRList<int>());
  one->Add(1);
  one->Sort([&](const int &, const int &) { return ++calls, 0; });
  EXPECT_EQ(calls, 0); // fewer than two items: no comparer call
}

// An order whose middle item is the largest of every range the sort meets, so that each partition splits
// off one item: the order a sort around the middle slot meets at its worst.
std::vector<int> MiddleMaximumOrder(int ACount) {
  std::vector<int> slot(ACount), value(ACount);
  std::iota(slot.begin(), slot.end(), 0);
  for (int m = ACount; m >= 1; --m) {
    const int mid = (m - 1) >> 1;
    value[slot[mid]] = m - 1;
    std::swap(slot[mid], slot[m - 1]); // where that partition moves the largest item
  }
  return value;
}

// Runs ABody on a thread with a stack of AStackBytes.
void RunOnStack(size_t AStackBytes, const std::function<void()> &ABody) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, AStackBytes), 0);
  pthread_t thread;
  auto run = [](void *ABodyPtr) -> void * {
    (*static_cast<const std::function<void()> *>(ABodyPtr))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&ABody)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The sort's nesting stays logarithmic whatever the order: the worst order of a few thousand items sorts
// on a thread whose stack holds far fewer nested calls than that.
TEST(List, TheWorstOrderSortsOnASmallStack) {
  constexpr int kCount = 2000;
  const std::vector<int> order = MiddleMaximumOrder(kCount);
  ZRPtr<TZRList<int>> ints(new TZRList<int>());
  for (int v : order) ints->Add(v);
  using TEntries = TZRList<int, int>;
  ZRPtr<TEntries> keyed(new TEntries());
  for (int v : order) keyed->AddObject(v, -v);
  RunOnStack(64 * 1024, [&] {
    ints->Sort(ZRPtr<IComparer<int>>());
    keyed->Sort(ZRPtr<IComparer<int>>());
  });
  std::vector<int> sorted(kCount);
  std::iota(sorted.begin(), sorted.end(), 0);
  EXPECT_EQ(ints->GetItems().ToVector(), sorted);
  EXPECT_EQ(keyed->GetItems().ToVector(), sorted);
  EXPECT_EQ(keyed->GetObject(kCount - 1), -(kCount - 1));
}

// AddRange takes the array's items before it adds the first: the list's own storage, spare slots
// included, is added as it was.
TEST(List, AddRangeOfItsOwnStorageAddsWhatTheArrayHeld) {
  auto l = StrList({"a", "b"});
  ASSERT_EQ(l->Capacity(), 4);
  l->AddRange(l->List()); // [a, b, "", ""]
  EXPECT_EQ(l->Items(), (std::vector<std::string>{"a", "b", "a", "b", "", ""}));
  l->AddRange(l->AsArray()); // trimmed to Count
  EXPECT_EQ(l->Count(), 12);
  EXPECT_EQ(l->GetItem(7), "b");

  ZRPtr<TZRList<int>> ints(new TZRList<int>());
  ints->AddRange({1, 2, 3, 4, 5});
  ASSERT_EQ(ints->Capacity(), 8);
  ints->AddRange(ints->List());
  EXPECT_THAT(ints->GetItems(), ElementsAre(1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 0, 0, 0));
}

TEST(List, TheSortHoldsTheLockAcrossItsComparisons) {
  ZRPtr<TRecordingList<int>> l(new TRecordingList<int>());
  l->AddRange({3, 1, 2});
  int calls = 0, free = 0;
  l->Sort([&](const int &a, const int &b) {
    ++calls;
    bool taken = true;
    std::thread([&] { taken = l->TryLockFromHere(); }).join();
    if (taken) ++free;
    return a - b;
  });
  EXPECT_GT(calls, 0);
  EXPECT_EQ(free, 0) << "comparisons ran with the lock free";
  EXPECT_THAT(l->GetItems(), ElementsAre(1, 2, 3));
}

TEST(List, ASortLeftByARaisingComparisonKeepsEveryItemOnce) {
  ZRPtr<TRecordingList<std::string>> l(new TRecordingList<std::string>());
  std::vector<std::string> items;
  for (int i = 0; i < 300; ++i) items.push_back("item" + std::to_string((i * 37) % 300));
  for (const auto &s : items) l->Add(s);
  for (int failAt : {1, 50, 400, 2000}) {
    int calls = 0;
    EXPECT_THROW(l->Sort([&](const std::string &a, const std::string &b) {
      if (++calls == failAt) throw Exception("compare");
      return a.compare(b);
    }),
                 Exception);
    EXPECT_THAT(l->Items(), UnorderedElementsAreArray(items)) << "failing at comparison " << failAt;
  }
  bool unlocked = false;
  std::thread([&] { unlocked = l->TryLockFromHere(); }).join();
  EXPECT_TRUE(unlocked);

  // A comparison that is no order at all still cannot lose or duplicate items.
  int flip = 0;
  l->Sort([&](const std::string &, const std::string &) { return (flip++ % 3) - 1; });
  EXPECT_THAT(l->Items(), UnorderedElementsAreArray(items));
}

TEST(List, DefaultOrdersAndEqualities) {
  // GUIDs order by their 16-byte memory form: D1, D2, D3 little-endian, then D4.
  TGUID low = TGUID::Parse("{00000100-0000-0000-0000-000000000000}");
  TGUID high = TGUID::Parse("{00000001-0000-0000-0000-000000000000}");
  EXPECT_LT(TComparer<TGUID>::Default()->Compare(low, high), 0);
  EXPECT_GT(TComparer<int64_t>::Default()->Compare(0, -1), 0);
  EXPECT_LT(TComparer<std::u16string>::Default()->Compare(u"Z", u"a"), 0);

  ZRPtr<IInterface> a(new TInterfacedObject());
  ZRPtr<IInterface> b(new TInterfacedObject());
  auto eq = TEqualityComparer<ZRPtr<IInterface>>::Default();
  EXPECT_TRUE(eq->Equals(a, ZRPtr<IInterface>(a)));
  EXPECT_FALSE(eq->Equals(a, b));
  EXPECT_EQ(TComparer<ZRPtr<IInterface>>::Default()->Compare(a, a), 0);
}

TEST(List, InterfaceItemsAreCountedAndReleasedAfterTheHooks) {
  class TProbe : public TInterfacedObject {};
  auto *probe = new TProbe();
  ZRPtr<IInterface> item(probe);
  class THolder : public TRecordingList<ZRPtr<IInterface>> {
  public:
    TProbe *Probe = nullptr;
    int32_t RefsInHook = 0;

  protected:
    void ItemRemoved(const ZRPtr<IInterface> &AItem) override { RefsInHook = Probe->RefCount(); }
  };
  ZRPtr<THolder> l(new THolder());
  l->Probe = probe;
  l->Add(item);
  l->Add(item);
  EXPECT_EQ(probe->RefCount(), 3);
  l->Delete(0);
  EXPECT_EQ(l->RefsInHook, 3); // the removed reference is dropped after the hook
  EXPECT_EQ(probe->RefCount(), 2);
  ZRPtr<IInterface> extracted = l->ExtractFirst();
  EXPECT_EQ(probe->RefCount(), 2);
  extracted = nullptr;
  l->Add(item);
  l = nullptr; // the last release clears the list
  EXPECT_EQ(probe->RefCount(), 1);
}

TEST(List, InterfacesAnswered) {
  ZRPtr<IZRList<int>> l = MakeZR<IZRList<int>, TZRList<int>>();
  l->AddRange({3, 1, 2});
  ZRPtr<IZRReadOnlyList<int>> ro = l->GetReadOnlyList();
  EXPECT_EQ(ro->Count(), 3);
  EXPECT_TRUE(l.As<IZRReadOnlyList<int>>());
  EXPECT_TRUE(l.As<IZRBaseList<int>>());
  EXPECT_TRUE(l.As<IZRCommonBaseList<int>>());
  EXPECT_FALSE(l.As<IZRObjectList<int>>());
  EXPECT_FALSE(l.As<IZRStringList>());
  EXPECT_TRUE((MakeZR<IZRObjectList<int *>, TZRObjectList<int *>>(otNotOwner).As<IZRObjectList<int *>>()));
}

TEST(StringLists, SettersConvertBetweenCodePages) {
  ZRPtr<TZRStringList> ansi(new TZRStringList());
  ansi->SetItemsFromText({"caf\xC3\xA9", "x"}); // UTF-8 in, ANSI stored
  EXPECT_THAT(ansi->GetItems(), ElementsAre("caf\xE9", "x"));
  EXPECT_TRUE(ZRPtr<IZRStringList>(ansi).As<IZRStringList>());

  ZRPtr<TZRTextList> text(new TZRTextList());
  text->SetItemsFromAnsi({"caf\xE9"});
  EXPECT_THAT(text->GetItems(), ElementsAre("caf\xC3\xA9"));
  text->SetItems({"a", "b"});
  EXPECT_THAT(text->GetItems(), ElementsAre("a", "b"));
}

} // namespace
