#!/bin/sh
# Times the job runner's own cost per process: a job of N partitions of
# `true`, MAXP at a time,
#   with a recovery log (-l: synchronous writes; the records of processes
#   started or reaped together share one write)
#   without one (the records go to standard error, here /dev/null)
# against xargs -P MAXP -n 1 true on the same count. Prints the best of
# RUNS wall-clock and processor times (the processes' included), the cost
# per process, the ratio of each jobrun run to xargs, and the share of the
# logged run that the log writes take (the difference between the two
# runs of jobrun), with the number of write calls that the runner made:
# one log write for each group of processes started together (with the
# end records of those they replace) and one that lets them go, and one
# for the end records that no start follows. On a busy machine the
# wall-clock figures vary from run to run; the synchronous writes cost
# wall-clock time, not processor time.
#
# usage: jobrun_bench.sh [BIN_DIR [N [MAXP [RUNS]]]]
#   BIN_DIR  directory holding jobrun (default build/release/bin)
#   N        partitions (default 1000)
#   MAXP     max-processes (default: 8, then 1)
#   RUNS     runs of each command, the best counts (default 5)
# The log lives in a temporary directory under BENCH_TMP (default /tmp,
# which must be a real disk for the synchronous writes to count), removed
# at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-1000}
maxp_list=${3:-8 1}
runs=${4:-5}
[ -x "$bin/jobrun" ] || { echo "$0: no jobrun in $bin" >&2; exit 2; }

work=$(mktemp -d "${BENCH_TMP:-/tmp}/jobrun_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
fs=$(df -T . | awk 'NR == 2 { print $2 }')

. "$here/measure.sh"

for maxp in $maxp_list; do
  printf '(job bench (step many (partition %s) (max-processes %s) (exec true)))\n' \
    "$n" "$maxp" >job.ctl
  measure xargs sh -c "seq $n | xargs -P $maxp -n 1 true"
  measure unlogged sh -c "'$bin/jobrun' -c job.ctl >/dev/null 2>&1"
  measure logged sh -c "rm -f run.log; '$bin/jobrun' -c job.ctl -l run.log >/dev/null"
  records=$(wc -l <run.log)
  [ "$records" -eq $((2 * n)) ] ||
    { echo "$0: log holds $records records, not $((2 * n))" >&2; exit 1; }
  echo "jobrun benchmark: $n processes of true, $maxp at a time, best of $runs ($fs)"
  line() {
    printf '  %-26s %8.3f s  %7.1f us/process  cpu %7.3f s' "$1" "$2" \
      "$(awk "BEGIN { print $2 / $n * 1e6 }")" "$3"
    [ -n "${4:-}" ] && printf '  %sx xargs (cpu %sx)' "$(ratio "$2" "$xargs_s")" \
      "$(ratio "$3" "$xargs_cpu")"
    echo
  }
  line "xargs -P $maxp -n 1 true" "$xargs_s" "$xargs_cpu"
  line "jobrun, records to stderr" "$unlogged_s" "$unlogged_cpu" ratio
  line "jobrun -l (O_SYNC log)" "$logged_s" "$logged_cpu" ratio
  # One more run, untimed, whose last step reads the runner's count of
  # write calls: those of the step, and three more by the time it reads
  # (the step's resource line, the last step's start record and the byte
  # that lets it go).
  sed 's/))$/) (step io (stdout io.txt) (exec sh -c "cat \/proc\/$PPID\/io")))/' \
    job.ctl >count.ctl
  rm -f run.log
  "$bin/jobrun" -c count.ctl -l run.log >/dev/null
  writes=$(awk '$1 == "syscw:" { print $2 - 3 }' io.txt)
  awk -v n="$n" -v l="$logged_s" -v u="$unlogged_s" -v w="$writes" 'BEGIN {
    printf "  write calls (log and start barrier): %d for %d records, %.1f us/record, %.0f%% of the logged run\n", \
      w, 2 * n, (l - u) / (2 * n) * 1e6, (l - u) / l * 100
  }'
done
