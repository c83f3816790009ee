#!/usr/bin/env bash
# The main job: builds the project and shows what it has.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"
echo
echo "Built programs and libraries:"
find build -maxdepth 3 -type f \( -perm -u+x -o -name '*.so' \) ! -path '*/CMakeFiles/*' | sort
