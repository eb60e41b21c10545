#!/usr/bin/env bash
# The motion-JPEG decoder against ffmpeg on 1000 CIF frames (testsrc2 with noise, -q:v 4,
# yuvj420p): bench_mjpeg_decoder decodes the raw stream from memory,
# `ffmpeg -threads 1 -cpuflags 0 -benchmark` decodes the same file in the same run (the aim:
# at most its time). Reports, judges nothing. The file is made once into build/bench-media.
# Measured on the shared build machine (taskset -c 5, other builds running, the least of four
# runs each, interleaved): 0.56 s of processor time against ffmpeg's 0.91 s (0.62 times its
# time); under callgrind the first 100 pictures take 589 million instructions (file loading
# included), 243 million of them in the IDCT kernels and 220 million in the entropy-coded data.
#   bench/video/mjpeg_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_mjpeg_decoder
[ -x "$bench" ] || { echo "build bench_mjpeg_decoder first: scripts/build.sh native bench_mjpeg_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/cif1000_q4.mjpeg
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 \
    -vf noise=alls=12:allf=t -frames:v 1000 -threads 1 -c:v mjpeg -q:v 4 \
    -pix_fmt yuvj420p -f mjpeg "$file"
fi
NUVO_MJPEG_BENCH_FILE=$file "$bench" --benchmark_counters_tabular=true
printf 'ffmpeg mjpeg: '
ffmpeg -nostdin -hide_banner -threads 1 -cpuflags 0 -benchmark -i "$file" -f null - 2>&1 |
  grep -o 'utime=[^ ]*\|rtime=[^ ]*' | tr '\n' ' '
echo
