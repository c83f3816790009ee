#!/usr/bin/env bash
# The viewer as a user drives it, on a private X server, where only the whole program shows the outcome:
# - a load that fails (a missing recording, an export of missing recordings, a recording that cannot be
#   opened) leaves the window as the start screen shows it, once its box is answered: nothing plays, nothing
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
build=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
note() { echo "-- $(date +%T) $*"; }

. "$(dirname "$0")/../../scripts/viewer_lib.sh"
require_tools viewer_footer_and_choices Xvfb xdotool ffmpeg python3
viewer_programs viewer_footer_and_choices "$build"

# ---- A private X server; keys, branding, drivers file, the recordings and the settings.
start_private_x viewer_footer_and_choices
viewer_workspace viewer_footer_and_choices
# Two cameras with the tracker's records (one object, whose path is drawn in one colour), and two with every
# version-2.0 record and the OSD stream of layers.
"$krv1gen" --out "$work/tracker" --cameras 2 --seconds 180 --fps 10 --size 320x240 --objects 1 > /dev/null || exit 1
"$krv1gen" --out "$work/second" --cameras 2 --seconds 180 --fps 10 --size 320x240 --objects 1 --analytics second \
  > /dev/null || exit 1
cat > "$work/bad/missing.json" << 'JSON'
[{"name":"Files","type":"ZRData","value":[
  {"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":"gone1.avi"}]},
  {"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":"gone2.avi"}]}]}]
JSON
"$zrdtool" build "$work/bad/missing.json" "$work/bad/missing.zrv" || exit 1
head -c 4096 /dev/urandom > "$work/bad/noise.avi"

# ---- Screenshot analysis: raw RGB frames of the window, regions in window pixels.
cat > "$work/shot.py" << 'PY'
# shot.py W H cell N cx|cy        a point of cell N (window pixels)
# shot.py W H cells RAW           per cell: the tracker's marks (yellow pixels) and the object's path (pixels
#                                 of the object's centre rows, beside it, that stand out from the background)
# shot.py W H changed RAW1 RAW2   pixels of the whole window that differ clearly
# shot.py W H boxes RAW           a tree's top-level check boxes, top to bottom: their centres "x,y" (RAW is
#                                 the dialog of the tree, W x H)
import sys
def cells(w, h):
    # Two cameras side by side fitted 100 : 37 into the video area above the 6-pixel progress bar and the
    # 50-pixel footer.
    ph = h - 56
    vw = min(w, ph * 100 / 37); vh = vw * 37 / 100
    left = (w - vw) / 2; top = (ph - vh) / 2
    return [tuple(int(v) for v in c) for c in
            [(left, top, left + vw / 2, top + vh), (left + vw / 2, top, left + vw, top + vh)]]
