// Thread queues and message windows with each allocation of a changing call failing: a post or send that
// raises has queued nothing, and destroying a window or ending a queue never stops half way (they allocate
// nothing), so no waiting sender is ever stranded.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "tests/AllocFailure.h"
#include "tests/TestSupport.h"

namespace messages_failure_test {

using test_support::ExpectFailedAllocationsChangeNothing;
using test_support::ForEachAllocationFailure;
using test_support::TEvent;
using test_support::TFailNthAllocation;

// The main thread's queue lives as long as the program; queues these tests look into or end are fresh.
void OnNewThread(const std::function<void()> &ABody) { std::thread(ABody).join(); }

bool SendWaiting() { return ((GetQueueStatus(QS_SENDMESSAGE) >> 16) & QS_SENDMESSAGE) != 0; }

void AwaitIncomingSend() {
  while (!SendWaiting()) std::this_thread::yield();
}

LRESULT Ignore(HWND, UINT, WPARAM, LPARAM) { return 0; }

// A sender blocked in SendMessage to a window of the calling thread until the window answers or goes.
class TWaitingSender {
public:
  explicit TWaitingSender(HWND AWnd) : FThread([this, AWnd] {
      FResult = SendMessage(AWnd, WM_USER, 0, 0);
      FError = GetLastError();
    }) {
    AwaitIncomingSend();
  }
  // Waits without limit: a sender left stranded shows as the test's time-out.
  void Join() { FThread.join(); }
  LRESULT Result() const { return FResult; }
  DWORD Error() const { return FError; }

private:
  std::atomic<LRESULT> FResult{-1};
  std::atomic<DWORD> FError{0};
  std::thread FThread;
};

TEST(MessagesFailures, APostThatRaisesQueuesNothing) {
  OnNewThread([] {
    HWND wnd = CreateMessageWindow(&Ignore);
    ASSERT_NE(wnd, nullptr);
    // Enough posts to cross the queue's storage blocks; each one a message number of its own.
    constexpr UINT kPosts = 40;
    uint64_t failures = 0;
    for (UINT i = 0; i < kPosts; ++i) {
      const UINT msg = WM_USER + i;
      failures += ExpectFailedAllocationsChangeNothing(
          [&] {
            const BOOL ok = i % 2 ? PostMessage(wnd, msg, i, 0) : PostThreadMessage(GetCurrentThreadId(), msg, i, 0);
            if (!ok) throw std::runtime_error("post refused");
          },
          [&] {
            MSG m;
            EXPECT_FALSE(PeekMessage(&m, nullptr, msg, msg, PM_NOREMOVE)) << i;
          });
    }
    EXPECT_GT(failures, 0u);
    std::vector<WPARAM> got;
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(m.message, WM_USER + m.wParam);
      EXPECT_EQ(m.hwnd, m.wParam % 2 ? wnd : nullptr);
      got.push_back(m.wParam);
    }
    std::vector<WPARAM> all(kPosts);
    for (UINT i = 0; i < kPosts; ++i) all[i] = i;
    EXPECT_EQ(got, all);
  });
}

TEST(MessagesFailures, ASendThatRaisesQueuesNothing) {
  std::atomic<int> handled{0};
  TEvent ready;
  HWND wnd = nullptr;
  DWORD owner = 0;
  std::thread loop([&] {
    wnd = CreateMessageWindow([&](HWND, UINT AMsg, WPARAM, LPARAM) -> LRESULT {
      if (AMsg == WM_USER) ++handled;
      return 7;
    });
    owner = GetCurrentThreadId();
    ready.Set();
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
  });
  ready.Wait();
  OnNewThread([&] {
    // The sender's queue is made first: the C library ends the process when it cannot record a thread's
    // first exit-time destructor, which making a queue registers.
    EXPECT_TRUE(EnsureMessageQueue());
    const uint64_t failures = ExpectFailedAllocationsChangeNothing(
        [&] {
          if (SendMessage(wnd, WM_USER, 0, 0) != 7) throw std::runtime_error("not answered");
        },
        [&] {
          // Sends are handled in order: once this one is answered, an earlier one queued would have been too.
          EXPECT_EQ(SendMessage(wnd, WM_USER + 1, 0, 0), 7);
          EXPECT_EQ(handled.load(), 0);
        });
    EXPECT_GT(failures, 0u);
  });
  EXPECT_EQ(handled.load(), 1);
  PostThreadMessage(owner, WM_QUIT, 0, 0);
  loop.join();
}

// Destroying a window marks it and answers the senders waiting for it; before, a failed allocation part way
// left the window listed but refusing posts, and senders already taken out of the queue waiting for ever.
TEST(MessagesFailures, DestroyingAWindowNeverStopsHalfWay) {
  OnNewThread([] {
    std::atomic<int> handled{0};
    HWND wnd = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
    TWaitingSender sender(wnd);
    const uint64_t failures = ExpectFailedAllocationsChangeNothing(
        [&] {
          if (!DestroyWindow(wnd)) throw std::runtime_error("not destroyed");
        },
        [&] {
          EXPECT_TRUE(IsWindow(wnd));
          EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
          EXPECT_TRUE(SendWaiting());
        });
    EXPECT_EQ(failures, 0u); // it allocates nothing
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE); // would answer a sender a failed destruction left queued
    sender.Join();
    EXPECT_EQ(sender.Result(), 0);
    EXPECT_EQ(sender.Error(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(handled.load(), 0);
    EXPECT_FALSE(IsWindow(wnd));
  });
}

// Ending a queue (as a thread's exit does, where nothing may raise) answers its waiting senders and removes
// its windows whichever allocation fails; before, it could raise with the queue cut off from its thread and
// its senders waiting for ever.
TEST(MessagesFailures, EndingAQueueNeverStopsHalfWay) {
  const uint64_t failures = ForEachAllocationFailure([](uint64_t n) {
    bool hit = false;
    OnNewThread([&] {
      HWND wnd = CreateMessageWindow(&Ignore);
      const DWORD self = GetCurrentThreadId();
      TWaitingSender sender(wnd);
      {
        TFailNthAllocation f(n);
        EXPECT_NO_THROW(EndMessageQueue()) << n;
        hit = f.Hit();
      }
      sender.Join();
      EXPECT_EQ(sender.Error(), DWORD(ERROR_INVALID_WINDOW_HANDLE)) << n;
      EXPECT_FALSE(IsWindow(wnd)) << n;
      EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0)) << n;
    });
    return hit;
  });
  EXPECT_EQ(failures, 0u); // it allocates nothing
}

} // namespace messages_failure_test
