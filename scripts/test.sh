#!/usr/bin/env bash
# Builds everything and runs every test: the release build's suites; the fuzz programs (clang, libFuzzer)
# replaying their corpora beside the memory-heavy suites under AddressSanitizer+UndefinedBehaviorSanitizer;
# the threaded suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

# The cores this process may use (nproc follows its affinity).
JOBS=$(nproc)
# One compiler cache for every clone of the tree: it lives outside the clone, paths under the clone's root are
# taken relative to it and the build folder's name is not hashed, so a new clone in another folder finds what
# an earlier one compiled. The precompiled test headers need the sloppiness settings to be cached at all.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-ccache}"
# Depend mode takes the headers from the compiler's dependency output instead of running the preprocessor once
# more for every file the cache does not hold.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_COMPRESS=1 CCACHE_DEPEND=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# Every test program runs its tests in a shuffled order, one seed for the whole run, so that a test that passes
# only after another has run shows here; KORVANE_TEST_SEED=N replays the order of an earlier run.
seed="${KORVANE_TEST_SEED:-$((RANDOM % 99999 + 1))}"
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed"
echo "Test order seed: $seed (replay with KORVANE_TEST_SEED=$seed scripts/test.sh)"
trap 'rc=$?; [ $rc -eq 0 ] || echo "Failed with test order seed $seed (KORVANE_TEST_SEED=$seed replays it)"' EXIT

start=$SECONDS
step() { printf '\n== %s (at %d s)\n' "$*" $((SECONDS - start)); }

# A tree configured with another compiler than the one asked for is made anew (cmake cannot switch).
fresh_tree() { # fresh_tree DIR COMPILER
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$2\$" "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF)

step "Layer order (scripts/layers.conf)"
python3 scripts/check_layers.py
step "Locks left by scope guards (scripts/locks.conf)"
python3 scripts/check_locks.py

step "Release build (build/)"
fresh_tree build /usr/bin/c++
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=/usr/bin/c++ -DCMAKE_C_COMPILER=/usr/bin/cc >/dev/null
# Before the long compile: no batched source may hold a using-directive at file scope.
/usr/bin/python3 scripts/check_unity.py build
cmake --build build -j"$JOBS"
step "Release suites"
ctest --test-dir build -j"$JOBS" --output-on-failure

# clang with libFuzzer: the fuzz programs build as the README's fuzzing section builds them, and each replays
# its seed corpus as a test. The libraries and the fuzz programs carry clang's source-based coverage, so that
# fuzz.coverage can tell which public functions no replay executes (scripts/fuzz_coverage.sh).
# The test programs' own sources are compiled without optimisation here (the libraries keep -O1): their tables
# and failure loops compile in a half to two thirds of the time and run about as fast. The ThreadSanitizer tree
# keeps -Og, as its lock-diagnostics tests read the callers' names from the stack.
step "AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer: fuzz programs and memory-heavy suites (build-asan/)"
fresh_tree build-asan /usr/bin/clang++-14
cmake -S . -B build-asan -G Ninja "${sanitizer_flags[@]}" -DKORVANE_SANITIZE=address -DKORVANE_FUZZ=ON \
  -DKORVANE_COVERAGE=ON -DKORVANE_TEST_PCH=OFF -DKORVANE_TEST_OPT=-O0 \
  -DCMAKE_C_COMPILER=/usr/bin/clang-14 -DCMAKE_CXX_COMPILER=/usr/bin/clang++-14 \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build build-asan -j"$JOBS" --target fuzz_replays asan_tests
step "AddressSanitizer suites and fuzz replays"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$JOBS" -L "fuzz|asan" --output-on-failure

step "ThreadSanitizer: threaded suites (build-tsan/)"
fresh_tree build-tsan /usr/bin/c++
cmake -S . -B build-tsan -G Ninja "${sanitizer_flags[@]}" -DKORVANE_SANITIZE=thread -DKORVANE_TEST_OPT=-Og \
  -DCMAKE_CXX_COMPILER=/usr/bin/c++ -DCMAKE_C_COMPILER=/usr/bin/cc \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build build-tsan -j"$JOBS" --target tsan_tests
step "ThreadSanitizer suites"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$JOBS" -L tsan --output-on-failure

step "All tests passed"
