#!/bin/bash
# Writes into folder $1 four seconds of QCIF pictures at 24 per second with a tone, in the
# containers and codecs whose sound and pictures must line up as ffmpeg lines them up:
#   mpeg1.mpg, mpeg1.mkv   MPEG-1 video (two B pictures between references) with MP2 sound
#   mpeg4_qpel.avi         MPEG-4 with quarter-pel motion and two B pictures, MP3 sound
#   mpeg4.mkv              MPEG-4 without B pictures, MP3 sound
#   h264_nob.ts, h264_b.ts libx264 without and with B pictures (B pyramid), MP2 sound
#   h264.avi, h264.mp4, h264.mkv  libx264 with B pictures (B pyramid), MP3 sound
#   h264.vob               the same in a program stream, MP2 sound
# For each FILE: FILE.frames, one line per picture ffprobe decodes, in output order: its time
# in milliseconds (best effort, edit lists ignored), or "-" when ffprobe gives it none; and
# FILE.audio, the time in milliseconds of the first audio packet.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# One ffmpeg run encodes every file, each from its own pair of sources, which end with the
# pictures and samples their output takes.
video="testsrc2=size=176x144:rate=24,trim=end_frame=96"
tone="sine=frequency=440:sample_rate=44100,atrim=end_sample=176400"
sources=()
for _ in $(seq 10); do sources+=(-f lavfi -i "$video" -f lavfi -i "$tone"); done
mpeg1=(-threads 1 -c:v mpeg1video -q:v 16 -bf 2 -g 12 -c:a mp2 -b:a 64k)
x264=(-threads 1 -c:v libx264 -crf 30)
h264=("${x264[@]}" -bf 2 -c:a libmp3lame -b:a 64k)
ff "${sources[@]}" \
  -map 0:v -map 1:a "${mpeg1[@]}" -f mpeg "$out/mpeg1.mpg" \
  -map 2:v -map 3:a "${mpeg1[@]}" "$out/mpeg1.mkv" \
  -map 4:v -map 5:a -threads 1 -c:v mpeg4 -q:v 12 -flags +qpel -bf 2 -c:a libmp3lame -b:a 64k "$out/mpeg4_qpel.avi" \
  -map 6:v -map 7:a -threads 1 -c:v mpeg4 -q:v 12 -bf 0 -c:a libmp3lame -b:a 64k "$out/mpeg4.mkv" \
  -map 8:v -map 9:a "${x264[@]}" -bf 0 -c:a mp2 -b:a 64k "$out/h264_nob.ts" \
  -map 10:v -map 11:a "${x264[@]}" -bf 2 -c:a mp2 -b:a 64k "$out/h264_b.ts" \
  -map 12:v -map 13:a "${h264[@]}" "$out/h264.avi" \
  -map 14:v -map 15:a "${h264[@]}" "$out/h264.mp4" \
  -map 16:v -map 17:a "${h264[@]}" "$out/h264.mkv" \
  -map 18:v -map 19:a "${x264[@]}" -bf 2 -c:a mp2 -b:a 64k -f vob "$out/h264.vob"
for file in "$out"/*.*; do
  ffprobe -v error -threads 1 -ignore_editlist 1 \
    -show_entries packet=codec_type,pts_time:frame=media_type,best_effort_timestamp_time \
    -of compact=nk=1 "$file" |
    awk -F'|' -v frames="$file.frames" -v audio="$file.audio" '
      $1 == "frame" && $2 == "video" {
        if ($3 == "N/A") print "-" > frames; else printf "%.3f\n", $3 * 1000 > frames }
      $1 == "packet" && $2 == "audio" && $3 != "N/A" && !seen {
        seen = 1; printf "%.3f\n", $3 * 1000 > audio }'
done
