#!/bin/bash
# Writes the cue sheet readers' media into folder $1: album.wav, 300 s of a 440 Hz tone at
# 8 kHz mono, the file whose tracks the sheets name.
set -euo pipefail
out=$1
mkdir -p "$out"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "sine=frequency=440:sample_rate=8000:duration=300" -c:a pcm_s16le \
  -bitexact -fflags +bitexact -flags:a +bitexact "$out/album.wav"
