# Lists the descriptors above 2 that this shell inherited ("NUMBER NAME",
# NAME the last part of what it is open on). Left out: the descriptor of
# this script, and the one that globbing the directory used, closed by the
# time the loop runs.
for fd in /proc/$$/fd/*; do
  if [ "${fd##*/}" -gt 2 ] && [ -e "$fd" ]; then
    target=$(readlink "$fd")
    [ "${target##*/}" = fds.sh ] || echo "${fd##*/} ${target##*/}"
  fi
done
