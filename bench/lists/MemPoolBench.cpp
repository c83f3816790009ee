// Taking a memory block from the default pool and returning it, against malloc/free of the same size.
//
// Every malloc, calloc, realloc and aligned allocation of the process is counted (this program replaces
// the C library's entry points and forwards to them), and each benchmark reports the allocations per
// iteration made inside its timed loop as the counter "allocs/iter". At the end the time of each pool
// benchmark is given as a ratio to its malloc/free peer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lists/ZRMem.h"

// ---- Allocation counting -------------------------------------------------------------------------------

#include "bench/CountingMalloc.h"

namespace {

// Runs ABody in the timed loop and reports the allocations it made per iteration.
template <class F> void Measure(benchmark::State &AState, F &&ABody) {
  uint64_t before = HeapAllocations();
  for (auto _ : AState) ABody();
  uint64_t made = HeapAllocations() - before;
  AState.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(made) / static_cast<double>(AState.iterations()));
}

// Warm-up: the default pool exists and holds an idle block.
void WarmUp() { NewZRMem()->SetSize(16); }

// The block object alone: the pool hands back the block released last, so nothing is allocated.
void BM_DefaultPoolBlock(benchmark::State &AState) {
  WarmUp();
  Measure(AState, [] {
    ZRPtr<IZRMem> m = NewZRMem();
    benchmark::DoNotOptimize(m.Get());
  });
}
BENCHMARK(BM_DefaultPoolBlock);

// Peer: the same object size from malloc/free.
void BM_MallocFreeBlockObject(benchmark::State &AState) {
  Measure(AState, [] {
    void *p = malloc(sizeof(TZRMem));
    benchmark::DoNotOptimize(p);
    free(p);
  });
}
BENCHMARK(BM_MallocFreeBlockObject);

// A block with N bytes: the block object comes from the pool, the bytes from the default heap (the pool
// keeps objects, not their bytes).
void BM_DefaultPoolBlockWithBytes(benchmark::State &AState) {
  const int32_t n = static_cast<int32_t>(AState.range(0));
  WarmUp();
  Measure(AState, [n] {
    ZRPtr<IZRMem> m = NewZRMem();
    m->SetSize(n);
    static_cast<uint8_t *>(m->GetMemory())[0] = 1;
    benchmark::DoNotOptimize(m->GetMemory());
  });
}
BENCHMARK(BM_DefaultPoolBlockWithBytes)->Arg(64)->Arg(4096)->Arg(65536);

// Peer: malloc/free of the same N bytes.
void BM_MallocFree(benchmark::State &AState) {
  const size_t n = static_cast<size_t>(AState.range(0));
  Measure(AState, [n] {
    auto *p = static_cast<uint8_t *>(malloc(n));
    p[0] = 1;
    benchmark::DoNotOptimize(p);
    free(p);
  });
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Arg(65536);

// Prints the runs as usual and keeps their times for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &ARuns) override {
    benchmark::ConsoleReporter::ReportRuns(ARuns);
    for (const Run &r : ARuns)
      if (r.run_type == Run::RT_Iteration) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

void PrintRatio(const TRatioReporter &AReporter, const std::string &APool, const std::string &APeer) {
  auto p = AReporter.Times.find(APool), q = AReporter.Times.find(APeer);
  if (p == AReporter.Times.end() || q == AReporter.Times.end() || q->second <= 0) return;
  std::printf("%-40s / %-32s = %.2f\n", APool.c_str(), APeer.c_str(), p->second / q->second);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime ratio, pool against its malloc/free peer:\n");
  PrintRatio(reporter, "BM_DefaultPoolBlock", "BM_MallocFreeBlockObject");
  for (const char *n : {"64", "4096", "65536"})
    PrintRatio(reporter, std::string("BM_DefaultPoolBlockWithBytes/") + n, std::string("BM_MallocFree/") + n);
  benchmark::Shutdown();
  return 0;
}
