#!/usr/bin/env bash
# End to end: ".wma" files of ffmpeg's wmav2 and wmav1 encoders play through the whole program
# (the ASF reader under WMAF, then WMAD) into the null sound device, each to its end with no
# error, and the recording is as long as ffmpeg's decode: the decoder's first frame has no
# signal and is dropped, the last packet's frame comes out in its place. A short recording
# means frames were lost.
#   wma_playfile.sh PLAYFILE MEDIA_FOLDER WORK_FOLDER
set -euo pipefail
playfile=$1 media=$2 work=$3
mkdir -p "$work"
raw="$work/wma-$$.raw"
trap 'rm -f "$raw"' EXIT
# FILE: the reference is ffmpeg's 16-bit decode beside the file.
check() {
  local file=$media/$1.wma
  report=$(timeout 120 "$playfile" --fast --out "$raw" "$file")
  echo "$report"
  grep -q "errors 0" <<<"$report" || { echo "$1: playfile reported errors" >&2; exit 1; }
  local got want
  got=$(stat -c %s "$raw")
  want=$(stat -c %s "$media/$1.s16")
  if [ "$got" -ne "$want" ]; then
    echo "$1: recorded $got bytes, expected $want" >&2
    exit 1
  fi
}
check wmav2_44100_2_128k
check wmav1_44100_2_128k
