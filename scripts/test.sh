#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test: the suite as shipped (GCC), the suite again
# built by clang with warnings as errors under AddressSanitizer and UndefinedBehaviorSanitizer
# (the recorder's start/stop/cancel soak once more under the leak check), the framework,
# logging, HTTP client, log producer, statistics, audio playback, record-source and
# encoder-permission tests under ThreadSanitizer, and the software H.264 encoder and the
# crash stack walker built for arm64 under qemu. PXNE_QUICK=1 runs the first only. A test that
# fails is run once more before it counts: a few multi-threaded tests wait on real threads, and a
# loaded machine can starve them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${PXNE_BUILD_DIR:-build}
jobs=$(nproc)

echo "== suite (gcc)"
PXNE_BUILD_DIR=$build bash scripts/build.sh
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@"
[ "${PXNE_QUICK:-0}" = 1 ] && exit 0

# The JVM handles SIGSEGV itself, and its own allocations are not ours to leak-check. Tests
# labelled leak_check run without a JVM and set their own ASAN_OPTIONS, with leak detection on.
export ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

echo "== suite (clang, -Werror, address and undefined-behaviour sanitizers)"
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-asan \
  PXNE_CMAKE_ARGS="-DPXNE_WERROR=ON -DPXNE_SANITIZE=address,undefined" bash scripts/build.sh
ctest --test-dir "$build-asan" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@"

echo "== framework, logging, HTTP, log producer, statistics, crash capture, audio playback, record sources, the timeline and the hardware encoder permission (clang, thread sanitizer)"
CC=clang CXX=clang++ PXNE_BUILD_DIR=$build-tsan PXNE_CMAKE_ARGS="-DPXNE_SANITIZE=thread" bash scripts/build.sh
ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 \
  -L '^(framework_.*_test|base_log_test|base_thread_test|jni_log_files_test|jni_log_space_test|http_test|stat_test|logger_producer_test|jni_log_producer_test|stat_impl_test|jni_stat_public_params_test|crash_capture_test|crash_sdk_test|crash_upload_test|jni_crash_setup_test|event_test|stat_common_test|audio_render_test|jni_audio_speaker_test|logger_upload_test|record_source_test|jni_record_source_natives_test|audio_engine_test|record_recorder_test|render_plugin_test|h264enc_common_test|encoder_test|media_pool_test)$' "$@"

echo "== software H.264 encoder and crash stack walker (aarch64, qemu)"
PXNE_AARCH64_BUILD_DIR=$build-aarch64 bash scripts/test_aarch64.sh
