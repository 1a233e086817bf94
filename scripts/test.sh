#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test: the suite as shipped (GCC); the suite again
# built by clang with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the leak check on for every binary without a JVM, and each fuzz target for a bounded time
# besides its corpus replay; the threaded tests under ThreadSanitizer; and the software H.264 encoder and
# the crash stack walker built for arm64 under qemu. PXNE_QUICK=1 runs the first only.
# A test that fails is run once more before it counts: the recorder's duration-cap test can
# still miss its cap on a loaded machine, and the sanitizer stages load it most.
retry=(--repeat until-pass:2)
# The file-source clamp test moves its clock as fast as the media source answers, while the
# pool decodes on its own thread: beside a full parallel run the decoder falls behind and the
# file's last pictures are never asked for in time. It runs by itself after each parallel run.
alone='^MediaSourceServiceFileTest\.AudioVideoFileClampsPastItsEnd$'
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${PXNE_BUILD_DIR:-build}
jobs=$(nproc)
# Seconds each fuzz target runs on top of its corpus.
fuzz_seconds=${PXNE_FUZZ_SECONDS:-30}

started=$SECONDS
stage_started=$SECONDS
stage() {
  echo "== $* (at $((SECONDS - started)) s)"
  stage_started=$SECONDS
}
stage_done() { echo "== stage took $((SECONDS - stage_started)) s"; }

stage "suite (gcc)"
PXNE_BUILD_DIR=$build bash scripts/build.sh
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -E "$alone" "${retry[@]}" "$@"
ctest --test-dir "$build" --output-on-failure --timeout 600 -R "$alone" "${retry[@]}" "$@"
stage_done
[ "${PXNE_QUICK:-0}" = 1 ] && exit 0

# The JVM handles SIGSEGV itself, and its own allocations are not ours to leak-check.
asan_base=handle_segv=0:allow_user_segv_handler=1:abort_on_error=1
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Mesa's software driver is unloaded at eglTerminate and takes with it the globals that held its
# own allocations, which the leak check would then report: it is preloaded, so it stays.
swrast=$(find /usr/lib/x86_64-linux-gnu/dri /usr/lib64/dri /usr/lib/dri -name swrast_dri.so 2>/dev/null | head -n 1 || true)

stage "suite (clang, -Werror, address and undefined-behaviour sanitizers; leak check without a JVM)"
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-asan \
  PXNE_CMAKE_ARGS="-DPXNE_WERROR=ON -DPXNE_SANITIZE=address,undefined -DPXNE_FUZZ=ON" bash scripts/build.sh
ASAN_OPTIONS=$asan_base:detect_leaks=1 LD_PRELOAD=${swrast} \
  ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" --timeout 600 -LE '^jni_' -E "$alone" "${retry[@]}" "$@"
ASAN_OPTIONS=$asan_base:detect_leaks=1 LD_PRELOAD=${swrast} \
  ctest --test-dir "$build-asan" --output-on-failure --timeout 600 -R "$alone" "${retry[@]}" "$@"
ASAN_OPTIONS=$asan_base:detect_leaks=0 \
  ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" --timeout 600 -L '^jni_' "${retry[@]}" "$@"
stage_done

stage "fuzz targets, ${fuzz_seconds} s each (clang, address and undefined-behaviour sanitizers)"
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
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

# Under ThreadSanitizer: the threaded binaries below. Left out, besides binaries that start no
# thread: the native crash tests that fork children whose crashes go through the capture's own
# SIGSEGV/SIGABRT handling, its ptrace dump sub-process and foreign handlers (NativeCrash.*; the
# sanitizer's signal interception and fork rules stand in their way; the handler race test,
# NativeCrashHandlers, runs in the process itself and stays in).
stage "threaded tests (clang, thread sanitizer)"
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-tsan PXNE_CMAKE_ARGS="-DPXNE_SANITIZE=thread" bash scripts/build.sh
ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" --timeout 600 -E "^NativeCrash\\.|$alone" "${retry[@]}" \
  -L '^(framework_.*_test|base_log_test|base_thread_test|base_time_test|jni_log_files_test|jni_log_space_test|http_test|stat_test|logger_producer_test|jni_log_producer_test|stat_impl_test|stat_upload_test|stat_manager_test|jni_stat_public_params_test|crash_capture_test|crash_sdk_test|crash_upload_test|crash_native_test|jni_crash_setup_test|event_test|stat_common_test|audio_render_test|jni_audio_speaker_test|logger_upload_test|record_source_test|jni_record_source_natives_test|audio_engine_test|record_recorder_test|render_plugin_test|render_transcoder_test|source_renderer_render_hardware_interface_opengl_test|h264enc_common_test|h264enc_core_test|encoder_test|media_pool_test)$' "$@"
ctest --test-dir "$build-tsan" --output-on-failure --timeout 600 -R "$alone" "${retry[@]}" "$@"
stage_done

stage "software H.264 encoder and crash stack walker (aarch64, qemu)"
PXNE_AARCH64_BUILD_DIR=$build-aarch64 bash scripts/test_aarch64.sh
stage_done
echo "== all stages passed in $((SECONDS - started)) s"
