#!/usr/bin/env bash
# A longer search with the fuzz programs: builds them (clang, libFuzzer, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs each for the time given, several at once, from its seed corpus and with its
# dictionary. What a run finds goes to out/fuzz/NAME/ (made anew each run): new inputs in corpus/, the input of a
# finding as crash-*, leak-*, timeout-* or oom-*, and the program's output in log.txt. A summary table ends the run.
#
#   scripts/fuzz.sh [--seconds N] [--jobs J] [NAME ...]
#
# NAME is a program's name without "fuzz_" (fuzz_calls_lists: calls_lists); none runs every program. --seconds
# is each program's time (default 1200, 20 minutes of one core); --jobs how many run at once (default: the cores).
# To keep what a run found, merge its corpus into the seeds:
#   build-fuzz/fuzz/AREA/fuzz_NAME -merge=1 fuzz/corpus/NAME out/fuzz/NAME/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=1200
jobs=$(nproc)
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) names+=("$1"); shift ;;
  esac
done

scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_COMPRESS=1 CCACHE_DEPEND=1
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BENCH=OFF \
  -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=address -DKORVANE_TEST_PCH=OFF \
  -DCMAKE_C_COMPILER=/usr/bin/clang-14 -DCMAKE_CXX_COMPILER=/usr/bin/clang++-14 >/dev/null
manifest=build-fuzz/fuzz-programs.txt

# The programs asked for, as manifest lines.
selected=()
while read -r name program max_len corpus dict; do
  [ -n "$name" ] || continue
  if [ ${#names[@]} -eq 0 ] || printf '%s\n' "${names[@]}" | grep -qx "$name"; then
    selected+=("$name $program $max_len $corpus ${dict:-}")
  fi
done <"$manifest"
if [ ${#selected[@]} -eq 0 ]; then
  echo "fuzz.sh: no such program: ${names[*]} (see $manifest)" >&2
  exit 2
fi
targets=()
for line in "${selected[@]}"; do targets+=("fuzz_${line%% *}"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_one() { # run_one NAME PROGRAM MAX_LEN CORPUS [DICT]
  local name=$1 program=$2 max_len=$3 corpus=$4 dict=${5:-} out=out/fuzz/$1
  rm -rf "$out"
  mkdir -p "$out/corpus"
  local args=("$out/corpus" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=60
              -rss_limit_mb=4096 -artifact_prefix="$out/" -print_final_stats=1)
  [ -n "$dict" ] && args+=(-dict="$dict")
  # A call fuzzer's input is a script: libFuzzer's slow growth of input lengths would keep it to a few calls
  # for most of a run.
  case "$name" in calls_*|frame_infos) args+=(-len_control=0) ;; esac
  local t0=$SECONDS
  set +e
  "$program" "${args[@]}" >"$out/log.txt" 2>&1
  local rc=$?
  set -e
  echo "$rc $((SECONDS - t0))" >"$out/result"
}
export -f run_one
export seconds

printf '%s\n' "${selected[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one $0 "$@"'

# The summary: time, inputs run, corpus before and after, findings.
printf '\n| Program | Seconds | Inputs run | Seeds | New inputs | Findings |\n|---|---|---|---|---|---|\n'
failed=0
for line in "${selected[@]}"; do
  read -r name program max_len corpus dict <<<"$line"
  out=out/fuzz/$name
  read -r rc took <"$out/result"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log.txt" | grep -o '[0-9]*$' | tail -1)
  seeds=$(find "$corpus" -type f | wc -l)
  new=$(find "$out/corpus" -type f | wc -l)
  findings=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  [ "$rc" -eq 0 ] || [ "$findings" -gt 0 ] || findings="exit $rc"
  [ "$findings" = 0 ] || failed=1
  printf '| %s | %s | %s | %s | %s | %s |\n' "$name" "$took" "${runs:-?}" "$seeds" "$new" "$findings"
done
exit $failed
