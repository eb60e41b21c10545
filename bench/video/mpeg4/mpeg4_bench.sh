#!/usr/bin/env bash
# The MPEG-4 part 2 video decoder against ffmpeg on 1000 CIF frames (testsrc2 with noise,
# -q:v 4) of four streams: closed GOPs with two B pictures between references, no B pictures,
# quarter-pel (closed GOPs, two B pictures) and libxvid with global motion. bench_mpeg4_decoder
# decodes each bare stream from memory (quarter-pel and global motion through SIDA, the rest
# through SIDC); `ffmpeg -threads 1 -cpuflags 0 -benchmark` decodes the same file in the same
# run (the aim: at most its time). Reports, judges nothing. The files are made once into
# build/bench-media.
# Measured on the shared build machine (taskset -c 5-7, other builds running): 1.88, 1.94, 2.33
# and 1.77 s against ffmpeg's 0.98, 0.97, 1.30 and 1.27 s (1.9, 2.0, 1.8 and 1.4 times its
# time).
#   bench/video/mpeg4/mpeg4_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
bench=$build/bench/bench_mpeg4_decoder
[ -x "$bench" ] || { echo "build bench_mpeg4_decoder first: scripts/build.sh native bench_mpeg4_decoder" >&2; exit 2; }
media=$root/build/bench-media
mkdir -p "$media"
src=(-f lavfi -i testsrc2=size=352x288:rate=25 -vf noise=alls=12:allf=t -frames:v 1000 -threads 1)
closed=(-bf 2 -flags +cgop -sc_threshold 1000000000)
# run NAME IDCT ENCODER-OPTIONS...
run() {
  local name=$1 idct=$2
  shift 2
  local file=$media/cif1000_q4_$name.m4v
  if [ ! -f "$file" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y "${src[@]}" "$@" -f m4v "$file"
  fi
  echo "== $name ($idct)"
  NUVO_MPEG4_BENCH_FILE=$file NUVO_MPEG4_BENCH_IDCT=$idct "$bench" --benchmark_counters_tabular=true
  printf 'ffmpeg mpeg4: '
  ffmpeg -nostdin -hide_banner -threads 1 -cpuflags 0 -benchmark -i "$file" -f null - 2>&1 |
    grep -o 'utime=[^ ]*\|rtime=[^ ]*' | tr '\n' ' '
  echo
}
run bf2 SIDC -c:v mpeg4 -q:v 4 "${closed[@]}"
run bf0 SIDC -c:v mpeg4 -q:v 4 -bf 0
run qpel SIDA -c:v mpeg4 -q:v 4 "${closed[@]}" -flags +qpel
run xvid_gmc SIDA -c:v libxvid -q:v 4 -gmc 1
