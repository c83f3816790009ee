#!/usr/bin/env bash
# The viewer as a user drives it, on a private X server, where only the whole program shows the outcome:
# - a load that fails (a missing recording, a folder, an export of missing recordings, a recording that cannot
#   be opened) leaves the window as the start screen shows it, once its box is answered: nothing plays, nothing
#   is lit, the time label is empty, "Add Files to View" reads;
# - the layout picker goes on Escape and on a click elsewhere in the window;
# - detector options switched off in a camera's menu stay off after Exit and a new start, though the other
#   camera's codec instance, which the user left alone, is closed after it: the tracker's "Show paths" (the
#   pictures of both cameras show no paths after the new start) and the OSD layer "Charts" of the "OSD Layers"
#   dialog.
# Every step waits for the state it checks (a window, a log line, a picture) with a deadline of tens of seconds,
# never for a fixed time. Checks read screenshots (ffmpeg x11grab, raw RGB), the debug output and the codec's
# settings file.
#
#   viewer_footer_and_choices.sh BUILD_DIR WORK_DIR
set -uo pipefail
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
# A private X server; keys, branding, drivers file and settings.
begin_viewer_test viewer_footer_and_choices "$@"

# ---- The recordings: two cameras with the tracker's records (one object, whose path is drawn in one colour),
# and two with every version-2.0 record and the OSD stream of layers; bad input.
"$krv1gen" --out "$work/tracker" --cameras 2 --seconds 180 --fps 10 --size 320x240 --objects 1 > /dev/null || exit 1
"$krv1gen" --out "$work/second" --cameras 2 --seconds 180 --fps 10 --size 320x240 --objects 1 --analytics second \
  > /dev/null || exit 1
write_descriptor "$work/bad/missing.zrv" gone1.avi gone2.avi || exit 1
head -c 4096 /dev/urandom > "$work/bad/noise.avi"

# The tracker's "Show paths" and the "Charts" layer of the OSD detector (its ID is the one krv1gen gives it: the
# FNV-1a hash of "PelluxOSD" in the last twelve digits), from the settings file:
# "paths=<true|false|none> charts=<true|false|none>".
choices() {
  "$zrdtool" json "$settings" 2> /dev/null | python3 -c '
import json, sys
def items(node):
    return {i["name"]: i["value"] for i in node} if isinstance(node, list) else {}
h = 0xcbf29ce484222325
for c in b"PelluxOSD":
    h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
osd = "{5EC02000-0000-4000-8000-%012X}" % (h & 0xFFFFFFFFFFFF)
states = items(items(json.load(sys.stdin)).get("DetectorStates", []))
paths = items(states.get("{9382B5E9-7672-4720-A4C9-27ECE8992E27}", [])).get("ShowPaths", "none")
charts = "none"
for node in items(states.get(osd, [])).get("Nodes", []):
    fields = items(node.get("value"))
    if fields.get("Name") == "Charts":
        charts = fields.get("Visible", "none")
print("paths=%s charts=%s" % (str(paths).lower(), str(charts).lower()))'
}

# ---- Failed loads leave the start screen.
# The pointer rests on the video area, where nothing lights up under it.
rest_pointer() { xdotool mousemove --sync $((X + W / 2)) $((Y + H / 4)); }
start_viewer "$work/start.log" || { fail "no viewer window"; exit 1; }
note "window $W x $H at $X,$Y"
rest_pointer
# The picture the failed loads are held against is a start screen on which the caption reads.
wait_until 60 start_screen_reads start || fail "\"Add Files to View\" does not read on the start screen"
exit_viewer "the start screen"
failed_load() { # failed_load NAME FILE TEXT...: each TEXT's box answered, then the window as at start
  local name=$1 n=
  load_with_boxes "failed-$name" "${@:2}"
  [ $? = 1 ] && return
  rest_pointer
  as_at_start() {
    shot "failed-$name" || return 1
    n=$(ana changed "$work/start.raw" "$work/failed-$name.raw")
    [ "${n:-99999}" -le 40 ]
  }
  wait_until 30 as_at_start ||
    fail "$name: after the failed load the window differs from the start screen in ${n:-an unknown number of} pixels"
  log_has "KorvaneViewer: play$" && fail "$name: the viewer played after a load that failed"
  exit_viewer "$name"
}
failed_load missing "$work/bad/gone.avi" "File not found !"
failed_load folder "$work/bad" "Error opening video ! / $work/bad / This is a folder, not a file."
failed_load export-of-missing "$work/bad/missing.zrv" "$work/bad/gone1.avi" "$work/bad/gone2.avi"
failed_load broken "$work/bad/noise.avi" "Error opening video !"
note "failed loads checked"

