#include "runtime/ZRThreadPool.h"

#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/win/Handles.h"
#include "platform/win/ThreadIdsAndTicks.h"
#include "runtime/ZRFormat.h"
#include "runtime/ZRSysUtils.h"

// ---- Shared pool state ------------------------------------------------------------------------------------

struct TZRThreadPool::TShared {
  TShared() : FThreadDestroyedEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TShared() { CloseHandle(FThreadDestroyedEvent); }

  // Pushes the worker back onto the idle stack, unless the stack is full or the pool shuts down.
  bool TakeBack(TWorkerThread *AWorker) {
    std::lock_guard g(FLock);
    if (FShutDown || static_cast<int32_t>(FList.size()) > kMaxIdleWorkers) return false;
    FList.push_back(AWorker);
    return true;
  }
  void ThreadMade() { FThreadCounter.Increment(); }
  void ThreadGone() {
    if (FThreadCounter.Decrement() == 0) SetEvent(FThreadDestroyedEvent);
  }

  TCriticalSection FLock;               // guards FList and FShutDown; a leaf lock
  std::vector<TWorkerThread *> FList;   // the idle workers, most recently returned last
  bool FShutDown = false;
  TZRInterlockedInteger FThreadCounter; // workers alive, plus reservations for workers being made
  HANDLE FThreadDestroyedEvent;         // auto-reset; signalled when FThreadCounter drops to 0
};

// ---- Worker ---------------------------------------------------------------------------------------------

class TZRThreadPool::TWorkerThread : public TThread {
public:
  explicit TWorkerThread(std::shared_ptr<TShared> APool)
      : TThread(true), FPool(std::move(APool)), FSignalEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    SetFreeOnTerminate(true);
  }

  void ExecuteTask(const ZRPtr<IZRThreadPoolTask> &ATask) {
    FTask = ATask;
    Wake();
  }

protected:
  ~TWorkerThread() override { CloseHandle(FSignalEvent); }

  // Told to end: an idle or never-started worker must run on to leave its loop.
  void TerminatedSet() override { Wake(); }

  // The terminated flag is read only after a wait: whoever takes an idle worker off the stack to end it
  // sets the flag and then signals, and a worker that left on the flag alone could free itself between
  // the two, under the hands of the one still signalling it.
  void Execute() override {
    for (;;) {
      try {
        SetCurrentThreadName("WT-Idle " + std::to_string(ThreadID()), ThreadNameFlag(tnDontDebugPrintName));
        WaitForSingleObject(FSignalEvent, INFINITE);
        ZRPtr<IZRThreadPoolTask> task = std::move(FTask);
        if (task) {
          try {
            task->Execute();
          } catch (...) {
            LogCurrentExceptionWithLine();
          }
          task = nullptr;
        }
        if (Terminated() || !FPool->TakeBack(this)) break;
      } catch (...) {
        LogCurrentExceptionWithLine();
      }
    }
    try {
      FPool->ThreadGone();
    } catch (...) {
      LogCurrentException();
    }
  }

private:
  void Wake() {
    // Once started, the worker may end and free itself as soon as it sees the signal, so nothing of it
    // is touched after signalling unless it had not been started.
    const bool wasStarted = FStarted.Exchange(true);
    SetEvent(FSignalEvent);
    if (!wasStarted) Start();
  }

  std::shared_ptr<TShared> FPool;
  ZRPtr<IZRThreadPoolTask> FTask; // written before the signal, read after the wait
  HANDLE FSignalEvent;
  TZRInterlockedBoolean FStarted;

  friend class TZRThreadPool;
};

// ---- Task -----------------------------------------------------------------------------------------------

TZRThreadPool::TZRThreadPoolTask::TZRThreadPoolTask(TZRThreadPoolTaskProc AProc, std::string AThreadName)
    : FProc(new TZRInterlockedValue<ZRPtr<TProcBox>>()), FThreadName(std::move(AThreadName)) {
  // The events belong to the task only once it is whole: a construction that raises closes them.
  struct TEvents {
    HANDLE Start = nullptr, Finish = nullptr;
    ~TEvents() {
      if (Start) CloseHandle(Start);
      if (Finish) CloseHandle(Finish);
    }
  } events;
  events.Start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  events.Finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (AProc) FProc->SetValue(ZRPtr<TProcBox>(new TProcBox(std::move(AProc))));
  FStartEvent = std::exchange(events.Start, nullptr);
  FFinishEvent = std::exchange(events.Finish, nullptr);
}

