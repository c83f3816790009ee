// Every index, count and capacity a caller gives the lists, at and beyond its bounds: each call either does
// what it should or raises its list error with the value, and then nothing has changed (items, capacity,
// no removal reported).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "tests/lists/ListTestSupport.h"

namespace list_argument_test {

using TStrs = std::vector<std::string>;

// These three build the exact message, including the offending value, so a row also proves which
// of its arguments was reported.
std::string IndexError(int64_t AValue) { return "List index out of bounds (" + std::to_string(AValue) + ")"; }
std::string CountError(int64_t AValue) { return "List count out of bounds (" + std::to_string(AValue) + ")"; }
std::string CapacityError(int64_t AValue) { return "List capacity out of bounds (" + std::to_string(AValue) + ")"; }

// ---- Single-type list ----------------------------------------------------------------------------------

using TList = TRecordingList<std::string>;

// One call and its expected outcome. A row with an error needs no After or Removed, because the
// loop then expects the starting content and no report.
struct TRow {
  std::string Name;
  // Receives a fresh list for each row. Rows that check a return value do so inside the call.
  std::function<void(TList &)> Call;
  std::string Error;   // empty when the call succeeds
  TStrs After;         // the items afterwards when it succeeds
  TStrs Removed = {};  // what the hook was told, in order
};

// [a, b, c, d] at capacity 4.
ZRPtr<TList> Abcd() {
  // A new list each time keeps the rows independent: none sees the changes or the removal log of
  // another.
  ZRPtr<TList> l(new TList());
  l->AddRange({"a", "b", "c", "d"});
  return l;
}

TEST(ListArguments, SingleTypeListIndexesCountsAndCapacities) {
  // Both the starting content and the expected result of rows that change nothing. It must match
  // what Abcd builds.
  const TStrs abcd{"a", "b", "c", "d"};
  // Delete(2, 3) fails because only 4 - 2 = 2 items follow from index 2. In Delete(1, INT_MAX) a
  // plain 32-bit sum would overflow, so the count has to be compared with what is left.
  // SetItems([x]) reports b, c, d before a: the tail is dropped first, then slot 0 is replaced.
  // Extract rows expect no report, since the item goes to the caller.
  const std::vector<TRow> rows = {
      // Delete (index, count): a count of 0 or less tests no index; the sum is checked without overflow.
      {"Delete(0, 0)", [](TList &l) { l.Delete(0, 0); }, "", abcd},
      {"Delete(5, 0)", [](TList &l) { l.Delete(5, 0); }, "", abcd},
      {"Delete(INT_MIN, 0)", [](TList &l) { l.Delete(INT_MIN, 0); }, "", abcd},
      {"Delete(0, -1)", [](TList &l) { l.Delete(0, -1); }, "", abcd},
      {"Delete(INT_MAX, INT_MIN)", [](TList &l) { l.Delete(INT_MAX, INT_MIN); }, "", abcd},
      {"Delete(0, 1)", [](TList &l) { l.Delete(0, 1); }, "", {"b", "c", "d"}, {"a"}},
      {"Delete(3, 1)", [](TList &l) { l.Delete(3, 1); }, "", {"a", "b", "c"}, {"d"}},
      {"Delete(0, 4)", [](TList &l) { l.Delete(0, 4); }, "", {}, abcd},
      {"Delete(1, 2)", [](TList &l) { l.Delete(1, 2); }, "", {"a", "d"}, {"b", "c"}},
      {"Delete(-1, 1)", [](TList &l) { l.Delete(-1, 1); }, IndexError(-1)},
      {"Delete(4, 1)", [](TList &l) { l.Delete(4, 1); }, IndexError(4)},
      {"Delete(0, 5)", [](TList &l) { l.Delete(0, 5); }, IndexError(0)},
      {"Delete(2, 3)", [](TList &l) { l.Delete(2, 3); }, IndexError(2)},
      {"Delete(1, INT_MAX)", [](TList &l) { l.Delete(1, INT_MAX); }, IndexError(1)},
      {"Delete(INT_MAX, 1)", [](TList &l) { l.Delete(INT_MAX, 1); }, IndexError(INT_MAX)},
      {"Delete(INT_MAX, INT_MAX)", [](TList &l) { l.Delete(INT_MAX, INT_MAX); }, IndexError(INT_MAX)},
      {"Delete(INT_MIN, 1)", [](TList &l) { l.Delete(INT_MIN, 1); }, IndexError(INT_MIN)},
      {"Delete(INT_MIN, INT_MAX)", [](TList &l) { l.Delete(INT_MIN, INT_MAX); }, IndexError(INT_MIN)},
      // Delete (index)
      {"Delete(3)", [](TList &l) { l.Delete(3); }, "", {"a", "b", "c"}, {"d"}},
      {"Delete(-1)", [](TList &l) { l.Delete(-1); }, IndexError(-1)},
      {"Delete(4)", [](TList &l) { l.Delete(4); }, IndexError(4)},
      {"Delete(INT_MIN)", [](TList &l) { l.Delete(INT_MIN); }, IndexError(INT_MIN)},
      {"Delete(INT_MAX)", [](TList &l) { l.Delete(INT_MAX); }, IndexError(INT_MAX)},
      // Insert: 0..Count, where Count appends
      {"Insert(0)", [](TList &l) { l.Insert(0, "x"); }, "", {"x", "a", "b", "c", "d"}},
      {"Insert(4)", [](TList &l) { l.Insert(4, "x"); }, "", {"a", "b", "c", "d", "x"}},
      {"Insert(-1)", [](TList &l) { l.Insert(-1, "x"); }, IndexError(-1)},
      {"Insert(5)", [](TList &l) { l.Insert(5, "x"); }, IndexError(5)},
      {"Insert(INT_MIN)", [](TList &l) { l.Insert(INT_MIN, "x"); }, IndexError(INT_MIN)},
      {"Insert(INT_MAX)", [](TList &l) { l.Insert(INT_MAX, "x"); }, IndexError(INT_MAX)},
      // Move: equal indexes do nothing; otherwise the new index is tested first
      {"Move(9, 9)", [](TList &l) { l.Move(9, 9); }, "", abcd},
      {"Move(INT_MIN, INT_MIN)", [](TList &l) { l.Move(INT_MIN, INT_MIN); }, "", abcd},
      {"Move(0, 3)", [](TList &l) { l.Move(0, 3); }, "", {"b", "c", "d", "a"}},
      {"Move(3, 0)", [](TList &l) { l.Move(3, 0); }, "", {"d", "a", "b", "c"}},
      {"Move(0, 4)", [](TList &l) { l.Move(0, 4); }, IndexError(4)},
      {"Move(0, -1)", [](TList &l) { l.Move(0, -1); }, IndexError(-1)},
      {"Move(4, 0)", [](TList &l) { l.Move(4, 0); }, IndexError(4)},
      {"Move(-1, 0)", [](TList &l) { l.Move(-1, 0); }, IndexError(-1)},
      {"Move(9, 8)", [](TList &l) { l.Move(9, 8); }, IndexError(8)},
      {"Move(INT_MAX, 0)", [](TList &l) { l.Move(INT_MAX, 0); }, IndexError(INT_MAX)},
      {"Move(0, INT_MIN)", [](TList &l) { l.Move(0, INT_MIN); }, IndexError(INT_MIN)},
      // Reading, replacing and extracting at an index: 0..Count-1
      {"GetItem(3)", [](TList &l) { EXPECT_EQ(l.GetItem(3), "d"); }, "", abcd},
      {"GetItem(4)", [](TList &l) { l.GetItem(4); }, IndexError(4)},
      {"GetItem(-1)", [](TList &l) { l.GetItem(-1); }, IndexError(-1)},
      {"GetItem(INT_MIN)", [](TList &l) { l.GetItem(INT_MIN); }, IndexError(INT_MIN)},
      {"SetItem(0)", [](TList &l) { l.SetItem(0, "x"); }, "", {"x", "b", "c", "d"}, {"a"}},
      {"SetItem(4)", [](TList &l) { l.SetItem(4, "x"); }, IndexError(4)},
      {"SetItem(-1)", [](TList &l) { l.SetItem(-1, "x"); }, IndexError(-1)},
      {"SetItem(INT_MAX)", [](TList &l) { l.SetItem(INT_MAX, "x"); }, IndexError(INT_MAX)},
      {"Extract(3)", [](TList &l) { EXPECT_EQ(l.Extract(3), "d"); }, "", {"a", "b", "c"}},
      {"Extract(4)", [](TList &l) { l.Extract(4); }, IndexError(4)},
      {"Extract(-1)", [](TList &l) { l.Extract(-1); }, IndexError(-1)},
      {"Extract(INT_MIN)", [](TList &l) { l.Extract(INT_MIN); }, IndexError(INT_MIN)},
      // Count: 0..134,217,727; lowering reports the dropped items, raising adds empty ones
      {"SetCount(0)", [](TList &l) { l.SetCount(0); }, "", {}, abcd},
      {"SetCount(1)", [](TList &l) { l.SetCount(1); }, "", {"a"}, {"b", "c", "d"}},
      {"SetCount(4)", [](TList &l) { l.SetCount(4); }, "", abcd},
      {"SetCount(5)", [](TList &l) { l.SetCount(5); }, "", {"a", "b", "c", "d", ""}},
      {"SetCount(-1)", [](TList &l) { l.SetCount(-1); }, CountError(-1)},
      {"SetCount(134217728)", [](TList &l) { l.SetCount(134217728); }, CountError(134217728)},
      {"SetCount(INT_MAX)", [](TList &l) { l.SetCount(INT_MAX); }, CountError(INT_MAX)},
      {"SetCount(INT_MIN)", [](TList &l) { l.SetCount(INT_MIN); }, CountError(INT_MIN)},
      // Capacity: Count..134,217,727
      {"SetCapacity(4)", [](TList &l) { l.SetCapacity(4); }, "", abcd},
      {"SetCapacity(5)", [](TList &l) { l.SetCapacity(5); EXPECT_EQ(l.List().Length(), 5); }, "", abcd},
      {"SetCapacity(3)", [](TList &l) { l.SetCapacity(3); }, CapacityError(3)},
      {"SetCapacity(0)", [](TList &l) { l.SetCapacity(0); }, CapacityError(0)},
      {"SetCapacity(-1)", [](TList &l) { l.SetCapacity(-1); }, CapacityError(-1)},
      {"SetCapacity(134217728)", [](TList &l) { l.SetCapacity(134217728); }, CapacityError(134217728)},
      {"SetCapacity(INT_MAX)", [](TList &l) { l.SetCapacity(INT_MAX); }, CapacityError(INT_MAX)},
      {"SetCapacity(INT_MIN)", [](TList &l) { l.SetCapacity(INT_MIN); }, CapacityError(INT_MIN)},
      // Arrays of every length replace or extend the content
      {"SetItems([])", [](TList &l) { l.SetItems({}); }, "", {}, abcd},
      {"SetItems([x])", [](TList &l) { l.SetItems({"x"}); }, "", {"x"}, {"b", "c", "d", "a"}},
      {"AddRange([])", [](TList &l) { l.AddRange({}); }, "", abcd},
      {"AddRange([x])", [](TList &l) { l.AddRange({"x"}); }, "", {"a", "b", "c", "d", "x"}},
  };
  for (const TRow &r : rows) {
    // Adds the row's name to each failure below, as the assertions themselves are shared by the
    // whole table.
    SCOPED_TRACE(r.Name);
    ZRPtr<TList> l = Abcd();
    // Read before the call, so a refused call that had already grown or trimmed the storage would
    // show.
    const int32_t capacity = l->Capacity();
    // An empty error text marks a row that must succeed. An exception there is not caught and
    // fails the test.
    if (r.Error.empty()) {
      r.Call(*l);
      EXPECT_EQ(l->Items(), r.After);
      // Compared in order, so reporting the right items in the wrong sequence fails as well.
      EXPECT_EQ(l->RemovedItems(), r.Removed);
    } else {
      ExpectListError([&] { r.Call(*l); }, r.Error);
      // The arguments have to be tested before anything is moved or released: after the error the
      // items, the capacity and the removal log are as they were.
      EXPECT_EQ(l->Items(), abcd);
      EXPECT_EQ(l->Capacity(), capacity);
      EXPECT_THAT(l->Removed, ::testing::IsEmpty());
    }
  }
}

// The count a list is made with, and the growth step at the largest capacity.
TEST(ListArguments, InitialCountsAndTheLastGrowthStep) {
  // Counts for the static factory, with the error each must raise; an empty text means success.
  // The accepted range has 134,217,727 as its upper end, so 134217728 is the first value too
  // large. That largest valid count is not tried here, as it would allocate that many items.
  struct {
    int32_t Count;
    std::string Error;
  } counts[] = {{0, ""}, {1, ""}, {7, ""}, {-1, CountError(-1)}, {134217728, CountError(134217728)},
                {INT_MAX, CountError(INT_MAX)}, {INT_MIN, CountError(INT_MIN)}};
  for (const auto &c : counts) {
    SCOPED_TRACE(c.Count);
    if (c.Error.empty()) {
      // The same count goes through the single-type and the keyed list, as each has its own
      // factory.
      auto l = TZRList<std::string>::CreateAndSetCount(c.Count);
      EXPECT_EQ(l->Count(), c.Count);
      // The parentheses build a vector of that many empty strings, so this checks the content as
      // well as the length: new slots hold default values.
      EXPECT_EQ(l->GetItems().ToVector(), TStrs(static_cast<size_t>(c.Count)));
      auto k = TZRList<int, std::string>::CreateAndSetCount(c.Count);
      EXPECT_EQ(k->Count(), c.Count);
      // Only the objects are compared. They are strings here, and each must be empty just like the
      // items of the single-type list.
      EXPECT_EQ(k->GetObjects().ToVector(), TStrs(static_cast<size_t>(c.Count)));
    } else {
      // The error has to come out of the factory itself, so no list is handed back with an invalid
      // count.
      ExpectListError([&] { TZRList<std::string>::CreateAndSetCount(c.Count); }, c.Error);
      ExpectListError([&] { TZRList<int, std::string>::CreateAndSetCount(c.Count); }, c.Error);
    }
  }
  // 107,374,182 + 26,843,545 is exactly the largest capacity; one slot more is refused.
  EXPECT_EQ(ZRListGrownCapacity(107374182), ZRMaxListSize);
  // One more slot leaves the quarter at 26,843,545, so the sum is 134,217,728, one above the
  // limit. The request is refused instead of being cut down to the limit.
  ExpectListError([] { ZRListGrownCapacity(107374183); }, CapacityError(134217728));
  // The message carries the capacity that was wanted, not the current one: 134,217,727 +
  // 33,554,431 = 167,772,158.
  ExpectListError([] { ZRListGrownCapacity(ZRMaxListSize); }, CapacityError(167772158));
}

// ---- Keyed list ----------------------------------------------------------------------------------------

using TKeyed = TRecordingKeyedList<std::string, int>;

// The keyed form of a row: keys and objects are listed apart but belong together by position, and
// Calls holds the hook reports as "K:" and "O:" strings.
struct TKeyedRow {
  std::string Name;
  std::function<void(TKeyed &)> Call;
  // Empty for success, otherwise the list error's message. The word "range" is a marker for
  // ERangeError and not a text to compare.
  std::string Error;
  TStrs Keys = {};
  std::vector<int> Objects = {};
  // What the hooks were told, in order. Left empty for calls that must report nothing, such as
  // extracting, moving or rewriting a key.
  TStrs Calls = {};
};

TEST(ListArguments, KeyedListIndexesAndCounts) {
  const TStrs abcd{"a", "b", "c", "d"};
  // The objects that go with the keys above, position by position. Rows that change only a key or
  // only an object reuse the unchanged half.
  const std::vector<int> objects{1, 2, 3, 4};
  // Delete(2, 2) ends exactly at the Count of 4 and succeeds, while Delete(3, 2) would end at 5
  // and reports its start index 3. Move(9, 8) names 9, where the single-type list names 8, because
  // the two lists test the indexes in opposite order. SetItem expects no report, but SetObject(0)
  // reports the old object 1. SetCount(5) adds an entry with an empty key and object 0.
  const std::vector<TKeyedRow> rows = {
      {"Delete(0, 0)", [](TKeyed &l) { l.Delete(0, 0); }, "", abcd, objects},
      {"Delete(INT_MIN, -1)", [](TKeyed &l) { l.Delete(INT_MIN, -1); }, "", abcd, objects},
      {"Delete(2, 2)", [](TKeyed &l) { l.Delete(2, 2); }, "", {"a", "b"}, {1, 2}, {"K:c", "O:3", "K:d", "O:4"}},
      {"Delete(3, 2)", [](TKeyed &l) { l.Delete(3, 2); }, IndexError(3)},
      {"Delete(1, INT_MAX)", [](TKeyed &l) { l.Delete(1, INT_MAX); }, IndexError(1)},
      {"Delete(INT_MAX, 1)", [](TKeyed &l) { l.Delete(INT_MAX, 1); }, IndexError(INT_MAX)},
      {"Delete(-1)", [](TKeyed &l) { l.Delete(-1); }, IndexError(-1)},
      {"Delete(4)", [](TKeyed &l) { l.Delete(4); }, IndexError(4)},
      {"InsertObject(4)", [](TKeyed &l) { l.InsertObject(4, "x", 9); }, "", {"a", "b", "c", "d", "x"}, {1, 2, 3, 4, 9}},
      {"InsertObject(0)", [](TKeyed &l) { l.InsertObject(0, "x", 9); }, "", {"x", "a", "b", "c", "d"}, {9, 1, 2, 3, 4}},
      {"InsertObject(5)", [](TKeyed &l) { l.InsertObject(5, "x", 9); }, IndexError(5)},
      {"InsertObject(-1)", [](TKeyed &l) { l.InsertObject(-1, "x", 9); }, IndexError(-1)},
      {"Insert(INT_MIN)", [](TKeyed &l) { l.Insert(INT_MIN, "x"); }, IndexError(INT_MIN)},
      {"Insert(INT_MAX)", [](TKeyed &l) { l.Insert(INT_MAX, "x"); }, IndexError(INT_MAX)},
      // Move tests the current index first
      {"Move(7, 7)", [](TKeyed &l) { l.Move(7, 7); }, "", abcd, objects},
      {"Move(3, 0)", [](TKeyed &l) { l.Move(3, 0); }, "", {"d", "a", "b", "c"}, {4, 1, 2, 3}},
      {"Move(9, 8)", [](TKeyed &l) { l.Move(9, 8); }, IndexError(9)},
      {"Move(0, 4)", [](TKeyed &l) { l.Move(0, 4); }, IndexError(4)},
      {"Move(INT_MIN, 0)", [](TKeyed &l) { l.Move(INT_MIN, 0); }, IndexError(INT_MIN)},
      {"Move(0, INT_MAX)", [](TKeyed &l) { l.Move(0, INT_MAX); }, IndexError(INT_MAX)},
      {"SetItem(3)", [](TKeyed &l) { l.SetItem(3, "x"); }, "", {"a", "b", "c", "x"}, objects},
      {"SetItem(4)", [](TKeyed &l) { l.SetItem(4, "x"); }, IndexError(4)},
      {"SetObject(0)", [](TKeyed &l) { l.SetObject(0, 9); }, "", abcd, {9, 2, 3, 4}, {"O:1"}},
      {"SetObject(-1)", [](TKeyed &l) { l.SetObject(-1, 9); }, IndexError(-1)},
      {"SetObject(INT_MAX)", [](TKeyed &l) { l.SetObject(INT_MAX, 9); }, IndexError(INT_MAX)},
      {"GetObject(4)", [](TKeyed &l) { l.GetObject(4); }, IndexError(4)},
      {"GetObject(INT_MIN)", [](TKeyed &l) { l.GetObject(INT_MIN); }, IndexError(INT_MIN)},
      {"ExtractObject(3)", [](TKeyed &l) { EXPECT_EQ(l.ExtractObject(3), 4); }, "", {"a", "b", "c"}, {1, 2, 3}},
      {"ExtractObject(4)", [](TKeyed &l) { l.ExtractObject(4); }, IndexError(4)},
      {"Extract(-1)", [](TKeyed &l) { l.Extract(-1); }, IndexError(-1)},
      // ExtractObjects (index, count): a negative count is a range error, a count of 0 tests no index
      {"ExtractObjects(9, 0)", [](TKeyed &l) { EXPECT_EQ(l.ExtractObjects(9, 0).Length(), 0); }, "", abcd, objects},
      {"ExtractObjects(1, 3)",
       [](TKeyed &l) { EXPECT_THAT(l.ExtractObjects(1, 3), ::testing::ElementsAre(2, 3, 4)); }, "", {"a"}, {1}},
      {"ExtractObjects(0, 5)", [](TKeyed &l) { l.ExtractObjects(0, 5); }, IndexError(0)},
      {"ExtractObjects(-1, 1)", [](TKeyed &l) { l.ExtractObjects(-1, 1); }, IndexError(-1)},
      {"ExtractObjects(1, INT_MAX)", [](TKeyed &l) { l.ExtractObjects(1, INT_MAX); }, IndexError(1)},
      {"ExtractObjects(INT_MAX, 1)", [](TKeyed &l) { l.ExtractObjects(INT_MAX, 1); }, IndexError(INT_MAX)},
      {"ExtractObjects(0, -1)", [](TKeyed &l) { l.ExtractObjects(0, -1); }, "range"},
      {"ExtractObjects(0, INT_MIN)", [](TKeyed &l) { l.ExtractObjects(0, INT_MIN); }, "range"},
      // Count and capacity
      {"SetCount(1)", [](TKeyed &l) { l.SetCount(1); }, "", {"a"}, {1}, {"K:b", "O:2", "K:c", "O:3", "K:d", "O:4"}},
      {"SetCount(5)", [](TKeyed &l) { l.SetCount(5); }, "", {"a", "b", "c", "d", ""}, {1, 2, 3, 4, 0}},
      {"SetCount(-1)", [](TKeyed &l) { l.SetCount(-1); }, CountError(-1)},
      {"SetCount(134217728)", [](TKeyed &l) { l.SetCount(134217728); }, CountError(134217728)},
      {"SetCapacity(3)", [](TKeyed &l) { l.SetCapacity(3); }, CapacityError(3)},
      {"SetCapacity(INT_MIN)", [](TKeyed &l) { l.SetCapacity(INT_MIN); }, CapacityError(INT_MIN)},
      {"SetCapacity(INT_MAX)", [](TKeyed &l) { l.SetCapacity(INT_MAX); }, CapacityError(INT_MAX)},
      // Arrays of keys and objects of unequal lengths pair up to the shorter
      {"AddRanges([x], [])", [](TKeyed &l) { l.AddRanges({"x"}, {}); }, "", abcd, objects},
      {"AddRanges([x, y], [9])", [](TKeyed &l) { l.AddRanges({"x", "y"}, {9}); }, "", {"a", "b", "c", "d", "x"},
       {1, 2, 3, 4, 9}},
      {"SetItems([])", [](TKeyed &l) { l.SetItems({}); }, "", {}, {},
       {"K:a", "O:1", "K:b", "O:2", "K:c", "O:3", "K:d", "O:4"}},
  };
  for (const TKeyedRow &r : rows) {
    SCOPED_TRACE(r.Name);
    // A new list for each row, so neither content nor hook reports carry over.
    ZRPtr<TKeyed> l(new TKeyed());
    l->AddRanges({"a", "b", "c", "d"}, {1, 2, 3, 4});
    // Taken before the call to show that a refused call left the storage alone.
    const int32_t capacity = l->Capacity();
    if (r.Error.empty()) {
      r.Call(*l);
      EXPECT_EQ(l->Keys(), r.Keys);
      EXPECT_EQ(l->Objects(), r.Objects);
      // Covers order as well as content: for each removed entry the key comes before its object,
      // and entries follow in list order.
      EXPECT_EQ(l->Calls, r.Calls);
    } else {
      // Only the type is checked for a range error, since the table holds no message text for it.
      // Other errors are compared with the full text.
      if (r.Error == "range")
        EXPECT_THROW(r.Call(*l), ERangeError);
      else
        ExpectListError([&] { r.Call(*l); }, r.Error);
      // A refused call must leave keys, objects, capacity and the hook log untouched, so a check
      // made halfway through a change would fail here.
      EXPECT_EQ(l->Keys(), abcd);
      EXPECT_EQ(l->Objects(), objects);
      EXPECT_EQ(l->Capacity(), capacity);
      EXPECT_THAT(l->Calls, ::testing::IsEmpty());
    }
  }
}

} // namespace list_argument_test

