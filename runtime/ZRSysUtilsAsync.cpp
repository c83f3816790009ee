// Asynchronous calls on the thread pool, and the pool's stand-in for the platform's work-item queue.
#include <memory>

#include "runtime/ZRClasses.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRThreadPool.h"
#include "runtime/ZRWatchdog.h"

namespace {

TZRInterlockedInteger gRunningWorkItems;
TZRInterlockedInteger gPendingWorkItems;

// The watchdog of a call covers the time from queueing until the call begins to run.
constexpr int32_t kCallStartTimeoutInMS = 30000;
// The platform's flag for long-running work items; passed along for the record, not used.
constexpr ULONG kWorkItemLongFunction = 16;

// One queued call: made by CallMethodAsync, consumed by exactly one pool thread.
struct TCallMethodAsyncContext {
  TZRAsyncMethod Method;
  std::unique_ptr<TZRObject> Context; // the call's own
  TZRThreadNameFlags ThreadNameFlags = 0;
  std::string ThreadName;
  ZRPtr<IZRAsyncMethodCounter> Counter;
  ZRPtr<IZRWatchdog> Watchdog;
};

// Carries an interface method and its context through the object-context form of the call.
class TZRCallMethodAsyncHelper : public TZRObject {
public:
  TZRCallMethodAsyncHelper(TZRAsyncMethodInterface AMethod, ZRPtr<IInterface> AParam)
      : FMethod(std::move(AMethod)), FParam(std::move(AParam)) {}

  static void DoMethodAsyncInterfaceProc(TZRObject *AContext) {
    auto *self = static_cast<TZRCallMethodAsyncHelper *>(AContext);
    self->FMethod(self->FParam);
  }
  // The interface method of the processor form: the context is the processor, and running it means its
  // AsyncProcess.
  static void DoAsyncProcessor(const ZRPtr<IInterface> &AAsyncProcessor) {
    AAsyncProcessor.As<IZRAsyncProcessor>()->AsyncProcess();
  }

private:
  TZRAsyncMethodInterface FMethod;
  ZRPtr<IInterface> FParam;
};

DWORD CallMethodAsyncThreadProc(void *AContext) {
  std::unique_ptr<TCallMethodAsyncContext> call(static_cast<TCallMethodAsyncContext *>(AContext));
  try {
    SetCurrentThreadName(call->ThreadName, call->ThreadNameFlags);
    try {
      call->Watchdog->Stop();
      call->Watchdog = nullptr;
      call->Method(call->Context.get());
    } catch (...) {
      LogCurrentException();
    }
    SetCurrentThreadName("", call->ThreadNameFlags | ThreadNameFlag(tnDontDebugPrintName));
  } catch (...) {
    LogCurrentException();
  }
  call->Context.reset();
  if (call->Counter) {
    try {
      call->Counter->CallEnded();
    } catch (...) {
      LogCurrentException();
    }
  }
  return 0;
}

// A call that will never run gives its counter the end it would have had when the call was counted on it
// (AOwed: by the caller, AIncCounter False, or by the call itself), so that the counter's owner never waits
// for it.
void GiveEnd(const ZRPtr<IZRAsyncMethodCounter> &ACounter, bool AOwed) noexcept {
  if (!ACounter || !AOwed) return;
  try {
    ACounter->CallEnded();
  } catch (...) {
    LogCurrentException();
  }
}

// Refuses a call before anything is counted or queued.
[[noreturn]] void RefuseCall(const ZRPtr<IZRAsyncMethodCounter> &ACounter, bool AIncCounter, const char *AWhy) {
  GiveEnd(ACounter, !AIncCounter);
  throw EArgumentException(std::string("CallMethodAsync: ") + AWhy);
}

} // namespace

void (*gCallMethodAsyncWatchdogMade)(IZRWatchdog *AWatchdog) = nullptr;

std::string TZRAsyncProcessor::GetClassName() { return ZRClassNameOf(typeid(*this)); }

int32_t GetRunningWorkItemCount() { return gRunningWorkItems.Get(); }
int32_t GetPendingWorkItemCount() { return gPendingWorkItems.Get(); }

