#!/bin/sh
# Times the record-file library on the benchmark record set
# (bench/gen_records.sh, '|' between six fields) with reccopy, which reads
# every record of one record file and writes it to another:
#   plain copy  against cat and mawk -F'|' -v OFS='|' '{$1=$1; print}'
#   gzip read   (a .gz input to a plain output) against gzip -dc
#   gzip write  (a plain input to a .gz output) against gzip -6
# Every command writes its output to a file. Prints the best of RUNS
# wall-clock times and the ratios the library is held to: the copy at
# least as fast as mawk, gzip reading and writing within 10% of gzip.
#
# usage: recfile_bench.sh [BENCH_DIR [N [RUNS]]]
#   BENCH_DIR  directory holding reccopy (default build/release/bench)
#   N          records to generate (default 2200000, about 200 MB)
#   RUNS       runs of each command, the best counts (default 3)
# The data lives in a temporary directory under /tmp, removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/release/bench}" && pwd)
n=${2:-2200000}
runs=${3:-3}
[ -x "$bin/reccopy" ] || { echo "$0: no reccopy in $bin" >&2; exit 2; }
for cmd in mawk gzip; do
  command -v $cmd >/dev/null || { echo "$0: $cmd is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/recfile_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

sh "$here/gen_records.sh" "$n" >in.dat
gzip -6 -c in.dat >in.dat.gz
printf 'id\nname\nregion\namount\ndate\ncomment\n' >six.lay
cat >qelta.cfg <<CFG
in:|:10::six.lay:$work/in.dat
out:|:10::six.lay:$work/out.dat
gzin:|:10::six.lay:$work/in.dat.gz
gzout:|:10::six.lay:$work/out.dat.gz
CFG
export CFGPATH="$work"

# Best wall-clock time of RUNS runs of the command, in milliseconds.
best() {
  b=
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -f out.dat out.dat.gz
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}
same() { cmp -s in.dat "$1" || { echo "$0: $2 changed the data" >&2; exit 1; }; }
sec() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }

cat in.dat in.dat.gz >/dev/null # into the page cache before the first timing
t_cat=$(best sh -c 'cat in.dat >out.dat')
t_mawk=$(best sh -c "mawk -F'|' -v OFS='|' '{\$1=\$1; print}' in.dat >out.dat")
same out.dat mawk
t_copy=$(best "$bin/reccopy" in out)
same out.dat reccopy
t_gunzip=$(best sh -c 'gzip -dc in.dat.gz >out.dat')
t_gzread=$(best "$bin/reccopy" gzin out)
same out.dat "reccopy (gzip read)"
t_gzip=$(best sh -c 'gzip -6 -c in.dat >out.dat.gz')
t_gzwrite=$(best "$bin/reccopy" in gzout)
gzip -t out.dat.gz && gzip -dc out.dat.gz >out.dat && same out.dat "reccopy (gzip write)"

printf 'records: %s (%s bytes, %s gzipped), best of %s runs, seconds\n' \
  "$n" "$(wc -c <in.dat)" "$(wc -c <in.dat.gz)" "$runs"
printf '  cat                                %s\n' "$(sec "$t_cat")"
printf '  mawk $1=$1                         %s\n' "$(sec "$t_mawk")"
printf '  reccopy plain to plain             %s\n' "$(sec "$t_copy")"
printf '  gzip -dc                           %s\n' "$(sec "$t_gunzip")"
printf '  reccopy gzip to plain              %s\n' "$(sec "$t_gzread")"
printf '  gzip -6                            %s\n' "$(sec "$t_gzip")"
printf '  reccopy plain to gzip              %s\n' "$(sec "$t_gzwrite")"
awk -v c="$t_copy" -v m="$t_mawk" -v k="$t_cat" -v r="$t_gzread" \
    -v d="$t_gunzip" -v w="$t_gzwrite" -v z="$t_gzip" 'BEGIN {
  printf "  copy: %.2fx mawk'"'"'s speed (target >= 1), %.2fx cat'"'"'s time\n", m / c, c / k
  printf "  gzip read: %.2fx gzip -dc'"'"'s time (target <= 1.10)\n", r / d
  printf "  gzip write: %.2fx gzip -6'"'"'s time (target <= 1.10)\n", w / z
}'
