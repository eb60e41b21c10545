#!/usr/bin/env bash
# The MPEG-1 video decoder against ffmpeg on 1000 CIF frames (testsrc2 with noise, -q:v 4, two
# B pictures between references): bench_mpeg1_decoder decodes the raw stream from memory,
# `ffmpeg -threads 1 -cpuflags 0 -benchmark` decodes the same file in the same run (the aim:
# at most its time). Reports, judges nothing. The file is made once into build/bench-media.
#   bench/video/mpeg1_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_mpeg1_decoder
[ -x "$bench" ] || { echo "build bench_mpeg1_decoder first: scripts/build.sh native bench_mpeg1_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/cif1000_q4.m1v
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 \
    -vf noise=alls=12:allf=t -frames:v 1000 -threads 1 -c:v mpeg1video -q:v 4 -bf 2 -g 12 \
    -f mpeg1video "$file"
fi
NUVO_MPEG1_BENCH_FILE=$file "$bench" --benchmark_counters_tabular=true
printf 'ffmpeg mpeg1video: '
ffmpeg -nostdin -hide_banner -threads 1 -cpuflags 0 -benchmark -i "$file" -f null - 2>&1 |
  grep -o 'utime=[^ ]*\|rtime=[^ ]*' | tr '\n' ' '
echo
