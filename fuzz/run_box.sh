#!/usr/bin/env bash
# One short fuzzing run of a libFuzzer program, as the test command runs it: a fixed number of inputs with a fixed
# seed, starting from the seed corpus, so the run is the same on every machine however busy it is. What it
# finds stays in the scratch folder (made anew each run): the new inputs, and the input of a finding.
#   run_box.sh PROGRAM CORPUS SCRATCH RUNS MAX_LEN [DICT]
set -euo pipefail
program=$1 corpus=$2 scratch=$3 runs=$4 max_len=$5 dict=${6:-}
rm -rf "$scratch"
mkdir -p "$scratch/new"
args=("$scratch/new" "$corpus" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=60 -rss_limit_mb=4096
      -artifact_prefix="$scratch/" -print_final_stats=1)
[ -n "$dict" ] && args+=(-dict="$dict")
exec "$program" "${args[@]}"
