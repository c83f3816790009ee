/*
 * Answers Win32-style thread, clock and sleep calls from Linux and POSIX ones. Last error and
 * thread id are kept per thread and need no lock. Tick counts come from the monotonic clock unless
 * a test source is installed, which a mutex guards and an atomic flag announces.
 */
#include "platform/win/ThreadIdsAndTicks.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {
thread_local DWORD tLastError = 0;
thread_local DWORD tThreadId = 0;

std::mutex gTickLock;
std::shared_ptr<std::function<ULONGLONG()>> gTickSource;
std::atomic<bool> gTickOverridden{false};

ULONGLONG MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}
} // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD AError) { tLastError = AError; }

DWORD GetCurrentThreadId() {
  // Zero means not fetched yet, so setting the id to 0 makes the next call ask the kernel again.
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return tThreadId;
}

void SetCurrentThreadIdForTesting(DWORD AId) { tThreadId = AId; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void SetKernelThreadName(const std::string &AName) {
  std::string n = AName;
  // pthread_setname_np refuses names over 15 bytes rather than shortening them, so a longer one is
  // cut first.
  if (n.size() > 15) {
    // Back to the start of the character the cut falls in: at most three bytes, so a name that is no UTF-8 (a run
    // of continuation bytes) still keeps twelve of them.
    size_t cut = 15;
    while (cut > 12 && (static_cast<unsigned char>(n[cut]) & 0xC0) == 0x80) --cut;
    n.resize(cut);
  }
  pthread_setname_np(pthread_self(), n.c_str());
}

std::string GetKernelThreadName() {
  char buf[32] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

ULONGLONG GetTickCount64() {
  if (gTickOverridden.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<ULONGLONG()>> src;
    {
      // The copied pointer keeps the source alive after the lock is released, so it runs unlocked
      // and may even replace itself.
      std::lock_guard g(gTickLock);
      src = gTickSource;
    }
    // Null when another thread reset the source after the flag was read; the real clock answers
    // then.
    if (src) return (*src)();
  }
  return MonotonicMs();
}

// Keeps the low 32 bits: 4,294,967,297 ms gives 1.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void SetTickCountSourceForTesting(std::function<ULONGLONG()> ASource) {
  std::lock_guard g(gTickLock);
  if (ASource) {
    gTickSource = std::make_shared<std::function<ULONGLONG()>>(std::move(ASource));
    gTickOverridden.store(true, std::memory_order_release);
  } else {
    gTickSource.reset();
    gTickOverridden.store(false, std::memory_order_release);
  }
}

// Reads the clock directly, so a test tick source does not change it.
BOOL QueryPerformanceCounter(LONGLONG *ACount) {
  if (!ACount) return FALSE;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *ACount = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LONGLONG *AFrequency) {
  if (!AFrequency) return FALSE;
  *AFrequency = 1000000000LL;
  return TRUE;
}

void Sleep(DWORD AMilliseconds) {
  if (AMilliseconds == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME *AFileTime) {
  timespec ts;
  // The wall clock can be set back, so later calls may answer less.
  clock_gettime(CLOCK_REALTIME, &ts);
  // 11,644,473,600 seconds lie between 1601-01-01 and 1970-01-01.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL + ts.tv_nsec / 100;
  AFileTime->dwLowDateTime = static_cast<DWORD>(t);
  AFileTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
}
