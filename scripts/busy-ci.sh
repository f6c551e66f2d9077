#!/bin/sh
# Runs tests on a busy machine: starts twice as many memory-churning
# processes as there are processors (each one allocates 96 MB, writes
# every byte of it and frees it, in a loop: 1.5 GB in all on 8 processors),
# then
#   busy-ci.sh [-n RUNS] [BUILD_DIR...]
#       runs the regular-expression bound's unit tests and end-to-end cases
#       RUNS times (default 5) in each build tree (default build/release
#       and build/asan, which must be built); every run must pass;
#   busy-ci.sh -c COMMAND
#       runs COMMAND once (.ci/run, say) under the same load.
# The churners are stopped by their process ids however the script ends,
# and end by themselves should the script be killed. JOBS (default 3)
# bounds the tests that CTest runs at once.
set -eu
cd "$(dirname "$0")/.."
runs=5
command=
while getopts n:c: opt; do
  case $opt in
  n) runs=$OPTARG ;;
  c) command=$OPTARG ;;
  *) echo "usage: busy-ci.sh [-n RUNS] [BUILD_DIR...] | -c COMMAND" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- build/release build/asan
if [ -z "$command" ]; then
  for dir in "$@"; do
    [ -f "$dir/CTestTestfile.cmake" ] ||
      { echo "busy-ci.sh: $dir is not a build tree: build it first (scripts/build.sh)" >&2; exit 2; }
  done
fi
command -v perl >/dev/null || { echo "busy-ci.sh: perl is missing: install the Debian package perl" >&2; exit 2; }

churners=
stop_churners() {
  [ -n "$churners" ] || return 0
  kill $churners 2>/dev/null || true
  for pid in $churners; do
    wait "$pid" 2>/dev/null || true
  done
  churners=
}
trap stop_churners EXIT
trap 'exit 1' HUP INT TERM

cores=$(nproc 2>/dev/null || echo 2)
i=0
while [ $i -lt $((2 * cores)) ]; do
  perl -e 'my ($bytes, $parent) = @ARGV;
           while (getppid() == $parent) { my $s = "x" x $bytes; undef $s; }' \
    $((96 << 20)) $$ &
  churners="$churners $!"
  i=$((i + 1))
done
echo "== $((2 * cores)) memory-churning processes started:$churners"
sleep 2

if [ -n "$command" ]; then
  echo "== $command (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  status=0
  sh -c "$command" || status=$?
  echo "== $command ended with status $status (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  exit $status
fi

failed=0
run=1
while [ $run -le "$runs" ]; do
  for dir in "$@"; do
    echo "== run $run of $runs, $dir (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    if ! (cd "$dir" &&
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          ASAN_OPTIONS=halt_on_error=1 \
          ctest -R '^(RegexBound|RegexCost)[.]|costly' -j "${JOBS:-3}" \
                --output-on-failure --timeout 1200); then
      failed=$((failed + 1))
    fi
  done
  run=$((run + 1))
done
if [ $failed -ne 0 ]; then
  echo "== $failed of $((runs * $#)) runs FAILED"
  exit 1
fi
echo "== all $((runs * $#)) runs passed"
