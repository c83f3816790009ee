#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/Handles.h"
#include "tests/TestSupport.h"

namespace {

using test_support::TEvent;

TEST(Events, AutoResetReleasesOneWaitManualResetStays) {
  TEvent autoEv(false, true), manualEv(true, true);
  EXPECT_EQ(WaitForSingleObject(autoEv.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualEv.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualEv.h, 0), WAIT_OBJECT_0);
  ResetEvent(manualEv.h);
  EXPECT_EQ(WaitForSingleObject(manualEv.h, 10), WAIT_TIMEOUT);
}

TEST(Events, WaitAnyAnswersTheLowestSignalledIndex) {
  TEvent a(false, false), b(false, false), c(true, false);
  HANDLE hs[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2); // b was consumed, c is manual
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT); // wait-all consumed the auto-reset events
}

TEST(Events, ASignalFromAnotherThreadWakesTheWaiter) {
  TEvent a(false, false), b(false, false);
  HANDLE hs[] = {a.h, b.h};
  std::thread t([&] { SetEvent(b.h); });
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  t.join();
}

TEST(Events, ManyThreadsLoseNoSignal) {
  TEvent ev(false, false);
  std::atomic<int> woken{0};
  const int kRounds = 2000;
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i)
      if (WaitForSingleObject(ev.h, INFINITE) == WAIT_OBJECT_0) woken.fetch_add(1);
  });
  TEvent ack(false, false);
  std::thread producer([&] {
    for (int i = 0; i < kRounds; ++i) {
      SetEvent(ev.h);
      while (woken.load() <= i) std::this_thread::yield();
    }
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(woken.load(), kRounds);
}

TEST(Events, InvalidHandlesAndArgumentsFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t(0x7));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(bogus));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

} // namespace
