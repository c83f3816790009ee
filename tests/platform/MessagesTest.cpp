#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/Handles.h"
#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "tests/TestSupport.h"

namespace {

using test_support::TEvent;

// The main thread's queue lives as long as the test program, so every test that looks at a queue's
// content runs its body on a fresh thread.
void OnNewThread(const std::function<void()> &ABody) {
  std::thread(ABody).join();
}

// Yields until the calling thread's queue holds a sent message (the test knows a sender is waiting).
void AwaitIncomingSend() {
  while (!((GetQueueStatus(QS_SENDMESSAGE) >> 16) & QS_SENDMESSAGE))
    std::this_thread::yield();
}

// A thread with one window and a message loop. Exceptions that leave GetMessage are counted and the
// loop goes on, as a message thread's loop does.
class LoopThread {
public:
  explicit LoopThread(TWndProc AProc, std::function<void()> ABeforeLoop = nullptr) {
    TEvent ready;
    FThread = std::thread([this, &ready, proc = std::move(AProc), before = std::move(ABeforeLoop)]() mutable {
      FWnd = CreateMessageWindow(std::move(proc));
      FId = GetCurrentThreadId();
      ready.Set();
      if (before) before();
      for (;;) {
        try {
          MSG m;
          if (GetMessage(&m, nullptr, 0, 0) <= 0) break;
          DispatchMessage(&m);
        } catch (const std::exception &) {
          ++FLoopExceptions;
        }
      }
    });
    ready.Wait();
  }
  ~LoopThread() { Quit(); }
  void Quit() {
    if (!FThread.joinable()) return;
    PostThreadMessage(FId, WM_QUIT, 0, 0);
    FThread.join();
  }
  HWND Wnd() const { return FWnd; }
  DWORD Id() const { return FId; }
  int LoopExceptions() const { return FLoopExceptions.load(); }

private:
  std::thread FThread;
  HWND FWnd = nullptr;
  DWORD FId = 0;
  std::atomic<int> FLoopExceptions{0};
};

TEST(ThreadQueue, ExistsOnlyAfterFirstUseAndKeepsPostingOrder) {
  TEvent hold, queued, done;
  std::atomic<DWORD> tid{0};
  std::vector<WPARAM> got;
  std::thread t([&] {
    tid = GetCurrentThreadId();
    queued.Set();
    hold.Wait(); // no queue yet while the main thread tries to post
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)); // creates the queue
    done.Set();
    while (GetMessage(&m, nullptr, 0, 0) > 0)
      got.push_back(m.wParam);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
  });
  queued.Wait();
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  hold.Set();
  done.Wait();
  for (WPARAM i = 0; i < 100; ++i)
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER, i, 0));
  ASSERT_TRUE(PostThreadMessage(tid, WM_QUIT, 7, 0));
  t.join();
  ASSERT_EQ(got.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i)
    EXPECT_EQ(got[i], i);

  // The thread has ended: its queue is gone.
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(WakeSendWait(tid));
}

TEST(ThreadQueue, AnEndedQueueRefusesPostsWhileItsThreadStillRuns) {
  TEvent ended, checked;
  std::atomic<DWORD> tid{0};
  HWND wnd = nullptr;
  std::thread t([&] {
    tid = GetCurrentThreadId();
    wnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER, 0, 0));
    EndMessageQueue();
    EXPECT_FALSE(EnsureMessageQueue()); // no second queue for this thread
    // Nothing waits or arrives any more: the message posted before went with the queue.
    EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE), 0u);
    MSG m;
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), -1);
    ended.Set();
    checked.Wait();
  });
  ended.Wait();
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  checked.Set();
  t.join();
}

TEST(ThreadQueue, QuitComesAfterThePostedMessagesAndEndsGetMessage) {
  OnNewThread([] {
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessage(nullptr, WM_USER + 1, 0, 0)); // a null window posts to the own thread
    MSG m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)); // the quit request was taken
  });
}

