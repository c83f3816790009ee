// Watchdogs under an injected tick count, and the GUI-thread synchronizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRWatchdog.h"
#include "runtime/ZRWindow.h"
#include "tests/runtime/ThreadTestSupport.h"

// Its own namespace keeps this file's helpers and directives apart from the files batched with it.
namespace watchdog_test {
using namespace thread_test;

namespace {

// ---- Watchdogs ------------------------------------------------------------------------------------------

class Watchdog : public ::testing::Test {
protected:
  void SetUp() override {
    SetTickCountSourceForTesting([this] { return FTick.load(); });
  }
  void TearDown() override { SetTickCountSourceForTesting(nullptr); }
  void At(ULONGLONG ATick) { FTick = ATick; }

  std::atomic<ULONGLONG> FTick{0};
};

TEST_F(Watchdog, LogsATimeoutOncePerResetAndTheResetThatFollowsIt) {
  TDebugLog log;
  ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 30000, "Decoder", false));
  ZRPtr<IZRWatchdogItem> item = dog->Item();
  EXPECT_FALSE(item->GetStarted());
  At(1000);
  dog->Start();
  EXPECT_TRUE(item->GetStarted());

  struct {
    ULONGLONG Tick;
    bool TimedOut;
    int TimeoutLines;
  } cases[] = {{31000, false, 0}, {31001, true, 1}, {45000, true, 1}};
  for (const auto &c : cases) {
    At(c.Tick);
    EXPECT_EQ(item->QueryTimeout(), c.TimedOut) << c.Tick;
    EXPECT_EQ(log.Count("Watchdog timeout: Decoder (30000)"), c.TimeoutLines) << c.Tick;
  }

  dog->Reset(); // at 45,000: after the logged timeout
  EXPECT_EQ(log.Count("Watchdog reset after timeout: Decoder (30000). Elapsed time: 44000"), 1);
  dog->Reset(); // no timeout since: nothing
  EXPECT_EQ(log.Count("Watchdog reset after timeout"), 1);

  At(75001);
  dog->SetName("Renamed");
  EXPECT_TRUE(item->QueryTimeout());
  EXPECT_EQ(log.Count("Watchdog timeout: Renamed (30000)"), 1);
  dog->Stop();
  EXPECT_FALSE(item->GetStarted());
  EXPECT_EQ(log.Count("Watchdog reset after timeout: Renamed (30000). Elapsed time: 30001"), 1);

  EXPECT_FALSE(item->GetDeleted());
  dog = nullptr;
  EXPECT_TRUE(item->GetDeleted());
}

TEST_F(Watchdog, MeasuresAcrossTheWrapOfTheTickCount) {
  ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 5000, "Wrap", false));
  At(0xFFFFF000ull); // 4,096 ms before the 32-bit count wraps
  dog->Start();
  At(0x100000000ull + 904); // 5,000 ms later
  EXPECT_FALSE(dog->Item()->QueryTimeout());
  At(0x100000000ull + 905);
  EXPECT_TRUE(dog->Item()->QueryTimeout());
}

TEST_F(Watchdog, AResetOnTheTickOfAnOldLoggedTimeoutStillGetsItsOwnTimeoutLine) {
  TDebugLog log;
  ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 0, "Same", false));
  At(1000);
  dog->Reset();
  At(1001);
  EXPECT_TRUE(dog->Item()->QueryTimeout());
  // A full wrap later the 32-bit count reads 1,000 again: the new reset falls on the tick the logged
  // timeout belongs to, and its own timeout must still be logged.
  At(0x100000000ull + 1000);
  dog->Reset();
  At(0x100000000ull + 1001);
  EXPECT_TRUE(dog->Item()->QueryTimeout());
  EXPECT_EQ(log.Count("Watchdog timeout: Same (0)"), 2);
}

