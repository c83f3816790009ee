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
# DISPLAY_FILE), its pid in xvfb_pid, DISPLAY exported.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3> "$3" 2> "$4" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$3" ] && break
    sleep 0.1
  done
  [ -s "$3" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$3")"
}

# find_windows XDOTOOL_SEARCH_ARGS...: the ids of the windows xdotool's search finds, one a line; false when
# none. xdotool ends with an X error (BadWindow) when a window it looks at goes away during its search, as
# the viewer's busy box does while a recording loads, or a menu or a message box; such a search is made again.
find_windows() {
  local err out try
  err=$(mktemp)
  for try in 1 2 3 4 5 6 7 8 9 10; do
    out=$(xdotool search "$@" 2> "$err")
    grep -q "X Error" "$err" || break
  done
  rm -f "$err"
  [ -n "$out" ] && printf '%s\n' "$out"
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
  wait_until 60 eval 'win=$(find_windows --onlyvisible --name "^Korvane Viewer$" | head -1); [ -n "$win" ]' ||
    return 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  W=$WIDTH H=$HEIGHT
  footer_y=$((H - 25))
}
# click_at X Y BUTTON: a click at that place of the viewer's window.
click_at() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "$3"; }
# The main window and message boxes carry the viewer's name; a menu or the layout picker only its class.
boxes() { find_windows --onlyvisible --name "^Korvane Viewer$" | grep -vx "$win"; }
windows_of_class() { find_windows --onlyvisible --classname "^KorvaneViewer$" | wc -l; }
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
