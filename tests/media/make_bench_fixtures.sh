#!/bin/bash
# Writes the media of the benchmark's end-to-end test into folder $1: three seconds of a tone as
# MP3 (tone.mp3) and as AAC in MP4 (tone.m4a), and two seconds of 176x144 testsrc at 25 frames
# per second in H.264 with a tone in AAC (clip.mp4). NAME.ffprobe holds what ffprobe decodes of
# NAME: "audio SAMPLES FRAMES" (the samples per channel of every audio frame, and those frames)
# and "video FRAMES" for a file with pictures.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tone=(-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3)

ff "${tone[@]}" -ac 2 -c:a libmp3lame -b:a 128k "$out/tone.mp3"
ff "${tone[@]}" -ac 2 -c:a aac -b:a 128k "$out/tone.m4a"
ff -f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi -i sine=frequency=330:sample_rate=44100:duration=2 \
  -threads 1 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -c:a aac -shortest "$out/clip.mp4"

for name in tone.mp3 tone.m4a clip.mp4; do
  ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 "$out/$name" |
    awk '{ samples += $1; frames++ } END { printf "audio %d %d\n", samples, frames }' > "$out/$name.ffprobe"
  if [ "$name" = clip.mp4 ]; then
    ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
      "$out/$name" | awk '{ printf "video %d\n", $1 }' >> "$out/$name.ffprobe"
  fi
done
