/*
 * The lock is one atomic flag, taken with acquire and let go with release, so each holder sees
 * what the last one wrote. FOwner changes only with tracking on, and only while the flag is held.
 */
#include "platform/win/SyncObjs.h"

#include "platform/win/SysUtils.h"

void TSpinLock::Enter() {
  if (FTracking && FOwner.load(std::memory_order_acquire) == GetCurrentThreadId())
    throw ESyncObjectException("Spin lock already held by the calling thread");
  unsigned spins = 0;
  bool waiting = false;
  for (;;) {
    // Waiting on a plain load avoids writing to the shared flag until it looks free.
    if (!FFlag.load(std::memory_order_relaxed) && !FFlag.exchange(true, std::memory_order_acquire)) break;
    if (!waiting) {
      FWaiters.fetch_add(1, std::memory_order_release);
      waiting = true;
    }
    if (++spins > 64) SwitchToThread();
  }
  if (waiting) FWaiters.fetch_sub(1, std::memory_order_relaxed);
  if (FTracking) FOwner.store(GetCurrentThreadId(), std::memory_order_release);
}

bool TSpinLock::TryEnter() {
  if (FFlag.exchange(true, std::memory_order_acquire)) return false;
  if (FTracking) FOwner.store(GetCurrentThreadId(), std::memory_order_release);
  return true;
}

void TSpinLock::Exit() {
  // With owner tracking only the holder may let go: a stray Exit would open another thread's section.
  if (FTracking && FOwner.load(std::memory_order_acquire) != GetCurrentThreadId())
    throw ESyncObjectException("Spin lock not held by the calling thread");
  // The owner is cleared before the flag opens; afterwards this could wipe the next holder's id.
  if (FTracking) FOwner.store(0, std::memory_order_release);
  FFlag.store(false, std::memory_order_release);
}
