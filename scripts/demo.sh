#!/usr/bin/env bash
# The demo part of the main job, on an existing build: writes a recording of two cameras with krv1gen
# through the codec library and reads it back: the descriptor, and each camera's samples unscrambled into
# their trees.
#
#   scripts/demo.sh BUILD_DIR [OUT_DIR]     (OUT_DIR defaults to out/demo in the clone)
#
# The development keys are made once in OUT_DIR/keys and kept; the recording is written anew each time.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
demo="${2:-$root/out/demo}"
mkdir -p "$demo/system"
demo="$(cd "$demo" && pwd)"
zrdtool="$build/tools/zrdtool/zrdtool"
krv1gen="$build/tools/krv1gen/krv1gen"
codec="$build/lib/KorvaneVideoCodec.so"
for f in "$zrdtool" "$krv1gen" "$codec"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing; build the tree first" >&2
    exit 1
  fi
done

# Development keys of this machine: made once, never part of the sources.
if [ ! -f "$demo/keys/StreamKey.txt" ]; then
  "$zrdtool" keygen "$demo/keys"
fi
printf 'vidc.KRV1=%s\n' "$codec" > "$demo/drivers32"
export KORVANE_KEY_DIR="$demo/keys" KORVANE_VFW_DRIVERS="$demo/drivers32" KORVANE_SYSTEM_DIR="$demo/system"

rm -rf "$demo/recording" "$demo/samples"
mkdir -p "$demo/samples"
# Besides the tracker's records, every frame carries a traffic lane along the lower part of the picture, under
# the detector ID krv1gen gives that class, so the viewer demo shows the lane, filled with the stripes of the
# codec's branding (scripts/viewer_demo.sh writes it into the system folder).
cat > "$demo/lane.json" << 'JSON'
[{"name": "{5EC02000-0000-4000-8000-6C098459F042}", "type": "ZRData", "value": [
  {"name": "Class", "type": "String", "value": "AlarmDetectorLane"},
  {"name": "Empty", "type": "Boolean", "value": false},
  {"name": "DisplayName", "type": "Text", "value": "Lane"},
  {"name": "Data", "type": "ZRData", "value": [
    {"name": "Version", "type": "Integer", "value": 131072},
    {"name": "AlarmPercent", "type": "Double", "value": 0},
    {"name": "Masks", "type": "ZRData", "value": [
      {"name": "", "type": "Array", "value": {"element": "Int16",
        "items": [500, 5300, 9500, 5300, 9500, 7000, 500, 7000]}}]}]}]}]
JSON
echo
echo "== Demo recording (krv1gen, H.264 frames through the codec's compress handler)"
"$krv1gen" --out "$demo/recording" --cameras 2 --seconds 20 --fps 10 --size 320x240 --codec h264 \
  --records "$demo/lane.json" | tee "$demo/files.txt"

echo
echo "== The multiple-export descriptor"
zrv=$(grep -m1 '\.zrv$' "$demo/files.txt")
"$zrdtool" json "$zrv"

echo
echo "== Samples of each camera, unscrambled with the stream key (frame bytes shortened)"
# Each camera's samples go to a file first: reading only the first line from a pipe would stop the writer
# with SIGPIPE, which pipefail turns into the status of the whole job.
mapfile -t avis < <(grep '\.avi$' "$demo/files.txt")
if [ ${#avis[@]} -eq 0 ]; then
  echo "demo: krv1gen wrote no camera file" >&2
  exit 1
fi
for avi in "${avis[@]}"; do
  samples="$demo/samples/$(basename "$avi" .avi).jsonl"
  "$zrdtool" samples "$avi" > "$samples"
  echo "-- $avi ($(wc -l < "$samples") samples); the first one:"
  sed -n -E '1{s/"[0-9a-f]{64,}"/"<frame bytes>"/g;p;q}' "$samples"
done
