#!/bin/bash
# Writes the engine's test media into folder $1: short WAVs in the sample formats whose headers
# the format model completes (each with the stream facts ffprobe reports, in NAME.probe), and
# 2 MiB of noise for the reader buffer tests.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.2")
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

# wav NAME ARGS...: NAME.wav and its NAME.probe; wavs writes them all, the WAV files by one
# ffmpeg run (starting ffmpeg costs more than these).
names=() outputs=()
wav() {
  local name=$1
  shift
  names+=("$name")
  outputs+=("${det[@]}" "$@" "$out/$name.wav")
}
wavs() {
  local name
  ff "${tone[@]}" "${outputs[@]}"
  for name in "${names[@]}"; do
    ffprobe -v error -show_entries stream=codec_name,sample_fmt,channels,channel_layout,bits_per_sample \
      -of default=noprint_wrappers=1 "$out/$name.wav" > "$out/$name.probe"
  done
}

# Plain WAVEFORMATEX headers.
wav s16 -c:a pcm_s16le
wav u8 -c:a pcm_u8
# WAVE_FORMAT_EXTENSIBLE headers: more than 16 bits, more than two channels, more than 48 kHz.
wav s24 -c:a pcm_s24le
wav f32 -c:a pcm_f32le
wav s16_6ch -c:a pcm_s16le -ac 6
wav alaw_3ch -c:a pcm_alaw -ac 3
wav mulaw_96k -c:a pcm_mulaw -ar 96000
wavs

# 32 s of 16-bit samples at 32768 Hz: 2 MiB exactly.
ff -f lavfi -i "anoisesrc=seed=7:sample_rate=32768:duration=32" "${det[@]}" -f s16le -c:a pcm_s16le \
  "$out/noise.raw"
