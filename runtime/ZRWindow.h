// Holding the GUI thread still: a worker that must touch objects of the GUI thread acquires the
// synchronizer; the GUI thread, in its message loop, confirms and then waits until the worker releases
// it (at most 5 seconds). The worker waits at most 60 seconds for the confirmation.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/SyncObjs.h"

class TVCLSynchronizer : public TSynchroObject {
public:
  // The window belongs to the calling thread, which must run a message loop for Acquire to succeed.
  TVCLSynchronizer();
  ~TVCLSynchronizer() override;
  TVCLSynchronizer(const TVCLSynchronizer &) = delete;
  TVCLSynchronizer &operator=(const TVCLSynchronizer &) = delete;

  // Returns at once on the module's main thread or while the application terminates. Otherwise parks
  // the window's thread and returns once it is parked. Raises Exception when the message cannot be
  // posted or the thread does not confirm in time.
  void Acquire() override;
  // Lets the parked thread go on. Pairs with Acquire on the same thread.
  void Release() override;
  void Enter() { Acquire(); }
  void Leave() { Release(); }

  HWND Window() const { return FWindow; }

  // The time limits, in milliseconds: how long Acquire waits for the confirmation, and how long the
  // window's thread stays parked without a release.
  std::atomic<uint32_t> ConfirmTimeoutInMS{60000};
  std::atomic<uint32_t> HoldTimeoutInMS{5000};

  // The message that parks the window's thread: wParam the event to confirm with, lParam the event
  // that releases it.
  static constexpr UINT kHoldMessage = WM_USER;

private:
  void WndProc(TMessage &AMessage);
  // Whether Acquire and Release act on the calling thread.
  static bool Excluded();

  HWND FWindow = nullptr;
  // Each acquisition has an event of its own, so a release that comes after the hold ended cannot
  // end the next hold early. Acquisitions of one thread nest; the innermost is released first.
  std::mutex FLock;
  std::unordered_map<DWORD, std::vector<HANDLE>> FReleaseEvents;
};

// Set by a host while its application object terminates; the synchronizer then holds nothing.
void SetApplicationTerminating(bool ATerminating);
bool ApplicationTerminating();

// The process-wide synchronizer of the thread that initialised the unit (nullptr before and after).
TVCLSynchronizer *GlobalVCLSynchronizer();

// Counted: only the first initialisation and the last finalisation act.
void InitializeZRWindowUnit();
void FinalizeZRWindowUnit();
