#!/bin/bash
# Writes small media files of the formats the probe expressions recognise into folder $1:
# tiny, deterministic ffmpeg outputs plus transport streams with 192- and 204-byte packets.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
audio=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.2")
video=(-f lavfi -i "testsrc=size=32x32:rate=25:duration=0.2")
det=(-bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# One ffmpeg run per source writes all its files (starting ffmpeg costs more than these).
ff "${audio[@]}" "${det[@]}" "$out/tone.wav" "${det[@]}" "$out/tone.aiff" \
  "${det[@]}" -c:a flac "$out/tone.ogg"
ff "${video[@]}" "${det[@]}" -c:v mpeg4 "$out/clip.avi" "${det[@]}" -c:v mpeg4 "$out/clip.mp4" \
  "${det[@]}" -c:v mpeg4 "$out/clip.mov" "${det[@]}" -c:v mpeg4 "$out/clip.mkv" \
  "${det[@]}" -c:v mpeg2video "$out/clip.ts" "${det[@]}" -c:v mpeg1video -f mpeg "$out/clip.mpg" \
  "${det[@]}" -c:v mpeg1video -f mpeg1video "$out/clip.m1v" "${det[@]}" -c:v wmv2 "$out/clip.asf" \
  "${det[@]}" -frames:v 1 "$out/frame.png" "${det[@]}" -frames:v 1 "$out/frame.jpg"

# The same packets followed by 4 and by 16 bytes each.
python3 - "$out/clip.ts" "$out/clip192.ts" "$out/clip204.ts" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188)]
open(sys.argv[2], "wb").write(b"".join(p + b"\0\0\0\0" for p in packets))
open(sys.argv[3], "wb").write(b"".join(p + b"\xff" * 16 for p in packets))
PY
