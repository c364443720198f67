#!/usr/bin/env bash
# Installs what is missing, builds, starts the X and sound servers and runs
# every test; then builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer (into build-asan/, or $ZV_BUILD_DIR-asan) and runs
# every test there, where any sanitizer report or leak fails its test. With
# ZV_TSAN=1 it then builds with ThreadSanitizer (build-tsan/, or $ZV_BUILD_DIR-tsan) and runs
# the engine's and the calls' tests there (labels core, sources, output,
# calls), where a report with our code on every side or a lock-order
# inversion of ours fails the run (scripts/sanitizers/tsan-report.py lists
# them). That stage is not on by default yet: now and then it still reports
# Qt's own posted-event queue, whose lock it cannot see.
# Extra arguments go to ctest (for example -L core or -R Clock); a run limited
# that way leaves the sanitizer stages out unless ZV_ASAN=1 or ZV_TSAN=1 (the
# arguments then select the tests of that stage too). ZV_ASAN=0 always leaves
# that stage out. ZV_TEST_JOBS sets how many tests run at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
asan_build=${build%/}-asan
tsan_build=${build%/}-tsan
asan=${ZV_ASAN:-}
tsan=${ZV_TSAN:-}
if [ $# -eq 0 ]; then
  asan=${asan:-1}
  tsan=${tsan:-0}
  tsan_args=(-L '^(core|sources|output|calls)$')
else
  asan=${asan:-0}
  tsan=${tsan:-0}
  tsan_args=("$@")
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ "$asan" = 1 ]; then
  ZV_SANITIZE=address,undefined ZV_BUILD_DIR="$asan_build" "$root/scripts/build.sh"
fi
if [ "$tsan" = 1 ]; then
  ZV_SANITIZE=thread ZV_BUILD_DIR="$tsan_build" "$root/scripts/build.sh"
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
if [ "$tsan" = 1 ]; then
  echo
  echo "== The engine's and the calls' tests under ThreadSanitizer ($tsan_build)"
  reports=$tsan_build/tsan-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  if [ $# -eq 0 ]; then
    # These tests count pictures and sound delivered in real time, which the
    # engine cannot keep up under ThreadSanitizer's slowdown; their verdicts
    # are taken in the other stages. They still run here for their reports,
    # first, so that ctest's record of failures is the other tests'.
    paced='BMDSource|AIRManager|RecordManager|LipSync|GoLiveEndToEnd'
    run_ctest "$tsan_build" "${tsan_args[@]}" -R "$paced" >"$reports/paced.log" 2>&1 ||
      echo "(tests paced in real time, verdicts not taken here: $reports/paced.log)"
    run_ctest "$tsan_build" "${tsan_args[@]}" -E "$paced" || { status=1; failed_dirs+=("$tsan_build"); }
  else
    run_ctest "$tsan_build" "${tsan_args[@]}" || { status=1; failed_dirs+=("$tsan_build"); }
  fi
  python3 "$root/scripts/sanitizers/tsan-report.py" "$root" "$reports" || status=1
fi
for dir in "${failed_dirs[@]}"; do failure_digest "$dir"; done
exit $status
