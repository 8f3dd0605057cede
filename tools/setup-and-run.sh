#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Tessaly in Release and runs the main job.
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
