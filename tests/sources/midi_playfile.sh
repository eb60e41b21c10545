#!/usr/bin/env bash
# End to end: a MIDI song plays through the whole program into the null sound device, to its
# end, and the program stops: no error, and 3 to 5 s of 16-bit stereo at 44100 Hz recorded
# (the song's last event is at 3 s; its notes ring out for a moment after it).
#   midi_playfile.sh SMFWRITE PLAYFILE WORK_FOLDER
set -euo pipefail
smfwrite=$1 playfile=$2 work=$3
mkdir -p "$work"
song="$work/song-$$.mid" raw="$work/song-$$.raw"
trap 'rm -f "$song" "$raw"' EXIT
"$smfwrite" tempo "$song"
report=$(timeout 120 "$playfile" --fast --out "$raw" "$song")
echo "$report"
grep -q "errors 0" <<<"$report" || { echo "playfile reported errors" >&2; exit 1; }
bytes=$(stat -c %s "$raw")
second=$((44100 * 4))
if [ "$bytes" -lt $((3 * second)) ] || [ "$bytes" -gt $((5 * second)) ]; then
  echo "recorded $bytes bytes, expected 3 to 5 s" >&2
  exit 1
fi
