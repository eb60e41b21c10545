#!/bin/bash
# Writes the PCM converter's test media into folder $1: half a second of two different tones
# per channel at 44.1 kHz as raw PCM in the layouts the converter reads, ffmpeg's own
# conversions of them, which the converter's output is held against, and a WAV of it that the
# wave-out output plays whole.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)
stereo=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5"
        -f lavfi -i "sine=frequency=1250:sample_rate=44100:duration=0.5"
        -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo,volume=3.5")

ff "${stereo[@]}" "${det[@]}" -f s16le -c:a pcm_s16le "$out/stereo_s16le.raw"
ff "${stereo[@]}" "${det[@]}" -f s16be -c:a pcm_s16be "$out/stereo_s16be.raw"
ff "${stereo[@]}" "${det[@]}" -ac 1 -f u8 -c:a pcm_u8 "$out/mono_u8.raw"
ff "${stereo[@]}" "${det[@]}" -c:a pcm_s16le "$out/tone_cd.wav"
# ffmpeg's conversions.
ff -f s16be -ar 44100 -ac 2 -i "$out/stereo_s16be.raw" "${det[@]}" -f s16le "$out/s16be_as_s16le.raw"
ff -f u8 -ar 44100 -ac 1 -i "$out/mono_u8.raw" "${det[@]}" -f s16le "$out/u8_as_s16le.raw"
ff -f s16le -ar 44100 -ac 2 -i "$out/stereo_s16le.raw" "${det[@]}" \
  -af "pan=mono|c0=0.5*c0+0.5*c1" -f s16le "$out/stereo_as_mono.raw"
