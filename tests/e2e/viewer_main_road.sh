#!/usr/bin/env bash
# The viewer as a user drives it, on a private X server: a two-camera export written by krv1gen plays in
# both panels with the tracker's marks and the captions; the wheel zooms one panel; the codec menu's
# "Hide Label" removes that panel's caption; pause, step, seek and rate act on both panels; the end of the
# recordings rewinds and stops them; Exit leaves with status 0 and the codec's settings keep the tracker.
# Checks read screenshots (ffmpeg x11grab, raw RGB) and the viewer's debug output.
#
#   viewer_main_road.sh BUILD_DIR WORK_DIR
set -uo pipefail
build=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
note() { echo "-- $*"; }

for tool in Xvfb xdotool ffmpeg python3; do
  if ! command -v "$tool" > /dev/null; then
    echo "viewer_main_road: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
viewer_bin="$build/viewer/KorvaneViewer"
zrdtool="$build/tools/zrdtool/zrdtool"
krv1gen="$build/tools/krv1gen/krv1gen"
codec="$build/lib/KorvaneVideoCodec.so"
for f in "$viewer_bin" "$zrdtool" "$krv1gen" "$codec"; do
  [ -f "$f" ] || { echo "viewer_main_road: $f is missing; build the tree first" >&2; exit 1; }
done

# ---- A private X server (Xvfb picks the display number).
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3> "$work/display.txt" 2> "$work/xvfb.log" &
xvfb_pid=$!
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2> /dev/null
  kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$work/display.txt" ] && break
  sleep 0.1
done
[ -s "$work/display.txt" ] || { echo "viewer_main_road: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display.txt")"

# ---- Keys, branding, drivers file, settings and the recording.
"$zrdtool" keygen "$work/keys" > /dev/null || exit 1
mkdir -p "$work/bin/Data" "$work/system" "$work/cfg/Korvane/Codec"
cp "$viewer_bin" "$work/bin/KorvaneViewer"
cat > "$work/branding.json" << 'JSON'
[{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]}]
JSON
"$zrdtool" build --encrypted --key "$work/keys" "$work/branding.json" "$work/bin/Data/ClientData.zre" || exit 1
printf 'vidc.KRV1=%s\nKorvaneVideoCodec.so=%s\n' "$codec" "$codec" > "$work/drivers32"
printf '[Experimental]\nShowStepControls=1\n' > "$work/cfg/Korvane/KorvaneViewer.ini"
export KORVANE_KEY_DIR="$work/keys" KORVANE_VFW_DRIVERS="$work/drivers32" KORVANE_SYSTEM_DIR="$work/system"
export XDG_CONFIG_HOME="$work/cfg" KORVANE_AUDIO_SINK=fakesink KORVANE_DEBUG=1 GST_REGISTRY="$work/gst-registry.bin"
settings="$work/cfg/Korvane/Codec/KorvaneVideoCodecSettings.zrd"
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 20 --fps 10 --size 320x240 --objects 1 \
  --detector-states "$settings" > "$work/files.txt" || exit 1
zrv=$(grep -m1 '\.zrv$' "$work/files.txt")
[ -n "$zrv" ] || { echo "viewer_main_road: krv1gen wrote no descriptor" >&2; exit 1; }

# ---- Screenshot analysis: raw RGB frames of the window, regions in window pixels.
cat > "$work/shot.py" << 'PY'
import sys
def load(path, w, h):
    data = open(path, 'rb').read()
    assert len(data) >= w * h * 3, "short screenshot"
    return data
def region(data, w, x0, y0, x1, y1):
    for y in range(int(y0), int(y1)):
        row = y * w * 3
        for x in range(int(x0), int(x1)):
            i = row + x * 3
            yield data[i], data[i + 1], data[i + 2]
def cells(w, h):
    # Two cameras side by side fitted 100 : 37 into the video area above the 6-pixel progress bar and the
    # 50-pixel footer.
    ph = h - 56
    vw = min(w, ph * 100 / 37); vh = vw * 37 / 100
    left = (w - vw) / 2; top = (ph - vh) / 2
    return [(left, top, left + vw / 2, top + vh), (left + vw / 2, top, left + vw, top + vh)]
