// Walks that call out while they go over a list: a settings pack calls each member in turn, and each
// member's change reaches the pack's listener. Whatever a callee does to the list or to the walker (lets
// go of another member's forwarding, of its own listener, of the last reference to the pack, or adds a
// member), the walk calls nothing it should no longer call, touches no freed memory, and the pack lives
// until its walk is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRClassesSettings.h"
#include "runtime/data/ZRData.h"
#include "tests/runtime/ThreadTestSupport.h"

namespace walks_test {
namespace {
using thread_test::AwaitCondition;

// What the callee of a walk does, once, when the walk first calls out.
enum TDeed { DropsAnother, DropsItself, DropsTheWalker, AddsOne };
const TDeed kDeeds[] = {DropsAnother, DropsItself, DropsTheWalker, AddsOne};
const char *DeedName(TDeed ADeed) {
  switch (ADeed) {
  case DropsAnother: return "unregisters another entry";
  case DropsItself: return "unregisters itself";
  case DropsTheWalker: return "lets go of the walker";
  case AddsOne: return "adds an entry";
  }
  return "";
}

// A record of what the callees did, readable from any thread.
struct TLog {
  std::mutex Lock;
  std::vector<std::string> Entries;
  void Add(std::string AEntry) {
    std::lock_guard g(Lock);
    Entries.push_back(std::move(AEntry));
  }
  bool Has(const std::string &AEntry) {
    std::lock_guard g(Lock);
    return std::find(Entries.begin(), Entries.end(), AEntry) != Entries.end();
  }
  std::vector<std::string> Take() {
    std::lock_guard g(Lock);
    return std::exchange(Entries, {});
  }
};

// A member that runs the test's action whenever the pack calls it.
class TActing : public TZRTSInteger {
public:
  TActing(int32_t AValue, std::string AName, std::function<void(TActing &)> *AAct)
      : TZRTSInteger(AValue, stCS, std::move(AName)), FAct(AAct) {}
  int Calls = 0;

