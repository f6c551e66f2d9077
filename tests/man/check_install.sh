#!/bin/sh
# Installs a build tree into a temporary prefix and checks the result:
# check_install.sh BUILD_DIR MAN_DIR
#
# Every page of MAN_DIR is installed under share/man/man1 or man5, each
# section 1 page's program under bin (and nothing else there that has no
# page), and the installed pages are read as a user reads them: with
# man -M PREFIX/share/man when man is installed, else rendered by groff.
set -u
build_dir=$1
man_dir=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qelta-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
fail=0
say() { printf '%s\n' "$*" >&2; fail=1; }

cmake --install "$build_dir" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2
  rm -f "$prefix.log"
  exit 1
}
rm -f "$prefix.log"

for page in "$man_dir"/man1/*.1 "$man_dir"/man5/*.5; do
  file=${page##*/}
  section=${file##*.}
  installed=$prefix/share/man/man$section/$file
  cmp -s "$page" "$installed" || say "$file: not installed as $installed"
  if [ "$section" = 1 ]; then
    [ -x "$prefix/bin/${file%.1}" ] || say "${file%.1}: not installed in bin"
  fi
done
for program in "$prefix"/bin/*; do
  [ -f "$man_dir/man1/${program##*/}.1" ] ||
    say "${program##*/}: installed in bin without a manual page"
done

for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man5/*.5; do
  file=${page##*/}
  name=${file%.*}
  section=${file##*.}
  if command -v man >/dev/null; then
    text=$(LC_ALL=C MANPAGER=cat MANWIDTH=80 man -M "$prefix/share/man" \
      "$section" "$name" 2>&1)
  else
    text=$(LC_ALL=C groff -man -Tascii "$page" 2>&1)
  fi
  case $text in
  *NAME*"$name"*) ;;
  *) say "$file: the installed page does not read back: $text" ;;
  esac
done
exit $fail