def main():
    cmd, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    a = sys.argv[4:]
    cs = cells(w, h)
    if cmd == 'cell':  # cell N x|y|w|h: a point or size of cell N
        c = cs[int(a[0])]
        cx, cy = (c[0] + c[2]) / 2, (c[1] + c[3]) / 2
        print(int({'cx': cx, 'cy': cy, 'left': c[0], 'bottom': c[3]}[a[1]]))
        return
    data = load(a[0], w, h)
    c = cs[int(a[1])]
    if cmd == 'yellow':  # yellow RAW N: the tracker's mark colour in cell N
        print(sum(1 for r, g, b in region(data, w, c[0] + 2, c[1] + 2, c[2] - 2, c[3] - 2) if r >= 200 and g >= 200 and b <= 70))
    elif cmd == 'yellowat':  # yellowat RAW N: the middle of the yellow pixels of cell N
        xs, ys = [], []
        for y in range(int(c[1]) + 2, int(c[3]) - 2):
            for x in range(int(c[0]) + 2, int(c[2]) - 2):
                i = (y * w + x) * 3
                if data[i] >= 200 and data[i + 1] >= 200 and data[i + 2] <= 70:
                    xs.append(x); ys.append(y)
        print(f"{(min(xs) + max(xs)) // 2} {(min(ys) + max(ys)) // 2}" if xs else "none")
    elif cmd == 'caption':  # caption RAW N: the caption label's background at the cell's bottom left
        print(sum(1 for p in region(data, w, c[0], c[3] - 40, c[0] + 220, c[3]) if p == (0x20, 0x20, 0x20)))
    elif cmd == 'white':  # white RAW N: pure white in the middle band of cell N (the zoom percentage)
        cx, cy = (c[0] + c[2]) / 2, (c[1] + c[3]) / 2
        print(sum(1 for p in region(data, w, cx - 60, cy - 20, cx + 60, cy + 20) if p == (255, 255, 255)))
    elif cmd == 'diff':  # diff RAW1 N RAW2: pixels of cell N that differ clearly
        other = load(a[2], w, h)
        n = 0
        for y in range(int(c[1]) + 2, int(c[3]) - 2):
            for x in range(int(c[0]) + 2, int(c[2]) - 2):
                i = (y * w + x) * 3
                if abs(data[i] - other[i]) + abs(data[i + 1] - other[i + 1]) + abs(data[i + 2] - other[i + 2]) > 40:
                    n += 1
        print(n)
main()
PY
shot() { # shot NAME: the window's pixels as NAME.raw (and NAME.png to look at)
  ffmpeg -loglevel error -y -f x11grab -video_size "${W}x${H}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$work/$1.raw" -frames:v 1 "$work/$1.png" || fail "screenshot $1"
}
ana() { python3 "$work/shot.py" "$1" "$W" "$H" "${@:2}"; }
log_has() { grep -q -- "$1" "$work/viewer.log"; }
wait_log() { # wait_log TEXT SECONDS
  for _ in $(seq $(($2 * 10))); do log_has "$1" && return 0; sleep 0.1; done
  return 1
}

# ---- Start the viewer on the descriptor; it opens and plays it.
"$work/bin/KorvaneViewer" "$zrv" > "$work/viewer.out" 2> "$work/viewer.log" &
viewer_pid=$!
win=$(timeout 30 xdotool search --sync --onlyvisible --name "Korvane Viewer" | head -1)
[ -n "$win" ] || { fail "no viewer window"; cat "$work/viewer.log" | tail -20 >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
note "window $WIDTH x $HEIGHT at $X,$Y"
W=$WIDTH H=$HEIGHT
click_at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "$3"; }
footer_y=$((H - 25))

wait_log "KorvaneViewer: play" 20 || fail "the viewer did not start playing"
sleep 3
shot playing1
sleep 1.5
shot playing2
for n in 0 1; do
  y=$(ana yellow "$work/playing2.raw" $n)
  [ "$y" -ge 20 ] || fail "panel $n shows no tracker marks (yellow pixels: $y)"
  c=$(ana caption "$work/playing2.raw" $n)
  [ "$c" -ge 200 ] || fail "panel $n shows no caption (caption pixels: $c)"
  d=$(ana diff "$work/playing1.raw" $n "$work/playing2.raw")
  [ "$d" -ge 50 ] || fail "panel $n did not move on (changed pixels: $d)"
done
times=$(grep -c "KorvaneViewer: time " "$work/viewer.log")
[ "$times" -ge 3 ] || fail "the time label did not advance ($times different labels)"
last=$(grep "KorvaneViewer: time " "$work/viewer.log" | tail -1)
note "last time line: $last"
# Both panels are at the same place, give or take a frame or two.
echo "$last" | awk '{ d = $NF - $(NF-1); if (d < 0) d = -d; exit !(NF >= 2 && $(NF-1) > 2000 && d <= 500) }' ||
  fail "the panels are not both playing in step: $last"

# ---- Pause, then zoom the left panel at its tracked object.
click_at 72 $footer_y 1
wait_log "KorvaneViewer: pause" 5 || fail "the Play button did not pause"
sleep 0.8
shot paused
at=$(ana yellowat "$work/paused.raw" 0)
if [ "$at" = none ]; then
  at="$(ana cell 0 cx) $(ana cell 0 cy)" # no mark to aim at: the middle (its own failure was reported)