  void SetToDefault() override {
    Act();
    TZRTSInteger::SetToDefault();
  }

protected:
  ~TActing() override = default;
  bool DoIsEmpty() override {
    Act();
    return TZRTSInteger::DoIsEmpty();
  }
  void DoLoadFromZRData(IZRData &AData, int32_t AIndex) override {
    Act();
    TZRTSInteger::DoLoadFromZRData(AData, AIndex);
  }
  void DoSaveToZRData(IZRData &AData, std::string_view AName) override {
    Act();
    TZRTSInteger::DoSaveToZRData(AData, AName);
  }
  bool DoIsEqualWithZRData(IZRData &AData, std::string_view AName) override {
    Act();
    return TZRTSInteger::DoIsEqualWithZRData(AData, AName);
  }

private:
  void Act() {
    ++Calls;
    if (*FAct) (*FAct)(*this);
  }
  std::function<void(TActing &)> *FAct;
};

struct TReports {
  int Count = 0;
  std::function<void()> Inside;
  static void On(void *ASelf, const ZRPtr<IZRSynchronizedObject> &) {
    auto *self = static_cast<TReports *>(ASelf);
    ++self->Count;
    if (self->Inside) self->Inside();
  }
  TZROnSyncObjectChange Listener() { return {&On, this}; }
};

TEST(Walks, APackWalkSurvivesWhatItsCalleesDo) {
  const struct {
    const char *Name;
    // Runs the walk on the pack; the data holds "m0".."m2" = 10, 11, 12.
    std::function<void(IZRPackedCustomZRDataObject &, const ZRPtr<IZRData> &)> Walk;
    bool Reports; // the walk changes the members, so their changes reach the pack's listener
  } walks[] = {
      {"LoadFromZRData", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { p.LoadFromZRData(d); }, true},
      {"LoadFromZRDataIfGiven",
       [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { p.LoadFromZRDataIfGiven(d); }, true},
      {"SetToDefault", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { p.SetToDefault(); }, true},
      {"SaveToZRData", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { p.SaveToZRData(NewZRData()); },
       false},
      {"IsEqualWithZRData",
       [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &d) { (void)p.IsEqualWithZRData(d); }, false},
      {"IsEmpty", [](IZRPackedCustomZRDataObject &p, const ZRPtr<IZRData> &) { (void)p.IsEmpty(); }, false},
  };
  enum TDeed { DropsAnothersForwarding, DropsItsOwnListener, DropsThePack, AddsAMember };
  for (const auto &walk : walks) {
    for (TDeed deed : {DropsAnothersForwarding, DropsItsOwnListener, DropsThePack, AddsAMember}) {
      SCOPED_TRACE(std::string(walk.Name) + " / deed " + std::to_string(deed));
      std::function<void(TActing &)> act;
      std::vector<ZRPtr<TActing>> members;
      ZRPtr<IZRPackedCustomZRDataObject> pack(TZRInterfacedObject::Create<TZRPackedCustomZRDataObject>(stCS));
      ZRPtr<IZRData> data = NewZRData();
      for (int i = 0; i < 3; ++i) {
        members.emplace_back(TZRInterfacedObject::Create<TActing>(i + 1, "m" + std::to_string(i), &act));
        pack->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(members.back().Get()), nullptr);
        data->WriteInteger("m" + std::to_string(i), 10 + i);
      }
      TReports reports;
      pack->SetOnSyncObjectChange(reports.Listener());
      IZRPackedCustomZRDataObject *walker = pack.Get();
      ZRPtr<TActing> added;
      bool done = false;
      // The deed is done once, by the first member the walk calls.
      act = [&](TActing &) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnothersForwarding: members[2]->SetOnSyncObjectChange({}); break;
        case DropsItsOwnListener: pack->SetOnSyncObjectChange({}); break;
        case DropsThePack: pack = nullptr; break;
        case AddsAMember:
          added = ZRPtr<TActing>(TZRInterfacedObject::Create<TActing>(7, "added", &act));
          walker->Add(ZRPtr<IZRSynchronizedCustomZRDataObject>(added.Get()), nullptr);
          break;
        }
      };
      walk.Walk(*walker, data);
      act = nullptr;
      // Every member the walk began with was called; the walk stops early only where its answer is known
      // (a comparison or an emptiness test that fails at the first member).
      EXPECT_GE(members[0]->Calls, 1);
      if (walk.Reports) {
        for (const auto &m : members) EXPECT_EQ(m->Calls, 1);
        // A report reaches the pack's listener only while it is set and only from members still
        // forwarding to the pack; a pack let go of during its walk still reports until the walk ends.
        const int expected = deed == DropsItsOwnListener ? 0 : deed == DropsAnothersForwarding ? 2 : 3;
        EXPECT_EQ(reports.Count, expected);
      }
      if (deed == AddsAMember) {
        ASSERT_TRUE(pack);
        EXPECT_TRUE(added->GetOnSyncObjectChange()); // a member of the pack from now on
        EXPECT_EQ(pack->SaveToZRData()->ReadInteger("added", 0), 7);
      }
      if (deed == DropsThePack) {
        // The pack went at the end of its walk: no member still forwards to it.
        for (const auto &m : members) EXPECT_FALSE(m->GetOnSyncObjectChange());
      }
    }
  }
}

// ---- The delayed-procedure thread ------------------------------------------------------------------------

// An object an entry of the delayed thread owns; its destructor is a callee of the walks that drop entries.
class TOwned : public TZRObject {
public:
  TOwned(int32_t AIndex, std::function<void(int32_t)> *AOnFree, std::atomic<int> *AFreed)
      : Index(AIndex), FOnFree(AOnFree), FFreed(AFreed) {}
  ~TOwned() override {
    if (*FOnFree) (*FOnFree)(Index);
    ++*FFreed;
  }
  const int32_t Index;

private:
  std::function<void(int32_t)> *FOnFree;
  std::atomic<int> *FFreed;
};

// The procedures the entries name.
struct TRunner : TZRObject {
  TLog *Log = nullptr;
  std::function<void(int32_t)> OnRun;
  void Object(TZRObject *AObject) {
    const int32_t i = static_cast<TOwned *>(AObject)->Index;
    Log->Add("run " + std::to_string(i));
    if (OnRun) OnRun(i);
  }
  void Integer(int32_t AValue) { Log->Add("integer " + std::to_string(AValue)); }
};

