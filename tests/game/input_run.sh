#!/usr/bin/env bash
# The game reacts to Left, Right and Z as a person presses them: in the
# "controls" fixture each press of Right or Left moves the ship by 16
# pixels and each press of Z plays the shot sound and counts up a digit;
# the pictures after each press are compared with their references and the
# shot sound must be in the recording.  Then the real game in the
# repository's own resource/ starts a round with Z and fires.
#
#   tests/game/input_run.sh path/to/zanbeli
source "$(dirname "${BASH_SOURCE[0]}")/headless.sh"
test_name=input
headless_begin "$0" "$@"

start_game controls
screenshot "$work/start.png"
same_picture "$work/start.png" "$fixtures/controls/start.png"
press Right
press Right
screenshot "$work/right.png"
same_picture "$work/right.png" "$fixtures/controls/right.png"
press Left
screenshot "$work/left.png"
same_picture "$work/left.png" "$fixtures/controls/left.png"
[[ "$(loud_samples)" == 0 ]] || fail "sound played before Z was pressed"
press z
screenshot "$work/fired.png"
same_picture "$work/fired.png" "$fixtures/controls/fired.png"
close_game
loud="$(loud_samples)"
((loud > 1000)) || fail "the shot sound was not recorded ($loud loud samples)"

# The game itself: Z held on the title starts a round and fires, Right
# moves the ship.  Nothing is played on the title.
start_game "$(cd "$here/../.." && pwd)"
[[ "$(loud_samples)" == 0 ]] || fail "the title played a sound"
press z 0.6
sleep 1.2  # the new ship blinks for its first second
screenshot "$work/round.png"
press Right 0.5
screenshot "$work/round_right.png"
close_game
game_loud="$(loud_samples)"
((game_loud > 1000)) || fail "the game's shots were not recorded ($game_loud loud samples)"
[[ ! -s "$work/err" ]] || fail "the game reported errors"
# The ship's left edge in its row (y 200 to 215): the first coloured pixel;
# the stars there are white.
ship_x() {
  convert "$1" -crop 256x16+0+200 +repage -fuzz 15% -fill black -opaque white \
    -format '%@' info: | sed 's/^[0-9]*x[0-9]*+\([0-9]*\)+.*/\1/'
}
before="$(ship_x "$work/round.png")"
after="$(ship_x "$work/round_right.png")"
[[ "$before" =~ ^[0-9]+$ && "$after" =~ ^[0-9]+$ ]] || fail "no ship in the round ($before, $after)"
((after >= before + 20)) || fail "the ship did not move right: x $before, then $after"
echo "input: moved with Left and Right, fired with Z ($loud loud samples); in the game the ship moved from x $before to $after and fired ($game_loud)"