// Timeouts at the ends of their range are compared as unsigned: -1 and INT32_MIN wait 2^32 - 1 and 2^31 ms.
TEST_F(Watchdog, TimeoutLimits) {
  const struct {
    int32_t Timeout;
    ULONGLONG LastQuiet; // ms after the reset: the last tick without a timeout
  } cases[] = {{0, 0}, {1, 1}, {INT32_MAX, 2147483647ull}, {INT32_MIN, 2147483648ull}, {-1, 4294967295ull}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Timeout);
    ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, c.Timeout, "Limit", false));
    At(5000);
    dog->Start();
    At(5000 + c.LastQuiet);
    EXPECT_FALSE(dog->Item()->QueryTimeout());
    if (c.LastQuiet < 4294967295ull) { // elapsed time is counted in 32 bits
      At(5000 + c.LastQuiet + 1);
      EXPECT_TRUE(dog->Item()->QueryTimeout());
    }
  }
}

// What each call does in each state: never started, started, timed out (logged), stopped after a
// timeout, and with its owner gone.
TEST_F(Watchdog, EveryCallInEveryState) {
  enum TState { kNew, kStarted, kTimedOut, kStoppedAfterTimeout, kOwnerGone };
  for (TState state : {kNew, kStarted, kTimedOut, kStoppedAfterTimeout, kOwnerGone}) {
    SCOPED_TRACE(static_cast<int>(state));
    TDebugLog log;
    At(1000);
    ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 100, "State", false));
    ZRPtr<IZRWatchdogItem> item = dog->Item();
    if (state != kNew) dog->Start();
    if (state == kTimedOut || state == kStoppedAfterTimeout) {
      At(1101);
      EXPECT_TRUE(item->QueryTimeout());
    }
    if (state == kStoppedAfterTimeout) dog->Stop();
    if (state == kOwnerGone) dog = nullptr;
    const bool timedOut = state == kTimedOut || state == kStoppedAfterTimeout;
    EXPECT_EQ(item->GetStarted(), state == kStarted || state == kTimedOut || state == kOwnerGone);
    EXPECT_EQ(item->GetDeleted(), state == kOwnerGone);
    EXPECT_EQ(log.Count("Watchdog timeout: State (100)"), timedOut ? 1 : 0);
    // A query never starts or stops anything, and looks at the last reset only: one never started counts
    // from tick 0. A timeout already logged is not logged again.
    const bool queried = timedOut || state == kNew;
    EXPECT_EQ(item->QueryTimeout(), queried);
    EXPECT_EQ(log.Count("Watchdog timeout: State (100)"), queried ? 1 : 0);
    // Stop twice, then Start twice and Reset twice. A stop does not reset, so each stop after a logged
    // timeout tells it; the first reset (Start's) tells it once more, and later ones do not.
    const int before = log.Count("Watchdog reset after timeout");
    item->Stop();
    item->Stop();
    EXPECT_FALSE(item->GetStarted());
    item->Start();
    item->Start();
    item->Reset();
    item->Reset();
    EXPECT_TRUE(item->GetStarted());
    EXPECT_EQ(log.Count("Watchdog reset after timeout") - before, queried ? 3 : 0);
    EXPECT_FALSE(item->QueryTimeout()); // freshly reset
    item->SetName("Renamed");
    At(1202);
    EXPECT_TRUE(item->QueryTimeout());
    EXPECT_EQ(log.Count("Watchdog timeout: Renamed (100)"), 1);
  }
}

// Polls APredicate until it holds or a generous deadline passes; false when it never held.
template <class P> bool HoldsSoon(P APredicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!APredicate())
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::yield();
  return true;
}

