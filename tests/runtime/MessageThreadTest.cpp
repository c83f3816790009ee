// The thread object, the reference-counted thread and the message thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRClasses.h"
#include "tests/AllocFailure.h"
#include "tests/runtime/ThreadTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace message_thread_test {
using namespace thread_test;

namespace {

// ---- The thread object ----------------------------------------------------------------------------------

class TCountingThread : public TThread {
public:
  TCountingThread(bool ASuspended, std::atomic<int> *ARuns, std::atomic<int> *AFreed)
      : TThread(ASuspended), FRuns(ARuns), FFreed(AFreed) {}

protected:
  ~TCountingThread() override { ++*FFreed; }
  void Execute() override {
    ++*FRuns;
    SetReturnValue(42);
  }

private:
  std::atomic<int> *FRuns, *FFreed;
};

TEST(Thread, RunsOnceStartedAndNeverWhenFreedSuspended) {
  std::atomic<int> runs{0}, freed{0};
  TCountingThread *t = TThread::Create<TCountingThread>(true, &runs, &freed);
  EXPECT_NE(t->ThreadID(), 0u);
  EXPECT_NE(t->ThreadID(), GetCurrentThreadId());
  t->Start();
  EXPECT_EQ(t->WaitFor(), 42u);
  EXPECT_THROW(t->Start(), EThread);
  t->Free();
  EXPECT_EQ(runs.load(), 1);

  TThread::Create<TCountingThread>(true, &runs, &freed)->Free(); // never started: Execute never runs
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(freed.load(), 2);
}

TEST(Thread, AThreadSetToFreeItselfDoesSoAfterExecute) {
  std::atomic<int> runs{0}, freed{0};
  TCountingThread *t = TThread::Create<TCountingThread>(true, &runs, &freed);
  t->SetFreeOnTerminate(true);
  t->Start();
  AwaitCondition([&] { return freed.load() == 1; });
  EXPECT_EQ(runs.load(), 1);
}

// Ends as soon as its flag is set, while the Terminate that set it is still using the object (its TerminatedSet
// waits until the thread has reached its end, then uses the object once more).
class TQuickEndThread : public TThread {
public:
  struct TSeen {
    TEvent AtEnd, Freed;
    std::atomic<bool> EndHookRan{false}, FreedDuringTerminate{false};
    std::atomic<int> TerminatedSetCalls{0};
  };
  explicit TQuickEndThread(TSeen *ASeen) : TThread(false), FSeen(ASeen) {}

protected:
  ~TQuickEndThread() override { FSeen->Freed.Set(); }
  void Execute() override {
    while (!Terminated()) std::this_thread::yield();
  }
  void DoTerminate() override { FSeen->AtEnd.Set(); }
  void TerminatedSet() override {
    ++FSeen->TerminatedSetCalls;
    if (!FSeen->AtEnd.SetWithin()) return; // its end hook never ran
    FSeen->EndHookRan = true;
    // A generous while for a destruction that must not come: the Terminate still runs.
    if (FSeen->Freed.SetWithin(300)) FSeen->FreedDuringTerminate = true;
  }

private:
  TSeen *FSeen;
};

// A thread set to free itself that ends while its Terminate still runs frees itself only once that is over.
TEST(Thread, AThreadSetToFreeItselfWaitsForTheTerminateThatEndedIt) {
  TQuickEndThread::TSeen seen;
  TQuickEndThread *t = TThread::Create<TQuickEndThread>(&seen);
  t->SetFreeOnTerminate(true);
  t->Terminate(); // from here on the object is the thread's own
  EXPECT_TRUE(seen.EndHookRan.load()) << "the thread's end hook did not run";
  EXPECT_FALSE(seen.FreedDuringTerminate.load());
  EXPECT_EQ(seen.TerminatedSetCalls.load(), 1);
  ASSERT_TRUE(seen.Freed.SetWithin()); // then it frees itself
}

// ---- The message thread ---------------------------------------------------------------------------------

constexpr UINT WM_PROBE = WM_USER + 1;
constexpr UINT WM_OVERRIDDEN = WM_USER + 2;
constexpr UINT WM_RAISE = WM_USER + 3;
constexpr UINT WM_DROP_SELF = WM_USER + 4;
constexpr UINT WM_CALL_BACK = WM_USER + 5; // posts WM_PROBE to itself, then terminates itself
constexpr UINT WM_FREE_SELF = WM_USER + 6; // frees its own thread object
constexpr UINT WM_UNHANDLED = WM_USER + 99;

// What a probe thread did, in order; it outlives the thread.
struct ProbeLog {
  std::mutex Lock;
  std::vector<std::string> Entries;
  TEvent Probed; // set by every WM_PROBE

