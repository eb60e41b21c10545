#!/bin/bash
# Writes the MPEG-4 Part 2 test media into folder $1. Each NAME is 60 CIF frames of testsrc2 at
# -q:v 4, single-threaded:
#   NAME.avi     the encoded stream (MPEG-4 in AVI);
#   NAME.m4v     the same stream copied into a bare byte stream;
#   NAME.mp4     the same stream in MP4 (packets with their display times);
#   NAME.frames  ffprobe's "time_in_seconds,pict_type" of every frame of NAME.m4v, in display
#                order;
#   NAME.y       ffmpeg's single-threaded decode of NAME.m4v, the luma plane of every frame in
#                display order (the frames of NAME.frames, one 352 x 288 plane each).
# closed (-bf 2, closed GOPs, no scene cuts), open (-bf 2 -g 12), bf0, g250, mpeg_quant,
# ps1000 (video packets of about 1000 bits), qpel, raw (written with -f m4v directly, no AVI),
# r1 (1 frame per second with -bf 2: references a second or more apart), xvid and xvid_gmc
# (libxvid plain and with global motion).
# closed_12, qpel_12 and xvid_gmc_12: 12 frames made as closed, qpel (here with two B pictures
# between references, closed GOPs) and xvid_gmc are, for the slower ARM test runs; besides the
# five files each they have NAME.yuv, ffmpeg's decode of NAME.m4v as planar 4:2:0.
# Small feature streams, 3 QCIF frames each: ildct (interlaced DCT) and partitioned (data
# partitioning), NAME.avi and NAME.m4v.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)

frames() {
  ffprobe -v error -select_streams v:0 -show_frames \
    -show_entries frame=best_effort_timestamp_time,pict_type -of csv=p=0 "$1"
}

# Starting ffmpeg costs more than these short encodes and decodes, so one ffmpeg run encodes
# every stream, one copies them all and one decodes them all (an input per stream, -map per
# output). Each source ends after the pictures its output takes (trim passes them through
# untouched): an endless one would keep ffmpeg decoding and dropping its pictures for good.
enc_in=() enc_out=() n=0
# queue NAME SIZE RATE FRAMES FILE OUTPUT-OPTIONS...: the encode of FILE.
queue() {
  local name=$1 size=$2 rate=$3 frames=$4 file=$5
  shift 5
  enc_in+=(-f lavfi -i "testsrc2=size=$size:rate=$rate,trim=end_frame=$frames")
  enc_out+=(-map "$n:v" -frames:v "$frames" -threads 1 "$@" "${exact[@]}" "$file")
  n=$((n + 1))
}

# encode NAME RATE CODEC-OPTIONS...: NAME.avi, NAME.m4v, NAME.mp4, NAME.frames and NAME.y of
# 60 frames ($count when set, with NAME.yuv).
streams=() yuvs=()
encode() {
  local name=$1 rate=$2
  shift 2
  queue "$name" 352x288 "$rate" "${count:-60}" "$out/$name.avi" "$@"
  streams+=("$name")
  if [ -n "${count:-}" ]; then
    yuvs+=("$name")
  fi
}

mpeg4=(-c:v mpeg4 -q:v 4)
encode closed 25 "${mpeg4[@]}" -bf 2 -flags +cgop -sc_threshold 1000000000
encode open 25 "${mpeg4[@]}" -bf 2 -g 12
encode bf0 25 "${mpeg4[@]}" -bf 0
encode g250 25 "${mpeg4[@]}" -g 250
encode mpeg_quant 25 "${mpeg4[@]}" -mpeg_quant 1
encode ps1000 25 "${mpeg4[@]}" -ps 1000
encode qpel 25 "${mpeg4[@]}" -flags +qpel
encode r1 1 "${mpeg4[@]}" -bf 2
encode xvid 25 -c:v libxvid -q:v 4
encode xvid_gmc 25 -c:v libxvid -q:v 4 -gmc 1
count=12 encode closed_12 25 "${mpeg4[@]}" -bf 2 -flags +cgop -sc_threshold 1000000000
count=12 encode qpel_12 25 "${mpeg4[@]}" -flags +qpel+cgop -bf 2 -sc_threshold 1000000000
count=12 encode xvid_gmc_12 25 -c:v libxvid -q:v 4 -gmc 1

queue raw 352x288 25 60 "$out/raw.m4v" "${mpeg4[@]}" -f m4v

# feature NAME CODEC-OPTIONS...: NAME.avi and NAME.m4v, 3 QCIF frames.
features=()
feature() {
  local name=$1
  shift
  queue "$name" 176x144 25 3 "$out/$name.avi" "${mpeg4[@]}" "$@"
  features+=("$name")
}
feature ildct -flags +ildct
feature partitioned -data_partitioning 1
ff "${enc_in[@]}" "${enc_out[@]}"

# The copies: NAME.m4v of every AVI file, NAME.mp4 of the full streams'.
inputs=() outputs=() n=0
for name in "${streams[@]}" "${features[@]}"; do
  inputs+=(-i "$out/$name.avi")
  outputs+=(-map "$n:v" -c copy "${exact[@]}" -f m4v "$out/$name.m4v")
  if [[ " ${streams[*]} " == *" $name "* ]]; then
    outputs+=(-map "$n:v" -c copy "${exact[@]}" "$out/$name.mp4")
  fi
  n=$((n + 1))
done
ff "${inputs[@]}" "${outputs[@]}"

for name in "${streams[@]}" raw; do
  frames "$out/$name.m4v" > "$out/$name.frames"
done

# ffmpeg's single-threaded decodes of NAME.m4v: the luma of each frame once, in display order
# (NAME.y), and for the short streams the whole pictures (NAME.yuv).
inputs=() outputs=() n=0
for name in "${streams[@]}" raw; do
  inputs+=(-threads 1 -i "$out/$name.m4v")
  outputs+=(-map "$n:v" -fps_mode passthrough -vf extractplanes=y -f rawvideo -pix_fmt gray "$out/$name.y")
  if [[ " ${yuvs[*]} " == *" $name "* ]]; then
    outputs+=(-map "$n:v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/$name.yuv")
  fi
  n=$((n + 1))
done
ff "${inputs[@]}" "${outputs[@]}"
