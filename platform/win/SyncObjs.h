// Platform locks: the recursive critical section and the spin lock (optionally tracking its owner).
#pragma once
#include <atomic>
#include <mutex>

#include "platform/win/ThreadIdsAndTicks.h"

// Outcome of a wait on a synchronisation object.
enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

struct CRITICAL_SECTION {
  std::recursive_mutex Mutex;
  DWORD SpinCount = 0;
};
inline void InitializeCriticalSection(CRITICAL_SECTION *) {}
inline BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION *ACs, DWORD ASpinCount) {
  ACs->SpinCount = ASpinCount;
  return TRUE;
}
inline void DeleteCriticalSection(CRITICAL_SECTION *) {}
inline void EnterCriticalSection(CRITICAL_SECTION *ACs) { ACs->Mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION *ACs) { ACs->Mutex.unlock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION *ACs) { return ACs->Mutex.try_lock() ? TRUE : FALSE; }
inline DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION *ACs, DWORD ASpinCount) {
  DWORD old = ACs->SpinCount;
  ACs->SpinCount = ASpinCount;
  return old;
}

// A busy-waiting lock that yields while it waits. With owner tracking, entering it again from the owning
// thread is a programming error that the lock reports by raising instead of hanging.
class TSpinLock {
public:
  explicit TSpinLock(bool AEnableThreadTracking = false) : FTracking(AEnableThreadTracking) {}
  TSpinLock(const TSpinLock &) = delete;
  TSpinLock &operator=(const TSpinLock &) = delete;

  void Enter();
  bool TryEnter();
  void Exit();
  bool IsLockedByCurrentThread() const {
    return FTracking && FOwner.load(std::memory_order_acquire) == GetCurrentThreadId();
  }
  bool IsLocked() const { return FFlag.load(std::memory_order_acquire); }
  // Threads in Enter that found the lock taken and wait for it now (for tests that need to see a waiter).
  uint32_t Waiters() const { return FWaiters.load(std::memory_order_acquire); }

  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Exit(); }
  bool try_lock() { return TryEnter(); }

private:
  std::atomic<bool> FFlag{false};
  std::atomic<DWORD> FOwner{0};
  std::atomic<uint32_t> FWaiters{0};
  const bool FTracking;
};

// The class library's base of lock objects that are entered and left in pairs.
class TSynchroObject {
public:
  virtual ~TSynchroObject() = default;
  virtual void Acquire() {}
  virtual void Release() {}
};