  void Add(std::string AEntry) {
    std::lock_guard g(Lock);
    Entries.push_back(std::move(AEntry));
  }
  std::vector<std::string> Get() {
    std::lock_guard g(Lock);
    return Entries;
  }
};

class TProbeThread : public TZRMessageThread {
public:
  // A start gate keeps the start hook waiting until the creator opens it (with a generous deadline).
  TProbeThread(std::string AName, ProbeLog *ALog, bool AFailStart = false, TEvent *AStartGate = nullptr)
      : TZRMessageThread(std::move(AName)), FLog(ALog), FFailStart(AFailStart), FStartGate(AStartGate) {}

  void DefaultHandler(TMessage &AMessage) override { FLog->Add("default " + std::to_string(AMessage.Msg - WM_USER)); }

protected:
  void Dispatch(TMessage &AMessage) override {
    if (!ZRDispatchMessage(this, AMessage,
                           {{WM_PROBE, &TProbeThread::WMProbe},
                            {WM_OVERRIDDEN, &TProbeThread::WMBase},
                            {WM_RAISE, &TProbeThread::WMRaise},
                            {WM_DROP_SELF, &TProbeThread::WMDropSelf},
                            {WM_CALL_BACK, &TProbeThread::WMCallBack},
                            {WM_FREE_SELF, &TProbeThread::WMFreeSelf}}))
      TZRMessageThread::Dispatch(AMessage);
  }
  void DoThreadStart() override {
    FLog->Add("start " + GetCurrentThreadName());
    if (FStartGate) FLog->Add(WaitForSingleObject(FStartGate->h, 20000) == WAIT_OBJECT_0 ? "gate opened" : "gate shut");
    if (FFailStart) throw Exception("no start");
  }
  void DoThreadStop() override {
    FLog->Add("stop");
    if (Stopped) Stopped->Set();
    if (RefInStop) ZRPtr<IZRInterfacedThread> self(this); // taken and dropped while the thread shuts down
  }
  // Runs on the thread after its body: lets a test look at the thread between its body's end and its
  // exit.
  void DoTerminate() override {
    if (!AtEnd) return;
    AtEnd->Set();
    LeaveEnd->Wait();
  }

  ProbeLog *FLog;

public:
  ~TProbeThread() override {
    if (Destroyed) ++*Destroyed;
    if (OnFreed) OnFreed->Set();
  }
  TEvent *AtEnd = nullptr, *LeaveEnd = nullptr, *OnFreed = nullptr, *Stopped = nullptr;
  std::atomic<int> *Destroyed = nullptr;
  bool RefInStop = false;
  ZRPtr<IZRInterfacedThread> SelfRef;

private:
  void WMProbe(TMessage &AMessage) {
    FLog->Add("probe " + std::to_string(AMessage.WParam) + " " + std::to_string(AMessage.LParam));
    FLog->Probed.Set();
  }
  void WMBase(TMessage &) { FLog->Add("base"); }
  void WMRaise(TMessage &) { throw Exception("handler failed"); }
  void WMDropSelf(TMessage &) { SelfRef = nullptr; }
  void WMCallBack(TMessage &) {
    FLog->Add(PostMessage(WM_PROBE, 5, 5) ? "posted" : "not posted");
    Terminate();
    FLog->Add(PostMessage(WM_PROBE, 6, 6) ? "posted" : "not posted");
  }
  void WMFreeSelf(TMessage &) {
    Free();
    FLog->Add("freed");
  }

