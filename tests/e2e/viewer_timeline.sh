#!/usr/bin/env bash
# One timeline for cameras of different lengths, and captions that belong to their pictures, as a user sees them
# on a private X server. The export holds a camera of 150 s (the first) and one of 300 s: long enough that no
# step below meets a camera's end by playing on, however long a busy machine takes to answer between two clicks.
# - Playing at 1x: the time label spans the longer camera.
# - Paused, three steps, then Play: the pictures' clocks go on from the stepped pictures.
# - Clicks on the bar at 40 %, 25 % and 75 % show both cameras at one moment (their clocks within a frame of
#   each other, and of the click within a pixel's worth of the bar), the shorter one at its last picture at 75 %.
# - Each camera's caption is that of its picture: over every screenshot taken (10 s of play, the steps, after
#   Stop, steps from there, a seek while stopped) a camera's caption is the same exactly when its picture's clock
#   shows the same second.
# The pictures' clocks (krv1gen draws each frame's time into its picture) and the captions are read from
# screenshots; every step waits for the state it checks with a deadline, never for a fixed time.
#
#   viewer_timeline.sh BUILD_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
begin_viewer_test viewer_timeline "$@"
printf '[Experimental]\nShowStepControls=1\n' > "$work/cfg/Korvane/KorvaneViewer.ini"
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 300 --first-camera-seconds 150 --fps 10 --size 320x240 \
  --objects 1 > /dev/null || exit 1

# seen NAME PHASE: a shot NAME; its two clocks (tenths) in c0 and c1, and a line "PHASE c0 c1 caption0 caption1"
# in the observations. False when no shot came or a clock is unreadable.
observations=$work/observations.txt
: > "$observations"
seen() {
  local k0 k1
  shot "$1" || return 1
  read -r c0 c1 k0 k1 < <(ana look "$work/$1.raw" 320 240)
  [ "${c0:--1}" -ge 0 ] && [ "${c1:--1}" -ge 0 ] || return 1
  echo "$2 $c0 $c1 $k0 $k1" >> "$observations"
}
# seen_until NAME PHASE CONDITION: shots until one shows CONDITION (on c0 and c1).
seen_until() {
  local name=$1 phase=$2 condition=$3
  wait_until 60 eval 'seen "$name" "$phase" && eval "$condition"'
}
# still NAME PHASE: shots until two in a row show the same clocks.
still() {
  local p0=-1 p1=-1
  still_try() {
    seen "$1" "$2" || return 1
    local same=$(((c0 == p0) && (c1 == p1)))
    p0=$c0 p1=$c1
    [ "$same" = 1 ]
  }
  wait_until 60 still_try "$@"
}
in_step() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; } # in_step A B: within a frame (tenths)
# at_click A: A (tenths) is the moment clicked on the bar, within a frame and a pixel's worth of the bar.
at_click() { local d=$((1 + (total + W - 1) / W)); [ $(($1 - at)) -le $d ] && [ $((at - $1)) -le $d ]; }
total=3000 # the longer camera's length in tenths
shorter_end=1499 # the shorter camera's last picture, in tenths
# paused_after MARK: the viewer said it paused after line MARK of its debug output.
paused_after() { tail -n +$(($1 + 1)) "$log" | grep -q "KorvaneViewer: pause"; }

