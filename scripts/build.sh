#!/bin/sh
# Configures and builds the project in ./build (Ninja, ccache).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh
BUILD_DIR="${KIPPET_BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${KIPPET_BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${KIPPET_BUILD_TARGET:+--target "$KIPPET_BUILD_TARGET"}