  const bool FFailStart;
  TEvent *const FStartGate;
};

// Waits for a probe thread to reach its end hook. One that comes too late is let go on at once, so that a
// failed check does not leave the thread waiting there for ever.
[[nodiscard]] bool ReachedEndHook(TEvent &AAtEnd, TEvent &ALeaveEnd) {
  if (AAtEnd.SetWithin()) return true;
  ALeaveEnd.Set();
  return false;
}

// Overrides one identifier of its base; the others still reach the base's handlers.
class TDerivedProbe : public TProbeThread {
public:
  using TProbeThread::TProbeThread;

protected:
  void Dispatch(TMessage &AMessage) override {
    if (!ZRDispatchMessage(this, AMessage, {{WM_OVERRIDDEN, &TDerivedProbe::WMDerived}}))
      TProbeThread::Dispatch(AMessage);
  }

private:
  void WMDerived(TMessage &) { FLog->Add("derived"); }
};

// Create returns once the queue exists, while the start hook may still run: what is posted meanwhile waits
// for it. The thread names itself without a "New thread started" line.
TEST(MessageThread, HandlesWhatIsPostedRightAfterCreateInOrderAfterItsStartHook) {
  ProbeLog log;
  TDebugLog debug;
  TEvent gate;
  TThreadPtr<TDerivedProbe> t(TThread::Create<TDerivedProbe>("Probe", &log, false, &gate));
  EXPECT_EQ(t->ThreadName(), "Probe");
  EXPECT_TRUE(t->PostMessage(WM_UNHANDLED, 0, 0));
  EXPECT_TRUE(t->PostMessage(WM_OVERRIDDEN, 0, 0));
  EXPECT_TRUE(t->PostMessage(WM_PROBE, 7, -3));
  gate.Set();
  log.Probed.Wait();
  t.reset();
  EXPECT_EQ(log.Get(),
            (std::vector<std::string>{"start Probe", "gate opened", "default 99", "derived", "probe 7 -3", "stop"}));
  EXPECT_EQ(debug.Count("New thread started"), 0);
}

TEST(MessageThread, AQuitWithoutTerminateAndARaisingHandlerLeaveTheLoopRunning) {
  ProbeLog log;
  TDebugLog debug;
  TThreadPtr<TProbeThread> t(TThread::Create<TProbeThread>("Loop", &log));
  // Each in turn, then a probe: a loop that one of them ended never handles the probe.
  EXPECT_TRUE(PostThreadMessage(t->ThreadID(), WM_QUIT, 0, 0));
  EXPECT_TRUE(t->PostMessage(WM_PROBE, 1, 1));
  ASSERT_TRUE(log.Probed.SetWithin()) << "a quit message without Terminate ended the loop";
  ResetEvent(log.Probed.h);
  EXPECT_TRUE(t->PostMessage(WM_RAISE, 0, 0));
  EXPECT_TRUE(t->PostMessage(WM_PROBE, 2, 2));
  ASSERT_TRUE(log.Probed.SetWithin()) << "a raising handler ended the loop";
  EXPECT_EQ(debug.Count("handler failed"), 1);
  t.reset();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Loop", "probe 1 1", "probe 2 2", "stop"}));
}

TEST(MessageThread, ATerminatedThreadRefusesPostsAndEndsAfterItsStopHook) {
  ProbeLog log;
  TThreadPtr<TProbeThread> t(TThread::Create<TProbeThread>("Stop", &log));
  const DWORD id = t->ThreadID();
  t->Terminate();
  EXPECT_FALSE(t->PostMessage(WM_PROBE, 0, 0));
  t->WaitFor();
  EXPECT_FALSE(PostThreadMessage(id, WM_PROBE, 0, 0)); // the queue went with the loop
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Stop", "stop"}));
  // Freed, it closes only handles of its own, each once: no close fails on the freeing thread.
  SetLastError(ERROR_SUCCESS);
  t.reset();
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
}

TEST(MessageThread, AFailedStartHookEndsTheThreadAndPostsFailFromThenOn) {
  ProbeLog log;
  TDebugLog debug;
  TEvent atEnd, leaveEnd;
  TProbeThread *raw = new TProbeThread("Broken", &log, true);
  raw->AtEnd = &atEnd;
  raw->LeaveEnd = &leaveEnd;
  raw->AfterConstruction();
  TThreadPtr<TProbeThread> t(raw);
  // The thread has given up but not yet exited: a post must fail now rather than vanish.
  ASSERT_TRUE(ReachedEndHook(atEnd, leaveEnd)) << "the thread's end hook did not run";
  EXPECT_FALSE(t->PostMessage(WM_PROBE, 0, 0));
  EXPECT_FALSE(PostThreadMessage(t->ThreadID(), WM_PROBE, 0, 0));
  leaveEnd.Set();
  EXPECT_EQ(debug.Count("no start"), 1);
  t.reset();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Broken"})); // the stop hook does not run
}

// The system gives an ended thread's id to a new thread. The thread object of the ended one must not reach
// that thread: its posts are refused and its Terminate posts no quit there.
TEST(MessageThread, AThreadWhoseBodyEndedReachesNoThreadThatGetsItsId) {
  ProbeLog log;
  TThreadPtr<TProbeThread> t(TThread::Create<TProbeThread>("Ended", &log, true));
  const DWORD id = t->ThreadID();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!t->Finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(t->Finished()) << "the thread whose start hook raised did not end";

  // The newcomer takes the id and a queue, and keeps what reaches it until the marker a test posts comes.
  constexpr UINT WM_MARKER = WM_USER + 50;
  TEvent ready, marked;
  std::vector<UINT> received;
  std::thread newcomer([&] {
    SetCurrentThreadIdForTesting(id);
    EnsureMessageQueue();
    ready.Set();
    MSG msg;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        std::this_thread::yield();
        continue;
      }
      received.push_back(msg.message);
      if (msg.message == WM_MARKER) break;
    }
    EndMessageQueue();
    marked.Set();
  });
  ASSERT_TRUE(ready.SetWithin()) << "the newcomer did not start";
  EXPECT_FALSE(t->PostMessage(WM_PROBE, 1, 1)) << "a post to an ended thread was taken";
  t->Terminate();
  EXPECT_TRUE(PostThreadMessage(id, WM_MARKER, 0, 0));
  const bool done = marked.SetWithin();
  newcomer.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(received, std::vector<UINT>{WM_MARKER}) << "the ended thread's messages reached the newcomer";
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Ended"}));
}

