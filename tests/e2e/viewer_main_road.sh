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
note() { echo "-- $(date +%T) $*"; }

. "$(dirname "$0")/../../scripts/viewer_lib.sh"
require_tools viewer_main_road Xvfb xdotool ffmpeg python3
viewer_programs viewer_main_road "$build"

# ---- A private X server.
xvfb_pid= viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
}
trap cleanup EXIT
start_xvfb viewer_main_road 1600x1000x24 "$work/display.txt" "$work/xvfb.log"
# On the X server, whatever platform the test runner asked the other suites for.
export QT_QPA_PLATFORM=xcb

# ---- Keys, branding, drivers file, settings and the recording.
"$zrdtool" keygen "$work/keys" > /dev/null || exit 1
mkdir -p "$work/bin/Data" "$work/system" "$work/cfg/Korvane/Codec"
cp "$viewer" "$work/bin/KorvaneViewer"
cat > "$work/branding.json" << 'JSON'
[{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]}]
JSON
"$zrdtool" build --encrypted --key "$work/keys" "$work/branding.json" "$work/bin/Data/ClientData.zre" || exit 1
printf 'vidc.KRV1=%s\nKorvaneVideoCodec.so=%s\n' "$codec" "$codec" > "$work/drivers32"
printf '[Experimental]\nShowStepControls=1\n' > "$work/cfg/Korvane/KorvaneViewer.ini"
export KORVANE_KEY_DIR="$work/keys" KORVANE_VFW_DRIVERS="$work/drivers32" KORVANE_SYSTEM_DIR="$work/system"
export XDG_CONFIG_HOME="$work/cfg" KORVANE_AUDIO_SINK=fakesink KORVANE_DEBUG=1 GST_REGISTRY="$(dirname "$work")/viewer_main_road-gst-registry.bin"
settings="$work/cfg/Korvane/Codec/KorvaneVideoCodecSettings.zrd"
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 60 --fps 10 --size 320x240 --objects 1 \
  --detector-states "$settings" > "$work/files.txt" || exit 1
zrv=$(grep -m1 '\.zrv$' "$work/files.txt")
[ -n "$zrv" ] || { echo "viewer_main_road: krv1gen wrote no descriptor" >&2; exit 1; }

# ---- Screenshot analysis: raw RGB frames of the window, regions in window pixels.
cat > "$work/shot.py" << 'PY'
# shot.py W H cell N cx|cy            a point of cell N (window pixels)
# shot.py W H stats RAW               per cell: yellow caption white yx yy yw (yellow marks, caption background,
#                                     white in the middle band, the middle of the yellow pixels or -1, and
#                                     their width)
# shot.py W H diff RAW1 RAW2          per cell: pixels that differ clearly
# shot.py W H maxwhite RAW            the most white in cell 0's middle band over the frames of RAW
import sys
def cells(w, h):
    # Two cameras side by side fitted 100 : 37 into the video area above the 6-pixel progress bar and the
    # 50-pixel footer.
    ph = h - 56
    vw = min(w, ph * 100 / 37); vh = vw * 37 / 100
    left = (w - vw) / 2; top = (ph - vh) / 2
    return [tuple(int(v) for v in c) for c in
            [(left, top, left + vw / 2, top + vh), (left + vw / 2, top, left + vw, top + vh)]]
def rows(data, w, x0, y0, x1, y1):
    for y in range(y0, y1):
        base = (y * w + x0) * 3
        seg = data[base:base + (x1 - x0) * 3]
        yield y, zip(seg[0::3], seg[1::3], seg[2::3])
