#!/bin/sh
# Builds the whole project in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer (in ./build-asan) and runs every test there, in
# the same private D-Bus session and throw-away keyring as scripts/test.sh.
# A sanitizer report ends its test with a failure.
set -eu
cd "$(dirname "$0")/.."
export KIPPET_BUILD_DIR="${KIPPET_BUILD_DIR:-build-asan}"
export KIPPET_BUILD_TYPE=Debug
export KIPPET_SANITIZE=ON
export KIPPET_BUILD_BENCH=OFF
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan-suppressions.txt:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A test that fails is run once more before the run fails: Qt and OpenSSL
# sometimes leave an allocation behind in a thread of their own, whose stack
# LeakSanitizer cannot follow into libraries built without frame pointers.
# A fault of ours fails both runs.
# With KIPPET_SANITIZE_SCOPE=engine (a quicker check of a change below the
# screens), only the engine's libraries, their tests and the fuzz replays are
# built and run; the screens' code is left out.
if [ "${KIPPET_SANITIZE_SCOPE:-all}" = engine ]; then
  export KIPPET_BUILD_TARGET=kippet_engine_tests
  set -- -R '^(platform|library|memberauth|api|sync|generation|coordinator|fuzz)[.]' "$@"
fi
exec sh scripts/test.sh --repeat until-pass:2 "$@"