class TSeenDelayedThread : public TZRDelayedProcessThread {
public:
  explicit TSeenDelayedThread(std::atomic<bool> *AGone) : TZRDelayedProcessThread("Walks", false), FGone(AGone) {}

protected:
  ~TSeenDelayedThread() override { *FGone = true; }

private:
  std::atomic<bool> *FGone;
};

// The walks of the delayed thread: over its due entries (calling their procedures, on its own thread),
// and over the entries it drops (freeing the objects they own, on the caller's thread). Three entries
// own objects 0, 1 and 2, due in that order; the first callee does the deed. A removal walk goes from
// the queue's end, so its first callee is object 2's destructor.
TEST(Walks, TheDelayedThreadsWalksSurviveWhatTheirCalleesDo) {
  enum TWalk { DueEntries, RemoveMethodObjects, Terminate };
  std::atomic<ULONGLONG> tick{1000000};
  SetTickCountSourceForTesting([&] { return tick.load(); });
  for (TWalk walk : {DueEntries, RemoveMethodObjects, Terminate}) {
    for (TDeed deed : kDeeds) {
      SCOPED_TRACE(std::to_string(walk) + ": a callee that " + DeedName(deed));
      TLog log;
      TRunner runner, other;
      runner.Log = other.Log = &log;
      std::atomic<bool> gone{false};
      std::atomic<int> freed{0};
      std::function<void(int32_t)> onFree;
      auto *thread = TThread::Create<TSeenDelayedThread>(&gone);
      const auto proc = BindProc<&TRunner::Object>(&runner);
      TOwned *owned[3];
      for (int32_t i = 0; i < 3; ++i) {
        owned[i] = new TOwned(i, &onFree, &freed);
        ASSERT_TRUE(thread->AddProcObject(10 * (i + 1), proc, owned[i], otOwner));
      }
      bool done = false;
      bool added = false, selfRemoved = false, otherRemoved = false;
      auto act = [&](int32_t ASelf) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnother: otherRemoved = thread->RemoveProcObject(proc, owned[ASelf == 0 ? 2 : 0]); break;
        case DropsItself: selfRemoved = thread->RemoveProcObject(proc, owned[ASelf]); break;
        case DropsTheWalker:
          // The thread is its creator's. Its own procedure may free it (it then ends after the
          // procedure); a destructor run by a caller's removal can only end it, since the caller is
          // still inside one of its calls.
          if (walk == DueEntries)
            thread->Free();
          else
            thread->Terminate();
          break;
        case AddsOne: // due at once in the walk over the due entries, else never in this test
          added = thread->AddProcInteger(walk == DueEntries ? 0 : 1000000, BindProc<&TRunner::Integer>(&other), 7);
          break;
        }
      };
      if (walk == DueEntries) {
        runner.OnRun = act;
        tick += 100;
        if (deed == DropsTheWalker) {
          ASSERT_TRUE(thread->AddProcInteger(100, BindProc<&TRunner::Integer>(&other), 1)); // wakes it
          AwaitCondition([&] { return gone.load(); });
          thread = nullptr;
          EXPECT_EQ(log.Take(), std::vector<std::string>{"run 0"});
        } else {
          ASSERT_TRUE(thread->AddProcInteger(0, BindProc<&TRunner::Integer>(&other), 1)); // a marker, run last
          AwaitCondition([&] { return log.Has("integer 1"); });
          std::vector<std::string> expected{"run 0", "run 1", "run 2"};
          if (deed == DropsAnother) expected.pop_back();
          if (deed == AddsOne) expected.push_back("integer 7");
          expected.push_back("integer 1");
          EXPECT_EQ(log.Take(), expected);
        }
      } else {
        onFree = act;
        if (walk == RemoveMethodObjects)
          EXPECT_TRUE(thread->RemoveMethodObjects(&runner));
        else
          thread->Terminate();
        onFree = nullptr;
        EXPECT_EQ(log.Take(), std::vector<std::string>{}); // removed, never run
        // An entry added by a callee is the queue's unless the thread was ending.
        if (deed == AddsOne)
          EXPECT_EQ(thread->RemoveProcInteger(BindProc<&TRunner::Integer>(&other), 7), walk == RemoveMethodObjects);
      }
      onFree = nullptr;
      EXPECT_EQ(freed.load(), 3);
      EXPECT_FALSE(selfRemoved); // an entry is out of the queue before its callee runs
      if (deed == DropsAnother) EXPECT_EQ(otherRemoved, walk == DueEntries); // a removal walk took them all at once
      if (deed == AddsOne) EXPECT_EQ(added, walk != Terminate);
      if (thread) thread->Free();
      EXPECT_TRUE(gone.load());
    }
  }
  SetTickCountSourceForTesting(nullptr);
}

