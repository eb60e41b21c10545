#!/usr/bin/env bash
# The H.264 decoder against ffmpeg on six libx264 streams of 500 frames (testsrc2 with noise):
# baseline, main (CABAC, B pictures) and high at 640x360 and 848x480, 0.7-4.25 Mb/s.
# `avcdec --bench` decodes each stream from memory with the pictures discarded; in the same run
# and interleaved with it, `ffmpeg -threads 1 -cpuflags 0` and default ffmpeg (SIMD) decode the
# same file to the null output. Each time is the user time of the process, the minimum of RUNS
# runs, pinned with taskset to CPU. The ratio ours / ffmpeg -cpuflags 0 is the one judged
# (the aim: at most 1.0); the SIMD ratio is for context. With DEBLOCK=1 (the default) the
# deblocking alone is timed too: ours with and without AVCDEC_NO_DEBLOCK, ffmpeg -cpuflags 0
# with and without `-skip_loop_filter all`, and the differences compared. Reports, judges
# nothing. The files are made once into build/bench-media.
#   [RUNS=7] [CPU=5] [DEBLOCK=1] [STREAMS="360_base ..."] bench/h264/h264_bench.sh [BUILD_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
avcdec=$build/tests/h264/avcdec
[ -x "$avcdec" ] || { echo "build avcdec first: scripts/build.sh native avcdec" >&2; exit 2; }
runs=${RUNS:-7}
cpu=${CPU:-5}
deblock=${DEBLOCK:-1}
media=$root/build/bench-media
mkdir -p "$media"

# name size bitrate x264-options
streams=(
  "360_base 640x360 700k -profile:v baseline"
  "360_main 640x360 1500k -profile:v main -bf 3"
  "360_high 640x360 2500k -profile:v high -bf 3"
  "480_base 848x480 2000k -profile:v baseline"
  "480_main 848x480 3000k -profile:v main -bf 3"
  "480_high 848x480 4250k -profile:v high -bf 3"
)

make_stream() {
  local file=$1 size=$2 rate=$3
  shift 3
  [ -f "$file" ] && return
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25" \
    -vf noise=alls=12:allf=t -frames:v 500 -threads 1 -c:v libx264 -b:v "$rate" "$@" \
    -pix_fmt yuv420p -f h264 "$file.part"
  mv "$file.part" "$file"
}

# User seconds of one pinned run of a command printing "utime=Xs".
utime() {
  taskset -c "$cpu" "$@" 2>&1 | grep -o 'utime=[0-9.]*' | head -1 | cut -d= -f2
}
ffmpeg_cmd() { echo ffmpeg -nostdin -hide_banner -benchmark -threads 1 "$@" -f null -; }
min() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

printf '%-9s %7s %7s %7s %6s %6s' stream ours ff_c0 ff_simd c0 simd
[ "$deblock" = 1 ] && printf ' %7s %7s %6s' dbk_ours dbk_ff dbk
echo
for entry in "${streams[@]}"; do
  read -r name size rate options <<<"$entry"
  if [ -n "${STREAMS:-}" ] && [[ " $STREAMS " != *" $name "* ]]; then
    continue
  fi
  file=$media/h264_${name}_500.264
  # shellcheck disable=SC2086
  make_stream "$file" "$size" "$rate" $options
  ours=() c0=() simd=() ours_nd=() c0_nd=()
  for ((run = 0; run < runs; run++)); do
    ours+=("$(utime "$avcdec" --bench "$file")")
    # shellcheck disable=SC2046
    c0+=("$(utime $(ffmpeg_cmd -cpuflags 0 -i "$file"))")
    # shellcheck disable=SC2046
    simd+=("$(utime $(ffmpeg_cmd -i "$file"))")
    if [ "$deblock" = 1 ]; then
      ours_nd+=("$(utime "$avcdec" --bench --no-deblock "$file")")
      # shellcheck disable=SC2046
      c0_nd+=("$(utime $(ffmpeg_cmd -cpuflags 0 -skip_loop_filter all -i "$file"))")
    fi
  done
  o=$(min "${ours[@]}") f=$(min "${c0[@]}") s=$(min "${simd[@]}")
  printf '%-9s %7.3f %7.3f %7.3f %6s %6s' "$name" "$o" "$f" "$s" "$(ratio "$o" "$f")" "$(ratio "$o" "$s")"
  if [ "$deblock" = 1 ]; then
    od=$(awk -v a="$o" -v b="$(min "${ours_nd[@]}")" 'BEGIN { printf "%.3f", a - b }')
    fd=$(awk -v a="$f" -v b="$(min "${c0_nd[@]}")" 'BEGIN { printf "%.3f", a - b }')
    printf ' %7.3f %7.3f %6s' "$od" "$fd" "$(ratio "$od" "$fd")"
  fi
  echo
done
