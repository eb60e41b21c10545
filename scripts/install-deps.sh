#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing NuvoPlayer need.
# Idempotent: asks dpkg what is missing and only then touches apt.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev ccache
  zlib1g-dev libspeex-dev libvorbisidec-dev libogg-dev libwavpack-dev libflac-dev
  libmpcdec-dev libgsm1-dev libopencore-amrnb-dev libopencore-amrwb-dev libvo-amrwbenc-dev
  libsdl2-dev libx11-dev libxtst-dev libsdl2-ttf-dev fonts-dejavu-core fonts-dejavu-extra libfluidsynth-dev timgm6mb-soundfont
  xvfb x11-apps x11-utils imagemagick g++-arm-linux-gnueabi qemu-user ffmpeg musepack-tools
  clang libclang-rt-14-dev zip unzip libxml2-utils python3 flac wavpack speex
  espeak-ng lame libjpeg-turbo-progs
  libtiff-tools libsqlite3-dev
)

# One dpkg query for every package: a query per package costs seconds on a busy machine.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  else
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# Libraries of the armel build, unpacked into a sysroot beside the build folders.
"$(dirname "$0")/armel-sysroot.sh"