TEST(MessageThread, IsReferenceCountedAndRefusesDirectDestructionWhileReferenced) {
  ProbeLog log;
  TProbeThread *t = TThread::Create<TProbeThread>("Counted", &log);
  EXPECT_EQ(t->RefCount(), 0);
  ZRPtr<IZRInterfacedThread> ref(t);
  EXPECT_EQ(t->RefCount(), 1);
  EXPECT_TRUE(ref.As<IZRInterfacedThread>());
  EXPECT_FALSE(ref.As<IEvent>());
  EXPECT_EQ(ref->GetThreadID(), t->ThreadID());

  EXPECT_THROW(t->Free(), EInvalidPointer);
  EXPECT_TRUE(t->PostMessage(WM_PROBE, 2, 0)); // nothing was stopped
  log.Probed.Wait();

  // Its own handler is refused the same way: the error is logged and the loop goes on.
  TDebugLog debug;
  ResetEvent(log.Probed.h);
  EXPECT_TRUE(t->PostMessage(WM_FREE_SELF, 0, 0));
  EXPECT_TRUE(t->PostMessage(WM_PROBE, 3, 0));
  ASSERT_EQ(WaitForSingleObject(log.Probed.h, 20000), WAIT_OBJECT_0); // a generous deadline: a freed thread never answers
  EXPECT_EQ(debug.Count("EInvalidPointer: Invalid pointer operation"), 1);
  EXPECT_EQ(log.Get().back(), "probe 3 0"); // no "freed": the handler did not get past Free

  // Terminate through the interface also wakes the loop.
  ref->Terminate();
  ref->WaitFor();
  EXPECT_EQ(log.Get().back(), "stop");
  ref = nullptr; // the last reference frees the object
}

