#!/usr/bin/env bash
# The main job: builds the project, writes a demo recording of two cameras with krv1gen through the codec
# library, and reads it back: the descriptor, and each camera's samples unscrambled into their trees.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"

demo="$PWD/out/demo"
mkdir -p "$demo/system"
# Development keys of this machine: made once, never part of the sources.
if [ ! -f "$demo/keys/StreamKey.txt" ]; then
  build/tools/zrdtool/zrdtool keygen "$demo/keys"
fi
codec="$PWD/$(find build -name KorvaneVideoCodec.so -print -quit)"
printf 'vidc.KRV1=%s\n' "$codec" > "$demo/drivers32"
export KORVANE_KEY_DIR="$demo/keys" KORVANE_VFW_DRIVERS="$demo/drivers32" KORVANE_SYSTEM_DIR="$demo/system"

rm -rf "$demo/recording"
echo
echo "== Demo recording (krv1gen, H.264 frames through the codec's compress handler)"
build/tools/krv1gen/krv1gen --out "$demo/recording" --cameras 2 --seconds 3 --fps 10 --size 320x240 --codec h264 \
  | tee "$demo/files.txt"

echo
echo "== The multiple-export descriptor"
zrv=$(grep '\.zrv$' "$demo/files.txt" | head -n1)
build/tools/zrdtool/zrdtool json "$zrv"

echo
echo "== Samples of each camera, unscrambled with the stream key (frame bytes shortened)"
for avi in $(grep '\.avi$' "$demo/files.txt"); do
  echo "-- $avi ($(build/tools/zrdtool/zrdtool samples "$avi" | wc -l) samples); the first one:"
  build/tools/zrdtool/zrdtool samples "$avi" | head -n1 | sed -E 's/"[0-9a-f]{64,}"/"<frame bytes>"/g'
done
