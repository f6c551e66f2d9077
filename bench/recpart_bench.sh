#!/bin/sh
# Times recpart on the benchmark record set (bench/gen_records.sh):
# 16 hash partitions on the name field and 16 range partitions on the same
# field, against two mawk scripts that write each record to one of 16
# files: one by a string hash of the name, and the cheapest split awk can
# do, the numeric id modulo 16. Prints the best of RUNS wall-clock times.
#
# usage: recpart_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recpart (default build/release/bin)
#   N        records to generate (default 2000000)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
[ -x "$bin/recpart" ] || { echo "$0: no recpart in $bin" >&2; exit 2; }
command -v mawk >/dev/null || { echo "$0: mawk is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recpart_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir out

sh "$here/gen_records.sh" "$n" >in.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >in.lay
cat >qelta.cfg <<EOF
in:|:10::in.lay:$work/in.dat
out:|:10::in.lay:$work/out/part_%p.dat
EOF
# Names begin with an upper-case letter: 16 bounds spread over A to Z.
printf '%s\n' A B C E G I K M O P R S T V W Y >ranges.txt
export CFGPATH="$work"

# The same kind of string hash as the tool's (shift, add, fold the top
# bits), kept in 28 bits so that awk's doubles stay exact.
cat >hash.awk <<'EOF'
BEGIN { for (i = 32; i < 127; i++) ord[sprintf("%c", i)] = i }
{
  s = $2; h = 0; len = length(s)
  for (i = 1; i <= len; i++) {
    h = h * 16 + ord[substr(s, i, 1)]
    g = int(h / 268435456)
    if (g) h = (h % 268435456) + (g * 16) % 4096
  }
  print > (dir "/awkhash_" (h % 16) ".dat")
}
EOF

# Best wall-clock time of RUNS runs of the command, in seconds.
best() {
  b=
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -f out/*
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    i=$((i + 1))
  done
  printf '%d.%03d' $((b / 1000)) $((b % 1000))
}

records() { cat out/* | wc -l; }

cat in.dat >/dev/null # into the page cache before the first timing
hash=$(best "$bin/recpart" -i in -o out -f name -p %p -h 16)
[ "$(records)" -eq "$n" ] || { echo "$0: hash run lost records" >&2; exit 1; }
range=$(best "$bin/recpart" -i in -o out -f name -p %p -l ranges.txt)
[ "$(records)" -eq "$n" ] || { echo "$0: range run lost records" >&2; exit 1; }
awkhash=$(best mawk -F'|' -v dir=out -f hash.awk in.dat)
awkmod=$(best mawk -F'|' '{ print > ("out/awkmod_" ($1 % 16) ".dat") }' in.dat)
[ "$(records)" -eq "$n" ] || { echo "$0: awk run lost records" >&2; exit 1; }

size=$(wc -c <in.dat)
printf 'records: %s (%s bytes), best of %s runs, seconds\n' "$n" "$size" "$runs"
printf '  recpart -h 16 (hash on name)      %s\n' "$hash"
printf '  recpart -l (16 ranges on name)    %s\n' "$range"
printf '  mawk, string hash of name         %s\n' "$awkhash"
printf '  mawk, $1 %% 16                     %s\n' "$awkmod"
awk -v h="$hash" -v r="$range" -v m="$awkmod" 'BEGIN {
  printf "  speed-up over mawk $1 %% 16: hash %.2fx, range %.2fx\n", m / h, m / r
}'
