#!/bin/bash
# Writes the media-object wrapper's raw media into folder $1: pcm.s16, 1 s of a stereo sine at
# 22,050 Hz as 16-bit little-endian PCM, and testsrc.yuv, 25 frames of ffmpeg's test picture
# at 176x144 as planar 4:2:0.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" -ac 2 -f s16le "$out/pcm.s16"
ff -f lavfi -i "testsrc=size=176x144:rate=25" -frames:v 25 -f rawvideo -pix_fmt yuv420p "$out/testsrc.yuv"
