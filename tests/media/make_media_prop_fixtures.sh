#!/bin/bash
# Writes the media properties' test file into folder $1: clip.avi, two seconds of 160x120
# video at 30000/1001 frames a second (MPEG-4) with a 44,100-Hz stereo MP3 track at 128 kbit/s
# (16,000 bytes a second).
set -euo pipefail
out=$1
mkdir -p "$out"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
  -bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
  -c:v mpeg4 -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f avi "$out/clip.avi"
