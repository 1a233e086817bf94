#!/usr/bin/env bash
# Sets the machine up, builds, and runs the main job through the library in a real JVM.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build=${PXNE_BUILD_DIR:-build}
PXNE_LOGCAT_STDERR=1 "$build/tests/jvm_runner" --lib "$PWD/$build/libpxne.so" --main pxnehost.MainJob "$@"
