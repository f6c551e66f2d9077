# gate.sh NAME PROGRAM ARG...: notes NAME in "started"; when NAME is the
# one in "kill_at", waits for the file "release" first; then runs PROGRAM.
name=$1
shift
echo "$name" >> started
if [ "$name" = "$(cat kill_at)" ]; then
  n=0
  while [ ! -f release ]; do
    n=$((n + 1)); [ $n -gt 6000 ] && exit 9
    sleep 0.01
  done
fi
exec "$@"
