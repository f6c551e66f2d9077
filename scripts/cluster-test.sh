#!/bin/sh
# The README's example of "Running steps on a cluster", run as the README
# shows it on a Slurm cluster of one node that this script starts for
# itself: cluster-test.sh [BUILD_DIR]   (default build/release)
#
# 1. Installs Debian's slurmctld, slurmd, slurm-client and munge when they
#    are missing (as root, with apt-get; no service is started by the
#    install).
# 2. Writes a one-node configuration under a temporary directory, with its
#    own ports, state, spool, logs, pid files, munge key and socket, and
#    starts munged, slurmctld and slurmd in the foreground of background
#    jobs, keeping their pids; waits (bounded) until srun answers.
# 3. Takes the example's files and commands from the README (the blocks
#    after the "cluster-example" marker comments) and runs them: the merged
#    result must equal LC_ALL=C sort of the input, byte for byte.
# 4. Runs them again in a fresh directory where partition 2 cannot write
#    its output: the recovery log must record that partition's failure and
#    no merge; then, the obstacle gone, the same commands must rerun only
#    partition 2 and the merge, to the same exact result.
# On the way out, whatever happened, it cancels what is left in its queue,
# stops every daemon it started by its pid, and removes its directory.
#
# Exit code: 0 passed, 1 failed, 77 skipped (Slurm is not installed and
# cannot be installed here); a skip says why in one line.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd) || exit 1
bin=$build/bin
PATH=$bin:$PATH:/usr/sbin:/sbin
export PATH
# Nothing of an enclosing Slurm job or of the caller's Slurm settings may
# reach the commands run here.
for var in $(env | sed -n 's/^\(\(SLURM\|SBATCH\|SRUN\|SALLOC\|SQUEUE\|SCANCEL\)_[A-Za-z0-9_]*\)=.*/\1/p'); do
  unset "$var"
done

