#!/usr/bin/env bash
# The game starts in the "scene" fixture, draws its first frames (text from
# the font, sprites from the sheet where the script puts them: compared with
# the reference picture), plays nothing and closes with exit status 0.
#
#   tests/game/draw_run.sh path/to/zanbeli
source "$(dirname "${BASH_SOURCE[0]}")/headless.sh"
test_name=draw
headless_begin "$0" "$@"

start_game scene
[[ "$(window_size)" == 256x240 ]] || fail "window is $(window_size), not 256x240"
screenshot "$work/scene.png"
same_picture "$work/scene.png" "$fixtures/scene/expected.png"
close_game
grep -q '^Source Max : [0-9]*$' "$work/out" || fail "no source count on standard output"
[[ ! -s "$work/err" ]] || fail "unexpected errors"
loud="$(loud_samples)"
[[ "$loud" == 0 ]] || fail "$loud loud samples recorded, but nothing was played"
echo "draw: drew the scene, closed with exit status 0"
