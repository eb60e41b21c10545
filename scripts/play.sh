#!/usr/bin/env bash
# Installs what is missing, builds the player and plays the given files or URLs; without an
# argument it plays a short sample, made once by ffmpeg into the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" native player >/dev/null
if [ $# -eq 0 ]; then
  sample="$root/build/native/sample.wav"
  if [ ! -f "$sample" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -ac 2 -c:a pcm_s16le \
      "$sample.part.wav"
    mv "$sample.part.wav" "$sample"
  fi
  set -- "$sample"
fi
exec "$root/build/native/app/player" "$@"
