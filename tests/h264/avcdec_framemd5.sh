#!/bin/bash
# avcdec --framemd5 against ffmpeg's framemd5 (made without the loop filter) over a folder of
# streams: every picture's size and md5, in output order, equal ffmpeg's; the first differing
# frame of each stream is named.
#   avcdec_framemd5.sh AVCDEC FOLDER [FRAMES]
# With FRAMES only that many leading pictures are compared (the slow cross runs).
set -euo pipefail
avcdec=$1
folder=$2
frames=${3:-0}
status=0
fields() { grep -v '^#' | awk -F', *' '{print $5, $6}'; }
for ref in "$folder"/*.framemd5; do
  stream=${ref%.framemd5}.264
  ours=$("$avcdec" --framemd5 "$stream" | fields)
  want=$(fields < "$ref")
  if [ "$frames" -gt 0 ]; then
    ours=$(head -n "$frames" <<< "$ours")
    want=$(head -n "$frames" <<< "$want")
  fi
  if [ "$ours" != "$want" ]; then
    first=$(diff <(echo "$ours") <(echo "$want") | head -n 1)
    echo "framemd5 differs: $(basename "$stream") ($first)"
    status=1
  fi
done
exit $status