TEST(MessageThread, TheLastReleaseStopsARunningThread) {
  ProbeLog log;
  ZRPtr<IZRInterfacedThread> ref(TThread::Create<TProbeThread>("Released", &log));
  ref = nullptr;
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Released", "stop"}));
}

// A stop hook that takes and drops a reference while its thread shuts down starts no second destruction,
// whether the last Release or a direct Free shut it down.
TEST(MessageThread, AReferenceTakenWhileShuttingDownStartsNoSecondDestruction) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "Free" : "last Release");
    ProbeLog log;
    std::atomic<int> destroyed{0};
    TProbeThread *t = TThread::Create<TProbeThread>("Once", &log);
    t->RefInStop = true;
    t->Destroyed = &destroyed;
    if (direct)
      t->Free();
    else
      ZRPtr<IZRInterfacedThread>{t};
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Once", "stop"}));
  }
}

TEST(MessageThread, DroppingItsLastReferenceOnItselfEndsAndFreesTheThread) {
  ProbeLog log;
  TEvent freed;
  TProbeThread *t = TThread::Create<TProbeThread>("Self", &log);
  t->OnFreed = &freed;
  t->SelfRef = ZRPtr<IZRInterfacedThread>(t);
  EXPECT_TRUE(t->PostMessage(WM_DROP_SELF, 0, 0));
  freed.Wait();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Self", "stop"}));
}

// A counted thread set to free itself on termination does so only when no reference is left at its end: with
// one held past its end it stays (finished) until that reference goes, and a last reference dropped on
// another thread as it ends leaves the destruction to one of the two. Freed exactly once either way.
TEST(MessageThread, AThreadSetToFreeItselfLeavesItsDestructionToItsLastReference) {
  enum class TRef { None, HeldPastTheEnd, DroppedAsItEnds };
  for (TRef ref : {TRef::None, TRef::HeldPastTheEnd, TRef::DroppedAsItEnds}) {
    SCOPED_TRACE("case " + std::to_string(int(ref)));
    ProbeLog log;
    std::atomic<int> destroyed{0};
    TEvent atEnd, leaveEnd, freed;
    TProbeThread *t = TThread::Create<TProbeThread>("Frees itself", &log);
    t->Destroyed = &destroyed;
    t->OnFreed = &freed;
    t->AtEnd = &atEnd;
    t->LeaveEnd = &leaveEnd;
    const std::string task = "/proc/self/task/" + std::to_string(t->ThreadID());
    ZRPtr<IZRInterfacedThread> holder(ref == TRef::None ? nullptr : t);
    t->SetFreeOnTerminate(true);
    t->Terminate();
    // its body is over; it waits in its end hook
    ASSERT_TRUE(ReachedEndHook(atEnd, leaveEnd)) << "the thread's end hook did not run";
    std::thread dropper;
    if (ref == TRef::DroppedAsItEnds) dropper = std::thread([&] { holder = nullptr; });
    leaveEnd.Set();
    if (ref == TRef::HeldPastTheEnd) {
      AwaitCondition([&] { return !std::filesystem::exists(task); }); // the system thread is gone
      EXPECT_EQ(destroyed.load(), 0);
      EXPECT_TRUE(t->Finished());
      EXPECT_EQ(holder->WaitFor(), 0u);
      holder = nullptr;
    }
    if (dropper.joinable()) dropper.join();
    ASSERT_TRUE(freed.SetWithin());
    AwaitCondition([&] { return !std::filesystem::exists(task); });
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Frees itself", "stop"}));
  }
}

