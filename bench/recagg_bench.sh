#!/bin/sh
# Times recagg on the benchmark record set (bench/gen_records.sh), sorted
# on region beforehand (50 groups; the sort is not timed): per region the
# count, the sum and the average of amount with two decimals, and its
# lowest and highest value, against a mawk script that streams the same
# work and prints the same fields in the same formats (its output must
# equal recagg's byte for byte) and against datamash (whose groups and
# counts must agree; datamash prints its numbers in its own formats). Then
# the same functions grouped on id: one group per record. Prints the best
# of RUNS wall-clock and processor times and each command's peak memory.
#
# usage: recagg_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recagg (default build/release/bin)
#   N        records to generate (default 2000000)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
# datamash is optional: without it the script says so and goes on.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recagg" ] || { echo "$0: no recagg in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recagg_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" >by_id.dat
sort -s -t'|' -k3,3 by_id.dat >by_region.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >in.lay
printf 'region\ncount\ntotal\nmean\nlow\nhigh\n' >region.lay
printf 'id\ncount\ntotal\nmean\nlow\nhigh\n' >id.lay
printf '%s\n' "in:|:10::in.lay:$work/%f.dat" \
  "region:|:10::region.lay:$work/out.dat" \
  "id:|:10::id.lay:$work/out.dat" >qelta.cfg

# The same work as recagg's, streamed: a group ends where the key changes;
# the lowest and highest values keep their input text (the first of equal
# ones); sum and average with two decimals. Written to the file out.
cat >agg.awk <<'AWK'
BEGIN { FS = OFS = "|" }
function flush() {
  print key, count, sprintf("%.2f", total), sprintf("%.2f", total / count),
    low, high > out
}
$k != key { if (NR > 1) flush(); key = $k; count = 0 }
{
  v = $4 + 0
  if (count == 0) { total = v; lowv = highv = v; low = high = $4 }
  else {
    total += v
    if (v < lowv) { lowv = v; low = $4 }
    if (v > highv) { highv = v; high = $4 }
  }
  count++
}
END { if (NR > 0) flush() }
AWK

. "$here/measure.sh"
functions="-c count -s amount,total,%.2f -a amount,mean,%.2f -n amount,low -N amount,high"

# One line of the table: groups, program, the measure name, and the measure
# name of the command its wall-clock time is compared with.
row() {
  eval "s=\$${3}_s cpu=\$${3}_cpu kb=\$${3}_kb ref=\$${4}_s"
  printf '%-9s %-9s %7ss %7ss %8s %8d\n' "$1" "$2" "$s" "$cpu" \
    "$(ratio "$s" "$ref")" "$kb"
}

cat by_region.dat by_id.dat >/dev/null # into the page cache
printf '%-9s %-9s %8s %8s %8s %8s\n' groups program seconds cpu /mawk KiB

# 50 groups: mawk must write recagg's bytes, datamash its groups and counts.
measure agg "$bin/recagg" -i in -t %f=by_region -o region -k region $functions
measure awk mawk -v k=3 -v out=mawk.out -f agg.awk by_region.dat
cmp -s out.dat mawk.out ||
  { echo "$0: mawk's output differs from recagg's (50 groups)" >&2; exit 1; }
[ "$(wc -l <out.dat)" -eq 50 ] ||
  { echo "$0: recagg did not write 50 groups" >&2; exit 1; }
row 50 recagg agg awk
row 50 mawk awk awk
if command -v datamash >/dev/null; then
  measure dm sh -c "datamash -t'|' -g3 count 1 sum 4 mean 4 min 4 max 4 \
    <by_region.dat >datamash.out"
  cut -d'|' -f1,2 out.dat >recagg.counts
  cut -d'|' -f1,2 datamash.out | cmp -s recagg.counts - ||
    { echo "$0: datamash's groups and counts differ from recagg's" >&2; exit 1; }
  row 50 datamash dm awk
else
  echo "datamash is not installed: its comparison is skipped"
fi

# One group per record, grouped on id.
measure aggid "$bin/recagg" -i in -t %f=by_id -o id -k id $functions
measure awkid mawk -v k=1 -v out=mawk.out -f agg.awk by_id.dat
cmp -s out.dat mawk.out ||
  { echo "$0: mawk's output differs from recagg's (one group per id)" >&2; exit 1; }
row "$n" recagg aggid awkid
row "$n" mawk awkid awkid
echo "input: $n records, $(($(wc -c <by_region.dat) / 1048576)) MiB, best of $runs runs"
