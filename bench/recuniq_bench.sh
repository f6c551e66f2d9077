#!/bin/sh
# Times recuniq against a mawk script that prints the last line of each run
# of equal key text (keys compared as strings), on the benchmark record set
# (bench/gen_records.sh):
#   id      -k id on the file as generated: every record is its own run
#   region  -k region on a copy sorted on the region (50 runs; the sort is
#           not timed)
# The output layout is the input's, so recuniq's output must equal mawk's
# byte for byte. Prints, per work, the best wall-clock and processor times
# of RUNS runs of each, the ratios of recuniq's times to mawk's (below 1:
# recuniq is faster) and each one's peak resident memory.
#
# usage: recuniq_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recuniq (default build/release/bin)
#   N        records to generate (default 2000000, about 180 MB)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recuniq" ] || { echo "$0: no recuniq in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recuniq_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" >in.dat
sort -s -t'|' -k3,3 in.dat >by_region.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >rec.lay
printf '%s\n' "in:|:10::rec.lay:$work/in.dat" \
  "by_region:|:10::rec.lay:$work/by_region.dat" \
  "out:|:10::rec.lay:$work/recuniq.out" >qelta.cfg

. "$here/measure.sh"

printf '%-7s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' work runs recuniq mawk \
  rec/mawk rec-cpu mawk-cpu rec/mawk rec-KiB mawk-KiB
run_work() {
  work_name=$1 input=$2 key=$3 column=$4
  cat "$input.dat" >/dev/null # into the page cache before the first timing
  measure rec "$bin/recuniq" -i "$input" -o out -k "$key"
  # The key is made a string ("" appended), so that 1 and 1.0 differ.
  measure awk mawk -F'|' -v k="$column" -v out=mawk.out \
    '{ key = $k ""; if (NR > 1 && key != prev) print line > out
       prev = key; line = $0 }
     END { if (NR > 0) print line > out }' "$input.dat"
  if ! cmp -s recuniq.out mawk.out; then
    echo "$0: $work_name: recuniq's output differs from mawk's" >&2
    exit 1
  fi
  printf '%-7s %8d %7ss %7ss %8s %7ss %7ss %8s %8d %8d\n' "$work_name" \
    "$(wc -l <recuniq.out)" "$rec_s" "$awk_s" "$(ratio "$rec_s" "$awk_s")" \
    "$rec_cpu" "$awk_cpu" "$(ratio "$rec_cpu" "$awk_cpu")" "$rec_kb" "$awk_kb"
}

run_work id in id 1
run_work region by_region region 3
echo "input: $n records, $(($(wc -c <in.dat) / 1048576)) MiB, best of $runs runs"
