#!/usr/bin/env bash
# Starts the real launcher window under a virtual X server and waits until the web view has
# loaded the page from the bridge and the page's script has called the backend with its session.
set -euo pipefail
launcher="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
export LUMO_DEBUG=1
# Toolkit libraries keep caches alive until exit; only our own leaks matter here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# Without a display the window shell cannot start, and says so.
set +e
msg="$(env -u DISPLAY -u WAYLAND_DISPLAY -u LUMO_DEBUG "$launcher" 2>&1 >/dev/null)"
rc=$?
set -e
if [ "$rc" -ne 1 ] || [ "$msg" != "error while running the launcher" ]; then
  echo "without a display: rc=$rc message='$msg'"; exit 1
fi

# Without its window module beside it the launcher cannot open a window either, and says so.
mkdir "$work/alone"
cp "$launcher" "$work/alone/lumo-launcher"
set +e
msg="$(env -u LUMO_DEBUG "$work/alone/lumo-launcher" 2>&1 >/dev/null)"
rc=$?
set -e
if [ "$rc" -ne 1 ] || [ "$msg" != "error while running the launcher" ]; then
  echo "without the window module: rc=$rc message='$msg'"; exit 1
fi

# Serving the page without a window never loads the desktop toolkit.
coproc headless { exec "$launcher" --no-window; }
read -r -u "${headless[0]}" address
maps="$(cat "/proc/$headless_PID/maps")"
kill "$headless_PID"; wait "$headless_PID" || true
case "$address" in http://127.0.0.1:*) ;; *) echo "no address line: '$address'"; exit 1 ;; esac
if grep -qE "libgtk-3|libwebkit2gtk|libjavascriptcoregtk|lumo-window" <<<"$maps"; then
  echo "--no-window loaded the window toolkit:"; grep -E "libgtk-3|libwebkit2gtk|lumo-window" <<<"$maps" | head; exit 1
fi

log="$work/launcher.log"
shot="${LUMO_WINDOW_SCREENSHOT:-}"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" 2>"$2" &
  pid=$!
  for _ in $(seq 1 300); do
    if grep -q "window: page loaded: http://127.0.0.1:[0-9]*/$" "$2" &&
       grep -q "window: title: Lumo Quest Launcher" "$2" &&
       grep -q "bridge: call get_state" "$2"; then
      sleep 1
      if [ -n "$3" ]; then import -window root "$3" || true; fi
      # A second start on the same data folder brings this window forward and exits at once.
      timeout 20 "$1" 2>>"$2.second" || { echo "the second launcher did not hand over"; cat "$2.second"; exit 1; }
      for _ in $(seq 1 50); do
        grep -q "window: brought to the front for a second launcher" "$2" && break
        sleep 0.1
      done
      grep -q "window: brought to the front for a second launcher" "$2" || { echo "the window was not brought forward"; exit 1; }
      kill -0 "$pid" || { echo "the first launcher ended with the handover"; exit 1; }
      kill "$pid"; wait "$pid" || true
      exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  exit 1
' _ "$launcher" "$log" "$shot" || { echo "window did not load the page; launcher log:"; cat "$log"; exit 1; }
# Neither the ticket nor the session reaches the log.
if grep -Eq "[0-9a-f]{64}" "$log"; then echo "the log shows a secret"; exit 1; fi
echo "window loaded the page"
