#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent; run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# fdk-aac lives in Debian's non-free component.
nonfree=/etc/apt/sources.list.d/pxne-nonfree.sources
# (non-free-firmware, on by default, is another component.)
if ! grep -rqsE '(^|[[:space:]])non-free([[:space:]]|$)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat > "$nonfree" <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  rm -f /var/lib/apt/pxne-updated
fi

packages=(
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  openjdk-17-jdk-headless
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev espeak-ng
  libyuv-dev libfdk-aac-dev libsoundtouch-dev rapidjson-dev liblz4-dev zlib1g-dev libkissfft-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libx11-dev libxdamage-dev xvfb xauth
  python3 python3-numpy python3-lz4 openssl gzip binutils gdb
  # Photographs (11 MB) that the encoder and recorder benchmarks pan and zoom as a camera would.
  lomiri-wallpapers-20.04
  g++-aarch64-linux-gnu qemu-user-static
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ ! -e /var/lib/apt/pxne-updated ] || [ -e "$nonfree" -a "$nonfree" -nt /var/lib/apt/pxne-updated ]; then
    apt-get update
    touch /var/lib/apt/pxne-updated
  fi
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
