#!/bin/bash
# Writes the media of the IDCT-driven decoders played through the player into folder $1: one
# second of 176x144 testsrc2 at 24000/1001 frames per second (24 frames), single-threaded:
# - mpeg1.mpg and mpeg1.mkv: MPEG-1 video with two B pictures between references (a group of
#   12) and MPEG audio layer II beside it, in a program stream and in Matroska;
# - qpel.avi: MPEG-4 with quarter-pel vectors and two B pictures between references;
# - gmc.avi: libxvid's MPEG-4 with global motion compensation.
# NAME.times holds ffprobe's time of every frame of NAME in display order, in microseconds
# (-1 for a frame it gives none: the last of the AVI file with B pictures).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)
video=(-f lavfi -i testsrc2=size=176x144:rate=24000/1001)
sound=(-f lavfi -i sine=frequency=440:sample_rate=44100)
mpeg1=(-frames:v 24 -threads 1 -c:v mpeg1video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 128k -shortest)

ff "${video[@]}" "${sound[@]}" "${mpeg1[@]}" "${exact[@]}" -f mpeg "$out/mpeg1.mpg"
ff "${video[@]}" "${sound[@]}" "${mpeg1[@]}" "${exact[@]}" "$out/mpeg1.mkv"
ff "${video[@]}" -frames:v 24 -threads 1 -c:v mpeg4 -q:v 4 -flags +qpel -bf 2 "${exact[@]}" "$out/qpel.avi"
ff "${video[@]}" -frames:v 24 -threads 1 -c:v libxvid -q:v 4 -gmc 1 "${exact[@]}" "$out/gmc.avi"

for name in mpeg1.mpg mpeg1.mkv qpel.avi gmc.avi; do
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=best_effort_timestamp_time \
    -of default "$out/$name" | awk -F= '$1 == "best_effort_timestamp_time" {
      if ($2 ~ /^[0-9]/) printf "%d\n", $2 * 1000000 + 0.5; else print -1 }' > "$out/$name.times"
done
