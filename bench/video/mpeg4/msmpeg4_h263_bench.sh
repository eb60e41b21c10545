#!/usr/bin/env bash
# The MS-MPEG-4 version 3 and H.263 decoders against ffmpeg on 1000 CIF frames each (testsrc2
# with noise, -q:v 4): bench_msmpeg4_h263 decodes the AVI's pictures and the raw H.263 stream
# from memory, `ffmpeg -threads 1 -cpuflags 0 -benchmark` decodes the same files in the same
# run (the aim: at most its time). Reports, judges nothing. The files are made once into
# build/bench-media.
#   bench/video/mpeg4/msmpeg4_h263_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_msmpeg4_h263
[ -x "$bench" ] || { echo "build bench_msmpeg4_h263 first: scripts/build.sh native bench_msmpeg4_h263" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc2=size=352x288:rate=25 -vf noise=alls=12:allf=t -frames:v 1000 -threads 1)
mp43=$media/cif1000_q4_mp43.avi
h263=$media/cif1000_q4.h263
[ -f "$mp43" ] || ff "${src[@]}" -c:v msmpeg4 -q:v 4 -vtag MP43 "$mp43"
[ -f "$h263" ] || ff "${src[@]}" -c:v h263 -q:v 4 -f h263 "$h263"
NUVO_MP43_BENCH_FILE=$mp43 NUVO_H263_BENCH_FILE=$h263 "$bench" --benchmark_counters_tabular=true
for file in "$mp43" "$h263"; do
  printf 'ffmpeg %s: ' "$(basename "$file")"
  ffmpeg -nostdin -hide_banner -threads 1 -cpuflags 0 -benchmark -i "$file" -f null - 2>&1 |
    grep -o 'utime=[^ ]*\|rtime=[^ ]*' | tr '\n' ' '
  echo
done
