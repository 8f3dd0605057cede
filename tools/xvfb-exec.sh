#!/usr/bin/env bash
# Runs a program on an X display: the one in $DISPLAY when it answers, else a private Xvfb
# (24-bit, 1920 x 1080, Mesa's software OpenGL) that ends with the program.
#
# On the shared display a burst of test programs starting at once can find the server's queue
# full for a moment, and Qt then gives up at once ("could not connect to display"): such a start
# is tried again, twice at most. Anything else the program says or does passes through as it is.
set -u
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  err="$(mktemp)"
  trap 'rm -f "$err"' EXIT
  for attempt in 1 2 3; do
    "$@" 2> >(tee "$err" >&2)
    rc=$?
    wait  # the copy of its error output is complete
    if [ "$rc" -ne 0 ] && [ "$attempt" -lt 3 ] && grep -q "could not connect to display" "$err"; then
      sleep 1
      continue
    fi
    exit "$rc"
  done
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
