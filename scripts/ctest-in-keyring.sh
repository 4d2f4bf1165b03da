#!/bin/sh
# Runs ctest inside a D-Bus session (started by scripts/test.sh) with a fresh
# gnome-keyring whose login collection is unlocked with a throw-away password.
set -eu
TEST_HOME="$(mktemp -d)"
KEYRING_PID=""
cleanup() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$TEST_HOME"
}
trap cleanup EXIT
export HOME="$TEST_HOME"
export XDG_DATA_HOME="$TEST_HOME/.local/share"
export XDG_CONFIG_HOME="$TEST_HOME/.config"
export XDG_CACHE_HOME="$TEST_HOME/.cache"
export XDG_RUNTIME_DIR="$TEST_HOME/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

. "$(dirname "$0")/keyring-session.sh"
start_keyring kippet-test "$TEST_HOME/keyring.log" throw-away

cd "${KIPPET_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
