#!/bin/sh
# The toolkit's main job on generated sample data: demo.sh [BUILD_DIR]
#
# Generates a sales file of a few hundred thousand records, then runs a
# nightly job with jobrun and a recovery log: recpart splits the file into
# five hash partitions by region, recsort sorts the partitions two at a
# time (region ascending, amount numerically descending, small amounts
# filtered out, gzip output), and a last recsort sorts a small file of
# late records and merges it with the five sorted partitions into one
# result, and recagg summarises the result per region. Once the job has
# ended, joblog reports the whole recovery log; a second run with the same
# log then skips everything that already ended well, which the script reads
# back from the log and says.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
records=${DEMO_RECORDS:-300000}
work=$top/build/demo
PATH=$build/bin:$PATH
export PATH

rm -rf "$work"
mkdir -p "$work"
cd "$work"
CFGPATH=$work
export CFGPATH

echo "== Generating $records sales records in $work"
"$top/bench/gen_records.sh" "$records" >sales.dat
# Late arrivals: a few records with ids past the end, in no order.
"$top/bench/gen_records.sh" 2000 7 | awk -F'|' -v OFS='|' -v n="$records" \
  '{ $1 = $1 + n; print }' >late.dat

cat >sales.lay <<'LAYOUT'
# One sales record: field names in record order.
id
name
region
amount
date
comment
LAYOUT
cat >summary.lay <<'LAYOUT'
# One line per region of the merged result.
region
count
total
average
lowest
highest
LAYOUT
cat >qelta.cfg <<'CFG'
# name : field separator : record separator (10 = newline) : escape : layout : data file
sales:|:10::sales.lay:sales.dat
late:|:10::sales.lay:late.dat
part:|:10::sales.lay:part_%p.dat
sorted:|:10::sales.lay:sorted_%p.dat.gz
result:|:10::sales.lay:result.dat.gz
summary:|:10::summary.lay:summary.dat
CFG
cat >sort.ctl <<'CTL'
# Sorts one partition (its number comes in as the tag %p): region, then
# amount from high to low; amounts under 10.00 are dropped.
((order-by (region ascending) (amount numeric descending))
 (sort (qelta part (where (>= $amount 10))))
 (output (qelta sorted)))
CTL
cat >merge.ctl <<'CTL'
# Sorts the late records by the same keys and merges them with the five
# sorted partitions into one result.
((order-by (region ascending) (amount numeric descending))
 (sort (qelta late (where (>= $amount 10))))
 (merge (qelta sorted (tag (%p 0))) (qelta sorted (tag (%p 1)))
        (qelta sorted (tag (%p 2))) (qelta sorted (tag (%p 3)))
        (qelta sorted (tag (%p 4))))
 (output (qelta result)))
CTL
# Five partitions: the 50 regions (region-01 to region-50) fall ten to a
# partition, where a count with a factor of 4 would fill them unevenly.
cat >nightly.job <<'JOB'
(job nightly-sales
  (step partition (stderr partition.err)
    (exec recpart -i sales -o part -f region -p %p -h 5))
  (step sort (partition 5) (max-processes 2) (stderr sort_%n.err)
    (exec recsort -c sort.ctl -t "%p=%s"))
  (step merge (stderr merge.err) (exec recsort -c merge.ctl))
  (step summary (stderr summary.err)
    (exec recagg -i result -o summary -k region -c count -s amount,total,%.2f
      -a amount,average,%.2f -n amount,lowest -N amount,highest)))
JOB

echo "== Running the job (jobrun -c nightly.job -l nightly.log)"
start=$(date +%s.%N)
jobrun -c nightly.job -l nightly.log
end=$(date +%s.%N)

echo
echo "== Records"
printf '%-22s %8d\n' "sales.dat" "$(wc -l <sales.dat)"
printf '%-22s %8d\n' "late.dat" "$(wc -l <late.dat)"
for p in 0 1 2 3 4; do
  printf '%-22s %8d\n' "part_$p.dat" "$(wc -l <part_$p.dat)"
  printf '%-22s %8d\n' "sorted_$p.dat.gz" "$(gzip -dc sorted_$p.dat.gz | wc -l)"
done
printf '%-22s %8d\n' "result.dat.gz" "$(gzip -dc result.dat.gz | wc -l)"
printf '%-22s %8d\n' "summary.dat" "$(wc -l <summary.dat)"
echo
echo "== First lines of the result"
gzip -dc result.dat.gz | head -n 5
echo
echo "== Summary per region (recagg): region|count|total|average|lowest|highest"
head -n 5 summary.dat
echo
echo "== Recovery log report (joblog nightly.log), after the job has ended"
joblog nightly.log
echo
echo "== Running the job again with the same log (jobrun -c nightly.job -l nightly.log)"
before=$(wc -l <nightly.log)
jobrun -c nightly.job -l nightly.log
after=$(wc -l <nightly.log)
# What the restart did, read from the log: every process of the first run
# has an end record with exit code 0, and the restart appended nothing.
ended=$(awk -F'|' '$6 == "E" && $7 == "0"' nightly.log | wc -l)
if [ "$after" -eq "$before" ]; then
  echo "Every step had ended well: the log holds an end record with exit code 0"
  echo "for each of the $ended processes, so the second run skipped them all and"
  echo "started nothing."
else
  echo "The second run started processes again; their records:"
  tail -n "+$((before + 1))" nightly.log | joblog -
fi
echo
awk -v s="$start" -v e="$end" 'BEGIN { printf "Job time: %.2f s\n", e - s }'
echo "Files are in $work"
