#!/usr/bin/env bash
# Script errors open the "error" dialog while the game window is up; the
# text goes to standard error once the dialog is answered.  Abort ends the
# program ("top_error": the top level fails); Ignore lets the frames go on
# ("update_error": update fails once), and the window then closes as usual.
# A draw that fails ("draw_error") shows one dialog: the paint events that
# come while it is open do not draw again.
#
#   tests/game/error_run.sh path/to/zanbeli
source "$(dirname "${BASH_SOURCE[0]}")/headless.sh"
test_name=error
headless_begin "$0" "$@"

# Clicks a button of the open dialog: Ignore and Abort sit side by side at
# its bottom right, Ignore on the left.
answer_dialog() {
  local dialog="$1" answer="$2" WIDTH HEIGHT X Y SCREEN WINDOW x
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  if [[ "$answer" == Ignore ]]; then x=$((WIDTH - 138)); else x=$((WIDTH - 50)); fi
  xdotool mousemove --window "$dialog" "$x" $((HEIGHT - 24)) click 1
}

wait_dialog() {
  dialog="$(find_window 150 '^error$')" || fail "no error dialog"
  find_window 1 '^Zanbeli' >/dev/null || fail "the dialog came without the game window"
  sleep 0.3
  # The text is written once the dialog has been answered.
  [[ ! -s "$work/err" ]] || fail "standard error written before the dialog was answered"
}

launch_game top_error
wait_dialog
screenshot_dialog="$work/dialog.png"
import -window "$dialog" "$screenshot_dialog"
answer_dialog "$dialog" Abort
wait_exit
[[ "$exit_status" == 0 ]] || fail "exit status $exit_status after Abort"
grep -q 'RuntimeError: top level failed at 100%d' "$work/err" || fail "the error's text is not on standard error"
echo "error: the top level's error was shown and Abort ended the game"

launch_game update_error
wait_dialog
answer_dialog "$dialog" Ignore
sleep 0.5
kill -0 "$game_pid" 2>/dev/null || fail "Ignore ended the game"
grep -q 'RuntimeError: update failed on frame 3' "$work/err" || fail "the error's text is not on standard error"
find_window 20 '^error$' >/dev/null && fail "the dialog came again"
window="$(find_window 150 'FPS\]$')" || fail "no frames after Ignore"
close_game
echo "error: update's error was shown, Ignore let the frames go on, the window closed with exit status 0"

launch_game draw_error
wait_dialog
# Uncover and cover the game window so that it gets paint events.
for x in 0 400 0; do
  xdotool windowmove "$dialog" "$x" 0
  sleep 0.3
done
dialogs="$(xdotool search --onlyvisible --name '^error$' | wc -l)"
[[ "$dialogs" == 1 ]] || fail "$dialogs error dialogs are open"
answer_dialog "$dialog" Abort
wait_exit
[[ "$exit_status" == 0 ]] || fail "exit status $exit_status after Abort"
# One Abort is enough even when the frame still in flight fails again; that
# error may follow the first on standard error.
grep -q 'RuntimeError: draw failed' "$work/err" || fail "the error's text is not on standard error"
echo "error: draw's error was shown once while paint events came, and Abort ended the game"
