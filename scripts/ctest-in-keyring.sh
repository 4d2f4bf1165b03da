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

# The keyring stays in the foreground of a background job so that its own
# process id is known; clients find it on the session bus.
printf 'kippet-test\n' | gnome-keyring-daemon --unlock --components=secrets --foreground \
  >"$TEST_HOME/keyring.log" 2>&1 &
KEYRING_PID=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "The throw-away keyring did not start:" >&2
    cat "$TEST_HOME/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

cd "${KIPPET_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" "$@"
