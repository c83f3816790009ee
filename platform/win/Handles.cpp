/*
 * Maps handle values to shared objects and lets threads sleep until one or all of a set are
 * signaled. A wait turns its handles into shared pointers under the table lock, then tests,
 * consumes and sleeps under a separate wait lock. Setting an event takes that wait lock too,
 * changes the flag and wakes the waits noted on the object, which then test their whole set again.
 */
#include "platform/win/Handles.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

// One wait in progress. It lives on the waiting thread's stack and objects hold bare pointers to
// it, so it must be off every object before the wait returns.
struct TWaiter {
  std::condition_variable cv;
};

namespace {
std::mutex &WaitLock() {
  static std::mutex m;
  return m;
}

std::mutex gHandleLock;
std::unordered_map<uintptr_t, std::shared_ptr<TWaitableObject>> &HandleTable() {
  static auto *t = new std::unordered_map<uintptr_t, std::shared_ptr<TWaitableObject>>();
  return *t;
}
// Guarded by gHandleLock. Values go up by 4 (0x100, 0x104) and closing gives none back, so a stale
// handle does not find a newer object.
uintptr_t gNextHandle = 0x100;
} // namespace

struct TWaitAccess {
  static bool Signaled(const TWaitableObject &o) { return o.IsSignaledLocked(); }
  static void Consume(TWaitableObject &o) { o.ConsumeLocked(); }
};

struct TWaitRegistry {
  static void Add(TWaitableObject &o, TWaiter *w) { o.FWaiters.push_back(w); }
  // Takes off one entry only: an object listed twice in a wait was noted twice and needs two
  // calls.
  static void Remove(TWaitableObject &o, TWaiter *w) {
    auto it = std::find(o.FWaiters.begin(), o.FWaiters.end(), w);
    if (it != o.FWaiters.end()) o.FWaiters.erase(it);
  }
};

// Each woken wait tests again under the lock, so with an auto-reset event the first one in
// consumes the signal and the rest sleep on.
void TWaitableObject::NotifyWaitersLocked() {
  for (TWaiter *w : FWaiters) w->cv.notify_all();
}

size_t TWaitableObject::WaiterCount() const {
  std::lock_guard g(WaitLock());
  return FWaiters.size();
}

void LockWaitState() { WaitLock().lock(); }
void UnlockWaitState() { WaitLock().unlock(); }

