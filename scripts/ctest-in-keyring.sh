#!/bin/sh
# Runs ctest inside a D-Bus session (started by scripts/test.sh) with a fresh
# gnome-keyring whose login collection is unlocked with a throw-away password.
set -eu
TEST_HOME="$(mktemp -d)"
trap 'kill "${GNOME_KEYRING_PID:-0}" 2>/dev/null || true; rm -rf "$TEST_HOME"' EXIT
export HOME="$TEST_HOME"
export XDG_DATA_HOME="$TEST_HOME/.local/share"
export XDG_CONFIG_HOME="$TEST_HOME/.config"
export XDG_CACHE_HOME="$TEST_HOME/.cache"
export XDG_RUNTIME_DIR="$TEST_HOME/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'kippet-test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
cd "${KIPPET_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
