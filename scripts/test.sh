#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test: the suite as shipped (GCC); the suite again
# built by clang with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the leak check on for every binary without a JVM, and each fuzz target for a bounded time
# besides its corpus replay; every test binary under ThreadSanitizer but those named there; and
# the software H.264 encoder and the crash stack walker built for arm64 under qemu. PXNE_QUICK=1
# runs the first only.
# A test that fails once fails the run: no stage runs a test again. A failing stage does not stop
# the run: every stage runs, the end lists each one's result and time, and the exit status is
# non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || { echo "== setup failed" >&2; exit 1; }
build=${PXNE_BUILD_DIR:-build}
jobs=$(nproc)
# Seconds each fuzz target runs on top of its corpus.
fuzz_seconds=${PXNE_FUZZ_SECONDS:-30}

# The trees carry line tables only: every report keeps its files and lines, and the builds take less.
lines_only=-DPXNE_LINE_TABLES_ONLY=ON

started=$SECONDS
stage_started=$SECONDS
stage_name=
stage_failed=0
stage_results=()
# Any command of a stage that fails marks the stage failed; the run goes on.
trap 'stage_failed=1' ERR
stage() {
  echo "== $* (at $((SECONDS - started)) s)"
  stage_name=$1
  stage_started=$SECONDS
  stage_failed=0
}
stage_done() {
  local took=$((SECONDS - stage_started)) result=passed
  [ "$stage_failed" = 0 ] || result=FAILED
  echo "== $stage_name: $result in $took s"
  stage_results+=("$(printf '%-8s %6d s  %s' "$result" "$took" "$stage_name")")
}
finish() {
  local failed=0 line
  echo "== stages:"
  for line in "${stage_results[@]}"; do
    echo "   $line"
    case $line in FAILED*) failed=$((failed + 1)) ;; esac
  done
  if [ "$failed" = 0 ]; then
    echo "== all ${#stage_results[@]} stages passed in $((SECONDS - started)) s"
    exit 0
  fi
  echo "== $failed of ${#stage_results[@]} stages FAILED, in $((SECONDS - started)) s"
  exit 1
}

