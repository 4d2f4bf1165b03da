#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (./build-fuzz) and
# runs each for the given number of minutes, at most three at a time, at a
# low priority; then says per target how many inputs ran and what it found.
#
#   sh scripts/fuzz.sh MINUTES [TARGET...]     (all targets when none given)
#
# Each target starts from its seeds in fuzz/corpus/<target> and keeps what it
# learns in build-fuzz/corpus/<target> (never checked in). A finding (crash,
# sanitizer report, failed check, an input over a second of CPU time, a hang
# or running out of memory) is saved in build-fuzz/findings/<target>/, with
# the run's log in build-fuzz/logs/<target>.log (findings of earlier runs stay
# there but are not reported again). Once fixed, copy the
# finding into fuzz/corpus/<target>/ so that the tests replay it.
#
# Environment: KIPPET_FUZZ_JOBS (3), KIPPET_FUZZ_NICE (15),
# KIPPET_FUZZ_BUILD_DIR (build-fuzz). Exits 1 when anything was found.
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: sh scripts/fuzz.sh MINUTES [TARGET...]" >&2
  exit 2
fi
MINUTES="$1"
shift
JOBS="${KIPPET_FUZZ_JOBS:-3}"
NICE="${KIPPET_FUZZ_NICE:-15}"
BUILD_DIR="${KIPPET_FUZZ_BUILD_DIR:-build-fuzz}"
TARGETS="$*"
if [ -z "$TARGETS" ]; then
  TARGETS="$(ls fuzz/corpus)"
fi

sh scripts/setup-debian.sh fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKIPPET_FUZZ=ON -DKIPPET_BUILD_TESTS=OFF -DKIPPET_BUILD_BENCH=OFF -DKIPPET_PCH=OFF
fi
cmake --build "$BUILD_DIR" --target fuzz_all

# A sanitizer report ends the run with the input saved. The process's own
# limit of one second of CPU time per input is set in the targets; the
# fuzzer's wall-clock time-out only catches inputs that hang without working.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$BUILD_DIR/logs"
# Findings newer than this run's stamp are this run's.
STAMP="$(mktemp "$BUILD_DIR/logs/.started.XXXXXX")"
trap 'rm -f "$STAMP"' EXIT

run_target() {
  target="$1"
  mkdir -p "$BUILD_DIR/corpus/$target" "$BUILD_DIR/findings/$target"
  nice -n "$NICE" "$BUILD_DIR/fuzz/fuzz_$target" \
    -max_total_time="$((MINUTES * 60))" -timeout=60 -report_slow_units=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/findings/$target/" \
    "$BUILD_DIR/corpus/$target" "fuzz/corpus/$target" >"$BUILD_DIR/logs/$target.log" 2>&1 || true
}

running=0
for target in $TARGETS; do
  if [ ! -x "$BUILD_DIR/fuzz/fuzz_$target" ]; then
    echo "no fuzz target named $target" >&2
    exit 2
  fi
  echo "fuzzing $target for $MINUTES minutes"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait

status=0
printf '\n%-18s %8s %14s  %s\n' target minutes executions result
for target in $TARGETS; do
  log="$BUILD_DIR/logs/$target.log"
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  findings="$(find "$BUILD_DIR/findings/$target" -type f -newer "$STAMP" -printf '%f ')"
  if [ -n "$findings" ]; then
    result="FOUND: $findings(see $log)"
    status=1
  elif [ -z "$executions" ]; then
    result="did not finish (see $log)"
    status=1
  else
    result="nothing found"
  fi
  printf '%-18s %8s %14s  %s\n' "$target" "$MINUTES" "${executions:--}" "$result"
done
exit "$status"
