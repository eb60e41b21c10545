#!/usr/bin/env bash
# The AAC decoder against ffmpeg on ten minutes of 44.1 kHz stereo at 128 kbit/s in an m4a:
# bench_aac_decoder decodes its packets from memory, `ffmpeg -threads 1 -benchmark` times the
# fixed-point decoder (the aim: at most 1.5 times its time) and the float one for context.
# Reports, judges nothing. The file and its packet file are made once into build/bench-media.
#   bench/audio/aac/aac_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_aac_decoder
[ -x "$bench" ] || { echo "build bench_aac_decoder first: scripts/build.sh native bench_aac_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/tone10min_128k.m4a
if [ ! -f "$file.pkt" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a aac -b:a 128k "$file"
  python3 "$root/tests/media/make_packet_file.py" --tag 0xAAC0 --flags 0x20 "$file" "$file.pkt.tmp"
  mv "$file.pkt.tmp" "$file.pkt"
fi
NUVO_AAC_BENCH_FILE=$file.pkt "$bench" --benchmark_counters_tabular=true
for codec in aac_fixed aac; do
  printf '%s: ' "ffmpeg $codec"
  ffmpeg -nostdin -hide_banner -threads 1 -benchmark -c:a "$codec" -i "$file" -f null - 2>&1 |
    grep -o 'utime=[^ ]*'
done
