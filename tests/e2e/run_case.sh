#!/bin/sh
# Runs one end-to-end case: run_case.sh CASE_DIR BIN_DIR
#
# A case directory holds:
#   cmd            the command line, run by sh in a fresh work directory with
#                  BIN_DIR first on PATH, CFGPATH set to the work directory
#                  and standard input from "stdin" (or /dev/null)
#   files/         copied into the work directory first (qelta.cfg, layouts,
#                  data, control files)
#   rc             expected exit code (0 when absent)
#   stderr         expected standard error, with every time text masked as
#                  "MM/DD/YY hh:mm:ss" and the work directory's path as
#                  "WORK" (empty when absent)
#   stdout         expected standard output (not compared when absent)
#   expected/      files the run must leave, compared byte for byte
#   expected.zcat/ gzip files the run must leave: each must pass gzip -t and
#                  decompress to the expected text
#   absent         names of files the run must not leave, one a line
#   check          optional sh script run in the work directory afterwards;
#                  it must exit 0
#
# Shared memory: QELTA_SHM_KEY1 and QELTA_SHM_KEY2, exported to cmd and
# check, are System V keys (as 0x and 8 hexadecimal digits) that only this
# run uses: they are made of the harness's process id, which no other
# running harness has. A segment under either is removed before the case
# runs and again afterwards, whatever the outcome, and standard error shows
# the keys as KEY1 and KEY2.
set -u
case_dir=$1
bin_dir=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qelta-e2e.XXXXXX") || exit 1
shm_base=$((0x51000000 | (($$ & 0x3FFFFF) << 2)))
QELTA_SHM_KEY1=$(printf '0x%08x' "$shm_base")
QELTA_SHM_KEY2=$(printf '0x%08x' "$((shm_base + 1))")
export QELTA_SHM_KEY1 QELTA_SHM_KEY2
remove_segments() {
  for key in "$QELTA_SHM_KEY1" "$QELTA_SHM_KEY2"; do
    ipcrm -M "$key" 2>/dev/null
  done
  return 0
}
remove_segments
trap 'rm -rf "$work"; remove_segments' EXIT
trap 'exit 1' HUP INT TERM
fail=0
say() { printf '%s\n' "$*" >&2; }

if [ -d "$case_dir/files" ]; then
  cp -R "$case_dir/files/." "$work/" || exit 1
fi
stdin=/dev/null
# The programs keep their trees and tables until they end, as batch tools
# do: leak reports from a sanitizer build would be noise here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
[ -f "$case_dir/stdin" ] && stdin=$case_dir/stdin

(
  cd "$work" &&
  PATH="$bin_dir:$PATH" CFGPATH="$work" QELTA_CASE="$case_dir" \
    exec sh "$case_dir/cmd" <"$stdin" >"$work/.stdout" 2>"$work/.stderr"
)
rc=$?

want_rc=0
[ -f "$case_dir/rc" ] && want_rc=$(cat "$case_dir/rc")
if [ "$rc" != "$want_rc" ]; then
  say "exit code $rc, expected $want_rc"
  fail=1
fi

mask_time() {
  sed -E -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#MM/DD/YY hh:mm:ss#g' \
    -e "s/$QELTA_SHM_KEY1/KEY1/g" -e "s/$QELTA_SHM_KEY2/KEY2/g" \
    -e "s#$work#WORK#g" "$1"
}
want_err=/dev/null
[ -f "$case_dir/stderr" ] && want_err=$case_dir/stderr
mask_time "$work/.stderr" >"$work/.stderr.masked"
if ! cmp -s "$work/.stderr.masked" "$want_err"; then
  say "standard error differs (expected, then actual):"
  diff "$want_err" "$work/.stderr.masked" >&2
  fail=1
fi
if [ -f "$case_dir/stdout" ] && ! cmp -s "$work/.stdout" "$case_dir/stdout"; then
  say "standard output differs (expected, then actual):"
  diff "$case_dir/stdout" "$work/.stdout" >&2
  fail=1
fi

if [ -d "$case_dir/expected" ]; then
  for f in $(cd "$case_dir/expected" && find . -type f | sort); do
    if [ ! -f "$work/$f" ]; then
      say "missing output file $f"
      fail=1
    elif ! cmp -s "$case_dir/expected/$f" "$work/$f"; then
      say "output file $f differs (expected, then actual):"
      diff "$case_dir/expected/$f" "$work/$f" >&2
      fail=1
    fi
  done
fi
if [ -d "$case_dir/expected.zcat" ]; then
  for f in $(cd "$case_dir/expected.zcat" && find . -type f | sort); do
    if [ ! -f "$work/$f" ]; then
      say "missing gzip output file $f"
      fail=1
    elif ! gzip -t "$work/$f" 2>/dev/null; then
      say "gzip output file $f fails gzip -t"
      fail=1
    elif ! gzip -dc "$work/$f" | cmp -s "$case_dir/expected.zcat/$f" -; then
      say "gzip output file $f differs once decompressed"
      gzip -dc "$work/$f" | diff "$case_dir/expected.zcat/$f" - >&2
      fail=1
    fi
  done
fi
if [ -f "$case_dir/absent" ]; then
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    if [ -e "$work/$f" ]; then
      say "file $f should not exist"
      fail=1
    fi
  done <"$case_dir/absent"
fi
if [ -f "$case_dir/check" ]; then
  if ! (cd "$work" && PATH="$bin_dir:$PATH" CFGPATH="$work" sh "$case_dir/check"); then
    say "check script failed"
    fail=1
  fi
fi
exit $fail
