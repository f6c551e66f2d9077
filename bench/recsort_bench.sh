#!/bin/sh
# Times recsort against LC_ALL=C sort --parallel=1 and plain LC_ALL=C sort
# on the benchmark record set (bench/gen_records.sh), doing the same work:
#   text     one text key (the name)
#   numeric  one numeric key (the amount)
#   two      two keys (the region, then the amount descending)
#   merge    a merge of two halves already sorted on the name (sort -m)
# Each output is checked against sort's: the key columns must come out in
# the same order and the records must be the input's. Prints, per work,
# the best wall-clock time of RUNS runs of each program, the ratios of
# sort's times to recsort's (above 1: recsort is faster) and recsort's peak
# memory against the input's size.
#
# usage: recsort_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recsort (default build/release/bin)
#   N        records to generate (default 2000000, about 180 MB)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recsort" ] || { echo "$0: no recsort in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recsort_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" >in.dat
half=$((n / 2))
head -n "$half" in.dat | sort -s -t'|' -k2,2 >half1.dat
tail -n "+$((half + 1))" in.dat | sort -s -t'|' -k2,2 >half2.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >rec.lay
cat >qelta.cfg <<EOF
in:|:10::rec.lay:$work/in.dat
half1:|:10::rec.lay:$work/half1.dat
half2:|:10::rec.lay:$work/half2.dat
out:|:10::rec.lay:$work/recsort.out
EOF
# A control file's files default to 2 I/O blocks per buffer; a merge reads
# and writes nothing else, so it is given larger buffers.
cat >merge.ctl <<'EOF'
((order-by (name))
 (merge (qelta half1 (blocks-per-buffer 16)) (qelta half2 (blocks-per-buffer 16)))
 (output (qelta out (blocks-per-buffer 16))))
EOF
input_bytes=$(wc -c <in.dat)
input_md5=$(sort in.dat | md5sum)

. "$here/measure.sh"

# check WORK FIELDS: recsort's output against sort --parallel=1's.
check() {
  if ! cut -d'|' -f"$2" recsort.out | cmp -s - sort1.out.keys; then
    echo "$1: recsort's keys are not in sort's order" >&2
    exit 1
  fi
  if [ "$(sort recsort.out | md5sum)" != "$input_md5" ]; then
    echo "$1: recsort's records are not the input's" >&2
    exit 1
  fi
}

printf '%-8s %9s %9s %9s %8s %8s %9s %7s\n' work recsort sort-p1 sort \
  p1/rec sort/rec rec-MiB mem/in
run_work() {
  work_name=$1 key_fields=$2 recsort_args=$3 sort_args=$4
  # shellcheck disable=SC2086
  measure rec "$bin/recsort" $recsort_args
  # shellcheck disable=SC2086
  measure p1 sort --parallel=1 $sort_args -o sort1.out
  # shellcheck disable=SC2086
  measure all sort $sort_args -o sortall.out
  cut -d'|' -f"$key_fields" sort1.out >sort1.out.keys
  check "$work_name" "$key_fields"
  printf '%-8s %8ss %8ss %8ss %8s %8s %9d %7s\n' "$work_name" "$rec_s" "$p1_s" \
    "$all_s" "$(ratio "$p1_s" "$rec_s")" "$(ratio "$all_s" "$rec_s")" \
    $((rec_kb / 1024)) "$(ratio "$((rec_kb * 1024))" "$input_bytes")"
}

run_work text 2 "-i in -o out -k name" "-t| -k2,2 in.dat"
run_work numeric 4 "-i in -o out -k amount.A.N" "-t| -k4,4n in.dat"
run_work two 3,4 "-i in -o out -k region,amount.D.N" "-t| -k3,3 -k4,4nr in.dat"
run_work merge 2 "-c merge.ctl" "-m -t| -k2,2 half1.dat half2.dat"
echo "input: $n records, $((input_bytes / 1048576)) MiB"