// Lines of the debug output, with a thread parked inside the line that contains a given text until
// released; the previous sink comes back at the end.
class TParkingLog {
public:
  explicit TParkingLog(std::string AParkOn) : FParkOn(std::move(AParkOn)) {
    FPrevious = SetDebugOutputSink([this](std::string_view ALine) {
      std::unique_lock lk(FLock);
      FLines.emplace_back(ALine);
      if (ALine.find(FParkOn) == std::string_view::npos) return;
      FParked = true;
      FChanged.notify_all();
      FChanged.wait(lk, [this] { return FReleased; });
    });
  }
  ~TParkingLog() {
    Release();
    SetDebugOutputSink(FPrevious);
  }
  bool Parked() {
    std::lock_guard g(FLock);
    return FParked;
  }
  void Release() {
    std::lock_guard g(FLock);
    FReleased = true;
    FChanged.notify_all();
  }
  int Count(std::string_view AText) {
    std::lock_guard g(FLock);
    int n = 0;
    for (const std::string &l : FLines) n += l.find(AText) != std::string::npos;
    return n;
  }

private:
  const std::string FParkOn;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  bool FParked = false, FReleased = false;
  TDebugOutputSink FPrevious;
};

// The item's holder (a checker, as a watchdog list would poll it) is inside a timeout query, parked in
// its log line, when the owner resets, renames, stops and drops its watchdog on another thread: the owner
// does not wait for the query, the item is marked deleted at once, and the query then returns its
// answer on an item that lives until its holder lets go of it.
TEST_F(Watchdog, DestroyedWhileItsItemIsInsideATimeoutQuery) {
  TParkingLog log("Watchdog timeout: Parked");
  At(1000);
  ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 100, "Parked", true));
  ZRPtr<IZRWatchdogItem> item = dog->Item();
  At(1101);
  std::atomic<bool> timedOut{false}, sawDeleted{false};
  std::thread checker([&timedOut, &sawDeleted, held = item]() mutable {
    timedOut = held->QueryTimeout();
    sawDeleted = held->GetDeleted();
    held = nullptr; // the last reference: the item ends here
  });
  ASSERT_TRUE(HoldsSoon([&] { return log.Parked(); }));

  std::atomic<bool> ownerDone{false};
  std::thread owner([&ownerDone, owned = std::move(dog)]() mutable {
    owned->Reset();
    owned->SetName("Gone");
    owned->Stop();
    owned = nullptr;
    ownerDone = true;
  });
  EXPECT_TRUE(HoldsSoon([&] { return ownerDone.load(); })) << "the destruction waited for the query";
  EXPECT_TRUE(log.Parked());
  EXPECT_TRUE(item->GetDeleted());
  EXPECT_FALSE(item->GetStarted());
  item = nullptr;
  log.Release();
  checker.join();
  owner.join();
  EXPECT_TRUE(timedOut.load());
  EXPECT_TRUE(sawDeleted.load());
  EXPECT_EQ(log.Count("Watchdog timeout: Parked (100)"), 1);
  EXPECT_EQ(log.Count("Watchdog reset after timeout: Parked (100). Elapsed time: 101"), 1);
  EXPECT_EQ(log.Count("Gone"), 0);
}

