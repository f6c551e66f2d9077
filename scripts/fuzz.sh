#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, each from its
# seed corpus in fuzz/corpus/<target>/ (copied, so the repository is not
# touched) and with the dictionary fuzz/<target>.dict when there is one. A
# failing input is written under BUILD_DIR/fuzz-artifacts/, never into the
# work tree. An input is a hang when it runs for 30 s of wall-clock time:
# far above what any input needs on a quiet machine (a second or so),
# so that a busy machine, which can stretch an input's regular-expression
# measuring tenfold, does not turn a slow input into a failure.
# fuzz.sh BUILD_DIR SECONDS
set -eu
cd "$(dirname "$0")/.."
build=$1
seconds=$2
[ -d "$build/fuzz" ] || { echo "no fuzz targets built"; exit 0; }
status=0
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -R "fuzz/corpus/$name/." "$corpus/"
  set --
  [ -f "fuzz/$name.dict" ] && set -- -dict="fuzz/$name.dict"
  echo "-- $name (${seconds}s${1:+, $1})"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
         -print_final_stats=0 -artifact_prefix="$artifacts/$name-" \
         "$@" "$corpus" >"$corpus.log" 2>&1; then
    tail -n 60 "$corpus.log"
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
