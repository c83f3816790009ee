// The allocation-failure hook that the failure loops of every area build on: it fails exactly the armed
// allocation of the armed thread, and the loops walk an operation through each of its allocations.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/AllocFailure.h"

namespace alloc_failure_test {
using namespace test_support;

TEST(AllocFailureHook, FailsTheNthAllocationOfTheArmedThreadOnly) {
  std::atomic<int> step{0};
  std::atomic<int> otherAllocated{0};
  std::thread other([&] {
    while (step.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 10; ++i) {
      delete new int(i);
      ++otherAllocated;
    }
  });
  {
    TFailNthAllocation f(3);
    auto a = std::make_unique<int>(1);
    step = 1; // the other thread allocates freely while this one is armed
    while (otherAllocated.load() < 10) std::this_thread::yield();
    auto b = std::make_unique<int>(2);
    EXPECT_FALSE(f.Hit());
    EXPECT_THROW((void)std::make_unique<int>(3), std::bad_alloc);
    EXPECT_TRUE(f.Hit());
    EXPECT_EQ(f.Allocations(), 3u);
    auto d = std::make_unique<int>(4); // later ones succeed again
    EXPECT_EQ(*d, 4);
  }
  other.join();
  EXPECT_NO_THROW((void)std::make_unique<int>(5));
  if (alloc_failure::FailsMalloc()) {
    TFailNthAllocation f(1);
    errno = 0;
    void *p = std::malloc(16);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(errno, ENOMEM); // as the C library answers, which some of its own callers assert
    std::free(p);
    EXPECT_TRUE(f.Hit());
  }
}

// The loop reaches every allocation of an operation once and stops at the run that completes; an object that a
// failure changed is reported.
TEST(AllocFailureHook, LoopWalksEveryAllocationAndCatchesAHalfChange) {
  std::vector<std::unique_ptr<std::string>> v;
  auto addTwo = [&] {
    auto a = std::make_unique<std::string>(40, 'a');
    auto b = std::make_unique<std::string>(40, 'b');
    v.reserve(v.size() + 2);
    v.push_back(std::move(a));
    v.push_back(std::move(b));
  };
  const uint64_t failures = ExpectFailedAllocationsChangeNothing(addTwo, [&] { EXPECT_TRUE(v.empty()); });
  EXPECT_GE(failures, 3u); // two strings (each an object and its text) and the vector's storage
  EXPECT_EQ(v.size(), 2u);

  // Adding one item, then failing on the second, leaves a half change the check must see.
  std::vector<int> w;
  auto halfAdd = [&] {
    w.push_back(1);
    w.reserve(64);
    w.push_back(2);
  };
  bool reported = false;
  ExpectFailedAllocationsChangeNothing(halfAdd, [&] { reported = reported || !w.empty(); });
  EXPECT_TRUE(reported);
}

std::atomic<int> gLocalsDestroyed{0};
struct TLocalWithDestructor {
  ~TLocalWithDestructor() { ++gLocalsDestroyed; }
  int Value = 1;
};

// What the C library and the loader allocate for themselves (a thread-local's destructor record at its first
// use, a new thread's thread-local storage) is never failed: no code of ours could answer it, and the C
// library ends the process on some of these. The loop then judges only what the test's own code allocates.
TEST(AllocFailureHook, LeavesTheCLibrarysAndLoadersOwnAllocationsAlone) {
  gLocalsDestroyed = 0;
  bool hit = true;
  int value = 0;
  std::thread([&] {
    TFailNthAllocation f(1);
    static thread_local TLocalWithDestructor local; // registers its destructor here
    value = local.Value;
    hit = f.Hit();
  }).join();
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(hit);
  EXPECT_EQ(gLocalsDestroyed.load(), 1);

  // A thread start fails only where the thread's own record is allocated, and then as a failure to start.
  int ran = 0;
  const uint64_t failures = ForEachAllocationFailure([&](uint64_t n) {
    TFailNthAllocation f(n);
    try {
      std::thread([&] { ++ran; }).join();
    } catch (const std::bad_alloc &) {
    } catch (const std::system_error &) {
    }
    return f.Hit();
  });
  EXPECT_GE(failures, 1u);
  EXPECT_EQ(ran, 1);
}

// An exception the operation raises without any failed allocation is a fault of its own.
TEST(AllocFailureHook, ARaiseWithoutAFailedAllocationIsReported) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter r(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ExpectFailedAllocationsChangeNothing([] { throw std::runtime_error("not memory"); }, [] {});
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("without a failed allocation"), std::string::npos);
}

} // namespace alloc_failure_test
