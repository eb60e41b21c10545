#!/usr/bin/env bash
# The portable 4:2:0 to 5:6:5 blit against ffmpeg on 1000 CIF testsrc2 frames: bench_blitter
# times one frame (microseconds per frame = milliseconds per 1000) straight and turned a
# quarter (clockwise),
# `ffmpeg -cpuflags 0 -threads 1 -benchmark` times the same conversions (the aim: at most
# 1.0 times its time). Reports, judges nothing. The file is made once into build/bench-media.
# Measured on the shared 8-core build machine (taskset -c 7, other builds running): 0.091-0.138
# ms per frame straight and 0.124-0.195 ms turned, against ffmpeg's 0.106-0.190 s and
# 0.124-0.261 s per 1000 frames in the same runs (0.63-0.90 and 0.71-1.03 times its time; the
# block walk before the row routine took 0.26 ms for both).
#   bench/video_out/blit_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_blitter
[ -x "$bench" ] || { echo "build bench_blitter first: scripts/build.sh native bench_blitter" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
file=$media/cif_1000.y4m
if [ ! -f "$file" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 \
    -frames:v 1000 -pix_fmt yuv420p "$file"
fi
"$bench"
for filter in null transpose=1; do
  printf '%s: ' "ffmpeg rgb565le -vf $filter"
  ffmpeg -nostdin -hide_banner -cpuflags 0 -threads 1 -i "$file" -vf "$filter" -pix_fmt rgb565le \
    -f null -benchmark - 2>&1 | grep -o 'utime=[^ ]*'
done