TEST(ThreadQueue, PeekMessageRemovesOnlyWhenAskedAndHonoursFilters) {
  OnNewThread([] {
    std::vector<UINT> seen;
    HWND wnd = CreateMessageWindow([&](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
      seen.push_back(AMsg);
      return 0;
    });
    ASSERT_NE(wnd, nullptr);
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(wnd, WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessage(wnd, WM_USER + 3, 0, 0));

    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)); // still there
    EXPECT_EQ(m.message, WM_USER + 1u);

    const HWND threadOnly = reinterpret_cast<HWND>(intptr_t(-1));
    struct Case {
      HWND filter;
      UINT min, max;
      UINT expected; // 0: nothing passes
    } cases[] = {
        {wnd, 0, 0, WM_USER + 2},                         // that window's messages only
        {threadOnly, 0, 0, WM_USER + 1},                  // thread messages only
        {nullptr, WM_USER + 3, WM_USER + 9, WM_USER + 3}, // a range skips earlier messages
        {wnd, WM_USER + 1, WM_USER + 1, 0},               // window and range exclude each other
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.expected);
      MSG f;
      BOOL found = PeekMessage(&f, c.filter, c.min, c.max, PM_NOREMOVE);
      EXPECT_EQ(found != FALSE, c.expected != 0);
      if (found) {
        EXPECT_EQ(f.message, c.expected);
      }
    }

    // Taking with a filter leaves the others in their order.
    ASSERT_TRUE(PeekMessage(&m, wnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_EQ(DispatchMessage(&m), 0);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(DispatchMessage(&m), 0); // a thread message reaches no procedure
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 3u);
    DispatchMessage(&m);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 2, WM_USER + 3}));
    EXPECT_TRUE(DestroyWindow(wnd));
  });
}

TEST(ThreadQueue, AFullQueueRefusesPosts) {
  OnNewThread([] {
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(EnsureMessageQueue()); // posting needs the queue to exist
    for (size_t i = 0; i < kPostedMessageLimit; ++i)
      ASSERT_TRUE(PostThreadMessage(self, WM_USER, i, 0));
    EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_TRUE(PostThreadMessage(self, WM_USER, 0, 0));
  });
}

TEST(MessageWindow, SendOnTheOwningThreadIsADirectCall) {
  OnNewThread([] {
    const DWORD self = GetCurrentThreadId();
    int depth = 0;
    HWND wnd = nullptr;
    wnd = CreateMessageWindow([&](HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM) -> LRESULT {
      EXPECT_EQ(GetCurrentThreadId(), self);
      EXPECT_EQ(AWnd, wnd);
      ++depth;
      // Re-entering the own window from inside its procedure works without any message loop.
      return AWParam == 0 ? 100 : SendMessage(AWnd, AMsg, AWParam - 1, 0) + 1;
    });
    EXPECT_EQ(SendMessage(wnd, WM_USER, 5, 0), 105);
    EXPECT_EQ(depth, 6);
    EXPECT_EQ(GetWindowThreadProcessId(wnd, nullptr), self);
    EXPECT_TRUE(DestroyWindow(wnd));
  });
}

// Sent messages go before posted ones, and two senders are answered in the order their sends arrived.
TEST(MessageWindow, SentMessagesGoBeforePostedOnes) {
  std::vector<UINT> order;
  TEvent go, firstArrived;
  LoopThread owner(
      [&](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
        order.push_back(AMsg);
        return AMsg == WM_USER + 10 ? 42 : 0;
      },
      [&] {
        go.Wait();
        AwaitIncomingSend(); // the look that saw the first send cleared its arrival
        firstArrived.Set();
        while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) // the second's arrival
          std::this_thread::yield();
      });
  for (UINT k = 1; k <= 3; ++k)
    ASSERT_TRUE(PostMessage(owner.Wnd(), WM_USER + k, 0, 0));
  LRESULT answer = 0;
  std::thread sender([&] { answer = SendMessage(owner.Wnd(), WM_USER + 10, 0, 0); });
  go.Set();
  firstArrived.Wait();
  std::thread second([&] { SendMessage(owner.Wnd(), WM_USER + 11, 0, 0); });
  sender.join();
  second.join();
  owner.Quit();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 10, WM_USER + 11, WM_USER + 1, WM_USER + 2, WM_USER + 3}));
}

