#!/bin/bash
# Writes the media of the video rig's IDCT branch into folder $1: eight 64x48 pictures of
# testsrc2 made of flat 8x8 blocks (blocks.yuv, planar 4:2:0), the same pictures as an AVI of
# the test-only block codec (FourCC IDTB: the rawvideo AVI with its codec FourCC replaced),
# their times (blocks.pts, milliseconds), and ffmpeg's half-size, quarter-size and transposed
# versions of them (blocks.half.yuv, blocks.quarter.yuv, blocks.turned.yuv).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)
raw=(-f rawvideo -pix_fmt yuv420p)

ff -f lavfi -i "testsrc2=size=64x48:rate=5,format=yuv420p,scale=8x6:flags=neighbor,scale=64x48:flags=neighbor" \
   -frames:v 8 "${exact[@]}" "${raw[@]}" "$out/blocks.yuv"
ff "${raw[@]}" -s 64x48 -r 5 -i "$out/blocks.yuv" -c:v rawvideo "${exact[@]}" "$out/blocks.plain.avi" 2>/dev/null
python3 - "$out/blocks.plain.avi" "$out/blocks.avi" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
strh = data.index(b'strh') + 8
assert data[strh:strh + 4] == b'vids'
data[strh + 4:strh + 8] = b'IDTB'
strf = data.index(b'strf') + 8
data[strf + 16:strf + 20] = b'IDTB'
open(sys.argv[2], 'wb').write(data)
PY
rm "$out/blocks.plain.avi"
ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=best_effort_timestamp_time \
  -of csv=p=0 -f rawvideo -pixel_format yuv420p -video_size 64x48 -framerate 5 "$out/blocks.yuv" |
  awk -F, '{ printf "%d\n", $1 * 1000 + 0.5 }' > "$out/blocks.pts"
for variant in "half scale=32:24:flags=neighbor" "quarter scale=16:12:flags=neighbor" "turned transpose=0"; do
  set -- $variant
  ff "${raw[@]}" -s 64x48 -r 5 -i "$out/blocks.yuv" -vf "$2" "${exact[@]}" "${raw[@]}" "$out/blocks.$1.yuv"
done
