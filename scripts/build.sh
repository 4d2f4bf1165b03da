#!/bin/sh
# Configures and builds the project in ./build (Ninja, ccache).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh
BUILD_DIR="${KIPPET_BUILD_DIR:-build}"
# ccache keeps precompiled headers usable. A precompiled header records the
# absolute paths of the headers it was made from, so a cache hit from another
# clone can compile that clone's headers into this build; delete the build
# folder if a build reports redefinitions after switching clones.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# CI builds a fresh clone from scratch, with no cache from other clones.
if [ "${CI:-}" = "true" ]; then
  export CCACHE_DISABLE=1
fi
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${KIPPET_BUILD_TYPE:-Release}" \
    -DKIPPET_SANITIZE="${KIPPET_SANITIZE:-OFF}" -DKIPPET_BUILD_BENCH="${KIPPET_BUILD_BENCH:-ON}"
fi
cmake --build "$BUILD_DIR" --parallel "${KIPPET_BUILD_JOBS:-$(nproc)}" ${KIPPET_BUILD_TARGET:+--target "$KIPPET_BUILD_TARGET"}
