#!/usr/bin/env bash
# The viewer as a user drives it, on a private X server:
# - started without a file, its start screen's caption reads on the background and the buttons that cannot
#   act yet look disabled;
# - a two-camera export written by krv1gen plays in both panels with the tracker's marks and the captions,
#   and the Play button's icon shows on its face while playing, paused and pressed; paused, the wheel zooms
#   one panel (a step brings the zoomed picture); the codec menu's "Hide Label" removes that panel's caption;
#   step, seek and rate act on both panels; the end of the recordings rewinds and stops them; Exit leaves with
#   status 0 and the codec's settings keep the tracker;
# - a display of an mp4 file with audio and a KRV1 recording: the KRV1 panel reaches its own codec instance,
#   and the audio keeps time with the clock;
# - five cameras bring up the selection of four;
# - bad input (an unreadable export, an export of missing files, a recording cut short, a recording whose
#   damage stops it) brings up boxes that name the file and say why, and the viewer keeps running.
# Every step waits for the state it checks (a window, a log line, a picture on the screen) with a deadline
# of tens of seconds, never for a fixed time, so a busy machine only makes the test slower. Checks read
# screenshots (ffmpeg x11grab, raw RGB) and the viewer's debug output.
#
#   viewer_main_road.sh BUILD_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
# ---- A private X server; keys, branding, drivers file, settings and the recording.
begin_viewer_test viewer_main_road "$@"
printf '[Experimental]\nShowStepControls=1\n' > "$work/cfg/Korvane/KorvaneViewer.ini"
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 60 --fps 10 --size 320x240 --objects 1 \
  --detector-states "$settings" > "$work/files.txt" || exit 1
zrv=$(grep -m1 '\.zrv$' "$work/files.txt")
[ -n "$zrv" ] || { echo "viewer_main_road: krv1gen wrote no descriptor" >&2; exit 1; }

log=$work/viewer.log # the debug output of the viewer that runs now
count_log() { grep -c -- "$1" "$log"; }

# still NAME: two shots in a row, NAME.raw the later, that differ nowhere in the panels.
still() {
  shot "$1" || return 1
  cp "$work/$1.raw" "$work/$1-before.raw"
  shot "$1" || return 1
  local a b
  read -r a b < <(ana diff "$work/$1-before.raw" "$work/$1.raw")
  [ "${a:-99}" -lt 20 ] && [ "${b:-99}" -lt 20 ]
}

# ---- The start screen: nothing loaded.
start_viewer "$work/start.log" || { fail "no viewer window"; exit 1; }
note "window $W x $H at $X,$Y"
wait_until 60 start_screen_reads start # read below
exit_viewer "the start screen"

