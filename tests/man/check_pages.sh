#!/bin/sh
# Checks every manual page under MAN_DIR: check_pages.sh MAN_DIR
#
# - groff renders it with every warning enabled (-ww) and prints none;
# - its .TH line names the page as its file does, in capitals, with the
#   section of its directory;
# - it has the sections a page of its section needs, in that order;
# - every page named in SEE ALSO exists under MAN_DIR, or is one of the
#   system's pages listed below.
set -u
man_dir=$1
command -v groff >/dev/null || {
  echo "groff is missing: install the Debian package groff-base" >&2
  exit 1
}
system_pages='sh(1) ipcrm(1) ipcs(1) fuser(1) gzip(1) sort(1) join(1) awk(1)
man(1) regex(7) strtod(3) getopt(3) flock(2) environ(7) shmget(2)'
fail=0
say() { printf '%s: %s\n' "$page" "$*" >&2; fail=1; }

for page in "$man_dir"/man1/*.1 "$man_dir"/man5/*.5; do
  [ -f "$page" ] || continue
  file=${page##*/}
  name=${file%.*}
  section=${file##*.}

  warnings=$(LC_ALL=C groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || say "groff warns: $warnings"

  upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
  th=$(sed -n 's/^\.TH \([^ ]*\) \([^ ]*\) .*/\1 \2/p' "$page" | sed 's/\\-/-/g')
  [ "$th" = "$upper $section" ] || say ".TH names [$th], expected [$upper $section]"

  if [ "$section" = 1 ]; then
    want='NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO'
  else
    want='NAME|DESCRIPTION|EXAMPLES|SEE ALSO'
  fi
  have=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" |
    awk -v want="$want" '
      BEGIN { n = split(want, w, "|"); for (i = 1; i <= n; i++) pos[w[i]] = i }
      ($0 in pos) { printf "%s%s", sep, $0; sep = "|" }')
  [ "$have" = "$want" ] || say "sections [$have], expected [$want] in this order"

  sed -n '/^\.SH "\{0,1\}SEE ALSO/,$p' "$page" |
    sed -n 's/^\.BR \([^ ]*\) (\([0-9]\)).*/\1(\2)/p' | sed 's/\\-/-/g' |
    while read -r ref; do
      ref_name=${ref%(*}
      ref_section=${ref#*(}
      ref_section=${ref_section%)}
      [ -f "$man_dir/man$ref_section/$ref_name.$ref_section" ] && continue
      case " $(echo $system_pages) " in
      *" $ref "*) continue ;;
      esac
      echo "$page: SEE ALSO names $ref, which is no page" >&2
      exit 1
    done || fail=1
done
exit $fail
