// The class library's thread object TThread, and what the runtime knows of the module it runs in: the
// thread that loaded the module and whether the module is a shared library. Thread ids, tick counts and
// the other plain thread and time functions are in ThreadIdsAndTicks.h.
//
// A TThread owns one system thread. The thread exists from construction on (so ThreadID is known at
// once) but runs Execute only after Start, or after AfterConstruction when it was not created suspended.
// C++ runs no virtual call of a derived class from a constructor, so objects are made through
// TThread::Create<T>(...), which runs AfterConstruction once the whole object exists, and are destroyed
// through Free(), which stops and waits for the thread before any destructor runs (a destructor of a
// derived class must never run while Execute may still use it). A thread set to free itself on
// termination is deleted by its own thread once Execute has returned.
#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win/SysUtils.h"
#include "platform/win/WinTypes.h"

// The thread that loaded the module (ran its initialisation).
extern DWORD MainThreadID;
// True when this code runs inside a shared library rather than in the program's own file.
bool IsLibrary();

class TThread {
public:
  // Makes the object, then runs AfterConstruction, which starts the thread unless it was created
  // suspended. An exception there frees the object again.
  template <class T, class... Args> static T *Create(Args &&...AArgs) {
    T *t = new T(std::forward<Args>(AArgs)...);
    try {
      t->AfterConstruction();
    } catch (...) {
      t->Free();
      throw;
    }
    return t;
  }

  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  // Starts the thread when it was not created suspended.
  virtual void AfterConstruction();
  // Stops the thread (ShutdownThread) before destruction.
  virtual void BeforeDestruction();
  // BeforeFree, then BeforeDestruction, then deletes the object. The one way to destroy a thread object.
  // Called on the thread itself while it runs (a handler dropping its owner), it tells the thread to end
  // instead, and the thread frees itself once Execute has returned.
  void Free();

  // Lets a suspended thread run Execute. EThread when it was started already.
  void Start();
  // Sets the terminated flag and calls TerminatedSet; Execute is expected to look at the flag.
  virtual void Terminate();
  // Waits until Execute has returned and answers ReturnValue. EThread when called on the thread itself.
  DWORD WaitFor();

  DWORD ThreadID() const { return FThreadID; }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Started() const;
  bool Finished() const;
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate.store(AValue, std::memory_order_release); }
  DWORD ReturnValue() const { return FReturnValue; }
  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const;

  // The calling thread's TThread object, or nullptr for a thread this class did not make.
  static TThread *CurrentThread();

protected:
  explicit TThread(bool ACreateSuspended);
  virtual ~TThread();

  // Runs first in Free, on whichever thread frees, the thread itself included: a class that must refuse
  // its destruction raises here, before anything is stopped.
  virtual void BeforeFree() {}
  // Runs on the thread after Execute (also after an exception).
  virtual void DoTerminate() {}
  // Asked on the thread, once its body is over, when it is set to free itself: whether it may. A class whose
  // objects others may still hold (a reference-counted thread) answers false while they do, and the last of
  // them frees the object instead.
  virtual bool MayFreeItself() { return true; }
  // Whether Free was called on the thread itself, which then ends and finishes the destruction.
  bool FreedOnItsOwnThread() const { return FFreedOnItsOwnThread.load(std::memory_order_acquire); }
  // Called by Terminate after the flag is set.
  virtual void TerminatedSet() {}
  // The thread's body.
  virtual void Execute() = 0;
  // Brings the thread to its end for destruction: a thread never started is let go without running
  // Execute; a running one is told to terminate and waited for.
  virtual void ShutdownThread();

  void SetReturnValue(DWORD AValue) { FReturnValue = AValue; }

  // While one lives, a thread set to free itself waits with that until it is gone: a call that may let the
  // thread end (a Terminate, which sets the flag and then still wakes the thread or clears its queue) holds
  // one for as long as it uses the object.
  class TBusy {
  public:
    explicit TBusy(TThread &AThread);
    ~TBusy();
    TBusy(const TBusy &) = delete;
    TBusy &operator=(const TBusy &) = delete;

  private:
    TThread &FThread;
  };

private:
  void ThreadProc();

  std::thread FThread;
  DWORD FThreadID = 0;
  const bool FCreateSuspended;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FFreedOnItsOwnThread{false};
  DWORD FReturnValue = 0;

  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  bool FStarted = false;   // Start was called: the thread runs ThreadProc
  bool FAbandoned = false; // destroyed without being started: the thread leaves without Execute
  bool FFinished = false;  // Execute and DoTerminate are over
  int FBusy = 0;           // calls that hold a TBusy
  std::exception_ptr FFatalException;
};

// For std::unique_ptr<T, TThreadFree>.
struct TThreadFree {
  void operator()(TThread *AThread) const {
    if (AThread) AThread->Free();
  }
};
template <class T> using TThreadPtr = std::unique_ptr<T, TThreadFree>;
