# Timing helpers of the benchmark scripts, read with ". measure.sh".
#
# measure NAME COMMAND...: runs the command $runs times and sets NAME_s to
# its best wall-clock time in seconds, NAME_cpu to its best processor time
# (user and system: the figure to compare on a busy machine) and NAME_kb to
# its peak resident memory in KiB (the largest of the runs). Writes
# time.txt in the current directory.
measure() {
  name=$1
  shift
  best_s=
  best_cpu=
  peak_kb=0
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f '%e %U %S %M' -o time.txt "$@"
    read -r s user sys kb <time.txt
    cpu=$(awk "BEGIN { print $user + $sys }")
    if [ -z "$best_s" ] || awk "BEGIN { exit !($s < $best_s) }"; then
      best_s=$s
    fi
    if [ -z "$best_cpu" ] || awk "BEGIN { exit !($cpu < $best_cpu) }"; then
      best_cpu=$cpu
    fi
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    i=$((i + 1))
  done
  eval "${name}_s=\$best_s ${name}_cpu=\$best_cpu ${name}_kb=\$peak_kb"
}

# ratio A B: A / B with two decimals.
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
