#!/bin/bash
# Writes the metadata reader's test media into folder $1: a 2 s stereo noise WAV at 44.1 kHz,
# a short mono AIFF whose NAME and "(c) " chunks carry a title and a copyright, and a 5 s VBR
# MP3 (Xing header) with a title in its ID3v2 tag. NAME.probe holds ffprobe's sample rate,
# channel count and duration of each.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

probe() {
  ffprobe -v error -of default=noprint_wrappers=1 \
    -show_entries stream=sample_rate,channels:format=duration "$1" > "${1%.*}.probe"
}

ff -f lavfi -i "anoisesrc=d=2:c=pink:r=44100:a=0.5:s=21" -ac 2 -c:a pcm_s16le "${det[@]}" \
  -f wav "$out/noise.wav"
probe "$out/noise.wav"
ff -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=0.5" -c:a pcm_s16be "${det[@]}" \
  -metadata title="Aiff Title" -metadata copyright="2026 Some Owner" -f aiff "$out/tagged.aiff"
probe "$out/tagged.aiff"
ff -f lavfi -i "anoisesrc=d=5:c=pink:r=44100:a=0.3:s=22" -ac 2 -c:a libmp3lame -q:a 4 "${det[@]}" \
  -metadata title="Mp3 Title" "$out/vbr.mp3"
probe "$out/vbr.mp3"
