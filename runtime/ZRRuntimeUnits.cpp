#include "runtime/ZRRuntimeUnits.h"

#include <cstring>
#include <mutex>
#include <string>

#include "lists/ZRHeap.h"
#include "platform/win/ThreadObject.h"
#include "runtime/Ankrel.h"
#include "runtime/UTCTime.h"
#include "runtime/ZRClasses.h"
#include "runtime/ZRSyncObjs.h"
#include "runtime/ZRSysUtils.h"
#include "runtime/ZRSysUtilsEnv.h"
#include "runtime/ZRThreadPool.h"
#include "runtime/ZRWindow.h"

namespace {
// The debug-log line of a heap call the system refused (the heaps live below the runtime and report here).
void LogHeapFailure(const char *ACall, const void *APtr, int64_t ASize, int32_t AError) {
  const int32_t size = static_cast<int32_t>(ASize);
  if (std::strcmp(ACall, "HeapReAlloc") == 0)
    DebugWriteProcFmt("HeapReAlloc(%p, %d bytes) failed. Error code: %d", APtr, size, AError);
  else
    DebugWriteProcFmt("%s(%d bytes) failed. Error code: %d", ACall, size, AError);
}

std::mutex gUnitsLock;
int gUnitsRefCount = 0;

// What the start-up left running, read from the units themselves, for whoever follows a run in the debug output.
std::string StartupText() {
  std::string text = "Start-up: " + ModuleFileName + (IsLibrary() ? " as a library" : " as a program");
  text += "; data folder " + ProgramDataDir;
  text += TZRThreadPool::Active() ? "; thread pool ready" : "; no thread pool";
  if (TZRDelayedProcessThread *delayed = GlobalDelayedProcessThread())
    text += "; delayed-procedure thread " + std::to_string(delayed->ThreadID());
  else
    text += "; no delayed-procedure thread";
  text += GetFatalErrorCheck() ? "; fatal-error handler installed" : "; no fatal-error handler";
  return text;
}
} // namespace

void RegisterRuntimeUnits() {
  SetHeapFailureProc(LogHeapFailure);
  (void)AlgorithmIndexes();
  // Made now, so that it outlives every object made later that may still ask for the key at exit.
  (void)GlobalRSA();
}

void InitializeRuntimeUnits() {
  std::lock_guard g(gUnitsLock);
  if (gUnitsRefCount++ > 0) return;
  InitializeUTCTimeUnit();
  RegisterRuntimeUnits();
  (void)ZRSyncStatsFrequency();
  InitializeZRWindowUnit();
  InitializeZRClassesUnit();
  InitializeZRThreadPoolUnit();
  InitializeZRSysUtilsUnit();
  DebugWrite(StartupText());
}

void FinalizeRuntimeUnits() {
  std::lock_guard g(gUnitsLock);
  if (gUnitsRefCount == 0 || --gUnitsRefCount > 0) return;
  FinalizeZRSysUtilsUnit();
  FinalizeZRThreadPoolUnit();
  FinalizeZRClassesUnit();
  FinalizeZRWindowUnit();
  FinalizeUTCTimeUnit();
}