// ---- A thread's sent messages ----------------------------------------------------------------------------

// A thread that sends one message and waits for its answer. The constructor returns once the message
// waits in the window's queue: the sender's wait hook, woken before the send, runs inside the wait.
struct TSender {
  std::thread Thread;
  std::atomic<DWORD> Id{0};
  std::atomic<bool> Queued{false};
  LRESULT Result = 0;
  DWORD Error = 0;
  TSender(HWND AWnd, UINT AMsg) {
    Thread = std::thread([this, AWnd, AMsg] {
      SetSendWaitHook([this] { Queued = true; });
      Id = GetCurrentThreadId();
      Result = SendMessage(AWnd, AMsg, 0, 0);
      if (!Result) Error = GetLastError();
    });
    AwaitCondition([&] { return Id.load() != 0; });
    WakeSendWait(Id);
    AwaitCondition([&] { return Queued.load(); });
  }
  ~TSender() {
    if (Thread.joinable()) Thread.join();
  }
};

// A thread delivers the messages other threads sent to its windows one after the other, calling each
// window's procedure, while it waits for a posted message. Three sends wait (to windows 1, 2 and 1 again)
// when the thread begins to wait; window 1's procedure does the deed on its first call.
TEST(Walks, AThreadsWalkOverItsSentMessagesSurvivesWhatTheProceduresDo) {
  for (TDeed deed : kDeeds) {
    SCOPED_TRACE(std::string("a window procedure that ") + DeedName(deed));
    std::atomic<HWND> windows[2] = {nullptr, nullptr};
    std::atomic<int> calls[2] = {0, 0};
    std::atomic<bool> go{false};
    std::atomic<DWORD> ownerId{0};
    BOOL lastAnswer = 1;
    std::unique_ptr<TSender> late;
    std::thread owner([&] {
      bool done = false;
      for (int w = 0; w < 2; ++w)
        windows[w] = CreateMessageWindow([&, w](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
          ++calls[w];
          if (w == 0 && !done) {
            done = true;
            switch (deed) {
            case DropsAnother: EXPECT_TRUE(DestroyWindow(windows[1])); break;
            case DropsItself: EXPECT_TRUE(DestroyWindow(windows[0])); break;
            case DropsTheWalker: EndMessageQueue(); break; // the queue is its thread's own
            case AddsOne: late = std::make_unique<TSender>(windows[1].load(), WM_USER + 4); break;
            }
          }
          return AMsg;
        });
      ownerId = GetCurrentThreadId();
      AwaitCondition([&] { return go.load(); });
      MSG msg;
      while ((lastAnswer = GetMessage(&msg, nullptr, 0, 0)) > 0) {
      }
      for (int w = 0; w < 2; ++w) DestroyWindow(windows[w]);
    });
    AwaitCondition([&] { return ownerId.load() != 0; });
    std::unique_ptr<TSender> sends[3];
    for (int i = 0; i < 3; ++i) sends[i] = std::make_unique<TSender>(windows[i == 1 ? 1 : 0], WM_USER + 1 + i);
    go = true;
    for (auto &s : sends) s->Thread.join();
    if (late) late->Thread.join();
    // A thread whose queue has ended gets no quit message: its wait ends by itself.
    PostThreadMessage(ownerId, WM_QUIT, 0, 0);
    owner.join();
    EXPECT_EQ(lastAnswer, deed == DropsTheWalker ? -1 : 0);
    // Answered by the procedure, or refused once its window or queue had gone.
    const bool secondRuns = deed == DropsItself || deed == AddsOne;
    const bool thirdRuns = deed == DropsAnother || deed == AddsOne;
    EXPECT_EQ(sends[0]->Result, WM_USER + 1);
    EXPECT_EQ(sends[1]->Result, secondRuns ? WM_USER + 2 : 0);
    EXPECT_EQ(sends[2]->Result, thirdRuns ? WM_USER + 3 : 0);
    if (!secondRuns) EXPECT_EQ(sends[1]->Error, ERROR_INVALID_WINDOW_HANDLE);
    if (!thirdRuns) EXPECT_EQ(sends[2]->Error, ERROR_INVALID_WINDOW_HANDLE);
    if (late) EXPECT_EQ(late->Result, WM_USER + 4); // joined the walk and answered in it
    EXPECT_EQ(calls[0].load(), thirdRuns ? 2 : 1);
    EXPECT_EQ(calls[1].load(), (secondRuns ? 1 : 0) + (deed == AddsOne ? 1 : 0));
  }
}