// Two users, each with a reference of its own, reset, rename, start and stop a watchdog that times out
// at every query (each tick read is a millisecond later), while a checker holding the item queries it
// until it is deleted; the last user to let go destroys the watchdog. Every call returns, the checker
// sees the deletion, and every log line carries one whole name.
TEST_F(Watchdog, DestroyedByOneUserWhileOthersResetAndQueryIt) {
  std::atomic<ULONGLONG> tick{1000};
  SetTickCountSourceForTesting([&tick] { return tick.fetch_add(1); });
  TDebugLog log;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZRPtr<TZRWatchdog> dog(new TZRWatchdog(true, 0, "Racing", true));
    std::atomic<int> running{0};
    std::atomic<bool> sawDeleted{false};
    std::thread checker([&running, &sawDeleted, held = dog->Item()]() mutable {
      ++running;
      while (!held->GetDeleted()) {
        held->QueryTimeout();
        held->GetStarted();
      }
      sawDeleted = held->QueryTimeout(); // the item still answers its holder
      held = nullptr;
    });
    std::vector<std::thread> users;
    for (const char *name : {"Renamed", "Racing"})
      users.emplace_back([&running, name, used = ZRPtr<IZRWatchdog>(dog.Get())]() mutable {
        ++running;
        for (int i = 0; i < 50; ++i) {
          used->Reset();
          used->SetName(name);
          used->Stop();
          used->Start();
        }
        used = nullptr; // the last of the three references destroys the watchdog
      });
    ASSERT_TRUE(HoldsSoon([&] { return running.load() == 3; }));
    dog = nullptr;
    for (std::thread &u : users) u.join();
    checker.join();
    EXPECT_TRUE(sawDeleted.load());
  }
  SetTickCountSourceForTesting(nullptr);
  int whole = 0;
  for (const std::string &l : log.Matching("Watchdog ")) {
    const bool named = l.find(": Racing (0)") != std::string::npos || l.find(": Renamed (0)") != std::string::npos;
    EXPECT_TRUE(named) << l;
    whole += named;
  }
  EXPECT_GT(whole, 0);
}

struct Report {
  std::string Message, Source;
  int32_t Code = 0;
  int Calls = 0;
  // The hook calls back into the watchdog it reports and then drops it: the query that called the hook
  // returns soundly all the same.
  ZRPtr<TZRWatchdog> Reported;
  bool CalledBack = false;
} gReport;

// The process remembers its first report for good, so this test holds once per process (ctest runs
// each test in a process of its own); no other test lets a non-debug watchdog time out.
TEST_F(Watchdog, OnlyTheFirstTimeoutOfANonDebugWatchdogIsReported) {
  ExceptionReportHook = [](const std::exception &E, const std::string &ASource, int32_t ACode) {
    gReport.Message = E.what();
    gReport.Source = ASource;
    gReport.Code = ACode;
    ++gReport.Calls;
    if (gReport.Reported) {
      gReport.CalledBack = gReport.Reported->Item()->QueryTimeout(); // no second report from inside
      gReport.Reported = nullptr;
    }
  };
  At(0);
  ZRPtr<TZRWatchdog> debugOnly(new TZRWatchdog(true, 100, "Quiet", true));
  ZRPtr<IZRWatchdog> first = NewWatchdog(100, "First", true);
  ZRPtr<IZRWatchdog> second = NewWatchdog(100, "Second", true);
  At(101);
  EXPECT_TRUE(debugOnly->Item()->QueryTimeout());
  EXPECT_EQ(gReport.Calls, 0);
  EXPECT_TRUE(first.As<IZRDebugWatchdog>()); // both faces of one object
  ZRPtr<IZRWatchdogItem> firstItem = ZRPtr<TZRWatchdog>(dynamic_cast<TZRWatchdog *>(first.Get()))->Item();
  gReport.Reported = ZRPtr<TZRWatchdog>(dynamic_cast<TZRWatchdog *>(first.Get()));
  first = nullptr; // the hook holds the last reference to the watchdog
  EXPECT_TRUE(firstItem->QueryTimeout());
  EXPECT_TRUE(gReport.CalledBack);
  EXPECT_FALSE(gReport.Reported);
  EXPECT_TRUE(firstItem->GetDeleted());
  ZRPtr<TZRWatchdog> secondObj(dynamic_cast<TZRWatchdog *>(second.Get()));
  EXPECT_TRUE(secondObj->Item()->QueryTimeout());
  ExceptionReportHook = nullptr;
  EXPECT_EQ(gReport.Calls, 1);
  EXPECT_EQ(gReport.Message, "Watchdog timeout: First (100)");
  EXPECT_EQ(gReport.Source, "Watchdog");
  EXPECT_EQ(gReport.Code, 65549);
}

// ---- GUI-thread synchronizer ------------------------------------------------------------------------------

constexpr UINT WM_PROBE = WM_USER + 1;
constexpr UINT WM_DESTROY_ON_HOLD_REQUEST = WM_USER + 2;

