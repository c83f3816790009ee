#!/usr/bin/env bash
# The main job: builds the project, writes the demo export (scripts/demo.sh: two cameras written with krv1gen
# through the codec library, and read back), then plays it in KorvaneViewer (scripts/viewer_demo.sh): on the
# desktop when there is a display, otherwise headless on a private X server, saving out/demo/viewer.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The compiler cache lives outside the clone, so that deleting or re-cloning the tree keeps it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"
scripts/demo.sh build
scripts/viewer_demo.sh build out/demo