fi
read -r zx zy <<< "$at"
yellow_before=$(ana yellow "$work/paused.raw" 0)
xdotool mousemove --sync $((X + zx)) $((Y + zy)) click 4 sleep 0.2 click 4
sleep 0.4
shot zooming
white_before=$(ana white "$work/paused.raw" 0)
white_after=$(ana white "$work/zooming.raw" 0)
[ "$white_after" -ge $((white_before + 30)) ] || fail "no zoom percentage over the panel ($white_before -> $white_after white pixels)"
sleep 2
shot zoomed
zoom_left=$(ana diff "$work/paused.raw" 0 "$work/zoomed.raw")
zoom_right=$(ana diff "$work/paused.raw" 1 "$work/zoomed.raw")
[ "$zoom_left" -ge 500 ] || fail "the wheel did not zoom the left panel ($zoom_left changed pixels)"
[ "$zoom_right" -le 50 ] || fail "the wheel over the left panel changed the right one ($zoom_right changed pixels)"
yellow_after=$(ana yellow "$work/zoomed.raw" 0)
[ "$yellow_after" -gt "$yellow_before" ] || fail "the object under the cursor did not grow ($yellow_before -> $yellow_after yellow pixels)"

# ---- The codec menu of the right panel: "Hide Label" (its last item) removes that panel's caption.
rx=$(ana cell 1 cx) ry=$(ana cell 1 cy)
click_at "$rx" "$ry" 3
sleep 0.8
shot menu
menu=$(ana diff "$work/zoomed.raw" 1 "$work/menu.raw")
[ "$menu" -ge 500 ] || fail "a right click opened no menu over the right panel ($menu changed pixels)"
xdotool key Up Return
sleep 1.5
shot hidden
right_caption=$(ana caption "$work/hidden.raw" 1)
left_caption=$(ana caption "$work/hidden.raw" 0)
[ "$right_caption" -le 20 ] || fail "\"Hide Label\" left the right panel's caption ($right_caption caption pixels)"
[ "$left_caption" -ge 200 ] || fail "\"Hide Label\" on the right panel removed the left one's caption too"

# ---- Step Forward moves both panels by a frame; a progress-bar click seeks both to the middle.
click_at 168 $footer_y 1
wait_log "KorvaneViewer: step forward" 5 || fail "Step Forward did nothing"
sleep 1
shot stepped
for n in 0 1; do
  d=$(ana diff "$work/hidden.raw" $n "$work/stepped.raw")
  [ "$d" -ge 20 ] || fail "Step Forward did not move panel $n ($d changed pixels)"
done
click_at $((W / 2)) $((H - 53)) 1
sleep 1.5
seek=$(grep "KorvaneViewer: time " "$work/viewer.log" | tail -1)
echo "$seek" | awk '{ a = $(NF-1); b = $NF; exit !(a >= 8500 && a <= 11500 && b >= 8500 && b <= 11500) }' ||
  fail "the progress-bar click did not seek both panels to the middle: $seek"

# ---- Play at the highest rate: both run to the end, rewind and stop.
click_at 72 $footer_y 1
wait_log "KorvaneViewer: play" 5
lines_before=$(grep -c "KorvaneViewer: stop" "$work/viewer.log")
xdotool mousemove --sync $((X + 296)) $((Y + H - 14)) mousedown 1 mousemove --sync $((X + 446)) $((Y + H - 14)) mouseup 1
sleep 0.5
rate=$(grep "KorvaneViewer: rate " "$work/viewer.log" | tail -1 | awk '{print $NF}')
[ "${rate:-1}" -ge 2 ] || fail "the rate bar did not raise the rate (last: ${rate:-none})"
note "rate reached: ${rate:-none}"
for _ in $(seq 200); do
  [ "$(grep -c "KorvaneViewer: stop" "$work/viewer.log")" -gt "$lines_before" ] && break
  sleep 0.1
done
[ "$(grep -c "KorvaneViewer: stop" "$work/viewer.log")" -gt "$lines_before" ] ||
  fail "the end of the recordings did not stop the display"

# ---- Exit.
click_at $((W - 24)) $footer_y 1
status=
for _ in $(seq 150); do
  if ! kill -0 "$viewer_pid" 2> /dev/null; then
    wait "$viewer_pid"
    status=$?
    break
  fi
  sleep 0.1
done
viewer_pid_done=$viewer_pid
viewer_pid=
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"
[ -n "$status" ] || kill "$viewer_pid_done" 2> /dev/null
"$zrdtool" json "$settings" > "$work/settings.json" 2>&1
grep -qi "9382B5E9-7672-4720-A4C9-27ECE8992E27" "$work/settings.json" || fail "the settings file no longer holds the tracker"

if [ "$failures" -gt 0 ]; then
  echo "--- viewer debug output (last lines):" >&2
  grep -v "^\[gst\]" "$work/viewer.log" | tail -30 >&2
  exit 1
fi
echo "viewer main road: both panels played with marks and captions, zoom, menu, step, seek, rate, end and exit"