w, h, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
cs = cells(w, h)
if cmd == 'cell':
    c = cs[int(sys.argv[4])]
    print((c[0] + c[2]) // 2 if sys.argv[5] == 'cx' else (c[1] + c[3]) // 2)
elif cmd == 'stats':
    data = open(sys.argv[4], 'rb').read()
    out = []
    for (x0, y0, x1, y1) in cs:
        yellow = 0; xs = []; ys = []
        for y, px in rows(data, w, x0 + 2, y0 + 2, x1 - 2, y1 - 2):
            for i, (r, g, b) in enumerate(px):
                if r >= 200 and g >= 200 and b <= 70:
                    yellow += 1; xs.append(x0 + 2 + i); ys.append(y)
        caption = sum(1 for _, px in rows(data, w, x0, y1 - 40, min(x1, x0 + 220), y1) for p in px if p == (32, 32, 32))
        cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
        white = sum(1 for _, px in rows(data, w, cx - 60, cy - 20, cx + 60, cy + 20) for p in px if p == (255, 255, 255))
        yx = (min(xs) + max(xs)) // 2 if xs else -1
        yy = (min(ys) + max(ys)) // 2 if ys else -1
        out += [yellow, caption, white, yx, yy, max(xs) - min(xs) if xs else 0]
    print(*out)
elif cmd == 'maxwhite':  # maxwhite RAW: the most white in cell 0's middle band over a sequence of frames
    data = open(sys.argv[4], 'rb').read()
    x0, y0, x1, y1 = cs[0]
    cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
    best = 0
    for f in range(len(data) // (w * h * 3)):
        frame = data[f * w * h * 3:(f + 1) * w * h * 3]
        best = max(best, sum(1 for _, px in rows(frame, w, cx - 60, cy - 20, cx + 60, cy + 20) for p in px if p == (255, 255, 255)))
    print(best)
elif cmd == 'diff':
    a = open(sys.argv[4], 'rb').read(); b = open(sys.argv[5], 'rb').read()
    out = []
    for (x0, y0, x1, y1) in cs:
        n = 0
        for y in range(y0 + 2, y1 - 2):
            base = (y * w + x0 + 2) * 3
            sa = a[base:base + (x1 - x0 - 4) * 3]; sb = b[base:base + (x1 - x0 - 4) * 3]
            if sa == sb:
                continue
            for i in range(0, len(sa), 3):
                if abs(sa[i] - sb[i]) + abs(sa[i + 1] - sb[i + 1]) + abs(sa[i + 2] - sb[i + 2]) > 40:
                    n += 1
        out.append(n)
    print(*out)
PY
shot() { # shot NAME: the window's pixels as NAME.raw (and NAME.png to look at)
  ffmpeg -loglevel error -y -f x11grab -video_size "${W}x${H}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$work/$1.raw" -frames:v 1 "$work/$1.png" || fail "screenshot $1"
}
shots() { # shots NAME SECONDS: frames at 5 a second for that long (started in the background)
  ffmpeg -loglevel error -y -f x11grab -framerate 5 -video_size "${W}x${H}" -i "$DISPLAY+$X,$Y" -t "$2" \
    -f rawvideo -pix_fmt rgb24 "$work/$1.raw"
}
ana() { python3 "$work/shot.py" "$W" "$H" "$@"; }
log_has() { grep -q -- "$1" "$work/viewer.log"; }
wait_log() { # wait_log TEXT SECONDS
  for _ in $(seq $(($2 * 10))); do log_has "$1" && return 0; sleep 0.1; done
  return 1
}
count_log() { grep -c -- "$1" "$work/viewer.log"; }
mark_log() { wc -l < "$work/viewer.log"; } # the log's length now, to look only at what follows
log_after() { tail -n +"$(($1 + 1))" "$work/viewer.log"; }

# ---- Start the viewer on the descriptor; it opens and plays it.
"$work/bin/KorvaneViewer" "$zrv" > "$work/viewer.out" 2> "$work/viewer.log" &
viewer_pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name "Korvane Viewer" | head -1)
[ -n "$win" ] || { fail "no viewer window"; tail -20 "$work/viewer.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
W=$WIDTH H=$HEIGHT
note "window $W x $H at $X,$Y"
click_at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "$3"; }
footer_y=$((H - 25))
stop_viewer() { # clicks Exit and waits; the status in $status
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
  [ -n "$status" ] || kill "$viewer_pid" 2> /dev/null
  viewer_pid=
}

# The screenshots are taken while driving the viewer and read afterwards, so the reading's speed never
# changes what the viewer is doing when a shot is taken.
wait_log "KorvaneViewer: play" 60 || fail "the viewer did not start playing"
sleep 3
shot playing1
sleep 1.5
shot playing2

# Two wheel turns up over the left panel's tracked object while playing: the codec zooms the pictures it
# renders from then on. Then pause.
read -r _ _ _ zx zy _ _ < <(ana stats "$work/playing2.raw")
if [ "$zx" -lt 0 ]; then
  zx=$(ana cell 0 cx) zy=$(ana cell 0 cy) # no mark to aim at: the middle (the marks' own check fails)
fi
# The percentage shows for 1.5 s: a sequence of frames catches it whatever the machine's load.
shots zooming 4 &
grabber=$!
sleep 1
xdotool mousemove --sync $((X + zx)) $((Y + zy)) click 4 sleep 0.2 click 4
wait "$grabber"
shot zoomed
m=$(mark_log)
click_at 72 $footer_y 1
wait_log "KorvaneViewer: pause" 5 || fail "the Play button did not pause"
paused_log=$(log_after "$m")
sleep 0.8
shot paused

# The codec menu of the right panel; "Hide Label" is its last item.
click_at "$(ana cell 1 cx)" "$(ana cell 1 cy)" 3
sleep 0.8
shot menu
xdotool key Up Return
sleep 1.5
shot hidden

# Step Forward, then a click in the middle of the progress bar.
click_at 168 $footer_y 1
wait_log "KorvaneViewer: step forward" 5 || fail "Step Forward did nothing"
# The stepped frame reaches the screen when both players have decoded it: on a loaded machine that can take
# several seconds, so look again until both panels changed (the check below reads the last look).
for _ in $(seq 20); do
  sleep 0.5
  shot stepped
  read -r s0 s1 < <(ana diff "$work/hidden.raw" "$work/stepped.raw")
  [ "$s0" -ge 20 ] && [ "$s1" -ge 20 ] && break
done
m=$(mark_log)
click_at $((W / 2)) $((H - 53)) 1
sleep 1.5
seek=$(log_after "$m" | grep "KorvaneViewer: time " | tail -1)

# Play at the highest rate: both run to the end, rewind and stop.
m=$(mark_log)
click_at 72 $footer_y 1
wait_log "KorvaneViewer: play" 5 || true
xdotool mousemove --sync $((X + 296)) $((Y + H - 14)) mousedown 1 mousemove --sync $((X + 446)) $((Y + H - 14)) mouseup 1
for _ in $(seq 300); do
  log_after "$m" | grep -q "KorvaneViewer: stop" && break
  sleep 0.1
done
end_log=$(log_after "$m")

# Exit.
stop_viewer
note "driven; reading the screenshots"

# ---- Playback: both panels show the tracker's marks and the captions, move on, and play in step.
read -r y0 c0 _ _ _ _ y1 c1 _ _ _ _ < <(ana stats "$work/playing2.raw")
read -r d0 d1 < <(ana diff "$work/playing1.raw" "$work/playing2.raw")
for n in 0 1; do
  eval "y=\$y$n c=\$c$n d=\$d$n"
  [ "$y" -ge 20 ] || fail "panel $n shows no tracker marks (yellow pixels: $y)"
  [ "$c" -ge 200 ] || fail "panel $n shows no caption (caption pixels: $c)"
  [ "$d" -ge 50 ] || fail "panel $n did not move on (changed pixels: $d)"
done
times=$(grep "KorvaneViewer: time " "$work/viewer.log" | head -6)
[ "$(echo "$times" | grep -c .)" -ge 3 ] || fail "the time label did not advance: $times"
echo "$times" | tail -1 | awk '{ d = $NF - $(NF-1); if (d < 0) d = -d; exit !(NF >= 2 && $(NF-1) > 1500 && d <= 500) }' ||
  fail "the panels are not both playing in step: $(echo "$times" | tail -1)"
echo "$paused_log" | grep -q "KorvaneViewer: pause" || fail "the pause came late or not at all"

# ---- Zoom: the percentage shows over the left panel; the left panel's marked object grows, the right one's
# keeps its size.
read -r _ _ wb _ _ lb _ _ _ _ _ rb < <(ana stats "$work/playing2.raw")
wa=$(ana maxwhite "$work/zooming.raw")
read -r _ _ _ _ _ la _ _ _ _ _ ra < <(ana stats "$work/zoomed.raw")
[ "$wa" -ge $((wb + 30)) ] || fail "no zoom percentage over the panel ($wb -> $wa white pixels)"
[ "$la" -ge $((lb * 115 / 100)) ] || fail "the wheel did not enlarge the left panel's object (marks $lb -> $la pixels wide)"
[ "$ra" -le $((rb * 12 / 10)) ] && [ "$ra" -ge $((rb * 8 / 10)) ] ||
  fail "the wheel over the left panel changed the right one (marks $rb -> $ra pixels wide)"

# ---- Menu and "Hide Label": only the right panel's caption goes.
read -r _ menu < <(ana diff "$work/paused.raw" "$work/menu.raw")
[ "$menu" -ge 500 ] || fail "a right click opened no menu over the right panel ($menu changed pixels)"
read -r _ lc _ _ _ _ _ rc _ _ _ _ < <(ana stats "$work/hidden.raw")
[ "$rc" -le 20 ] || fail "\"Hide Label\" left the right panel's caption ($rc caption pixels)"
[ "$lc" -ge 200 ] || fail "\"Hide Label\" on the right panel removed the left one's caption too ($lc)"

# ---- Step, seek, rate, end.
read -r s0 s1 < <(ana diff "$work/hidden.raw" "$work/stepped.raw")
[ "$s0" -ge 20 ] || fail "Step Forward did not move panel 0 ($s0 changed pixels)"
[ "$s1" -ge 20 ] || fail "Step Forward did not move panel 1 ($s1 changed pixels)"
echo "$seek" | awk '{ a = $(NF-1); b = $NF; exit !(a >= 28000 && a <= 32000 && b >= 28000 && b <= 32000) }' ||
  fail "the progress-bar click did not seek both panels to the middle: ${seek:-no time line}"
rate=$(echo "$end_log" | grep "KorvaneViewer: rate " | tail -1 | awk '{print $NF}')
[ "${rate:-1}" -ge 2 ] || fail "the rate bar did not raise the rate (last: ${rate:-none})"
echo "$end_log" | grep -q "KorvaneViewer: stop" || fail "the end of the recordings did not stop the display"

# ---- Exit and the settings.
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"
"$zrdtool" json "$settings" > "$work/settings.json" 2>&1
grep -qi "9382B5E9-7672-4720-A4C9-27ECE8992E27" "$work/settings.json" || fail "the settings file no longer holds the tracker"

# ---- A display that mixes an mp4 file (panel 0) and a KRV1 recording (panel 1): the KRV1 panel reaches the
# codec instance of its own player (the first and only one), for its caption and its menu.
mkdir -p "$work/mix"
cp "$work/rec/camera1.avi" "$work/mix/camera1.avi"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10:duration=20 -c:v mpeg4 "$work/mix/clip.mp4" ||
  fail "ffmpeg made no mp4 file"
cat > "$work/mix.json" << 'JSON'
[{"name":"Files","type":"ZRData","value":[
  {"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":"clip.mp4"}]},
  {"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":"camera1.avi"}]}]}]
