#!/bin/sh
# Builds and runs every test: the optimised build, then the build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the README's cluster
# example on a one-node Slurm cluster (scripts/cluster-test.sh, which
# installs Slurm when it is root and Slurm is missing, and is skipped, said
# so, when it cannot), then each fuzz target for a short bounded time
# (FUZZ_SECONDS, default 20). JOBS (default: the processor count) bounds
# the compilers and tests run at once.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS=$jobs
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0

for kind in release asan; do
  echo "== $kind build"
  scripts/build.sh "$kind"
  echo "== $kind tests"
  (cd "build/$kind" && ctest --output-on-failure -j "$jobs" --timeout 600)
done

echo "== cluster test (Slurm)"
cluster=passed
scripts/cluster-test.sh build/release || case $? in
  77) cluster=SKIPPED ;;
  *) exit 1 ;;
esac

echo "== fuzz targets"
scripts/build.sh fuzz
scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-20}"
if [ "$cluster" = passed ]; then
  echo "== all tests passed"
else
  echo "== all tests passed but the cluster test, which was SKIPPED"
fi
