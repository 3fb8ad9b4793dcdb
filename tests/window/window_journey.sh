#!/usr/bin/env bash
# The first run once in the real launcher window (WebKitGTK under a virtual X server), clicked
# through the page by a page script: demo disc, preparation, the stand-in build, Play and Stop.
# Usage: window_journey.sh <lumo-launcher> <native-builder folder> <lumo-disc-author> [screenshot.png]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
launcher="$1" builder="$2" author="$3" shot="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install="$work/install"
mkdir -p "$install" "$work/dialogs"
cp "$launcher" "$install/lumo-launcher"
# The window module belongs beside the launcher wherever it is installed.
cp "$(dirname "$launcher")/lumo-window.so" "$install/"
cp -a "$builder" "$install/native-builder"
"$author" --demo "$work/demo.iso" >/dev/null
printf '{"open_file": ["%s"]}\n' "$work/demo.iso" >"$work/dialogs/answers.json"

# Every folder the web view could write to lies inside the test's own, so whatever it leaves is seen.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
export LUMO_DEBUG=1
export LUMO_STAND_IN_SCENARIO=stay
unset LUMO_STAND_IN_BUILDER POGO_BUILDER_PACK POGO_NATIVE_BUILDER_ROOT
# Toolkit libraries keep caches alive until exit; only our own leaks matter here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

log="$work/launcher.log"
leftovers="$work/leftovers.txt"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" --scripted-dialogs="$2" --page-script="$3" 2>"$4" &
  pid=$!
  shot_taken=
  for _ in $(seq 1 2500); do
    if [ -z "$shot_taken" ] && grep -q "window: title: journey: playing" "$4"; then
      if [ -n "$5" ]; then import -window root "$5" || true; fi
      shot_taken=1
    fi
    if grep -q "window: title: journey: \(done\|failed\)" "$4"; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.2
  done
  # While the launcher still serves, look for what the window left on disk.
  port="$(sed -n "s|.*bridge: listening on http://127.0.0.1:\([0-9]*\).*|\1|p" "$4" | head -1)"
  if [ -n "$port" ]; then
    python3 "$6" "$port" "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" \
      "$XDG_DATA_HOME/net.kitehollow.lumo-launcher" >"$7" 2>&1 || echo "failed" >>"$7"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" || true
' _ "$install/lumo-launcher" "$work/dialogs" "$here/window_journey.js" "$log" "$shot" "$here/leftovers.py" \
  "$leftovers"

stages="$(grep -o 'window: title: journey: .*' "$log" | sed 's/window: title: journey: //' | paste -sd '>' -)"
echo "stages: $stages"
if [ "$stages" != "disc chosen>building>playing>done" ]; then
  echo "the journey in the window did not finish; launcher log:"; cat "$log"; exit 1
fi
for call in prepare_game build_runtime launch_game stop_game; do
  grep -q "bridge: call $call" "$log" || { echo "the page never called $call"; exit 1; }
done
cat "$leftovers"
if [ ! -s "$leftovers" ] || grep -q "^failed$" "$leftovers"; then
  echo "the window left files behind it, or they could not be checked"; exit 1
fi
echo "the window walked the whole first run"