TEST(MessageWindow, AWaitingSenderHandlesSendsToItsOwnWindows) {
  // A's procedure sends to B, B's sends back to A while A still waits: the chain unwinds only if each
  // waiting sender takes the sends addressed to it.
  HWND wndA = nullptr, wndB = nullptr;
  auto relay = [](HWND *AOther) {
    return [AOther](HWND, UINT AMsg, WPARAM AWParam, LPARAM) -> LRESULT {
      return AWParam == 0 ? 0 : SendMessage(*AOther, AMsg, AWParam - 1, 0) + 1;
    };
  };
  LoopThread a(relay(&wndB)), b(relay(&wndA));
  wndA = a.Wnd();
  wndB = b.Wnd();
  EXPECT_EQ(SendMessage(wndA, WM_USER, 40, 0), 40);
}

TEST(MessageWindow, TwoThreadsSendingToEachOtherNeverDeadlock) {
  // Neither thread runs a message loop: each one's sends are answered only inside the other's send wait.
  constexpr int kRounds = 2000;
  TEvent ready1, ready2;
  HWND wnd1 = nullptr, wnd2 = nullptr;
  std::atomic<int> handled{0};
  auto proc = [&](HWND, UINT, WPARAM AWParam, LPARAM) -> LRESULT {
    ++handled;
    return static_cast<LRESULT>(AWParam) * 2;
  };
  auto body = [&](HWND *AMine, TEvent &AMineReady, HWND *AOther, TEvent &AOtherReady, int *AErrors) {
    *AMine = CreateMessageWindow(proc);
    AMineReady.Set();
    AOtherReady.Wait();
    for (int i = 0; i < kRounds; ++i)
      if (SendMessage(*AOther, WM_USER, i, 0) != i * 2) ++*AErrors;
    // Keep answering the other side until it is done too.
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0)
      DispatchMessage(&m);
  };
  int errors1 = 0, errors2 = 0;
  std::thread t1(body, &wnd1, std::ref(ready1), &wnd2, std::ref(ready2), &errors1);
  std::thread t2(body, &wnd2, std::ref(ready2), &wnd1, std::ref(ready1), &errors2);
  ready1.Wait();
  ready2.Wait();
  while (handled.load() < 2 * kRounds)
    std::this_thread::yield();
  PostThreadMessage(GetWindowThreadProcessId(wnd1, nullptr), WM_QUIT, 0, 0);
  PostThreadMessage(GetWindowThreadProcessId(wnd2, nullptr), WM_QUIT, 0, 0);
  t1.join();
  t2.join();
  EXPECT_EQ(errors1, 0);
  EXPECT_EQ(errors2, 0);
  EXPECT_EQ(handled.load(), 2 * kRounds);
}

TEST(MessageWindow, DestroyedWindowRefusesAtOnceIncludingWaitingSends) {
  TEvent ready, destroy, destroyed, finish;
  HWND wnd = nullptr;
  std::thread owner([&] {
    wnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    ready.Set();
    AwaitIncomingSend();
    destroy.Wait();
    EXPECT_TRUE(DestroyWindow(wnd));
    destroyed.Set();
    finish.Wait(); // stays alive without ever pumping: the waiting send must not depend on it
  });
  ready.Wait();
  // Only the owner may destroy it.
  EXPECT_FALSE(DestroyWindow(wnd));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  LRESULT answer = -1;
  DWORD error = 0;
  std::thread sender([&] {
    answer = SendMessage(wnd, WM_USER, 0, 0);
    error = GetLastError();
  });
  destroy.Set();
  sender.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);

  destroyed.Wait();
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  finish.Set();
  owner.join();
}

