#!/usr/bin/env bash
# The layering check catches what it is for: in a small tree with the real layer file, a clean tree passes, and
# each planted upward include and each use of the software device's internals from the display layer or above
# fails with its own line, while the open layer (tools, tests) may use everything.
set -euo pipefail
src=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/platform/d3d9" "$work/runtime" "$work/display" "$work/codec/ui" "$work/viewer" \
  "$work/tools" "$work/tests"
cp "$src/scripts/check_layers.py" "$src/scripts/layers.conf" "$work/scripts/"
cat >"$work/platform/d3d9/D3D9.h" <<'H'
#pragma once
H
cat >"$work/platform/d3d9/D3D9Pool.h" <<'H'
namespace SoftD3D9 { struct TRenderPool {}; }
H
cat >"$work/runtime/Base.h" <<'H'
#include "platform/d3d9/D3D9.h"
H
cat >"$work/display/Draw.cpp" <<'H'
#include "runtime/Base.h"
#include "platform/d3d9/D3D9.h"
H
cat >"$work/codec/ui/Form.h" <<'H'
#include "display/Draw.h"
H
cat >"$work/tools/Tool.cpp" <<'H'
#include "codec/ui/Form.h"
#include "tests/Helper.h"
#include "platform/d3d9/D3D9Pool.h"
// SoftD3D9::TRenderPool is fine in a tool
H
cat >"$work/tests/Helper.h" <<'H'
#include "viewer/Main.h"
H
cat >"$work/viewer/Main.cpp" <<'H'
#include "codec/ui/Form.h"
H

check() { "$python" "$work/scripts/check_layers.py" "$work" 2>&1; }

out=$(check) || { echo "FAIL: the clean tree was refused:"; echo "$out"; exit 1; }

# expect_offence FILE LINE TEXT: the planted line makes the check fail and names FILE with TEXT
expect_offence() {
  local file=$1 line=$2 text=$3 rc=0
  cp "$work/$file" "$work/$file.keep"
  printf '%s\n' "$line" >>"$work/$file"
  out=$(check) || rc=$?
  mv "$work/$file.keep" "$work/$file"
  if [ "$rc" -ne 1 ]; then echo "FAIL: '$line' in $file: exit $rc, expected 1"; echo "$out"; exit 1; fi
  if ! grep -q "^$file:[0-9]*: .*$text" <<<"$out"; then
    echo "FAIL: '$line' in $file: no line naming '$text'"; echo "$out"; exit 1
  fi
  echo "ok: $file refused '$line'"
}
expect_offence runtime/Base.h '#include "display/Draw.h"' 'includes display/Draw.h'
expect_offence platform/d3d9/D3D9.h '#include "runtime/Base.h"' 'includes runtime/Base.h'
expect_offence display/Draw.cpp '#include "codec/ui/Form.h"' 'includes codec/ui/Form.h'
expect_offence codec/ui/Form.h '#include "viewer/Main.h"' 'includes viewer/Main.h'
expect_offence display/Draw.cpp '#include "platform/d3d9/D3D9Pool.h"' 'internal header of platform/d3d9'
expect_offence viewer/Main.cpp 'void f() { SoftD3D9::TRenderPool p; }' 'uses SoftD3D9::'
echo "all planted offences refused"
