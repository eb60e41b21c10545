#!/bin/bash
# Writes the AVI reader's test media into folder $1: 8-second 160x120 files with video and
# pink noise through four codec pairs (the one with PCM cut to 4 s to stay under 1 MB), and
# raw.avi, four frames of raw 320x240 BGR video (230400 bytes each, more than seven of the
# reader's 32 KiB blocks) with PCM.
# NAME.packets holds ffprobe's packet list (stream, dts time, size, flags, CRC32); NAME.pcm
# the PCM track's bytes as ffmpeg copies them out.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc=size=160x120:rate=25:duration=8
     -f lavfi -i anoisesrc=d=8:c=pink:r=44100:a=0.5)
det=(-bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# NAME ARGS...: the sources through the given encoders into an AVI file.
avi() {
  local name=$1
  shift
  ff "${src[@]}" "${det[@]}" "$@" -f avi "$out/$name.avi"
  ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 \
    -show_entries packet=stream_index,dts_time,size,flags,data_hash "$out/$name.avi" > "$out/$name.packets"
}

avi divx -c:v mpeg4 -vtag DIVX -c:a libmp3lame
avi msmpeg4 -c:v msmpeg4 -c:a adpcm_ms
avi mjpeg -c:v mjpeg -c:a pcm_s16le -t 4
avi x264 -c:v libx264 -pix_fmt yuv420p -c:a ac3
avi raw -c:v rawvideo -pix_fmt bgr24 -s 320x240 -c:a pcm_s16le -t 0.16
ff -i "$out/mjpeg.avi" -map 0:1 -c copy -f data "$out/mjpeg.pcm"
