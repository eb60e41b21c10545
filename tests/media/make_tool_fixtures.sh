#!/bin/bash
# Writes the media of the tool tests (videodump and readerdump as the program's class set runs
# them) into folder $1:
# - qpel.avi (ffmpeg's MPEG-4 with quarter-pel vectors and two B pictures), qpel_mv4.avi (the
#   same with four vectors in the macroblocks where the encoder finds them better) and
#   xvid_qpel.avi (libxvid with quarter-pel vectors), twelve QCIF frames each, and mp3.avi, 24
#   QCIF frames of MPEG-4 beside MP3 sound, into which ffmpeg's AVI writer puts an empty video
#   chunk; each with NAME.yuv, ffmpeg's single-threaded decode as planar 4:2:0; mp3.pts, the
#   frame times of mp3.avi (one line of milliseconds per frame; the B pictures of the
#   quarter-pel AVIs have none that ffprobe gets right, so those compare in display order);
# - one small file per container the program reads and ffmpeg writes, named c.EXT: avi, asf,
#   wma, mp4, mkv, mpg (program stream), ts, ogg, spx, flac, wav, aiff, mp3, aac (ADTS), wv,
#   264 (Annex B, with c.framemd5, ffmpeg's framemd5 of its pictures), m4v, mjpg (multipart
#   JPEG), png, jpg and tif.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
. "$here/video_fixture_tools.sh"

# One ffmpeg run writes every file from five finite sources: the containers' five pictures and
# 0.2 s of sound, the quarter-pel streams' twelve pictures, the MP3 AVI's 24 pictures and
# 0.96 s of sound.
v5=0 a5=1 v12=2 v24=3 a24=4
av=(-map "$v5:v" -map "$a5:a")
audio=(-map "$a5:a")
picture=(-map "$v5:v" -frames:v 1 -update 1)
ff -f lavfi -i "testsrc2=size=176x144:rate=25:duration=0.2" \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.2" \
   -f lavfi -i "testsrc2=size=176x144:rate=25:duration=0.48" \
   -f lavfi -i "testsrc2=size=176x144:rate=25:duration=0.96" \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.96" \
   -map "$v12:v" -threads 1 -c:v mpeg4 -q:v 4 -bf 2 -flags +qpel+bitexact -fflags +bitexact "$out/qpel.avi" \
   -map "$v12:v" -threads 1 -c:v mpeg4 -q:v 4 -bf 2 -flags +qpel+mv4+bitexact -fflags +bitexact \
   "$out/qpel_mv4.avi" \
   -map "$v12:v" -threads 1 -c:v libxvid -q:v 4 -flags +qpel+bitexact -fflags +bitexact "$out/xvid_qpel.avi" \
   -map "$v24:v" -map "$a24:a" -threads 1 -c:v mpeg4 -c:a libmp3lame -f avi "$out/mp3.avi" \
   "${av[@]}" -c:v mpeg4 -c:a libmp3lame "$out/c.avi" \
   "${av[@]}" -c:v wmv2 -c:a wmav2 "$out/c.asf" \
   "${audio[@]}" -c:a wmav2 -f asf "$out/c.wma" \
   "${av[@]}" -c:v mpeg4 -c:a aac "$out/c.mp4" \
   "${av[@]}" -c:v mpeg4 -c:a libvorbis "$out/c.mkv" \
   "${av[@]}" -c:v mpeg1video -c:a mp2 -f mpeg "$out/c.mpg" \
   "${av[@]}" -c:v mpeg1video -c:a mp2 -f mpegts "$out/c.ts" \
   "${audio[@]}" -c:a libvorbis "$out/c.ogg" \
   "${audio[@]}" -c:a libspeex -ar 16000 -ac 1 -f ogg "$out/c.spx" \
   "${audio[@]}" -c:a flac "$out/c.flac" \
   "${audio[@]}" -c:a pcm_s16le "$out/c.wav" \
   "${audio[@]}" -c:a pcm_s16be "$out/c.aiff" \
   "${audio[@]}" -c:a libmp3lame "$out/c.mp3" \
   "${audio[@]}" -c:a aac -f adts "$out/c.aac" \
   "${audio[@]}" -c:a wavpack "$out/c.wv" \
   -map "$v5:v" -threads 1 -c:v libx264 -x264-params cabac=0 -bf 1 -f h264 "$out/c.264" \
   -map "$v5:v" -c:v mpeg4 -f m4v "$out/c.m4v" \
   -map "$v5:v" -c:v mjpeg -pix_fmt yuvj420p -f mpjpeg "$out/c.mjpg" \
   "${picture[@]}" "$out/c.png" \
   "${picture[@]}" -pix_fmt yuvj420p "$out/c.jpg" \
   "${picture[@]}" "$out/c.tif"

# The MP3 AVI's empty video chunk: its header counts it, ffmpeg's reader passes it over.
chunks=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$out/mp3.avi")
packets=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$out/mp3.avi" | wc -l)
if [ "$chunks" -le "$packets" ]; then
  echo "mp3.avi: no empty video chunk ($chunks chunks, $packets packets)" >&2
  exit 1
fi

ff -threads 1 -i "$out/qpel.avi" -threads 1 -i "$out/xvid_qpel.avi" -threads 1 -i "$out/mp3.avi" \
   -threads 1 -i "$out/c.264" -threads 1 -i "$out/qpel_mv4.avi" \
   -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/qpel.yuv" \
   -map 1:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/xvid_qpel.yuv" \
   -map 2:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/mp3.yuv" \
   -map 3:v -fps_mode passthrough -pix_fmt yuv420p "${exact[@]}" -f framemd5 "$out/c.framemd5" \
   -map 4:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/qpel_mv4.yuv"
frame_times "$out/mp3.avi" > "$out/mp3.pts"
