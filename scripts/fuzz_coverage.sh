#!/usr/bin/env bash
# The reach of the fuzz programs: for each library unit (a header under platform/, lists/, runtime/, video/,
# display/, overlay/, analytics/, codec/ or viewer/ and the sources that define what it declares), the public
# functions the header declares that no fuzz program's corpus replay executes, then a figure per folder: public
# functions reached / public functions.
#
#   scripts/fuzz_coverage.sh [--check | --prune-debt] [BUILD_DIR]      (BUILD_DIR: build-asan)
#
# How it is measured: the tree is built by clang with source-based coverage (-DKORVANE_COVERAGE=ON beside
# -DKORVANE_FUZZ=ON, as scripts/test.sh configures build-asan/), and its fuzz.* tests replay every corpus,
# each writing the counts of every module it ran into BUILD_DIR/fuzz-profiles/. This script merges them with
# llvm-profdata; a function is reached when its entry count is above zero. The public functions come from clang
# itself: libclang parses the headers with the tree's flags and lists the free functions of external linkage and
# the public member functions of public classes, leaving out pure virtual, deleted and defaulted ones; each is
# matched to the profile by its linker names (a template by its qualified name, any instance counting).
# scripts/fuzz_coverage.py explains the details.
#
# --check (the test fuzz.coverage) fails when a public function is neither reached nor listed in
# fuzz/coverage-exceptions.txt (functions no fuzz program is to drive, each with its reason) or in
# fuzz/coverage-debt.txt (functions not driven yet, the debt still open), when an exception is reached and when
# a line names no public function; it asks for the reached lines of the debt to be dropped (without failing: the
# programs that call on two threads reach a few functions in some runs only). --prune-debt drops them.
#
# Line and region figures of the same profile: llvm-cov-14 report with each program as an -object, and
# -instr-profile BUILD_DIR/fuzz-profiles/merged.profdata (see the README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=()
case "${1:-}" in
  --check|--prune-debt) mode=("$1"); shift ;;
esac
build=$(cd "${1:-$root/build-asan}" && pwd)
profiles=$build/fuzz-profiles
shopt -s nullglob
raw=("$profiles"/*.profraw)
if [ ${#raw[@]} -eq 0 ]; then
  echo "fuzz_coverage: no counts in $profiles: build $build with -DKORVANE_COVERAGE=ON and run its replays" \
    "(ctest --test-dir $build -L fuzz -R '^fuzz\\.')" >&2
  exit 1
fi
llvm-profdata-14 merge -sparse -o "$profiles/merged.profdata" "${raw[@]}"
exec /usr/bin/python3 "$root/scripts/fuzz_coverage.py" "$build" "$profiles/merged.profdata" "${mode[@]}"
