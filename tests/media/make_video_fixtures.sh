#!/bin/bash
# Writes the video reference harness's media into folder $1:
# - clip.avi, twelve QCIF frames of mpeg4 in closed GOPs of six, and ffmpeg's single-threaded
#   decodes of it with its two integer IDCTs (clip.simple.yuv, clip.int.yuv) and their times
#   (clip.pts, one line of milliseconds per frame), and ffmpeg's per-plane PSNR of the one
#   against the other (clip.psnr, psnr_y/u/v per frame);
# - uncompressed AVIs (planar 4:2:0, 24-bit RGB at a width whose rows need padding, 8-bit
#   palette) with ffmpeg's "pts_ms,md5" of every frame (NAME.md5) and its raw decode (NAME.raw);
# - padded.avi, the same at 168x120, whose macroblock grid overhangs the picture right and below;
# - ffmpeg's transposition and turns of the planar frames (i420.t.raw, i420.t2.raw, i420.hv.raw,
#   i420.t1.raw).
# Decoder fixtures add their own commands here.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
. "$here/video_fixture_tools.sh"

# NAME.md5: the frame times beside the md5 column of ffmpeg's framemd5.
frame_md5() {
  local file=$1 name=$2
  ff -threads 1 -i "$file" "${exact[@]}" -f framemd5 "$out/$name.framemd5"
  grep -v '^#' "$out/$name.framemd5" | awk -F', *' '{ print $6 }' > "$out/$name.md5col"
  frame_times "$file" | paste -d, - "$out/$name.md5col" > "$out/$name.md5"
  rm "$out/$name.framemd5" "$out/$name.md5col"
}

ff -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 -threads 1 -c:v mpeg4 -g 6 -bf 0 -q:v 3 \
   -flags +cgop+bitexact -fflags +bitexact -sc_threshold 1000000000 "$out/clip.avi"
for idct in simple int; do
  ff -threads 1 -idct "$idct" -i "$out/clip.avi" "${exact[@]}" -f rawvideo -pix_fmt yuv420p \
     "$out/clip.$idct.yuv"
done
ff -f lavfi -i testsrc2=size=168x120:rate=25 -frames:v 12 -threads 1 -c:v mpeg4 -g 6 -bf 0 -q:v 3 \
   -flags +cgop+bitexact -fflags +bitexact -sc_threshold 1000000000 "$out/padded.avi"
frame_times "$out/clip.avi" > "$out/clip.pts"
ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$out/clip.simple.yuv" \
   -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$out/clip.int.yuv" \
   -lavfi "psnr=stats_file=$out/clip.psnr" -f null -

raw_avi() {
  local name=$1 size=$2 pixfmt=$3
  ff -f lavfi -i "testsrc=size=$size:rate=25" -frames:v 3 -pix_fmt "$pixfmt" -c:v rawvideo \
     "${exact[@]}" "$out/$name.avi"
  frame_md5 "$out/$name.avi" "$name"
  ff -threads 1 -i "$out/$name.avi" "${exact[@]}" -f rawvideo -pix_fmt "$pixfmt" "$out/$name.raw"
}
raw_avi i420 64x48 yuv420p
raw_avi rgb24 66x48 bgr24
raw_avi pal8 64x48 pal8

# i420.t.raw: ffmpeg's transposition of the planar frames, which turned software IDCT buffers
# must hold.
ff -f rawvideo -pix_fmt yuv420p -s 64x48 -i "$out/i420.raw" -vf transpose=0 "${exact[@]}" \
   -f rawvideo -pix_fmt yuv420p "$out/i420.t.raw"

# i420.t2.raw, i420.hv.raw, i420.t1.raw: ffmpeg's quarter turn counter-clockwise, half turn and
# quarter turn clockwise of the planar frames, the three ways a turned chip frame holds a picture.
for turn in "t2 transpose=2" "hv hflip,vflip" "t1 transpose=1"; do
  read -r name filter <<< "$turn"
  ff -f rawvideo -pix_fmt yuv420p -s 64x48 -i "$out/i420.raw" -vf "$filter" "${exact[@]}" \
     -f rawvideo -pix_fmt yuv420p "$out/i420.$name.raw"
done
