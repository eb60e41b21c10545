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
  ff -f rawvideo -pix_fmt yuv420p -s "$size" -i "$out/$name.yuv" \
    "${sws[@]}" -pix_fmt bgr24 -f rawvideo "$out/$name.bgr24" \
    "${sws[@]}" -pix_fmt bgra -f rawvideo "$out/$name.bgra"
}
testsrc qcif 176x144 3
testsrc cif 352x288 1

# turn NAME FILTER...: qcif_NAME.yuv, the QCIF frames through FILTER, for each pair, all by one
# ffmpeg run (starting ffmpeg costs more than these).
turn() {
  local outputs=()
  while [ $# -gt 0 ]; do
    outputs+=(-vf "$2" -pix_fmt yuv420p -f rawvideo "$out/qcif_$1.yuv")
    shift 2
  done
  ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$out/qcif.yuv" "${outputs[@]}"
}
turn transpose0 transpose=0 transpose1 transpose=1 transpose2 transpose=2 transpose3 transpose=3 \
  hflip hflip vflip vflip rotate180 hflip,vflip
