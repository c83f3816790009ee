// The object-owning lists: which operations free the objects that leave, and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// An object that logs its destruction, and what it could see of a list at that moment.
struct TTracked {
  std::string Name;
  std::vector<std::string> *Log;
  std::function<std::string()> Probe;
  TTracked(std::string AName, std::vector<std::string> *ALog) : Name(std::move(AName)), Log(ALog) {}
  ~TTracked() { Log->push_back(Probe ? Name + "@" + Probe() : Name); }
};

class ObjectList : public ::testing::Test {
protected:
  std::vector<std::string> Freed;
  TTracked *Make(const std::string &AName) { return new TTracked(AName, &Freed); }
};

using TList = TZRObjectList<TTracked *>;
using TKeyedList = TZRObjectList<int, TTracked *>;

TEST_F(ObjectList, DestroyingAnOwningListFreesEveryObjectInOrder) {
  ZRPtr<TList> owner(new TList(otOwner));
  owner->AddRange({Make("a"), Make("b"), Make("c")});
  owner = nullptr;
  EXPECT_THAT(Freed, ElementsAre("a", "b", "c"));

  TTracked *kept = Make("kept");
  ZRPtr<TList> other(new TList(otNotOwner));
  other->Add(kept);
  other->Clear();
  other = nullptr;
  EXPECT_THAT(Freed, ElementsAre("a", "b", "c")); // a list that owns nothing frees nothing
  delete kept;

  Freed.clear();
  ZRPtr<TKeyedList> keyed(new TKeyedList(otOwner));
  keyed->AddObject(1, Make("x"));
  keyed->AddObject(2, Make("y"));
  keyed = nullptr;
  EXPECT_THAT(Freed, ElementsAre("x", "y"));
}

// An object freed while its list is destroyed may take and drop a reference to that list; doing so must
// not start the list's destruction a second time.
TEST_F(ObjectList, AnObjectFreedByTheDyingListMayReferenceIt) {
  auto *list = new TList(otOwner);
  ZRPtr<TList> owner(list);
  for (const char *name : {"a", "b"}) {
    TTracked *t = Make(name);
    t->Probe = [list] { return std::to_string(ZRPtr<IZRObjectList<TTracked *>>(list)->Count()); };
    list->Add(t);
  }
  owner = nullptr;
  EXPECT_THAT(Freed, ElementsAre("a@0", "b@0"));

  Freed.clear();
  auto *keyed = new TKeyedList(otOwner);
  ZRPtr<TKeyedList> keyedOwner(keyed);
  TTracked *x = Make("x");
  x->Probe = [keyed] { return std::to_string(ZRPtr<IZRObjectList<int, TTracked *>>(keyed)->Count()); };
  keyed->AddObject(1, x);
  keyedOwner = nullptr;
  EXPECT_THAT(Freed, ElementsAre("x@0"));
}

TEST_F(ObjectList, AnObjectIsFreedAfterItLeftTheList) {
  ZRPtr<TList> l(new TList(otOwner));
  TTracked *b = Make("b");
  b->Probe = [&] { return std::to_string(l->Count()) + (l->Contains(b) ? "+" : "-"); };
  l->AddRange({Make("a"), b, Make("c")});
  l->Delete(1);
  EXPECT_THAT(Freed, ElementsAre("b@2-"));
  l->Add(nullptr);
  l->Remove(nullptr); // a nil item frees nothing
  EXPECT_EQ(Freed.size(), 1u);
}

TEST_F(ObjectList, ExtractedMovedAndSortedObjectsStayAlive) {
  ZRPtr<TList> l(new TList(otOwner));
  TTracked *a = Make("a");
  l->AddRange({Make("c"), a, Make("b")});
  l->Move(0, 2);
  l->Sort([](TTracked *const &x, TTracked *const &y) { return x->Name.compare(y->Name); });
  EXPECT_THAT(Freed, IsEmpty());
  EXPECT_EQ(l->Extract(0), a);
  l->Clear();
  EXPECT_THAT(Freed, ElementsAre("b", "c"));
  delete a;
}

