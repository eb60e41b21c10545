#!/usr/bin/env bash
# The player's benchmark mode as a measuring tool: "BenchTime" of `playfile --bench` on a
# ten-minute 44.1 kHz WAV next to the wall time of `ffmpeg -i x.wav -f s16le -y /dev/null` on
# the same file in the same run. It reports; it does not judge.
#   bench/playfile_bench.sh [BUILD_FOLDER]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
playfile=$build/tests/sources/playfile
[ -x "$playfile" ] || { echo "build playfile first: scripts/build.sh native playfile" >&2; exit 2; }
. "$root/bench/tone_10min.sh"

bench=$("$playfile" --bench --sysvol "$wav" | sed -n 's/^ *BenchTime \([0-9.]*\) s$/\1/p')
[ -n "$bench" ] || { echo "playfile --bench printed no BenchTime" >&2; exit 1; }
start=$(date +%s.%N)
ffmpeg -nostdin -loglevel error -i "$wav" -f s16le -y /dev/null
ffmpeg_wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
echo "playfile --bench: BenchTime $bench s; ffmpeg decode: $ffmpeg_wall s (10 min of 44.1 kHz stereo)"
