#!/usr/bin/env bash
# Headless smoke run of the game: starts zanbeli under Xvfb with the null
# audio driver, expects no error dialog, waits until frames run (the title
# shows the frame rate), optionally takes a screenshot, closes the window
# through the window manager and expects exit status 0.
#
#   tests/game/smoke_run.sh [path/to/zanbeli] [screenshot.png]
#
# Needs xvfb-run, xdotool and openbox (scripts/install-deps.sh installs them).
# Run from anywhere; the game runs in the repository root to find resource/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
game="$(realpath "${1:-$root/build/game/zanbeli}")"
shot="${2:-}"

if [[ -z "${SMOKE_INSIDE_XVFB:-}" ]]; then
  export SMOKE_INSIDE_XVFB=1 ALSOFT_DRIVERS=null
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$game" "$shot"
fi

# Under AddressSanitizer: memory errors still end the run, but the leak
# check is off for the game process. Closing the display unloads the OpenGL
# driver before the check runs, and the driver's own blocks then show up
# with no module to tell them from the host's (the unit tests check leaks).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

log="$(mktemp -d)"
cleanup() {
  [[ -n "${game_pid:-}" ]] && kill "$game_pid" 2>/dev/null || true
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  rm -rf "$log"
}
trap cleanup EXIT

# Waits up to $1 tenths of a second for a visible window whose name matches $2.
find_window() {
  local tries="$1" pattern="$2" id
  for ((i = 0; i < tries; i++)); do
    id="$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true)"
    if [[ -n "$id" ]]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

cd "$root"
"$game" >"$log/out" 2>"$log/err" &
game_pid=$!

fail() {
  echo "smoke: $*" >&2
  echo "--- standard output" >&2; cat "$log/out" >&2
  echo "--- standard error" >&2; cat "$log/err" >&2
  exit 1
}

find_window 100 '^Zanbeli' >/dev/null || fail "no game window"
# The game's own script runs without an error: no dialog may come.
if find_window 20 '^error$' >/dev/null; then fail "an error dialog opened"; fi
window="$(find_window 100 'FPS\]$')" || fail "no frames: the title never showed a frame rate"
kill -0 "$game_pid" 2>/dev/null || fail "the game ended early"
if [[ -n "$shot" ]] && command -v import >/dev/null; then import -window root "$shot"; fi

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for ((i = 0; i < 100; i++)); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$game_pid" 2>/dev/null; then fail "the game did not end after its window was closed"; fi
status=0
wait "$game_pid" || status=$?
game_pid=
[[ "$status" == 0 ]] || fail "exit status $status"
echo "smoke: started, ran frames, closed with exit status 0"
cat "$log/out"
