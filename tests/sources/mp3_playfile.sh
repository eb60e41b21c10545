#!/usr/bin/env bash
# End to end: a VBR MP3 with a Xing header behind an ID3v2 tag plays through the whole program
# into the null sound device, to its end with no error; the duration the player reports and
# the length of the recording (16-bit stereo) lie within one frame of ffprobe's duration.
#   mp3_playfile.sh PLAYFILE MP3_MEDIA_FOLDER WORK_FOLDER
set -euo pipefail
playfile=$1 media=$2 work=$3
mkdir -p "$work"
raw="$work/mp3-$$.raw"
trap 'rm -f "$raw"' EXIT
file=$media/vbr_q4.mp3
head -c 3 "$file" | grep -q ID3 || { echo "$file has no ID3v2 tag" >&2; exit 1; }
read -r _ rate _ seconds < <(grep '^vbr_q4.mp3 ' "$media/probe.txt")
report=$(timeout 120 "$playfile" --fast --out "$raw" "$file")
echo "$report"
grep -q "errors 0" <<<"$report" || { echo "playfile reported errors" >&2; exit 1; }
media=$(grep -o 'media [0-9.]*' <<<"$report" | cut -d' ' -f2)
frames=$(( $(stat -c %s "$raw") / 4 ))
awk -v m="$media" -v n="$frames" -v s="$seconds" -v r="$rate" 'BEGIN {
  frame = 1152 / r
  if (m - s > frame || s - m > frame) { printf "duration %s s, ffprobe %s s\n", m, s; exit 1 }
  if (n / r - s > frame || s - n / r > frame) { printf "recorded %.4f s, ffprobe %s s\n", n / r, s; exit 1 }
}' >&2
