#!/usr/bin/env bash
# "+" and "-" resize the window in steps of 256 by 240, never below one
# step, and the picture scales by whole numbers with it: at twice the size
# the "scene" fixture is its reference picture doubled.
#
#   tests/game/resize_run.sh path/to/zanbeli
source "$(dirname "${BASH_SOURCE[0]}")/headless.sh"
test_name=resize
headless_begin "$0" "$@"

expect_size() {
  local i
  # The window manager applies the new size a moment later.
  for ((i = 0; i < 20; i++)); do
    [[ "$(window_size)" == "$1" ]] && return 0
    sleep 0.1
  done
  fail "after $2 the window is $(window_size), not $1"
}

start_game scene
expect_size 256x240 "start-up"
press plus
expect_size 512x480 "one +"
sleep 0.3
screenshot "$work/double.png"
convert "$fixtures/scene/expected.png" -scale 200% "$work/expected_double.png"
same_picture "$work/double.png" "$work/expected_double.png" 64
press plus
expect_size 768x720 "two +"
press minus
expect_size 512x480 "two + and one -"
press minus
expect_size 256x240 "two + and two -"
press minus
sleep 0.3
expect_size 256x240 "one - too many"
screenshot "$work/single.png"
same_picture "$work/single.png" "$fixtures/scene/expected.png"
close_game
echo "resize: + and - stepped by 256 by 240 and the picture scaled with them"
