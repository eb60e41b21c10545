#!/usr/bin/env bash
# The Matroska reader node against ffprobe on the 1 GB file of matroska_1gb.sh (made by it
# when missing): the processor time of `readerdump` (every packet with the CRC32 of its
# bytes, through the reader base) is at most that of `ffprobe -show_packets -show_data_hash
# CRC32` on the same file in the same run; wall times are printed too.
#   bench/sources/matroska/matroska_reader_1gb.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
readerdump=$build/tests/sources/readerdump
[ -x "$readerdump" ] || { echo "build readerdump first: scripts/build.sh native readerdump" >&2; exit 2; }
mkv=$build/bench-media/matroska_1gb.mkv
[ -f "$mkv" ] || "$root/bench/sources/matroska/matroska_1gb.sh" "$build" >/dev/null || true
[ -f "$mkv" ] || { echo "no $mkv" >&2; exit 2; }

# "user+system wall" seconds of a command, its output thrown away.
seconds() {
  local TIMEFORMAT='%U %S %R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' <<<"$t"
}

read -r dump_cpu dump_wall < <(seconds "$readerdump" --class MATR "$mkv")
read -r probe_cpu probe_wall < <(seconds ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 \
  -show_entries packet=stream_index,pts,size,flags,data_hash "$mkv")
echo "readerdump: $dump_cpu s processor, $dump_wall s wall; ffprobe: $probe_cpu s processor," \
  "$probe_wall s wall ($(( $(stat -c %s "$mkv") >> 20 )) MiB)"
awk -v a="$dump_cpu" -v b="$probe_cpu" 'BEGIN { exit (a <= b ? 0 : 1) }'
