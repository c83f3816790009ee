# Sourced by the scripts that run KorvaneViewer from a build tree: the programs it needs and a private X server.
# NAME, each function's first argument, is the calling script's name in its messages; a failure ends the script.

# viewer_programs NAME BUILD_DIR: sets viewer, zrdtool, krv1gen and codec to the build's programs.
viewer_programs() {
  viewer="$2/viewer/KorvaneViewer"
  zrdtool="$2/tools/zrdtool/zrdtool"
  krv1gen="$2/tools/krv1gen/krv1gen"
  codec="$2/lib/KorvaneVideoCodec.so"
  local f
  for f in "$viewer" "$zrdtool" "$krv1gen" "$codec"; do
    [ -f "$f" ] || { echo "$1: $f is missing; build the tree first" >&2; exit 1; }
  done
}

# require_tools NAME TOOL...: each tool is on PATH.
require_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "$name: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  done
}

# start_xvfb NAME SCREEN DISPLAY_FILE LOG: an X server of that screen (it picks the display number, written to
# DISPLAY_FILE), its pid in xvfb_pid, DISPLAY exported. The number is read only from what this server wrote:
# the file goes before the server starts, as an earlier run's file would pass the wait at once, before the
# server's own redirection had emptied it.
start_xvfb() {
  local display_file=$3
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3> "$display_file" 2> "$4" &
  xvfb_pid=$!
  wait_until 60 eval '[ -s "$display_file" ] || ! kill -0 "$xvfb_pid" 2> /dev/null'
  [ -s "$display_file" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$display_file")"
}

# find_windows XDOTOOL_SEARCH_ARGS...: the ids of the windows xdotool's search finds, one a line; status 1
# when there are none. xdotool ends with an X error (BadWindow) when a window it looks at goes away during its
# search, as the viewer's busy box does while a recording loads, or a menu or a message box; such a search is
# made again, and when every try ends so, the status is 2: the search tells neither that windows show nor
# that none does.
find_windows() {
  local err out try
  err=$(mktemp)
  for try in 1 2 3 4 5 6 7 8 9 10; do
    out=$(xdotool search "$@" 2> "$err")
    if ! grep -q "X Error" "$err"; then
      rm -f "$err"
      [ -n "$out" ] || return 1
      printf '%s\n' "$out"
      return 0
    fi
  done
  rm -f "$err"
  return 2
}
# await_window SECONDS PATTERN: waits for a visible window whose name matches PATTERN; its id in found_window
# (empty, and false, when none showed in time).
await_window() {
  local pattern=$2
  found_window=
  wait_until "$1" eval 'found_window=$(find_windows --onlyvisible --name "$pattern" | head -1); [ -n "$found_window" ]'
}
# no_window PATTERN: true when a search that worked found no visible window whose name matches PATTERN.
no_window() {
  find_windows --onlyvisible --name "$1" > /dev/null
  [ $? = 1 ]
}

# wait_until SECONDS COMMAND...: runs COMMAND again and again until it succeeds; false once SECONDS have passed
# without. For waiting on a state (a window, a log line, a picture), never a fixed time: a busy machine only
# takes more tries.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# start_private_x NAME: a 1600x1000 X server of the script's own (its files in $work) on which the viewer runs
# as a desktop program; the server and the viewer (its pid in viewer_pid) end with the script.
start_private_x() {
  xvfb_pid= viewer_pid=
  trap stop_private_x EXIT
  start_xvfb "$1" 1600x1000x24 "$work/display.txt" "$work/xvfb.log"
  # On the X server, whatever platform the test runner asked the other suites for.
  export QT_QPA_PLATFORM=xcb
}
stop_private_x() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2> /dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
}

# viewer_workspace NAME: in $work, the keys, a branded copy of the viewer (bin/), a drivers file naming the
# build's codec, the system, settings and bad-input folders, and the environment that points the viewer and
# the codec at them (debug output on, audio to a fake sink, a GStreamer registry of the script's own);
# settings is the codec's settings file.
viewer_workspace() {
  "$zrdtool" keygen "$work/keys" > /dev/null || exit 1
  mkdir -p "$work/bin/Data" "$work/system" "$work/cfg/Korvane/Codec" "$work/bad"
  cp "$viewer" "$work/bin/KorvaneViewer"
  cat > "$work/branding.json" << 'JSON'
[{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]}]
JSON
  "$zrdtool" build --encrypted --key "$work/keys" "$work/branding.json" "$work/bin/Data/ClientData.zre" || exit 1
  printf 'vidc.KRV1=%s\nKorvaneVideoCodec.so=%s\n' "$codec" "$codec" > "$work/drivers32"
  export KORVANE_KEY_DIR="$work/keys" KORVANE_VFW_DRIVERS="$work/drivers32" KORVANE_SYSTEM_DIR="$work/system"
  export XDG_CONFIG_HOME="$work/cfg" KORVANE_AUDIO_SINK=fakesink KORVANE_DEBUG=1
  export GST_REGISTRY="$(dirname "$work")/$1-gst-registry.bin"
  settings="$work/cfg/Korvane/Codec/KorvaneVideoCodecSettings.zrd"
}

