#!/usr/bin/env bash
# A recording whose every frame keeps a traffic record under the tracker's detector ID, as a damaged or hostile
# export may (fixtures/traffic-under-tracker-records.json): such a record asks the frame for the tracker, that is
# for itself. Beside it each frame carries a custom layer that paints a white box right of the middle, and a
# privacy zone over a box left of it; the settings (fixtures/traffic-under-tracker-settings.json) show the
# tracker's detector and the layer. On a private X server:
# - while it plays, each panel shows the white box, the zone black, and the scene elsewhere;
# - the viewer plays the recording to its end (the end rewinds and stops the display), and Exit leaves it with
#   status 0.
# Every step waits for its state with a deadline, never for a fixed time.
#
#   viewer_record_under_tracker_id.sh BUILD_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
begin_viewer_test viewer_record_under_tracker_id "$@"
fixtures="$(cd "$(dirname "$0")" && pwd)/fixtures"
"$zrdtool" build "$fixtures/traffic-under-tracker-settings.json" "$settings" > /dev/null || exit 1
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 6 --fps 10 --size 320x240 --codec h264 \
  --records "$fixtures/traffic-under-tracker-records.json" > "$work/files.txt" || exit 1
zrv=$(grep -m1 '\.zrv$' "$work/files.txt")
[ -n "$zrv" ] || { echo "viewer_record_under_tracker_id: krv1gen wrote no descriptor" >&2; exit 1; }

# drawn NAME: a shot NAME in which both panels show the layer's box white, the zone black and, in their upper
# left quarter, the scene (neither white nor black for the most part).
drawn() {
  shot "$1" || return 1
  local w0 b0 n0 w1 b1 n1
  read -r w0 _ n0 w1 _ n1 < <(ana area "$work/$1.raw" 0.6 0.45 0.9 0.68)
  [ "${w0:-0}" -ge $((${n0:-1} * 9 / 10)) ] && [ "${w1:-0}" -ge $((${n1:-1} * 9 / 10)) ] || return 1
  read -r _ b0 n0 _ b1 n1 < <(ana area "$work/$1.raw" 0.1 0.45 0.4 0.68)
  [ "${b0:-0}" -ge $((${n0:-1} * 9 / 10)) ] && [ "${b1:-0}" -ge $((${n1:-1} * 9 / 10)) ] || return 1
  read -r w0 b0 n0 w1 b1 n1 < <(ana area "$work/$1.raw" 0.05 0.1 0.45 0.35)
  [ $((${w0:-0} + ${b0:-0})) -lt $((${n0:-0} / 2)) ] && [ $((${w1:-0} + ${b1:-0})) -lt $((${n1:-0} / 2)) ]
}

start_viewer "$work/viewer.log" "$zrv" || { fail "no viewer window"; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the viewer did not start playing"
# The viewer says "stop" once before it plays too: only a stop after the play counts as the end.
played=$(grep -n -m1 "KorvaneViewer: play$" "$log" | cut -d: -f1)
wait_until 60 drawn playing || fail "the panels do not show the layer's box, the privacy zone and the scene"
note "drawn"
wait_log_after "$played" "KorvaneViewer: stop" 120 || fail "the recording did not play to its end: $(grep "KorvaneViewer: time " "$log" | tail -1)"
kill -0 "$viewer_pid" 2> /dev/null || fail "the viewer ended by itself"
furthest=$(grep "KorvaneViewer: time " "$log" | awk '$(NF-1) ~ /^[0-9]+$/ { if ($(NF-1) + 0 > m) m = $(NF-1) + 0 } END { print m + 0 }')
[ "$furthest" -ge 5000 ] || fail "the panels played to $furthest ms only"
stop_viewer
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"
finish_viewer_test "$work/viewer.log" \
  "viewer record under the tracker's ID: played to the end; the layer, the privacy zone and the scene were drawn"
