#!/usr/bin/env bash
# The player's processor cost against ffmpeg's on the same file: `playfile --fast` on a
# ten-minute 44.1 kHz WAV (made once into the build folder) uses at most twice the processor
# time of `ffmpeg -i x.wav -f s16le -y /dev/null` in the same run; the processor time over two
# seconds paused is printed too (both player threads sleep then).
#   bench/playfile_cpu.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
playfile=$build/tests/sources/playfile
[ -x "$playfile" ] || { echo "build playfile first: scripts/build.sh native playfile" >&2; exit 2; }
. "$root/bench/tone_10min.sh"

# User plus system seconds of a command.
cpu_seconds() {
  local TIMEFORMAT='%U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

player=$(cpu_seconds "$playfile" --fast --sysvol "$wav")
ffmpeg_cpu=$(cpu_seconds ffmpeg -nostdin -loglevel error -i "$wav" -f s16le -y /dev/null)
ratio=$(awk -v a="$player" -v b="$ffmpeg_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "playfile --fast: $player s processor; ffmpeg: $ffmpeg_cpu s; ratio $ratio (at most 2)"
"$playfile" --fast --sysvol --pause 2000 "$wav" | grep paused | sed 's/^ */playfile /'
awk -v r="$ratio" 'BEGIN { exit (r <= 2 ? 0 : 1) }'