# The viewer's windows, for the scripts that drive it on a private X server (start_private_x, viewer_workspace).

# start_viewer LOG [FILE]: the viewer of the workspace on FILE (none: the start screen), its debug output in LOG;
# once its window shows, its id in win and its place in W, H, X and Y (footer_y: the footer's buttons).
start_viewer() {
  log=$1
  "$work/bin/KorvaneViewer" ${2:+"$2"} > /dev/null 2> "$log" &
  viewer_pid=$!
  win=
  await_window 60 "^Korvane Viewer$" || return 1
  viewer_window "$found_window"
}
# viewer_window ID: the viewer's window is ID; its place in W, H, X and Y, footer_y as start_viewer sets it.
viewer_window() {
  win=$1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  W=$WIDTH H=$HEIGHT
  footer_y=$((H - 25))
}
# click_at X Y BUTTON: a click at that place of the viewer's window.
click_at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "$3"; }
# The main window and message boxes carry the viewer's name; a menu or the layout picker only its class.
# boxes: the message boxes that show, one a line; false when none does or the search failed.
boxes() {
  local ids
  ids=$(find_windows --onlyvisible --name "^Korvane Viewer$") || return 1
  printf '%s\n' "$ids" | grep -vx "$win"
}
# box_gone BOX: true when a search that worked does not find the message box BOX.
box_gone() {
  local ids
  ids=$(find_windows --onlyvisible --name "^Korvane Viewer$")
  case $? in
    0) ! printf '%s\n' "$ids" | grep -qx "$1" ;;
    1) true ;;
    *) false ;;
  esac
}
# windows_of_class: how many of the viewer's windows show (the main window, menus, submenus, the layout
# picker); nothing, and false, when the search failed.
windows_of_class() {
  local ids
  ids=$(find_windows --onlyvisible --classname "^KorvaneViewer$")
  case $? in
    0) printf '%s\n' "$ids" | wc -l ;;
    1) echo 0 ;;
    *) return 1 ;;
  esac
}
# A menu or the layout picker over the main window; none.
popup_open() { [ "$(windows_of_class)" -ge 2 ] 2> /dev/null; }
popup_closed() { [ "$(windows_of_class)" -le 1 ] 2> /dev/null; }
# menu_keys KEY...: the keys to the open menu one by one; after each Right, which opens a submenu, the next
# key waits until the submenu shows. False when a submenu did not show.
menu_keys() {
  local key shown
  for key in "$@"; do
    wait_until 30 eval 'shown=$(windows_of_class)' || return 1
    xdotool key "$key"
    if [ "$key" = Right ]; then
      wait_until 30 eval '[ "$(windows_of_class)" -gt "$shown" ] 2> /dev/null' || return 1
    fi
  done
}
# stop_viewer: clicks Exit and waits for the viewer to end; its exit status in status.
stop_viewer() {
  click_at $((W - 24)) $footer_y 1
  status=
  if wait_until 60 eval '! kill -0 "$viewer_pid" 2> /dev/null'; then
    wait "$viewer_pid"
    status=$?
  else
    kill "$viewer_pid" 2> /dev/null
  fi
  viewer_pid=
}

# exit_viewer WHAT: Exit (stop_viewer), and a failure unless the viewer ended with status 0.
exit_viewer() {
  stop_viewer
  [ "$status" = 0 ] || fail "$1: Exit ended the viewer with status ${status:-none (still running)}"
}
# load_with_boxes NAME FILE TEXT...: the viewer on FILE (its debug output in $work/NAME.log) and each TEXT's
# message box in turn, answered. A failure when the window or a box did not show: status 1 when there is no
# window (the viewer is ended), 2 when a box was missing.
load_with_boxes() {
  local name=$1 file=$2 text
  shift 2
  if ! start_viewer "$work/$name.log" "$file"; then
    fail "$name: no viewer window"
    kill "$viewer_pid" 2> /dev/null
    viewer_pid=
    return 1
  fi
  for text in "$@"; do
    answer_box "$text" || { fail "$name: no box saying \"$text\" (boxes: $(box_texts | paste -sd '|'))"; return 2; }
  done
}

