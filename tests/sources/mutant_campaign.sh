#!/usr/bin/env bash
# The full mutation campaign, for a developer to run for hours: COUNT damaged copies of each
# kind the player reads (tests/sources/mutant_playfile.py over the originals of
# tests/media/make_mutant_originals.sh) through the ASan+UBSan playfile in the fast mode, three
# at a time and at the lowest priority, so that it shares the machine. playfile is copied first,
# so that a rebuild during the campaign does not change the program it plays. A copy runs at
# most CAP seconds (300), long enough for the copies whose damaged header says they last
# minutes. Failed copies and their runs' output stay in OUT/work/failed; the counts per kind go
# to OUT/report.txt with the command that made them.
#
#   mutant_campaign.sh [COUNT] [SEED] [OUT]     (213 copies of each kind, seed 1,
#                                                build/mutant-campaign)
#
# Builds the asan configuration's playfile when it is missing or older than the sources
# (scripts/build.sh asan playfile). JOBS (3), BATCH (8) and CAP pass on to the harness.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
count=${1:-213}
seed=${2:-1}
out=${3:-$root/build/mutant-campaign}
nice -n 10 "$root/scripts/build.sh" asan -j4 playfile
mkdir -p "$out/bin"
cp "$root/build/asan/tests/sources/playfile" "$out/bin/playfile"
ln -sfn "$(readlink -f "$root/build/asan/tests/sources/melo.mbk")" "$out/bin/melo.mbk"
# The originals, made once per content into the shared fixture cache.
"$root/tests/media/cached-fixtures.sh" "$root/tests/media/make_mutant_originals.sh" \
  "$root/build/fixture-cache" "$out/originals"
rm -rf "$out/work"
exec nice -n 19 python3 "$root/tests/sources/mutant_playfile.py" "$out/bin/playfile" \
  "$out/originals" "$out/work" --count "$count" --seed "$seed" --jobs "${JOBS:-3}" \
  --batch "${BATCH:-8}" --cap "${CAP:-300}" --fast --report "$out/report.txt"
