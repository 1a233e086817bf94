#!/usr/bin/env bash
# Digests of the software encoder's one-thread streams over a matrix of coding settings.
#   scripts/h264enc_stream_digests.sh OUT              records them into OUT
#   scripts/h264enc_stream_digests.sh OUT BASELINE     records them and fails on any difference
# Built binary: $PXNE_BUILD_DIR (build/) h264enc/core's test binary.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PXNE_BUILD_DIR:-build}
out=$(realpath -m "$1")
H264ENC_STREAM_DIGESTS=$out "$build/h264enc/h264enc_core_test" --gtest_filter='StreamDigestTest.*' --gtest_brief=1
if [ $# -ge 2 ]; then
  diff -u "$2" "$out"
  echo "all $(wc -l <"$out") streams byte-identical"
fi
