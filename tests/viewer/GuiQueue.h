// The GUI thread's queue as the viewer's tests run it.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "viewer/ZRAviPlayer.h"

namespace viewer_test {

// The GUI thread's queue: players post from any thread, the test runs the tasks.
class TGuiQueue {
public:
  TZRGuiPoster Poster() {
    return [this](std::function<void()> ATask) {
      std::lock_guard<std::mutex> l(FLock);
      FTasks.push_back(std::move(ATask));
    };
  }
  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> l(FLock);
        if (FTasks.empty()) return;
        task = std::move(FTasks.front());
        FTasks.pop_front();
      }
      task();
    }
  }
  // Runs tasks until ADone holds; a bound (far above what a working player needs, and above a load's own
  // bound, so that a load that runs into it is seen doing so) keeps a broken one from hanging the suite.
  bool RunUntil(const std::function<bool()> &ADone) {
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    while (std::chrono::steady_clock::now() < deadline) {
      Drain();
      if (ADone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits, running no task, until ADone holds (bounded as RunUntil).
  bool WaitWithoutRunning(const std::function<bool()> &ADone) {
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ADone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static constexpr std::chrono::milliseconds Bound{2 * TZRAviPlayer::LoadTimeoutMs};
  size_t Waiting() {
    std::lock_guard<std::mutex> l(FLock);
    return FTasks.size();
  }

private:
  std::mutex FLock;
  std::deque<std::function<void()>> FTasks;
};

} // namespace viewer_test