namespace list_repeat_test {

// Queries whose answer may depend on earlier calls (AsArray trims, the enumerator keeps a position, the
// sorted list searches by halves), asked four times in a row and again after each kind of edit: every
// answer is the same as the first and matches a plain model of the list.
TEST(ListRepeats, QueriesAnswerTheSameAgainAndAfterEveryEdit) {
  ZRPtr<TZRList<int>> l(new TZRList<int>());
  // A plain vector edited in step with the list. It supplies the expected content, so each edit
  // below must be made on both sides before ask runs.
  std::vector<int> model;
  // Captures list and model by reference and thus sees the state at the time of each call. It asks
  // four rounds, compares them with each other, and then compares the list with the model.
  auto ask = [&](const std::string &AWhen) {
    SCOPED_TRACE(AWhen);
    std::vector<std::string> answers;
    for (int round = 0; round < 4; ++round) {
      // Each round is packed into one string, so a change in a single answer shows up as a
      // difference between two strings.
      std::string a = std::to_string(l->Count()) + "|";
      for (int v : l->GetItems()) a += std::to_string(v) + ",";
      // For 3, 5, 9 this adds "10": 5 is found at index 1 and 7 is not contained. Once 5 is
      // inserted at the front, the index becomes 0, as the search returns the first match.
      a += "|" + std::to_string(l->IndexOf(5)) + std::to_string(l->Contains(7));
      // This call comes before List is read below, so both lengths in the string are the same from
      // the first round on, even when the edit left spare slots.
      TZRArray<int> trimmed = l->AsArray();
      a += "|" + std::to_string(trimmed.Length()) + "/" + std::to_string(l->List().Length());
      // With no edit in between, a second call must return the very same array and not an equal
      // copy.
      EXPECT_TRUE(trimmed.SameArray(l->AsArray())) << "AsArray hands out the list's own array";
      int steps = 0;
      // Walks the list with its own enumerator, next to the model. A mismatch adds "!" to the
      // answer.
      for (int v : *l) a += v == model[static_cast<size_t>(steps++)] ? "" : "!";
      answers.push_back(a);
    }
    // The first round is the reference. If a query changed something that a later one depends on,
    // a later round would differ.
    for (const std::string &a : answers) EXPECT_EQ(a, answers.front());
    // Equal rounds could all be wrong in the same way, so the content is also checked against the
    // model.
    EXPECT_EQ(l->GetItems().ToVector(), model);
    EXPECT_EQ(l->Capacity(), l->Count()); // trimmed by AsArray
  };
  l->AddRange({3, 5, 9});
  model = {3, 5, 9};
  ask("after AddRange");
  // The comma keeps the edit and its counterpart in the model together in one statement.
  l->Add(7), model.push_back(7);
  ask("after Add");
  l->Insert(0, 5), model.insert(model.begin(), 5);
  ask("after Insert");
  // The list goes from 5, 3, 5, 9, 7 to 3, 5, 9, 7, 5. In the model the same move is an erase at
  // the front and an append.
  l->Move(0, 4), model.erase(model.begin()), model.push_back(5);
  ask("after Move");
  l->SetItem(1, 4), model[1] = 4;
  ask("after SetItem");
  // The empty comparison selects the default order, which for int has to match the ascending order
  // of std::sort: 3, 4, 5, 7, 9.
  l->Sort(TComparison<int>()), std::sort(model.begin(), model.end());
  ask("after Sort");
  l->Delete(0), model.erase(model.begin());
  ask("after Delete");
  // Runs the same questions on an empty list, where the searches find nothing and the loops make
  // no step.
  l->Clear(), model.clear();
  ask("after Clear");

  // An enumerator at its end stays there.
  l->AddRange({1, 2});
  // Taken after the items are added; the loop then uses it up, so the calls that follow start at
  // the end.
  auto e = l->GetEnumerator();
  while (e.MoveNext()) {
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(e.MoveNext());
    // The position stays at 1, the last of two items, however often MoveNext is called again.
    EXPECT_EQ(e.FIndex, 1);
  }
}

TEST(ListRepeats, SortedSearchesAnswerTheSameAgainAndAfterEveryEdit) {
  using TSorted = TZRSortedList<int64_t, int>;
  ZRPtr<TSorted> l(new TSorted());
  // Kept in ascending order by the edits below, because the binary searches that compute the
  // expected answers depend on it.
  std::vector<int64_t> model;
  auto ask = [&](const std::string &AWhen) {
    SCOPED_TRACE(AWhen);
    // The keys cover the cases: 0 lies below the stored keys, 4 falls into a gap, 9 is the
    // largest, and 3 and 5 are present until their entries are removed.
    for (int64_t key : {int64_t(0), int64_t(3), int64_t(4), int64_t(5), int64_t(9)}) {
      // The model's answers: the first key not below, the last below, the first above.
      const auto lower = std::lower_bound(model.begin(), model.end(), key);
      const auto upper = std::upper_bound(model.begin(), model.end(), key);
      // Expected from Find whether the key is present or not: the first equal key, or else the
      // place to insert it. For key 4 in 3, 5, 9 that is 1.
      const int32_t first = static_cast<int32_t>(lower - model.begin());
      const bool found = lower != model.end() && *lower == key;
      // The entry before the first one not below the key. It becomes -1 by itself when nothing
      // smaller exists.
      const int32_t prev = first - 1;
      // Starts after the last equal key, so a stored key is not its own neighbour. The end of the
      // model is turned into -1, the list's answer for none.
      const int32_t next = upper == model.end() ? -1 : static_cast<int32_t>(upper - model.begin());
      for (int round = 0; round < 4; ++round) {
        // No expected index is -9, so the check below also shows that Find wrote the index, even
        // on a miss.
        int32_t index = -9;
        EXPECT_EQ(l->Find(key, index), found) << key;
        EXPECT_EQ(index, first) << key;
        if (std::count(model.begin(), model.end(), key) <= 1) { // with equal keys the neighbours depend on the halving
          EXPECT_EQ(l->IndexOfPrev(key), prev) << key;
          EXPECT_EQ(l->IndexOfNext(key), next) << key;
        }
      }
    }
    // Checked after the searches, so it also shows that they changed nothing.
    EXPECT_EQ(l->GetItems().ToVector(), model);
  };
  ask("empty");
  // Adds the keys out of order to make the list sort them into 3, 5, 9. The model gets the same
  // order by inserting at the upper bound.
  for (int64_t k : {5, 3, 9}) l->Add(k), model.insert(std::upper_bound(model.begin(), model.end(), k), k);
  ask("after adds");
  // The list puts a new key in front of its equals, hence the lower bound here. From now on 5
  // occurs twice, so its neighbours are not compared, but Find must still give the first of the
  // two, index 1.
  l->Add(5), model.insert(std::lower_bound(model.begin(), model.end(), 5), 5);
  ask("after an equal key");
  l->Remove(3), model.erase(std::find(model.begin(), model.end(), 3));
  ask("after Remove");
  // The list holds 5, 5, 9 at this point. Taking out the first entry leaves a single 5, so the
  // neighbours of 5 are compared again.
  l->ExtractObject(0), model.erase(model.begin());
  ask("after ExtractObject");
  // Back to the empty state of the first round: each key must be reported as missing, with index 0
  // and no neighbours.
  l->Clear(), model.clear();
  ask("after Clear");
}

} // namespace list_repeat_test
