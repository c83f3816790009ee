#include "runtime/ZRSyncObjs.h"

#include <mutex>
#include <unordered_set>

#include "runtime/ZRSysUtils.h"

namespace {
// Flags that put a critical section into a logging configuration (everything but csDontRegister,
// csLogCreate and csLogDestroy).
constexpr TZRCriticalSectionLogFlagsSet kLoggingMask = 0x9E & 0x7F;

std::mutex gTableLock;
std::unordered_set<const void *> *gDiagnosedSections = nullptr;

void RegisterSection(const void *ASection) {
  std::lock_guard g(gTableLock);
  if (!gDiagnosedSections) gDiagnosedSections = new std::unordered_set<const void *>();
  gDiagnosedSections->insert(ASection);
}

void UnregisterSection(const void *ASection) {
  std::lock_guard g(gTableLock);
  if (gDiagnosedSections) gDiagnosedSections->erase(ASection);
}

void EnterSection(void *p) { EnterCriticalSection(static_cast<CRITICAL_SECTION *>(p)); }
void LeaveSection(void *p) { LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(p)); }
} // namespace

void TCriticalSection::GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) {
  AEnter = TThreadMethod{&EnterSection, &FSection};
  ALeave = TThreadMethod{&LeaveSection, &FSection};
}

void TZRNonRecursiveCriticalSection::GetSynchMethods(TThreadMethod &AEnter, TThreadMethod &ALeave) {
  AEnter = BindMethod<TZRNonRecursiveCriticalSection, &TZRNonRecursiveCriticalSection::Enter>(this);
  ALeave = BindMethod<TZRNonRecursiveCriticalSection, &TZRNonRecursiveCriticalSection::Leave>(this);
}

void TZRUnlimitedReadExclusiveWriteSynchronizer::GetSynchMethods(TThreadMethod &ABeginRead,
                                                                  TThreadMethod &AEndRead,
                                                                  TThreadMethod &ABeginWrite,
                                                                  TThreadMethod &AEndWrite) {
  ABeginRead = TThreadMethod{[](void *) {}, this};
  AEndRead = TThreadMethod{[](void *) {}, this};
  ABeginWrite = TThreadMethod{&EnterSection, &FLock};
  AEndWrite = TThreadMethod{&LeaveSection, &FLock};
}

TZRSynchronObject::TZRSynchronObject(TZRCriticalSectionLogFlagsSet) {}

TZRCriticalSection::TZRCriticalSection(TZRCriticalSectionLogFlagsSet ALogOptions)
    : TZRSynchronObject(ALogOptions), FLogFlags(ALogOptions) {
  InitializeCriticalSection(&FSection);
  if (ALogOptions & kLoggingMask) {
    FAcquireProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::LoggedAcquire>(this);
    FReleaseProc = BindMethod<TZRCriticalSection, &TZRCriticalSection::LoggedRelease>(this);
    if (!(ALogOptions & CSFlag(csDontRegister))) RegisterSection(this);
  } else {
    FAcquireProc = TThreadMethod{&EnterSection, &FSection};
    FReleaseProc = TThreadMethod{&LeaveSection, &FSection};
  }
  if (ALogOptions & CSFlag(csLogCreate)) DebugWriteFmt("Critical section %p created", static_cast<const void *>(this));
}

TZRCriticalSection::~TZRCriticalSection() {
  if (FLogFlags & CSFlag(csLogDestroy))
    DebugWriteFmt("Critical section %p destroyed", static_cast<const void *>(this));
  if (!(FLogFlags & CSFlag(csDontRegister))) UnregisterSection(this);
  DeleteCriticalSection(&FSection);
}

void TZRCriticalSection::LoggedAcquire() {
  EnterCriticalSection(&FSection);
  ++FLockCounter;
  FLastOwner = GetCurrentThreadId();
  if (FLogFlags & CSFlag(csLogEnter)) DebugWriteFmt("Critical section %p entered", static_cast<const void *>(this));
}

void TZRCriticalSection::LoggedRelease() {
  if (FLogFlags & CSFlag(csLogLeave)) DebugWriteFmt("Critical section %p left", static_cast<const void *>(this));
  --FLockCounter;
  if (FLockCounter == 0) FLastOwner = 0;
  LeaveCriticalSection(&FSection);
}

bool TZRCriticalSection::IsLocked() {
  if (TryEnterCriticalSection(&FSection)) {
    LeaveCriticalSection(&FSection);
    return false;
  }
  return true;
}

uint32_t TZRCriticalSection::LockingThreadID() { return FLastOwner; }

std::string TZRCriticalSection::GetLockerDebugText() { return {}; }

double TZRCriticalSection::LockTimeInSec() { return -1; }

size_t TZRCriticalSection::RegisteredCount() {
  std::lock_guard g(gTableLock);
  return gDiagnosedSections ? gDiagnosedSections->size() : 0;
}