# The viewer's debug output: log is the file of the viewer that runs now.
log_has() { grep -q -- "$1" "$log"; }
wait_log() { wait_until "$2" log_has "$1"; } # wait_log TEXT SECONDS
mark_log() { wc -l < "$log"; } # the log's length now, to look only at what follows
log_after() { tail -n +"$(($1 + 1))" "$log"; }
log_after_has() { log_after "$1" | grep -q -- "$2"; }
wait_log_after() { wait_until "$3" log_after_has "$1" "$2"; } # wait_log_after MARK TEXT SECONDS
# box_texts [LOG]: the text of every message box in the debug output (LOG, or log), one box a line, its lines
# joined by " / ". A box's text runs on to the next line that opens a record of its own.
box_texts() {
  awk '/^KorvaneViewer: message box: / { if (box != "") print box; box = substr($0, 29); next }
       /^(KorvaneViewer|Player|ZRVideoDisplay|QStandardPaths): |^[[(*]|^[0-9][0-9]\.[0-9][0-9] / { if (box != "") print box; box = ""; next }
       box != "" { box = box " / " $0 }
       END { if (box != "") print box }' "${1:-$log}"
}
# answer_box TEXT: a message box over the viewer whose text (in the debug output) holds TEXT, answered with
# Return; true once it has gone and the box had shown.
answer_box() {
  local want=$1 box
  wait_until 60 eval 'box_texts | grep -qF -- "$want" && boxes | grep -q .' || return 1
  box=$(boxes | tail -1)
  xdotool windowfocus --sync "$box" key Return
  wait_until 60 box_gone "$box"
}

# write_descriptor FILE NAME...: an export descriptor naming the recordings NAME..., built with zrdtool.
write_descriptor() {
  local out=$1 name sep= json
  shift
  json='[{"name":"Files","type":"ZRData","value":['
  for name in "$@"; do
    json+="$sep"'{"name":"","type":"ZRData","value":[{"name":"FileName","type":"Text","value":"'"$name"'"}]}'
    sep=,
  done
  printf '%s]}]\n' "$json" > "$out.json"
  "$zrdtool" build "$out.json" "$out"
}

# For the test scripts that drive the viewer: begin_viewer_test NAME BUILD_DIR WORK_DIR, after set -uo pipefail,
# sets build and a fresh work, starts the private X server and makes the workspace; fail counts a failure
# (failures), note tells the progress; finish_viewer_test ends the script. The window's pictures are read by
# viewer_shot.py beside the script (ana).
begin_viewer_test() {
  test_name=$1
  build=$(cd "$2" && pwd) work=$3
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  shot_py="$(cd "$(dirname "$0")" && pwd)/viewer_shot.py"
  failures=0
  require_tools "$test_name" Xvfb xdotool ffmpeg python3
  viewer_programs "$test_name" "$build"
  start_private_x "$test_name"
  viewer_workspace "$test_name"
}
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
note() { echo "-- $(date +%T) $*"; }
# grab X Y WIDTH HEIGHT FILE: one raw RGB picture of that part of the screen.
grab() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "$3x$4" -i "$DISPLAY+$1,$2" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$5"
}
# shot NAME: the window's pixels as $work/NAME.raw; false when no picture came.
shot() { grab "$X" "$Y" "$W" "$H" "$work/$1.raw"; }
ana() { python3 "$shot_py" "$W" "$H" "$@"; } # ana COMMAND ARGS...: viewer_shot.py on the window's pictures
# start_screen_reads NAME: a shot NAME of the start screen on which "Add Files to View" reads.
start_screen_reads() { shot "$1" && [ "$(ana text "$work/$1.raw")" -ge 100 ] 2> /dev/null; }
# finish_viewer_test LOG LINE...: with failures, the window's shots as pictures to look at, the end of the
# debug output LOG, and status 1; else LINE... as the summary.
finish_viewer_test() {
  local raw out=$1
  shift
  if [ "$failures" -gt 0 ]; then
    for raw in "$work"/*.raw; do
      [ "$(stat -c %s "$raw")" = $((W * H * 3)) ] || continue # a dialog's or a grabber's
      ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgb24 -video_size "${W}x${H}" -i "$raw" -frames:v 1 "${raw%.raw}.png"
    done
    echo "--- viewer debug output (last lines of $out):" >&2
    grep -v "^\[gst\]" "$out" | tail -30 >&2
    echo "$test_name: $failures failure(s)" >&2
    exit 1
  fi
  printf '%s\n' "$@"
}
