#!/usr/bin/env bash
# Installs what is missing, builds, starts the X and sound servers and runs
# every test. Extra arguments go to ctest (for example -L core or -R Clock).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
. "$root/scripts/test-services.sh"
trap zv_stop_services EXIT
zv_start_services
cd "$build"
ctest -j "${ZV_TEST_JOBS:-$(nproc)}" --output-on-failure "$@"
