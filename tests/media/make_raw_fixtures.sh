#!/bin/bash
# Writes the raw audio and picture readers' test media into folder $1: a 30 s 128 kbit/s MP3
# whose ID3v2.3 tag (title T, artist A) is padded to exactly 4096 bytes, with an ID3v1 tag at
# its end; a 10 s ADTS AAC file and a copy with an ID3v1 tag appended; one 640x480 test picture
# as PNG, JPEG and TIFF.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 -c:a libmp3lame -b:a 128k \
  -id3v2_version 3 -write_id3v1 1 -metadata title=T -metadata artist=A "$out/lame.mp3"
python3 - "$out/lame.mp3" "$out/t.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
assert data[:3] == b"ID3"
s = data[6:10]
size = 10 + (s[0] << 21 | s[1] << 14 | s[2] << 7 | s[3])
assert size <= 4096
body = 4096 - 10
synchsafe = bytes([(body >> 21) & 127, (body >> 14) & 127, (body >> 7) & 127, body & 127])
open(sys.argv[2], "wb").write(data[:6] + synchsafe + data[10:size] + bytes(4096 - size) + data[size:])
PY
rm "$out/lame.mp3"

ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:a aac -f adts "$out/t.aac"
python3 - "$out/t.aac" "$out/t_v1.aac" <<'PY'
import sys
tag = b"TAG" + b"Tail".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + bytes(30) + b"2003" + bytes(30) + b"\xff"
assert len(tag) == 128
open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read() + tag)
PY

ff -f lavfi -i testsrc=size=640x480 -frames:v 1 "$out/x.png" -frames:v 1 -c:v mjpeg "$out/x.jpg" \
  -frames:v 1 -c:v tiff "$out/x.tif"
