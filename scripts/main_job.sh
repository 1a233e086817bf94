#!/usr/bin/env bash
# Sets the machine up, builds, and runs the main job through the library in a real JVM: the SDK
# core's start, then a small clip made here by the ffmpeg CLI read for its media information and
# cut into thumbnails (PNG files in the job's work directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build=${PXNE_BUILD_DIR:-build}
work=${1:-$(mktemp -d /tmp/pxne_main_job.XXXXXX)}
mkdir -p "$work"
clip="$work/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "$clip"
PXNE_LOGCAT_STDERR=1 "$build/tests/jvm_runner" --lib "$PWD/$build/libpxne.so" --main pxnehost.MainJob "$work" "$clip"
