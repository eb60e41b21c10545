#!/bin/bash
# Writes the H.264 corpus into folder $1: small Annex B streams from libx264 (testsrc2 with
# temporal noise, single-threaded so every run makes the same bytes), and for each stream
# - NAME.264, the stream;
# - NAME.trace, ffmpeg's trace_headers log of it (its bit-level view of every header);
# - NAME.order, ffprobe's "frame|coded_picture_number=N" lines in output order.
# The refused streams (refuse_*.264) come without the two references.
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

references() {
  local name=$1
  ffmpeg -nostdin -hide_banner -loglevel info -i "$out/$name.264" -c copy -bsf:v trace_headers \
    -f null - 2> "$out/$name.trace"
  ffprobe -v error -threads 1 -show_entries frame=coded_picture_number -of compact \
    "$out/$name.264" | grep '^frame|' > "$out/$name.order"
}

encode baseline 176x144 30 -profile:v baseline
encode main_bf3 176x144 30 -profile:v main -bf 3
encode main_bf3_320x240 320x240 30 -profile:v main -bf 3
encode direct_temporal 176x144 30 -profile:v main -bf 3 -x264-params direct=temporal
encode ref16 176x144 30 -profile:v high -x264-params ref=16
encode slices4 176x144 20 -profile:v main -x264-params slices=4
encode high 352x288 20 -profile:v high
encode cqm_jvt 176x144 20 -profile:v high -x264-params cqm=jvt
encode lossless 176x144 20 -qp 0
encode open_gop 176x144 30 -profile:v main -bf 2 -g 10 -x264-params open-gop=1
encode intra_refresh 176x144 30 -profile:v main -g 10 -x264-params intra-refresh=1
# A fade with weighted prediction: weightp duplicates a reference with other weights.
encode_source fade_weightp "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,fade=in:0:30" 30 \
   -profile:v main -x264-params weightp=2:ref=4
# Sizes: the smallest, cropped odd sizes, two geometries of one plane size, the widest accepted.
encode size_16x16 16x16 20 -profile:v main
encode size_200x100 200x100 20 -profile:v high
encode size_256x512 256x512 10 -profile:v main -preset veryfast
encode size_320x416 320x416 10 -profile:v main -preset veryfast
encode size_1008x576 1008x576 5 -profile:v high -preset ultrafast
# VUI: a table aspect ratio, full range, BT.709 matrix, NAL HRD with its delay lengths and
# pic_struct (picture-timing SEI on every picture); an aspect ratio outside the table.
encode_source vui_hrd "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,setsar=40/33" 10 \
   -profile:v main -bf 2 \
   -x264-params fullrange=on:colormatrix=bt709:nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800:pic-struct=1
encode_source vui_extended_sar "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,setsar=7/5" 10 \
   -profile:v high

# Intra-only CAVLC streams for the pixel references (10 frames each): baseline without
# deblocking, with slices and constrained intra; lossless (transform bypass); High with the 8x8
# transform and the JVT matrices or a matrix file of our own; the smallest size, an odd size and a left crop.
encode intra_base 176x144 10 -profile:v baseline -x264-params keyint=1:no-deblock=1
encode intra_slices 176x144 10 -profile:v baseline -x264-params keyint=1:slices=4:constrained-intra=1
encode intra_lossless 176x144 10 -qp 0 -x264-params cabac=0:keyint=1
encode intra_high_cqm 176x144 10 -profile:v high -x264-params cabac=0:keyint=1:8x8dct=1:cqm=jvt
encode intra_cqmfile 176x144 10 -profile:v high \
  -x264-params "cabac=0:keyint=1:8x8dct=1:cqmfile=$(dirname "$0")/h264_cqm.txt"
encode intra_16x16 16x16 10 -profile:v high -x264-params cabac=0:keyint=1
encode intra_318x238 318x238 10 -profile:v high -x264-params cabac=0:keyint=1
encode intra_crop 176x144 10 -profile:v baseline -x264-params keyint=1:crop-rect=6,2,4,0
# Intra macroblocks beside inter ones: constrained intra prediction in P pictures, and lossless
# P pictures (intra DPCM next to inter bypass blocks).
encode intra_p_constrained 176x144 12 -profile:v baseline -x264-params constrained-intra=1
encode intra_p_lossless 176x144 10 -qp 0 -x264-params cabac=0
encode intra_deblock 176x144 10 -profile:v high -x264-params cabac=0:keyint=1:8x8dct=1:deblock=3,-3
# Streams the decoder refuses at their parameter sets.
encode refuse_1920x1080 1920x1080 1 -preset ultrafast -crf 51
encode refuse_interlaced 176x144 4 -x264-params interlaced=1
encode refuse_yuv422p 176x144 4 -pix_fmt yuv422p
encode refuse_gray 176x144 4 -pix_fmt gray
encode refuse_yuv420p10le 176x144 4 -pix_fmt yuv420p10le
# The lossless stream's source pictures.
batch_in+=(-f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,trim=end_frame=10")
batch_out+=(-map "$batch_n:v" -frames:v 10 -pix_fmt yuv420p -f rawvideo "$out/intra_lossless.yuv")
run_batch

for f in "$out"/*.264; do
  name=$(basename "$f" .264)
  [[ $name == refuse_* ]] || references "$name"
done

# intra_cr_offset: intra_318x238 with second_chroma_qp_index_offset set to 4 in its PPS (x264
# always writes the Cb offset there too), so that the Cr planes take their own QP (the NAL
# unit, escaping and bit helpers of h264_syntax.py).
python3 -B - "$(dirname "$0")" "$out/intra_318x238.264" "$out/intra_cr_offset.264" <<'PYTHON'
import sys

sys.path.insert(0, sys.argv[1])
from h264_syntax import Bits, escape, finish, se_bits, unescape, units

def rewrite_pps(rbsp):
    r = Bits(rbsp)
    r.ue(); r.ue(); r.u(1); r.u(1)
    assert r.ue() == 0, "slice groups"
    r.ue(); r.ue(); r.u(1); r.u(2); r.se(); r.se(); r.se(); r.u(1); r.u(1); r.u(1)
    r.u(1)  # transform_8x8_mode_flag
    assert r.u(1) == 0, "PPS scaling matrix"
    head = r.bits[:r.pos]
    r.se()  # second_chroma_qp_index_offset
    stop = r.bits.rstrip("0")
    assert len(stop) - 1 == r.pos, "PPS ends after the second offset"
    return finish(head + se_bits(4))

data = open(sys.argv[2], "rb").read()
out, last = bytearray(), 0
for start, end in units(data):
    if data[start] & 0x1F == 8:
        out += data[last:start + 1] + escape(rewrite_pps(unescape(data[start + 1:end])))
        last = end
out += data[last:]
open(sys.argv[3], "wb").write(bytes(out))
PYTHON
references intra_cr_offset

# NAME.framemd5 for the streams the decoder reconstructs: "index, size, md5" per picture in
# output order, from ffmpeg's framemd5 with the loop filter skipped; NAME.plain.framemd5 with
# it. One ffmpeg run makes them all, and the three fields are cut out of its files afterwards.
decode_twice .full "$out"/intra_*.264
for f in "$out"/*.framemd5.full; do
  grep -v '^#' "$f" | awk -F', *' '{print NR-1 ", " $5 ", " $6}' > "${f%.full}"
  rm "$f"
done
