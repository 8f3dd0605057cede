#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Tessaly in Release, runs the main job and opens the
# studio with the processed sample project on its start page.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release -DTESSALY_TESTS=OFF
bin="$here/build/bin"
"$bin/vorn-engine" version
"$bin/vorn-engine" system-info
# The sample flight through the whole chain (pack, at, opt_at, r3d), then where the products are.
photos="$here/build/sample-flight"
project="$here/build/sample-project"
"$bin/tessaly-sample-flight" "$photos"
"$bin/run_chain" "$photos" "$project"
# The processed project goes on the studio's recent list, so the start page shows it.
"$bin/remember_project" "$project"

# The studio on this machine's display; without one, under Xvfb long enough for a screenshot.
if { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; } || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "starting tessaly-studio"
  exec "$bin/tessaly-studio"
fi
shot="$here/build/screenshot-main.png"
echo "no display here: running tessaly-studio under Xvfb and saving its main window to $shot"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash -c '
  studio="$1"; shot="$2"
  "$studio" & pid=$!
  # Wait for the main window (titled "Tessaly"), then give it a moment to paint.
  for _ in $(seq 120); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"Tessaly\"" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  sleep 3
  import -window root -crop 1560x940+0+0 +repage "$shot"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' _ "$bin/tessaly-studio" "$shot"
if [ -s "$shot" ]; then
  echo "screenshot of the main window: $shot"
else
  echo "no screenshot was written" >&2
  exit 1
fi
