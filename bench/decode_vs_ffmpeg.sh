#!/usr/bin/env bash
# Decoding speed per format against ffmpeg: the processor time (user + system, the whole
# process) of `playfile --bench --sysvol` (the whole program decoding as fast as it can, sound
# and pictures) against `ffmpeg -threads 1 -i F -f null -` with its default decoders (SIMD) and
# with `-cpuflags 0` (no SIMD), on the same minute-long files, run in alternating pairs; prints
# the least and the median of each and the ratios of the medians. Reports, judges nothing.
#
# Two tables: the formats with sound (CIF, cost_media.sh's files), then the video decoders
# alone on video-only files of 320x240 and 640x480 (testsrc2, 25 fps, 60 s, -q:v 4; H.264 from
# libx264's medium preset with B pictures): MPEG-4 ASP with two B pictures, without B pictures
# and with quarter-pel (and two B pictures), MS-MPEG-4 v3, MPEG-1 (two B pictures), MJPEG and
# H.264; H.263 at CIF and 4CIF, the standard sizes nearest to them (the baseline encoder
# takes no other).
#
# ffmpeg runs with -threads 1: the player decodes on one thread (its processing thread), and a
# single-threaded ffmpeg spends no processor time on frame-thread hand-overs, so it is the
# stricter of the two to be measured against.
# Measured on the shared build machine (8 cores, load average 20-35), the video table with 11
# pairs: the player's median over ffmpeg's 0.70-0.82 at 320x240 (CIF for H.263), and at 640x480
# 0.91 (MPEG-4 without B), 0.99 (quarter-pel), 1.05 (two B), 0.85 (MS-MPEG-4 v3), 0.98 (H.263
# 4CIF), 1.03 (MPEG-1), 0.85 (MJPEG), 1.05 (H.264); in a later run, each 640x480 file decoded 9
# times in turn by this player, the player before its x86-64 routine sets and ffmpeg: 0.75-0.98
# against 0.97-1.40 before. Runs of the same program on this machine spread by up to a third.
#   [TABLES="sound video"] [FORMATS="mpeg4_bf2 ..."] [SIZES="320x240 640x480"]
#   bench/decode_vs_ffmpeg.sh [BUILD_FOLDER] [PAIRS]   (default build/native, 5 pairs)
# FORMATS picks rows of the video table by name: mpeg4_bf2 mpeg4_bf0 mpeg4_qpel msmpeg4v3
# h263 mpeg1 mjpeg h264.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
pairs=${2:-5}
tables=${TABLES:-sound video}
sizes=${SIZES:-320x240 640x480}
formats=${FORMATS:-mpeg4_bf2 mpeg4_bf0 mpeg4_qpel msmpeg4v3 h263 mpeg1 mjpeg h264}
playfile=$build/tests/sources/playfile
[ -x "$playfile" ] || { echo "build playfile first: scripts/build.sh native playfile" >&2; exit 2; }
. "$root/bench/cost_media.sh"

ffmpeg_decode() { ffmpeg -nostdin -hide_banner -loglevel error -threads 1 "$@" -f null -; }
# A run that did not decode to the end is no measurement: such runs are listed after the tables.
failures=$(mktemp)
trap 'rm -f "$failures"' EXIT
# grep reads the whole output: grep -q would leave at the BenchTime line, and the lines the
# player writes after it would end it by SIGPIPE, a failure under pipefail.
player_decode() {
  "$playfile" --bench --sysvol "$1" 2>&1 | grep BenchTime >/dev/null || echo "playfile did not finish $1" >>"$failures"
}

# compare NAME FILE: one row, the three commands taking turns PAIRS times.
compare() {
  local name=$1 file=$2 ours=() simd=() plain=() o s p ratios
  for ((i = 0; i < pairs; ++i)); do
    ours+=("$(cost_cpu player_decode "$file")")
    simd+=("$(cost_cpu ffmpeg_decode -i "$file")")
    plain+=("$(cost_cpu ffmpeg_decode -cpuflags 0 -i "$file")")
  done
  o=$(cost_stats "${ours[@]}")
  s=$(cost_stats "${simd[@]}")
  p=$(cost_stats "${plain[@]}")
  ratios=$(awk -v o="${o##* }" -v s="${s##* }" -v p="${p##* }" \
    'BEGIN { printf "%.2f, %.2f", (s > 0 ? o / s : 0), (p > 0 ? o / p : 0) }')
  printf '%-22s %-30s %-30s %-30s %s\n' "$name" "$o" "$s" "$p" "$ratios"
}

header() {
  printf '%-22s %-30s %-30s %-30s %s\n' "$1" player ffmpeg "ffmpeg -cpuflags 0" "ratio (default, no SIMD)"
}

if [[ " $tables " == *" sound "* ]]; then
  header format
  for entry in "MP3 $cost_mp3" "AAC $cost_aac" "H.264 $cost_h264" "MPEG-4 $cost_mpeg4" \
    "MPEG-1 $cost_mpeg1" "MJPEG $cost_mjpeg"; do
    compare "${entry%% *}" "${entry#* }"
  done
fi

# video_file FORMAT SIZE: makes the video-only file once and prints its path.
video_file() {
  local format=$1 size=$2 picture="testsrc2=size=$2:rate=25:duration=60" file
  local closed=(-bf 2 -flags +cgop -sc_threshold 1000000000)
  case $format in
    mpeg4_bf2) file=$cost_dir/video60_${size}_mpeg4_bf2.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v mpeg4 -q:v 4 "${closed[@]}" ;;
    mpeg4_bf0) file=$cost_dir/video60_${size}_mpeg4_bf0.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v mpeg4 -q:v 4 -bf 0 ;;
    mpeg4_qpel) file=$cost_dir/video60_${size}_mpeg4_qpel.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v mpeg4 -q:v 4 "${closed[@]}" -flags +qpel+cgop ;;
    msmpeg4v3) file=$cost_dir/video60_${size}_msmpeg4v3.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v msmpeg4 -q:v 4 -vtag MP43 ;;
    h263) file=$cost_dir/video60_${size}_h263.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v h263 -q:v 4 ;;
    mpeg1) file=$cost_dir/video60_${size}_mpeg1.mpg
      cost_make "$file" -f lavfi -i "$picture" -c:v mpeg1video -q:v 4 -bf 2 ;;
    mjpeg) file=$cost_dir/video60_${size}_mjpeg.avi
      cost_make "$file" -f lavfi -i "$picture" -c:v mjpeg -q:v 4 -pix_fmt yuvj420p ;;
    h264) file=$cost_dir/video60_${size}_h264.mp4
      cost_make "$file" -f lavfi -i "$picture" -c:v libx264 -preset medium -pix_fmt yuv420p ;;
    *) echo "unknown format $format" >&2; return 2 ;;
  esac
  echo "$file"
}

if [[ " $tables " == *" video "* ]]; then
  echo
  header "video alone"
  for format in $formats; do
    for size in $sizes; do
      # The baseline H.263 encoder takes the standard sizes only.
      [ "$format" = h263 ] && case $size in 320x240) size=352x288 ;; 640x480) size=704x576 ;; esac
      compare "$format $size" "$(video_file "$format" "$size")"
    done
  done
fi
if [ -s "$failures" ]; then
  echo
  sort "$failures" | uniq -c
fi
