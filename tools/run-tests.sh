#!/usr/bin/env bash
# Builds Tessaly with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test with
# CTest; then builds the fuzz targets with clang and gives each a short run, while the tree is
# built once more in Release and every test runs again there (the optimiser changes what
# floating-point code gives, such as the sign of a NaN, which a sanitizer build does not show).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
build="$here/build-asan"
bash "$here/tools/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON
# One Xvfb for every test that needs a display (OpenGL views, windows), unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  dispfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dispfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$dispfile"' EXIT
  for _ in $(seq 100); do [ -s "$dispfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$dispfile")"
  echo "tests with a display use Xvfb on $DISPLAY"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

fuzz="$here/build-fuzz"
BUILD_TARGET=fuzzers CC=clang-14 CXX=clang++-14 bash "$here/tools/build.sh" "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_FUZZ=ON
# The fuzz targets run one after the other on one core, each for a fixed time, while the Release
# tree is built and tested beside them.
(
  export QT_QPA_PLATFORM=offscreen
  for f in "$fuzz"/fuzz/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    echo "fuzzing $(basename "$f") briefly"
    "$f" -runs=20000 -max_total_time=15 -max_len=65536 >/dev/null 2>"$fuzz/$(basename "$f").log" || { cat "$fuzz/$(basename "$f").log"; exit 1; }
  done
) >"$fuzz/fuzz-run.log" 2>&1 &
fuzz_pid=$!

release="$here/build-release"
if ! { bash "$here/tools/build.sh" "$release" -DCMAKE_BUILD_TYPE=Release &&
       ctest --test-dir "$release" --output-on-failure -j "$(nproc)"; }; then
  kill "$fuzz_pid" 2>/dev/null || true
  exit 1
fi

fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz/fuzz-run.log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
echo "fuzz targets ran clean"
