#!/bin/sh
# Times recimport against mawk on a fixed-width file made from the
# benchmark record set (bench/gen_records.sh): every record becomes a line
# of 119 bytes (id and amount right-aligned, the other fields left-aligned,
# padded with blanks, and the newline), cut into six fields and written as
# a '|'-delimited record file:
#   plain  the six fields as they are, against mawk printing the six
#          substr()s joined by '|'; the outputs must be equal byte for byte
#   trim   L on the right-aligned fields, R on the others, against mawk
#          trimming with sub(); both outputs must equal the generated
#          records byte for byte
# Prints, per work, the best wall-clock and processor times of RUNS runs of
# each, the ratios of recimport's times to mawk's (below 1: recimport is
# faster) and each one's peak resident memory.
#
# usage: recimport_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recimport (default build/release/bin)
#   N        records to generate (default 2000000, a file of about 238 MB)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recimport" ] || { echo "$0: no recimport in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recimport_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" >records.dat
mawk -F'|' '{ printf "%12s%-16s%-10s%10s%-10s%-60s\n", $1, $2, $3, $4, $5, $6 }' \
  records.dat >fixed.txt
printf 'id\nname\nregion\namount\ndate\ncomment\n' >rec.lay
printf '%s\n' "out:|:10::rec.lay:$work/recimport.out" >qelta.cfg
# Start offsets and lengths of the six fields; the 119th byte is the
# newline, which no field takes.
printf '%s\n' id:0:12: name:12:16: region:28:10: amount:38:10: date:48:10: \
  comment:58:60: >plain.ctl
printf '%s\n' id:0:12:L name:12:16:R region:28:10:R amount:38:10:L \
  date:48:10:R comment:58:60:R >trim.ctl

. "$here/measure.sh"

printf '%-6s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n' work records recimp \
  mawk rec/mawk rec-cpu mawk-cpu rec/mawk rec-KiB mawk-KiB
report() {
  printf '%-6s %8d %7ss %7ss %8s %7ss %7ss %8s %8d %8d\n' "$1" \
    "$(wc -l <recimport.out)" "$rec_s" "$awk_s" "$(ratio "$rec_s" "$awk_s")" \
    "$rec_cpu" "$awk_cpu" "$(ratio "$rec_cpu" "$awk_cpu")" "$rec_kb" "$awk_kb"
}
same() {
  if ! cmp -s "$1" "$2"; then
    echo "$0: $3: $1 differs from $2" >&2
    exit 1
  fi
}

cat fixed.txt >/dev/null # into the page cache before the first timing

measure rec "$bin/recimport" -i fixed.txt -o out -c plain.ctl -l 119
measure awk mawk -v out=mawk.out '{
    print substr($0, 1, 12) "|" substr($0, 13, 16) "|" substr($0, 29, 10) "|" \
          substr($0, 39, 10) "|" substr($0, 49, 10) "|" substr($0, 59, 60) > out
  }' fixed.txt
same recimport.out mawk.out plain
report plain

measure rec "$bin/recimport" -i fixed.txt -o out -c trim.ctl -l 119
measure awk mawk -v out=mawk.out '
  function l(s) { sub(/^ +/, "", s); return s }
  function r(s) { sub(/ +$/, "", s); return s }
  {
    print l(substr($0, 1, 12)) "|" r(substr($0, 13, 16)) "|" \
          r(substr($0, 29, 10)) "|" l(substr($0, 39, 10)) "|" \
          r(substr($0, 49, 10)) "|" r(substr($0, 59, 60)) > out
  }' fixed.txt
same recimport.out records.dat trim
same mawk.out records.dat trim
report trim
echo "input: $n records, $(($(wc -c <fixed.txt) / 1048576)) MiB, best of $runs runs"
