#!/usr/bin/env bash
# The MPEG readers against ffmpeg on large files in the page cache: readerdump over a 1 GB
# transport stream (TSST and TSFM) and a 1 GB VOB (MPEG) next to `ffmpeg -i X -map 0 -c copy
# -f null -` on the same file in the same run. The transport stream should take at most 1.5
# times ffmpeg's time and the VOB no longer than ffmpeg; it reports the ratios and judges
# nothing. The files are made once into build/bench-media by looping a 10 s clip.
#   bench/sources/mpeg_ts_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
readerdump=$build/tests/sources/readerdump
[ -x "$readerdump" ] || { echo "build readerdump first: scripts/build.sh native readerdump" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# NAME MUXER: about 1 GB of MPEG-2 video at 20 Mbit/s with MP2 (TS) or AC-3 (VOB) sound.
make_big() {
  local name=$1 muxer=$2 audio=$3
  [ -f "$media/$name" ] && return
  ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=10" \
     -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
     -c:v mpeg2video -b:v 20M -minrate 20M -maxrate 20M -bufsize 2M -c:a "$audio" \
     -f "$muxer" "$media/clip-$name"
  ff -stream_loop 40 -i "$media/clip-$name" -map 0 -c copy -f "$muxer" "$media/$name"
  rm -f "$media/clip-$name"
}

seconds() {
  local start
  start=$(date +%s.%N)
  "$@" > /dev/null
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
}

make_big big.ts mpegts mp2
make_big big.vob vob ac3
for file in big.ts big.vob; do
  cat "$media/$file" > /dev/null
  ours=$(seconds "$readerdump" "$media/$file")
  theirs=$(seconds ffmpeg -nostdin -loglevel fatal -i "$media/$file" -map 0 -c copy -f null -)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  echo "$file ($(du -h "$media/$file" | cut -f1)): readerdump $ours s, ffmpeg copy $theirs s, ratio $ratio"
done
