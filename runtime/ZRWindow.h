// Holding the GUI thread still: a worker that must touch objects of the GUI thread acquires the
// synchronizer; the GUI thread, in its message loop, confirms and then waits until the worker releases
// it (at most 5 seconds). The worker waits at most 60 seconds for the confirmation.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win/Messages.h"
#include "platform/win/SyncObjs.h"

class TVCLSynchronizer : public TSynchroObject {
public:
  // The window belongs to the calling thread, which must run a message loop for Acquire to succeed.
  TVCLSynchronizer();
  // May run on any thread. Acquisitions still waiting for their confirmation fail at once; the calling
  // thread's own acquisitions end here; then it waits until every other thread has released what it
  // acquired and the window's thread is no longer parked. Destroyed on the window's thread, the window goes
  // with it; destroyed elsewhere, the window stays until its thread ends and answers nothing.
  ~TVCLSynchronizer() override;
  TVCLSynchronizer(const TVCLSynchronizer &) = delete;
  TVCLSynchronizer &operator=(const TVCLSynchronizer &) = delete;

  // Returns at once on the module's main thread or while the application terminates. Otherwise parks
  // the window's thread and returns once it is parked. Raises Exception when the message cannot be
  // posted or the thread does not confirm in time (or the synchronizer is being destroyed).
  void Acquire() override;
  // Lets the parked thread go on. Pairs with Acquire on the same thread.
  void Release() override;
  void Enter() { Acquire(); }
  void Leave() { Release(); }

  HWND Window() const { return FWindow; }
  // Whether a destruction has begun (and waits for the holders).
  bool DestructionBegun() const;

  // The time limits, in milliseconds: how long Acquire waits for the confirmation, and how long the
  // window's thread stays parked without a release.
  std::atomic<uint32_t> ConfirmTimeoutInMS{60000};
  std::atomic<uint32_t> HoldTimeoutInMS{5000};

  // The message that parks the window's thread: wParam the event to confirm with, lParam the event
  // that releases it.
  static constexpr UINT kHoldMessage = WM_USER;

private:
  // What the window's procedure and the destruction share. The procedure holds it, so a message that
  // reaches the window after the synchronizer has gone finds it and does nothing.
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    TVCLSynchronizer *Owner = nullptr; // nullptr once destroyed
    bool Destroying = false;
    int Parked = 0;              // hold messages the window's thread is handling
    std::vector<HANDLE> Pending; // confirmation events of acquisitions still waiting for them
    // Each acquisition has a release event of its own, so a release that comes after the hold ended
    // cannot end the next hold early. Acquisitions of one thread nest; the innermost is released first.
    std::unordered_map<DWORD, std::vector<HANDLE>> ReleaseEvents;
  };
  static void HandleMessage(TState &AState, TMessage &AMessage);
  // Whether Acquire and Release act on the calling thread.
  static bool Excluded();

  const std::shared_ptr<TState> FState;
  HWND FWindow = nullptr;
};

// Set by a host while its application object terminates; the synchronizer then holds nothing.
void SetApplicationTerminating(bool ATerminating);
bool ApplicationTerminating();

// The process-wide synchronizer of the thread that initialised the unit (nullptr before and after).
TVCLSynchronizer *GlobalVCLSynchronizer();

// Counted: only the first initialisation and the last finalisation act.
void InitializeZRWindowUnit();
void FinalizeZRWindowUnit();
