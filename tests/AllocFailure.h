// Failing allocations on purpose: the calling thread's Nth allocation from a given moment fails, so a test can
// walk an operation through every allocation it makes (N = 1, 2, ... until the operation completes) and check
// after each failure that the object is as it was. operator new throws std::bad_alloc in every test program;
// malloc, calloc and realloc return null in the builds without a sanitizer (a sanitizer owns those entry
// points); a failed one sets errno to ENOMEM as the C library does. What the C library and the loader allocate
// for themselves (a thread-local's destructor record, a thread's thread-local storage), and what a library's
// static initialisers allocate while dlopen loads it, is neither counted nor failed, as nothing of ours could
// answer it. Other threads are never affected. Under AddressSanitizer the
// program's exit check reports anything a failed run leaked.
#pragma once
#include <gtest/gtest.h>

#include "tests/AllocFailureCore.h"

#include <cstdint>
#include <exception>
#include <string>

namespace test_support {

// Runs AStep(N) for N = 1, 2, ...; AStep prepares, arms a TFailNthAllocation(N) around the operation alone and
// checks, and answers whether the armed allocation was reached. The loop ends with the first run that never
// reached it (the operation then made fewer than N allocations) and returns the number of runs that failed an
// allocation. A fatal failure inside a step ends the loop at once.
template <class TStep> uint64_t ForEachAllocationFailure(TStep &&AStep, uint64_t ALimit = 100000) {
  for (uint64_t n = 1; n <= ALimit; ++n) {
    const bool hit = AStep(n);
    if (::testing::Test::HasFatalFailure()) return n;
    if (!hit) return n - 1;
  }
  ADD_FAILURE() << "the operation still allocates after " << ALimit << " failed allocations";
  return ALimit;
}

// The common case: AOperation runs on one object with its Nth allocation failing, N = 1, 2, ... A run that
// raises after the failed allocation must leave the object as it was: AUnchanged() checks it (with gtest
// assertions) and the next run goes on on the same object. A run that completes ends the loop, whether or not
// it met the failure (an operation that absorbs a failure and completes cannot be run again on the changed
// object; walk such an operation with ForEachAllocationFailure and a fresh object per run). A run that raises
// without meeting a failed allocation is a fault of its own and is reported. Returns the failed runs.
template <class TOperation, class TUnchanged>
uint64_t ExpectFailedAllocationsChangeNothing(TOperation &&AOperation, TUnchanged &&AUnchanged,
                                              uint64_t ALimit = 100000) {
  uint64_t failures = 0;
  for (uint64_t n = 1; n <= ALimit; ++n) {
    bool raised = false, hit = false;
    std::string what;
    {
      TFailNthAllocation f(n);
      try {
        AOperation();
      } catch (const std::exception &e) {
        raised = true;
        what = e.what();
      } catch (...) {
        raised = true;
        what = "(not a standard exception)";
      }
      hit = f.Hit();
    }
    if (!raised) return failures;
    if (!hit) {
      ADD_FAILURE() << "raised without a failed allocation, at N = " << n << ": " << what;
      return failures;
    }
    ++failures;
    AUnchanged();
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
      ADD_FAILURE() << "after the failure of allocation " << n << " (" << what << ")";
      return failures;
    }
  }
  ADD_FAILURE() << "the operation still allocates after " << ALimit << " failed allocations";
  return failures;
}

} // namespace test_support
