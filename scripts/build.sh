#!/usr/bin/env bash
# Configures and builds into build/ (or $PXNE_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PXNE_BUILD_DIR:-build}
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=${PXNE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j "$(nproc)"
