#!/usr/bin/env bash
# A recording whose site name and plate text are 200,000 characters each, as a damaged or hostile export may
# carry: the viewer shows of them only what its panels can hold. On a private X server:
# - while it plays, each panel shows its caption label at the bottom, running from the panel's left edge to its
#   right one and two lines high (the site line cut at the panel's edge), the plate box across the panel's top
#   (the plate cut to the panel) and the scene between them;
# - the viewer plays the recording to its end: the time label reaches the recording's last second and the panels
#   its last picture, the end rewinds and stops the display, and Exit leaves it with status 0.
# Every step waits for its state with a deadline, never for a fixed time.
#
#   viewer_long_texts.sh BUILD_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
begin_viewer_test viewer_long_texts "$@"
# The plate detector's records, each frame's, and the settings that show it.
plate_id="{C1A55100-0000-4000-8000-000000000010}"
python3 - "$work" "$plate_id" << 'PY' || exit 1
import json, sys
work, plate_id = sys.argv[1], sys.argv[2]
with open(work + "/site.txt", "w") as f:
    f.write("Site " * 40000)
record = [{"name": plate_id, "type": "ZRData", "value": [
    {"name": "Class", "type": "String", "value": "AlarmDetectorLicensePlateRecognition"},
    {"name": "Empty", "type": "Boolean", "value": False},
    {"name": "DisplayName", "type": "Text", "value": "Plates"},
    {"name": "Data", "type": "ZRData", "value": [
        {"name": "Valid", "type": "Boolean", "value": True},
        {"name": "Confidence", "type": "Integer", "value": 87},
        {"name": "Plate", "type": "String", "value": "KV 123 " * 28572}]}]}]
json.dump(record, open(work + "/records.json", "w"))
settings = [{"name": "DetectorStates", "type": "ZRData", "value": [{"name": plate_id, "type": "ZRData", "value": []}]}]
json.dump(settings, open(work + "/settings.json", "w"))
PY
"$zrdtool" build "$work/settings.json" "$settings" > /dev/null || exit 1
"$krv1gen" --out "$work/rec" --cameras 2 --seconds 6 --fps 10 --size 320x240 --codec h264 \
  --site-file "$work/site.txt" --records "$work/records.json" > "$work/files.txt" || exit 1
zrv=$(grep -m1 '\.zrv$' "$work/files.txt")
[ -n "$zrv" ] || { echo "viewer_long_texts: krv1gen wrote no descriptor" >&2; exit 1; }

# shows_cut NAME: a shot NAME in which each panel's caption label runs from its left edge to its right one
# (2 pixels either side at most) and is 20 to 60 rows high, the top band of the panel is mostly the plate
# box's white, and the middle is the scene (neither white nor black for the most part).
shows_cut() {
  shot "$1" || return 1
  local l0 r0 h0 l1 r1 h1 w0 b0 n0 w1 b1 n1
  read -r l0 r0 h0 l1 r1 h1 < <(ana label "$work/$1.raw")
  for v in "${l0:--1}" "${r0:--1}" "${l1:--1}" "${r1:--1}"; do [ "$v" -ge 0 ] && [ "$v" -le 2 ] || return 1; done
  for v in "${h0:-0}" "${h1:-0}"; do [ "$v" -ge 20 ] && [ "$v" -le 60 ] || return 1; done
  read -r w0 _ n0 w1 _ n1 < <(ana area "$work/$1.raw" 0.02 0.01 0.98 0.06)
  [ "${w0:-0}" -ge $((${n0:-1} / 2)) ] && [ "${w1:-0}" -ge $((${n1:-1} / 2)) ] || return 1
  read -r w0 b0 n0 w1 b1 n1 < <(ana area "$work/$1.raw" 0.1 0.35 0.9 0.65)
  [ $((${w0:-0} + ${b0:-0})) -lt $((${n0:-0} / 2)) ] && [ $((${w1:-0} + ${b1:-0})) -lt $((${n1:-0} / 2)) ]
}

start_viewer "$work/viewer.log" "$zrv" || { fail "no viewer window"; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the viewer did not start playing"
# The viewer says "stop" once before it plays too: only a stop after the play counts as the end.
played=$(grep -n -m1 "KorvaneViewer: play$" "$log" | cut -d: -f1)
wait_until 60 shows_cut playing || fail "the panels do not show the caption and the plate cut to them over the scene"
note "cut"
wait_log_after "$played" "KorvaneViewer: stop" 120 || fail "the recording did not play to its end: $(grep "KorvaneViewer: time " "$log" | tail -1)"
kill -0 "$viewer_pid" 2> /dev/null || fail "the viewer ended by itself"
# The time label "MM:SS / MM:SS" reached the recording's last second (the last picture starts 5.9 s in; the end
# rewinds the display at once), the panels its last picture.
grep "KorvaneViewer: time " "$log" | awk '{ split($0, t, "time "); split(t[2], p, " at"); split(p[1], s, " / ")
  split(s[1], a, ":"); split(s[2], b, ":"); if (a[1] * 60 + a[2] >= b[1] * 60 + b[2] - 1 && b[1] * 60 + b[2] == 6) found = 1 }
  END { exit !found }' ||
  fail "the time label did not reach the recording's length: $(grep "KorvaneViewer: time " "$log" | tail -2 | head -1)"
furthest=$(grep "KorvaneViewer: playback " "$log" | grep -o "pos=[0-9]*" | cut -d= -f2 | sort -n | tail -1)
[ "${furthest:-0}" -ge 5500 ] || fail "the panels played to ${furthest:-0} ms only"
stop_viewer
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none (still running)}"
finish_viewer_test "$work/viewer.log" \
  "viewer long texts: played to the end; the caption and the plate were cut to the panels"
