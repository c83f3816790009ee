// Kernel-object handles: a process-wide handle table, waitable objects, events (auto and manual
// reset) and waits on one or several objects with time-outs.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

// Every waitable object changes state only under one process-wide wait lock, so a wait on several
// objects sees a consistent picture and cannot miss a signal.
class TWaitableObject : public std::enable_shared_from_this<TWaitableObject> {
public:
  virtual ~TWaitableObject() = default;
  // The waits now noted on this object, one for each time a wait lists it (for diagnostics and tests).
  size_t WaiterCount() const;

protected:
  friend struct TWaitAccess;
  // Both are called with the wait lock held.
  virtual bool IsSignaledLocked() const = 0;
  // Called when a wait is satisfied by this object: auto-reset objects clear their state here.
  virtual void ConsumeLocked() {}
  // Wakes every thread that waits on this object; call with the wait lock held after a state change.
  void NotifyWaitersLocked();

private:
  friend struct TWaitRegistry;
  std::vector<struct TWaiter *> FWaiters;
};

// Runs F with the process-wide wait lock held (for implementers of waitable objects).
template <class F> void WithWaitLock(F &&AFunc);
void LockWaitState();
void UnlockWaitState();
template <class F> void WithWaitLock(F &&AFunc) {
  LockWaitState();
  struct TLeave {
    ~TLeave() { UnlockWaitState(); }
  } leave;
  AFunc();
}

// Handle table. A handle stays valid until CloseHandle; a wait in progress keeps its object alive.
HANDLE RegisterHandle(std::shared_ptr<TWaitableObject> AObject);
std::shared_ptr<TWaitableObject> LookupHandle(HANDLE AHandle);
BOOL CloseHandle(HANDLE AHandle);

class TEventObject : public TWaitableObject {
public:
  TEventObject(bool AManualReset, bool AInitialState) : FManualReset(AManualReset), FSignaled(AInitialState) {}
  void Set();
  void Reset();
  bool ManualReset() const { return FManualReset; }

protected:
  bool IsSignaledLocked() const override { return FSignaled; }
  void ConsumeLocked() override {
    if (!FManualReset) FSignaled = false;
  }

private:
  const bool FManualReset;
  bool FSignaled;
};

struct SECURITY_ATTRIBUTES;
// Names are accepted for the signature's sake; events are never shared by name here.
HANDLE CreateEventW(SECURITY_ATTRIBUTES *AAttributes, BOOL AManualReset, BOOL AInitialState,
                    const char16_t *AName);
BOOL SetEvent(HANDLE AEvent);
BOOL ResetEvent(HANDLE AEvent);

// WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED with GetLastError set (invalid handle, too many).
DWORD WaitForSingleObject(HANDLE AHandle, DWORD AMilliseconds);
DWORD WaitForMultipleObjects(DWORD ACount, const HANDLE *AHandles, BOOL AWaitAll, DWORD AMilliseconds);
// The same waits on objects held directly.
DWORD WaitForObjects(const std::vector<std::shared_ptr<TWaitableObject>> &AObjects, bool AWaitAll,
                     DWORD AMilliseconds);