// ---- The message thread's posted messages ----------------------------------------------------------------

class TWalkedMessageThread : public TZRMessageThread {
public:
  TWalkedMessageThread(std::function<void(UINT)> *AOnMessage, std::atomic<bool> *AGone)
      : TZRMessageThread("Walks"), FOnMessage(AOnMessage), FGone(AGone) {}

protected:
  ~TWalkedMessageThread() override { *FGone = true; }
  void Dispatch(TMessage &AMessage) override { (*FOnMessage)(AMessage.Msg); }

private:
  std::function<void(UINT)> *FOnMessage;
  std::atomic<bool> *FGone;
};

// A message thread hands its posted messages to its handler one after the other. Messages 1 to 3 wait
// when the handler takes message 1 and does the deed.
TEST(Walks, AMessageThreadsWalkOverItsPostedMessagesSurvivesWhatItsHandlerDoes) {
  for (TDeed deed : kDeeds) {
    SCOPED_TRACE(std::string("a handler that ") + DeedName(deed));
    TLog log;
    std::atomic<bool> gone{false}, posted{false};
    ZRPtr<IZRInterfacedThread> holder;
    bool taken = true;
    std::function<void(UINT)> onMessage = [&](UINT AMsg) {
      log.Add(std::to_string(AMsg - WM_USER));
      if (AMsg != WM_USER + 1) return;
      AwaitCondition([&] { return posted.load(); });
      MSG msg;
      switch (deed) {
      case DropsAnother: EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE)); break;
      case DropsItself: taken = PeekMessage(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE); break;
      case DropsTheWalker: holder = nullptr; break; // the last reference: the thread ends after this call
      case AddsOne: EXPECT_TRUE(::PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 0, 0)); break;
      }
    };
    auto *thread = TThread::Create<TWalkedMessageThread>(&onMessage, &gone);
    holder = ZRPtr<IZRInterfacedThread>(static_cast<IZRInterfacedThread *>(thread));
    for (UINT m = 1; m <= 3; ++m) ASSERT_TRUE(thread->PostMessage(WM_USER + m, 0, 0));
    posted = true;
    const std::string last = deed == DropsAnother ? "2" : deed == AddsOne ? "4" : "3";
    if (deed == DropsTheWalker) {
      AwaitCondition([&] { return gone.load(); });
      EXPECT_EQ(log.Take(), std::vector<std::string>{"1"});
    } else {
      AwaitCondition([&] { return log.Has(last); });
      holder = nullptr;
      EXPECT_TRUE(gone.load());
      std::vector<std::string> expected{"1", "2", "3"};
      if (deed == DropsAnother) expected.pop_back();
      if (deed == AddsOne) expected.push_back("4");
      EXPECT_EQ(log.Take(), expected);
    }
    EXPECT_FALSE(taken && deed == DropsItself); // taken off the queue before its handler runs
  }
}

// ---- A list's removal reports --------------------------------------------------------------------------

// A list that reports every item leaving it to the test's hook.
class TReportingList : public TZRList<std::string> {
public:
  TReportingList(std::function<void(const std::string &)> *AOnRemoved, std::vector<std::string> *AReported)
      : FOnRemoved(AOnRemoved), FReported(AReported) {}

protected:
  void ItemRemoved(const std::string &AItem) override {
    FReported->push_back(AItem);
    if (*FOnRemoved) (*FOnRemoved)(AItem);
  }

private:
  std::function<void(const std::string &)> *FOnRemoved;
  std::vector<std::string> *FReported;
};

