#!/bin/bash
# Writes the RLE8 and Microsoft Video 1 decoders' media into folder $1, each with ffmpeg's
# decode (single-threaded) as NAME.raw, all frames back to back:
# - rle8.avi: 10 QCIF frames of BI_RLE8 from make_rle_cram_avi.py's encoder (ffmpeg has
#   none), rle8.stats the codes it wrote; decoded to pal8 (indices, then the palette);
# - cram16.avi: 10 QCIF frames of testsrc2 from ffmpeg's msvideo1 encoder (rgb555 only);
#   decoded to rgb555le;
# - cram8.avi: hand-built 8-bit packets wrapped by make_rle_cram_avi.py; decoded to pal8;
# - cram172.avi, 2 frames of 172x128, and cram170.avi, the same file with its width set to
#   170 (its picture still holds 43 blocks a row).
set -euo pipefail
out=$1
here=$(dirname "$0")
mkdir -p "$out"
source "$here/video_fixture_tools.sh"
avi() { python3 -B "$here/make_rle_cram_avi.py" "$@"; }

avi rle "$out/rle8.avi" "$out/rle8.stats"
avi cram8 "$out/cram8.avi"
for name in rle8 cram8; do
  ff -threads 1 -i "$out/$name.avi" "${exact[@]}" -fps_mode passthrough -f rawvideo -pix_fmt pal8 "$out/$name.raw"
done

ff -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -threads 1 -c:v msvideo1 "${exact[@]}" "$out/cram16.avi"
ff -f lavfi -i testsrc2=size=172x128:rate=25 -frames:v 2 -threads 1 -c:v msvideo1 "${exact[@]}" "$out/cram172.avi"
avi width "$out/cram172.avi" "$out/cram170.avi" 170
for name in cram16 cram172; do
  ff -threads 1 -i "$out/$name.avi" "${exact[@]}" -fps_mode passthrough -f rawvideo -pix_fmt rgb555le "$out/$name.raw"
done
