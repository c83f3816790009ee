#!/usr/bin/env bash
# The circle listing finds what it is for, on small planted trees: two sources calling each other form a circle
# and a third that only calls one of them stays out of it (object mode, from compiled objects laid out as a
# build without batches lays them out); two units whose files include each other form an include circle, and
# a unit that includes one of them one-way stays out.
set -euo pipefail
src=$1
python=${2:-python3}
cxx=${3:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Object mode: build/analytics/CMakeFiles/kv_demo.dir/A.cpp.o and so on.
objdir="$work/build/analytics/CMakeFiles/kv_demo.dir"
mkdir -p "$objdir" "$work/src"
cat >"$work/src/A.cpp" <<'C'
int B(int);
int A(int x) { return x > 0 ? B(x - 1) : 0; }
C
cat >"$work/src/B.cpp" <<'C'
int A(int);
int B(int x) { return x > 0 ? A(x - 1) : 1; }
C
cat >"$work/src/C.cpp" <<'C'
int A(int);
int C(int x) { return A(x); }
C
for f in A B C; do "$cxx" -c -o "$objdir/$f.cpp.o" "$work/src/$f.cpp"; done
out=$("$python" "$src/scripts/call_circles.py" "$work/build" --edges)
grep -qx '2 files: analytics/A.cpp analytics/B.cpp' <<<"$out" || { echo "FAIL: no A-B circle:"; echo "$out"; exit 1; }
grep -q 'analytics/A.cpp -> analytics/B.cpp: B(int)' <<<"$out" || { echo "FAIL: the call is not named:"; echo "$out"; exit 1; }
if grep -q 'C.cpp' <<<"$out"; then echo "FAIL: a one-way caller is in a circle:"; echo "$out"; exit 1; fi
echo "ok: object mode"

rc=0
"$python" "$src/scripts/call_circles.py" "$work/nothing" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || { echo "FAIL: a folder without objects gave exit $rc, expected 2"; exit 1; }

# Include mode reads the tree the script stands in.
mkdir -p "$work/tree/scripts" "$work/tree/overlay"
cp "$src/scripts/call_circles.py" "$work/tree/scripts/"
printf '#pragma once\n#include "overlay/Q.h"\n' >"$work/tree/overlay/P.h"
printf '#pragma once\n' >"$work/tree/overlay/Q.h"
printf '#include "overlay/Q.h"\n#include "overlay/P.h"\n' >"$work/tree/overlay/Q.cpp"
printf '#pragma once\n#include "overlay/P.h"\n' >"$work/tree/overlay/R.h"
out=$("$python" "$work/tree/scripts/call_circles.py" --includes)
[ "$out" = '2 units: overlay/P overlay/Q' ] || { echo "FAIL: include circles:"; echo "$out"; exit 1; }
rm "$work/tree/overlay/Q.cpp"
out=$("$python" "$work/tree/scripts/call_circles.py" --includes)
[ -z "$out" ] || { echo "FAIL: a one-way include listed:"; echo "$out"; exit 1; }
echo "ok: include mode"
