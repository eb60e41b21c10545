#!/bin/bash
# Writes the H.264 matrix streams into folder $1: small Annex B streams from libx264 over its
# presets and the options that change the loop filter's input (offsets, references, weights,
# B pictures, GOP shapes, a larger picture), testsrc2 with temporal noise, single-threaded so
# every run makes the same bytes. For each NAME.264 its NAME.plain.framemd5 is ffmpeg's
# per-frame md5 of the decoded pictures with the loop filter, in output order.
set -euo pipefail
out=$1
mkdir -p "$out"
. "${0%/*}/h264_encode_batch.sh"
# encode NAME SIZE FRAMES [ffmpeg output options...]
encode() {
  local name=$1 size=$2 frames=$3
  shift 3
  encode_source "$name" "testsrc2=size=$size:rate=25,noise=alls=10:allf=t" "$frames" "$@"
}

for preset in ultrafast superfast veryfast faster fast medium slow slower veryslow; do
  encode "preset_$preset" 176x144 12 -preset "$preset"
done
# Slice offsets at both ends of their range.
encode deblock_m6_6 176x144 12 -profile:v high -x264-params deblock=-6,6
encode deblock_6_m6 176x144 12 -profile:v high -x264-params deblock=6,-6
encode deblock_6_m6_cavlc 176x144 12 -profile:v high -x264-params cabac=0:deblock=6,-6
# References, GOP shapes and weighted prediction.
encode ref16 176x144 20 -profile:v high -x264-params ref=16
encode ref16_cavlc 176x144 20 -profile:v high -x264-params cabac=0:ref=16
encode open_gop 176x144 20 -profile:v main -bf 2 -g 8 -x264-params open-gop=1
encode open_gop_cavlc 176x144 20 -profile:v main -bf 2 -g 8 -x264-params cabac=0:open-gop=1
for w in 0 1 2; do
  encode_source "weightp$w" "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,fade=in:0:16" 16 \
     -profile:v main -x264-params "cabac=1:weightp=$w:ref=3"
done
encode bf0 176x144 15 -profile:v high -bf 0 -x264-params cabac=1
encode bf3 176x144 15 -profile:v high -bf 3 -x264-params cabac=1:b-pyramid=normal
encode intra_refresh 176x144 20 -profile:v main -g 8 -x264-params cabac=1:intra-refresh=1
encode intra_refresh_cavlc 176x144 20 -profile:v main -g 8 -x264-params cabac=0:intra-refresh=1
# The CAVLC corpus settings with the loop filter run.
encode baseline 176x144 15 -profile:v baseline
encode main_bf3_cavlc 176x144 15 -profile:v main -bf 3 -x264-params cabac=0
encode direct_temporal_cavlc 176x144 15 -profile:v main -bf 3 -x264-params cabac=0:direct=temporal
encode slices4 176x144 12 -profile:v main -x264-params slices=4
encode slices4_cavlc 176x144 12 -profile:v main -x264-params cabac=0:slices=4
encode slice_max_1500 176x144 12 -profile:v high -x264-params slice-max-size=1500
encode high_cavlc 352x288 10 -profile:v high -x264-params cabac=0:8x8dct=1
encode cqm_jvt 176x144 12 -profile:v high -x264-params cqm=jvt
encode cqm_jvt_cavlc 176x144 12 -profile:v high -x264-params cabac=0:cqm=jvt
encode constrained_intra 176x144 12 -profile:v main -x264-params constrained-intra=1
encode keyint1 176x144 10 -profile:v high -x264-params keyint=1
encode lossless 176x144 10 -qp 0
encode main_bf3 176x144 10 -profile:v main -bf 3
# A larger picture at a broadcast rate.
encode size_848x480 848x480 8 -profile:v high -b:v 4M
encode size_1008x576 1008x576 5 -profile:v high -preset ultrafast
# Rewritten streams (h264_list_rewrite.py and h264_param_rewrite.py walk the headers with
# h264_syntax.py): every slice of a four-slice picture filters its inside edges only
# (disable_deblocking_filter_idc 2), with and without filter offsets and weighted P slices.
encode slices4_src 176x144 12 -profile:v main -bf 0 -x264-params cabac=0:slices=4
encode slices4_offsets_src 176x144 12 -profile:v main -bf 0 -x264-params cabac=0:slices=4:deblock=3,-2:weightp=2
# The JVT matrices moved from the PPS into the SPS; explicit weights in every B slice; Cr's
# quantiser offset apart from Cb's.
encode high_bf3_cqm_src 176x144 12 -profile:v high -bf 3 -x264-params cabac=0:ref=3:cqm=jvt:8x8dct=1
encode high_bf2_src 176x144 12 -profile:v high -bf 2 -x264-params cabac=0:8x8dct=1
run_batch
# The rewrites; their sources go.
for name in slices4 slices4_offsets; do
  python3 "$(dirname "$0")/h264_list_rewrite.py" slice-edges "$out/${name}_src.264" "$out/${name}_edges.264"
  rm "$out/${name}_src.264"
done
python3 "$(dirname "$0")/h264_param_rewrite.py" sps-matrix "$out/high_bf3_cqm_src.264" "$out/cqm_in_sps.264"
python3 "$(dirname "$0")/h264_param_rewrite.py" b-weights "$out/high_bf3_cqm_src.264" "$out/b_explicit_weights.264"
rm "$out/high_bf3_cqm_src.264"
python3 "$(dirname "$0")/h264_param_rewrite.py" cr-offset "$out/high_bf2_src.264" "$out/cr_qp_offset.264"
rm "$out/high_bf2_src.264"

# Six streams cut to their first 10 access units (a prefix of the bytes, so that pictures the
# last units refer ahead to never come): baseline, main CABAC with B pictures, high with 8x8
# transforms and the JVT matrices, filter offsets, lossless, four slices.
inputs=() outputs=() n=0
for name in baseline main_bf3 cqm_jvt deblock_m6_6 lossless slices4; do
  inputs+=(-i "$out/$name.264")
  outputs+=(-map "$n:v" -c copy -frames:v 10 -f h264 "$out/cut10_$name.264")
  n=$((n + 1))
done
ff "${inputs[@]}" "${outputs[@]}"

# One ffmpeg run decodes every stream (starting ffmpeg costs more than these decodes).
inputs=() outputs=() n=0
for f in "$out"/*.264; do
  inputs+=(-threads 1 -flags unaligned -i "$f")
  outputs+=(-map "$n:v" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "${f%.264}.plain.framemd5")
  n=$((n + 1))
done
ff "${inputs[@]}" "${outputs[@]}"