TZRThreadPool::TZRThreadPoolTask::~TZRThreadPoolTask() {
  CloseHandle(FStartEvent);
  CloseHandle(FFinishEvent);
}

bool TZRThreadPool::TZRThreadPoolTask::GetCurrentThreadIsTaskThread() {
  return FThreadID.load(std::memory_order_acquire) == GetCurrentThreadId();
}

void TZRThreadPool::TZRThreadPoolTask::Execute() {
  if (WaitForSingleObject(FStartEvent, 0) == WAIT_OBJECT_0)
    throw EZRThreadPoolTaskAlreadyStarted(Format("ThreadPool task already started (%s)", FThreadName));
  FThreadID.store(GetCurrentThreadId(), std::memory_order_release);
  SetEvent(FStartEvent);
  struct TFinish {
    TZRThreadPoolTask *Task;
    ~TFinish() {
      Task->FThreadID.store(0, std::memory_order_release);
      SetEvent(Task->FFinishEvent);
    }
  } finish{this};
  SetCurrentThreadName(FThreadName.empty() ? std::string("WT-Thread") : "WT-" + FThreadName,
                       ThreadNameFlag(tnDontDebugPrintName));
  ZRPtr<TProcBox> proc = FProc->Exchange(nullptr);
  if (proc) proc->Proc(this);
}

bool TZRThreadPool::TZRThreadPoolTask::WaitFor(uint32_t ATimeoutInMS) {
  return WaitForSingleObject(FFinishEvent, ATimeoutInMS) == WAIT_OBJECT_0;
}

bool TZRThreadPool::TZRThreadPoolTask::WaitForStart(uint32_t ATimeoutInMS) {
  return WaitForSingleObject(FStartEvent, ATimeoutInMS) == WAIT_OBJECT_0;
}

bool TZRThreadPool::TZRThreadPoolTask::Cancel() {
  ZRPtr<TProcBox> proc = FProc->Exchange(nullptr);
  if (!proc) return false;
  proc = nullptr;
  SetEvent(FFinishEvent);
  return true;
}

void TZRThreadPool::TZRThreadPoolTask::CancelQueueing() {
  if (Cancel()) return;
  // Execute signals the start before it takes the procedure: not started means nothing was or will be taken.
  if (WaitForSingleObject(FStartEvent, 0) != WAIT_OBJECT_0) SetEvent(FFinishEvent);
}

namespace {
void CancelQueueing(const ZRPtr<IZRThreadPoolTask> &ATask) {
  if (!ATask) return;
  if (auto *task = dynamic_cast<TZRThreadPool::TZRThreadPoolTask *>(ATask.Get()))
    task->CancelQueueing();
  else
    ATask->Cancel();
}
} // namespace

// ---- Pool -----------------------------------------------------------------------------------------------

namespace {
std::mutex gPoolLock; // guards the pool slot and the unit count
int gUnitRefCount = 0;

// Never destroyed: a pool left by a missing finalisation must not be torn down by exit-time destructors
// while its workers may still run. The slot lies in the module's own storage, so a library that is unloaded
// after its finalisation leaves nothing behind on the heap.
std::shared_ptr<TZRThreadPool> &PoolSlot() {
  alignas(std::shared_ptr<TZRThreadPool>) static unsigned char storage[sizeof(std::shared_ptr<TZRThreadPool>)];
  static auto *slot = new (storage) std::shared_ptr<TZRThreadPool>();
  return *slot;
}

std::shared_ptr<TZRThreadPool> ProcessPool() {
  std::lock_guard g(gPoolLock);
  return PoolSlot();
}
} // namespace

TZRThreadPool::TZRThreadPool() : FShared(std::make_shared<TShared>()) {}

TZRThreadPool::~TZRThreadPool() { ShutDown(); }

