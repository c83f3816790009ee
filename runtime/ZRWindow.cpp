#include "runtime/ZRWindow.h"

#include <atomic>
#include <string>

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

TVCLSynchronizer::TVCLSynchronizer() : FState(std::make_shared<TState>()) {
  FState->Owner = this;
  FWindow = AllocateHWnd([state = FState](TMessage &AMessage) { HandleMessage(*state, AMessage); });
}

TVCLSynchronizer::~TVCLSynchronizer() {
  const DWORD self = GetCurrentThreadId();
  {
    std::unique_lock lk(FState->Lock);
    FState->Destroying = true;
    // Acquisitions waiting for their confirmation wake up and fail (the window's thread may be the one
    // destroying, and then never confirms).
    for (HANDLE confirm : FState->Pending) SetEvent(confirm);
    auto own = FState->ReleaseEvents.find(self);
    if (own != FState->ReleaseEvents.end()) {
      for (HANDLE release : own->second) {
        SetEvent(release);
        CloseHandle(release);
      }
      FState->ReleaseEvents.erase(own);
    }
    FState->Changed.wait(
        lk, [&] { return FState->Pending.empty() && FState->ReleaseEvents.empty() && FState->Parked == 0; });
    FState->Owner = nullptr;
  }
  DeallocateHWnd(FWindow); // refused on another thread than the window's: the window then stays, inert
}

bool TVCLSynchronizer::DestructionBegun() const {
  std::lock_guard g(FState->Lock);
  return FState->Destroying;
}

bool TVCLSynchronizer::Excluded() { return GetCurrentThreadId() == MainThreadID || ApplicationTerminating(); }

void TVCLSynchronizer::Acquire() {
  if (Excluded()) return;
  // Only the shared state is used once the message is posted: a destruction may begin meanwhile.
  const std::shared_ptr<TState> state = FState;
  const HWND window = FWindow;
  const DWORD confirmTimeout = ConfirmTimeoutInMS;
  HANDLE confirm = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Manual reset: a release that comes before the parked thread starts waiting still counts.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto refuse = [&](const std::string &AMessage) {
    SetEvent(release); // in case the thread confirmed and parked after the wait gave up
    CloseHandle(confirm);
    CloseHandle(release);
    throw Exception(AMessage);
  };
  {
    std::lock_guard g(state->Lock);
    if (state->Destroying) refuse("TVCLSynchronizer.Enter: Cannot enter critical section");
    try {
      state->Pending.push_back(confirm);
    } catch (...) {
      CloseHandle(confirm);
      CloseHandle(release);
      throw;
    }
  }
  auto leavePending = [&] {
    {
      std::lock_guard g(state->Lock);
      std::erase(state->Pending, confirm);
    }
    state->Changed.notify_all();
  };
  if (!::PostMessage(window, kHoldMessage, reinterpret_cast<WPARAM>(confirm), reinterpret_cast<LPARAM>(release))) {
    const DWORD error = GetLastError();
    leavePending();
    DebugWriteProcFmt("PostMessage failed: %d", error);
    // Returning would let the caller work on GUI objects without holding the GUI thread.
    refuse(Format("TVCLSynchronizer.Enter: PostMessage failed: %d", error));
  }
  const DWORD wait = WaitForSingleObject(confirm, confirmTimeout);
  bool held = false;
  {
    std::lock_guard g(state->Lock);
    std::erase(state->Pending, confirm);
    if (wait == WAIT_OBJECT_0 && !state->Destroying) {
      try {
        state->ReleaseEvents[GetCurrentThreadId()].push_back(release);
        held = true;
      } catch (...) {
        // Not recorded, so never released: let the thread go now.
      }
    }
  }
  state->Changed.notify_all();
  // Closed events are never reused, so a late confirmation finds no event and the thread does not park.
  if (!held) refuse("TVCLSynchronizer.Enter: Cannot enter critical section");
  CloseHandle(confirm);
}

void TVCLSynchronizer::Release() {
  const std::shared_ptr<TState> state = FState; // a destruction waiting for this release may end at once
  HANDLE release = nullptr;
  {
    std::lock_guard g(state->Lock);
    auto it = state->ReleaseEvents.find(GetCurrentThreadId());
    if (it == state->ReleaseEvents.end()) return; // nothing acquired here (main thread, or while terminating)
    release = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) state->ReleaseEvents.erase(it);
  }
  state->Changed.notify_all();
  SetEvent(release);
  CloseHandle(release);
}

void TVCLSynchronizer::HandleMessage(TState &AState, TMessage &AMessage) {
  if (AMessage.Msg != kHoldMessage) {
    AMessage.Result = DefWindowProc(nullptr, AMessage.Msg, AMessage.WParam, AMessage.LParam);
    return;
  }
  try {
    HANDLE confirm = reinterpret_cast<HANDLE>(AMessage.WParam);
    HANDLE release = reinterpret_cast<HANDLE>(AMessage.LParam);
    uint32_t hold;
    {
      std::lock_guard g(AState.Lock);
      // Once a destruction has begun, no acquisition waits for this confirmation any more.
      if (AState.Destroying || !AState.Owner) return;
      hold = AState.Owner->HoldTimeoutInMS.load();
      ++AState.Parked;
    }
    struct TUnpark {
      TState &State;
      ~TUnpark() {
        {
          std::lock_guard g(State.Lock);
          --State.Parked;
        }
        State.Changed.notify_all();
      }
    } unpark{AState};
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
