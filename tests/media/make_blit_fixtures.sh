#!/bin/bash
# Writes the blitter's test media into folder $1: testsrc2 frames as raw yuv420p (QCIF, three
# frames; CIF, one frame), ffmpeg's nearest-neighbour conversions of them to bgr24 and bgra,
# and the QCIF frames turned and mirrored by ffmpeg's filters.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
sws=(-sws_flags neighbor+accurate_rnd+bitexact)

testsrc() {
  local name=$1 size=$2 frames=$3
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p -f rawvideo \
    "$out/$name.yuv"
  for fmt in bgr24 bgra; do
    ff -f rawvideo -pix_fmt yuv420p -s "$size" -i "$out/$name.yuv" "${sws[@]}" -pix_fmt "$fmt" \
      -f rawvideo "$out/$name.$fmt"
  done
}
testsrc qcif 176x144 3
testsrc cif 352x288 1

turn() {
  local name=$1 filter=$2
  ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$out/qcif.yuv" -vf "$filter" -pix_fmt yuv420p \
    -f rawvideo "$out/qcif_$name.yuv"
}
turn transpose0 transpose=0
turn transpose1 transpose=1
turn transpose2 transpose=2
turn transpose3 transpose=3
turn hflip hflip
turn vflip vflip
turn rotate180 hflip,vflip
