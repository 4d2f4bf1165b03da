#!/bin/sh
# Installs what is needed, builds and starts Wharfen Kippet.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
exec "${KIPPET_BUILD_DIR:-build}/app/wharfen-kippet" "$@"
