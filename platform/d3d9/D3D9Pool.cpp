#include "platform/d3d9/D3D9Pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/DebugOutput.h"

namespace SoftD3D9 {

int RenderThreadsFor(const char *AValue, int ACores) {
  int n = ACores;
  if (AValue && *AValue) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(AValue, &end, 10);
    if (errno == 0 && *end == '\0' && v >= 1) n = v > kMaxRenderThreads ? kMaxRenderThreads : int(v);
  }
  return std::clamp(n, 1, kMaxRenderThreads);
}

namespace {

int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  // More processors than a cpu_set_t holds: then there are plenty.
  return std::max(1, int(std::thread::hardware_concurrency()));
}

std::atomic<int> GThreadsOverride{0};
// Set while the thread runs a task: a run asked for from a task (a clear band filling its rows) runs there.
thread_local bool tInTask = false;
struct TInTask {
  bool Was = tInTask;
  TInTask() { tInTask = true; }
  ~TInTask() { tInTask = Was; }
};

int ConfiguredThreads() {
  static const int threads = RenderThreadsFor(std::getenv("KORVANE_RENDER_THREADS"), AffinityCores());
  return threads;
}

class TPool {
public:
  static TPool &Get() {
    static TPool pool;
    return pool;
  }
  TPool() {
    pthread_atfork(nullptr, nullptr, [] { Get().AfterFork(); });
  }
  ~TPool() { StopWorkers(); }

  void AddUser() {
    std::lock_guard<std::mutex> turn(FTurn);
    ++FUsers;
  }
  void RemoveUser() {
    std::lock_guard<std::mutex> turn(FTurn);
    if (FUsers > 0 && --FUsers == 0) StopWorkers();
  }
  int Running() {
    std::lock_guard<std::mutex> turn(FTurn);
    return int(FWorkers.size());
  }

  bool Run(int ACount, const std::function<void(int)> &ATask) {
    if (ACount <= 0) return true;
    TRunState run;
    run.Task = &ATask;
    run.Count = ACount;
    if (tInTask) {
      Take(run);
      return Report(run);
    }
    {
      std::lock_guard<std::mutex> turn(FTurn);
      const int threads = TRenderPool::Threads();
      if (FUsers == 0 || threads <= 1 || ACount == 1 || !TryEnsureWorkers(threads - 1)) {
        Take(run);
      } else {
        {
          std::lock_guard<std::mutex> l(FMutex);
          FRun = &run;
          ++FGeneration;
        }
        FWake.notify_all();
        const int done = Take(run);
        std::unique_lock<std::mutex> l(FMutex);
        run.Finished += done;
        FDone.wait(l, [&run] { return run.Finished == run.Count && run.Active == 0; });
        FRun = nullptr;
      }
    }
    return Report(run);
  }

private:
  // In a child process only the forking thread lives on: the workers are forgotten (never joined) and the locks
  // made anew, since a worker may have held one; the next run starts workers of the child's own.
  void AfterFork() {
    new (&FTurn) std::mutex;
    new (&FMutex) std::mutex;
    new (&FWake) std::condition_variable;
    new (&FDone) std::condition_variable;
    alignas(std::vector<std::thread>) static unsigned char lost[sizeof(std::vector<std::thread>)];
    new (lost) std::vector<std::thread>(std::move(FWorkers)); // the parent's threads: never joined
    FWorkers.clear();
    FRun = nullptr;
    FStop = false;
  }

  // One run: its tasks are taken by index; a worker that holds it counts as active, so that it outlives them.
  struct TRunState {
    const std::function<void(int)> *Task = nullptr;
    int Count = 0;
    std::atomic<int> Next{0};
    int Finished = 0; // under FMutex
    int Active = 0;   // under FMutex
    // Tasks that threw, and what the first of them said (under FailureMutex).
    std::atomic<int> Failed{0};
    std::mutex FailureMutex;
    std::string FirstFailure;
  };

  static int Take(TRunState &ARun) {
    TInTask inTask;
    int done = 0;
    for (int i; (i = ARun.Next.fetch_add(1, std::memory_order_relaxed)) < ARun.Count; ++done) {
      // A task that throws has still ended; the run must not wait for it, and its caller must learn of it.
      try {
        (*ARun.Task)(i);
      } catch (const std::exception &E) {
        Failure(ARun, E.what());
      } catch (...) {
        Failure(ARun, "an exception of unknown type");
      }
    }
    return done;
  }
  static void Failure(TRunState &ARun, const char *AWhat) {
    if (ARun.Failed.fetch_add(1, std::memory_order_relaxed) != 0) return;
    std::lock_guard<std::mutex> l(ARun.FailureMutex);
    ARun.FirstFailure = AWhat;
  }
  // After the run: one line for all of its failed tasks.
  static bool Report(TRunState &ARun) {
    const int failed = ARun.Failed.load(std::memory_order_relaxed);
    if (failed == 0) return true;
    std::string what;
    {
      std::lock_guard<std::mutex> l(ARun.FailureMutex);
      what = ARun.FirstFailure;
    }
    OutputDebugText("Render pool: " + std::to_string(failed) + " of " + std::to_string(ARun.Count) +
                    " tasks failed: " + what);
    return false;
  }

