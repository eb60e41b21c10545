#!/usr/bin/env bash
# The Matroska parser against ffprobe on a 1 GB file: the processor time of `mkvdump` (every
# frame with the CRC32 of its bytes) is at most that of `ffprobe -show_packets
# -show_data_hash CRC32` on the same file in the same run; wall times are printed too. The
# file (50 minutes of 640x480 H.264 and AAC, copied from one encoded minute) is made once
# into the build folder.
#   bench/sources/matroska/matroska_1gb.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/native}
mkvdump=$build/tests/sources/mkvdump
[ -x "$mkvdump" ] || { echo "build mkvdump first: scripts/build.sh native mkvdump" >&2; exit 2; }

mkv=$build/bench-media/matroska_1gb.mkv
if [ ! -f "$mkv" ]; then
  mkdir -p "$(dirname "$mkv")"
  ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
  ff -f lavfi -i "testsrc2=size=640x480:rate=25:duration=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -c:v libx264 -preset ultrafast -qp 12 -g 50 -c:a aac "$mkv.minute.mkv"
  minute=$(stat -c %s "$mkv.minute.mkv")
  ff -stream_loop $(( (1 << 30) / minute )) -i "$mkv.minute.mkv" -c copy -f matroska "$mkv.part"
  rm "$mkv.minute.mkv"
  mv "$mkv.part" "$mkv"
fi

# "user+system wall" seconds of a command, its output thrown away.
seconds() {
  local TIMEFORMAT='%U %S %R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' <<<"$t"
}

read -r dump_cpu dump_wall < <(seconds "$mkvdump" "$mkv")
read -r probe_cpu probe_wall < <(seconds ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 \
  -show_entries packet=stream_index,pts,size,flags,data_hash "$mkv")
echo "mkvdump: $dump_cpu s processor, $dump_wall s wall; ffprobe: $probe_cpu s processor," \
  "$probe_wall s wall ($(( $(stat -c %s "$mkv") >> 20 )) MiB)"
awk -v a="$dump_cpu" -v b="$probe_cpu" 'BEGIN { exit (a <= b ? 0 : 1) }'
