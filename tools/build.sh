#!/usr/bin/env bash
# Configures and builds one tree. Usage: tools/build.sh BUILD_DIR [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"; shift
launcher=()
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# A clone in another folder reuses what a build elsewhere compiled: paths below the tree are made
# relative, and the build folder is left out of the key (only the debug info's compile folder
# may then name the other tree).
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
