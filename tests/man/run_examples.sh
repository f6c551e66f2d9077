#!/bin/sh
# Runs the EXAMPLES of one manual page: run_examples.sh PAGE BIN_DIR
#
# In a fresh work directory holding a copy of fixture/ (qelta.cfg, layouts
# and small data files), with BIN_DIR first on PATH and CFGPATH set to the
# work directory:
# - an .EX block right after the comment line '.\" file: NAME' is the
#   content of the file NAME, written there first (control files, filter
#   files, job files, a qelta.cfg of the page's own); the line before the
#   comment must be ".BR NAME :", so that the reader sees the file's name;
# - in every other .EX block, each line that begins with "$ " is a command
#   (a line ending in a backslash continues on the next line); the other
#   lines show output and are not run.
# The commands run in page order under sh -e: each must succeed. Roff
# escapes are turned back into the characters they print. A shared-memory
# key 0x5A17 in a command is replaced by a key that only this run uses,
# and the segment is removed afterwards.
set -u
page=$1
bin_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qelta-man.XXXXXX") || exit 1
shm_key=$(printf '0x%08x' "$((0x5E000000 | (($$ & 0x3FFFFF) << 2)))")
trap 'rm -rf "$work"; ipcrm -M "$shm_key" 2>/dev/null; exit $rc' EXIT
trap 'exit 1' HUP INT TERM
rc=1
cp -R "$here/fixture/." "$work/" || exit 1

# Text of the EXAMPLES section with roff escapes undone, one line each,
# prefixed "F name" (file content), "C" (command) or "-" (other).
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" | awk -v key="$shm_key" '
  function unescape(s) {
    gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
    gsub(/\\\(ti/, "~", s); gsub(/\\\(ha/, "^", s); gsub(/\\&/, "", s)
    gsub(/\\e/, "\\", s); gsub(/0x5A17/, key, s)
    return s
  }
  /^\.\\" file: / {
    file = $3
    if (prev != ".BR " file " :") print "X " file
  }
  { prev = $0 }
  /^\.\\" file: / { next }
  /^\.EX/ { inex = 1; target = file; file = ""; next }
  /^\.EE/ { inex = 0; cont = 0; next }
  !inex { next }
  target != "" { print "F " target " " unescape($0); next }
  cont || /^\$ / {
    line = unescape($0)
    if (!cont) line = substr(line, 3)
    print "C " line
    cont = (line ~ /\\$/)
  }' >"$work/.examples" || exit 1

# Files first, then the script of commands.
: >"$work/.script"
while IFS= read -r line; do
  case $line in
  "F "*)
    rest=${line#F }
    name=${rest%% *}
    text=${rest#"$name"}
    text=${text# }
    printf '%s\n' "$text" >>"$work/$name.new"
    ;;
  "C "*) printf '%s\n' "${line#C }" >>"$work/.script" ;;
  "X "*)
    echo "$page: the file ${line#X } of EXAMPLES is not shown by name" >&2
    exit 1
    ;;
  esac
done <"$work/.examples"
for new in "$work"/*.new; do
  [ -f "$new" ] && mv "$new" "${new%.new}"
done
if [ ! -s "$work/.script" ]; then
  echo "$page: EXAMPLES holds no command line" >&2
  exit 1
fi

# The programs keep their trees and tables until they end: no leak reports.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
(
  cd "$work" && PATH="$bin_dir:$PATH" CFGPATH="$work" \
    exec sh -ex .script </dev/null >.out 2>&1
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$page: an example failed (exit code $rc):" >&2
  cat "$work/.out" >&2
fi