JSON
"$zrdtool" build "$work/mix.json" "$work/mix/mix.zrv" || fail "zrdtool wrote no descriptor"
# The first run's "Hide Label" is an instance's own switch, so the KRV1 panel shows its caption again.
start_viewer() { # start_viewer FILE LOG
  "$work/bin/KorvaneViewer" "$1" > /dev/null 2> "$2" &
  viewer_pid=$!
}
start_viewer "$work/mix/mix.zrv" "$work/mix.log"
win=$(timeout 60 xdotool search --sync --onlyvisible --name "Korvane Viewer" | head -1)
if [ -n "$win" ]; then
  for _ in $(seq 300); do grep -q "KorvaneViewer: play" "$work/mix.log" && break; sleep 0.1; done
  sleep 3
  shot mixed
  click_at "$(ana cell 1 cx)" "$(ana cell 1 cy)" 3
  sleep 0.8
  xdotool key Up Return
  sleep 1.5
  shot mixed_hidden
  stop_viewer
  read -r _ mc0 _ _ _ _ my1 mc1 _ _ _ _ < <(ana stats "$work/mixed.raw")
  read -r _ _ _ _ _ _ _ hc1 _ _ _ _ < <(ana stats "$work/mixed_hidden.raw")
  [ "$mc0" -le 20 ] || fail "the mp4 panel shows a codec caption ($mc0 caption pixels)"
  [ "$mc1" -ge 200 ] || fail "the KRV1 panel after an mp4 one shows no caption: it does not reach its own instance ($mc1)"
  [ "$my1" -ge 20 ] || fail "the KRV1 panel after an mp4 one shows no tracker marks ($my1 yellow pixels)"
  [ "$hc1" -le 20 ] || fail "the KRV1 panel's menu did not reach its instance: \"Hide Label\" left the caption ($hc1)"
  [ "$status" = 0 ] || fail "Exit after the mixed display ended with status ${status:-none}"
