#include "platform/win/ThreadObject.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/win/DebugOutput.h"
#include "platform/win/ThreadIdsAndTicks.h"

DWORD MainThreadID = 0;

namespace {
// Runs before the module's ordinary static initialisation, on the thread that loads the module.
__attribute__((constructor(101))) void RecordMainThread() { MainThreadID = GetCurrentThreadId(); }

std::string RealPath(const char *APath) {
  if (!APath) return {};
  char buf[PATH_MAX];
  return realpath(APath, buf) ? std::string(buf) : std::string(APath);
}

thread_local TThread *tCurrentThread = nullptr;
} // namespace

bool IsLibrary() {
  static const bool kIsLibrary = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&RecordMainThread), &info) || !info.dli_fname) return false;
    return RealPath(info.dli_fname) != RealPath("/proc/self/exe");
  }();
  return kIsLibrary;
}

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {
  FThread = std::thread([this] {
    {
      std::lock_guard g(FStateLock);
      FThreadID = GetCurrentThreadId();
    }
    FStateChanged.notify_all();
    ThreadProc();
  });
  std::unique_lock lk(FStateLock);
  FStateChanged.wait(lk, [this] { return FThreadID != 0; });
}

TThread::~TThread() {
  {
    std::lock_guard g(FStateLock);
    if (!FStarted) FAbandoned = true;
  }
  FStateChanged.notify_all();
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach(); // a thread freeing itself on termination
    else
      FThread.join();
  }
}

void TThread::ThreadProc() {
  {
    std::unique_lock lk(FStateLock);
    FStateChanged.wait(lk, [this] { return FStarted || FAbandoned; });
    if (FAbandoned) return;
  }
  tCurrentThread = this;
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      std::lock_guard g(FStateLock);
      FFatalException = std::current_exception();
    }
  }
  try {
    DoTerminate();
  } catch (...) {
    // The end handler must not take the thread function down (that ends the process): reported and dropped.
    OutputDebugText("Thread end handler failed");
  }
  tCurrentThread = nullptr;
  // Decided before Finished is published: from then on the owner may free the object.
  const bool freeSelf = FreeOnTerminate() && MayFreeItself();
  {
    std::lock_guard g(FStateLock);
    FFinished = true;
  }
  FStateChanged.notify_all();
  if (!freeSelf) return;
  {
    // A call that may have let it end (its Terminate, say) is still using the object.
    std::unique_lock lk(FStateLock);
    FStateChanged.wait(lk, [this] { return FBusy == 0; });
  }
  delete this;
}

TThread::TBusy::TBusy(TThread &AThread) : FThread(AThread) {
  std::lock_guard g(FThread.FStateLock);
  ++FThread.FBusy;
}

TThread::TBusy::~TBusy() {
  // Notified under the lock: the thread may free itself as soon as the lock is released.
  std::lock_guard g(FThread.FStateLock);
  --FThread.FBusy;
  FThread.FStateChanged.notify_all();
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Start();
}

void TThread::BeforeDestruction() { ShutdownThread(); }

void TThread::Free() {
  BeforeFree();
  if (GetCurrentThreadId() == FThreadID && Started() && !Finished()) {
    // Freed from its own Execute (a handler dropping its owner): a thread cannot wait for itself, so it is
    // told to end and frees itself once Execute has returned.
    FFreedOnItsOwnThread.store(true, std::memory_order_release);
    SetFreeOnTerminate(true);
    Terminate();
    return;
  }
  BeforeDestruction();
  delete this;
}

void TThread::ShutdownThread() {
  bool started;
  {
    std::lock_guard g(FStateLock);
    started = FStarted;
  }
  if (!started) {
    FTerminated.store(true, std::memory_order_release);
    return; // the destructor lets the waiting thread go
  }
  if (!Finished()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  // Notified under the lock: a thread that frees itself may be gone as soon as the lock is released.
  std::lock_guard g(FStateLock);
  if (FStarted || FAbandoned) throw EThread("Cannot call Start on a running or suspended thread");
  FStarted = true;
  FStateChanged.notify_all();
}

void TThread::Terminate() {
  TBusy busy(*this); // TerminatedSet still uses the object once the flag is set
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

DWORD TThread::WaitFor() {
  if (GetCurrentThreadId() == FThreadID) throw EThread("Thread Error: a thread cannot wait for itself");
  std::unique_lock lk(FStateLock);
  if (!FStarted) throw EThread("Thread Error: the thread was never started");
  FStateChanged.wait(lk, [this] { return FFinished; });
  return FReturnValue;
}

bool TThread::Started() const {
  std::lock_guard g(FStateLock);
  return FStarted;
}

bool TThread::Finished() const {
  std::lock_guard g(FStateLock);
  return FFinished;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard g(FStateLock);
  return FFatalException;
}

TThread *TThread::CurrentThread() { return tCurrentThread; }
