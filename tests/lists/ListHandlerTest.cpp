// Handlers the lists call (equality comparers, sort comparers, key orders, removal hooks, the destructors of
// owned objects) that drop the last reference to the list, call back into it, or raise: the operation
// returns soundly (AddressSanitizer watches for anything freed being touched) and the list ends as its
// operation leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "tests/lists/ListTestSupport.h"

namespace list_handler_test {

using ::testing::ElementsAre;
using TStrs = std::vector<std::string>;

// What an armed handler does, once.
enum class TAct { DropList, CallBack, Raise };
const TAct kActs[] = {TAct::DropList, TAct::CallBack, TAct::Raise};
const char *ActName(TAct AAct) {
  return AAct == TAct::DropList ? "drops the list" : AAct == TAct::CallBack ? "calls back" : "raises";
}

// The caller's one reference to a list, the list itself (the object under work), and the handler's act.
template <class L> struct TScene {
  ZRPtr<L> Holder;
  L *List = nullptr;
  bool Destroyed = false;
  TAct Act = TAct::DropList;
  bool Armed = false;
  std::function<void()> CallBack; // what a handler that calls back does
  void Run() {
    if (!Armed) return;
    Armed = false;
    switch (Act) {
    case TAct::DropList: Holder = nullptr; break;
    case TAct::CallBack: CallBack(); break;
    case TAct::Raise: throw Exception("handler");
    }
  }
};

// ---- Single-type list ----------------------------------------------------------------------------------

class TList : public TZRList<std::string> {
public:
  explicit TList(TScene<TList> *AScene)
      : TZRList<std::string>([AScene](const std::string &a, const std::string &b) {
          if (AScene->Armed && Equality) AScene->Run();
          return a == b;
        }),
        FScene(AScene) {}
  static inline bool Equality = false; // whether the armed handler is the equality comparer
  std::string Seen; // what a hook that called back saw

protected:
  ~TList() override { FScene->Destroyed = true; }
  void ItemRemoved(const std::string &AItem) override {
    if (!Equality) FScene->Run();
  }

private:
  TScene<TList> *FScene;
};

std::string Text(TList &AList) {
  std::string r;
  for (const std::string &s : AList.GetItems()) r += s;
  return r + "/" + std::to_string(AList.Count());
}

enum class THandler { Equality, Sort, Hook };

struct TRow {
  const char *Name;
  THandler Handler;
  std::function<std::string(TList &, TScene<TList> &)> Call; // the operation; its result as text
  std::string Result;    // its result, also when the handler dropped the list meanwhile
  std::string CallBack;  // a hook's call back: what it saw; a comparer's: the list and the result after
  std::string Final;     // the list after the operation whose hook called back
  std::string Raised;    // the list after the handler raised ("every item" for a sort)
};

std::string SortDescending(TList &AList, TScene<TList> &AScene) {
  AList.Sort([&](const std::string &a, const std::string &b) {
    AScene.Run();
    return b.compare(a);
  });
  return "";
}

TEST(ListHandlers, SingleTypeList) {
  // A comparer that calls back clears the list under the search or sort; a hook that calls back reads the
  // list, which it finds in its final state.
  const TRow rows[] = {
      {"IndexOf", THandler::Equality, [](TList &l, auto &) { return std::to_string(l.IndexOf("c")); }, "2",
       "/0=-1", "", "abcd/4"},
      {"Contains", THandler::Equality, [](TList &l, auto &) { return std::to_string(l.Contains("c")); }, "1",
       "/0=0", "", "abcd/4"},
      {"Remove by value", THandler::Equality, [](TList &l, auto &) { return std::to_string(l.Remove("c")); }, "2",
       "/0=-1", "", "abcd/4"},
      {"AddIfNotExists", THandler::Equality, [](TList &l, auto &) { return l.AddIfNotExists("x"), std::string(); },
       "", "x/1=", "", "abcd/4"},
      {"Sort", THandler::Sort, SortDescending, "", "/0=", "", "every item"},
      {"Delete(1)", THandler::Hook, [](TList &l, auto &) { return l.Delete(1), std::string(); }, "", "acd/3",
       "acd/3", "acd/3"},
      {"Delete(0, 2)", THandler::Hook, [](TList &l, auto &) { return l.Delete(0, 2), std::string(); }, "", "cd/2",
       "cd/2", "cd/2"},
      {"Remove", THandler::Hook, [](TList &l, auto &) { return std::to_string(l.Remove("b")); }, "1", "acd/3",
       "acd/3", "acd/3"},
      {"Clear", THandler::Hook, [](TList &l, auto &) { return l.Clear(), std::string(); }, "", "/0", "/0", "/0"},
      {"SetItem", THandler::Hook, [](TList &l, auto &) { return l.SetItem(0, "x"), std::string(); }, "", "xbcd/4",
       "xbcd/4", "xbcd/4"},
      {"SetItems", THandler::Hook, [](TList &l, auto &) { return l.SetItems({"x"}), std::string(); }, "", "a/1",
       "x/1", "a/1"},
  };
  for (const TRow &r : rows)
    for (TAct act : kActs) {
      SCOPED_TRACE(std::string(r.Name) + ", a handler that " + ActName(act));
      TScene<TList> scene;
      TList::Equality = r.Handler == THandler::Equality;
      scene.List = new TList(&scene);
      scene.Holder = scene.List;
      scene.List->AddRange({"a", "b", "c", "d"});
      scene.Act = act;
      std::string seen = "unread";
      scene.CallBack = [&] {
        if (r.Handler == THandler::Hook)
          seen = Text(*scene.List);
        else
          scene.List->Clear();
      };
      scene.Armed = true;
      TList &l = *scene.List;
      switch (act) {
      case TAct::DropList:
        EXPECT_EQ(r.Call(l, scene), r.Result);
        EXPECT_TRUE(scene.Destroyed);
        break;
      case TAct::CallBack: {
        const std::string result = r.Call(l, scene);
        if (r.Handler == THandler::Hook) {
          EXPECT_EQ(seen, r.CallBack);
          EXPECT_EQ(Text(l), r.Final);
        } else {
          EXPECT_EQ(Text(l) + "=" + result, r.CallBack);
        }
        break;
      }
      case TAct::Raise:
        EXPECT_THROW(r.Call(l, scene), Exception);
        if (r.Raised == "every item") {
          TStrs items = l.GetItems().ToVector();
          std::sort(items.begin(), items.end());
          EXPECT_THAT(items, ElementsAre("a", "b", "c", "d"));
        } else {
          EXPECT_EQ(Text(l), r.Raised);
        }
        break;
      }
      EXPECT_FALSE(scene.Armed) << "the handler never ran";
      scene.Holder = nullptr;
      EXPECT_TRUE(scene.Destroyed);
    }
  TList::Equality = false;
}

// The hooks that run while the last release destroys a list.
TEST(ListHandlers, HooksWhileTheListIsDestroyed) {
  TScene<TList> scene;
  scene.List = new TList(&scene);
  scene.Holder = scene.List;
  scene.List->AddRange({"a", "b"});
  std::string seen;
  scene.Act = TAct::CallBack;
  scene.CallBack = [&] { seen = Text(*scene.List); };
  scene.Armed = true;
  scene.Holder = nullptr;
  EXPECT_EQ(seen, "/0");
  EXPECT_TRUE(scene.Destroyed);

  TScene<TList> raising;
  raising.List = new TList(&raising);
  raising.Holder = raising.List;
  raising.List->AddRange({"a", "b"});
  raising.Act = TAct::Raise;
  raising.Armed = true;
  EXPECT_THROW(raising.Holder.Reset(), Exception);
  EXPECT_TRUE(raising.Destroyed); // destroyed all the same
}

// ---- Keyed and sorted lists ----------------------------------------------------------------------------

class TKeyed : public TZRList<std::string, int> {
public:
  explicit TKeyed(TScene<TKeyed> *AScene)
      : TZRList<std::string, int>([AScene](const std::string &a, const std::string &b) {
          if (Equality) AScene->Run();
          return a == b;
        }),
        FScene(AScene) {}
  static inline bool Equality = false;

protected:
  ~TKeyed() override { FScene->Destroyed = true; }
  void ObjectRemoved(const int &) override {
    if (!Equality) FScene->Run();
  }

private:
  TScene<TKeyed> *FScene;
};

class TSorted : public TZRSortedList<int64_t, std::string> {
public:
  explicit TSorted(TScene<TSorted> *AScene)
      : TZRSortedList<int64_t, std::string>([AScene](const int64_t &a, const int64_t &b) {
          AScene->Run();
          return a < b ? -1 : (a > b ? 1 : 0);
        }),
        FScene(AScene) {}

protected:
  ~TSorted() override { FScene->Destroyed = true; }

private:
  TScene<TSorted> *FScene;
};

template <class L> std::string KeyedText(L &AList) {
  std::string r;
  for (int32_t i = 0; i < AList.Count(); ++i) {
    std::ostringstream s;
    s << AList.GetItem(i) << AList.GetObject(i);
    r += s.str() + " ";
  }
  return r;
}

// Runs ACall on a fresh list made by AMake (holding a1 b2 c3 d4, or keys 1..4) under each act, with a
// handler that calls back by ACallBack; AExpect checks the outcome.
template <class L, class Make, class Call, class CallBack>
void ForEachAct(const std::string &AName, Make &&AMake, Call &&ACall, CallBack &&ACallBack,
                const std::function<void(TAct, L &, bool ARaised)> &AExpect) {
  for (TAct act : kActs) {
    SCOPED_TRACE(AName + ", a handler that " + ActName(act));
    TScene<L> scene;
    scene.List = AMake(&scene);
    scene.Holder = scene.List;
    scene.Act = act;
    scene.CallBack = [&] { ACallBack(*scene.List); };
    scene.Armed = true;
    bool raised = false;
    try {
      ACall(*scene.List);
    } catch (const Exception &e) {
      raised = true;
      EXPECT_EQ(e.Message(), "handler");
    }
    EXPECT_FALSE(scene.Armed) << "the handler never ran";
    EXPECT_EQ(raised, act == TAct::Raise);
    if (act == TAct::DropList)
      EXPECT_TRUE(scene.Destroyed);
    else
      AExpect(act, *scene.List, raised);
    scene.Holder = nullptr;
    EXPECT_TRUE(scene.Destroyed);
  }
}

TEST(ListHandlers, KeyedList) {
  auto make = [](bool AEquality) {
    return [AEquality](TScene<TKeyed> *AScene) {
      TKeyed::Equality = false;
      auto *l = new TKeyed(AScene);
      l->AddRanges({"a", "b", "c", "d"}, {1, 2, 3, 4});
      TKeyed::Equality = AEquality;
      return l;
    };
  };
  auto clear = [](TKeyed &l) { l.Clear(); };
  std::string seen;
  auto read = [&](TKeyed &l) { seen = KeyedText(l); };
  // The key comparer: a call back clears the list under the search, which then finds nothing.
  int object = -1;
  ForEachAct<TKeyed>("GetObjectByItem", make(true), [&](TKeyed &l) { object = l.GetObjectByItem("c"); }, clear,
                     [&](TAct act, TKeyed &l, bool) {
                       if (act == TAct::CallBack) EXPECT_EQ(object, 0);
                       EXPECT_EQ(l.Count(), act == TAct::CallBack ? 0 : 4);
                     });
  ForEachAct<TKeyed>(
      "SetObjectByItem", make(true), [](TKeyed &l) { l.SetObjectByItem("c", 9); }, clear,
      [](TAct act, TKeyed &l, bool) { EXPECT_EQ(KeyedText(l), act == TAct::CallBack ? "c9 " : "a1 b2 c3 d4 "); });
  ForEachAct<TKeyed>(
      "TryExtractObject", make(true), [&](TKeyed &l) { object = -1, l.TryExtractObject("d", object); }, clear,
      [&](TAct act, TKeyed &l, bool) {
        EXPECT_EQ(object, -1) << "a plain output is left alone when nothing is found";
        EXPECT_EQ(l.Count(), act == TAct::CallBack ? 0 : 4);
      });
  // The hooks: a call back reads the list, which is final.
  struct THookRow {
    std::string Name;
    std::function<void(TKeyed &)> Call;
    std::string Seen, Final, Raised;
  };
  const THookRow hookRows[] = {
      {"Delete", [](TKeyed &l) { l.Delete(1, 2); }, "a1 d4 ", "a1 d4 ", "a1 d4 "},
      {"RemoveObject", [](TKeyed &l) { l.RemoveObject(2); }, "a1 c3 d4 ", "a1 c3 d4 ", "a1 c3 d4 "},
      {"SetObject", [](TKeyed &l) { l.SetObject(0, 7); }, "a7 b2 c3 d4 ", "a7 b2 c3 d4 ", "a7 b2 c3 d4 "},
      {"SetObjectByItem", [](TKeyed &l) { l.SetObjectByItem("b", 7); }, "a1 b7 c3 d4 ", "a1 b7 c3 d4 ",
       "a1 b7 c3 d4 "},
      {"SetItems", [](TKeyed &l) { l.SetItems({"x"}); }, "a1 ", "x1 ", "a1 "},
      {"Clear", [](TKeyed &l) { l.Clear(); }, "", "", ""},
  };
  for (const THookRow &r : hookRows) {
    seen = "unread";
    ForEachAct<TKeyed>(r.Name, make(false), r.Call, read, [&](TAct act, TKeyed &l, bool) {
      if (act == TAct::CallBack) EXPECT_EQ(seen, r.Seen);
      EXPECT_EQ(KeyedText(l), act == TAct::CallBack ? r.Final : r.Raised);
    });
  }
  // The sort comparers: a call back clears the list, and a raise leaves every entry once.
  using TEntry = TZRListItem<std::string, int>;
  for (auto [name, sort] : std::vector<std::pair<std::string, std::function<void(TKeyed &, std::function<void()>)>>>{
           {"Sort by key",
            [](TKeyed &l, std::function<void()> run) {
              l.Sort([run](const std::string &a, const std::string &b) { return run(), b.compare(a); });
            }},
           {"SortObjects",
            [](TKeyed &l, std::function<void()> run) {
              l.SortObjects([run](const int &a, const int &b) { return run(), b - a; });
            }},
           {"Sort entries", [](TKeyed &l, std::function<void()> run) {
              l.Sort([run](const TEntry &a, const TEntry &b) { return run(), b.FObject - a.FObject; });
            }}}) {
    TScene<TKeyed> *current = nullptr;
    ForEachAct<TKeyed>(
        name,
        [&](TScene<TKeyed> *AScene) {
          current = AScene;
          return make(false)(AScene);
        },
        [&, sort = sort](TKeyed &l) { sort(l, [&] { current->Run(); }); }, clear,
        [](TAct act, TKeyed &l, bool) {
          if (act == TAct::CallBack) {
            EXPECT_EQ(l.Count(), 0);
          } else {
            std::vector<std::string> entries;
            for (int32_t i = 0; i < l.Count(); ++i) entries.push_back(l.GetItem(i) + std::to_string(l.GetObject(i)));
            std::sort(entries.begin(), entries.end());
            EXPECT_THAT(entries, ElementsAre("a1", "b2", "c3", "d4"));
          }
        });
  }
  TKeyed::Equality = false;
}

TEST(ListHandlers, SortedListKeyOrder) {
  auto make = [](TScene<TSorted> *AScene) {
    auto *l = new TSorted(AScene);
    const bool armed = AScene->Armed;
    AScene->Armed = false; // the adds that fill the list run no act
    l->AddRanges({1, 2, 3, 4}, {"a", "b", "c", "d"});
    AScene->Armed = armed;
    return l;
  };
  auto clear = [](TSorted &l) { l.Clear(); };
  const std::pair<std::string, std::function<void(TSorted &)>> calls[] = {
      {"AddObject", [](TSorted &l) { l.AddObject(3, "x"); }},
      {"Find", [](TSorted &l) { int32_t i; l.Find(3, i); }},
      {"IndexOfPrev", [](TSorted &l) { l.IndexOfPrev(3); }},
      {"IndexOfNext", [](TSorted &l) { l.IndexOfNext(2); }},
      {"Remove", [](TSorted &l) { l.Remove(2); }},
  };
  for (const auto &[name, call] : calls)
    ForEachAct<TSorted>(name, make, call, clear, [&, name = name](TAct act, TSorted &l, bool) {
      if (act == TAct::CallBack) {
        // Cleared under the search: an add then inserts into the empty list, a removal finds nothing.
        EXPECT_EQ(KeyedText(l), name == "AddObject" ? "3x " : "");
      } else {
        EXPECT_EQ(KeyedText(l), "1a 2b 3c 4d "); // raised: nothing changed
      }
    });
}

// A comparer lets go of the caller's last reference during Remove, so the list goes at the end of Remove; its
// removal hook raises for the items it names. When the removal's own report raised, the list's end raises again
// while that exception is on its way: the first one reaches the caller. When only the list's end raises, that
// exception reaches the caller. The list is gone either way.
TEST(ListHandlers, AListThatGoesAtTheEndOfAnOperationWithAHookThatRaises) {
  struct TGoing : TZRList<std::string> {
    TGoing(bool *AGone, TEqualityComparison<std::string> AEquals)
        : TZRList<std::string>(std::move(AEquals)), Gone(AGone) {}
    ~TGoing() override { *Gone = true; }
    bool *Gone;
    std::string Raising; // the items whose report raises
    void ItemRemoved(const std::string &AItem) override {
      if (Raising.find(AItem) != std::string::npos) throw Exception("hook " + AItem);
    }
  };
  for (const auto &[raising, reaches] : {std::pair<std::string, std::string>{"ab", "hook a"}, {"b", "hook b"}}) {
    SCOPED_TRACE("reports of " + raising + " raise");
    bool gone = false;
    ZRPtr<TZRList<std::string>> holder;
    TGoing *l = new TGoing(&gone, [&](const std::string &a, const std::string &b) {
      holder = nullptr; // the caller's last reference
      return a == b;
    });
    holder = l;
    l->AddRange({"a", "b"});
    l->Raising = raising;
    std::string what = "none";
    try {
      l->Remove("a");
    } catch (const Exception &e) {
      what = e.Message();
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(what, reaches);
  }
}

// ---- Sort comparers that change the list they sort -------------------------------------------------------

// A comparer that removes, deletes, adds or clears once, the first time it is called: the list ends with
// exactly the items the comparer left, each once, in order, and a keyed entry keeps its object. One that
// changes the list at every call is refused, and the list keeps what the comparer left, each item once.
TEST(ListHandlers, ASortComparerThatChangesTheList) {
  using TKeyedList = TZRList<std::string, int>;
  const TStrs start = {"h", "c", "f", "a", "g", "b", "e", "d"}; // the storage is full: an add grows it
  struct TCase {
    const char *Name;
    std::function<void(TZRList<std::string> &)> Change;
    std::function<void(TKeyedList &)> KeyedChange;
    TStrs Left; // what the comparer leaves, in order
  };
  const TCase cases[] = {
      {"removes an item", [](auto &l) { l.Remove("e"); }, [](auto &l) { l.Remove("e"); },
       {"a", "b", "c", "d", "f", "g", "h"}},
      {"deletes the first item", [](auto &l) { l.Delete(0); }, [](auto &l) { l.Delete(0); },
       {"a", "b", "c", "d", "e", "f", "g"}},
      {"adds items", [](auto &l) { l.AddRange({"k", "j", "i"}); }, [](auto &l) { l.AddRanges({"k", "j", "i"}, {11, 10, 9}); },
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
      {"clears the list", [](auto &l) { l.Clear(); }, [](auto &l) { l.Clear(); }, {}},
  };
  auto keyedText = [](TKeyedList &l) {
    TStrs r;
    for (int32_t i = 0; i < l.Count(); ++i) r.push_back(l.GetItem(i) + std::to_string(l.GetObject(i)));
    return r;
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string("a comparer that ") + c.Name);
    ZRPtr<TZRList<std::string>> l(new TZRList<std::string>());
    l->AddRange(TZRArray<std::string>(start));
    bool armed = true;
    l->Sort([&](const std::string &a, const std::string &b) {
      if (std::exchange(armed, false)) c.Change(*l);
      return a.compare(b);
    });
    EXPECT_EQ(l->GetItems().ToVector(), c.Left);

    ZRPtr<TKeyedList> k(new TKeyedList());
    for (const std::string &s : start) k->AddObject(s, s[0] - 'a' + 1);
    TStrs left;
    for (const std::string &s : c.Left) left.push_back(s + std::to_string(s[0] - 'a' + 1));
    using TEntry = TZRListItem<std::string, int>;
    const std::vector<std::pair<const char *, std::function<void()>>> sorts = {
        {"by key", [&] { k->Sort([&](const std::string &a, const std::string &b) {
                       if (std::exchange(armed, false)) c.KeyedChange(*k);
                       return a.compare(b); }); }},
        {"by object", [&] { k->SortObjects([&](const int &a, const int &b) {
                          if (std::exchange(armed, false)) c.KeyedChange(*k);
                          return a - b; }); }},
        {"by entry", [&] { k->Sort([&](const TEntry &a, const TEntry &b) {
                         if (std::exchange(armed, false)) c.KeyedChange(*k);
                         return a.FObject - b.FObject; }); }},
    };
    for (const auto &[name, sort] : sorts) {
      SCOPED_TRACE(std::string("a keyed sort ") + name);
      k->Clear();
      for (const std::string &s : start) k->AddObject(s, s[0] - 'a' + 1);
      armed = true;
      sort();
      EXPECT_EQ(keyedText(*k), left);
    }
  }

  // A comparer that adds an item at every call would never let a sort end: it is refused.
  ZRPtr<TZRList<std::string>> l(new TZRList<std::string>());
  l->AddRange(TZRArray<std::string>(start));
  TStrs model = start;
  ExpectListError(
      [&] {
        l->Sort([&](const std::string &a, const std::string &b) {
          model.push_back("n" + std::to_string(model.size()));
          l->Add(model.back());
          return a.compare(b);
        });
      },
      "List changed while it was sorted");
  TStrs items = l->GetItems().ToVector();
  std::sort(items.begin(), items.end());
  std::sort(model.begin(), model.end());
  EXPECT_EQ(items, model);
}

// ---- Look-ups whose comparer changes the list -------------------------------------------------------------

// An operation that looks an item up and then acts where it found it acts on what the list holds when it acts:
// a comparer that changed the list during the look-up makes it look again. One that changes the list at every
// call is refused, with the list as the comparer left it.
TEST(ListHandlers, AnOperationActsWhereItsLookUpFoundTheItem) {
  // The comparer acts once, when it compares the item looked for with itself (the match).
  struct TCase {
    const char *Name;
    std::function<std::string()> Run; // the operation on a fresh list; what it answered and what is left
    std::string Expected;
  };
  using TKeyedList = TZRList<std::string, int>;
  auto keyed = [](std::function<void(TKeyedList &)> AOnMatch, const std::string &AMatch) {
    auto armed = std::make_shared<bool>(true);
    auto self = std::make_shared<TKeyedList *>(nullptr);
    ZRPtr<TKeyedList> l(new TKeyedList([=](const std::string &a, const std::string &b) {
      if (a == b && b == AMatch && std::exchange(*armed, false)) AOnMatch(**self);
      return a == b;
    }));
    *self = l.Get();
    l->AddRanges({"a", "b", "c"}, {1, 2, 3});
    return l;
  };
  auto text = [](TKeyedList &l) {
    std::string r;
    for (int32_t i = 0; i < l.Count(); ++i) r += l.GetItem(i) + std::to_string(l.GetObject(i));
    return r;
  };
  const TCase cases[] = {
      {"Remove from a single-type list",
       [] {
         auto armed = std::make_shared<bool>(true);
         auto self = std::make_shared<TZRList<std::string> *>(nullptr);
         ZRPtr<TZRList<std::string>> l(new TZRList<std::string>([=](const std::string &a, const std::string &b) {
           if (a == b && b == "c" && std::exchange(*armed, false)) (*self)->Delete(0);
           return a == b;
         }));
         *self = l.Get();
         l->AddRange({"a", "b", "c"});
         const int32_t i = l->Remove("c");
         std::string r = std::to_string(i) + ":";
         for (const std::string &x : l->GetItems()) r += x;
         return r;
       },
       "1:b"},
      {"Remove from a keyed list",
       [&] {
         ZRPtr<TKeyedList> l = keyed([](TKeyedList &k) { k.Delete(0); }, "c");
         const int32_t i = l->Remove("c");
         return std::to_string(i) + ":" + text(*l);
       },
       "1:b2"},
      {"GetObjectByItem after the comparer emptied the list",
       [&] {
         ZRPtr<TKeyedList> l = keyed([](TKeyedList &k) { k.Clear(); }, "b");
         const int o = l->GetObjectByItem("b");
         return std::to_string(o) + ":" + text(*l);
       },
       "0:"},
      {"TryExtractObject",
       [&] {
         ZRPtr<TKeyedList> l = keyed([](TKeyedList &k) { k.Delete(0); }, "c");
         int o = -1;
         const bool found = l->TryExtractObject("c", o);
         return std::to_string(found) + std::to_string(o) + ":" + text(*l);
       },
       "13:b2"},
      {"SetObjectByItem",
       [&] {
         ZRPtr<TKeyedList> l = keyed([](TKeyedList &k) { k.Delete(0); }, "c");
         l->SetObjectByItem("c", 9);
         return ":" + text(*l);
       },
       ":b2c9"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Run(), c.Expected);
  }

  // A sorted list's key order that adds entries (enough to move the storage) while an add looks for its place:
  // the list stays sorted and holds them all.
  using TSortedList = TZRSortedList<int64_t, std::string>;
  auto sorted = [](std::function<void(TSortedList &)> AOnce, bool AEveryTime) {
    auto armed = std::make_shared<bool>(false);
    auto busy = std::make_shared<bool>(false); // the comparer's own adds compare without acting
    auto self = std::make_shared<TSortedList *>(nullptr);
    ZRPtr<TSortedList> l(new TSortedList([=](const int64_t &a, const int64_t &b) {
      if (*armed && !*busy) {
        *armed = AEveryTime;
        *busy = true;
        AOnce(**self);
        *busy = false;
      }
      return a < b ? -1 : (a > b ? 1 : 0);
    }));
    *self = l.Get();
    l->AddRanges({1, 5}, {"a", "e"});
    *armed = true;
    return l;
  };
  auto keys = [](TSortedList &l) {
    std::vector<int64_t> r;
    for (int64_t k : l.GetItems()) r.push_back(k);
    return r;
  };
  ZRPtr<TSortedList> once = sorted([](TSortedList &l) { l.AddRanges({2, 2, 2}, {"x", "y", "z"}); }, false);
  once->AddObject(3, "c");
  EXPECT_THAT(keys(*once), ElementsAre(1, 2, 2, 2, 3, 5));
  int64_t added = 10;
  ZRPtr<TSortedList> always = sorted([&](TSortedList &l) { l.Add(added++); }, true);
  ExpectListError([&] { always->AddObject(3, "c"); }, "List changed while it was searched");
  const std::vector<int64_t> left = keys(*always);
  EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));
  EXPECT_EQ(std::count(left.begin(), left.end(), 3), 0);
}

