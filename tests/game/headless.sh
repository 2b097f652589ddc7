# Shared by the headless runs of the game: sourced, never run.  Each run
# starts itself again inside xvfb-run with a window manager (so that the
# window can be closed as a person closes it), runs the game in one of the
# fixture folders (fixtures/<name>, holding its own resource/) with
# OpenAL's wave writer recording what it plays, and drives it with xdotool.
#
# A run script does:
#   source "$(dirname "$0")/headless.sh"
#   headless_begin "$0" "$@"          # re-executes inside Xvfb
#   start_game <fixture>              # sets game_pid, window
#   ...
#   close_game                        # alt+F4, expects exit status 0
#
# Needs xvfb-run, openbox, xdotool, ImageMagick (import, compare) and
# python3 (the recording check).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/fixtures"

headless_begin() {
  local script="$1"
  shift
  if [[ -z "${HEADLESS_INSIDE_XVFB:-}" ]]; then
    export HEADLESS_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$script" "$@"
  fi
  game="$(realpath "${1:?the path of the zanbeli executable}")"
  # Under AddressSanitizer memory errors still end the run, but the leak
  # check is off for the game: closing the display unloads the OpenGL
  # driver before the check runs, and the driver's own blocks then show up
  # with no module to tell them from the host's (the unit tests check leaks).
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  work="$(mktemp -d)"
  trap headless_cleanup EXIT
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
}

headless_cleanup() {
  [[ -n "${game_pid:-}" ]] && kill "$game_pid" 2>/dev/null || true
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "${test_name:-headless}: $*" >&2
  if [[ -f "$work/out" ]]; then
    echo "--- standard output" >&2; cat "$work/out" >&2
    echo "--- standard error" >&2; cat "$work/err" >&2
  fi
  # Keep the pictures of a failed run for a look.
  if compgen -G "$work/*.png" >/dev/null; then
    mkdir -p "${TMPDIR:-/tmp}/zanbeli-headless"
    cp "$work"/*.png "${TMPDIR:-/tmp}/zanbeli-headless/"
    echo "pictures kept in ${TMPDIR:-/tmp}/zanbeli-headless" >&2
  fi
  exit 1
}

# Waits up to $1 tenths of a second for a visible window whose name
# matches $2; prints its id.
find_window() {
  local tries="$1" pattern="$2" id i
  for ((i = 0; i < tries; i++)); do
    id="$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true)"
    if [[ -n "$id" ]]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts the game in fixtures/$1 (or in the folder $1 when it is a path)
# with a fresh recording ($work/sound.wav).  Sets game_pid; the window is
# not waited for.
launch_game() {
  local fixture="$fixtures/$1"
  [[ "$1" == /* ]] && fixture="$1"
  rm -f "$work/sound.wav"
  [[ -f "$fixture/resource/main.kelo" ]] || fail "no fixture $1"
  cat >"$work/alsoft.conf" <<CONF
[general]
drivers = wave
[wave]
file = $work/sound.wav
CONF
  (cd "$fixture" && ALSOFT_CONF="$work/alsoft.conf" ALSOFT_DRIVERS=wave \
     exec "$game" >"$work/out" 2>"$work/err") &
  game_pid=$!
}

# Starts the game and waits until it runs frames: the title shows the
# frame rate, which the window computes once a second has passed.  Sets
# window.
start_game() {
  launch_game "$1"
  window="$(find_window 150 'FPS\]$')" || fail "no frames: the title never showed a frame rate"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  sleep 0.3
}

# Presses and releases a key with a pause between, as a person would; the
# hold spans several frames.
press() {
  xdotool keydown --clearmodifiers "$1"
  sleep "${2:-0.25}"
  xdotool keyup "$1"
  sleep 0.25
}

# The game window's contents, as drawn.
screenshot() {
  import -window "$window" "$1"
}

# The window's inner size as "WIDTHxHEIGHT".
window_size() {
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "${WIDTH}x${HEIGHT}"
}

# Compares a screenshot with the fixture's reference picture: at most
# $3 pixels (default 16) may differ by more than 10%.  With
# RECORD_REFERENCES=1 a missing reference is made from the screenshot
# (look at it before keeping it).
same_picture() {
  local shot="$1" reference="$2" allowed="${3:-16}" differing
  if [[ ! -f "$reference" && "${RECORD_REFERENCES:-}" == 1 ]]; then
    cp "$shot" "$reference"
    echo "recorded $reference" >&2
  fi
  [[ -f "$reference" ]] || fail "no reference picture $reference"
  differing="$(compare -metric AE -fuzz 10% "$shot" "$reference" "$work/diff.png" 2>&1 >/dev/null || true)"
  [[ "$differing" =~ ^[0-9]+$ ]] || fail "cannot compare $shot with $reference: $differing"
  ((differing <= allowed)) || fail "$(basename "$shot") differs from $(basename "$reference") in $differing pixels"
}

# Waits up to 10 s for the game to end; sets exit_status.
wait_exit() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$game_pid" 2>/dev/null && fail "the game did not end"
  exit_status=0
  wait "$game_pid" || exit_status=$?
  game_pid=
}

# Closes the window through the window manager and expects exit status 0.
close_game() {
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  wait_exit
  [[ "$exit_status" == 0 ]] || fail "exit status $exit_status after closing the window"
}

# Answers how many samples of the recording are louder than silence.  The
# wave writer finishes the header when the game closes its device; while
# the game runs, the samples written so far are read up to the file's end.
loud_samples() {
  python3 - "$work/sound.wav" <<'PY'
import struct, sys
# The wave writer uses the extensible header: walk the chunks by hand.
data = open(sys.argv[1], "rb").read()
pos, bits, is_float, samples = 12, 16, False, b""
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if tag == b"fmt ":
        kind, bits = struct.unpack("<H", body[0:2])[0], struct.unpack("<H", body[14:16])[0]
        if kind == 0xFFFE:
            kind = struct.unpack("<H", body[24:26])[0]
        is_float = kind == 3
    elif tag == b"data":
        # Still being written: the size in the header is not final yet.
        samples = data[pos + 8:] if size == 0 or pos + 8 + size > len(data) else body
    pos += 8 + size + (size & 1)
if is_float:
    values, limit = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4]), 0.002
elif bits == 8:
    values, limit = [b - 128 for b in samples], 2
else:
    width = bits // 8
    fmt = {2: "h", 4: "i"}[width]
    values = struct.unpack("<%d%s" % (len(samples) // width, fmt), samples[:len(samples) // width * width])
    limit = 64 << (8 * (width - 2))
print(sum(1 for v in values if abs(v) > limit))
PY
}
