#!/usr/bin/env bash
# Cross-builds the software H.264 encoder (h264enc/) and the native crash capture's arm64 walker
# and register code (crash/native/) with their unit tests for 64-bit Arm, and runs them under qemu
# user emulation, where the NEON feature bit is set. Needs the packages of
# scripts/setup.sh (g++-aarch64-linux-gnu, qemu-user-static). PXNE_AARCH64_BUILD_ONLY=1 stops
# after the build; PXNE_JOBS sets how many compile at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PXNE_AARCH64_BUILD_DIR:-build-aarch64}
jobs=${PXNE_JOBS:-$(nproc)}
cmake -G Ninja -S cmake/aarch64 -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=${PXNE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$jobs"
[ "${PXNE_AARCH64_BUILD_ONLY:-0}" = 1 ] && exit 0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
