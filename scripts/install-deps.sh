#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run Kelo and Zanbeli.
# Only missing packages are installed; when nothing is missing it does nothing.
#
#   scripts/install-deps.sh              everything (build, tests, game, bench)
#   scripts/install-deps.sh --test-only  only what building and testing needs
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

BUILD_TEST_PACKAGES=(build-essential cmake ninja-build ccache libgtest-dev googletest pkg-config libbenchmark-dev)
GAME_PACKAGES=(qtbase5-dev libqt5opengl5-dev libglew-dev libglu1-mesa-dev
               libopenal-dev libalut-dev libboost-dev)
HEADLESS_PACKAGES=(xvfb xauth mesa-utils libgl1-mesa-dri xdotool openbox x11-apps imagemagick python3)
BENCH_PACKAGES=(lua5.4)

packages=("${BUILD_TEST_PACKAGES[@]}")
case "${1:-}" in
  --test-only) ;;
  "") packages+=("${GAME_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--test-only]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=()
if [[ "$(id -u)" != 0 ]]; then
  SUDO=(sudo env DEBIAN_FRONTEND=noninteractive)
fi

echo "Installing missing packages: ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
