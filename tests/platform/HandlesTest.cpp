/*
 * Exercises event handles through single and multiple waits, first on one thread with short or
 * zero time-outs, then across threads. A successful wait consumes an auto-reset event, so the
 * order of sets and waits decides each expected result. One test fails each allocation of a wait
 * in turn and looks at the waiter counts of the objects behind the handles.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/Handles.h"
#include "tests/AllocFailure.h"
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
  // Both b (index 1) and c (index 2) are signalled; c was set first, yet index 1 wins.
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2); // b was consumed, c is manual
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT); // wait-all consumed the auto-reset events
}

// A wait that cannot note itself on every object it waits for (an allocation fails) takes itself off those it
// was already noted on: a waiter left there would be woken by the next signal long after its frame has gone.
TEST(Events, AWaitThatFailsLeavesNoWaiterBehind) {
  TEvent a(false, false), b(true, false), c(false, false);
  // The handle a.h is listed twice, so a wait that gives up has to clear both of its entries on
  // that one object.
  HANDLE hs[] = {a.h, b.h, c.h, a.h};
  auto objects = [&] {
    return std::vector<std::shared_ptr<TWaitableObject>>{LookupHandle(a.h), LookupHandle(b.h), LookupHandle(c.h)};
  };
  const uint64_t failures = test_support::ForEachAllocationFailure([&](uint64_t n) {
    bool hit;
    {
      test_support::TFailNthAllocation f(n);
      try {
        EXPECT_EQ(WaitForMultipleObjects(4, hs, FALSE, 1), WAIT_TIMEOUT);
      } catch (const std::bad_alloc &) {
      }
      hit = f.Hit();
    }
    // Runs after the armed scope has closed, because objects() itself allocates a vector and could
    // otherwise take the failure meant for the wait.
    for (const auto &o : objects()) EXPECT_EQ(o->WaiterCount(), 0u) << "after allocation " << n << " failed";
    return hit;
  });
  EXPECT_GT(failures, 1u);
}

TEST(Events, ASignalFromAnotherThreadWakesTheWaiter) {
  TEvent a(false, false), b(false, false);
  HANDLE hs[] = {a.h, b.h};
  std::thread t([&] { SetEvent(b.h); });
  // The signal may come before or after this wait begins; the auto-reset event keeps it until
  // consumed, so either order answers index 1.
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
      // An event holds one signal, not a count, so the producer waits for each wake-up: after the
      // first set (i = 0) it spins until woken is 1. Without that, two sets could merge and leave
      // the consumer waiting for ever.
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
  // The value of h is kept after closing to show that a stale handle is refused by both a second
  // close and a wait.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

} // namespace
