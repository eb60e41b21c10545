#!/bin/bash
# Writes the H.263 decoder's media into folder $1: clips of testsrc2 at -q:v 4 made by ffmpeg's
# h263 and h263p encoders, each with ffmpeg's single-threaded decode (NAME.yuv, planar 4:2:0)
# and, for 3GP files, its frame times (NAME.pts):
# - sqcif.3gp, qcif.3gp, cif.3gp (30, 30 and 12 frames), 4cif.3gp (6 frames, GOBs of two
#   rows), gob.3gp (CIF with GOB headers, -ps 500);
# - qcif.h263 (raw, 12 frames), p320.h263 (h263p 320x240 with its custom format, picture clock
#   and alternating rounding, 30 frames), aiv.h263 (the same with alternative inter VLC, 12
#   frames), obmc.h263 (h263 -obmc 1, 6 frames).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
. "$here/video_fixture_tools.sh"

# FILE SIZE FRAMES ENCODER-ARGS...
clip() {
  local file=$1 size=$2 frames=$3
  shift 3
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -threads 1 "$@" -q:v 4 \
     "${exact[@]}" "$out/$file"
  ff -threads 1 -i "$out/$file" "${exact[@]}" -f rawvideo -pix_fmt yuv420p "$out/${file%.*}.${file##*.}.yuv"
  case $file in *.3gp) frame_times "$out/$file" > "$out/$file.pts" ;; esac
}

clip sqcif.3gp 128x96 30 -c:v h263
clip qcif.3gp 176x144 30 -c:v h263
clip cif.3gp 352x288 12 -c:v h263
clip 4cif.3gp 704x576 6 -c:v h263
clip gob.3gp 352x288 12 -c:v h263 -ps 500
clip qcif.h263 176x144 12 -c:v h263 -f h263
clip p320.h263 320x240 30 -c:v h263p -f h263
clip aiv.h263 320x240 12 -c:v h263p -aiv 1 -f h263
clip obmc.h263 176x144 6 -c:v h263 -obmc 1 -f h263
