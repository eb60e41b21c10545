#!/bin/bash
# Writes songs with embedded cover pictures into folder $1, for the player's cover tests:
# - cover.jpg, a 96x64 testsrc2 picture (4:2:0, -q:v 4), and cover.png, the same in rgb24;
#   NAME.yuv is ffmpeg's decode of NAME (yuvj420p for the JPEG, rgb24 for the PNG);
# - tone.mp3, three seconds of a 440 Hz tone (MPEG-1 layer III, 44.1 kHz stereo), no tags;
# - jpeg.mp3 and png.mp3, the tone with the picture as its ID3v2.3 APIC "Cover (front)";
# - jpeg.m4a, the tone in AAC (stereo) with the JPEG as the covr item; cmov.m4a, the same with
#   its movie header zlib-compressed by mp4_cmov.py (no ffmpeg muxer writes one), which
#   ffmpeg must read back with the same cover;
# - jpeg.mka, the tone with the JPEG attached ("image/jpeg");
# - folder/tone.mp3 beside folder/folder.jpg (the JPEG), a song without a tag whose cover is
#   the picture file in its folder.
set -euo pipefail
out=$1
mkdir -p "$out/folder"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)

ff -f lavfi -i testsrc2=size=96x64 -frames:v 1 -threads 1 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p \
  "${exact[@]}" -f image2 "$out/cover.jpg" \
  -frames:v 1 -c:v png -pix_fmt rgb24 -f image2 "$out/cover.png"
ff -threads 1 -i "$out/cover.jpg" -f rawvideo -pix_fmt yuvj420p "$out/cover.jpg.yuv" \
  -i "$out/cover.png" -map 1 -f rawvideo -pix_fmt rgb24 "$out/cover.png.yuv"

ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -ac 2 -threads 1 \
  -c:a libmp3lame -b:a 64k "${exact[@]}" -write_xing 0 -id3v2_version 0 "$out/tone.mp3" \
  -ac 2 -c:a aac -b:a 64k "${exact[@]}" "$out/tone.m4a"
cover=(-map 0 -map 1 -c copy "${exact[@]}")
ff -i "$out/tone.mp3" -i "$out/cover.jpg" "${cover[@]}" -id3v2_version 3 \
  -metadata:s:v comment="Cover (front)" "$out/jpeg.mp3"
ff -i "$out/tone.mp3" -i "$out/cover.png" "${cover[@]}" -id3v2_version 3 \
  -metadata:s:v comment="Cover (front)" "$out/png.mp3"
ff -i "$out/tone.m4a" -i "$out/cover.jpg" "${cover[@]}" -disposition:v attached_pic "$out/jpeg.m4a"
python3 "$(dirname "$(readlink -f "$0")")/mp4_cmov.py" "$out/jpeg.m4a" "$out/cmov.m4a"
ff -i "$out/cmov.m4a" -map 0:v -c copy -f data "$out/cmov.cover"
cmp "$out/cmov.cover" "$out/cover.jpg"
rm "$out/cmov.cover"
ff -i "$out/tone.mp3" -map 0 -c copy "${exact[@]}" -attach "$out/cover.jpg" \
  -metadata:s:t mimetype=image/jpeg "$out/jpeg.mka"
cp "$out/tone.mp3" "$out/folder/tone.mp3"
cp "$out/cover.jpg" "$out/folder/folder.jpg"
rm "$out/tone.m4a"
