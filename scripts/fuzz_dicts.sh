#!/usr/bin/env bash
# Writes the fuzz programs' libFuzzer dictionaries (fuzz/dict/KIND.dict) with a built fuzzdict; with --check,
# compares them with what it writes instead, and fails when one differs (a class or key added to the code).
#
#   scripts/fuzz_dicts.sh [--check] FUZZDICT     (FUZZDICT: e.g. build/tools/fuzzdict/fuzzdict)
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 [--check] FUZZDICT (the built tools/fuzzdict program)" >&2
  exit 2
fi
program=$1
dir="$(cd "$(dirname "$0")/.." && pwd)/fuzz/dict"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for kind in records settings viewer layer; do
  "$program" "$kind" > "$tmp/$kind.dict"
  if [ $check = 1 ]; then
    if ! cmp -s "$tmp/$kind.dict" "$dir/$kind.dict"; then
      echo "fuzz/dict/$kind.dict is not what fuzzdict writes now; write it again with: scripts/fuzz_dicts.sh $program" >&2
      diff "$dir/$kind.dict" "$tmp/$kind.dict" | head -20 >&2 || true
      status=1
    fi
  else
    cp "$tmp/$kind.dict" "$dir/$kind.dict"
  fi
done
exit $status
