// Small helpers shared by the thread suites: the common event and debug-log capture, and a counter of
// asynchronous calls.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "platform/win/Handles.h"
#include "runtime/ZRSysUtils.h"
#include "tests/TestSupport.h"

namespace thread_test {

using test_support::TDebugLog;
using test_support::TEvent;

// Counts queued calls and signals when none is left.
class TestCallCounter : public TInterfacedObject, public virtual IZRAsyncMethodCounter {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRAsyncMethodCounter)
  void CallQueued() override {
    std::lock_guard g(FLock);
    ++FCount;
    ++FQueued;
  }
  void CallEnded() override {
    {
      std::lock_guard g(FLock);
      --FCount;
      ++FEnded;
    }
    FChanged.notify_all();
  }
  int32_t GetCallCount() override {
    std::lock_guard g(FLock);
    return FCount;
  }
  bool WaitForNoCalls(uint32_t) override {
    std::unique_lock lk(FLock);
    FChanged.wait(lk, [this] { return FCount == 0; });
    return true;
  }
  // Waits until AEnded calls have ended in all.
  void WaitForEnded(int AEnded) {
    std::unique_lock lk(FLock);
    FChanged.wait(lk, [&] { return FEnded >= AEnded; });
  }
  int Queued() {
    std::lock_guard g(FLock);
    return FQueued;
  }
  int Ended() {
    std::lock_guard g(FLock);
    return FEnded;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FCount = 0, FQueued = 0, FEnded = 0;
};

// Yields until APredicate holds: for states that no event announces (a worker going back to its pool).
template <class P> void AwaitCondition(P APredicate) {
  while (!APredicate()) std::this_thread::yield();
}

} // namespace thread_test