else
  fail "no viewer window for the mixed display"
fi

# ---- Five cameras: the selection dialog offers them, up to four; "Select" plays the first four.
"$krv1gen" --out "$work/five" --cameras 5 --seconds 6 --fps 10 --size 320x240 --objects 1 > "$work/five.txt" ||
  fail "krv1gen wrote no five-camera export"
start_viewer "$(grep -m1 '\.zrv$' "$work/five.txt")" "$work/five.log"
dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "^Select Cameras \(up to 4\)$" | head -1)
if [ -n "$dialog" ]; then
  xdotool windowfocus --sync "$dialog" key Return
  for _ in $(seq 300); do grep -q "KorvaneViewer: time .* at [0-9]* [0-9]* [0-9]* [0-9]*$" "$work/five.log" && break; sleep 0.1; done
  grep -q "KorvaneViewer: time .* at [0-9]* [0-9]* [0-9]* [0-9]*$" "$work/five.log" ||
    fail "\"Select\" did not play four cameras: $(grep "KorvaneViewer: time" "$work/five.log" | tail -1)"
  win=$(xdotool search --onlyvisible --name "Korvane Viewer" | head -1)
  [ -n "$win" ] && stop_viewer
  [ "$status" = 0 ] || fail "Exit after the five-camera export ended with status ${status:-none}"
else
  fail "five cameras brought up no \"Select Cameras (up to 4)\" dialog"
  kill "$viewer_pid" 2> /dev/null
  viewer_pid=
fi

if [ "$failures" -gt 0 ]; then
  echo "--- viewer debug output (last lines):" >&2
  grep -v "^\[gst\]" "$work/viewer.log" | tail -30 >&2
  exit 1
fi
echo "viewer main road: both panels played with marks and captions; zoom, menu, step, seek, rate, end and exit;"
echo "a mixed mp4 and KRV1 display reached the right instance; five cameras offered the selection of four"
