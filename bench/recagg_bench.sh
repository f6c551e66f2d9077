#!/bin/sh
# Times recagg on the benchmark record set (bench/gen_records.sh), sorted
# on region beforehand (50 groups; the sort is not timed): per region the
# count, the sum and the average of amount with two decimals, and its
# lowest and highest value, against a mawk script that streams the same
# work and prints the same fields in the same formats (its output must
# equal recagg's byte for byte) and against datamash (whose groups and
# counts must agree; datamash prints its numbers in its own formats). Then
# the same functions grouped on id, 2,000,000 groups of one record. Prints
# the best of RUNS wall-clock times and each command's peak memory.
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
have_datamash=yes
command -v datamash >/dev/null || have_datamash=

work=$(mktemp -d /tmp/recagg_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

sh "$here/gen_records.sh" "$n" >by_id.dat
LC_ALL=C sort -s -t'|' -k3,3 by_id.dat >by_region.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >in.lay
printf 'region\ncount\ntotal\nmean\nlow\nhigh\n' >region.lay
printf 'id\ncount\ntotal\nmean\nlow\nhigh\n' >id.lay
cat >qelta.cfg <<EOF
in:|:10::in.lay:$work/%f.dat
region:|:10::region.lay:$work/out.dat
id:|:10::id.lay:$work/out.dat
EOF
export CFGPATH="$work"

# The same work as recagg's, streamed: a group ends where the key changes;
# the lowest and highest values keep their input text (the first of equal
# ones); sum and average with two decimals.
cat >agg.awk <<'EOF'
BEGIN { FS = OFS = "|" }
$k != key {
  if (NR > 1) print key, count, sprintf("%.2f", total), sprintf("%.2f", total / count), low, high
  key = $k; count = 0
}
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
END { if (NR > 0) print key, count, sprintf("%.2f", total), sprintf("%.2f", total / count), low, high }
EOF

functions="-c count -s amount,total,%.2f -a amount,mean,%.2f -n amount,low -N amount,high"

# Best wall-clock time of RUNS runs of the command, in seconds, and its
# peak resident memory in MB (the largest of the runs), as "time mem".
# Standard input is the file $stdin (default /dev/null), opened anew for
# every run.
best() {
  b=
  m=0
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -f out.dat
    /usr/bin/time -f '%e %M' -o time.txt "$@" <"${stdin:-/dev/null}" >stdout.txt
    t=$(awk '{ printf "%d", $1 * 1000 }' time.txt)
    k=$(awk '{ print $2 }' time.txt)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    if [ "$k" -gt "$m" ]; then m=$k; fi
    i=$((i + 1))
  done
  printf '%d.%03d %.1f' $((b / 1000)) $((b % 1000)) "$(echo "$m" | awk '{ print $1 / 1024 }')"
}

cat by_region.dat by_id.dat >/dev/null # into the page cache

# 50 groups.
set -- $(best "$bin/recagg" -i in -t %f=by_region -o region -k region $functions)
agg_t=$1 agg_m=$2
cp out.dat recagg_region.txt
set -- $(best mawk -v k=3 -f agg.awk by_region.dat)
awk_t=$1 awk_m=$2
cp stdout.txt mawk_region.txt
cmp -s recagg_region.txt mawk_region.txt ||
  { echo "$0: mawk's output differs from recagg's (50 groups)" >&2; exit 1; }
[ "$(wc -l <recagg_region.txt)" -eq 50 ] ||
  { echo "$0: recagg did not write 50 groups" >&2; exit 1; }
if [ -n "$have_datamash" ]; then
  set -- $(stdin=by_region.dat best datamash -t'|' -g3 count 1 sum 4 mean 4 min 4 max 4)
  dm_t=$1 dm_m=$2
  cut -d'|' -f1,2 stdout.txt >datamash_counts.txt
  cut -d'|' -f1,2 recagg_region.txt | cmp -s - datamash_counts.txt ||
    { echo "$0: datamash's groups and counts differ from recagg's" >&2; exit 1; }
fi

# 2,000,000 groups of one record.
set -- $(best "$bin/recagg" -i in -t %f=by_id -o id -k id $functions)
agg_id_t=$1 agg_id_m=$2
cp out.dat recagg_id.txt
set -- $(best mawk -v k=1 -f agg.awk by_id.dat)
awk_id_t=$1 awk_id_m=$2
cmp -s recagg_id.txt stdout.txt ||
  { echo "$0: mawk's output differs from recagg's (one group per id)" >&2; exit 1; }

size=$(wc -c <by_region.dat)
printf 'records: %s (%s bytes), best of %s runs: seconds, peak MB\n' "$n" "$size" "$runs"
printf '  50 groups (region)\n'
printf '    recagg                          %s  %6s\n' "$agg_t" "$agg_m"
printf '    mawk                            %s  %6s\n' "$awk_t" "$awk_m"
if [ -n "$have_datamash" ]; then
  printf '    datamash                        %s  %6s\n' "$dm_t" "$dm_m"
else
  printf '    datamash                        not installed, skipped\n'
fi
printf '  %s groups (id)\n' "$n"
printf '    recagg                          %s  %6s\n' "$agg_id_t" "$agg_id_m"
printf '    mawk                            %s  %6s\n' "$awk_id_t" "$awk_id_m"
awk -v a="$agg_t" -v m="$awk_t" -v d="${dm_t:-}" -v ai="$agg_id_t" -v mi="$awk_id_t" 'BEGIN {
  printf "  recagg / mawk: %.2f (50 groups), %.2f (one group per id)\n", a / m, ai / mi
  if (d != "") printf "  recagg / datamash: %.2f (50 groups)\n", a / d
}'
