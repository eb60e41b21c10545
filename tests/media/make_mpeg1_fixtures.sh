#!/bin/bash
# Writes the MPEG-1 video decoder's media into folder $1 (all single-threaded encodes):
# - clip.mpg (MPEG-PS) and clip.m1v (raw), 60 CIF frames of testsrc2 at -q:v 4 with two B
#   pictures between references and a GOP of 12; NAME.yuv is ffmpeg's decode, NAME.pts its
#   frame times (one line of milliseconds per frame);
# - clip12.mpg, the same cut to 12 frames (what the emulated ARM build decodes), and clip12.mkv,
#   its video copied into Matroska (packets with their display times; ffmpeg's decode is
#   clip12.mpg.yuv, its times clip12.mkv.pts);
# - mpeg2.m2v, a few QCIF frames of MPEG-2 video (its extension start codes give MPG10201);
# - big.m1v, two 16CIF (1408x1152) intra frames (beyond the decoder's size limit).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)

frame_times() {
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=best_effort_timestamp_time \
    -of csv=p=0 "$1" | awk -F, '/^[0-9]/ { printf "%d\n", $1 * 1000 + 0.5 }'
}

lavfi=(-f lavfi -i testsrc2=size=352x288:rate=25)
src=("${lavfi[@]}" -frames:v 60)
enc=(-threads 1 -c:v mpeg1video -q:v 4 -bf 2 -g 12 "${exact[@]}")
ff "${src[@]}" "${enc[@]}" -f mpeg "$out/clip.mpg"
ff "${src[@]}" "${enc[@]}" -f mpeg1video "$out/clip.m1v"
ff "${lavfi[@]}" -frames:v 12 "${enc[@]}" -f mpeg "$out/clip12.mpg"
ff -i "$out/clip12.mpg" -c copy "${exact[@]}" "$out/clip12.mkv"
for name in clip.mpg clip.m1v clip12.mpg; do
  ff -threads 1 -i "$out/$name" "${exact[@]}" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/$name.yuv"
  frame_times "$out/$name" > "$out/$name.pts"
done
frame_times "$out/clip12.mkv" > "$out/clip12.mkv.pts"

ff -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 -threads 1 -c:v mpeg2video -q:v 4 \
   "${exact[@]}" -f mpeg2video "$out/mpeg2.m2v"
ff -f lavfi -i testsrc2=size=1408x1152:rate=25 -frames:v 2 -threads 1 -c:v mpeg1video -q:v 31 \
   -g 1 "${exact[@]}" -f mpeg1video "$out/big.m1v"
