#!/bin/sh
# Checks that each program's section 1 page lists exactly the program's
# options: check_options.sh MAN_DIR BIN_DIR
#
# The program's options are read from the program itself: every program
# but joblog reads its command line with getopt from its own option
# table, and getopt tells, for a lone option "-X", whether X is unknown
# ("invalid option"), needs a value ("requires an argument") or is a flag
# (neither). So the letters probed here are exactly those of the option
# string the program hands to getopt.
#
# The page's letters: SYNOPSIS lines ".OP \-X [value]" and ".B \-X" (a value
# when the next line is an .I or .IR line); OPTIONS item tags, the line
# after each .TP: ".B \-X" (a flag) and ".BI \-X " value"" (an option with a
# value). SYNOPSIS, OPTIONS and
# the program must agree on every letter and on which take a value.
# joblog takes no options: its page must list none.
set -u
man_dir=$1
bin_dir=$2
fail=0
letters='A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9'

# "a: b c:" style list of a program's options, from getopt's answers (the
# letters are asked at the same time, each answer in a file of its own).
answers=$(mktemp -d "${TMPDIR:-/tmp}/qelta-options.XXXXXX") || exit 1
trap 'rm -rf "$answers"' EXIT
probe() {
  rm -f "$answers"/*
  for x in $letters; do
    LC_ALL=C "$bin_dir/$1" "-$x" </dev/null >/dev/null 2>"$answers/$x" &
  done
  wait
  for x in $letters; do
    case $(cat "$answers/$x") in
    *"invalid option"*) ;;
    *"requires an argument"*) printf '%s:\n' "$x" ;;
    *) printf '%s\n' "$x" ;;
    esac
  done | sort | tr '\n' ' '
}

# The letters of one section of the page, in the same form.
page_synopsis() {
  sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$1" | awk '
    prev != "" { v = ($0 ~ /^\.IR? /) ? ":" : ""; print prev v; prev = "" }
    /^\.OP \\-[A-Za-z0-9]/ { print substr($2, 3, 1) (NF > 2 ? ":" : "") }
    /^\.B \\-[A-Za-z0-9]$/ { prev = substr($2, 3, 1) }
    END { if (prev != "") print prev }' | sort -u | tr '\n' ' '
}
page_options() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | awk '
    tp && /^\.B \\-[A-Za-z0-9]$/ { print substr($2, 3, 1) }
    tp && /^\.BI \\-[A-Za-z0-9] / { print substr($2, 3, 1) ":" }
    { tp = ($0 == ".TP") }' |
    sort -u | tr '\n' ' '
}

for page in "$man_dir"/man1/*.1; do
  program=${page##*/}
  program=${program%.1}
  if [ ! -x "$bin_dir/$program" ]; then
    echo "$program: no such program in $bin_dir" >&2
    fail=1
    continue
  fi
  if [ "$program" = joblog ]; then
    want=''
  else
    want=$(probe "$program")
  fi
  synopsis=$(page_synopsis "$page")
  options=$(page_options "$page")
  if [ "$synopsis" != "$want" ]; then
    echo "$program: SYNOPSIS lists [$synopsis], the program takes [$want]" >&2
    fail=1
  fi
  if [ "$options" != "$want" ]; then
    echo "$program: OPTIONS lists [$options], the program takes [$want]" >&2
    fail=1
  fi
done
exit $fail
