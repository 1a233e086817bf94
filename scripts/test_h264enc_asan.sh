#!/usr/bin/env bash
# Builds the software H.264 encoder (h264enc/) alone for this machine under AddressSanitizer and
# runs its unit tests, so a write past any of its buffers fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PXNE_ASAN_BUILD_DIR:-build-h264enc-asan}
jobs=${PXNE_JOBS:-$(nproc)}
cmake -G Ninja -S cmake/aarch64 -B "$build" -DPXNE_H264ENC_ASAN=ON \
  -DCMAKE_BUILD_TYPE=${PXNE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