// ---- Owned objects -------------------------------------------------------------------------------------

// An owned object whose destructor acts (and may raise, as the owning list allows for).
struct TOwned {
  std::function<void()> OnDestroy;
  ~TOwned() noexcept(false) {
    if (OnDestroy) OnDestroy();
  }
};

class TOwning : public TZRObjectList<TOwned *> {
public:
  explicit TOwning(TScene<TOwning> *AScene) : TZRObjectList<TOwned *>(otOwner), FScene(AScene) {}

protected:
  ~TOwning() override { FScene->Destroyed = true; }

private:
  TScene<TOwning> *FScene;
};

TEST(ListHandlers, DestructorsOfOwnedObjects) {
  // [o0, o1, o2]; the destructor of o1 acts. A call back asks the list for its count and for o1.
  TOwned *objects[3] = {};
  std::string seen;
  auto make = [&](TScene<TOwning> *AScene) {
    auto *l = new TOwning(AScene);
    for (auto &o : objects) l->Add(o = new TOwned());
    objects[1]->OnDestroy = [AScene] { AScene->Run(); };
    return l;
  };
  auto read = [&](TOwning &l) { seen = std::to_string(l.Count()) + (l.Contains(objects[1]) ? "+" : "-"); };
  const std::pair<std::string, std::function<void(TOwning &)>> calls[] = {
      {"Delete", [&](TOwning &l) { l.Delete(0, 3); }},
      {"Remove", [&](TOwning &l) { l.Remove(objects[1]); }},
      {"SetItem", [&](TOwning &l) { l.SetItem(1, new TOwned()); }},
      {"Clear", [](TOwning &l) { l.Clear(); }},
  };
  for (const auto &[name, call] : calls) {
    seen = "unread";
    ForEachAct<TOwning>(name, make, call, read, [&, name = name](TAct act, TOwning &l, bool) {
      const int32_t left = name == "Delete" || name == "Clear" ? 0 : (name == "Remove" ? 2 : 3);
      if (act == TAct::CallBack) EXPECT_EQ(seen, std::to_string(left) + "-");
      EXPECT_EQ(l.Count(), left);
      // A destructor that raised stops the removal's reports: an object not yet reported is not freed.
      if (act == TAct::Raise && (name == "Delete" || name == "Clear")) delete objects[2];
    });
  }
}

} // namespace list_handler_test