// The walks of a list over the items that leave it, reporting each. The list holds a, b, c, d; the
// first report does the deed. Every item is reported exactly once, by the time the list has gone.
TEST(Walks, AListsRemovalReportsSurviveWhatTheHookDoes) {
  const struct {
    const char *Name;
    std::function<void(TReportingList &)> Walk;
  } walks[] = {
      {"Delete(0, 3)", [](TReportingList &l) { l.Delete(0, 3); }},
      {"Clear", [](TReportingList &l) { l.Clear(); }},
      {"SetItems", [](TReportingList &l) { l.SetItems({"x", "y"}); }},
      {"destruction", nullptr}, // the caller lets go of its one reference
  };
  for (const auto &walk : walks) {
    for (TDeed deed : kDeeds) {
      SCOPED_TRACE(std::string(walk.Name) + ": a hook that " + DeedName(deed));
      std::function<void(const std::string &)> onRemoved;
      std::vector<std::string> reported;
      auto *list = new TReportingList(&onRemoved, &reported);
      ZRPtr<IZRList<std::string>> holder(list);
      list->AddRange({"a", "b", "c", "d"});
      bool done = false;
      int32_t selfIndex = 0;
      onRemoved = [&](const std::string &AItem) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnother: // the last item still listed, if any
          if (list->GetCount() > 0) list->Delete(list->GetCount() - 1);
          break;
        case DropsItself: selfIndex = list->Remove(AItem); break;
        case DropsTheWalker: holder = nullptr; break;
        case AddsOne: list->Add("z"); break;
        }
      };
      try {
        if (walk.Walk)
          walk.Walk(*list);
        else
          holder = nullptr;
      } catch (const std::exception &E) {
        ADD_FAILURE() << "the walk raised: " << E.what();
      }
      onRemoved = nullptr;
      EXPECT_TRUE(done);
      EXPECT_EQ(selfIndex, deed == DropsItself ? -1 : 0); // out of the list before its report
      std::vector<std::string> left;
      if (holder) left = list->GetItems().ToVector();
      holder = nullptr; // the rest is reported as the list goes
      std::sort(reported.begin(), reported.end());
      std::vector<std::string> expected{"a", "b", "c", "d"};
      for (const std::string &s : left)
        if (s != "a" && s != "b" && s != "c" && s != "d") expected.push_back(s);
      if (deed == AddsOne && std::find(expected.begin(), expected.end(), "z") == expected.end())
        expected.push_back("z");
      std::sort(expected.begin(), expected.end());
      // Each item once; the new items of SetItems are reported when the list goes, if they stay.
      std::vector<std::string> reportedOld;
      for (const std::string &s : reported)
        if (s != "x" && s != "y") reportedOld.push_back(s);
      expected.erase(std::remove_if(expected.begin(), expected.end(), [](auto &s) { return s == "x" || s == "y"; }),
                     expected.end());
      EXPECT_EQ(reportedOld, expected);
    }
  }
}

// ---- A keyed list's removal reports ----------------------------------------------------------------------

// An object a keyed list owns; it writes down its end.
struct TTag {
  TTag(std::string AName, std::vector<std::string> *AFreed) : Name(std::move(AName)), FFreed(AFreed) {}
  ~TTag() { FFreed->push_back(Name); }
  const std::string Name;

private:
  std::vector<std::string> *FFreed;
};

// An owning keyed list that reports the key of every entry leaving it to the test's hook; the entry's
// object is freed right after.
class TReportingKeyedList : public TZRObjectList<std::string, TTag *> {
public:
  explicit TReportingKeyedList(std::function<void(const std::string &)> *AOnRemoved)
      : TZRObjectList(otOwner), FOnRemoved(AOnRemoved) {}

protected:
  void KeyRemoved(const std::string &AItem) override {
    if (*FOnRemoved) (*FOnRemoved)(AItem);
  }

private:
  std::function<void(const std::string &)> *FOnRemoved;
};