void TZRThreadPool::ShutDown() {
  // Asked before anything is decided: its first answer may allocate, and a failure then changes nothing.
  const bool library = IsLibrary();
  {
    std::lock_guard g(FShared->FLock);
    FShared->FShutDown = true;
    while (!FShared->FList.empty()) {
      TWorkerThread *w = FShared->FList.back();
      FShared->FList.pop_back();
      w->Terminate();
    }
  }
  if (!library) {
    // The shut-down is decided: a wait that cannot be set up (its allocation failed) is tried again after a
    // pause, rather than leaving the caller with a pool that refuses tasks while its workers still run.
    while (FShared->FThreadCounter.Get() > 0) {
      try {
        WaitForSingleObject(FShared->FThreadDestroyedEvent, INFINITE);
      } catch (const std::bad_alloc &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

int32_t TZRThreadPool::IdleCount() {
  std::lock_guard g(FShared->FLock);
  return static_cast<int32_t>(FShared->FList.size());
}

int32_t TZRThreadPool::ThreadCount() { return FShared->FThreadCounter.Get(); }

void TZRThreadPool::DoQueueTask(const ZRPtr<IZRThreadPoolTask> &ATask) {
  try {
    TWorkerThread *worker = nullptr;
    {
      std::lock_guard g(FShared->FLock);
      if (FShared->FShutDown)
        throw EZRThreadPoolShutDown(Format("TZRThreadPool.DoQueueTask failed because ThreadPool has already shut down: Task=%s",
                                           ATask ? ATask->GetThreadName() : std::string()));
      if (!FShared->FList.empty()) {
        worker = FShared->FList.back();
        FShared->FList.pop_back();
      } else {
        FShared->ThreadMade(); // keeps a shut-down waiting while the new worker is made outside the lock
      }
    }
    if (!worker) {
      try {
        worker = TThread::Create<TWorkerThread>(FShared);
        FShared->ThreadMade();
      } catch (...) {
        FShared->ThreadGone();
        throw;
      }
      FShared->ThreadGone();
    }
    worker->ExecuteTask(ATask);
  } catch (...) {
    CancelQueueing(ATask);
    throw;
  }
}

ZRPtr<IZRThreadPoolTask> TZRThreadPool::CreateTask(TZRThreadPoolTaskProc AProc, const std::string &AThreadName) {
  return ZRPtr<IZRThreadPoolTask>(new TZRThreadPoolTask(std::move(AProc), AThreadName));
}

ZRPtr<IZRThreadPoolTask> TZRThreadPool::CreateTask(TProc AProc, const std::string &AThreadName) {
  TZRThreadPoolTaskProc proc;
  if (AProc) proc = [p = std::move(AProc)](IZRThreadPoolTask *) { p(); };
  return CreateTask(std::move(proc), AThreadName);
}

void TZRThreadPool::QueueTask(const ZRPtr<IZRThreadPoolTask> &ATask) {
  std::shared_ptr<TZRThreadPool> pool = ProcessPool();
  if (!pool) {
    CancelQueueing(ATask);
    throw EZRThreadPoolShutDown(Format("TZRThreadPool.QueueTask failed because ThreadPool has already shut down: Task=%s",
                                       ATask ? ATask->GetThreadName() : std::string()));
  }
  pool->DoQueueTask(ATask);
}

ZRPtr<IZRThreadPoolTask> TZRThreadPool::QueueWorkItem(TProc AProc, const std::string &AThreadName) {
  ZRPtr<IZRThreadPoolTask> task = CreateTask(std::move(AProc), AThreadName);
  QueueTask(task);
  return task;
}

bool TZRThreadPool::Active() {
  std::shared_ptr<TZRThreadPool> pool = ProcessPool();
  if (!pool) return false;
  std::lock_guard g(pool->FShared->FLock);
  return !pool->FShared->FShutDown;
}

// ---- Unit start-up ----------------------------------------------------------------------------------------

void InitializeZRThreadPoolUnit() {
  std::lock_guard g(gPoolLock);
  if (gUnitRefCount++ > 0) return;
  PoolSlot() = std::make_shared<TZRThreadPool>();
}

void FinalizeZRThreadPoolUnit() {
  std::shared_ptr<TZRThreadPool> pool;
  {
    std::lock_guard g(gPoolLock);
    if (gUnitRefCount == 0 || --gUnitRefCount > 0) return;
    pool = std::move(PoolSlot());
  }
  // Shut down outside the lock: waiting workers may still be queueing through the class operations.
  if (pool) pool->ShutDown();
}
