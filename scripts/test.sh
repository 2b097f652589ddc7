#!/usr/bin/env bash
# Installs what is missing, builds the engine and its tests, runs every test.
#
# Environment:
#   BUILD_DIR   build directory (default: build)
#   CMAKE_ARGS  extra arguments for the cmake configure step; they come after
#               the defaults, so e.g. -DCMAKE_BUILD_TYPE=Debug overrides them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD_DIR="${BUILD_DIR:-build}"
read -r -a extra_args <<< "${CMAKE_ARGS:-}"
jobs="$(nproc)"

bash scripts/install-deps.sh

cmake -G Ninja -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}"
cmake --build "$BUILD_DIR" -j "$jobs"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs"
