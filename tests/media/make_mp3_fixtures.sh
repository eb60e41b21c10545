#!/bin/bash
# Writes the MPEG audio file reader's media into folder $1 with ffmpeg's encoders: a VBR MP3
# with a Xing header (table of contents) and an ID3v2 tag, CBR MP3s at 44.1 and 22.05 kHz
# (their "Info" header is not a Xing one), an MP2 file, and probe.txt: each file's name,
# ffprobe's duration, sample rate and channel count.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)
mix() {   # seconds rate channels: a tone and pink noise at about -6 dBFS
  ff -f lavfi -i "sine=frequency=660:sample_rate=$2:duration=$1" \
     -f lavfi -i "anoisesrc=color=pink:sample_rate=$2:duration=$1:amplitude=0.25:seed=30" \
     -filter_complex "[0:a][1:a]amix=inputs=2" -ac "$3" "${@:4}"
}
mix 5 44100 2 "${det[@]}" -c:a libmp3lame -q:a 4 -metadata title="Xing and tag" "$out/vbr_q4.mp3"
mix 2 44100 2 "${det[@]}" -c:a libmp3lame -b:a 128k "$out/cbr128.mp3"
mix 2 22050 1 "${det[@]}" -c:a libmp3lame -b:a 32k "$out/cbr32_22k_mono.mp3"
mix 2 48000 2 "${det[@]}" -c:a mp2 -b:a 192k "$out/layer2_48k.mp2"
for f in vbr_q4.mp3 cbr128.mp3 cbr32_22k_mono.mp3 layer2_48k.mp2; do
  echo "$f $(ffprobe -v error -select_streams a:0 -show_entries stream=duration,sample_rate,channels \
    -of default=noprint_wrappers=1:nokey=1 "$out/$f" | tr '\n' ' ')"
done > "$out/probe.txt"
