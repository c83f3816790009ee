#include "runtime/ZRRuntimeUnits.h"

#include <cstring>

#include "lists/ZRHeap.h"
#include "runtime/Ankrel.h"
#include "runtime/ZRSysUtils.h"

namespace {
// The debug-log line of a heap call the system refused (the heaps live below the runtime and report here).
void LogHeapFailure(const char *ACall, const void *APtr, int64_t ASize, int32_t AError) {
  const int32_t size = static_cast<int32_t>(ASize);
  if (std::strcmp(ACall, "HeapReAlloc") == 0)
    DebugWriteProcFmt("HeapReAlloc(%p, %d bytes) failed. Error code: %d", APtr, size, AError);
  else
    DebugWriteProcFmt("%s(%d bytes) failed. Error code: %d", ACall, size, AError);
}
} // namespace

void RegisterRuntimeUnits() {
  SetHeapFailureProc(LogHeapFailure);
  (void)AlgorithmIndexes();
  // Made now, so that it outlives every object made later that may still ask for the key at exit.
  (void)GlobalRSA();
}