TEST(MessageWindow, ASendToAThreadThatEndsFailsInsteadOfHanging) {
  TEvent ready;
  HWND wnd = nullptr;
  DWORD ownerId = 0;
  std::thread owner([&] {
    wnd = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    ownerId = GetCurrentThreadId();
    ready.Set();
    AwaitIncomingSend();
    // Ends with the send still waiting in its queue.
  });
  ready.Wait();
  LRESULT answer = -1;
  DWORD error = 0;
  std::thread sender([&] {
    answer = SendMessage(wnd, WM_USER, 0, 0);
    error = GetLastError();
  });
  sender.join();
  owner.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);

  // Its windows went with it, and nothing more reaches it.
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(ownerId, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageWindow, AProcedureThatThrowsReleasesItsSenderAndTheLoopGoesOn) {
  LoopThread owner([](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
    if (AMsg == WM_USER + 1) throw std::runtime_error("handler failed");
    return 5;
  });
  EXPECT_EQ(SendMessage(owner.Wnd(), WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(SendMessage(owner.Wnd(), WM_USER, 0, 0), 5);
  EXPECT_EQ(owner.LoopExceptions(), 1);
}

TEST(MessageWindow, AllocatedWindowHandsTheMessageRecordToItsMethod) {
  OnNewThread([] {
    std::vector<TMessage> seen;
    HWND wnd = AllocateHWnd([&](TMessage &AMessage) {
      seen.push_back(AMessage);
      AMessage.Result = static_cast<LRESULT>(AMessage.WParam) + AMessage.LParam;
    });
    EXPECT_EQ(SendMessage(wnd, WM_USER, 2, 3), 5);
    ASSERT_TRUE(PostMessage(wnd, WM_USER + 1, 4, -1));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, wnd);
    EXPECT_EQ(TranslateMessage(&m), FALSE);
    EXPECT_EQ(DispatchMessage(&m), 3);
    DeallocateHWnd(wnd);
    EXPECT_FALSE(IsWindow(wnd));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Msg, WM_USER);
    EXPECT_EQ(seen[0].WParam, 2u);
    EXPECT_EQ(seen[0].LParam, 3);
    EXPECT_EQ(seen[0].Result, 0);
    EXPECT_EQ(seen[1].Msg, WM_USER + 1u);
    EXPECT_EQ(seen[1].LParam, -1);
  });
}

TEST(MessageWindow, TheSendWaitHookRunsWhileTheSenderWaits) {
  // The owner's procedure needs the waiting sender's host to run a queued call before it can answer; the
  // hook is the only way that call can run while the sender blocks.
  TEvent hookRan;
  std::atomic<DWORD> senderId{0};
  LoopThread owner([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    EXPECT_TRUE(WakeSendWait(senderId));
    return WaitForSingleObject(hookRan.h, 60000) == WAIT_OBJECT_0 ? 1 : 0;
  });
  LRESULT answer = 0;
  int hookCalls = 0;
  std::thread sender([&] {
    senderId = GetCurrentThreadId();
    TSendWaitHook previous = SetSendWaitHook([&] {
      ++hookCalls;
      hookRan.Set();
    });
    EXPECT_FALSE(previous);
    answer = SendMessage(owner.Wnd(), WM_USER, 0, 0);
  });
  sender.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(hookCalls, 1);
}

TEST(MessageWindow, ManyThreadsSendingAndPostingToOneWindowLoseNothing) {
  constexpr int kPerThread = 12500; // 8 x 12,500 = 100,000 sends, each answer checked
  constexpr int kThreads = 8;
  constexpr int kPostsPerThread = 1000; // 8,000 posts stay below the queue limit even unhandled
  int sendsHandled = 0;
  std::vector<int> nextPost(kThreads, 0);
  int postsOutOfOrder = 0, postsHandled = 0;
  LoopThread owner([&](HWND, UINT AMsg, WPARAM AWParam, LPARAM ALParam) -> LRESULT {
    if (AMsg == WM_USER) {
      ++sendsHandled;
      return static_cast<LRESULT>(AWParam) * 31 + ALParam;
    }
    // Posts carry the thread index and a sequence number, which must come in order per thread.
    ++postsHandled;
    if (nextPost[AWParam]++ != ALParam) ++postsOutOfOrder;
    return 0;
  });
  std::atomic<int> wrongAnswers{0}, failedPosts{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        WPARAM w = static_cast<WPARAM>(t * kPerThread + i);
        if (SendMessage(owner.Wnd(), WM_USER, w, t) != static_cast<LRESULT>(w) * 31 + t) ++wrongAnswers;
        if (i < kPostsPerThread && !PostMessage(owner.Wnd(), WM_USER + 1, t, i)) ++failedPosts;
      }
    });
  for (auto &s : senders)
    s.join();
  // The quit request queues behind every post, so the loop has handled them all when it ends.
  owner.Quit();
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(failedPosts.load(), 0);
  EXPECT_EQ(sendsHandled, kThreads * kPerThread);
  EXPECT_EQ(postsHandled, kThreads * kPostsPerThread);
  EXPECT_EQ(postsOutOfOrder, 0);
}

} // namespace
