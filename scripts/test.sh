#!/usr/bin/env bash
# Installs what is missing, builds, starts the X and sound servers and runs
# every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/, or $ZV_BUILD_DIR-asan) and runs
# every test there, where any sanitizer report fails its test.
# Extra arguments go to ctest (for example -L core or -R Clock); a run limited
# that way leaves the sanitizer stage out unless ZV_ASAN=1. ZV_ASAN=0 always
# leaves it out. ZV_TEST_JOBS sets how many tests run at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
asan_build=${build%/}-asan
asan=${ZV_ASAN:-}
if [ -z "$asan" ]; then
  if [ $# -eq 0 ]; then asan=1; else asan=0; fi
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ "$asan" = 1 ]; then
  ZV_SANITIZE=address,undefined ZV_BUILD_DIR="$asan_build" "$root/scripts/build.sh"
fi
. "$root/scripts/test-services.sh"
zv_start_services

# ctest runs in the background so that a signal to this script ends the run
# at once (the services' traps stop what is left).
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && exec ctest -j "${ZV_TEST_JOBS:-$(nproc)}" --output-on-failure "$@") &
  wait $!
}

# The last lines of each failed test's output, so that a long run's own end
# says why it failed.
failure_digest() {
  local dir=$1 name
  local failed="$dir/Testing/Temporary/LastTestsFailed.log" log="$dir/Testing/Temporary/LastTest.log"
  [ -s "$failed" ] && [ -f "$log" ] || return 0
  while IFS=: read -r _ name; do
    echo
    echo "== Last lines of $name ($dir)"
    awk -v n="$name" '$0 ~ "Testing: " n "$" {on=1; next} on && /^<end of output>/ {exit} on' "$log" | tail -n 30
  done <"$failed"
}

failed_dirs=()
status=0
run_ctest "$build" "$@" || { status=1; failed_dirs+=("$build"); }
if [ "$asan" = 1 ]; then
  echo
  echo "== The tests under AddressSanitizer and UndefinedBehaviorSanitizer ($asan_build)"
  run_ctest "$asan_build" "$@" || { status=1; failed_dirs+=("$asan_build"); }
fi
for dir in "${failed_dirs[@]}"; do failure_digest "$dir"; done
exit $status
