#include "platform/win/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/CodePage.h"

namespace {
std::mutex gSinkLock;
std::shared_ptr<TDebugOutputSink> gSink;

// Writes without allocating, so that a line still comes out when memory has run out.
void DefaultSink(std::string_view s) noexcept {
  static const bool enabled = std::getenv("KORVANE_DEBUG") != nullptr;
  if (!enabled) return;
  flockfile(stderr); // the line and its end stay together among other threads' lines
  struct TUnlockFile {
    ~TUnlockFile() { funlockfile(stderr); }
  } unlock;
  fwrite_unlocked(s.data(), 1, s.size(), stderr);
  if (s.empty() || s.back() != '\n') fputc_unlocked('\n', stderr);
}
// Whether the calling thread is inside the sink: a line the sink writes itself goes to the default channel
// instead of into the sink again without end.
thread_local bool tInSink = false;
} // namespace

void OutputDebugText(std::string_view AText) noexcept {
  std::shared_ptr<TDebugOutputSink> sink;
  if (!tInSink) {
    std::lock_guard g(gSinkLock);
    sink = gSink;
  }
  if (!sink) {
    DefaultSink(AText);
    return;
  }
  // The debugger output never fails its writer: a sink that raises loses its line, nothing more.
  tInSink = true;
  try {
    (*sink)(AText);
  } catch (...) {
  }
  tInSink = false;
}

// A line that cannot be converted for want of memory is lost; the writer goes on.
void OutputDebugStringW(const char16_t *AText) noexcept {
  if (!AText) return;
  try {
    OutputDebugText(Utf16ToUtf8(AText));
  } catch (...) {
  }
}

void OutputDebugStringA(const char *AText) noexcept {
  if (!AText) return;
  try {
    OutputDebugText(AnsiToUtf8(AText));
  } catch (...) {
  }
}

TDebugOutputSink SetDebugOutputSink(TDebugOutputSink ASink) {
  std::lock_guard g(gSinkLock);
  TDebugOutputSink prev = gSink ? *gSink : TDebugOutputSink();
  gSink = ASink ? std::make_shared<TDebugOutputSink>(std::move(ASink)) : nullptr;
  return prev;
}

BOOL IsDebuggerPresent() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return FALSE;
  char line[256];
  BOOL result = FALSE;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      result = atoi(line + 10) != 0 ? TRUE : FALSE;
      break;
    }
  }
  fclose(f);
  return result;
}
