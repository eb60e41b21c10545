#!/usr/bin/env bash
# The FLAC and WavPack readers against ffmpeg: readerdump decoding 10 minutes of 44.1 kHz
# stereo next to `ffmpeg -i X -f s16le -y /dev/null` on the same file in the same run. Each
# should take at most 1.5 times ffmpeg's time; it reports the ratios and judges nothing. The
# files are made once into build/bench-media.
#   bench/sources/decoded_audio_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
readerdump=$build/tests/sources/readerdump
[ -x "$readerdump" ] || { echo "build readerdump first: scripts/build.sh native readerdump" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"

if [ ! -f "$media/tone10min.flac" ] || [ ! -f "$media/tone10min.wv" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a pcm_s16le "$media/tone10min.wav"
  flac -s -f -o "$media/tone10min.flac" "$media/tone10min.wav"
  wavpack -q -y "$media/tone10min.wav" -o "$media/tone10min.wv"
  rm -f "$media/tone10min.wav"
fi

seconds() {
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
}

for pair in FLAC:tone10min.flac WVPF:tone10min.wv; do
  class=${pair%%:*} file=${pair#*:}
  cat "$media/$file" > /dev/null
  ours=$(seconds "$readerdump" --class "$class" "$media/$file")
  theirs=$(seconds ffmpeg -nostdin -loglevel fatal -i "$media/$file" -f s16le -y /dev/null)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  echo "$file: readerdump ($class) $ours s, ffmpeg $theirs s, ratio $ratio"
done
