#!/usr/bin/env bash
# The MPEG audio decoder against ffmpeg on ten minutes of 44.1 kHz stereo at 128 kbit/s:
# bench_mp3_decoder decodes it from memory, `ffmpeg -threads 1 -benchmark` times the
# fixed-point decoder (the aim: at most 1.5 times its time) and the float one for context.
# Reports, judges nothing. The file is made once into build/bench-media.
#   bench/audio/mp3/mp3_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_mp3_decoder
[ -x "$bench" ] || { echo "build bench_mp3_decoder first: scripts/build.sh native bench_mp3_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/tone10min_128k.mp3
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a libmp3lame -b:a 128k "$file"
fi
NUVO_MP3_BENCH_FILE=$file "$bench" --benchmark_counters_tabular=true
for codec in mp3 mp3float; do
  printf '%s: ' "ffmpeg $codec"
  ffmpeg -nostdin -hide_banner -threads 1 -benchmark -c:a "$codec" -i "$file" -f null - 2>&1 |
    grep -o 'utime=[^ ]*'
done
