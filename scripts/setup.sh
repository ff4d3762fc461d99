#!/usr/bin/env bash
# Installs every package the build, the demo and the tests need (Debian 12, as root). The ffmpeg
# tool makes the demo's opening movie and the test and benchmark movies; k3b-data ships real MPEG files.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  libsdl2-dev libsdl2-mixer-dev zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libogg-dev libvorbis-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho libsdl2-ttf-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  googletest libgtest-dev libbenchmark-dev liblua5.4-dev libpixman-1-dev
  libsixel-examples sound-theme-freedesktop alsa-utils xvfb xdotool openbox x11-utils libx11-dev
  xdg-utils
  ffmpeg k3b-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