TEST_F(ObjectList, ReplacingFreesTheReplacedObjectOnly) {
  ZRPtr<TList> l(new TList(otOwner));
  TTracked *a = Make("a");
  TTracked *b = Make("b");
  l->Add(a);
  l->SetItem(0, b);
  EXPECT_THAT(Freed, ElementsAre("a"));
  l->SetItem(0, b); // storing the object a slot already holds frees nothing
  l->SetItems({b});
  EXPECT_THAT(Freed, ElementsAre("a"));
  EXPECT_EQ(l->GetItem(0)->Name, "b");

  l->AddRange({Make("c"), Make("d")});
  TTracked *e = Make("e");
  l->SetItems({e}); // frees the objects beyond the new count and the one it replaces
  EXPECT_THAT(Freed, ElementsAre("a", "c", "d", "b"));
  EXPECT_EQ(l->GetItem(0)->Name, "e");

  // The list's own objects given back in another order, one of them dropped: only that one is freed,
  // and the others are freed once, with the list.
  TTracked *f = Make("f");
  TTracked *g = Make("g");
  l->AddRange({f, g});
  l->SetItems({g, e});
  EXPECT_THAT(Freed, ElementsAre("a", "c", "d", "b", "f"));
  EXPECT_EQ(l->GetItem(0)->Name, "g");
  EXPECT_EQ(l->GetItem(1)->Name, "e");
  l = nullptr;
  EXPECT_THAT(Freed, ElementsAre("a", "c", "d", "b", "f", "g", "e"));
}

// An owning list whose removal hook acts once, after the list has freed what it reports.
class THookedOwner : public TList {
public:
  using TList::TList;
  std::function<void()> Once;

protected:
  void ItemRemoved(TTracked *const &AItem) override {
    TList::ItemRemoved(AItem);
    if (auto once = std::exchange(Once, nullptr)) once();
  }
};

// A hook that empties the list while SetItems puts the new objects in: an object the hook took out again left
// the list, so it is freed like any other; the objects the list holds at the end are freed with it.
TEST_F(ObjectList, AnObjectAHookRemovesWhileSetItemsRunsIsFreed) {
  ZRPtr<THookedOwner> l(new THookedOwner(otOwner));
  l->Add(Make("old"));
  TTracked *a = Make("a");
  TTracked *b = Make("b");
  l->Once = [&] { l->Clear(); }; // at the first report: "old", which a replaced
  l->SetItems({a, b});
  EXPECT_THAT(Freed, ElementsAre("old", "a"));
  ASSERT_EQ(l->Count(), 1);
  EXPECT_EQ(l->GetItem(0), b);
  l = nullptr;
  EXPECT_THAT(Freed, ElementsAre("old", "a", "b"));
}

TEST_F(ObjectList, KeyedOwningList) {
  ZRPtr<TKeyedList> l(new TKeyedList(otOwner));
  TTracked *b = Make("b");
  l->AddObject(1, Make("a"));
  l->AddObject(2, b);
  l->AddObject(3, Make("c"));
  TTracked *d = Make("d");
  l->AddObject(4, d);

  EXPECT_EQ(l->Remove(1), 0);
  EXPECT_THAT(Freed, ElementsAre("a"));
  EXPECT_EQ(l->ExtractObjectByItem(2), b); // handed out, not freed
  l->SetItem(0, 30);                       // a key write frees nothing
  EXPECT_THAT(Freed, ElementsAre("a"));

  TTracked *c = l->GetObjectByItem(30);
  l->SetObject(0, c); // the object already held: nothing is freed
  l->SetObjectByItem(30, c);
  EXPECT_THAT(Freed, ElementsAre("a"));
  l->SetObjectByItem(30, b); // replaced: the previous object goes
  EXPECT_THAT(Freed, ElementsAre("a", "c"));

  l->Extract(1); // the key alone is returned; the object is neither freed nor kept
  EXPECT_THAT(Freed, ElementsAre("a", "c"));
  l = nullptr;
  EXPECT_THAT(Freed, ElementsAre("a", "c", "b"));
  delete d; // it left with its key through Extract and belongs to nobody now
}

TEST_F(ObjectList, KeyedSetItemsFreesTheDroppedEntriesOnly) {
  ZRPtr<TKeyedList> l(new TKeyedList(otOwner, [](const int &x, const int &y) { return x % 10 == y % 10; }));
  l->AddObject(1, Make("a"));
  l->AddObject(2, Make("b"));
  l->AddObject(3, Make("c"));
  EXPECT_EQ(l->IndexOf(12), 1); // the key comparison was taken
  l->SetItems({7, 8});
  EXPECT_THAT(Freed, ElementsAre("c"));
  EXPECT_EQ(l->GetObjectByItem(8)->Name, "b");
}

} // namespace
