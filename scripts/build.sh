#!/usr/bin/env bash
# Configures and builds into ./build (or $ZV_BUILD_DIR). ZV_SANITIZE names
# sanitizers to build with (address,undefined or thread); such a build leaves
# the benchmarks out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
sanitize=${ZV_SANITIZE:-}
bench=ON
[ -n "$sanitize" ] && bench=OFF
# A rebuild reuses the objects of earlier runs through ccache, wherever the
# tree was cloned (paths are hashed relative to it).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${ZV_BUILD_TYPE:-RelWithDebInfo} \
  -DZV_SANITIZE="$sanitize" -DZV_BUILD_BENCH=$bench "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
