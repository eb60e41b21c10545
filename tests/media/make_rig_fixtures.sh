#!/bin/bash
# Writes the codec rig's test media into folder $1: half a second of a tone plus pink noise at
# 22.05 kHz stereo as a WAV, ffmpeg's 16-bit decode of it, and its packet file.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)
ff -f lavfi -i "sine=frequency=997:sample_rate=22050:duration=0.5" \
   -f lavfi -i "anoisesrc=color=pink:sample_rate=22050:duration=0.5:amplitude=0.3:seed=30" \
   -filter_complex "[0:a][1:a]amix=inputs=2,volume=1.5,pan=stereo|c0=c0|c1=0.5*c0" \
   "${det[@]}" -c:a pcm_s16le "$out/tone_noise.wav"
ff -i "$out/tone_noise.wav" "${det[@]}" -f s16le -c:a pcm_s16le "$out/tone_noise.raw"
python3 "$here/make_packet_file.py" "$out/tone_noise.wav" "$out/tone_noise.pkt"
