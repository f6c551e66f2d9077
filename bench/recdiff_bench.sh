#!/bin/sh
# Times recdiff on two versions of the benchmark record set
# (bench/gen_records.sh), derived untimed and both in key order:
#   original    the records with the id zero-padded to 8 digits
#   subsequent  every 100th amount changed (every 500th comment as well),
#               every 1000th record deleted (ids 1, 1001, ...), and 2,000
#               records added at the end
# which makes 20,000 changed keys, 24,000 change records, 2,000 added and
# 2,000 deleted records for 2,000,000 records. recdiff -k id writes all four
# outputs; it is timed against LC_ALL=C comm -3 (the standard tool, which
# only finds the lines that differ) and a mawk script that merges the two
# files into the same four outputs, which must equal recdiff's byte for
# byte. reccopy copying the original to /dev/null is the floor of one
# input's reading. Prints the best wall-clock and the best CPU time of RUNS
# runs of each, their ratios to recdiff's and each program's peak memory.
#
# usage: recdiff_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recdiff (default build/release/bin); reccopy
#            is taken from its sibling bench directory when it is there
#   N        records to generate (default 2000000, about 180 MB a file)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recdiff" ] || { echo "$0: no recdiff in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }
reccopy=$bin/../bench/reccopy

work=$(mktemp -d /tmp/recdiff_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" |
  mawk -F'|' -v OFS='|' -v orig=orig.dat -v n="$n" '{
    $1 = sprintf("%08d", $1)
    print > orig
    i = $1 + 0
    if (i % 1000 == 1) next
    if (i % 100 == 0) $4 = sprintf("%.2f", $4 + 1)
    if (i % 500 == 0) $6 = $6 " changed"
    print
  }
  END {
    for (i = n + 1; i <= n + 2000; i++)
      printf "%08d|Added|region-01|1.00|2025-01-01|added record\n", i
  }' >sub.dat

printf 'id\nname\nregion\namount\ndate\ncomment\n' >rec.lay
printf 'change_seq_nbr\nid\n' >key.lay
printf 'change_seq_nbr\nfield_name\noriginal_value\nsubsequent_value\n' >cd.lay
cat >qelta.cfg <<EOF
orig:|:10::rec.lay:$work/orig.dat
sub:|:10::rec.lay:$work/sub.dat
add:|:10::rec.lay:$work/rec.add
del:|:10::rec.lay:$work/rec.del
key:|:10::key.lay:$work/rec.key
cd:|:10::cd.lay:$work/rec.cd
null:|:10::rec.lay:/dev/null
EOF

# The same merge in awk: keys and values compared as strings, the fields
# in layout order, the change records of a key before its changed-key
# record.
cat >diff.awk <<'EOF'
BEGIN {
  split("id name region amount date comment", name, " ")
  ro = (getline lo < orig) > 0
  rs = (getline ls < subs) > 0
  if (ro) split(lo, o, "|")
  if (rs) split(ls, s, "|")
  while (ro && rs) {
    ko = o[1] ""
    ks = s[1] ""
    if (ko < ks) {
      print lo > del
      if (ro = (getline lo < orig) > 0) split(lo, o, "|")
    } else if (ko > ks) {
      print ls > add
      if (rs = (getline ls < subs) > 0) split(ls, s, "|")
    } else {
      changed = 0
      for (i = 2; i <= 6; i++) {
        if ((o[i] "") != (s[i] "")) {
          if (!changed) {
            seq = sprintf("%08d", ++cnt)
            changed = 1
          }
          print seq "|" name[i] "|" o[i] "|" s[i] > cd
        }
      }
      if (changed) print seq "|" ko > key
      if (ro = (getline lo < orig) > 0) split(lo, o, "|")
      if (rs = (getline ls < subs) > 0) split(ls, s, "|")
    }
  }
  while (ro) {
    print lo > del
    ro = (getline lo < orig) > 0
  }
  while (rs) {
    print ls > add
    rs = (getline ls < subs) > 0
  }
  printf "" > add; printf "" > del; printf "" > key; printf "" > cd
}
EOF

. "$here/measure.sh"

cat orig.dat sub.dat >/dev/null # into the page cache before the first timing
measure rec "$bin/recdiff" -i orig -j sub -k id -a add -b del -c key -l cd
measure comm comm -3 orig.dat sub.dat >comm.out
measure awk mawk -v orig=orig.dat -v subs=sub.dat -v add=awk.add -v del=awk.del \
  -v key=awk.key -v cd=awk.cd -f diff.awk
copy_s=
if [ -x "$reccopy" ]; then
  measure copy "$reccopy" orig null
fi

for out in add del key cd; do
  if ! cmp -s "rec.$out" "awk.$out"; then
    echo "$0: recdiff's $out output differs from the awk script's" >&2
    exit 1
  fi
done
count() { wc -l <"$1" | tr -d ' '; }
printf 'records: %s a file (%s bytes); changed keys %s, change records %s,' \
  "$n" "$(wc -c <orig.dat | tr -d ' ')" "$(count rec.key)" "$(count rec.cd)"
printf ' added %s, deleted %s\n' "$(count rec.add)" "$(count rec.del)"
printf 'best of %s runs   seconds  x recdiff  cpu s  x recdiff  peak MiB\n' "$runs"
row() {
  printf '  %-14s %8s %9s %6s %9s %9s\n' "$1" "$2" "$(ratio "$2" "$rec_s")" \
    "$3" "$(ratio "$3" "$rec_cpu")" $(($4 / 1024))
}
row recdiff "$rec_s" "$rec_cpu" "$rec_kb"
row "comm -3" "$comm_s" "$comm_cpu" "$comm_kb"
row "mawk merge" "$awk_s" "$awk_cpu" "$awk_kb"
[ -n "$copy_s" ] && row "reccopy 1 file" "$copy_s" "$copy_cpu" "$copy_kb"
printf 'target: recdiff at most 0.5 x comm -3: %s (cpu %s)\n' \
  "$(ratio "$rec_s" "$comm_s")" "$(ratio "$rec_cpu" "$comm_cpu")"