// A message thread owning a synchronizer: its loop is where acquisitions park it. Probe messages record
// whether the worker had released it by the time they were handled.
class TGuiThread : public TZRMessageThread {
public:
  TGuiThread() : TZRMessageThread("Gui") {}
  TVCLSynchronizer *Synchronizer() {
    FReady.Wait();
    return FSynchronizer;
  }
  // The caller frees it from now on.
  TVCLSynchronizer *TakeSynchronizer() {
    FReady.Wait();
    return FSynchronizer.exchange(nullptr);
  }
  std::atomic<bool> Released{false};
  std::atomic<bool> ProbeSawRelease{false};
  TEvent ProbeHandled;

protected:
  void DoThreadStart() override {
    FSynchronizer = new TVCLSynchronizer();
    FReady.Set();
  }
  void DoThreadStop() override { delete FSynchronizer.exchange(nullptr); }
  void Dispatch(TMessage &AMessage) override {
    if (AMessage.Msg == WM_DESTROY_ON_HOLD_REQUEST) {
      // Busy until a hold message waits in this thread's queue, then frees the synchronizer here, on its
      // window's thread, which thus never confirms that hold.
      while (!((GetQueueStatus(QS_POSTMESSAGE) >> 16) & QS_POSTMESSAGE)) std::this_thread::yield();
      delete FSynchronizer.exchange(nullptr);
      return;
    }
    if (AMessage.Msg != WM_PROBE) return TZRMessageThread::Dispatch(AMessage);
    ProbeSawRelease = Released.load();
    ProbeHandled.Set();
  }

private:
  TEvent FReady;
  std::atomic<TVCLSynchronizer *> FSynchronizer{nullptr};
};

TEST(VCLSynchronizer, AHoldLastsUntilItsOwnReleaseEvenAfterALateRelease) {
  TThreadPtr<TGuiThread> gui(TThread::Create<TGuiThread>());
  TVCLSynchronizer *sync = gui->Synchronizer();
  std::thread worker([&] {
    // A hold that ends before its release: the release comes late.
    sync->HoldTimeoutInMS = 0;
    sync->Acquire();
    sync->Release();

    sync->HoldTimeoutInMS = INFINITE;
    sync->Acquire();
    EXPECT_TRUE(gui->PostMessage(WM_PROBE, 0, 0));
    // While held, the GUI thread cannot take the probe. This wait can only miss a fault, never report
    // a false one: it passes as soon as the probe is not handled within it.
    EXPECT_NE(WaitForSingleObject(gui->ProbeHandled.h, 200), WAIT_OBJECT_0);
    gui->Released = true;
    sync->Release();
    gui->ProbeHandled.Wait();
  });
  worker.join();
  EXPECT_TRUE(gui->ProbeSawRelease.load());
}

// Destroyed while a worker holds the window's thread parked (with no time limit on the hold): by another
// thread, the destruction waits for the worker's release; by the worker itself, its own hold ends. Either
// way the window's thread goes on, and a hold message that reaches the window afterwards parks nothing.
TEST(VCLSynchronizer, DestructionWaitsForTheHolderAndLeavesTheWindowInert) {
  for (bool byHolder : {false, true}) {
    SCOPED_TRACE(byHolder ? "destroyed by the holder" : "destroyed by another thread");
    TThreadPtr<TGuiThread> gui(TThread::Create<TGuiThread>());
    TVCLSynchronizer *sync = gui->TakeSynchronizer();
    const HWND window = sync->Window();
    sync->HoldTimeoutInMS = INFINITE;
    std::thread worker([&] {
      sync->Acquire();
      if (byHolder) {
        delete sync;
        return;
      }
      std::thread destroyer([&] { delete sync; });
      AwaitCondition([&] { return sync->DestructionBegun(); });
      sync->Release();
      destroyer.join();
    });
    worker.join();
    EXPECT_TRUE(gui->PostMessage(WM_PROBE, 0, 0));
    gui->ProbeHandled.Wait();

    TEvent confirm, release;
    ResetEvent(gui->ProbeHandled.h);
    EXPECT_TRUE(::PostMessage(window, TVCLSynchronizer::kHoldMessage, reinterpret_cast<WPARAM>(confirm.h),
                              reinterpret_cast<LPARAM>(release.h)));
    EXPECT_TRUE(gui->PostMessage(WM_PROBE, 0, 0));
    gui->ProbeHandled.Wait();
    EXPECT_FALSE(confirm.IsSet());
  }
}

