#!/usr/bin/env bash
# The main job: builds the project, then runs the demo (scripts/demo.sh): a recording of two cameras written
# with krv1gen through the codec library and read back, the descriptor and each camera's samples unscrambled
# into their trees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The compiler cache lives outside the clone, so that deleting or re-cloning the tree keeps it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"
scripts/demo.sh build
