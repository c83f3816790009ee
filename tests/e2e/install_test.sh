#!/usr/bin/env bash
# The installed files alone play a recording: the build tree is installed into a fresh prefix (with keys of
# the test's own as the installation's data files), and a krv1gen recording made through the installed codec
# is played by gst-launch-1.0 with nothing but the prefix's plugin folder and drivers file, and, when the
# viewer is installed, by the viewer.
#
#   install_test.sh BUILD_DIR KRV1GEN ZRDTOOL WORK_DIR
set -uo pipefail
build=$1 krv1gen=$2 zrdtool=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
prefix="$work/prefix"
failures=0
. "$(dirname "$0")/../../scripts/viewer_lib.sh"
finish() {
  [ "$failures" -eq 0 ] && echo "install test passed" && exit 0
  echo "$failures failure(s)" >&2
  exit 1
}

# Keys of this test only and a branding file naming the company, installed as the installation's data files:
# each module reads the data folder beside itself, the codec library lib/Data and the viewer bin/Data.
"$zrdtool" keygen "$work/data" > /dev/null || { fail "zrdtool keygen"; finish; }
printf '%s\n' '[{"name":"Texts","type":"ZRData","value":[{"name":"CompanyName","type":"Text","value":"Korvane"}]}]' \
  > "$work/branding.json"
"$zrdtool" build --encrypted --key "$work/data" "$work/branding.json" "$work/data/ClientData.zre" ||
  { fail "zrdtool build of the branding file"; finish; }
if ! KORVANE_INSTALL_DATA_DIR="$work/data" cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install"
  finish
fi

codec="$prefix/lib/KorvaneVideoCodec.so"
plugin="$prefix/lib/gstreamer-1.0/libgstkorvane.so"
for f in "$codec" "$prefix/lib/libkorvane-vfw.so" "$prefix/lib/libZRLib-6.so" "$plugin" \
         "$prefix/etc/korvane/drivers32" "$prefix/lib/Data/StreamKey.txt" "$prefix/lib/Data/ClientData.zre" \
         "$prefix/bin/Data/ClientData.zre" "$prefix/bin/Data/RSAKeyPair2048.key"; do
  [ -f "$f" ] || fail "not installed: $f"
done
[ "$(cat "$prefix/etc/korvane/drivers32" 2>/dev/null)" = "$(printf 'vidc.KRV1=%s\nKorvaneVideoCodec.so=%s' "$codec" "$codec")" ] ||
  fail "the drivers file does not name the installed codec: $(cat "$prefix/etc/korvane/drivers32" 2>/dev/null)"
# Every library of the project that an installed file needs resolves inside the prefix, never in the build.
for f in "$codec" "$plugin" "$prefix/lib/libkorvane-vfw.so" "$prefix/lib/libZRLib-6.so" "$prefix/bin/KorvaneViewer"; do
  [ -f "$f" ] || continue
  deps=$(env -u LD_LIBRARY_PATH ldd "$f" 2>&1)
  if echo "$deps" | grep -q "not found"; then fail "$f: $(echo "$deps" | grep "not found" | head -3)"; fi
  if echo "$deps" | grep -E "korvane|ZRLib" | grep -vqF "$prefix/"; then
    fail "$f loads a project library from outside the prefix: $(echo "$deps" | grep -E "korvane|ZRLib")"
  fi
done
# The installed modules keep their symbol tables: diagnostics name the procedures from them.
for f in "$codec" "$prefix/bin/KorvaneViewer"; do
  [ -f "$f" ] || continue
  readelf -S -W "$f" | grep -q ' \.symtab ' || fail "$f has no symbol table (stripped)"
done
[ "$failures" -eq 0 ] || finish