// Handlers that call back into their thread (post to it, terminate it) and that free it: the handler
// returns, the message loop ends at its terminated flag (what was posted before stays unhandled), the stop
// hook runs, and a freed thread frees itself once its body has returned.
TEST(MessageThread, AHandlerMayPostToTerminateOrFreeItsOwnThread) {
  ProbeLog log;
  TEvent freed;
  TProbeThread *t = TThread::Create<TProbeThread>("Back", &log);
  EXPECT_TRUE(t->PostMessage(WM_CALL_BACK, 0, 0));
  t->WaitFor();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"start Back", "posted", "not posted", "stop"}));
  t->Free();

  ProbeLog log2;
  t = TThread::Create<TProbeThread>("Free", &log2);
  t->OnFreed = &freed;
  EXPECT_TRUE(t->PostMessage(WM_FREE_SELF, 0, 0));
  AwaitCondition([&] { return !log2.Get().empty() && log2.Get().back() == "stop"; });
  ASSERT_EQ(log2.Get(), (std::vector<std::string>{"start Free", "freed", "stop"}));
  freed.Wait();
}

// Terminate wakes an idle loop even when the quit message finds no memory for its place in the queue. The
// queue takes a new block every few messages, so the loops differ in how many messages went before.
TEST(MessageThread, TerminateWakesAnIdleLoopWhenQueueingTheQuitCannotAllocate) {
  for (int before = 0; before < 40; ++before) {
    SCOPED_TRACE(before);
    ProbeLog log;
    TEvent stopped;
    TThreadPtr<TProbeThread> t(TThread::Create<TProbeThread>("Quit", &log));
    t->Stopped = &stopped;
    for (int i = 0; i < before; ++i) ASSERT_TRUE(t->PostMessage(WM_PROBE, i, 0));
    AwaitCondition([&] { return static_cast<int>(log.Get().size()) == before + 1; }); // all handled: idle
    bool raised = false;
    {
      test_support::TFailNthAllocation fail(1);
      try {
        t->Terminate();
      } catch (const std::exception &) {
        raised = true;
      }
    }
    EXPECT_FALSE(raised);
    const bool woke = WaitForSingleObject(stopped.h, 20000) == WAIT_OBJECT_0; // a generous deadline
    EXPECT_TRUE(woke);
    if (!woke) PostThreadMessage(t->ThreadID(), WM_NULL, 0, 0); // lets the loop see its flag after all
  }
}

// What each call does in each state: running, terminated (not yet ended), ended, ended by a failed start.
TEST(MessageThreadStates, EveryCallInEveryState) {
  enum TState { kRunning, kTerminated, kEnded, kStartFailed };
  for (TState state : {kRunning, kTerminated, kEnded, kStartFailed}) {
    SCOPED_TRACE(static_cast<int>(state));
    ProbeLog log;
    TEvent atEnd, leaveEnd;
    auto *raw = new TProbeThread("States", &log, state == kStartFailed);
    if (state == kTerminated) { // held between its body's end and its exit
      raw->AtEnd = &atEnd;
      raw->LeaveEnd = &leaveEnd;
    }
    raw->AfterConstruction();
    TThreadPtr<TProbeThread> t(raw);
    for (int twice = 0; twice < 2; ++twice)
      if (state != kRunning) t->Terminate();
    if (state == kTerminated) ASSERT_TRUE(ReachedEndHook(atEnd, leaveEnd)) << "the thread's end hook did not run";
    if (state == kEnded || state == kStartFailed) t->WaitFor();
    EXPECT_EQ(t->Terminated(), state != kRunning);
    EXPECT_EQ(t->Finished(), state == kEnded || state == kStartFailed);
    EXPECT_EQ(t->PostMessage(WM_PROBE, 1, 1), state == kRunning);
    if (state == kRunning) log.Probed.Wait();
    EXPECT_THROW(t->Start(), EThread); // started at construction in every state
    t->Terminate(); // allowed again in every state
    if (state == kTerminated) leaveEnd.Set();
    t->WaitFor();
    EXPECT_FALSE(t->PostMessage(WM_PROBE, 2, 2));
    t.reset();
    const std::vector<std::string> ran = log.Get();
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "probe 1 1"), state == kRunning ? 1 : 0);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "stop"), state == kStartFailed ? 0 : 1);
  }
}

