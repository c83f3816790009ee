#!/usr/bin/env bash
# The demo of the main job on a built tree: it must end with status 0 and show the descriptor and the
# samples of every camera, both on a fresh output folder and again on one that already holds its keys.
# With VIEWER_SCRIPT (scripts/viewer_demo.sh) the main job's viewer step follows each run, headless, in the
# same output folder: it must play the export and save its picture the second time as the first, a picture
# that shows each camera's clock and its lane's stripes.
#
#   demo_test.sh DEMO_SCRIPT BUILD_DIR WORK_DIR [VIEWER_SCRIPT]
set -uo pipefail
demo_script=$1 build=$2 work=$3 viewer_script=${4:-}
shot="$(cd "$(dirname "$0")" && pwd)/viewer_shot.py"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check_run() {
  local what=$1 out="$work/$1.txt" status
  "$demo_script" "$build" "$work/demo" > "$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$what: the demo ended with status $status"
  grep -q '"FileName"' "$out" || fail "$what: no descriptor in the output"
  # krv1gen writes one camera file per camera, named from 1; the demo asks for 2 cameras of 20 s at 10 fps,
  # so 200 samples each, and each camera's first sample names its own camera.
  local n
  for n in 1 2; do
    grep -qE "^-- .*/recording/camera$n\.avi \(200 samples\); the first one:\$" "$out" ||
      fail "$what: no 200-sample heading for camera $n"
    grep -A1 -E "^-- .*/camera$n\.avi " "$out" | grep -qF "\"name\":\"CameraName\",\"type\":\"Text\",\"value\":\"Camera $n\"" ||
      fail "$what: the first sample of camera $n does not name \"Camera $n\""
  done
  if [ "$failures" -gt 0 ]; then
    echo "--- output of the $what run:" >&2
    cut -c1-300 "$out" >&2
  fi
}

# check_picture WHAT PNG: what the saved window shows of each camera: the clock the recording carries, readable
# clear of the codec's overlays, and the lane filled with the stripes of the codec's own branding (measured: a
# few hundred luma steps across it with the stripes, about ten where a plain fill is crossed by a path).
check_picture() {
  local what=$1 png=$2 raw="$work/$1-viewer.raw" pw ph c0 c1 s0 s1
  # The PNG's width and height, from its header.
  read -r pw ph < <(python3 -c 'import struct, sys; print(*struct.unpack(">II", open(sys.argv[1], "rb").read(24)[16:24]))' "$png")
  ffmpeg -loglevel error -y -i "$png" -f rawvideo -pix_fmt rgb24 "$raw" < /dev/null ||
    { fail "$what: the picture of the window does not read"; return; }
  read -r c0 c1 _ < <(python3 "$shot" "$pw" "$ph" look "$raw" 320 240)
  [ "${c0:--1}" -ge 0 ] && [ "${c1:--1}" -ge 0 ] ||
    fail "$what: the recording's clock does not read in both cameras (tenths: ${c0:-none} ${c1:-none})"
  read -r s0 s1 < <(python3 "$shot" "$pw" "$ph" lane "$raw")
  [ "${s0:-0}" -ge 100 ] && [ "${s1:-0}" -ge 100 ] ||
    fail "$what: the lane shows no stripes (luma steps across it: ${s0:-none} ${s1:-none})"
  rm -f "$raw"
}

# check_viewer WHAT: the viewer step on the demo's output, without a display as on a server.
check_viewer() {
  [ -n "$viewer_script" ] || return 0
  local what=$1 out="$work/$1-viewer.txt" status before=$failures
  rm -f "$work/demo/viewer.png"
  env -u DISPLAY "$viewer_script" "$build" "$work/demo" > "$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$what: the viewer step ended with status $status"
  [ -s "$work/demo/viewer.png" ] || fail "$what: the viewer step saved no picture of the window"
  [ -s "$work/demo/viewer.png" ] && check_picture "$what" "$work/demo/viewer.png"
  # The codec draws with the branding it reads from the system folder, not with the viewer's.
  local codec_data
  codec_data=$("$build/tools/zrdtool/zrdtool" json --encrypted --key "$work/demo/keys" \
    "$work/demo/system/KorvaneCodecData.zre" 2>&1)
  grep -qF '"value": "TrafficStripePattern"' <<< "$codec_data" ||
    fail "$what: the codec's data file in the system folder holds no lane stripes: $(head -c 300 <<< "$codec_data")"
  if [ "$failures" -gt "$before" ]; then
    echo "--- output of the $what viewer step:" >&2
    cat "$out" >&2
  fi
}

check_run fresh
check_viewer fresh
[ -f "$work/demo/keys/StreamKey.txt" ] || fail "no stream key was made"
key_before=$(cat "$work/demo/keys/StreamKey.txt" 2>/dev/null)
check_run again
check_viewer again
[ "$(cat "$work/demo/keys/StreamKey.txt" 2>/dev/null)" = "$key_before" ] || fail "the second run replaced the keys"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "demo: status 0, both cameras shown, twice${viewer_script:+, and the viewer step played both times}"
