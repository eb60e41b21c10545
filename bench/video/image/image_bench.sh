#!/usr/bin/env bash
# The PNG and TIFF decoders against ffmpeg on one 1920x1080 RGB picture each (testsrc2 with
# noise: PNG with -pred mixed, TIFF with LZW and with Deflate): bench_image_decoder decodes the
# file from memory, `ffmpeg -threads 1 -cpuflags 0 -benchmark` decodes it 50 times in the same
# run. Reports, judges nothing. The files are made once into build/bench-media/images.
# Measured on the shared 8-core machine under load: PNG 52.9 ms per picture (ffmpeg 43.5 ms),
# TIFF LZW 13.9 ms (ffmpeg 17.0 ms), TIFF Deflate 8.0 ms (ffmpeg 11.3 ms).
#   bench/video/image/image_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_image_decoder
[ -x "$bench" ] || { echo "build bench_image_decoder first: scripts/build.sh native bench_image_decoder" >&2; exit 2; }
media=$root/build/bench-media/images
mkdir -p "$media"
if [ ! -f "$media/tiff_deflate_1080.tif" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080 \
    -vf noise=alls=12:allf=t -frames:v 1 -pix_fmt rgb24 -c:v png -pred mixed "$media/png_1080.png" \
    -frames:v 1 -pix_fmt rgb24 -c:v tiff -compression_algo lzw "$media/tiff_lzw_1080.tif" \
    -frames:v 1 -pix_fmt rgb24 -c:v tiff -compression_algo deflate "$media/tiff_deflate_1080.tif"
fi
NUVO_IMAGE_BENCH_DIR=$media "$bench" --benchmark_counters_tabular=true
for name in png_1080.png tiff_lzw_1080.tif tiff_deflate_1080.tif; do
  printf 'ffmpeg %s, 50 pictures: ' "$name"
  ffmpeg -nostdin -hide_banner -threads 1 -cpuflags 0 -benchmark -stream_loop 49 -i "$media/$name" \
    -f null - 2>&1 | grep -o 'utime=[^ ]*\|rtime=[^ ]*' | tr '\n' ' '
  echo
done
