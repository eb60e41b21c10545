#!/bin/bash
# Writes the MPEG-4 part 2 macroblock-layer test media into folder $1: twelve CIF frames of
# testsrc2 per stream, each with ffmpeg's decode as planar 4:2:0 (NAME.yuv):
#   packets   -bf 0 (video packets with resync markers every few rows)
#   bframes   -bf 2, closed GOP (B pictures, skipped macroblocks that carry no bits)
#   acpred    -flags +aic at q 9 (intra AC prediction across quantisers)
#   mpegquant -mpeg_quant 1 (MPEG-type dequantisation)
#   smallpackets -ps 1000 (many packets: vector prediction at packet boundaries)
#   xvid      libxvid (its own B pictures and AC prediction)
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }
src=(-f lavfi -i "testsrc2=size=352x288:rate=25" -frames:v 12)
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 0 "$out/packets.avi"
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 2 -flags +cgop -sc_threshold 1000000000 "$out/bframes.avi"
ff "${src[@]}" -c:v mpeg4 -q:v 9 -bf 0 -g 6 -flags +aic "$out/acpred.avi"
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 0 -mpeg_quant 1 "$out/mpegquant.avi"
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 0 -ps 1000 "$out/smallpackets.avi"
ff "${src[@]}" -c:v libxvid -q:v 4 "$out/xvid.avi"
for name in packets bframes acpred mpegquant smallpackets xvid; do
    ff -i "$out/$name.avi" -f rawvideo -pix_fmt yuv420p "$out/$name.yuv"
done