paths_in() { # paths_in NAME CONDITION: a shot NAME whose cells' counts y0 p0 y1 p1 meet CONDITION
  shot "$1" || return 1
  read -r y0 p0 y1 p1 < <(ana paths "$work/$1.raw")
  eval "$2"
}
marks_in_both='[ "${y0:-0}" -ge 20 ] && [ "${y1:-0}" -ge 20 ]'
# start_and_play NAME FILE WHAT: the viewer on FILE plays (its debug output in $work/NAME.log) and both cameras
# show the tracker's marks, in the shot NAME (their counts in y0 p0 y1 p1); false, with a failure, when not.
start_and_play() {
  y0= p0= y1= p1=
  start_viewer "$work/$1.log" "$2" || { fail "no viewer window for $3"; exit 1; }
  wait_log "KorvaneViewer: play$" 60 || fail "$3 did not play"
  wait_until 60 paths_in "$1" "$marks_in_both" || { fail "$3 shows no tracker marks in both cameras"; return 1; }
}
# kept_after_new_start WHAT FILE NAME WANT [CHECK]: Exit leaves WANT ("paths=... charts=...") in the settings
# file; a new start on FILE plays with the marks in both cameras (shot NAME), whose counts meet CHECK; a
# further Exit writes WANT back.
kept_after_new_start() {
  local what=$1 file=$2 name=$3 want=$4 check=${5:-true}
  exit_viewer "$what"
  [ "$(choices)" = "$want" ] || fail "after Exit the settings file holds $(choices), not $want ($what)"
  if start_and_play "$name" "$file" "the new start after $what"; then
    eval "$check" ||
      fail "after the new start the cameras do not show $what (marks and path pixels: ${y0:-} ${p0:-} ${y1:-} ${p1:-})"
  fi
  exit_viewer "the new start after $what"
  [ "$(choices)" = "$want" ] || fail "the new start wrote $(choices) back, not $want ($what)"
}

# ---- The tracker's paths, and the layout picker on the way.
"$krv1gen" --detector-states "$settings" > /dev/null || exit 1
start_and_play paths "$work/tracker/export.zrv" "the tracker's export"
wait_until 60 paths_in paths-on "$marks_in_both"' && [ "${p0:-0}" -ge 30 ] && [ "${p1:-0}" -ge 30 ]' ||
  fail "the tracker's paths do not show at first (marks and path pixels: ${y0:-} ${p0:-} ${y1:-} ${p1:-})"

# The layout picker: Escape, a click on the video area, and a new load close it; its button opens it.
picker_closes() { # picker_closes WHAT ACTION...
  local what=$1
  shift
  click_at 216 $footer_y 1
  wait_until 30 popup_open || { fail "the layouts button opened no picker (before $what)"; return; }
  "$@"
  wait_until 30 popup_closed || fail "the layout picker stayed open after $what"
}
picker_closes "Escape" xdotool key Escape
picker_closes "a click on the video area" click_at "$(ana cell 1 cx)" "$(ana cell 1 cy)" 1

# "Show paths" off in the first camera's menu: Detector Infos, Tracker, Enabled, Show mask, Show paths.
click_at "$(ana cell 0 cx)" "$(ana cell 0 cy)" 3
wait_until 30 popup_open || fail "a right click opened no menu"
menu_keys Down Down Right Right Down Down Return || fail "the menu's submenus did not open"
wait_until 30 popup_closed || fail "the menu stayed open"
wait_until 60 paths_in paths-off-live '[ "${y0:-0}" -ge 20 ] && [ "${p0:-99}" -le 5 ] && [ "${p1:-0}" -ge 30 ]' ||
  fail "\"Show paths\" did not switch the first camera's paths off alone (marks and path pixels: ${y0:-} ${p0:-} ${y1:-} ${p1:-})"
# A new start: both cameras read the file, so neither shows paths; a further Exit keeps the choice.
kept_after_new_start "the paths off" "$work/tracker/export.zrv" paths-again "paths=false charts=none" \
  '[ "${p0:-99}" -le 5 ] && [ "${p1:-99}" -le 5 ]'
note "paths checked"

# ---- The OSD layer "Charts": Detector Infos, the last detector (OSD), Show Layers; in the dialog, "Charts"
# unticked and "Ok".
"$krv1gen" --detector-states "$settings" --analytics second > /dev/null || exit 1
[ "$(choices)" = "paths=true charts=true" ] || fail "the seeded settings hold $(choices)"
start_and_play osd "$work/second/export.zrv" "the OSD export"
click_at "$(ana cell 0 cx)" "$(ana cell 0 cy)" 3
wait_until 30 popup_open || fail "a right click opened no menu over the OSD export"
menu_keys Down Down Right Up Right Down Return || fail "the menu's submenus did not open over the OSD export"
if await_window 60 "^OSD Layers$"; then
  eval "$(xdotool getwindowgeometry --shell "$found_window" | sed 's/^/D_/')"
  # The tree lists "Shapes" (with "Coded" under it) and "Charts" at its top level: a click on the second box
  # of the top level unticks "Charts"; Return is "Ok", which has the focus.
  dialog_boxes() {
    grab "$D_X" "$D_Y" "$D_WIDTH" "$D_HEIGHT" "$work/layers.raw" || return 1
    read -r _ charts_box < <(python3 "$shot_py" "$D_WIDTH" "$D_HEIGHT" boxes "$work/layers.raw")
    [ -n "${charts_box:-}" ]
  }
  if wait_until 30 dialog_boxes; then
    xdotool mousemove --sync $((D_X + ${charts_box%,*})) $((D_Y + ${charts_box#*,})) click 1
    xdotool key Return
  else
    fail "no \"Charts\" box in the OSD Layers dialog"
  fi
  wait_until 30 no_window "^OSD Layers$" || fail "the OSD Layers dialog stayed open"
else
  fail "\"Show Layers\" opened no \"OSD Layers\" dialog"
fi
kept_after_new_start "Charts off" "$work/second/export.zrv" osd-again "paths=true charts=false"
note "OSD layers checked"

finish_viewer_test "$log" \
  "viewer footer and choices: failed loads leave the start screen; the layout picker closes on Escape and a" \
  "click elsewhere; \"Show paths\" and the OSD layer \"Charts\" switched off stay off after Exit and a new start"