# From here on only the prefix: its drivers file, its plugin folder, its data folder (no key folder is
# named, so the installed codec reads the keys beside itself), and folders of the test for the rest.
unset KORVANE_KEY_DIR LD_LIBRARY_PATH GST_PLUGIN_SYSTEM_PATH DISPLAY WAYLAND_DISPLAY
export KORVANE_VFW_DRIVERS="$prefix/etc/korvane/drivers32" KORVANE_SYSTEM_DIR="$work/system"
export XDG_CONFIG_HOME="$work/config" GST_PLUGIN_PATH="$prefix/lib/gstreamer-1.0"
export GST_REGISTRY="$work/registry.bin" KORVANE_AUDIO_SINK=fakesink
mkdir -p "$KORVANE_SYSTEM_DIR" "$XDG_CONFIG_HOME"

frames=20 width=160 height=120
if ! "$krv1gen" --out "$work/rec" --cameras 1 --seconds 2 --fps 10 --size ${width}x${height} --codec mpeg4 \
     > "$work/krv1gen.log" 2>&1; then
  cat "$work/krv1gen.log" >&2
  fail "krv1gen through the installed codec"
  finish
fi
avi="$work/rec/camera1.avi"

# GStreamer finds krv1dec in the prefix's plugin file.
gst-inspect-1.0 krv1dec > "$work/inspect.txt" 2>&1 || fail "gst-inspect-1.0 does not find krv1dec"
grep -qF "$plugin" "$work/inspect.txt" || fail "krv1dec does not come from $plugin"

# Every sample decoded to a whole picture, and not a blank one.
if timeout 120 gst-launch-1.0 -q filesrc location="$avi" ! avidemux ! krv1dec ! \
     filesink location="$work/pictures.bgrx" > "$work/launch.log" 2>&1; then
  size=$(stat -c %s "$work/pictures.bgrx")
  [ "$size" -eq $((frames * width * height * 4)) ] ||
    fail "decoded $size bytes, not $frames pictures of ${width}x${height}"
  first=$(head -c $((width * height * 4)) "$work/pictures.bgrx" | tr -d '\000' | wc -c)
  [ "$first" -gt 0 ] || fail "the first picture is black"
else
  cat "$work/launch.log" >&2
  fail "gst-launch-1.0 with krv1dec"
fi

# playbin picks krv1dec by itself and plays the recording to its end.
if timeout 120 gst-launch-1.0 -v playbin uri="file://$avi" video-sink=fakesink audio-sink=fakesink \
     > "$work/playbin.log" 2>&1; then
  grep -q "krv1dec" "$work/playbin.log" || fail "playbin did not use krv1dec"
else
  tail -20 "$work/playbin.log" >&2
  fail "gst-launch-1.0 playbin"
fi

# The viewer, when installed: it opens the recording with the installed codec, plays it to its end (which
# rewinds and stops it) and keeps running. Each wait is for that state, with a deadline.
viewer="$prefix/bin/KorvaneViewer"
if [ -x "$viewer" ]; then
  QT_QPA_PLATFORM=offscreen KORVANE_DEBUG=1 "$viewer" "$avi" > "$work/viewer.log" 2>&1 &
  pid=$!
  codec_loaded() { grep -qF "$codec" "/proc/$pid/maps" 2> /dev/null || ! kill -0 "$pid" 2> /dev/null; }
  played_to_the_end() {
    sed -n '/KorvaneViewer: play$/,$p' "$work/viewer.log" | grep -q "KorvaneViewer: stop$" || ! kill -0 "$pid" 2> /dev/null
  }
  wait_until 60 codec_loaded
  grep -qF "$codec" "/proc/$pid/maps" 2> /dev/null || fail "the viewer did not load $codec"
  wait_until 60 played_to_the_end || fail "the viewer did not play the recording to its end"
  kill -0 "$pid" 2> /dev/null || fail "the viewer ended while playing: $(grep -v "^\[gst\]" "$work/viewer.log" | tail -5)"
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
else
  echo "KorvaneViewer is not installed: the viewer part is skipped"
fi
finish
