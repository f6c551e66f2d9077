#!/bin/sh
# Writes N benchmark records to standard output, one a line, six fields
# separated by '|':
#   id       1 to N, in order
#   name     8 to 16 lower-case letters, the first upper-cased
#   region   one of 50 ("region-01" to "region-50")
#   amount   0.00 to 99999.99, two decimals
#   date     YYYY-MM-DD between 2000-01-01 and 2025-12-28
#   comment  20 to 60 characters of lower-case words and blanks
# The same N and SEED always give the same bytes (2,000,000 records are
# about 180 MB). Plain POSIX awk, so it runs on a bare Debian machine.
#
# usage: gen_records.sh N [SEED]
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 N [SEED]" >&2
  exit 2
fi
case $1 in
'' | *[!0-9]*)
  echo "$0: N must be a non-negative integer" >&2
  exit 2
  ;;
esac
seed=${2:-42}
case $seed in
'' | *[!0-9]*)
  echo "$0: SEED must be a non-negative integer" >&2
  exit 2
  ;;
esac

exec awk -v n="$1" -v seed="$seed" '
function word(len,    s, i) {
  s = ""
  for (i = 0; i < len; i++)
    s = s substr(letters, 1 + int(rand() * 26), 1)
  return s
}
BEGIN {
  srand(seed)
  letters = "abcdefghijklmnopqrstuvwxyz"
  upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
  for (i = 1; i <= n; i++) {
    name = word(8 + int(rand() * 9))
    name = substr(upper, index(letters, substr(name, 1, 1)), 1) substr(name, 2)
    region = sprintf("region-%02d", 1 + int(rand() * 50))
    amount = sprintf("%.2f", int(rand() * 10000000) / 100)
    date = sprintf("%04d-%02d-%02d", 2000 + int(rand() * 26),
                   1 + int(rand() * 12), 1 + int(rand() * 28))
    clen = 20 + int(rand() * 41)
    comment = ""
    while (length(comment) < clen)
      comment = comment (comment == "" ? "" : " ") word(2 + int(rand() * 8))
    comment = substr(comment, 1, clen)
    # A comment cut just after a blank would end in one: keep it a letter.
    if (substr(comment, clen, 1) == " ")
      comment = substr(comment, 1, clen - 1) "x"
    printf "%d|%s|%s|%s|%s|%s\n", i, name, region, amount, date, comment
  }
}'
