#!/usr/bin/env bash
# Configures and builds into build/ (or $PXNE_BUILD_DIR); $PXNE_CMAKE_ARGS adds configure options,
# $PXNE_JOBS sets how many compile at once (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PXNE_BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=${PXNE_BUILD_TYPE:-RelWithDebInfo} ${PXNE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${PXNE_JOBS:-$(nproc)}"
