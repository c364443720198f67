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
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${ZV_BUILD_TYPE:-RelWithDebInfo} \
  -DZV_SANITIZE="$sanitize" -DZV_BUILD_BENCH=$bench >/dev/null
cmake --build "$build" -j "$(nproc)"
