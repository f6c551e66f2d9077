#!/bin/sh
# Runs the EXAMPLES of one manual page as a reader sees them:
# run_examples.sh PAGE BIN_DIR
#
# The page is rendered as man(1) shows it on a terminal (groff, UTF-8,
# without bold or underlining), and everything an example needs must be in
# the rendered text of its EXAMPLES section, read paragraph by paragraph
# (an empty line ends a paragraph):
# - a paragraph whose first line is "The file NAME:" shows the file NAME:
#   its other lines, as rendered, are the file's lines (so such a file has
#   no empty line, and a blank at the end of a line, which no terminal
#   shows, cannot be part of it); every file is written first, in a fresh
#   work directory;
# - in every other paragraph, each line that begins with "$ " is a command
#   (a line ending in a backslash continues on the next line), and the
#   lines after it, up to the next command or the paragraph's end, are its
#   standard output as the page shows it.
# The commands then run in page order under sh -e in the work directory,
# with BIN_DIR first on PATH and no CFGPATH (an example sets what it
# needs): each must succeed, and a command shown with output must write
# that output, compared word by word (so columns may differ); on a line
# that holds a date (YYYY/MM/DD) numbers are not compared, as they are
# times and process ids. A shared-memory key 0x5A17 in a command is
# replaced by a key that only this run uses, and the segment is removed
# afterwards.
set -u
page=$1
bin_dir=$(cd "$2" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/qelta-man.XXXXXX") || exit 1
shm_key=$(printf '0x%08x' "$((0x5E000000 | (($$ & 0x3FFFFF) << 2)))")
trap 'rm -rf "$work"; ipcrm -M "$shm_key" 2>/dev/null; exit $rc' EXIT
trap 'exit 1' HUP INT TERM
rc=1
command -v groff >/dev/null || {
  echo "groff is missing: install the Debian package groff-base" >&2
  exit 1
}

LC_ALL=C groff -man -Tutf8 -P-cbou "$page" 2>/dev/null >"$work/.page" || {
  echo "$page: groff cannot render it" >&2
  exit 1
}

# The EXAMPLES section, one line each, tagged "F name text" (a file's
# line), "C n text" (a line of command n), "O n text" (a line of command
# n's output).
LC_ALL=C awk -v key="$shm_key" '
  /^EXAMPLES$/ { inside = 1; next }
  inside && /^[^ ]/ { exit }
  !inside { next }
  {
    sub(/^       /, "")
    gsub(/0x5A17/, key)
  }
  /^$/ { file = ""; para = 0; cmd = 0; cont = 0; next }
  !para {
    para = 1
    if (match($0, /^The file [^ ]+:$/)) {
      file = substr($0, 10, length($0) - 10)
      next
    }
  }
  file != "" { print "F " file " " $0; next }
  cont { print "C " n " " $0; cont = /\\$/; next }
  /^\$ / {
    n++
    cmd = 1
    print "C " n " " substr($0, 3)
    cont = /\\$/
    next
  }
  cmd { print "O " n " " $0 }
' "$work/.page" >"$work/.examples" || exit 1

# The files; each command (.cmd.N) and the output shown for it (.want.N).
while IFS= read -r line; do
  tag=${line%% *}
  rest=${line#"$tag "}
  n=${rest%% *}
  text=${rest#"$n"}
  text=${text# }
  case $tag in
  F) printf '%s\n' "$text" >>"$work/$n.new" ;;
  C) printf '%s\n' "$text" >>"$work/.cmd.$n" ;;
  O) printf '%s\n' "$text" >>"$work/.want.$n" ;;
  esac
done <"$work/.examples"
for new in "$work"/*.new; do
  [ -f "$new" ] && mv "$new" "${new%.new}"
done
# A script that keeps each command's output apart.
n=1
: >"$work/.script"
while [ -f "$work/.cmd.$n" ]; do
  {
    printf '{ echo "+ $(cat .cmd.%s)" >&2\n' "$n"
    cat "$work/.cmd.$n"
    printf '} >.got.%s\n' "$n"
  } >>"$work/.script"
  n=$((n + 1))
done
if [ "$n" = 1 ]; then
  echo "$page: EXAMPLES holds no command line" >&2
  exit 1
fi

# The programs keep their trees and tables until they end: no leak reports.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
(
  unset CFGPATH
  cd "$work" && PATH="$bin_dir:$PATH" exec sh -e .script </dev/null 2>.err
)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$page: an example failed (exit code $rc):" >&2
  cat "$work/.err" >&2
  exit
fi

# The words of an output, one a line; numbers of a line with a date masked.
words() {
  LC_ALL=C awk '
    /[0-9][0-9][0-9][0-9]\/[0-9][0-9]\/[0-9][0-9]/ { gsub(/[0-9]+/, "#") }
    { for (i = 1; i <= NF; i++) print $i }' "$1"
}
n=1
while [ -f "$work/.cmd.$n" ]; do
  if [ -f "$work/.want.$n" ]; then
    words "$work/.want.$n" >"$work/.want.words"
    words "$work/.got.$n" >"$work/.got.words"
    if ! cmp -s "$work/.want.words" "$work/.got.words"; then
      echo "$page: the output of this command is not what the page shows:" >&2
      sed 's/^/  $ /' "$work/.cmd.$n" >&2
      echo "shown:" >&2
      sed 's/^/  /' "$work/.want.$n" >&2
      echo "written:" >&2
      sed 's/^/  /' "$work/.got.$n" >&2
      rc=1
    fi
  fi
  n=$((n + 1))
done
