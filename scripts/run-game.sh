#!/usr/bin/env bash
# Installs what is missing, builds everything, runs the game.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [[ -x build/game/zanbeli ]]; then
  # Run from the repo root so the game finds resource/.
  exec build/game/zanbeli "$@"
fi

echo "The game is not there yet: the engine and its tests are built."
exit 0