HANDLE RegisterHandle(std::shared_ptr<TWaitableObject> AObject) {
  std::lock_guard g(gHandleLock);
  uintptr_t h = gNextHandle;
  gNextHandle += 4;
  HandleTable()[h] = std::move(AObject);
  return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<TWaitableObject> LookupHandle(HANDLE AHandle) {
  std::lock_guard g(gHandleLock);
  auto it = HandleTable().find(reinterpret_cast<uintptr_t>(AHandle));
  if (it == HandleTable().end()) return nullptr;
  return it->second;
}

BOOL CloseHandle(HANDLE AHandle) {
  // Outlives the block below, so a destructor run by the last reference may itself use handles;
  // gHandleLock is not recursive.
  std::shared_ptr<TWaitableObject> obj;
  {
    std::lock_guard g(gHandleLock);
    auto it = HandleTable().find(reinterpret_cast<uintptr_t>(AHandle));
    if (it == HandleTable().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(it->second);
    HandleTable().erase(it);
  }
  return TRUE; // obj is released outside the table lock
}

void TEventObject::Set() {
  std::lock_guard g(WaitLock());
  FSignaled = true;
  NotifyWaitersLocked();
}

void TEventObject::Reset() {
  std::lock_guard g(WaitLock());
  FSignaled = false;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES *, BOOL AManualReset, BOOL AInitialState, const char16_t *) {
  return RegisterHandle(std::make_shared<TEventObject>(AManualReset != FALSE, AInitialState != FALSE));
}

// The cast gives null both for an unknown handle and for an object that is not an event, hence one
// error for both.
static std::shared_ptr<TEventObject> LookupEvent(HANDLE AEvent) {
  auto ev = std::dynamic_pointer_cast<TEventObject>(LookupHandle(AEvent));
  if (!ev) SetLastError(ERROR_INVALID_HANDLE);
  return ev;
}

BOOL SetEvent(HANDLE AEvent) {
  auto ev = LookupEvent(AEvent);
  if (!ev) return FALSE;
  ev->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE AEvent) {
  auto ev = LookupEvent(AEvent);
  if (!ev) return FALSE;
  ev->Reset();
  return TRUE;
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<TWaitableObject>> &AObjects, bool AWaitAll,
                     DWORD AMilliseconds) {
  if (AObjects.empty() || AObjects.size() > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (auto &o : AObjects)
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  using clock = std::chrono::steady_clock;
  const bool infinite = AMilliseconds == INFINITE;
  // Fixed once, so wake-ups do not stretch the time-out.
  const auto deadline = clock::now() + std::chrono::milliseconds(infinite ? 0 : AMilliseconds);

  std::unique_lock lk(WaitLock());
  TWaiter waiter;
  bool registered = false;
  auto unregister = [&] {
    if (registered)
      for (auto &o : AObjects) TWaitRegistry::Remove(*o, &waiter);
    registered = false;
  };
  for (;;) {
    if (AWaitAll) {
      // Nothing is consumed until all are signaled, so a time-out leaves every object as it was.
      bool all = std::all_of(AObjects.begin(), AObjects.end(),
                             [](const auto &o) { return TWaitAccess::Signaled(*o); });
      if (all) {
        for (auto &o : AObjects) TWaitAccess::Consume(*o);
        unregister();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins: with objects 1 and 2 signaled the result is WAIT_OBJECT_0
      // + 1, and object 2 is not consumed.
      for (size_t k = 0; k < AObjects.size(); ++k) {
        if (TWaitAccess::Signaled(*AObjects[k])) {
          TWaitAccess::Consume(*AObjects[k]);
          unregister();
          return WAIT_OBJECT_0 + static_cast<DWORD>(k);
        }
      }
    }
    // Comes after the test of the objects, so a time-out of 0 is a poll that can still succeed.
    if (!infinite && clock::now() >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    // Noted once and kept across wake-ups. The lock is held from the test above until the sleep
    // below gives it up, so no signal slips in between.
    if (!registered) {
      // A note that cannot be made (no memory) takes back those made before it: a waiter left on an object
      // would be woken by a later signal after this frame has gone.
      size_t added = 0;
      try {
        for (auto &o : AObjects) {
          TWaitRegistry::Add(*o, &waiter);
          ++added;
        }
      } catch (...) {
        for (size_t k = 0; k < added; ++k) TWaitRegistry::Remove(*AObjects[k], &waiter);
        throw;
      }
      registered = true;
    }
    if (infinite)
      waiter.cv.wait(lk);
    else
      waiter.cv.wait_until(lk, deadline);
  }
}

DWORD WaitForMultipleObjects(DWORD ACount, const HANDLE *AHandles, BOOL AWaitAll, DWORD AMilliseconds) {
  if (ACount == 0 || ACount > MAXIMUM_WAIT_OBJECTS || !AHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<TWaitableObject>> objs;
  objs.reserve(ACount);
  // One unknown handle fails the call before any object is consumed.
  for (DWORD k = 0; k < ACount; ++k) {
    auto o = LookupHandle(AHandles[k]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objs.push_back(std::move(o));
  }
  return WaitForObjects(objs, AWaitAll != FALSE, AMilliseconds);
}

DWORD WaitForSingleObject(HANDLE AHandle, DWORD AMilliseconds) {
  return WaitForMultipleObjects(1, &AHandle, FALSE, AMilliseconds);
}
