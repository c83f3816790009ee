// Procedures run on pooled worker threads. A task starts at once: an idle worker takes it, or a new
// worker is made for it (there is no upper limit). A worker that has finished goes back to the stack of
// idle workers unless more than 32 are idle already, in which case it ends. One process-wide pool
// exists between the unit's initialisation and finalisation; the class operations address it.
//
// Workers are named "WT-Idle <thread id>" while idle and "WT-<task name>" (or "WT-Thread") while
// running a task.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/Interface.h"
#include "platform/win/SysUtils.h"
#include "platform/win/ThreadObject.h"
#include "runtime/ZRSyncObjs.h"

ZR_DECLARE_EXCEPTION(EZRThreadPool, Exception);
ZR_DECLARE_EXCEPTION(EZRThreadPoolShutDown, EZRThreadPool);
ZR_DECLARE_EXCEPTION(EZRThreadPoolTaskAlreadyStarted, EZRThreadPool);

class IZRThreadPoolTask;
// The procedure of a task; it receives the running task.
using TZRThreadPoolTaskProc = std::function<void(IZRThreadPoolTask *ATask)>;
// A parameterless procedure.
using TProc = std::function<void()>;

class IZRThreadPoolTask : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{2538C8C3-B33A-4B93-8E34-4A5124A3F85D}");
  virtual std::string GetThreadName() = 0;
  // True only on the thread that runs the task's procedure, while it runs.
  virtual bool GetCurrentThreadIsTaskThread() = 0;
  // Manual-reset; signalled once the task has finished or was cancelled. The task keeps the handle.
  virtual HANDLE GetFinishEvent() = 0;
  // Runs the task on the calling thread (the worker calls it). EZRThreadPoolTaskAlreadyStarted on a
  // second call.
  virtual void Execute() = 0;
  // True when the task finishes (or is cancelled) within ATimeoutInMS; INFINITE waits without limit.
  virtual bool WaitFor(uint32_t ATimeoutInMS) = 0;
  // Drops the procedure of a task that has not started: True, and the finish event is signalled.
  // False, changing nothing, once the procedure was taken by Execute or by an earlier Cancel.
  virtual bool Cancel() = 0;
};

class TZRThreadPool {
public:
  class TZRThreadPoolTask;
  class TWorkerThread;

  // ---- Class operations on the process-wide pool ----

  // A new task holding AProc; not queued.
  static ZRPtr<IZRThreadPoolTask> CreateTask(TZRThreadPoolTaskProc AProc, const std::string &AThreadName);
  static ZRPtr<IZRThreadPoolTask> CreateTask(TProc AProc, const std::string &AThreadName);
  // Hands the task to an idle or a new worker. EZRThreadPoolShutDown when the pool is gone or shutting
  // down; any failure cancels the task (releasing its waiters) before the exception leaves.
  static void QueueTask(const ZRPtr<IZRThreadPoolTask> &ATask);
  static ZRPtr<IZRThreadPoolTask> QueueWorkItem(TProc AProc, const std::string &AThreadName);
  // True between the unit's initialisation and finalisation, while the process-wide pool takes tasks.
  static bool Active();

  // ---- The pool object ----

  TZRThreadPool();
  // ShutDown, then frees what the pool holds.
  ~TZRThreadPool();
  TZRThreadPool(const TZRThreadPool &) = delete;
  TZRThreadPool &operator=(const TZRThreadPool &) = delete;

  // QueueTask on this pool.
  void DoQueueTask(const ZRPtr<IZRThreadPoolTask> &ATask);
  // Refuses every further task and tells the idle workers to end. In a program it then waits until
  // every worker has ended (running tasks finish first), also when memory runs short meanwhile; in a
  // library it does not wait, and workers still running keep the pool's shared state alive until they end.
  void ShutDown();

  // Idle workers on the stack, and workers alive (for diagnostics).
  int32_t IdleCount();
  int32_t ThreadCount();

  // The most idle workers kept: a worker finishing while more than this many are idle ends.
  static constexpr int32_t kMaxIdleWorkers = 32;

  // The state the workers share with the pool; it lives as long as the pool or a worker needs it.
  struct TShared;

private:
  std::shared_ptr<TShared> FShared;
};

class TZRThreadPool::TZRThreadPoolTask : public TInterfacedObject, public virtual IZRThreadPoolTask {
public:
  TZRThreadPoolTask(TZRThreadPoolTaskProc AProc, std::string AThreadName);
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRThreadPoolTask)

  std::string GetThreadName() override { return FThreadName; }
  bool GetCurrentThreadIsTaskThread() override;
  HANDLE GetFinishEvent() override { return FFinishEvent; }
  void Execute() override;
  bool WaitFor(uint32_t ATimeoutInMS) override;
  bool Cancel() override;
  // True when the task starts within ATimeoutInMS.
  bool WaitForStart(uint32_t ATimeoutInMS);
  // A task whose queueing failed runs nowhere: Cancel, and when there was no procedure to take (none was
  // given, or an earlier Cancel took it) and the task has not started, signal the finish event all the same,
  // so that its waiters are released.
  void CancelQueueing();

protected:
  ~TZRThreadPoolTask() override;

private:
  // The procedure travels in a counted box so that exactly one of Execute and Cancel takes it.
  struct TProcBox : TInterfacedObject {
    explicit TProcBox(TZRThreadPoolTaskProc AProc) : Proc(std::move(AProc)) {}
    TZRThreadPoolTaskProc Proc;
  };
  ZRPtr<TZRInterlockedValue<ZRPtr<TProcBox>>> FProc;
  std::string FThreadName;
  HANDLE FStartEvent = nullptr;
  HANDLE FFinishEvent = nullptr;
  std::atomic<DWORD> FThreadID{0};
};

// Process-wide pool: made by the unit's initialisation and destroyed by its finalisation. Counted: only
// the first initialisation and the last finalisation act.
void InitializeZRThreadPoolUnit();
void FinalizeZRThreadPoolUnit();
