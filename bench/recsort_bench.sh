#!/bin/sh
# Times recsort against LC_ALL=C sort on the benchmark record set
# (bench/gen_records.sh), doing the same work:
#   text     one text key (the name)
#   numeric  one numeric key (the amount)
#   two      two keys (the region, then the amount descending)
#   merge-K  a merge of K files already sorted on the name (sort -m), for
#            K = 2, 4, 8 and 16, with no records to sort
# The sorts run on one processor each (taskset), recsort against
# sort --parallel=1; the text sort also runs unpinned against sort with its
# default threads. Each output is checked against sort's: the key columns
# must come out in the same order and the records must be the input's.
#
# The machine may be busy, so the programs take turns: each of ROUNDS
# rounds runs every command once, and each figure is the best of the
# rounds. Prints, per work, the best wall-clock and processor (user and
# system) times, their ratios recsort / peer (below 1: recsort is faster),
# and recsort's peak memory against the input's size; for the merges,
# processor time per record written.
#
# usage: recsort_bench.sh [BIN_DIR [N [ROUNDS [CPU]]]]
#   BIN_DIR  directory holding recsort (default build/release/bin)
#   N        records to generate (default 2000000, about 180 MB)
#   ROUNDS   rounds, the best counts (default 3)
#   CPU      the processor the pinned runs use (default 0)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
rounds=${3:-3}
cpu=${4:-0}
[ -x "$bin/recsort" ] || { echo "$0: no recsort in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }
command -v taskset >/dev/null || { echo "$0: taskset is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recsort_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"
pin="taskset -c $cpu"

sh "$here/gen_records.sh" "$n" >in.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >rec.lay
cat >qelta.cfg <<EOF
in:|:10::rec.lay:$work/in.dat
out:|:10::rec.lay:$work/recsort.out
EOF
input_bytes=$(wc -c <in.dat)
input_md5=$(sort in.dat | md5sum)

. "$here/measure.sh"
runs=1

# best NAME COMMAND...: one more run of the command; NAME_s and NAME_cpu
# keep the best times so far, NAME_kb the largest peak memory.
best() {
  bname=$1
  shift
  eval "old_s=\${${bname}_best_s:-} old_cpu=\${${bname}_best_cpu:-} old_kb=\${${bname}_best_kb:-0}"
  measure new "$@"
  if [ -z "$old_s" ] || awk "BEGIN { exit !($new_s < $old_s) }"; then
    old_s=$new_s
  fi
  if [ -z "$old_cpu" ] || awk "BEGIN { exit !($new_cpu < $old_cpu) }"; then
    old_cpu=$new_cpu
  fi
  [ "$new_kb" -gt "$old_kb" ] && old_kb=$new_kb
  eval "${bname}_best_s=\$old_s ${bname}_best_cpu=\$old_cpu ${bname}_best_kb=\$old_kb"
}
get() { eval "echo \${${1}_best_${2}}"; }

# check WORK FIELDS SORTED: recsort's output against sort's output SORTED.
check() {
  if ! cut -d'|' -f"$2" recsort.out | cmp -s - "$3.keys"; then
    echo "$1: recsort's keys are not in sort's order" >&2
    exit 1
  fi
  if [ "$(sort recsort.out | md5sum)" != "$input_md5" ]; then
    echo "$1: recsort's records are not the input's" >&2
    exit 1
  fi
}

# The merge inputs: for K files, record i goes to file i mod K, and each
# file is sorted on the name.
for k in 2 4 8 16; do
  mkdir "k$k"
  awk -F'|' -v k="$k" -v dir="k$k" \
    '{ printf "%s\n", $0 > sprintf("%s/m%02d.dat", dir, NR % k + 1) }' in.dat
  cp qelta.cfg rec.lay "k$k"
  for f in "k$k"/m*.dat; do
    sort -s -t'|' -k2,2 "$f" -o "$f"
    name=$(basename "$f" .dat)
    echo "$name:|:10::rec.lay:$work/$f" >>"k$k/qelta.cfg"
  done
  {
    printf '((order-by (name))\n (merge'
    i=1
    while [ "$i" -le "$k" ]; do
      printf ' (qelta m%02d (blocks-per-buffer 16))' "$i"
      i=$((i + 1))
    done
    printf ')\n (output (qelta out (blocks-per-buffer 16))))\n'
  } >"k$k/merge.ctl"
done

# Every command of a round, in turn.
sort_works="text numeric two"
args_text_rec="-i in -o out -k name"
args_text_sort="-s -t| -k2,2"
fields_text=2
args_numeric_rec="-i in -o out -k amount.A.N"
args_numeric_sort="-s -t| -k4,4n"
fields_numeric=4
args_two_rec="-i in -o out -k region,amount.D.N"
args_two_sort="-s -t| -k3,3 -k4,4nr"
fields_two=3,4
round=1
while [ "$round" -le "$rounds" ]; do
  for w in $sort_works; do
    eval "rec_args=\$args_${w}_rec sort_args=\$args_${w}_sort fields=\$fields_$w"
    # shellcheck disable=SC2086
    best "${w}_rec" $pin "$bin/recsort" $rec_args
    [ "$round" -eq 1 ] && cp recsort.out "$w.rec"
    # shellcheck disable=SC2086
    best "${w}_p1" $pin sort --parallel=1 $sort_args -o "$w.sort" in.dat
  done
  best text_recfree "$bin/recsort" $args_text_rec
  # shellcheck disable=SC2086
  best text_all sort $args_text_sort -o text.all in.dat
  for k in 2 4 8 16; do
    # shellcheck disable=SC2086
    best "merge${k}_rec" env CFGPATH="$work/k$k" $pin "$bin/recsort" \
      -c "k$k/merge.ctl"
    [ "$round" -eq 1 ] && cp recsort.out "merge$k.rec"
    best "merge${k}_sort" $pin sort -m -s -t'|' -k2,2 -o "merge$k.sort" \
      "k$k"/m*.dat
  done
  round=$((round + 1))
done

for w in $sort_works; do
  eval "fields=\$fields_$w"
  cut -d'|' -f"$fields" "$w.sort" >"$w.sort.keys"
  cp "$w.rec" recsort.out
  check "$w" "$fields" "$w.sort"
done
for k in 2 4 8 16; do
  cut -d'|' -f2 "merge$k.sort" >"merge$k.sort.keys"
  cp "merge$k.rec" recsort.out
  check "merge-$k" 2 "merge$k.sort"
done

printf '%-9s %-17s %9s %9s %9s %9s %8s %8s %7s\n' work peer rec-wall \
  peer-wall rec-cpu peer-cpu wall-x cpu-x mem/in
row() { # WORK PEER REC PEER_NAME
  printf '%-9s %-17s %8ss %8ss %8ss %8ss %8s %8s %7s\n' "$1" "$2" \
    "$(get "$3" s)" "$(get "$4" s)" "$(get "$3" cpu)" "$(get "$4" cpu)" \
    "$(ratio "$(get "$3" s)" "$(get "$4" s)")" \
    "$(ratio "$(get "$3" cpu)" "$(get "$4" cpu)")" \
    "$(ratio "$(($(get "$3" kb) * 1024))" "$input_bytes")"
}
for w in $sort_works; do
  row "$w" "sort --parallel=1" "${w}_rec" "${w}_p1"
done
row text "sort (threads)" text_recfree text_all
for k in 2 4 8 16; do
  row "merge-$k" "sort -m" "merge${k}_rec" "merge${k}_sort"
done
echo "merge processor time per record (ns): files recsort sort-m"
for k in 2 4 8 16; do
  echo "  $k $(awk "BEGIN { printf \"%.0f %.0f\", \
    $(get "merge${k}_rec" cpu) * 1e9 / $n, $(get "merge${k}_sort" cpu) * 1e9 / $n }")"
done
echo "input: $n records, $((input_bytes / 1048576)) MiB; wall-x and cpu-x:" \
  "recsort / peer (below 1: recsort is faster); mem/in: recsort's peak" \
  "memory / input size"