// Destroyed on its window's thread while a worker waits for the confirmation of its hold (with no time
// limit on that wait): the worker's Acquire fails at once.
TEST(VCLSynchronizer, DestructionFailsAnAcquisitionWaitingForItsConfirmation) {
  TThreadPtr<TGuiThread> gui(TThread::Create<TGuiThread>());
  TVCLSynchronizer *sync = gui->Synchronizer();
  sync->ConfirmTimeoutInMS = INFINITE;
  ASSERT_TRUE(gui->PostMessage(WM_DESTROY_ON_HOLD_REQUEST, 0, 0));
  std::thread([&] {
    try {
      sync->Acquire();
      ADD_FAILURE() << "acquired from a synchronizer being destroyed";
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), "TVCLSynchronizer.Enter: Cannot enter critical section");
    }
  }).join();
}

TEST(VCLSynchronizer, DoesNothingOnTheMainThreadOrWhileTheApplicationTerminates) {
  ASSERT_EQ(GetCurrentThreadId(), MainThreadID);
  TVCLSynchronizer sync; // its window belongs to this thread, which runs no loop here
  sync.Acquire();        // would otherwise wait for a confirmation that never comes
  sync.Release();

  SetApplicationTerminating(true);
  std::thread([&] {
    sync.Acquire();
    sync.Release();
  }).join();
  SetApplicationTerminating(false);

  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, sync.Window(), 0, 0, PM_REMOVE)); // nothing was ever posted
}

TEST(VCLSynchronizer, RaisesWhenTheMessageCannotBePostedOrIsNotConfirmed) {
  TDebugLog log;
  TEvent created, go, handled;
  TVCLSynchronizer *sync = nullptr;
  std::thread owner([&] {
    sync = new TVCLSynchronizer();
    sync->ConfirmTimeoutInMS = 0;
    sync->HoldTimeoutInMS = INFINITE;
    created.Set();
    go.Wait();
    // The acquisition gave up before this thread looked at its queue: the late hold message must not
    // park it (it would wait for ever).
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessage(&msg);
    handled.Set();
  });
  created.Wait();
  std::thread([&] {
    try {
      sync->Acquire();
      ADD_FAILURE() << "acquired without a confirmation";
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), "TVCLSynchronizer.Enter: Cannot enter critical section");
    }
  }).join();
  go.Set();
  handled.Wait();
  owner.join(); // the owner's queue and the window end with it

  std::thread([&] {
    try {
      sync->Acquire();
      ADD_FAILURE() << "acquired through a window that is gone";
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), "TVCLSynchronizer.Enter: PostMessage failed: 1400");
    }
  }).join();
  EXPECT_EQ(log.Count("PostMessage failed: 1400"), 1);
  delete sync;
}

TEST(VCLSynchronizer, TheUnitMakesOneForTheInitialisingThread) {
  EXPECT_EQ(GlobalVCLSynchronizer(), nullptr);
  InitializeZRWindowUnit();
  TVCLSynchronizer *sync = GlobalVCLSynchronizer();
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(sync->Window(), nullptr), GetCurrentThreadId());
  FinalizeZRWindowUnit();
  EXPECT_EQ(GlobalVCLSynchronizer(), nullptr);
}

} // namespace

} // namespace watchdog_test
