#!/usr/bin/env bash
# Decoding speed per format against ffmpeg: the processor time of `playfile --bench --sysvol`
# (the whole program decoding as fast as it can, sound and pictures) against `ffmpeg -threads 1
# -i F -f null -` with its default decoders and with `-cpuflags 0` (no SIMD), on the same
# minute-long files, run in alternating pairs; prints the least and the median of each and the
# ratios of the medians. Reports, judges nothing.
#   bench/decode_vs_ffmpeg.sh [BUILD_FOLDER] [PAIRS]   (default build/native, 5 pairs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
pairs=${2:-5}
playfile=$build/tests/sources/playfile
[ -x "$playfile" ] || { echo "build playfile first: scripts/build.sh native playfile" >&2; exit 2; }
. "$root/bench/cost_media.sh"

ffmpeg_decode() { ffmpeg -nostdin -hide_banner -loglevel error -threads 1 "$@" -f null -; }

printf '%-7s %-30s %-30s %-30s %s\n' format player ffmpeg "ffmpeg -cpuflags 0" "ratio (default, no SIMD)"
for entry in "MP3 $cost_mp3" "AAC $cost_aac" "H.264 $cost_h264" "MPEG-4 $cost_mpeg4" \
  "MPEG-1 $cost_mpeg1" "MJPEG $cost_mjpeg"; do
  name=${entry%% *}
  file=${entry#* }
  ours=() simd=() plain=()
  for ((i = 0; i < pairs; ++i)); do
    ours+=("$(cost_cpu "$playfile" --bench --sysvol "$file")")
    simd+=("$(cost_cpu ffmpeg_decode -i "$file")")
    plain+=("$(cost_cpu ffmpeg_decode -cpuflags 0 -i "$file")")
  done
  o=$(cost_stats "${ours[@]}")
  s=$(cost_stats "${simd[@]}")
  p=$(cost_stats "${plain[@]}")
  ratios=$(awk -v o="${o##* }" -v s="${s##* }" -v p="${p##* }" \
    'BEGIN { printf "%.2f, %.2f", (s > 0 ? o / s : 0), (p > 0 ? o / p : 0) }')
  printf '%-7s %-30s %-30s %-30s %s\n' "$name" "$o" "$s" "$p" "$ratios"
done