BOOL QueueUserWorkItem(TZRThreadStartRoutine AFunction, void *AContext, ULONG AFlags) {
  // A missing routine would only fail on the pool thread, after the caller was told it was queued.
  if (!AFunction) throw EArgumentException("QueueUserWorkItem: no routine");
  gPendingWorkItems.Increment();
  try {
    TZRThreadPool::QueueWorkItem(
        [AFunction, AContext] {
          gRunningWorkItems.Increment();
          gPendingWorkItems.Decrement();
          struct TDone {
            ~TDone() { gRunningWorkItems.Decrement(); }
          } done;
          AFunction(AContext);
        },
        std::string());
  } catch (...) {
    gPendingWorkItems.Decrement(); // the item will never run
    throw;
  }
  return TRUE;
}

BOOL QueueUserWorkItemOrRun(TZRThreadStartRoutine AFunction, void *AContext, ULONG AFlags) {
  if (!AFunction) throw EArgumentException("QueueUserWorkItemOrRun: no routine");
  if (QueueUserWorkItem(AFunction, AContext, AFlags)) return TRUE;
  DebugWriteProcFmt("Cannot queue work item (%u)", AFlags);
  AFunction(AContext);
  return TRUE;
}

void CallMethodAsync(TZRAsyncMethod AMethod, TZRObject *AContext, const ZRPtr<IZRAsyncMethodCounter> &ACounter,
                     const std::string &AThreadName, TZRThreadNameFlags AFlags, bool AIncCounter) {
  std::unique_ptr<TZRObject> context(AContext);
  // An empty method would only fail on the pool thread; refused before anything is counted or queued (the
  // context, the call's from here on, goes with the refusal).
  if (!AMethod) RefuseCall(ACounter, AIncCounter, "no method");
  std::unique_ptr<TCallMethodAsyncContext> call;
  bool counted = false; // by this call
  try {
    call = std::make_unique<TCallMethodAsyncContext>();
    call->Method = std::move(AMethod);
    call->Context = std::move(context);
    call->ThreadNameFlags = AFlags;
    call->ThreadName = AThreadName.empty() ? "WT-" + GetCurrentThreadName() : AThreadName;
    call->Counter = ACounter;
    call->Watchdog = NewWatchdog(kCallStartTimeoutInMS, "New thread - " + call->ThreadName, true);
    if (gCallMethodAsyncWatchdogMade) gCallMethodAsyncWatchdogMade(call->Watchdog.Get());
    if (AIncCounter && ACounter) {
      ACounter->CallQueued();
      counted = true;
    }
    QueueUserWorkItemOrRun(&CallMethodAsyncThreadProc, call.get(), kWorkItemLongFunction);
  } catch (...) {
    // The call will never run (whichever step failed). Its counter gets the end it would have had, so the
    // owner does not wait for it forever; the record and the context go with `call` or `context`.
    GiveEnd(ACounter, counted || !AIncCounter);
    throw;
  }
  call.release(); // now the pool thread's
}

void CallMethodAsync(TZRAsyncMethodInterface AMethod, const ZRPtr<IInterface> &AContext,
                     const ZRPtr<IZRAsyncMethodCounter> &ACounter, const std::string &AThreadName,
                     TZRThreadNameFlags AFlags, bool AIncCounter) {
  if (!AMethod) RefuseCall(ACounter, AIncCounter, "no method");
  TZRCallMethodAsyncHelper *helper;
  try {
    helper = new TZRCallMethodAsyncHelper(std::move(AMethod), AContext);
  } catch (...) {
    GiveEnd(ACounter, !AIncCounter);
    throw;
  }
  CallMethodAsync(&TZRCallMethodAsyncHelper::DoMethodAsyncInterfaceProc, helper, ACounter, AThreadName, AFlags,
                  AIncCounter);
}

void CallMethodAsync(const ZRPtr<IZRAsyncProcessor> &AProcessor, const ZRPtr<IZRAsyncMethodCounter> &ACounter,
                     const std::string &AThreadName, TZRThreadNameFlags AFlags, bool AIncCounter) {
  // A missing processor would fail only later, on the pool thread or in the name below; refuse it here.
  if (!AProcessor) RefuseCall(ACounter, AIncCounter, "no processor");
  std::string name;
  try {
    name = AThreadName.empty() ? "WT-" + GetCurrentThreadName() + " on " + AProcessor->GetClassName() : AThreadName;
  } catch (...) {
    GiveEnd(ACounter, !AIncCounter);
    throw;
  }
  CallMethodAsync(&TZRCallMethodAsyncHelper::DoAsyncProcessor, ZRPtr<IInterface>(AProcessor), ACounter, name, AFlags,
                  AIncCounter);
}
