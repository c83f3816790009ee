// Failing allocations on purpose, without GoogleTest: the calling thread's Nth allocation from a given moment
// fails. The test programs and the call fuzzers share it; tests/AllocFailure.h adds the loops the tests use, and
// tests/AllocFailure.cpp replaces the allocation functions (see there for what is counted and failed).
#pragma once
#include <cstdint>

namespace test_support {

namespace alloc_failure {
// The calling thread's armed countdown (0: disarmed), its count of allocations since arming, and whether the
// armed allocation was reached. Defined with the replaced allocation functions (tests/AllocFailure.cpp).
struct TThreadState {
  uint64_t Countdown;
  uint64_t Allocations;
  bool Hit;
};
TThreadState &State();
// Whether this build fails malloc, calloc and realloc as well as operator new.
bool FailsMalloc();
} // namespace alloc_failure

// While it lives, the calling thread's ANth allocation fails (1 is the next one); later ones succeed again.
class TFailNthAllocation {
public:
  explicit TFailNthAllocation(uint64_t AN) {
    auto &s = alloc_failure::State();
    s.Allocations = 0;
    s.Hit = false;
    s.Countdown = AN;
  }
  ~TFailNthAllocation() { Disarm(); }
  TFailNthAllocation(const TFailNthAllocation &) = delete;
  TFailNthAllocation &operator=(const TFailNthAllocation &) = delete;
  // Stops failing and counting (checks after the operation then allocate freely).
  void Disarm() { alloc_failure::State().Countdown = 0; }
  // Whether the armed allocation was reached (and failed).
  bool Hit() const { return alloc_failure::State().Hit; }
  // Allocations made on this thread since arming, the failed one included.
  uint64_t Allocations() const { return alloc_failure::State().Allocations; }
};

} // namespace test_support
