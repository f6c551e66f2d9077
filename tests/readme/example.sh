#!/bin/sh
# The README's examples: example.sh README NAME | --names | --check
#
# In the README, an example is the sh code blocks (```sh) that each follow
# a line
#   <!-- example: NAME -->
# taken in file order, with no other line between the marker and the
# block: run one after the other, in one shell, they are the example, as a
# reader copies it. An sh block that is not to be run (the build itself,
# the commands that need a cluster) follows a line
#   <!-- not run: why -->
# instead.
#   NAME     prints example NAME's commands (exit 1 when there is none);
#   --names  prints the name of each example once, in file order;
#   --check  checks that every sh block follows one of the two markers,
#            naming each that does not (exit 1).
set -u
[ $# -eq 2 ] || {
  echo "usage: example.sh README NAME|--names|--check" >&2
  exit 2
}
exec awk -v want="$2" '
  function fail(msg) {
    if (want ~ /^--/) print FILENAME ":" NR ": " msg >"/dev/stderr"
    bad = 1
  }
  /^<!-- example: [^ ]+ -->$/ { marked = $3; prev = NR; next }
  /^<!-- not run: .* -->$/ { marked = "-"; prev = NR; next }
  !open && /^```/ {
    open = 1
    name = (prev == NR - 1) ? marked : ""
    if ($0 == "```sh" && name == "")
      fail("an sh block that follows no example or not-run marker")
    if (name != "" && name != "-" && $0 != "```sh")
      fail("an example block that is not sh")
    if (name != "" && name != "-" && !(name in seen)) {
      seen[name] = 1
      if (want == "--names") print name
    }
    next
  }
  open && /^```$/ { open = 0; name = ""; next }
  open && name == want { print; found = 1 }
  END {
    if (want == "--check" || want == "--names") exit bad
    if (!found) {
      print FILENAME ": no example " want >"/dev/stderr"
      exit 1
    }
  }' "$1"
