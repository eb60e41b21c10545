#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on its built-in skin with the given
# files or URLs as its playlist; without an argument it plays a short sample, made once by
# ffmpeg into the build folder. The window stays after the playlist; closing it (or Ctrl-C)
# ends the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native player >/dev/null
if [ $# -eq 0 ]; then
  # Five seconds of a moving test picture (H.264, 320x240) with a tone (AAC), in MP4.
  sample="$root/build/native/sample.mp4"
  if [ ! -f "$sample" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=320x240:rate=25:duration=5" \
      -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=5" \
      -c:v libx264 -pix_fmt yuv420p -profile:v main -preset veryfast \
      -c:a aac -b:a 96k -ac 2 -shortest -f mp4 "$sample.part"
    mv "$sample.part" "$sample"
  fi
  set -- "$sample"
fi
exec "$root/build/native/app/player" "$@"