// A message thread that owns a window: senders from many threads get their answers from the message
// thread while it also takes posted thread messages.
class TWindowThread : public TZRMessageThread {
public:
  static constexpr int kSenders = 8;

  static constexpr UINT WM_WINDOW_POST = WM_USER + 7;

  TWindowThread() : TZRMessageThread("Windows") {}
  HWND Wnd() {
    FReady.Wait();
    return FWnd;
  }
  int Sends = 0, Posts = 0, PostsOutOfOrder = 0; // read after the thread has ended
  std::vector<LPARAM> WindowPosts;                // what the window procedure got posted
  DWORD WindowThread = 0;
  TEvent Drained;

protected:
  void DoThreadStart() override {
    FWnd = AllocateHWnd([this](TMessage &M) {
      if (M.Msg == WM_WINDOW_POST) WindowPosts.push_back(M.LParam);
      if (M.Msg != WM_USER) return;
      ++Sends;
      WindowThread = GetCurrentThreadId();
      M.Result = static_cast<LRESULT>(M.WParam) * 7 + M.LParam;
    });
    FReady.Set();
  }
  void DoThreadStop() override { DeallocateHWnd(FWnd); }
  void Dispatch(TMessage &AMessage) override {
    if (!ZRDispatchMessage(this, AMessage, {{WM_PROBE, &TWindowThread::WMPost}})) TZRMessageThread::Dispatch(AMessage);
  }

private:
  // Posts carry the sender's index and a sequence number, which must arrive in order per sender. A post
  // with the index kSenders is the last one: everything posted before it has been handled.
  void WMPost(TMessage &M) {
    if (M.WParam == kSenders) {
      Drained.Set();
      return;
    }
    ++Posts;
    if (FNextPost[M.WParam]++ != M.LParam) ++PostsOutOfOrder;
  }

  TEvent FReady;
  HWND FWnd = nullptr;
  int FNextPost[kSenders] = {};
};

TEST(MessageThread, AnswersEverySendFromManyThreadsToItsWindow) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kPerSender = 2500; // the race detector makes every hand-over far slower
#else
  constexpr int kPerSender = 12500; // 8 x 12,500 = 100,000 sends, each answer checked
#endif
  constexpr int kPostsPerSender = 1000;
  TThreadPtr<TWindowThread> t(TThread::Create<TWindowThread>());
  const HWND wnd = t->Wnd();
  std::atomic<int> wrongAnswers{0}, failedPosts{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < TWindowThread::kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        const WPARAM w = static_cast<WPARAM>(s * kPerSender + i);
        if (SendMessage(wnd, WM_USER, w, s) != static_cast<LRESULT>(w) * 7 + s) ++wrongAnswers;
        if (i < kPostsPerSender && !t->PostMessage(WM_PROBE, s, i)) ++failedPosts;
      }
    });
  for (auto &s : senders)
    s.join();
  // A message posted to the window goes to its procedure, not to the thread's handlers.
  ASSERT_TRUE(PostMessage(wnd, TWindowThread::WM_WINDOW_POST, 0, 42));
  // The loop stops at the terminated flag, not at the quit message, and would drop posts still queued:
  // wait until a last post has come through.
  ASSERT_TRUE(t->PostMessage(WM_PROBE, TWindowThread::kSenders, 0));
  t->Drained.Wait();
  const DWORD id = t->ThreadID();
  TWindowThread *raw = t.get();
  raw->Terminate();
  raw->WaitFor();
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(failedPosts.load(), 0);
  EXPECT_EQ(raw->Sends, TWindowThread::kSenders * kPerSender);
  EXPECT_EQ(raw->Posts, TWindowThread::kSenders * kPostsPerSender);
  EXPECT_EQ(raw->PostsOutOfOrder, 0);
  EXPECT_EQ(raw->WindowPosts, std::vector<LPARAM>{42});
  EXPECT_EQ(raw->WindowThread, id);
  t.reset();
  // Window and queue are gone with the thread: a send fails at once instead of waiting.
  EXPECT_EQ(SendMessage(wnd, WM_USER, 1, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

} // namespace

} // namespace message_thread_test
