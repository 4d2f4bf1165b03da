#!/bin/sh
# The cases of the suite that only hold for a user whom file permissions
# bind (the store refusing a library it cannot write, a save into a folder
# made read-only, a state file write that must fail): run as root, as in CI,
# they skip themselves. This runs their test programs again as the
# unprivileged user "nobody", in a temporary home that user owns, from the
# build scripts/test.sh made, and fails when any case fails or skips.
# Run as another user it does nothing: the suite ran those cases already.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${KIPPET_BUILD_DIR:-build}"
if [ "$(id -u)" != 0 ]; then
  echo "test-unprivileged: not root; the permission cases ran in the suite."
  exit 0
fi
PROGRAM="$BUILD_DIR/tests/tests_platform"
if [ ! -x "$PROGRAM" ]; then
  echo "test-unprivileged: $PROGRAM is missing; run scripts/test.sh first." >&2
  exit 1
fi
USER_ID=65534 # nobody
GROUP_ID=65534
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# The clone may lie where that user cannot go: the program (its own
# libraries are linked in statically) is copied into the home.
mkdir -p "$WORK/tmp" "$WORK/runtime"
cp "$PROGRAM" "$WORK/tests_platform"
chmod 700 "$WORK/runtime"
chown -R "$USER_ID:$GROUP_ID" "$WORK"

status=0
for test in tst_store tst_statefile; do
  if ! setpriv --reuid="$USER_ID" --regid="$GROUP_ID" --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$WORK" TMPDIR="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/runtime" \
      QT_QPA_PLATFORM=offscreen "$WORK/tests_platform" "$test" -o "$WORK/$test.txt,txt" >/dev/null 2>&1; then
    status=1
  fi
  # A case that skipped did not run: as this user none may, but for the
  # cases that need root themselves (they say so, and ran in the suite).
  if [ ! -f "$WORK/$test.txt" ] || grep '^SKIP' "$WORK/$test.txt" | grep -qv 'needs root'; then
    status=1
  fi
  if [ "$status" != 0 ]; then
    echo "test-unprivileged: $test failed as user nobody:" >&2
    cat "$WORK/$test.txt" >&2 2>/dev/null || true
    exit 1
  fi
  grep '^Totals' "$WORK/$test.txt" | sed "s/^/test-unprivileged: $test as nobody: /"
done
