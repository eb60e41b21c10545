#!/bin/bash
# Writes seeds of fuzz_avc_headers whose slices the decoder reconstructs: two tiny CAVLC
# streams from libx264 (48x32, six pictures), one of P slices and one with B slices and
# temporal direct, as Annex B with the mode byte 0x80.
#   make_avc_inter_seeds.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
seed() {
  local name=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=48x32:rate=25,noise=alls=10:allf=t" -frames:v 6 -threads 1 \
    -c:v libx264 "$@" -f h264 - | { printf '\x80'; cat; } > "$out/$name"
}
seed inter_p_annexb -profile:v baseline -x264-params partitions=all
seed inter_b_annexb -profile:v main -bf 2 -x264-params cabac=0:direct=temporal:partitions=all
