// Lists shared between threads: the locking operations on their own, and the unlocked ones bracketed
// with Lock and Unlock. Run under ThreadSanitizer as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "lists/ZRKeyedList.h"
#include "lists/ZRList.h"

namespace {

constexpr int kThreads = 4;

template <class F> void RunThreads(F &&ABody) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ABody(t); });
  for (auto &th : threads) th.join();
}

TEST(ListThreads, LockingOperationsKeepTheListConsistent) {
  ZRPtr<IZRList<int>> l = MakeZR<IZRList<int>, TZRList<int>>();
  // Every thread offers every value; AddIfNotExists makes test and append one step.
  RunThreads([&](int t) {
    for (int i = 0; i < 400; ++i) l->AddIfNotExists((i * 7 + t) % 400);
  });
  std::vector<int> items = l->GetItems().ToVector();
  std::sort(items.begin(), items.end());
  std::vector<int> expected(400);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(items, expected);

  // Removing by value from several threads removes each item exactly once.
  std::atomic<int> removed{0};
  RunThreads([&](int) {
    for (int i = 0; i < 400; ++i)
      if (l->Remove(i) >= 0) ++removed;
  });
  EXPECT_EQ(removed.load(), 400);
  EXPECT_TRUE(l->IsEmpty());
}

TEST(ListThreads, BracketedIndexedAccess) {
  ZRPtr<TZRList<int64_t>> l(new TZRList<int64_t>());
  std::atomic<bool> inconsistent{false};
  RunThreads([&](int t) {
    for (int i = 0; i < 500; ++i) {
      if (t % 2 == 0) {
        // Writers append pairs that must stay adjacent: the bracket makes the two appends one step.
        l->Lock();
        l->Add(i);
        l->Add(-i);
        l->Unlock();
      } else {
        // Readers walk Count and Items under the lock, the usual pattern for unlocked reads.
        l->Lock();
        int32_t n = l->Count();
        for (int32_t k = 0; k + 1 < n; k += 2)
          if (l->GetItem(k) != -l->GetItem(k + 1)) inconsistent = true;
        l->Unlock();
      }
    }
  });
  EXPECT_FALSE(inconsistent.load());
  EXPECT_EQ(l->Count(), 2 * 500 * (kThreads / 2));
}

TEST(ListThreads, SortedListAddsKeepTheOrder) {
  ZRPtr<TZRSortedList<int64_t, int>> l(new TZRSortedList<int64_t, int>());
  RunThreads([&](int t) {
    for (int i = 0; i < 300; ++i) l->AddObject((i * 31 + t * 7) % 1000, t);
  });
  std::vector<int64_t> keys = l->GetItems().ToVector();
  EXPECT_EQ(keys.size(), size_t(300 * kThreads));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ListThreads, KeyedListSetObjectByItemFromSeveralThreads) {
  ZRPtr<TZRList<int, int>> l(new TZRList<int, int>());
  RunThreads([&](int t) {
    for (int i = 0; i < 200; ++i) l->SetObjectByItem(i % 50, t);
  });
  // SetObjectByItem is one locked step, so no key was added twice.
  EXPECT_EQ(l->Count(), 50);
}

// The last reference to an owning list goes while other threads hold it: one holds its lock across a
// compound step, another waits for that lock inside Add. Whichever thread lets go last destroys the list,
// after the others are done with it, and every object is freed exactly once.
TEST(ListThreads, TheLastReferenceGoesWhileOtherThreadsHoldTheListOrWaitForItsLock) {
  struct TCounted {
    std::atomic<int> *Freed;
    ~TCounted() { ++*Freed; }
  };
  using TOwning = TZRObjectList<TCounted *>;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> freed{0};
    ZRPtr<TOwning> l(new TOwning(otOwner));
    for (int i = 0; i < 8; ++i) l->Add(new TCounted{&freed});
    std::atomic<bool> locked{false}, dropped{false};
    std::thread holder([&, mine = l]() mutable {
      mine->Lock();
      locked = true;
      while (!dropped) std::this_thread::yield();
      // A compound step under the lock: count, read, delete by index, replace.
      const int32_t n = mine->Count();
      if (n > 0 && mine->GetItem(n - 1)) mine->Delete(n - 1);
      mine->SetItem(0, new TCounted{&freed});
      mine->Unlock();
      mine = nullptr;
    });
    std::thread adder([&, mine = l]() mutable {
      while (!locked) std::this_thread::yield();
      mine->Add(new TCounted{&freed}); // waits for the holder's step
      mine->Sort([](TCounted *const &a, TCounted *const &b) { return a < b ? -1 : (b < a ? 1 : 0); });
      mine = nullptr;
    });
    while (!locked) std::this_thread::yield();
    l = nullptr; // not the last reference: both threads still hold one
    dropped = true;
    holder.join();
    adder.join();
    EXPECT_EQ(freed.load(), 10) << "round " << round; // 8 + 1 added + 1 replacing, all freed once
  }
}

} // namespace
