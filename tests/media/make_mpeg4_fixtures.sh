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

# ffmpeg's decode of NAME.m4v: the luma of each frame once, in display order (NAME.y).
luma() {
  ff -threads 1 -i "$out/$1.m4v" -fps_mode passthrough -vf extractplanes=y -f rawvideo \
     -pix_fmt gray "$out/$1.y"
}

# encode NAME RATE CODEC-OPTIONS...: NAME.avi, NAME.m4v, NAME.mp4, NAME.frames and NAME.y of
# 60 frames ($count when set).
encode() {
  local name=$1 rate=$2
  shift 2
  ff -f lavfi -i "testsrc2=size=352x288:rate=$rate" -frames:v "${count:-60}" -threads 1 "$@" \
     "${exact[@]}" "$out/$name.avi"
  ff -i "$out/$name.avi" -c copy "${exact[@]}" -f m4v "$out/$name.m4v"
  ff -i "$out/$name.avi" -c copy "${exact[@]}" "$out/$name.mp4"
  frames "$out/$name.m4v" > "$out/$name.frames"
  luma "$name"
  if [ -n "${count:-}" ]; then
    ff -threads 1 -i "$out/$name.m4v" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/$name.yuv"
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

ff -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 60 -threads 1 "${mpeg4[@]}" \
   "${exact[@]}" -f m4v "$out/raw.m4v"
frames "$out/raw.m4v" > "$out/raw.frames"
luma raw

feature() {
  local name=$1
  shift
  ff -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 -threads 1 "${mpeg4[@]}" "$@" \
     "${exact[@]}" "$out/$name.avi"
  ff -i "$out/$name.avi" -c copy "${exact[@]}" -f m4v "$out/$name.m4v"
}
feature ildct -flags +ildct
feature partitioned -data_partitioning 1
