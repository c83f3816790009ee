#include "runtime/ZRWindow.h"

#include <atomic>

#include "platform/win/Handles.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRExceptionHandler.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

namespace {
std::atomic<bool> gApplicationTerminating{false};

std::mutex gUnitLock;
int gUnitRefCount = 0;
std::atomic<TVCLSynchronizer *> gSynchronizer{nullptr};
} // namespace

void SetApplicationTerminating(bool ATerminating) {
  gApplicationTerminating.store(ATerminating, std::memory_order_release);
}

bool ApplicationTerminating() { return gApplicationTerminating.load(std::memory_order_acquire); }

TVCLSynchronizer::TVCLSynchronizer() {
  FWindow = AllocateHWnd([this](TMessage &AMessage) { WndProc(AMessage); });
}

TVCLSynchronizer::~TVCLSynchronizer() {
  DeallocateHWnd(FWindow);
  std::lock_guard g(FLock);
  for (auto &[thread, events] : FReleaseEvents)
    for (HANDLE e : events) {
      SetEvent(e);
      CloseHandle(e);
    }
}

bool TVCLSynchronizer::Excluded() { return GetCurrentThreadId() == MainThreadID || ApplicationTerminating(); }

void TVCLSynchronizer::Acquire() {
  if (Excluded()) return;
  HANDLE confirm = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Manual reset: a release that comes before the parked thread starts waiting still counts.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!::PostMessage(FWindow, kHoldMessage, reinterpret_cast<WPARAM>(confirm), reinterpret_cast<LPARAM>(release))) {
    const DWORD error = GetLastError();
    CloseHandle(confirm);
    CloseHandle(release);
    DebugWriteProcFmt("PostMessage failed: %d", error);
    // Returning would let the caller work on GUI objects without holding the GUI thread.
    throw Exception(Format("TVCLSynchronizer.Enter: PostMessage failed: %d", error));
  }
  const DWORD wait = WaitForSingleObject(confirm, ConfirmTimeoutInMS);
  // Closed events are never reused, so a late confirmation finds no event and the thread does not park.
  CloseHandle(confirm);
  if (wait != WAIT_OBJECT_0) {
    SetEvent(release); // in case the thread confirmed just after the wait gave up
    CloseHandle(release);
    throw Exception("TVCLSynchronizer.Enter: Cannot enter critical section");
  }
  std::lock_guard g(FLock);
  FReleaseEvents[GetCurrentThreadId()].push_back(release);
}

void TVCLSynchronizer::Release() {
  HANDLE release = nullptr;
  {
    std::lock_guard g(FLock);
    auto it = FReleaseEvents.find(GetCurrentThreadId());
    if (it == FReleaseEvents.end()) return; // nothing acquired here (main thread, or while terminating)
    release = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) FReleaseEvents.erase(it);
  }
  SetEvent(release);
  CloseHandle(release);
}

void TVCLSynchronizer::WndProc(TMessage &AMessage) {
  if (AMessage.Msg != kHoldMessage) {
    AMessage.Result = DefWindowProc(FWindow, AMessage.Msg, AMessage.WParam, AMessage.LParam);
    return;
  }
  try {
    HANDLE confirm = reinterpret_cast<HANDLE>(AMessage.WParam);
    HANDLE release = reinterpret_cast<HANDLE>(AMessage.LParam);
    const uint32_t hold = HoldTimeoutInMS.load();
    if (SetEvent(confirm)) WaitForSingleObject(release, hold);
  } catch (...) {
    HandleCurrentException();
  }
}

TVCLSynchronizer *GlobalVCLSynchronizer() { return gSynchronizer.load(std::memory_order_acquire); }

void InitializeZRWindowUnit() {
  std::lock_guard g(gUnitLock);
  if (gUnitRefCount++ > 0) return;
  gSynchronizer.store(new TVCLSynchronizer(), std::memory_order_release);
}

void FinalizeZRWindowUnit() {
  std::lock_guard g(gUnitLock);
  if (gUnitRefCount == 0 || --gUnitRefCount > 0) return;
  delete gSynchronizer.exchange(nullptr, std::memory_order_acq_rel);
}
