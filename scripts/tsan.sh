#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (into build-tsan/, or $ZV_BUILD_DIR-tsan)
# and runs the engine's tests there: core, sources, output and calls, or what
# the arguments select (they go to ctest, for example -R Clock). Qt's locks,
# semaphores, threads and event hand-offs are made visible to ThreadSanitizer
# (tests/support/tsan), so what it reports is ours to look at.
# Every report is kept in <build>/tsan-reports/; at the end the races and
# use-after-frees with our code on both sides are listed once each (by the
# innermost of our functions on each side), with the tests that met them, and
# so are the lock-order inversions with our code on every side.
# Exit status: 0 when there is none. CI runs the same stage as the last part
# of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
tsan_build=${build%/}-tsan
reports=$tsan_build/tsan-reports

"$root/scripts/install-deps.sh"
ZV_SANITIZE=thread ZV_BUILD_DIR="$tsan_build" "$root/scripts/build.sh"
. "$root/scripts/test-services.sh"
zv_start_services

rm -rf "$reports"
mkdir -p "$reports"
[ $# -eq 0 ] && set -- -L '^(core|sources|output|calls)$'
# A report does not fail its test (only the list below counts), so ctest's
# verdict is about the tests' own checks; it does not end the script.
(cd "$tsan_build" && exec ctest -j "${ZV_TEST_JOBS:-$(nproc)}" --output-on-failure "$@") >"$reports/ctest.log" 2>&1 &
wait $! || true
grep -E '^[0-9]+/[0-9]+ Test|tests passed|Total Test time' "$reports/ctest.log" || true
echo
python3 "$root/scripts/sanitizers/tsan-report.py" "$root" "$reports"
