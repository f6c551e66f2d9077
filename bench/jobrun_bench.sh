#!/bin/sh
# Times the job runner's own cost per process: a job of N partitions of
# `true`, MAXP at a time,
#   with a recovery log (-l: one synchronous write per start and per end)
#   without one (the records go to standard error, here /dev/null)
# against xargs -P MAXP -n 1 true on the same count. Prints the best of
# RUNS wall-clock times, the cost per process of each, and the share of
# the logged run that the synchronous log writes take (the difference
# between the two runs of jobrun).
#
# usage: jobrun_bench.sh [BIN_DIR [N [MAXP [RUNS]]]]
#   BIN_DIR  directory holding jobrun (default build/release/bin)
#   N        partitions (default 2000)
#   MAXP     max-processes (default 8)
#   RUNS     runs of each command, the best counts (default 3)
# The log lives in a temporary directory under BENCH_TMP (default /tmp,
# which must be a real disk for the synchronous writes to count), removed
# at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000}
maxp=${3:-8}
runs=${4:-3}
[ -x "$bin/jobrun" ] || { echo "$0: no jobrun in $bin" >&2; exit 2; }

work=$(mktemp -d "${BENCH_TMP:-/tmp}/jobrun_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
printf '(job bench (step many (partition %s) (max-processes %s) (exec true)))\n' \
  "$n" "$maxp" >job.ctl

# Best wall-clock seconds of RUNS runs of the command line in $1.
best() {
  b=
  i=0
  while [ $i -lt "$runs" ]; do
    rm -f run.log
    s=$(date +%s.%N)
    sh -c "$1"
    e=$(date +%s.%N)
    b=$(echo "$s $e ${b:-}" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
    i=$((i + 1))
  done
  echo "$b"
}

logged=$(best "'$bin/jobrun' -c job.ctl -l run.log >/dev/null")
records=$(wc -l <run.log)
[ "$records" -eq $((2 * n)) ] || { echo "$0: log holds $records records, not $((2 * n))" >&2; exit 1; }
unlogged=$(best "'$bin/jobrun' -c job.ctl >/dev/null 2>&1")
xargs_t=$(best "seq $n | xargs -P $maxp -n 1 true")

fs=$(df -T . | awk 'NR == 2 { print $2 }')
echo "jobrun benchmark: $n processes of true, $maxp at a time, best of $runs ($fs)"
awk -v n="$n" -v l="$logged" -v u="$unlogged" -v x="$xargs_t" 'BEGIN {
  printf "  %-26s %8.3f s  %7.1f us/process\n", "xargs -P -n 1 true", x, x / n * 1e6
  printf "  %-26s %8.3f s  %7.1f us/process\n", "jobrun, records to stderr", u, u / n * 1e6
  printf "  %-26s %8.3f s  %7.1f us/process\n", "jobrun -l (O_SYNC log)", l, l / n * 1e6
  printf "  runner overhead over xargs, without log: %.1f us/process\n", (u - x) / n * 1e6
  printf "  synchronous log writes: %.1f us/record, %.0f%% of the logged run\n", \
    (l - u) / (2 * n) * 1e6, (l - u) / l * 100
}'
