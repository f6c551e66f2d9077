#!/bin/sh
# Builds and runs every test: the optimised build, then the build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a short bounded time (FUZZ_SECONDS, default 20).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0

for kind in release asan; do
  echo "== $kind build"
  scripts/build.sh "$kind"
  echo "== $kind tests"
  (cd "build/$kind" && ctest --output-on-failure -j "$jobs" --timeout 600)
done

echo "== fuzz targets"
scripts/build.sh fuzz
scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
echo "== all tests passed"