  void Worker() {
    std::unique_lock<std::mutex> l(FMutex);
    uint64_t seen = FGeneration;
    for (;;) {
      FWake.wait(l, [&] { return FStop || (FRun && FGeneration != seen); });
      if (FStop) return;
      seen = FGeneration;
      TRunState *run = FRun;
      ++run->Active;
      l.unlock();
      const int done = Take(*run);
      l.lock();
      run->Finished += done;
      --run->Active;
      if (run->Finished == run->Count && run->Active == 0) FDone.notify_all();
    }
  }

  // Under FTurn, between runs: false when the workers cannot all be had (no memory, no thread left), and the run
  // then goes on the calling thread alone, with the same output. A device call never raises for it.
  bool TryEnsureWorkers(int ACount) {
    try {
      EnsureWorkers(ACount);
      return true;
    } catch (const std::exception &) {
      return false;
    }
  }
  void EnsureWorkers(int ACount) {
    if (int(FWorkers.size()) == ACount) return;
    StopWorkers();
    for (int i = 0; i < ACount; ++i) {
      FWorkers.emplace_back([this] { Worker(); });
      pthread_setname_np(FWorkers.back().native_handle(), "kv-raster");
    }
  }
  void StopWorkers() {
    if (FWorkers.empty()) return;
    {
      std::lock_guard<std::mutex> l(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread &t : FWorkers) t.join();
    FWorkers.clear();
    std::lock_guard<std::mutex> l(FMutex);
    FStop = false;
  }

  std::mutex FTurn; // one run at a time; users and workers change between runs
  int FUsers = 0;
  std::vector<std::thread> FWorkers;
  std::mutex FMutex;
  std::condition_variable FWake, FDone;
  TRunState *FRun = nullptr;
  uint64_t FGeneration = 0;
  bool FStop = false;
};

} // namespace

int TRenderPool::Threads() {
  const int o = GThreadsOverride.load(std::memory_order_relaxed);
  return o > 0 ? o : ConfiguredThreads();
}
void TRenderPool::SetThreads(int AThreads) {
  GThreadsOverride.store(AThreads > 0 ? std::min(AThreads, kMaxRenderThreads) : 0);
}
void TRenderPool::AddUser() { TPool::Get().AddUser(); }
void TRenderPool::RemoveUser() { TPool::Get().RemoveUser(); }
bool TRenderPool::Run(int ACount, const std::function<void(int)> &ATask) { return TPool::Get().Run(ACount, ATask); }
bool TRenderPool::RunRows(int ARows, size_t ARowBytes, const std::function<void(int, int)> &AWork) {
  if (ARows <= 0) return true;
  // Below this a copy takes about as long as waking the workers.
  constexpr size_t kMinBytes = size_t(1) << 20;
  const int threads = Threads();
  const int parts = size_t(ARows) * ARowBytes < kMinBytes ? 1 : std::min(threads, ARows);
  return Run(parts, [&](int APart) {
    AWork(int(int64_t(ARows) * APart / parts), int(int64_t(ARows) * (APart + 1) / parts));
  });
}
bool TRenderPool::CopyRows(uint8_t *ADest, ptrdiff_t ADestPitch, const uint8_t *ASource, ptrdiff_t ASourcePitch,
                           size_t ABytes, int ARows) {
  if (!ADest || !ASource || ABytes == 0) return true;
  const bool block = ADestPitch == ASourcePitch && ADestPitch == ptrdiff_t(ABytes);
  return RunRows(ARows, ABytes, [&](int y0, int y1) {
    if (block) {
      std::memcpy(ADest + ptrdiff_t(y0) * ADestPitch, ASource + ptrdiff_t(y0) * ASourcePitch, size_t(y1 - y0) * ABytes);
      return;
    }
    for (int y = y0; y < y1; ++y) std::memcpy(ADest + ptrdiff_t(y) * ADestPitch, ASource + ptrdiff_t(y) * ASourcePitch, ABytes);
  });
}
int TRenderPool::RunningWorkers() { return TPool::Get().Running(); }

} // namespace SoftD3D9
