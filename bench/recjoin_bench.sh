#!/bin/sh
# Times recjoin against LC_ALL=C join on the benchmark record set
# (bench/gen_records.sh) and a join file derived from it:
#   input  the N records, sorted on the id as text
#   join   N/4 records id|segment|score: 90% of them ids of the input
#          (drawn at random, so some ids repeat), 10% ids it lacks; sorted
#          on the id as text
# Joins, each checked byte for byte against join's output:
#   file   recjoin -i in -j jn -o out -k id -f segment,score
#   table  recshmload of the join file, then the same join with -a
# Prints the best wall-clock and processor times of RUNS runs of each, the
# ratios (recjoin's times to join's for the file join, to the file join's
# for the table join: at most 1.0 and 1.2 are the targets), both joins'
# peak memory, the loader's time and the table's size against the join
# file's.
#
# usage: recjoin_bench.sh [BIN_DIR [N [RUNS]]]
#   BIN_DIR  directory holding recjoin and recshmload (default
#            build/release/bin)
#   N        input records to generate (default 2000000)
#   RUNS     runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp and the table under a
# key made of this script's process id; both are removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bin}" && pwd)
n=${2:-2000000}
runs=${3:-3}
for p in recjoin recshmload; do
  [ -x "$bin/$p" ] || { echo "$0: no $p in $bin" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/recjoin_bench.XXXXXX)
key=$(printf '0x%08x' $((0x53000000 | (($$ & 0x3FFFFF) << 2))))
ipcrm -M "$key" 2>/dev/null || true
trap 'rm -rf "$work"; ipcrm -M "$key" 2>/dev/null || true' EXIT
trap 'exit 1' HUP INT TERM
cd "$work"
export LC_ALL=C CFGPATH="$work"

sh "$here/gen_records.sh" "$n" | sort -t'|' -k1,1 >in.dat
awk -v n="$n" 'BEGIN {
  srand(7)
  for (i = 0; i < n / 4; i++) {
    id = rand() < 0.9 ? 1 + int(rand() * n) : n + 1 + int(rand() * n)
    printf "%d|segment-%02d|%d\n", id, int(rand() * 20), int(rand() * 1000)
  }
}' | sort -t'|' -k1,1 >jn.dat
printf 'id\nname\nregion\namount\ndate\ncomment\n' >in.lay
printf 'id\nsegment\nscore\n' >jn.lay
printf 'id\nname\nregion\namount\ndate\ncomment\nsegment\nscore\n' >out.lay
cat >qelta.cfg <<EOF
in:|:10::in.lay:$work/in.dat
jn:|:10::jn.lay:$work/jn.dat
out:|:10::out.lay:$work/recjoin.out
EOF

. "$here/measure.sh"
same() {
  cmp -s join.out recjoin.out || { echo "$1: recjoin's output is not join's" >&2; exit 1; }
}

measure join sh -c 'join -t"|" in.dat jn.dat >join.out'
measure file "$bin/recjoin" -i in -j jn -o out -k id -f segment,score
same "file join"
/usr/bin/time -f '%e %M' -o time.txt "$bin/recshmload" -i jn -a "$key"
read -r load_s load_kb <time.txt
measure table "$bin/recjoin" -i in -j jn -o out -k id -f segment,score -a "$key"
same "table join"
table_bytes=$(ipcs -m | awk -v k="$key" '$1 == k { print $5 }')
jn_bytes=$(wc -c <jn.dat)

printf '%-12s %9s %9s %8s %8s %9s\n' work wall cpu wall-r cpu-r peak-MiB
row() {
  printf '%-12s %8ss %8ss %8s %8s %9d%s\n' "$1" "$2" "$3" "$4" "$5" \
    $(($6 / 1024)) "${7:+   $7}"
}
row join "$join_s" "$join_cpu" 1.00 1.00 "$join_kb" ""
row "file join" "$file_s" "$file_cpu" "$(ratio "$file_s" "$join_s")" \
  "$(ratio "$file_cpu" "$join_cpu")" "$file_kb" "(file join / join)"
row "table join" "$table_s" "$table_cpu" "$(ratio "$table_s" "$file_s")" \
  "$(ratio "$table_cpu" "$file_cpu")" "$table_kb" "(table join / file join)"
printf '%-12s %8ss %9s %8s %8s %9d\n' recshmload "$load_s" - - - \
  $((load_kb / 1024))
echo "input: $n records, $(($(wc -c <in.dat) / 1048576)) MiB; join file: $(wc -l <jn.dat) records, $((jn_bytes / 1048576)) MiB; output: $(wc -l <join.out) records"
echo "table: $table_bytes bytes, $(ratio "$table_bytes" "$jn_bytes") x the join file"
