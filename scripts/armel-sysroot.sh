#!/usr/bin/env bash
# Unpacks the Debian armel libraries that the cross build links (zlib and the audio
# libraries that ship static archives: FLAC, Ogg, Musepack, Tremor, Speex, GSM, AMR) into
# build/armel-sysroot/root, which cmake/toolchain-armel.cmake searches.
# Idempotent: does nothing once every package is unpacked; apt is updated only when the
# armel architecture or a package is missing from its lists.
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
sysroot=$root_dir/build/armel-sysroot
debs=$sysroot/debs
packages=(zlib1g:armel zlib1g-dev:armel libflac-dev:armel libogg-dev:armel libmpcdec-dev:armel
          libvorbisidec-dev:armel libspeex-dev:armel libgsm1-dev:armel libopencore-amrnb-dev:armel
          libopencore-amrwb-dev:armel)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  [ -f "$sysroot/stamps/$p" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx armel; then
  "${sudo[@]}" dpkg --add-architecture armel
  "${sudo[@]}" apt-get update
elif ! apt-cache show "${missing[@]}" >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update
fi

mkdir -p "$debs" "$sysroot/root" "$sysroot/stamps"
for p in "${missing[@]}"; do
  rm -f "$debs/${p%%:*}"_*_armel.deb
  (cd "$debs" && apt-get download "$p")
  dpkg -x "$debs/${p%%:*}"_*_armel.deb "$sysroot/root"
  touch "$sysroot/stamps/$p"
done
