#!/usr/bin/env bash
# Ogg Vorbis (the Ogg reader and the Tremor decoder) against ffmpeg: ten minutes of 44.1 kHz
# stereo played by `playfile --bench` (reader, decoder and the rest of the player into the
# null sound device) and read alone by readerdump, next to `ffmpeg -i X -f s16le -y /dev/null`
# on the same file in the same run. Tremor decodes in fixed point and ffmpeg in floats, so
# this reports the figures and judges nothing. The file is made once into build/bench-media.
#   bench/sources/vorbis_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
playfile=$build/tests/sources/playfile
readerdump=$build/tests/sources/readerdump
for tool in "$playfile" "$readerdump"; do
  [ -x "$tool" ] || { echo "build it first: scripts/build.sh native playfile readerdump" >&2; exit 2; }
done
media=$root/build/bench-media
file=$media/tone10min.ogg
mkdir -p "$media"
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a libvorbis -f ogg "$file.part"
  mv "$file.part" "$file"
fi

seconds() {
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
}

cat "$file" > /dev/null
played=$("$playfile" --bench --sysvol "$file" | sed -n 's/^ *BenchTime \([0-9.]*\) s$/\1/p')
[ -n "$played" ] || { echo "playfile --bench printed no BenchTime" >&2; exit 1; }
read_only=$(seconds "$readerdump" --class OGGV "$file")
theirs=$(seconds ffmpeg -nostdin -loglevel fatal -i "$file" -f s16le -y /dev/null)
ratio=$(awk -v a="$played" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
echo "tone10min.ogg: playfile --bench (OGGV+VORV) $played s, readerdump (OGGV) $read_only s," \
     "ffmpeg $theirs s, ratio $ratio"
