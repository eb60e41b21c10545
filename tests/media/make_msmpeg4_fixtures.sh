#!/bin/bash
# Writes the MS-MPEG-4 v3 decoder's media into folder $1: AVI files (FourCC MP43) made by
# ffmpeg's msmpeg4 encoder, each with ffmpeg's single-threaded decode (NAME.yuv, planar 4:2:0)
# and its frame times (NAME.pts, one line of milliseconds per frame):
# - cif.avi: 60 CIF frames of testsrc2 at -q:v 4;
# - lowq.avi: 12 QCIF frames of testsrc2 with noise at -q:v 2 (quantisers below 5);
# - highq.avi: 12 QCIF frames of testsrc2 with noise at -q:v 31 (escapes, large DC scalers);
# - slices.avi: 8 QCIF pictures cut into slices of 3 and 4 macroblock rows, which ffmpeg's
#   encoder never writes, made by msmpeg4_slices.py (random content, I and P pictures).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
. "$here/video_fixture_tools.sh"

# NAME SIZE FRAMES QUANT FILTER
clip() {
  local name=$1 size=$2 frames=$3 quant=$4 filter=$5
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -vf "$filter" -frames:v "$frames" -threads 1 \
     -c:v msmpeg4 -q:v "$quant" "${exact[@]}" -f avi "$out/$name.avi"
  ff -threads 1 -i "$out/$name.avi" "${exact[@]}" -f rawvideo -pix_fmt yuv420p "$out/$name.yuv"
  frame_times "$out/$name.avi" > "$out/$name.pts"
}

clip cif 352x288 60 4 null
clip lowq 176x144 12 2 noise=alls=30:allf=t:all_seed=7
clip highq 176x144 12 31 noise=alls=30:allf=t:all_seed=7

python3 "$here/msmpeg4_slices.py" "$out/slices.avi" "$here/../../engine/tables/msmpeg4v3"
ff -threads 1 -i "$out/slices.avi" "${exact[@]}" -f rawvideo -pix_fmt yuv420p "$out/slices.yuv"
frame_times "$out/slices.avi" > "$out/slices.pts"
