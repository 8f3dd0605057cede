#!/usr/bin/env bash
# Runs a program on an X display: the one in $DISPLAY when it answers, else a private Xvfb
# (24-bit, 1920 x 1080, Mesa's software OpenGL) that ends with the program.
set -u
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
