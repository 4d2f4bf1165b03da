#!/bin/sh
# Builds Wharfen Kippet and starts it against a local stand-in of the Wharfen
# service with a small sample workspace, so it can be tried without an
# account. Nothing of a real account is touched: the application runs with a
# configuration, data folder and keyring of its own under build/try (or
# KIPPET_TRY_DIR), in a D-Bus session of its own. Sign In signs in to the
# stand-in at once. The stand-in keeps its workspace in the same folder and
# comes back on the same address, so the next run goes on where this one
# stopped, still signed in. A small App Store Connect export to import is in
# data/try. Delete the folder to start over.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${KIPPET_BUILD_DIR:-build}"
if [ "${1:-}" != "--in-session" ]; then
  sh scripts/build.sh
  TRY_DIR="${KIPPET_TRY_DIR:-$(pwd)/$BUILD_DIR/try}"
  mkdir -p "$TRY_DIR"
  chmod 700 "$TRY_DIR"
  export KIPPET_TRY_DIR="$TRY_DIR"
  exec dbus-run-session -- sh scripts/try.sh --in-session "$@"
fi
shift

# In the private session: the try folder is home, configuration, data and
# the keyring's folder.
TRY_DIR="$KIPPET_TRY_DIR"
export HOME="$TRY_DIR/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$TRY_DIR/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

SERVICE_PID=""
KEYRING_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; fi
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

# A keyring of the try folder, unlocked with a password that protects
# nothing but the sample workspace's session.
. scripts/keyring-session.sh
start_keyring kippet-try "$TRY_DIR/keyring.log" try-it

# The stand-in service on 127.0.0.1 (the port of its first run); it keeps
# its state in the try folder, points the try folder's settings at itself
# and leaves its certificate for the application to trust.
rm -f "$TRY_DIR/service.out"
"$BUILD_DIR/tools/tryservice/kippet-tryservice" --certificate "$TRY_DIR/service.pem" --state "$TRY_DIR/service" \
  --configure \
  >"$TRY_DIR/service.out" 2>"$TRY_DIR/service.log" &
SERVICE_PID=$!
tries=0
until grep -q '^ready ' "$TRY_DIR/service.out" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$SERVICE_PID" 2>/dev/null; then
    echo "The try-it service did not start:" >&2
    cat "$TRY_DIR/service.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Wharfen Kippet in its try-it mode, on the service at $(sed -n 's/^ready //p' "$TRY_DIR/service.out")"
echo "An App Store Connect export to import: $(pwd)/data/try/harbour-tides-offer-codes.csv"

KIPPET_TRY_TRUST_ANCHOR="$TRY_DIR/service.pem" "$BUILD_DIR/app/wharfen-kippet" --try-it "$@"
