#!/bin/bash
# Writes the CABAC streams into folder $1: small Annex B streams from libx264 with CABAC
# (testsrc2 with temporal noise, single-threaded so every run makes the same bytes), and for
# each NAME.264 its NAME.framemd5, ffmpeg's per-frame md5 of the decoded pictures without the
# loop filter, and NAME.plain.framemd5 with it, in output order.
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

# Intra pictures: every mb_type of I slices, the 8x8 transform, matrices, slices, odd sizes.
encode intra_main 176x144 10 -profile:v main -x264-params keyint=1
encode intra_high 176x144 10 -profile:v high -x264-params keyint=1:8x8dct=1
encode intra_high_cqm 176x144 10 -profile:v high -x264-params keyint=1:8x8dct=1:cqm=jvt
encode intra_slices 176x144 10 -profile:v main -x264-params keyint=1:slices=4:constrained-intra=1
encode intra_low_qp 176x144 6 -profile:v high -qp 4 -x264-params keyint=1:8x8dct=1
encode intra_318x238 318x238 6 -profile:v high -x264-params keyint=1
encode intra_16x16 16x16 10 -profile:v high -x264-params keyint=1
# P pictures: skips, every partition, several references, the 8x8 transform.
encode p_main 176x144 15 -profile:v main -bf 0
encode p_ref4 176x144 15 -profile:v main -bf 0 -x264-params ref=4
encode p_partitions 176x144 12 -profile:v main -bf 0 -x264-params partitions=all:8x8dct=0
encode p_high 176x144 12 -profile:v high -bf 0 -x264-params partitions=all:cqm=jvt
# B pictures: skips and direct macroblocks (spatial and temporal), B_8x8 with direct
# sub-macroblocks, bi-prediction, pyramids.
encode b_main 176x144 15 -profile:v main -bf 3
encode b_temporal 176x144 15 -profile:v main -bf 3 -x264-params direct=temporal
encode b_high 176x144 12 -profile:v high -bf 2 -x264-params partitions=all:ref=3
encode b_weightp 176x144 15 -profile:v main -bf 2 -x264-params weightp=2:ref=4
# Lossless: transform bypass with the intra residual DPCM, I and P pictures; its source.
encode lossless 176x144 8 -qp 0 -x264-params keyint=4
batch_in+=(-f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,trim=end_frame=8")
batch_out+=(-map "$batch_n:v" -frames:v 8 -pix_fmt yuv420p -f rawvideo "$out/lossless.yuv")
run_batch

# Every stream's framemd5 without and with the loop filter, in one ffmpeg run.
decode_twice "" "$out"/*.264
