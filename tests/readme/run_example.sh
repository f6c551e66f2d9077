#!/bin/sh
# Runs one of the README's examples as a reader copies it:
# run_example.sh README NAME BIN_DIR
#
# The example's commands (tests/readme/example.sh) run under sh -e, from a
# fresh directory that stands for the clone's top directory (the clone's
# bench directory is linked into it), with HOME a fresh directory too (the
# examples work under ~), BIN_DIR first on PATH (what the README's
# "make build" and PATH line give) and no CFGPATH: every command must
# succeed. A shared-memory key 0x5A17 in a command is replaced by a key
# that only this run uses, and the segment is removed afterwards.
set -u
readme=$1
name=$2
bin_dir=$(cd "$3" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$(dirname "$readme")" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/qelta-readme.XXXXXX") || exit 1
shm_key=$(printf '0x%08x' "$((0x5D000000 | (($$ & 0x3FFFFF) << 2)))")
rc=1
trap 'rm -rf "$work"; ipcrm -M "$shm_key" 2>/dev/null; exit $rc' EXIT
trap 'exit 1' HUP INT TERM

mkdir "$work/top" "$work/home" || exit 1
ln -s "$top/bench" "$work/top/bench" || exit 1
sh "$here/example.sh" "$readme" "$name" | sed "s/0x5A17/$shm_key/g" \
  >"$work/example.sh" || exit 1
[ -s "$work/example.sh" ] || exit 1

# The programs keep their trees and tables until they end: no leak reports.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
(
  unset CFGPATH
  cd "$work/top" && HOME=$work/home PATH="$bin_dir:$PATH" \
    exec sh -ex "$work/example.sh" </dev/null >"$work/out" 2>&1
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$readme: the example $name failed (exit code $rc):" >&2
  tail -n 40 "$work/out" >&2
fi
