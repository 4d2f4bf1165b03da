#!/bin/sh
# Installs what is needed, builds and runs every test through ctest.
# The tests get a private D-Bus session with a throw-away, unlocked
# gnome-keyring in a temporary home, so the Secret Service tests never touch
# the user's own keyring.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh
sh scripts/build.sh
BUILD_DIR="${KIPPET_BUILD_DIR:-build}"
export KIPPET_BUILD_DIR="$BUILD_DIR"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
exec dbus-run-session -- sh scripts/ctest-in-keyring.sh "$@"
