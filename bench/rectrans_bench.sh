#!/bin/sh
# Times rectrans on the benchmark record set (bench/gen_records.sh) against
# mawk doing the same rewrites of the same fields, and checks that each
# pair writes the same bytes:
#   regex  two E entries without groups (name [aeiou] to #, comment
#          [aeiou]+ to #) against mawk sub(); mawk gsub() of the same
#          expressions is timed too, for reference (it rewrites more);
#   S      two S entries (name "a" to "#", comment "th" to "##") against
#          mawk gsub() of the same literal texts;
#   R      two R entries (region-07 to seven, 500.00 to five hundred)
#          against mawk equality tests;
#   groups one E entry with two groups swapped by its template, for the
#          cost of sub-matches (no mawk equivalent).
# Prints the best of RUNS wall-clock times and each ratio to mawk.
#
# usage: rectrans_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding rectrans (default build/release/bin)
#   N        records to generate (default 2000000)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/rectrans" ] || { echo "$0: no rectrans in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/rectrans_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

sh "$here/gen_records.sh" "$n" >in.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >in.lay
cat >qelta.cfg <<EOF
in:|:10::in.lay:$work/in.dat
out:|:10::in.lay:$work/out.dat
EOF
export CFGPATH="$work"
printf 'name:E:[aeiou]:#:\ncomment:E:[aeiou]+:#:\n' >regex.ctl
printf 'name:S:a:#:\ncomment:S:th:##:\n' >subst.ctl
printf 'region:R:region-07:seven:\namount:R:500.00:five hundred:\n' >replace.ctl
printf 'comment:E:([a-z]+) ([a-z]+):\\2 \\1:\n' >groups.ctl

# Best wall-clock time of RUNS runs of the command, in milliseconds; the
# command writes out.dat (rectrans) or its standard output goes there.
best() {
  b=
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}
trans() { "$bin/rectrans" -c "$1" -i in -o out; }
awk_to_out() { mawk -F'|' -v OFS='|' "$1" in.dat >out.dat; }
same() {
  cmp -s out.dat "$1" || { echo "$0: rectrans and mawk differ on $2" >&2; exit 1; }
}

cat in.dat >/dev/null # into the page cache before the first timing
t_regex=$(best trans regex.ctl)
mv out.dat regex.out
m_regex=$(best awk_to_out '{ sub(/[aeiou]/, "#", $2); sub(/[aeiou]+/, "#", $6); print }')
same regex.out regex
m_gsub=$(best awk_to_out '{ gsub(/[aeiou]/, "#", $2); gsub(/[aeiou]+/, "#", $6); print }')
t_subst=$(best trans subst.ctl)
mv out.dat subst.out
m_subst=$(best awk_to_out '{ gsub(/a/, "#", $2); gsub(/th/, "##", $6); print }')
same subst.out S
t_replace=$(best trans replace.ctl)
mv out.dat replace.out
m_replace=$(best awk_to_out '{ if ($3 == "region-07") $3 = "seven"
  if ($4 == "500.00") $4 = "five hundred"; print }')
same replace.out R
t_groups=$(best trans groups.ctl)

size=$(wc -c <in.dat)
printf 'records: %s (%s bytes), best of %s runs, seconds\n' "$n" "$size" "$runs"
awk -v tr="$t_regex" -v mr="$m_regex" -v mg="$m_gsub" -v ts="$t_subst" \
    -v ms="$m_subst" -v tp="$t_replace" -v mp="$m_replace" -v tg="$t_groups" '
function s(ms) { return sprintf("%.3f", ms / 1000) }
BEGIN {
  printf "  regex   rectrans %s  mawk sub %s  ratio %.2fx (target 1.0x); mawk gsub %s\n", s(tr), s(mr), tr / mr, s(mg)
  printf "  S       rectrans %s  mawk gsub %s  ratio %.2fx (target 0.5x)\n", s(ts), s(ms), ts / ms
  printf "  R       rectrans %s  mawk ==  %s  ratio %.2fx (target 0.5x)\n", s(tp), s(mp), tp / mp
  printf "  groups  rectrans %s  (%.1fx the regex run)\n", s(tg), tg / tr
}'
