#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (not part of CI). Pass a filter to run one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/build.sh" "$here/build-bench" -DCMAKE_BUILD_TYPE=Release -DTESSALY_BENCH=ON -DTESSALY_TESTS=OFF
for b in "$here"/build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  case "$(basename "$b")" in
    *${1:-}*)
      # The views' benchmarks draw with OpenGL: give them a display.
      case "$(basename "$b")" in *views*) "$here/tools/xvfb-exec.sh" "$b" ;; *) "$b" ;; esac ;;
  esac
done