// The walks of a keyed list over the entries that leave it, reporting each key and freeing each object.
// The list holds a, b, c, d (each key owning the object of its name); the first report does the deed.
// Every object is freed exactly once, by the time the list has gone. SetItems raises when a hook has
// shortened the list below the new keys' count, and leaves the list whole.
TEST(Walks, AKeyedListsRemovalReportsSurviveWhatTheHookDoes) {
  const struct {
    const char *Name;
    std::function<void(TReportingKeyedList &)> Walk;
  } walks[] = {
      {"Delete(0, 3)", [](TReportingKeyedList &l) { l.Delete(0, 3); }},
      {"Clear", [](TReportingKeyedList &l) { l.Clear(); }},
      {"SetItems", [](TReportingKeyedList &l) { l.SetItems({"x", "y"}); }},
      {"destruction", nullptr}, // the caller lets go of its one reference
  };
  for (const auto &walk : walks) {
    for (TDeed deed : kDeeds) {
      SCOPED_TRACE(std::string(walk.Name) + ": a hook that " + DeedName(deed));
      std::function<void(const std::string &)> onRemoved;
      std::vector<std::string> freed;
      auto *list = new TReportingKeyedList(&onRemoved);
      ZRPtr<IZRList<std::string, TTag *>> holder(list);
      for (const char *name : {"a", "b", "c", "d"}) list->AddObject(name, new TTag(name, &freed));
      bool done = false;
      int32_t selfIndex = 0;
      onRemoved = [&](const std::string &AItem) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnother: // the last entry still listed, if any
          if (list->GetCount() > 0) list->Delete(list->GetCount() - 1);
          break;
        case DropsItself: selfIndex = list->Remove(AItem); break;
        case DropsTheWalker: holder = nullptr; break;
        case AddsOne: list->AddObject("z", new TTag("z", &freed)); break;
        }
      };
      // SetItems whose hook deletes an entry it keeps (b) finds fewer entries than keys.
      const bool raises = std::string(walk.Name) == "SetItems" && deed == DropsAnother;
      bool raised = false;
      try {
        if (walk.Walk)
          walk.Walk(*list);
        else
          holder = nullptr;
      } catch (const EListError &) {
        raised = true;
      } catch (const std::exception &E) {
        ADD_FAILURE() << "the walk raised: " << E.what();
      }
      onRemoved = nullptr;
      EXPECT_TRUE(done);
      EXPECT_EQ(raised, raises);
      EXPECT_EQ(selfIndex, deed == DropsItself ? -1 : 0); // out of the list before its report
      if (holder) {
        // Sound after the walk, also after the raise: every entry listed still holds its live object, and
        // the list takes a new entry.
        std::vector<std::string> listed;
        for (int32_t i = 0; i < list->GetCount(); ++i) {
          TTag *object = list->GetObject(i);
          ASSERT_NE(object, nullptr);
          EXPECT_EQ(std::count(freed.begin(), freed.end(), object->Name), 0) << object->Name;
          listed.push_back(list->GetItem(i));
        }
        if (raises) {
          EXPECT_EQ(listed, std::vector<std::string>{"x"});
        }
        list->AddObject("n", new TTag("n", &freed));
      }
      holder = nullptr; // the rest is freed as the list goes
      std::sort(freed.begin(), freed.end());
      std::vector<std::string> expected{"a", "b", "c", "d"};
      if (deed == AddsOne) expected.push_back("z");
      if (deed != DropsTheWalker && walk.Walk) expected.push_back("n");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(freed, expected);
    }
  }
}

// ---- A thread's windows at its queue's end ---------------------------------------------------------------

// What a window's procedure holds; its end is the callee of the walk that frees the procedures.
struct TWindowGoes {
  int32_t Index;
  std::function<void(int32_t)> *OnGo;
  std::atomic<int> *Gone;
  ~TWindowGoes() {
    if (*OnGo) (*OnGo)(Index);
    ++Gone[Index];
  }
};

// Three windows of one thread, their procedures counting their calls.
struct TWindowSet {
  std::function<void(int32_t)> *OnGo;
  std::atomic<int> *Gone;
  std::atomic<int> *Calls;
  std::atomic<HWND> Windows[3] = {nullptr, nullptr, nullptr}; // made on their thread
  TWndProc NewProc(int32_t AIndex) {
    std::shared_ptr<TWindowGoes> goes(new TWindowGoes{AIndex, OnGo, Gone});
    return [goes, calls = Calls](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
      ++calls[goes->Index];
      return AMsg;
    };
  }
  void Make() {
    for (int32_t i = 0; i < 3; ++i) Windows[i] = CreateMessageWindow(NewProc(i));
  }
};

