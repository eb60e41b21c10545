#!/usr/bin/env bash
# End to end: an ADTS ".aac" file and an m4a play through the whole program into the null
# sound device, each to its end with no error, and the recording holds every sample of
# ffmpeg's decode: all of it from the m4a (its edit list drops the encoder's first frame, as
# the decoder does), all but the first 1024 samples per channel from the ADTS stream, which
# has no edit list. A short recording means frames at the end were lost.
#   aac_playfile.sh PLAYFILE MEDIA_FOLDER WORK_FOLDER
set -euo pipefail
playfile=$1 media=$2 work=$3
mkdir -p "$work"
raw="$work/aac-$$.raw"
trap 'rm -f "$raw"' EXIT
frame_bytes=$((1024 * 2 * 2))   # one frame of 16-bit stereo
# FILE LAG_BYTES: the reference is ffmpeg's 16-bit stereo decode beside the file.
check() {
  local file=$media/$1 lag=$2
  report=$(timeout 120 "$playfile" --fast --out "$raw" "$file")
  echo "$report"
  grep -q "errors 0" <<<"$report" || { echo "$1: playfile reported errors" >&2; exit 1; }
  local got want
  got=$(stat -c %s "$raw")
  want=$(($(stat -c %s "$file.s16") - lag))
  if [ "$got" -ne "$want" ]; then
    echo "$1: recorded $got bytes, expected $want" >&2
    exit 1
  fi
}
check pns0_44100_2.aac "$frame_bytes"
check pns0_44100_2.m4a 0