records=20000
say() { printf 'cluster test: %s\n' "$*" >&2; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
start_ns=$(date +%s%N)

[ -x "$bin/jobrun" ] && [ -x "$bin/recsort" ] && [ -x "$bin/recpart" ] || {
  say "no programs in $bin: build first (scripts/build.sh release)"
  exit 1
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qelta-cluster.XXXXXX") || exit 1
# munged wants its socket's directory searchable by everyone.
chmod 0711 "$tmp"
munged_pid='' ctld_pid='' slurmd_pid='' made_policy=''

# Ends a daemon this script started: TERM, then KILL after 10 s.
stop_daemon() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

cleanup() {
  if [ -n "$ctld_pid" ] && kill -0 "$ctld_pid" 2>/dev/null; then
    # Jobs left by a failure: cancel them, and let slurmd end their steps
    # before it goes itself.
    ids=$(squeue -h -o %i 2>/dev/null)
    if [ -n "$ids" ]; then
      scancel $ids 2>/dev/null
      i=0
      while [ -n "$(squeue -h -o %i 2>/dev/null)" ] && [ $i -lt 30 ]; do
        sleep 0.5
        i=$((i + 1))
      done
    fi
  fi
  # Each step's slurmstepd outlives its step for a moment.
  i=0
  while [ -n "$(strays)" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  stop_daemon "$slurmd_pid"
  stop_daemon "$ctld_pid"
  stop_daemon "$munged_pid"
  left=$(strays)
  if [ -n "$left" ]; then
    say "ending what the cluster left running:" $left
    kill -KILL $left 2>/dev/null
  fi
  rm -rf "$tmp"
  [ -z "$made_policy" ] || rm -f /usr/sbin/policy-rc.d
}

# Processes that hold a file under the temporary directory open, other
# than this script, its three daemons and their children: the steps'
# slurmstepd (which write to slurmd's log) and what they run.
strays() {
  for pid in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$tmp/*" 2>/dev/null |
    sed 's#^/proc/\([0-9]*\)/.*#\1#' | sort -u); do
    ppid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$ppid" ] || continue
    case " $$ $munged_pid $ctld_pid $slurmd_pid " in
    *" $pid "* | *" $ppid "*) ;;
    *) echo "$pid" ;;
    esac
  done
}
trap cleanup EXIT
# A closed output (a reader that went away) must not stop the cleanup.
trap 'trap "" PIPE; exit 1' HUP INT TERM PIPE

# Shows the end of each daemon's log after a failure.
show_logs() {
  for f in "$tmp"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f"), last lines:" >&2
    tail -n 15 "$f" >&2
  done
}
fail() {
  say "FAILED: $*"
  show_logs
  exit 1
}

# 1. The packages.
packages="slurmctld slurmd slurm-client munge"
have_slurm() {
  for c in slurmctld slurmd srun sbatch squeue scancel munged; do
    command -v "$c" >/dev/null 2>&1 || return 1
  done
}
skip() {
  echo "cluster test SKIPPED: $*"
  exit 77
}
install_packages() {
  log=$tmp/apt.log
  # No service may start from the packages' scripts: where no policy says
  # so already, one says it for the time of the install.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    made_policy=yes
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 0755 "$policy"
  fi
  apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      --no-install-recommends -o DPkg::Lock::Timeout=120 $packages \
      </dev/null >>"$log" 2>&1
  }
  apt_install ||
    { apt-get update -q -o DPkg::Lock::Timeout=120 </dev/null >>"$log" 2>&1 &&
      apt_install; }
  status=$?
  [ -z "$made_policy" ] || rm -f "$policy"
  made_policy=
  return $status
}
if ! have_slurm; then
  [ "$(id -u)" = 0 ] || skip "$packages are not installed, and installing them needs root"
  command -v apt-get >/dev/null 2>&1 || skip "$packages are not installed, and there is no apt-get"
  echo "cluster test: installing $packages"
  if ! install_packages || ! have_slurm; then
    why=$(grep '^E:' "$tmp/apt.log" | tail -n 1)
    skip "apt-get could not install $packages${why:+ ($why)}"
  fi
  echo "cluster test: installed in $(($(ms_since "$start_ns") / 1000)) s"
fi
[ "$(id -u)" = 0 ] || skip "slurmd and munged are started as root here, and this is not root"

# 2. The cluster.
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/log" "$tmp/run" "$tmp/munge" ||
  fail "cannot make directories in $tmp"
chmod 0711 "$tmp/munge"

# Two free ports of this run, found from its pid.
port_free() {
  command -v ss >/dev/null 2>&1 || return 0
  [ -z "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}
port=$((20000 + ($$ % 5000) * 2))
tries=0
while ! { port_free $port && port_free $((port + 1)); }; do
  port=$((port + 2))
  tries=$((tries + 1))
  [ $tries -lt 200 ] || fail "no two free ports from $((20000 + ($$ % 5000) * 2)) on"
done

# The node as slurmd sees it; a machine of fewer than four processors is
# given four, for the example's four partitions.
node=$(slurmd -C 2>/dev/null | sed -n '1{/^NodeName=/p}')
[ -n "$node" ] || fail "slurmd -C printed no node line"
node_name=$(printf '%s\n' "$node" | sed 's/^NodeName=\([^ ]*\).*/\1/')
cpus=$(printf '%s\n' "$node" | sed -n 's/.* CPUs=\([0-9]*\).*/\1/p')
overrides=
if [ "${cpus:-0}" -lt 4 ]; then
  node="NodeName=$node_name CPUs=4 Boards=1 SocketsPerBoard=1 CoresPerSocket=4 ThreadsPerCore=1"
  overrides="SlurmdParameters=config_overrides"
fi

# munged runs as root here, with a key and a socket of its own.
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 2>/dev/null &&
  chmod 0400 "$tmp/munge/munge.key" || fail "cannot write the munge key"
socket=$tmp/munge/munge.socket

SLURM_CONF=$tmp/slurm.conf
export SLURM_CONF
cat >"$SLURM_CONF" <<CONF || fail "cannot write $SLURM_CONF"
# A cluster of one node on the loopback address, everything under $tmp.
ClusterName=qelta
SlurmctldHost=$node_name(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
InactiveLimit=0
KillWait=2
# A finished job is kept 5 s: sbatch --wait then asks every 2 s whether
# its job has ended (with the default of 300 s it waits longer and longer
# between questions, and a job of 2 s returns after 10 s).
MinJobAge=5
$overrides
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$node_name Default=YES MaxTime=INFINITE State=UP
CONF

munged -F --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/run/munged.pid" --seed-file="$tmp/munge/munged.seed" \
  --log-file="$tmp/log/munged.log" >"$tmp/log/munged.out" 2>&1 &
munged_pid=$!
i=0
while [ ! -S "$socket" ] && [ $i -lt 100 ]; do
  kill -0 "$munged_pid" 2>/dev/null || fail "munged ended at start"
  sleep 0.1
  i=$((i + 1))
done
[ -S "$socket" ] || fail "munged made no socket in 10 s"

slurmctld -D -c -f "$SLURM_CONF" >"$tmp/log/slurmctld.out" 2>&1 &
ctld_pid=$!
slurmd -D -f "$SLURM_CONF" >"$tmp/log/slurmd.out" 2>&1 &
slurmd_pid=$!

# Up when a task runs on the node: at most a minute.
up_ns=$(date +%s%N)
deadline=$(($(date +%s) + 60))
until timeout 30 srun -N1 -n1 hostname </dev/null >/dev/null 2>"$tmp/log/srun.err"; do
  kill -0 "$ctld_pid" 2>/dev/null || fail "slurmctld ended at start"
  kill -0 "$slurmd_pid" 2>/dev/null || fail "slurmd ended at start"
  [ "$(date +%s)" -lt "$deadline" ] || fail "srun hostname did not answer in 60 s"
  sleep 0.5
done
echo "cluster test: one-node cluster up in $(ms_since "$up_ns") ms"

# 3. The README's example.
example() { # DIR: the example's files and sales.dat in a new DIR
  mkdir "$1" || return 1
  awk -v dir="$1" '
    /^<!-- cluster-example: [^ ]+ -->$/ { name = $3; next }
    name != "" && !open && /^```/ { open = 1; next }
    open && /^```$/ { close(dir "/" name); open = 0; name = ""; next }
    open { print > (dir "/" name) }' "$top/README.md"
  for f in qelta.cfg sales.lay merge.ctl job.ctl commands; do
    [ -s "$1/$f" ] || { say "the README has no cluster-example block $f"; return 1; }
  done
  cp "$tmp/sales.dat" "$1/"
}
run_example() { # DIR: the README's commands, bounded
  (cd "$1" && timeout 120 sh -e ./commands </dev/null >commands.out 2>&1)
}
same_as_sorted_input() { # DIR
  LC_ALL=C sort "$1/sales.dat" | cmp -s - "$1/result.dat"
}
# Step, partition, action and exit code of each log record from line $2 on.
log_digest() { # DIR FIRST_LINE
  tail -n "+$2" "$1/job.log" | awk -F'|' '{ printf "%s/%s/%s/%s ", $3, $4, $6, $7 }'
}

# Unique ids of one width in no order: the id order of the merged result
# is then the byte order of its lines.
"$top/bench/gen_records.sh" $records |
  awk -F'|' -v OFS='|' -v n=$records '{ $1 = sprintf("%08d", ($1 * 7919) % n); print }' \
    >"$tmp/sales.dat" || fail "cannot generate the records"

dir=$tmp/shared/first
mkdir -p "$tmp/shared" && example "$dir" || fail "cannot set up the example"
run_ns=$(date +%s%N)
run_example "$dir" ||
  { cat "$dir/commands.out" "$dir"/*.err >&2 2>/dev/null; fail "the example's commands failed"; }
echo "cluster test: the example ran in $(ms_since "$run_ns") ms"
same_as_sorted_input "$dir" ||
  fail "result.dat of the example differs from LC_ALL=C sort of sales.dat"
# The partitions start in order and end in any order: each ? of the
# pattern stands for one of them.
want="split//S/ split//E/0 sort/0/S/ sort/1/S/ sort/2/S/ sort/3/S/ sort/?/E/0 sort/?/E/0 sort/?/E/0 sort/?/E/0 merge//S/ merge//E/0 "
# shellcheck disable=SC2254
case $(log_digest "$dir" 1) in
$want) ;;
*) fail "the recovery log of the example holds: $(log_digest "$dir" 1)" ;;
esac

# 4. A partition that fails, and the restart.
dir=$tmp/shared/restart
example "$dir" || fail "cannot set up the example again"
mkdir "$dir/sorted_2.dat" # partition 2 cannot open its output
run_example "$dir"
rc=$?
[ $rc = 35 ] || fail "the run with partition 2's output a directory ended with $rc, not 35"
# recsort ends with 20 when it cannot open its output.
digest=$(log_digest "$dir" 1)
case $digest in
*sort/2/E/0\ * | *merge/*) fail "the failed run's recovery log holds: $digest" ;;
*sort/2/E/20\ *) ;;
*) fail "the failed run's recovery log has no failure of partition 2: $digest" ;;
esac
[ ! -e "$dir/result.dat" ] || fail "the failed run wrote result.dat"
[ -z "$(squeue -h -o %i)" ] || fail "jobs are left after the failed run: $(squeue -h)"
lines=$(wc -l <"$dir/job.log")
rmdir "$dir/sorted_2.dat"
run_example "$dir" ||
  { cat "$dir/commands.out" "$dir"/*.err >&2 2>/dev/null; fail "the restart failed"; }
digest=$(log_digest "$dir" $((lines + 1)))
[ "$digest" = "sort/2/S/ sort/2/E/0 merge//S/ merge//E/0 " ] ||
  fail "the restart ran more or less than partition 2 and the merge: $digest"
same_as_sorted_input "$dir" ||
  fail "result.dat after the restart differs from LC_ALL=C sort of sales.dat"

echo "cluster test: passed in $(($(ms_since "$start_ns") / 1000)) s"
