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
# Prints the best of RUNS wall-clock and processor times and each ratio to
# mawk (on a busy machine the processor times are the ones to compare).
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

# The control files, and mawk programs that do the same (each reads in.dat
# and writes out.dat, as rectrans does).
printf 'name:E:[aeiou]:#:\ncomment:E:[aeiou]+:#:\n' >regex.ctl
printf 'name:S:a:#:\ncomment:S:th:##:\n' >subst.ctl
printf 'region:R:region-07:seven:\namount:R:500.00:five hundred:\n' >replace.ctl
printf 'comment:E:([a-z]+) ([a-z]+):\\2 \\1:\n' >groups.ctl
echo '{ sub(/[aeiou]/, "#", $2); sub(/[aeiou]+/, "#", $6); print }' >regex.awk
echo '{ gsub(/[aeiou]/, "#", $2); gsub(/[aeiou]+/, "#", $6); print }' >gsub.awk
echo '{ gsub(/a/, "#", $2); gsub(/th/, "##", $6); print }' >subst.awk
echo '{ if ($3 == "region-07") $3 = "seven"
        if ($4 == "500.00") $4 = "five hundred"; print }' >replace.awk

. "$here/measure.sh"
trans() { measure "$1" "$bin/rectrans" -c "$1.ctl" -i in -o out; }
awk_to_out() {
  measure "$1" sh -c 'mawk -F"|" -v OFS="|" -f "$0" in.dat >out.dat' "$2"
}
same() {
  cmp -s out.dat "$1.out" || {
    echo "$0: rectrans and mawk differ on $1" >&2
    exit 1
  }
}

cat in.dat >/dev/null # into the page cache before the first timing
for kind in regex subst replace; do
  trans "$kind"
  mv out.dat "$kind.out"
done
awk_to_out m_regex regex.awk
same regex
awk_to_out m_gsub gsub.awk
awk_to_out m_subst subst.awk
same subst
awk_to_out m_replace replace.awk
same replace
trans groups

size=$(wc -c <in.dat)
printf 'records: %s (%s bytes), best of %s runs, seconds (wall-clock, processor)\n' \
  "$n" "$size" "$runs"
# line LABEL RECTRANS MAWK TARGET: the two commands' times and their ratios.
line() {
  eval "ts=\$${2}_s tc=\$${2}_cpu ms=\$${3}_s mc=\$${3}_cpu"
  printf '  %-6s rectrans %6s %6s   mawk %6s %6s   ratio %s wall, %s processor (target %s)\n' \
    "$1" "$ts" "$tc" "$ms" "$mc" "$(ratio "$ts" "$ms")" "$(ratio "$tc" "$mc")" \
    "$4"
}
line regex regex m_regex 1.0x
line S subst m_subst 0.5x
line R replace m_replace 0.5x
printf '  mawk gsub of the regex entries, for reference: %s %s\n' \
  "$m_gsub_s" "$m_gsub_cpu"
printf '  groups rectrans %6s %6s   (%sx the regex entries, processor)\n' \
  "$groups_s" "$groups_cpu" "$(ratio "$groups_cpu" "$regex_cpu")"
