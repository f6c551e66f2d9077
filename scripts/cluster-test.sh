#!/bin/sh
# The README's example of "Running steps on a cluster", run as the README
# shows it on a Slurm cluster of one node that this script starts for
# itself: cluster-test.sh [BUILD_DIR]   (default build/release)
#
# 1. Installs Debian's slurmctld, slurmd, slurm-client and munge when they
#    are missing (as root, with apt-get; no service is started by the
#    install).
# 2. Starts a one-node cluster under a temporary directory with
#    scripts/slurm-node.sh, the script the README names for trying the
#    example on one machine.
# 3. Takes the example's commands from the README (the sh blocks marked
#    "example: cluster", tests/readme/example.sh) and runs them from a
#    directory that stands for the clone's top directory, with HOME a
#    fresh directory: the merged result must equal LC_ALL=C sort of the
#    input, byte for byte.
# 4. Runs them again with a fresh HOME where partition 2 cannot write its
#    output: the recovery log must record that partition's failure and no
#    merge; then, the obstacle gone, the same commands must rerun only
#    partition 2 and the merge, to the same exact result.
# On the way out, whatever happened, it stops the cluster (slurm-node.sh
# stop: what is left in the queue is cancelled, the daemons are ended by
# their pids) and removes its directory.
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
node=$tmp/node
started='' made_policy=''

cleanup() {
  [ -z "$started" ] || "$top/scripts/slurm-node.sh" stop "$node"
  rm -rf "$tmp"
  [ -z "$made_policy" ] || rm -f /usr/sbin/policy-rc.d
}
trap cleanup EXIT
# A closed output (a reader that went away) must not stop the cleanup.
trap 'trap "" PIPE; exit 1' HUP INT TERM PIPE

fail() {
  say "FAILED: $*"
  [ -z "$started" ] || "$top/scripts/slurm-node.sh" logs "$node"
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
up_ns=$(date +%s%N)
started=yes
"$top/scripts/slurm-node.sh" start "$node" >"$tmp/node.out" ||
  fail "scripts/slurm-node.sh could not start the cluster"
SLURM_CONF=$node/slurm.conf
export SLURM_CONF
grep -qx "export SLURM_CONF=$SLURM_CONF" "$tmp/node.out" ||
  fail "scripts/slurm-node.sh printed no export line for $SLURM_CONF"
echo "cluster test: one-node cluster up in $(ms_since "$up_ns") ms"

# 3. The README's example.
sh "$top/tests/readme/example.sh" "$top/README.md" cluster >"$tmp/example.sh" ||
  fail "the README has no cluster example"
mkdir "$tmp/top" && ln -s "$top/bench" "$tmp/top/bench" ||
  fail "cannot set up the example's top directory"
# The directory that the example makes under HOME.
example_dir=cluster-sales
run_example() { # HOME: the README's commands, bounded
  (cd "$tmp/top" && HOME=$1 timeout 300 sh -e "$tmp/example.sh" </dev/null \
    >"$1/commands.out" 2>&1)
}
same_as_sorted_input() { # DIR
  LC_ALL=C sort "$1/sales.dat" | cmp -s - "$1/result.dat"
}
# Step, partition, action and exit code of each log record from line $2 on.
log_digest() { # DIR FIRST_LINE
  tail -n "+$2" "$1/job.log" | awk -F'|' '{ printf "%s/%s/%s/%s ", $3, $4, $6, $7 }'
}

home=$tmp/first
mkdir "$home" || fail "cannot make $home"
dir=$home/$example_dir
run_ns=$(date +%s%N)
run_example "$home" ||
  { cat "$home/commands.out" "$dir"/*.err >&2 2>/dev/null; fail "the example's commands failed"; }
echo "cluster test: the example ran in $(ms_since "$run_ns") ms"
[ -d "$dir" ] || fail "the example made no directory ~/$example_dir"
same_as_sorted_input "$dir" ||
  fail "result.dat of the example differs from LC_ALL=C sort of sales.dat"
# The partitions start in order and end in any order: each ? of the
# pattern stands for one of them.
want="split//S/ split//E/0 sort/0/S/ sort/1/S/ sort/2/S/ sort/?/E/0 sort/?/E/0 sort/?/E/0 merge//S/ merge//E/0 "
# shellcheck disable=SC2254
case $(log_digest "$dir" 1) in
$want) ;;
*) fail "the recovery log of the example holds: $(log_digest "$dir" 1)" ;;
esac

# 4. A partition that fails, and the restart.
home=$tmp/restart
dir=$home/$example_dir
mkdir -p "$dir/sorted_2.dat" || fail "cannot make $dir" # partition 2 cannot open its output
run_example "$home"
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
run_example "$home" ||
  { cat "$home/commands.out" "$dir"/*.err >&2 2>/dev/null; fail "the restart failed"; }
digest=$(log_digest "$dir" $((lines + 1)))
[ "$digest" = "sort/2/S/ sort/2/E/0 merge//S/ merge//E/0 " ] ||
  fail "the restart ran more or less than partition 2 and the merge: $digest"
same_as_sorted_input "$dir" ||
  fail "result.dat after the restart differs from LC_ALL=C sort of sales.dat"

echo "cluster test: passed in $(($(ms_since "$start_ns") / 1000)) s"
