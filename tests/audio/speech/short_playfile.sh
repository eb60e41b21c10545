#!/usr/bin/env bash
# End to end: a short AMR file whose whole data is one packet plays through the whole program
# to its end, several times over (the reader thread may see the input's end before or after
# the first parse), and the device gets opencore's whole decode at the system volume (the
# first 0.2 s, which hold the output's fade-in, not compared).
#   short_playfile.sh PLAYFILE FILE.amr FILE.direct WORK_FOLDER
set -euo pipefail
playfile=$1 media=$2 direct=$3 work=$4
mkdir -p "$work"
raw="$work/short-$$.raw"
trap 'rm -f "$raw"' EXIT
faded=$((8000 * 2 / 5))
for run in 1 2 3 4; do
  report=$(timeout 60 "$playfile" --fast --sysvol --out "$raw" "$media") || {
    echo "$report"; echo "run $run: playfile did not play the file to its end" >&2; exit 1; }
  grep -q "errors 0" <<<"$report" || { echo "$report"; echo "run $run: errors" >&2; exit 1; }
  cmp <(tail -c +$((faded + 1)) "$raw") <(tail -c +$((faded + 1)) "$direct") || {
    echo "run $run: recorded $(stat -c %s "$raw") bytes, not the decode" >&2; exit 1; }
done