// A message thread that makes the windows before its loop starts.
class TWindowThread : public TZRMessageThread {
public:
  TWindowThread(TWindowSet *ASet, std::atomic<bool> *AFreed)
      : TZRMessageThread("Windows"), FSet(ASet), FFreed(AFreed) {}

protected:
  ~TWindowThread() override { *FFreed = true; }
  void DoThreadStart() override { FSet->Make(); }

private:
  TWindowSet *FSet;
  std::atomic<bool> *FFreed;
};

// A thread's end ends its queue, which frees its windows' procedures one after the other: a message thread's
// loop ends it, and so does a plain thread's exit. The first procedure to go (whichever window that is) in
// turn destroys another window and sends to it, destroys its own window and sends to it, lets go of the
// walker (drops the last reference to the message thread; ends the plain thread's queue again) or makes a
// window. No procedure is called once its window is on its way out, each goes exactly once, and the thread
// object goes after its walk.
TEST(Walks, AQueuesEndOverItsWindowsSurvivesWhatTheProceduresDo) {
  for (bool messageThread : {true, false}) {
    for (TDeed deed : kDeeds) {
      SCOPED_TRACE(std::string(messageThread ? "a message thread" : "a plain thread") +
                   ", a procedure's end that " + DeedName(deed));
      std::atomic<int> gone[4] = {0, 0, 0, 0}, calls[4] = {0, 0, 0, 0};
      std::atomic<bool> freed{false};
      std::atomic<DWORD> plainId{0};
      std::function<void(int32_t)> onGo;
      TWindowSet set{&onGo, gone, calls};
      TWindowThread *thread = nullptr;
      ZRPtr<IZRInterfacedThread> holder;
      std::thread plain;
      if (messageThread) {
        thread = TThread::Create<TWindowThread>(&set, &freed);
        holder = ZRPtr<IZRInterfacedThread>(static_cast<IZRInterfacedThread *>(thread));
      } else {
        plain = std::thread([&] {
          plainId = GetCurrentThreadId();
          set.Make();
          MSG msg; // takes the test's sends until the quit message
          while (GetMessage(&msg, nullptr, 0, 0) > 0) {
          }
        });
      }
      AwaitCondition([&] { return set.Windows[0] && set.Windows[1] && set.Windows[2]; });
      const HWND windows[3] = {set.Windows[0], set.Windows[1], set.Windows[2]};
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(SendMessage(windows[i], WM_USER + i, 0, 0), LRESULT(WM_USER + i));
      LRESULT sent = 1;
      HWND made = nullptr;
      bool done = false;
      onGo = [&](int32_t AIndex) {
        if (done) return;
        done = true;
        switch (deed) {
        case DropsAnother: {
          int32_t other = 0;
          while (other == AIndex || gone[other] > 0) ++other;
          DestroyWindow(windows[other]);
          sent = SendMessage(windows[other], WM_USER, 0, 0);
          break;
        }
        case DropsItself:
          DestroyWindow(windows[AIndex]);
          sent = SendMessage(windows[AIndex], WM_USER, 0, 0);
          break;
        case DropsTheWalker:
          if (messageThread)
            holder = nullptr; // the last reference, on the thread itself
          else
            EndMessageQueue();
          break;
        case AddsOne: made = CreateMessageWindow(set.NewProc(3)); break;
        }
      };
      if (messageThread)
        thread->Terminate();
      else
        EXPECT_TRUE(PostThreadMessage(plainId, WM_QUIT, 0, 0));
      AwaitCondition([&] { return gone[0] + gone[1] + gone[2] == 3; });
      if (messageThread) {
        if (deed != DropsTheWalker) holder = nullptr;
        AwaitCondition([&] { return freed.load(); });
      } else {
        plain.join();
      }
      onGo = nullptr;
      EXPECT_TRUE(done);
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gone[i].load(), 1) << "window " << i;
        EXPECT_EQ(calls[i].load(), 1) << "window " << i; // the test's own send only
        EXPECT_FALSE(IsWindow(windows[i]));
      }
      // The queue had ended: its windows could not be reached, and no window was made that nothing would
      // free.
      if (deed == DropsAnother || deed == DropsItself) {
        EXPECT_EQ(sent, 0);
      }
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(gone[3].load(), deed == AddsOne ? 1 : 0); // a refused procedure goes at once
    }
  }
}

} // namespace
} // namespace walks_test
