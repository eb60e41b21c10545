#!/bin/bash
# Writes the CAVLC inter streams into folder $1: small Annex B streams from libx264 with CAVLC
# (testsrc2 with temporal noise, single-threaded so every run makes the same bytes), and for
# each NAME.264 its NAME.framemd5, ffmpeg's per-frame md5 of the decoded pictures without the
# loop filter, and NAME.plain.framemd5 with it, in output order.
set -euo pipefail
out=$1
mkdir -p "$out"
. "${0%/*}/h264_encode_batch.sh"
# encode NAME FRAMES FILTER [ffmpeg output options...]
encode() {
  local name=$1 frames=$2 filter=$3
  shift 3
  encode_source "$name" "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t$filter" "$frames" "$@"
}

encode baseline 15 "" -profile:v baseline
encode baseline_slices4 12 "" -profile:v baseline -x264-params slices=4
encode baseline_ref5 15 "" -profile:v baseline -x264-params ref=5
encode baseline_partitions 12 "" -profile:v baseline -x264-params partitions=all
encode main_bf3 15 "" -profile:v main -bf 3 -x264-params cabac=0
encode main_temporal 15 "" -profile:v main -bf 3 -x264-params cabac=0:direct=temporal
encode main_partitions 12 "" -profile:v main -bf 2 -x264-params cabac=0:partitions=all:8x8dct=0
encode high_bf2 12 "" -profile:v high -bf 2 -x264-params cabac=0:partitions=all
encode high_cqm 10 "" -profile:v high -bf 2 -x264-params cabac=0:cqm=jvt:direct=temporal
# Slices cut by size (several per picture, of changing length); constrained intra prediction;
# a matrix file of our own with P and B pictures; a left crop.
encode baseline_slice_size 12 "" -profile:v baseline -x264-params slice-max-size=1500
encode baseline_constrained 12 "" -profile:v baseline -x264-params constrained-intra=1
encode high_cqmfile 10 "" -profile:v high -bf 2 \
  -x264-params "cabac=0:cqmfile=$(dirname "$0")/h264_cqm.txt"
encode baseline_crop 10 "" -profile:v baseline -x264-params crop-rect=6,2,4,0
# Intra refresh: no IDR after the first picture, a recovery-point SEI every ten pictures.
encode intra_refresh 30 "" -profile:v main -g 10 -x264-params cabac=0:intra-refresh=1
# Slices of at most 200 bytes: with the encoder's own SEI dropped every unit fits a one-byte
# length field.
encode slice_max_200 10 "" -profile:v main -x264-params cabac=0:slice-max-size=200
# Vectors far past the edges of the smallest picture; an odd size with its crop.
encode_size() {
  local name=$1 size=$2 frames=$3
  shift 3
  encode_source "$name" "testsrc2=size=$size:rate=25,noise=alls=10:allf=t" "$frames" "$@"
}
encode_size size_16x16 16x16 12 -profile:v main -bf 2 -x264-params cabac=0
encode_size size_318x238 318x238 8 -profile:v high -bf 2 -x264-params cabac=0
encode_size size_1008x576 1008x576 4 -profile:v high -bf 1 -preset veryfast -x264-params cabac=0
# A fade: weightp repeats a reference with other weights, and B pictures are weighted
# implicitly.
encode fade_weightp 15 ",fade=in:0:15" -profile:v main -bf 2 -x264-params cabac=0:weightp=2:ref=4

# Streams whose list 0 h264_list_rewrite.py (on h264_syntax.py) rewrote: list0_weighted, four
# references (that libx264 weights and repeats already) made [A, A, A, A, B] with a weight per entry;
# list0_swapped, four slices per picture where slices 2-4 of each P picture swap list 0's
# first two entries, and spatial-direct B pictures take those pictures as co-located ones.
encode ref4_main 12 "" -profile:v main -bf 0 -x264-params ref=4:cabac=0
encode slices4_direct 12 "" -profile:v main -bf 2 \
  -x264-params cabac=0:slices=4:ref=3:weightp=0:b-pyramid=none:direct=spatial
# mixed_slices: pictures of a P slice and a B slice (the second slice, from mid-row on, rewritten
# into skipped B macroblocks), taken as co-located pictures by the temporal-direct B pictures
# after them; eight references keep every picture a reference.
encode slices2_temporal 12 "" -profile:v main -bf 2 \
  -x264-params cabac=0:slice-max-mbs=50:ref=8:weightp=0:b-pyramid=none:direct=temporal
run_batch
python3 "$(dirname "$0")/h264_list_rewrite.py" weighted "$out/ref4_main.264" "$out/list0_weighted.264"
python3 "$(dirname "$0")/h264_list_rewrite.py" swap "$out/slices4_direct.264" "$out/list0_swapped.264"
python3 "$(dirname "$0")/h264_list_rewrite.py" mixed "$out/slices2_temporal.264" "$out/mixed_slices.264"

# One ffmpeg run decodes every stream (an input per decode, since the loop filter and frame
# skipping options belong to the input): without the loop filter, with it, and the B streams
# with the loop filter skipped on non-reference pictures only (NAME.nonref.framemd5) and with
# non-reference pictures not decoded (NAME.skipnonref.framemd5).
inputs=() outputs=() n=0
# decode STREAM OUTPUT [ffmpeg input options...]
decode() {
  local stream=$1 file=$2
  shift 2
  inputs+=(-threads 1 -flags unaligned "$@" -i "$stream")
  outputs+=(-map "$n:v" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$file")
  n=$((n + 1))
}
for f in "$out"/*.264; do
  decode "$f" "${f%.264}.framemd5" -skip_loop_filter all
  decode "$f" "${f%.264}.plain.framemd5"
done
for name in main_bf3 main_temporal high_bf2; do
  decode "$out/$name.264" "$out/$name.nonref.framemd5" -skip_loop_filter noref
  decode "$out/$name.264" "$out/$name.skipnonref.framemd5" -skip_frame noref
done
ff "${inputs[@]}" "${outputs[@]}"
