#!/usr/bin/env bash
# Opens the demo export in KorvaneViewer. On a desktop (DISPLAY set) the viewer stays until the user closes
# it; without a display it plays on a private X server started for the purpose until its time label reads
# 00:05, a picture of the window is saved, and the window is closed with its Exit button.
#
#   scripts/viewer_demo.sh BUILD_DIR OUT_DIR
#
# OUT_DIR is the demo's output (scripts/demo.sh): keys/, drivers32, system/ and recording/ with its ".zrv".
# The codec's branding goes to OUT_DIR/system/KorvaneCodecData.zre, the picture to OUT_DIR/viewer.png.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
out="$(cd "$2" && pwd)"
. "$(dirname "$0")/viewer_lib.sh"
viewer_programs viewer_demo "$build"
require_tools viewer_demo xdotool ffmpeg
zrv=$(find "$out/recording" -maxdepth 1 -name '*.zrv' 2> /dev/null | head -1)
[ -n "$zrv" ] || { echo "viewer_demo: no export in $out/recording; run scripts/demo.sh first" >&2; exit 1; }
[ -f "$out/keys/StreamKey.txt" ] || { echo "viewer_demo: no keys in $out/keys" >&2; exit 1; }

xvfb_pid= viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2> /dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb > /dev/null || { echo "viewer_demo: no display and no Xvfb" >&2; exit 1; }
  start_xvfb viewer_demo 1280x800x24 "$out/xvfb-display.txt" /dev/null
fi