start_viewer "$work/viewer.log" "$work/rec/export.zrv" || { fail "no viewer window"; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the viewer did not start playing"
note "playing"

# ---- Over ten seconds of play at 1x: a grabber takes the cells' rows four times a second until the longer
# camera's clock passes 11 s; each of its frames is an observation.
read -r _ band_top _ band_bottom < <(ana cell 0 box)
band_h=$((band_bottom - band_top))
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -framerate 4 -video_size "${W}x${band_h}" \
  -i "$DISPLAY+$X,$((Y + band_top))" -t 300 -f rawvideo -pix_fmt rgb24 "$work/playing.band" < /dev/null &
grabber=$!
wait_until 120 eval 'seen playing play && [ "$c1" -ge 110 ]' || fail "the longer camera did not play 11 s"
kill "$grabber" 2> /dev/null
# Pause at once: reading the grabbed frames takes long on a busy machine, and the recording must not play to
# the shorter camera's end meanwhile.
m=$(wc -l < "$log")
click_at 72 $footer_y 1
wait "$grabber" 2> /dev/null
ana looks "$work/playing.band" 320 240 "$band_top" "$band_h" | awk '$1 >= 0 && $2 >= 0 { print "play", $0 }' \
  >> "$observations"
rm -f "$work/playing.band"
grep "KorvaneViewer: time " "$log" | tail -1 | grep -q " / 05:00 at " ||
  fail "the time label does not span the longer camera: $(grep "KorvaneViewer: time " "$log" | tail -1)"

# ---- Paused (above), three steps, Play: the clocks go on from the stepped pictures.
wait_until 30 paused_after "$m" || fail "Play did not pause"
still paused steps || fail "paused, the pictures did not hold still"
for n in 1 2 3; do
  before=$c1
  click_at 168 $footer_y 1
  seen_until "step$n" steps '[ "$c1" -gt "$before" ]' || fail "step $n did not move the pictures"
done
stepped0=$c0 stepped1=$c1
played_at=$(date +%s%N)
click_at 72 $footer_y 1
seen_until resumed play '[ "$c1" -ne "$stepped1" ]' || fail "Play after the steps did not play"
# The clocks may have run on for as long as the shot took to come (long on a busy machine), and not further.
ran=$((($(date +%s%N) - played_at) / 100000000))
[ "$c1" -le $((stepped1 + ran + 15)) ] && [ "$c0" -le $((stepped0 + ran + 15)) ] ||
  fail "Play after steps jumped from $stepped0 and $stepped1 to $c0 and $c1 in $ran (tenths of a second)"
m=$(wc -l < "$log")
click_at 72 $footer_y 1
wait_until 60 paused_after "$m" || fail "Play did not pause again"
note "stepped and played on"

# ---- Seeks by the bar while paused: both cameras at the moment clicked; the shorter one at its end beyond it.
for percent in 40 25 75; do
  x=$((W * percent / 100))
  at=$((x * total / W)) # the moment clicked, in tenths
  click_at "$x" $((H - 53)) 1
  if [ "$percent" = 75 ]; then
    seen_until "seek$percent" seeks '[ "$c0" = "$shorter_end" ] && at_click "$c1"' ||
      fail "at $percent % ($at tenths) the cameras show $c0 and $c1 tenths, not the shorter one's end and the moment"
  else
    seen_until "seek$percent" seeks 'in_step "$c0" "$c1" && at_click "$c1"' ||
      fail "at $percent % ($at tenths) the cameras show $c0 and $c1 tenths"
  fi
done

# ---- Stop, steps from the stop, a seek while stopped (12 %: 36 s).
click_at 96 $footer_y 1
seen_until stopped stop '[ "$c0" = 0 ] && [ "$c1" = 0 ]' || fail "Stop did not show the first pictures ($c0, $c1)"
for n in 1 2; do
  click_at 168 $footer_y 1
  seen_until "stopstep$n" stop "[ \"\$c1\" = $n ]" || fail "step $n from the stop shows $c0 and $c1 tenths"
done
click_at 96 $footer_y 1
seen_until stopped2 stop '[ "$c1" = 0 ]' || fail "the second Stop did not show the first pictures"
x=$((W * 12 / 100))
at=$((x * total / W))
click_at "$x" $((H - 53)) 1
seen_until seekstopped stop 'in_step "$c0" "$c1" && at_click "$c1"' ||
  fail "a seek while stopped to $at tenths shows $c0 and $c1"
stop_viewer
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"

# ---- Captions: per camera, one caption for each second of its clock, and another for each other second.
python3 - "$observations" << 'PY' || fail "captions that do not belong to their pictures (above)"
import sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
bad = False
for cam in (0, 1):
    by_second, by_caption = {}, {}
    for phase, *f in rows:
        second, caption = int(f[cam]) // 10, f[2 + cam]
        if caption == '-':
            continue
        by_second.setdefault(second, set()).add(caption)
        by_caption.setdefault(caption, set()).add((second, phase))
    for second, captions in sorted(by_second.items()):
        if len(captions) > 1:
            print("camera %d: second %d of the clock under %d captions" % (cam + 1, second, len(captions)))
            bad = True
    for caption, seconds in by_caption.items():
        if len({s for s, _ in seconds}) > 1:
            print("camera %d: one caption over the seconds %s" % (cam + 1, sorted(seconds)))
            bad = True
    if len(by_second) < 10:
        print("camera %d: captions seen over %d seconds only" % (cam + 1, len(by_second)))
        bad = True
sys.exit(1 if bad else 0)
PY
finish_viewer_test "$work/viewer.log" \
  "viewer timeline: one timeline over the longer camera; steps then Play went on; seeks at 40, 25 and 75 %" \
  "showed one moment (the shorter camera at its end); captions belonged to their pictures"