asan_cmake_args="$lines_only -DPXNE_WERROR=ON -DPXNE_SANITIZE=address,undefined -DPXNE_FUZZ=ON"
# A build started beside tests runs in a session of its own: it goes with the run, however it ends.
scratch=()
side_build_pid=
cleanup() {
  if [ -n "$side_build_pid" ]; then kill -TERM -- "-$side_build_pid" 2>/dev/null || true; fi
  rm -rf "${scratch[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# side_build_start JOBS COMMAND...: a build on JOBS cores beside the tests that run next, in a
# session of its own so that what is left of it can be stopped when they end (side_build_stop,
# which prints its output); the next stage then builds the rest on every core.
side_build_log=
side_build_start() {
  local jobs_here=$1
  shift
  side_build_log=$(mktemp)
  scratch+=("$side_build_log")
  PXNE_JOBS=$jobs_here setsid "$@" >"$side_build_log" 2>&1 &
  side_build_pid=$!
}
side_build_stop() {
  [ -n "$side_build_pid" ] || return 0
  if kill -0 "$side_build_pid" 2>/dev/null; then kill -TERM -- "-$side_build_pid" 2>/dev/null || true; fi
  wait "$side_build_pid" || true
  side_build_pid=
  cat "$side_build_log"
}

stage "suite (gcc)"
PXNE_BUILD_DIR=$build PXNE_CMAKE_ARGS="$lines_only" bash scripts/build.sh
# The sanitizer tree starts building beside the GCC tests on half the cores: those tests leave
# many idle once only their longest are left.
if [ "${PXNE_QUICK:-0}" != 1 ]; then
  CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-asan PXNE_CMAKE_ARGS="$asan_cmake_args" \
    side_build_start $(((jobs + 1) / 2)) bash scripts/build.sh
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@"
stage_done
[ "${PXNE_QUICK:-0}" = 1 ] && finish
side_build_stop

# The JVM handles SIGSEGV itself, and its own allocations are not ours to leak-check.
asan_base=handle_segv=0:allow_user_segv_handler=1:abort_on_error=1
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Mesa's software driver is unloaded at eglTerminate and takes with it the globals that held its
# own allocations, which the leak check would then report: it is preloaded, so it stays.
swrast=$(find /usr/lib/x86_64-linux-gnu/dri /usr/lib64/dri /usr/lib/dri -name swrast_dri.so 2>/dev/null | head -n 1 || true)

stage "suite (clang, -Werror, address and undefined-behaviour sanitizers; leak check without a JVM)"
asan_build_started=$SECONDS
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-asan PXNE_CMAKE_ARGS="$asan_cmake_args" bash scripts/build.sh
echo "== the rest of the sanitizer tree built in $((SECONDS - asan_build_started)) s"
# Left out here: the encoder's recording rate tests (FrameSkip/RecordingRateTest.*, eight cases of
# h264enc_core_test, each ten seconds of 720x1280 at 30 pictures a second). The
# sanitizers slow them past their time limit, and the other rate-control tests run the same code
# under them. The README names every test a stage leaves out.
asan_left_out_tests='RecordingRateTest\.'
tsan_cmake_args="$lines_only -DPXNE_SANITIZE=thread"
# The thread sanitizer's tree starts building beside these tests, as the sanitizer tree did beside
# the GCC tests.
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-tsan PXNE_CMAKE_ARGS="$tsan_cmake_args" \
  side_build_start $(((jobs + 1) / 2)) bash scripts/build.sh
# One run for all, so the longest tests of both kinds start first and share the cores; the JVM's
# binaries turn the leak check off for themselves (cmake/pxne.cmake).
ASAN_OPTIONS=$asan_base:detect_leaks=1 LD_PRELOAD=${swrast} \
  ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" --timeout 600 -E "$asan_left_out_tests" "$@"
stage_done
side_build_stop

stage "fuzz targets, ${fuzz_seconds} s each (clang, address and undefined-behaviour sanitizers)"
fuzz_work=$(mktemp -d)
scratch+=("$fuzz_work")
fuzz_failed=0
fuzz_pids=()
fuzz_names=()
for fuzzer in "$build-asan"/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  # New inputs go to a scratch copy of the corpus; the checked-in corpus stays as it is.
  mkdir -p "$fuzz_work/$name"
  cp fuzz/corpus/"$name"/* "$fuzz_work/$name/"
  ASAN_OPTIONS=detect_leaks=1 \
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$fuzz_work/$name-" "$fuzz_work/$name" >"$fuzz_work/$name.log" 2>&1 &
  fuzz_pids+=("$!")
  fuzz_names+=("$name")
  # No more at once than there are cores.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for i in "${!fuzz_pids[@]}"; do
  if wait "${fuzz_pids[$i]}"; then
    echo "fuzz ${fuzz_names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$fuzz_work/${fuzz_names[$i]}.log" || true)"
  else
    echo "fuzz ${fuzz_names[$i]} FAILED:"
    tail -n 60 "$fuzz_work/${fuzz_names[$i]}.log"
    for a in "$fuzz_work/${fuzz_names[$i]}"-*; do
      if [ -e "$a" ]; then echo "input: $(base64 -w0 "$a")"; fi
    done
    fuzz_failed=1
  fi
done
[ "$fuzz_failed" = 0 ]
stage_done

# Under ThreadSanitizer: every test binary, so that a new threaded one is covered without being
# named here. Left out, each for its reason:
# - The H.264 encoder's long stream tests on one thread (RecordingRateTest, LongStreamTest,
#   BitrateAccuracyTest of h264enc_core_test): they start no thread for the sanitizer to watch and
#   would take most of the stage under it. The binary's threaded tests stay in.
tsan_left_out_tests='^(.*(RecordingRateTest|LongStreamTest|BitrateAccuracyTest)\.)'
stage "tests (clang, thread sanitizer)"
tsan_build_started=$SECONDS
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-tsan PXNE_CMAKE_ARGS="$tsan_cmake_args" bash scripts/build.sh
echo "== the rest of the thread sanitizer's tree built in $((SECONDS - tsan_build_started)) s"
# The arm64 cross build starts beside these tests on a quarter of the cores.
PXNE_AARCH64_BUILD_DIR=$build-aarch64 PXNE_AARCH64_BUILD_ONLY=1 \
  side_build_start $(((jobs + 3) / 4)) bash scripts/test_aarch64.sh
ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" --timeout 600 \
  -E "$tsan_left_out_tests" "$@"
stage_done
side_build_stop

stage "software H.264 encoder and crash stack walker (aarch64, qemu)"
PXNE_AARCH64_BUILD_DIR=$build-aarch64 bash scripts/test_aarch64.sh
stage_done
finish
