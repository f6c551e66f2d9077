#!/bin/sh
# A Slurm cluster of one node on this machine, to try the README's cluster
# example or test it: slurm-node.sh start|stop|logs DIR
#
# start  writes a one-node configuration under DIR (created when missing;
#        it needs Debian's slurmctld, slurmd, slurm-client and munge, and
#        root, as the daemons run as root), with its own ports, state,
#        spool, logs, pid files, munge key and socket, starts munged,
#        slurmctld and slurmd, and waits (at most a minute) until a task
#        runs on the node. It then prints the line that points Slurm's
#        commands at the cluster:
#            export SLURM_CONF=DIR/slurm.conf
#        The node offers the machine's processors, at least four (the
#        example's four partitions). On a failure it stops what it started
#        and shows the end of the daemons' logs.
# stop   cancels what is left in the cluster's queue, waits for the steps'
#        processes to end (killing those still there after 10 s), and ends
#        the three daemons by the pids that start kept under DIR. DIR
#        itself is left for its logs.
# logs   shows the last lines of each daemon's log.
#
# Exit code: 0 done, 1 failed, 2 usage.
set -u
PATH=$PATH:/usr/sbin:/sbin
export PATH
usage() {
  echo "usage: slurm-node.sh start|stop|logs DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
case $1 in
start | stop | logs) ;;
*) usage ;;
esac
action=$1
[ "$action" != start ] || mkdir -p "$2" || exit 1
dir=$(cd "$2" && pwd) || exit 1
SLURM_CONF=$dir/slurm.conf
export SLURM_CONF
# Nothing of an enclosing Slurm job or of the caller's Slurm settings may
# reach the daemons and commands run here.
for var in $(env | sed -n 's/^\(\(SLURM\|SBATCH\|SRUN\|SALLOC\|SQUEUE\|SCANCEL\)_[A-Za-z0-9_]*\)=.*/\1/p'); do
  [ "$var" = SLURM_CONF ] || unset "$var"
done
say() { printf 'slurm-node: %s\n' "$*" >&2; }

daemon_pid() { # NAME: the pid of a daemon that start started, if it runs
  pid=$(cat "$dir/run/$1.started" 2>/dev/null) || return 1
  # Still that daemon, not a process that took its pid since.
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ] &&
    echo "$pid"
}

# Ends a process: TERM, then KILL after 10 s.
end_process() {
  kill -TERM "$1" 2>/dev/null || return 0
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill -KILL "$1" 2>/dev/null
  return 0
}

# Processes that hold a file under DIR open, other than the three daemons
# and their children: the steps' slurmstepd (which write to slurmd's log)
# and what they run.
strays() {
  daemons=" $(daemon_pid munged) $(daemon_pid slurmctld) $(daemon_pid slurmd) "
  for pid in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$dir/*" 2>/dev/null |
    sed 's#^/proc/\([0-9]*\)/.*#\1#' | sort -u); do
    ppid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$ppid" ] || continue
    case "$daemons $$ " in
    *" $pid "* | *" $ppid "*) ;;
    *) echo "$pid" ;;
    esac
  done
}

stop() {
  if daemon_pid slurmctld >/dev/null; then
    # Jobs left behind: cancel them, and let slurmd end their steps before
    # it goes itself.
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
  for name in slurmd slurmctld munged; do
    pid=$(daemon_pid "$name") && end_process "$pid"
  done
  left=$(strays)
  if [ -n "$left" ]; then
    say "ending what the cluster left running:" $left
    kill -KILL $left 2>/dev/null
  fi
  return 0
}

show_logs() {
  for f in "$dir"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f"), last lines:" >&2
    tail -n 15 "$f" >&2
  done
}
fail() {
  say "FAILED: $*"
  show_logs
  stop
  exit 1
}

case $action in
stop)
  stop
  exit 0
  ;;
logs)
  show_logs
  exit 0
  ;;
esac

for c in slurmctld slurmd srun munged; do
  command -v "$c" >/dev/null 2>&1 || {
    say "$c is missing: install the Debian packages slurmctld slurmd slurm-client munge"
    exit 1
  }
done
[ "$(id -u)" = 0 ] || {
  say "slurmd and munged are started as root here, and this is not root"
  exit 1
}
for name in munged slurmctld slurmd; do
  pid=$(daemon_pid "$name") && {
    say "$name of $dir runs already (pid $pid): stop it first"
    exit 1
  }
done

mkdir -p "$dir/state" "$dir/spool" "$dir/log" "$dir/run" "$dir/munge" ||
  fail "cannot make directories in $dir"
# munged wants its socket's directory searchable by everyone.
chmod 0711 "$dir" "$dir/munge"

# Two free ports, found from this process's id.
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
rm -f "$dir/munge/munge.key"
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null &&
  chmod 0400 "$dir/munge/munge.key" || fail "cannot write the munge key"
socket=$dir/munge/munge.socket

cat >"$SLURM_CONF" <<CONF || fail "cannot write $SLURM_CONF"
# A cluster of one node on the loopback address, everything under $dir.
ClusterName=qelta
SlurmctldHost=$node_name(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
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

# The daemons stay in the foreground of background processes, which
# outlive this script; stop ends them by the pids kept in run/*.started.
munged -F --key-file="$dir/munge/munge.key" --socket="$socket" \
  --pid-file="$dir/run/munged.pid" --seed-file="$dir/munge/munged.seed" \
  --log-file="$dir/log/munged.log" </dev/null >"$dir/log/munged.out" 2>&1 &
munged_pid=$!
echo "$munged_pid" >"$dir/run/munged.started"
i=0
while [ ! -S "$socket" ] && [ $i -lt 100 ]; do
  kill -0 "$munged_pid" 2>/dev/null || fail "munged ended at start"
  sleep 0.1
  i=$((i + 1))
done
[ -S "$socket" ] || fail "munged made no socket in 10 s"

slurmctld -D -c -f "$SLURM_CONF" </dev/null >"$dir/log/slurmctld.out" 2>&1 &
ctld_pid=$!
echo "$ctld_pid" >"$dir/run/slurmctld.started"
slurmd -D -f "$SLURM_CONF" </dev/null >"$dir/log/slurmd.out" 2>&1 &
slurmd_pid=$!
echo "$slurmd_pid" >"$dir/run/slurmd.started"

# Up when a task runs on the node: at most a minute.
deadline=$(($(date +%s) + 60))
until timeout 30 srun -N1 -n1 hostname </dev/null >/dev/null 2>"$dir/log/srun.err"; do
  kill -0 "$ctld_pid" 2>/dev/null || fail "slurmctld ended at start"
  kill -0 "$slurmd_pid" 2>/dev/null || fail "slurmd ended at start"
  [ "$(date +%s)" -lt "$deadline" ] || fail "srun hostname did not answer in 60 s"
  sleep 0.5
done
echo "export SLURM_CONF=$SLURM_CONF"
