// What the suites of every area share: a capture of the debug log, an event of the platform's handles to
// line threads up with, and the count of this process's threads. One copy here, so that a fix to a helper
// reaches every suite.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/DebugOutput.h"
#include "platform/win/Handles.h"

namespace test_support {

// Collects the debug-log lines written while it lives, from any thread, and puts the previous sink back.
class TDebugLog {
public:
  TDebugLog() {
    FPrevious = SetDebugOutputSink([this](std::string_view ALine) {
      std::lock_guard<std::mutex> g(FLock);
      FLines.emplace_back(ALine);
    });
  }
  ~TDebugLog() { SetDebugOutputSink(FPrevious); }
  TDebugLog(const TDebugLog &) = delete;
  TDebugLog &operator=(const TDebugLog &) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }
  // Lines that contain AText, in order.
  std::vector<std::string> Matching(std::string_view AText) {
    std::vector<std::string> r;
    for (std::string &l : Lines())
      if (l.find(AText) != std::string::npos) r.push_back(std::move(l));
    return r;
  }
  // Lines that end with AText (the log puts time and thread in front of a line's text).
  std::vector<std::string> Ending(std::string_view AText) {
    std::vector<std::string> r;
    for (std::string &l : Lines())
      if (l.size() >= AText.size() && std::string_view(l).substr(l.size() - AText.size()) == AText)
        r.push_back(std::move(l));
    return r;
  }
  int Count(std::string_view AText) { return int(Matching(AText).size()); }
  bool Contains(std::string_view AText) { return !Matching(AText).empty(); }
  void Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FLines.clear();
  }

private:
  std::mutex FLock;
  std::vector<std::string> FLines;
  TDebugOutputSink FPrevious;
};

// An event of the platform's handles: manual-reset and not signalled unless asked otherwise.
struct TEvent {
  HANDLE h;
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : h(CreateEventW(nullptr, AManualReset, AInitialState, nullptr)) {}
  ~TEvent() { CloseHandle(h); }
  TEvent(const TEvent &) = delete;
  TEvent &operator=(const TEvent &) = delete;
  void Set() { SetEvent(h); }
  bool IsSet() { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  // Waits without limit: a fault shows as the test's time-out rather than as a timed assertion.
  void Wait() { ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0); }
  // Whether it is set within a generous deadline: for a test whose fault is an event that never comes.
  [[nodiscard]] bool SetWithin(DWORD AMilliseconds = 20000) { return WaitForSingleObject(h, AMilliseconds) == WAIT_OBJECT_0; }
};

// The threads of this process now.
inline size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

} // namespace test_support
