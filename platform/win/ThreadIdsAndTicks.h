// The thread and process ids, the kernel's copy of a thread's name, tick counts, the performance counter,
// sleeping and the system time: plain functions of the platform. The thread object, TThread, is in
// ThreadObject.h.
#pragma once
#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

DWORD GetCurrentThreadId();
// Tests give the calling thread the id of one that has ended, as the system does once it has handed out
// every other id (the calling thread's own from then on).
void SetCurrentThreadIdForTesting(DWORD AId);
DWORD GetCurrentProcessId();

// The kernel keeps at most 15 bytes of a thread's name; the name is cut at a UTF-8 character boundary.
// The full name is kept by the debug-log layer, not here.
void SetKernelThreadName(const std::string &AName);
std::string GetKernelThreadName();

// Milliseconds since an arbitrary start, monotonic; the 32-bit form wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Tests replace the millisecond source (nullptr restores the monotonic clock).
void SetTickCountSourceForTesting(std::function<ULONGLONG()> ASource);

// Nanosecond ticks of the monotonic clock; the frequency is 1,000,000,000.
BOOL QueryPerformanceCounter(LONGLONG *ACount);
BOOL QueryPerformanceFrequency(LONGLONG *AFrequency);

void Sleep(DWORD AMilliseconds);
// Gives the rest of the time slice to another ready thread.
BOOL SwitchToThread();

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
// 100-nanosecond intervals since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(FILETIME *AFileTime);