# ---- The export: it opens and plays.
start_viewer "$work/viewer.log" "$zrv" || { fail "no viewer window"; tail -20 "$log" >&2; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the viewer did not start playing"
# Both panels show pictures with the marks and the captions, then newer ones; the time label moves on.
both_show() {
  shot "$1" || return 1
  local y0 c0 y1 c1
  read -r y0 c0 _ _ _ _ y1 c1 _ _ _ _ < <(ana stats "$work/$1.raw")
  [ "${y0:-0}" -ge 20 ] && [ "${c0:-0}" -ge 200 ] && [ "${y1:-0}" -ge 20 ] && [ "${c1:-0}" -ge 200 ]
}
moved_on() {
  both_show playing2 || return 1
  local d0 d1
  read -r d0 d1 < <(ana diff "$work/playing1.raw" "$work/playing2.raw")
  [ "${d0:-0}" -ge 50 ] && [ "${d1:-0}" -ge 50 ]
}
wait_until 60 both_show playing1
wait_until 60 moved_on
wait_until 60 eval '[ "$(count_log "KorvaneViewer: time ")" -ge 6 ]'

# Paused, the pictures hold still; a press on Play shows the pressed face (moved off before the release, so
# it does not click).
m=$(mark_log)
click_at 72 $footer_y 1
wait_log_after "$m" "KorvaneViewer: pause" 30 || fail "the Play button did not pause"
paused_log=$(log_after "$m")
wait_until 60 still paused || fail "paused, the panels did not hold still"
read -r paused_face _ < <(ana button "$work/paused.raw" 48)
xdotool mousemove --sync $((X + 72)) $((Y + footer_y)) mousedown 1
pressed_face() {
  shot pressed || return 1
  local face
  read -r face _ < <(ana button "$work/pressed.raw" 48)
  [ "${face:-0}" -ne "${paused_face:-0}" ]
}
wait_until 30 pressed_face
m=$(mark_log)
xdotool mousemove --sync $((X + W / 2)) $((Y + 10)) mouseup 1

# Two wheel turns up over the left panel's tracked object: the percentage shows over the panel for 1.5 s.
# A grabber that runs all along takes cell 0's middle band ten times a second, so a busy machine cannot let
# the percentage come and go between two shots; another turn, which keeps the highest zoom, shows it again
# until the grabber has it. Then steps bring a picture that the codec renders zoomed.
read -r _ _ wb zx zy lb _ _ _ _ _ rb < <(ana stats "$work/paused.raw")
# The zoom is told by the marked objects' widths: with no object to measure it could not fail.
[ "${lb:-0}" -ge 4 ] && [ "${rb:-0}" -ge 4 ] ||
  fail "paused, the panels show no marked object to zoom on (widths ${lb:-none} and ${rb:-none})"
if [ "${zx:--1}" -lt 0 ]; then
  zx=$(ana cell 0 cx) zy=$(ana cell 0 cy) # no mark to aim at: the middle (the marks' own check fails)
fi
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 10 -video_size 120x40 \
  -i "$DISPLAY+$((X + $(ana cell 0 cx) - 60)),$((Y + $(ana cell 0 cy) - 20))" -t 300 \
  -f rawvideo -pix_fmt rgb24 "$work/zooming.raw" < /dev/null &
grabber=$!
wait_until 60 test -s "$work/zooming.raw"
xdotool mousemove --sync $((X + zx)) $((Y + zy)) click 4 click 4
overlay_shows() {
  [ "$(ana maxwhite "$work/zooming.raw")" -ge $((wb + 30)) ] && return 0
  xdotool click 4
  return 1
}
wait_until 120 overlay_shows
kill "$grabber" 2> /dev/null
wait "$grabber" 2> /dev/null
log_after "$m" | grep -q "KorvaneViewer: play$" && fail "moving off the pressed Play button clicked it"
# The pipeline holds a few pictures that were rendered before the zoom (four here): step on until one comes
# that was not. Each try is a step, a shot and its reading, which on two busy cores take half a minute or
# more, so the deadline allows for ten tries.
zoomed_in() {
  local la m
  m=$(mark_log)
  click_at 168 $footer_y 1
  wait_log_after "$m" "KorvaneViewer: step forward" 30 || return 1
  shot zoomed || return 1
  read -r _ _ _ _ _ la _ _ _ _ _ _ < <(ana stats "$work/zoomed.raw")
  [ "${la:-0}" -ge $((lb * 115 / 100)) ]
}
wait_until 400 zoomed_in

# The codec menu of the right panel; "Hide Label" is its last item.
wait_until 60 still premenu || fail "paused and zoomed, the panels did not hold still"
click_at "$(ana cell 1 cx)" "$(ana cell 1 cy)" 3
menu_shows() {
  popup_open && shot menu || return 1
  local changed
  read -r _ changed < <(ana diff "$work/premenu.raw" "$work/menu.raw")
  [ "${changed:-0}" -ge 500 ]
}
wait_until 30 menu_shows
xdotool key Up Return
caption_gone() {
  shot hidden || return 1
  local rc
  read -r _ _ _ _ _ _ _ rc _ _ _ _ < <(ana stats "$work/hidden.raw")
  [ "${rc:-999}" -le 20 ] && popup_closed
}
wait_until 30 caption_gone

# Step Forward: both panels show the next picture.
wait_until 60 still hidden || fail "after \"Hide Label\" the paused panels did not hold still"
m=$(mark_log)
click_at 168 $footer_y 1
wait_log_after "$m" "KorvaneViewer: step forward" 30 || fail "Step Forward did nothing"
stepped() {
  shot stepped || return 1
  local s0 s1
  read -r s0 s1 < <(ana diff "$work/hidden.raw" "$work/stepped.raw")
  [ "${s0:-0}" -ge 20 ] && [ "${s1:-0}" -ge 20 ]
}
wait_until 60 stepped

# A click in the middle of the progress bar seeks both panels there.
in_the_middle='{ a = $(NF-1); b = $NF; if (a >= 28000 && a <= 32000 && b >= 28000 && b <= 32000) print }'
m=$(mark_log)
click_at $((W / 2)) $((H - 53)) 1
wait_until 30 eval 'log_after "$m" | grep "KorvaneViewer: time " | awk "$in_the_middle" | grep -q .'
seek=$(log_after "$m" | grep "KorvaneViewer: time " | awk "$in_the_middle" | tail -1)
[ -n "$seek" ] || seek=$(log_after "$m" | grep "KorvaneViewer: time " | tail -1)

# Play at the highest rate: both run to the end, rewind and stop; Stop is then the button that is down.
m=$(mark_log)
click_at 72 $footer_y 1
wait_log_after "$m" "KorvaneViewer: play$" 30 || fail "Play did not play again"
xdotool mousemove --sync $((X + 296)) $((Y + H - 14)) mousedown 1 mousemove --sync $((X + 446)) $((Y + H - 14)) mouseup 1
wait_log_after "$m" "KorvaneViewer: stop" 120
end_log=$(log_after "$m")
stop_down() {
  shot ended || return 1
  local contrast
  read -r _ contrast _ < <(ana button "$work/ended.raw" 96)
  [ "${contrast:-0}" -ge 100 ]
}
wait_until 30 stop_down

# Exit.
stop_viewer
note "driven; reading the screenshots"

# ---- The start screen: the caption reads; the buttons that cannot act (the step buttons among them) look
# disabled, Load and Exit do not.
[ "$(ana text "$work/start.raw")" -ge 100 ] || fail "\"Add Files to View\" does not read on the start screen"
read -r _ _ load_light < <(ana button "$work/start.raw" $((W - 96)))
[ "${load_light:-0}" -ge 192 ] || fail "the Load button's icon is not light on the start screen (${load_light:-none})"
for b in StepBackward:0 Play:48 Stop:96 StepForward:144 Layouts:192; do
  read -r _ contrast light < <(ana button "$work/start.raw" "${b#*:}")
  [ "${light:-255}" -le $((${load_light:-0} - 80)) ] && [ "${contrast:-0}" -ge 20 ] ||
    fail "the disabled ${b%:*} button does not look disabled (icon luma ${light:-none} against Load's ${load_light:-none})"
done

# ---- Playback: both panels show the tracker's marks and the captions, move on, and play in step.
read -r y0 c0 _ _ _ _ y1 c1 _ _ _ _ < <(ana stats "$work/playing2.raw")
read -r d0 d1 < <(ana diff "$work/playing1.raw" "$work/playing2.raw")
for n in 0 1; do
  eval "y=\${y$n:-0} c=\${c$n:-0} d=\${d$n:-0}"
  [ "$y" -ge 20 ] || fail "panel $n shows no tracker marks (yellow pixels: $y)"
  [ "$c" -ge 200 ] || fail "panel $n shows no caption (caption pixels: $c)"
  [ "$d" -ge 50 ] || fail "panel $n did not move on (changed pixels: $d)"
done
times=$(grep "KorvaneViewer: time " "$work/viewer.log" | head -6)
[ "$(echo "$times" | grep -c .)" -ge 3 ] || fail "the time label did not advance: $times"
echo "$times" | tail -1 | awk '{ d = $NF - $(NF-1); if (d < 0) d = -d; exit !(NF >= 2 && $(NF-1) > 1500 && d <= 500) }' ||
  fail "the panels are not both playing in step: $(echo "$times" | tail -1)"
echo "$paused_log" | grep -q "KorvaneViewer: pause" || fail "the pause came late or not at all"

# ---- The Play button: its icon shows on the face that is down (playing, paused) and pressed.
for s in playing2:playing paused:paused pressed:pressed; do
  read -r _ contrast _ < <(ana button "$work/${s%:*}.raw" 48)
  [ "${contrast:-0}" -ge 100 ] || fail "the Play button's icon hardly shows while ${s#*:} (contrast ${contrast:-none})"
done
read -r pressed_face _ < <(ana button "$work/pressed.raw" 48)
[ "${pressed_face:-0}" -ne "${paused_face:-0}" ] || fail "pressing the Play button does not show"

# ---- Zoom: the percentage shows over the left panel; the left panel's marked object grows, the right one's
# keeps its size.
wa=$(ana maxwhite "$work/zooming.raw")
read -r _ _ _ _ _ la _ _ _ _ _ ra < <(ana stats "$work/zoomed.raw")
[ "${wa:-0}" -ge $((wb + 30)) ] || fail "no zoom percentage over the panel ($wb -> ${wa:-none} white pixels)"
[ "${la:-0}" -ge $((lb * 115 / 100)) ] || fail "the wheel did not enlarge the left panel's object (marks $lb -> ${la:-none} pixels wide)"
[ "${ra:-0}" -le $((rb * 12 / 10)) ] && [ "${ra:-0}" -ge $((rb * 8 / 10)) ] ||
  fail "the wheel over the left panel changed the right one (marks $rb -> ${ra:-none} pixels wide)"

# ---- Menu and "Hide Label": only the right panel's caption goes.
read -r _ menu < <(ana diff "$work/premenu.raw" "$work/menu.raw")
[ "${menu:-0}" -ge 500 ] || fail "a right click opened no menu over the right panel (${menu:-no} changed pixels)"
read -r _ lc _ _ _ _ _ rc _ _ _ _ < <(ana stats "$work/hidden.raw")
[ "${rc:-999}" -le 20 ] || fail "\"Hide Label\" left the right panel's caption ($rc caption pixels)"
[ "${lc:-0}" -ge 200 ] || fail "\"Hide Label\" on the right panel removed the left one's caption too ($lc)"

# ---- Step, seek, rate, end.
read -r s0 s1 < <(ana diff "$work/hidden.raw" "$work/stepped.raw")
[ "${s0:-0}" -ge 20 ] || fail "Step Forward did not move panel 0 (${s0:-no} changed pixels)"
[ "${s1:-0}" -ge 20 ] || fail "Step Forward did not move panel 1 (${s1:-no} changed pixels)"
echo "$seek" | awk '{ a = $(NF-1); b = $NF; exit !(a >= 28000 && a <= 32000 && b >= 28000 && b <= 32000) }' ||
  fail "the progress-bar click did not seek both panels to the middle: ${seek:-no time line}"
rate=$(echo "$end_log" | grep "KorvaneViewer: rate " | tail -1 | awk '{print $NF}')
[ "${rate:-1}" -ge 2 ] || fail "the rate bar did not raise the rate (last: ${rate:-none})"
echo "$end_log" | grep -q "KorvaneViewer: stop" || fail "the end of the recordings did not stop the display"
read -r _ contrast _ < <(ana button "$work/ended.raw" 96)
[ "${contrast:-0}" -ge 100 ] || fail "the Stop button's icon hardly shows on its face that is down (contrast ${contrast:-none})"

# ---- Exit and the settings.
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"
"$zrdtool" json "$settings" > "$work/settings.json" 2>&1
grep -qi "9382B5E9-7672-4720-A4C9-27ECE8992E27" "$work/settings.json" || fail "the settings file no longer holds the tracker"

# ---- A display that mixes an mp4 file with audio (panel 0) and a KRV1 recording (panel 1): the KRV1 panel
# reaches the codec instance of its own player (the first and only one), for its caption and its menu; the
# mp4's audio, through the named sink, keeps time with the clock: no position it reports runs ahead of the
# time since the viewer was started (a busy machine only holds it back).
mkdir -p "$work/mix"
cp "$work/rec/camera1.avi" "$work/mix/camera1.avi"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
  -c:v mpeg4 -c:a aac -shortest "$work/mix/clip.mp4" || fail "ffmpeg made no mp4 file"
write_descriptor "$work/mix/mix.zrv" clip.mp4 camera1.avi || fail "zrdtool wrote no descriptor"
# The first run's "Hide Label" is an instance's own switch, so the KRV1 panel shows its caption again.
started_ns=$(date +%s%N)
ahead_seen=
audio_in_time() { # true once panel 0 played 3 s; a position ahead of the clock is kept in ahead_seen
  local furthest now
  furthest=$(grep "KorvaneViewer: time " "$log" | awk 'BEGIN { m = 0 } $(NF-1) ~ /^[0-9]+$/ { if ($(NF-1) + 0 > m) m = $(NF-1) + 0 } END { print m }')
  now=$((($(date +%s%N) - started_ns) / 1000000))
  [ "${furthest:-0}" -gt $((now + 500)) ] && ahead_seen="$furthest ms after $now ms"
  [ "${furthest:-0}" -ge 3000 ]
}
if start_viewer "$work/mix.log" "$work/mix/mix.zrv"; then
  wait_log "KorvaneViewer: play$" 60 || fail "the mixed display did not start playing"
  krv1_panel_shows() {
    shot mixed || return 1
    local my1 mc1
    read -r _ _ _ _ _ _ my1 mc1 _ _ _ _ < <(ana stats "$work/mixed.raw")
    [ "${my1:-0}" -ge 20 ] && [ "${mc1:-0}" -ge 200 ]
  }
  wait_until 60 krv1_panel_shows
  click_at "$(ana cell 1 cx)" "$(ana cell 1 cy)" 3
  wait_until 30 popup_open || fail "a right click on the KRV1 panel opened no menu"
  xdotool key Up Return
  krv1_caption_gone() {
    shot mixed_hidden || return 1
    local hc1
    read -r _ _ _ _ _ _ _ hc1 _ _ _ _ < <(ana stats "$work/mixed_hidden.raw")
    [ "${hc1:-999}" -le 20 ]
  }
  wait_until 30 krv1_caption_gone
  wait_until 60 audio_in_time || fail "the mp4 with audio did not play on: $(grep "KorvaneViewer: time " "$log" | tail -1)"
  exit_viewer "the mixed display"
  read -r _ mc0 _ _ _ _ my1 mc1 _ _ _ _ < <(ana stats "$work/mixed.raw")
  read -r _ _ _ _ _ _ _ hc1 _ _ _ _ < <(ana stats "$work/mixed_hidden.raw")
  [ "${mc0:-999}" -le 20 ] || fail "the mp4 panel shows a codec caption ($mc0 caption pixels)"
  [ "${mc1:-0}" -ge 200 ] || fail "the KRV1 panel after an mp4 one shows no caption: it does not reach its own instance ($mc1)"
  [ "${my1:-0}" -ge 20 ] || fail "the KRV1 panel after an mp4 one shows no tracker marks ($my1 yellow pixels)"
  [ "${hc1:-999}" -le 20 ] || fail "the KRV1 panel's menu did not reach its instance: \"Hide Label\" left the caption ($hc1)"
  [ -z "$ahead_seen" ] || fail "the mp4's audio raced ahead of the clock: position $ahead_seen"
else
  fail "no viewer window for the mixed display"
fi

# ---- Five cameras: the selection dialog offers them, up to four; "Select" plays the first four.
"$krv1gen" --out "$work/five" --cameras 5 --seconds 6 --fps 10 --size 320x240 --objects 1 > "$work/five.txt" ||
  fail "krv1gen wrote no five-camera export"
log=$work/five.log
"$work/bin/KorvaneViewer" "$(grep -m1 '\.zrv$' "$work/five.txt")" > /dev/null 2> "$log" &
viewer_pid=$!
if await_window 60 "^Select Cameras \(up to 4\)$"; then
  xdotool windowfocus --sync "$found_window" key Return
  four='KorvaneViewer: time .* at [0-9]* [0-9]* [0-9]* [0-9]*$'
  wait_log "$four" 60 || fail "\"Select\" did not play four cameras: $(grep "KorvaneViewer: time" "$log" | tail -1)"
  if await_window 60 "^Korvane Viewer$"; then
    viewer_window "$found_window"
    exit_viewer "the five-camera export"
  else
    fail "no viewer window after the selection of four"
  fi
else
  fail "five cameras brought up no \"Select Cameras (up to 4)\" dialog"
fi
[ -z "$viewer_pid" ] || { kill "$viewer_pid" 2> /dev/null; viewer_pid=; }

# ---- Bad input: each box names the file and says why; the viewer keeps running and exits with status 0.
: > "$work/bad/empty.zrv"
write_descriptor "$work/bad/missing.zrv" gone1.avi gone2.avi || fail "zrdtool wrote no descriptor"
# The first twentieth of a minute's recording: its header still says a minute.
head -c $(($(stat -c %s "$work/rec/camera1.avi") / 20)) "$work/rec/camera1.avi" > "$work/bad/cut.avi"
bad_input() { # bad_input NAME FILE TEXT...: each TEXT's box in turn, answered
  load_with_boxes "bad-$1" "${@:2}"
  [ $? = 1 ] || exit_viewer "$1"
}
bad_input unreadable "$work/bad/empty.zrv" "not a readable export descriptor"
box_texts "$work/bad-unreadable.log" | grep -F "not a readable export descriptor" | grep -qF "$work/bad/empty.zrv" ||
  fail "the box of an unreadable export does not name it"
bad_input missing "$work/bad/missing.zrv" "$work/bad/gone1.avi" "$work/bad/gone2.avi"
box_texts "$work/bad-missing.log" | grep -qF "File not found ! / $work/bad/gone2.avi" ||
  fail "the box of a missing file keeps no \"File not found !\" above its name"
bad_input cut "$work/bad/cut.avi" "cut short or damaged"
box_texts "$work/bad-cut.log" | grep -F "cut short or damaged" | grep -qF "$work/bad/cut.avi" ||
  fail "the box of a recording cut short does not name it"
# A minute's recording whose index claims more bytes than the file holds for every sample after the third
# second, as damage does: nothing after it can be read, and a box says so with the file and the time.
python3 - "$work/rec/camera1.avi" "$work/bad/damaged.avi" << 'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
index = data.rfind(b"idx1")
for n in range(30, (len(data) - index - 8) // 16):
    data[index + 8 + 16 * n + 12:index + 8 + 16 * n + 16] = (0x7ffffff0).to_bytes(4, "little")
open(sys.argv[2], "wb").write(data)
PY
bad_input damaged "$work/bad/damaged.avi" "cannot be played on"
box_texts "$work/bad-damaged.log" | grep -F "cannot be played on" | grep -F "$work/bad/damaged.avi" |
  grep -qF "It stops at 0:03 of 1:00." || fail "the box of a damaged recording does not name it and where it stops"

finish_viewer_test "$work/viewer.log" \
  "viewer main road: the start screen reads; both panels played with marks and captions; the footer's faces;" \
  "zoom, menu, step, seek, rate, end and exit; a mixed mp4 and KRV1 display reached the right instance with" \
  "audio in time; five cameras offered the selection of four; bad input named its files and where a damaged" \
  "recording stops"