w, h, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
cs = cells(w, h)
if cmd == 'cell':
    c = cs[int(sys.argv[4])]
    print((c[0] + c[2]) // 2 if sys.argv[5] == 'cx' else (c[1] + c[3]) // 2)
elif cmd == 'cells':
    data = open(sys.argv[4], 'rb').read()
    def px(x, y):
        i = (y * w + x) * 3
        return data[i], data[i + 1], data[i + 2]
    out = []
    for (x0, y0, x1, y1) in cs:
        xs = []; ys = []
        for y in range(y0 + 2, y1 - 2):
            for x in range(x0 + 2, x1 - 2):
                r, g, b = px(x, y)
                if r >= 200 and g >= 200 and b <= 70:
                    xs.append(x); ys.append(y)
        path = 0
        if xs:
            # The path runs through the object's centre, beside the object: pixels of the centre's rows that stand
            # out from the smooth background eight rows above.
            cy = (min(ys) + max(ys)) // 2
            for y in range(cy - 3, cy + 4):
                for x in range(x0 + 20, x1 - 20):
                    if min(xs) - 8 <= x <= max(xs) + 8:
                        continue
                    a, b = px(x, y), px(x, y - 8)
                    if sum(abs(p - q) for p, q in zip(a, b)) > 60:
                        path += 1
        out += [len(xs), path]
    print(*out)
elif cmd == 'boxes':
    data = open(sys.argv[4], 'rb').read()
    def marked(x, y):
        i = (y * w + x) * 3
        return sum(data[i:i + 3]) < 3 * 235
    # Their left borders: the leftmost column with vertical runs of a box's height.
    for x in range(2, w // 3):
        runs = []
        for y in range(h):
            if not marked(x, y):
                continue
            if runs and y - runs[-1][1] <= 1:
                runs[-1][1] = y
            else:
                runs.append([y, y])
        runs = [r for r in runs if 10 <= r[1] - r[0] <= 20]
        if runs:
            print(*["%d,%d" % (x + 7, (a + b) // 2) for a, b in runs])
            break
elif cmd == 'changed':
    a = open(sys.argv[4], 'rb').read(); b = open(sys.argv[5], 'rb').read()
    n = 0
    for i in range(0, min(len(a), len(b)), 3):
        if abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 40:
            n += 1
    print(n)
PY
shot() { # shot NAME: the window's pixels as NAME.raw; false when no picture came
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${W}x${H}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$work/$1.raw"
}
ana() { python3 "$work/shot.py" "$W" "$H" "$@"; }
log=$work/viewer.log
log_has() { grep -q -- "$1" "$log"; }
wait_log() { wait_until "$2" log_has "$1"; } # wait_log TEXT SECONDS

popup_open() { [ "$(windows_of_class)" -ge 2 ]; }
popup_closed() { [ "$(windows_of_class)" -le 1 ]; }
# A message box over the viewer whose text (in the debug output) holds TEXT, answered with Return; true once
# it has gone.
answer_box() {
  local want=$1 box
  wait_until 60 eval 'grep -qF -- "$want" "$log" && boxes | grep -q .' || return 1
  box=$(boxes | tail -1)
  xdotool windowfocus --sync "$box" key Return
  wait_until 60 eval '! boxes | grep -qx "$box"'
}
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
wait_until 30 shot start || fail "no picture of the start screen"
stop_viewer
failed_load() { # failed_load NAME FILE TEXT...: each TEXT's box answered, then the window as at start
  local name=$1 file=$2 text n
  shift 2
  if ! start_viewer "$work/failed-$name.log" "$file"; then
    fail "$name: no viewer window"
    return
  fi
  for text in "$@"; do
    answer_box "$text" || { fail "$name: no box saying \"$text\""; break; }
  done
  rest_pointer
  as_at_start() {
    shot "failed-$name" || return 1
    n=$(ana changed "$work/start.raw" "$work/failed-$name.raw")
    [ "${n:-99999}" -le 40 ]
  }
  wait_until 30 as_at_start || fail "$name: after the failed load the window differs from the start screen in $n pixels"
  log_has "KorvaneViewer: play$" && fail "$name: the viewer played after a load that failed"
  stop_viewer
  [ "$status" = 0 ] || fail "$name: Exit ended the viewer with status ${status:-none}"
}
failed_load missing "$work/bad/gone.avi" "File not found !"
failed_load export-of-missing "$work/bad/missing.zrv" "$work/bad/gone1.avi" "$work/bad/gone2.avi"
failed_load broken "$work/bad/noise.avi" "Error opening video !"
note "failed loads checked"

# ---- The tracker's paths, and the layout picker on the way.
"$krv1gen" --detector-states "$settings" > /dev/null || exit 1
start_viewer "$work/paths.log" "$work/tracker/export.zrv" || { fail "no viewer window for the tracker's export"; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the tracker's export did not play"
paths_in() { # paths_in NAME CONDITION: a shot NAME whose cells' counts y0 p0 y1 p1 meet CONDITION
  shot "$1" || return 1
  read -r y0 p0 y1 p1 < <(ana cells "$work/$1.raw")
  eval "$2"
}
wait_until 60 paths_in paths-on '[ "${y0:-0}" -ge 20 ] && [ "${p0:-0}" -ge 30 ] && [ "${y1:-0}" -ge 20 ] && [ "${p1:-0}" -ge 30 ]' ||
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
xdotool key --delay 150 Down Down Right Right Down Down Return
wait_until 30 popup_closed || fail "the menu stayed open"
wait_until 60 paths_in paths-off-live '[ "${y0:-0}" -ge 20 ] && [ "${p0:-99}" -le 5 ] && [ "${p1:-0}" -ge 30 ]' ||
  fail "\"Show paths\" did not switch the first camera's paths off alone (marks and path pixels: ${y0:-} ${p0:-} ${y1:-} ${p1:-})"
stop_viewer
[ "$status" = 0 ] || fail "Exit ended the viewer with status ${status:-none}"
[ "$(choices)" = "paths=false charts=none" ] || fail "after Exit the settings file holds $(choices), not the paths off"

# A new start: both cameras read the file, so neither shows paths; a further Exit keeps the choice.
start_viewer "$work/paths-again.log" "$work/tracker/export.zrv" || fail "no viewer window for the new start"
wait_log "KorvaneViewer: play$" 60 || fail "the tracker's export did not play again"
wait_until 60 paths_in paths-again '[ "${y0:-0}" -ge 20 ] && [ "${y1:-0}" -ge 20 ]' ||
  fail "no tracker marks after the new start"
[ "${p0:-99}" -le 5 ] && [ "${p1:-99}" -le 5 ] ||
  fail "after the new start the paths show again (path pixels of the cameras: ${p0:-} ${p1:-})"
stop_viewer
[ "$status" = 0 ] || fail "Exit after the new start ended the viewer with status ${status:-none}"
[ "$(choices)" = "paths=false charts=none" ] || fail "the new start wrote $(choices) back, not the paths off"
note "paths checked"

# ---- The OSD layer "Charts": Detector Infos, the last detector (OSD), Show Layers; in the dialog, "Charts"
# unticked and "Ok".
"$krv1gen" --detector-states "$settings" --analytics second > /dev/null || exit 1
[ "$(choices)" = "paths=true charts=true" ] || fail "the seeded settings hold $(choices)"
start_viewer "$work/osd.log" "$work/second/export.zrv" || { fail "no viewer window for the OSD export"; exit 1; }
wait_log "KorvaneViewer: play$" 60 || fail "the OSD export did not play"
wait_until 60 paths_in osd-on '[ "${y0:-0}" -ge 20 ] && [ "${y1:-0}" -ge 20 ]' || fail "the OSD export shows no marks"
click_at "$(ana cell 0 cx)" "$(ana cell 0 cy)" 3
wait_until 30 popup_open || fail "a right click opened no menu over the OSD export"
xdotool key --delay 150 Down Down Right Up Right Down Return
dialog=
wait_until 60 eval 'dialog=$(find_windows --onlyvisible --name "^OSD Layers$" | head -1); [ -n "$dialog" ]'
if [ -n "$dialog" ]; then
  eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D_/')"
  # The tree lists "Shapes" (with "Coded" under it) and "Charts" at its top level: a click on the second box
  # of the top level unticks "Charts"; Return is "Ok", which has the focus.
  dialog_boxes() {
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${D_WIDTH}x${D_HEIGHT}" -i "$DISPLAY+$D_X,$D_Y" \
      -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/layers.raw" || return 1
    read -r _ charts_box < <(python3 "$work/shot.py" "$D_WIDTH" "$D_HEIGHT" boxes "$work/layers.raw")
    [ -n "${charts_box:-}" ]
  }
  if wait_until 30 dialog_boxes; then
    xdotool mousemove --sync $((D_X + ${charts_box%,*})) $((D_Y + ${charts_box#*,})) click 1
    xdotool key Return
  else
    fail "no \"Charts\" box in the OSD Layers dialog"
  fi
  wait_until 30 eval '! find_windows --onlyvisible --name "^OSD Layers$" > /dev/null' || fail "the OSD Layers dialog stayed open"
else
  fail "\"Show Layers\" opened no \"OSD Layers\" dialog"
fi
stop_viewer
[ "$status" = 0 ] || fail "Exit after the OSD export ended the viewer with status ${status:-none}"
[ "$(choices)" = "paths=true charts=false" ] || fail "after Exit the settings file holds $(choices), not Charts off"
start_viewer "$work/osd-again.log" "$work/second/export.zrv" || fail "no viewer window for the OSD export's new start"
wait_log "KorvaneViewer: play$" 60 || fail "the OSD export did not play again"
wait_until 60 paths_in osd-again '[ "${y0:-0}" -ge 20 ] && [ "${y1:-0}" -ge 20 ]' || fail "no marks after the new start"
stop_viewer
[ "$(choices)" = "paths=true charts=false" ] || fail "the new start wrote $(choices) back, not Charts off"
note "OSD layers checked"

if [ "$failures" -gt 0 ]; then
  for raw in "$work"/*.raw; do
    ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgb24 -video_size "${W}x${H}" -i "$raw" -frames:v 1 "${raw%.raw}.png"
  done
  echo "--- viewer debug output (last lines of $log):" >&2
  grep -v "^\[gst\]" "$log" | tail -30 >&2
  exit 1
fi
echo "viewer footer and choices: failed loads leave the start screen; the layout picker closes on Escape and a"
echo "click elsewhere; \"Show paths\" and the OSD layer \"Charts\" switched off stay off after Exit and a new start"
