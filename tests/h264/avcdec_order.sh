#!/bin/bash
# avcdec --order against ffprobe over the corpus: the decode indices of the pictures handed
# out, drain included, equal ffprobe's coded_picture_number lines in output order.
#   avcdec_order.sh AVCDEC CORPUS
set -euo pipefail
avcdec=$1
corpus=$2
status=0
for order in "$corpus"/*.order; do
  stream=${order%.order}.264
  if ! diff <("$avcdec" --order "$stream" | awk '{print $2}') <(sed 's/.*coded_picture_number=\([0-9]*\).*/\1/' "$order") >/dev/null; then
    echo "order differs: $(basename "$stream")"
    status=1
  fi
done
exit $status
