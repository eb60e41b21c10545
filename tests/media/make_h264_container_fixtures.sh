#!/bin/bash
# Writes one CAVLC stream with B pictures (libx264, single-threaded) into folder $1 as clip.264
# (Annex B), clip.mp4 (avcC, length-prefixed), clip.mkv and clip.avi (Annex B), with
# clip.framemd5, ffmpeg's per-frame md5 of its decoded pictures in output order, and
# clip.count, the number of pictures ffprobe counts; crop.264 and crop.mp4, a 170x134 stream
# (cropped from 176x144) with crop.framemd5; gap.mkv, a stream whose times jump 1.2 s ahead
# after its sixth picture, with B pictures on both sides of the jump, and gap.framemd5.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Starting ffmpeg costs more than these small streams, so one run encodes both (each source ends
# after the pictures its output takes: an endless one would keep ffmpeg decoding and dropping
# its pictures beside the other input), one copies them into the other containers and one
# decodes both.
ff -f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,trim=end_frame=20" \
   -f lavfi -i "testsrc2=size=170x134:rate=25,noise=alls=10:allf=t,trim=end_frame=8" \
   -map 0:v -frames:v 20 -threads 1 -c:v libx264 -profile:v main -bf 2 -x264-params cabac=0 "$out/clip.mkv" \
   -map 1:v -frames:v 8 -threads 1 -c:v libx264 -profile:v high -bf 1 -x264-params cabac=0 "$out/crop.mp4"
ff -i "$out/clip.mkv" -i "$out/crop.mp4" \
   -map 0:v -c copy -f h264 "$out/clip.264" \
   -map 0:v -c copy "$out/clip.mp4" \
   -map 0:v -c copy -bsf:v h264_mp4toannexb "$out/clip.avi" \
   -map 1:v -c copy -f h264 "$out/crop.264"
ff -threads 1 -flags unaligned -i "$out/clip.264" -threads 1 -flags unaligned -i "$out/crop.264" \
   -map 0:v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$out/clip.framemd5" \
   -map 1:v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$out/crop.framemd5"
ffprobe -v error -threads 1 -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$out/clip.264" > "$out/clip.count"
ff -f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t,setpts='PTS+if(gte(N,6),30,0)'" \
   -frames:v 20 -threads 1 -fps_mode passthrough -c:v libx264 -profile:v main -bf 3 \
   -x264-params cabac=0:b-pyramid=normal "$out/gap.mkv"
ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -flags unaligned -i "$out/gap.mkv" \
  -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - > "$out/gap.framemd5"