# The viewer finds its codec through the drivers file and its name through the branding beside it; the
# demo's settings switch the tracker and the version-2.0 detectors on, so the tracker's marks and the traffic
# lane the recording carries show. They are written on the first run only: afterwards the file holds what the
# user chose in the viewer's menus, which a later run keeps.
run="$out/viewer-run"
mkdir -p "$run/bin/Data" "$run/config/Korvane/Codec" "$out/system"
cp "$viewer" "$run/bin/KorvaneViewer"
# The branding of each deliverable: the viewer's, beside the program, gives the company name and the window
# and tray icon. The codec draws the overlays with its own branding, which it reads from the system folder
# (KorvaneCodecData.zre, in place of the default branding beside the library): the same, and the stripes the
# traffic lanes are filled with.
le_hex() { # VALUE BYTES: the value little-endian as hex digits
  local i
  for ((i = 0; i < $2; i++)); do printf '%02x' $((($1 >> (8 * i)) & 255)); done
}
stripe_dds_hex() { # 40 x 40, A8R8G8B8: translucent yellow diagonal stripes on a clear ground
  local x y
  printf '44445320'; le_hex 124 4; le_hex $((0x1 | 0x2 | 0x4 | 0x8 | 0x1000)) 4; le_hex 40 4; le_hex 40 4
  le_hex 160 4; le_hex 0 4; le_hex 1 4; le_hex 0 44
  le_hex 32 4; le_hex $((0x41)) 4; le_hex 0 4; le_hex 32 4
  le_hex $((0x00FF0000)) 4; le_hex $((0x0000FF00)) 4; le_hex $((0x000000FF)) 4; le_hex $((0xFF000000)) 4
  le_hex $((0x1000)) 4; le_hex 0 16
  for ((y = 0; y < 40; y++)); do
    for ((x = 0; x < 40; x++)); do
      if ((((x + y) / 5) % 2 == 0)); then printf '00ffff90'; else printf '00000000'; fi
    done
  done
}
icon_hex() { # 16 x 16, 32 bits: a disc in the branding colour on a clear ground
  local x y
  le_hex 0 2; le_hex 1 2; le_hex 1 2
  le_hex 16 1; le_hex 16 1; le_hex 0 2; le_hex 1 2; le_hex 32 2; le_hex $((40 + 1024 + 64)) 4; le_hex 22 4
  le_hex 40 4; le_hex 16 4; le_hex 32 4; le_hex 1 2; le_hex 32 2; le_hex 0 24
  for ((y = 0; y < 16; y++)); do
    for ((x = 0; x < 16; x++)); do
      if (((2 * x - 15) * (2 * x - 15) + (2 * y - 15) * (2 * y - 15) <= 225)); then printf 'd0ae01ff'; else printf '00000000'; fi
    done
  done
  le_hex 0 64
}
picture_json() { # NAME EXTENSION HEX
  printf '{"name":"","type":"ZRData","value":[{"name":"CheckResOnReplace","type":"Boolean","value":false},'
  printf '{"name":"Name","type":"String","value":"%s"},{"name":"Extension","type":"Text","value":"%s"},' "$1" "$2"
  printf '{"name":"Data","type":"RawData","value":"%s"}]}' "$3"
}
branding_json() { # [STRIPES]: with any argument, the lane stripes too
  printf '[{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]},'
  printf '{"name":"Pictures","type":"ZRData","value":['
  picture_json CompanyIcon .ico "$(icon_hex)"
  if [ $# -gt 0 ]; then
    printf ','
    picture_json TrafficStripePattern .dds "$(stripe_dds_hex)"
  fi
  printf ']}]\n'
}
branding_json > "$run/branding.json"
"$zrdtool" build --encrypted --key "$out/keys" "$run/branding.json" "$run/bin/Data/ClientData.zre"
branding_json stripes > "$run/codec-branding.json"
"$zrdtool" build --encrypted --key "$out/keys" "$run/codec-branding.json" "$out/system/KorvaneCodecData.zre"
printf 'vidc.KRV1=%s\nKorvaneVideoCodec.so=%s\n' "$codec" "$codec" > "$run/drivers32"
settings="$run/config/Korvane/Codec/KorvaneVideoCodecSettings.zrd"
[ -f "$settings" ] || "$krv1gen" --detector-states "$settings" --analytics second > /dev/null
export KORVANE_KEY_DIR="$out/keys" KORVANE_VFW_DRIVERS="$run/drivers32" KORVANE_SYSTEM_DIR="$out/system"
export XDG_CONFIG_HOME="$run/config" KORVANE_AUDIO_SINK="${KORVANE_AUDIO_SINK:-fakesink}" QT_QPA_PLATFORM=xcb

if [ -z "$xvfb_pid" ]; then
  # A real display: the viewer is the user's until they close it.
  echo "viewer_demo: playing $zrv in KorvaneViewer (close its window to end)"
  "$run/bin/KorvaneViewer" "$zrv"
  exit
fi
# The debug output says when the picture is five seconds in (each wait is for a state, so a busy machine
# only takes longer).
KORVANE_DEBUG=1 "$run/bin/KorvaneViewer" "$zrv" > "$run/viewer.log" 2>&1 &
viewer_pid=$!
win=
wait_until 60 eval 'win=$(find_windows --onlyvisible --name "^Korvane Viewer$" | head -1); [ -n "$win" ]' || true
[ -n "$win" ] || { echo "viewer_demo: the viewer window did not appear (see $run/viewer.log)" >&2; exit 1; }
five_seconds_in() { grep -q "KorvaneViewer: time 00:0[5-9] " "$run/viewer.log"; }
wait_until 60 five_seconds_in || { echo "viewer_demo: the viewer did not play (see $run/viewer.log)" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 "$out/viewer.png"
# Exit is the footer's right-most button.
xdotool mousemove --sync $((X + WIDTH - 24)) $((Y + HEIGHT - 25)) click 1
viewer_ended() { ! kill -0 "$viewer_pid" 2> /dev/null; }
if ! wait_until 60 viewer_ended; then
  echo "viewer_demo: the viewer did not close" >&2
  exit 1
fi
wait "$viewer_pid" || { echo "viewer_demo: the viewer ended with an error (see $run/viewer.log)" >&2; viewer_pid=; exit 1; }
viewer_pid=
echo "viewer_demo: $out/viewer.png"
