#!/usr/bin/env bash
# The WMA decoder against ffmpeg on ten minutes of 44.1 kHz stereo at 128 kbit/s in a ".wma":
# bench_wma_decoder decodes its packets from memory, `ffmpeg -threads 1 -benchmark` times
# ffmpeg's (floating-point) wmav2 decoder; the aim is at most 1.5 times its time. Reports,
# judges nothing. The file and its packet file are made once into build/bench-media.
#   bench/wma_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_wma_decoder
[ -x "$bench" ] || { echo "build bench_wma_decoder first: scripts/build.sh native bench_wma_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/tone10min_128k.wma
if [ ! -f "$file.pkt" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=600:c=stereo" \
    -c:a wmav2 -b:a 128k "$file"
  python3 "$root/tests/media/make_packet_file.py" "$file" "$file.pkt.tmp"
  mv "$file.pkt.tmp" "$file.pkt"
fi
NUVO_WMA_BENCH_FILE=$file.pkt "$bench" --benchmark_counters_tabular=true
printf 'ffmpeg wmav2: '
ffmpeg -nostdin -hide_banner -threads 1 -benchmark -c:a wmav2 -i "$file" -f null - 2>&1 | grep -o 'utime=[^ ]*'
