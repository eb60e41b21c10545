#!/bin/bash
# Writes the ASF network readers' test media into folder $1:
#  - s.asfs: 20 s of 160x120 WMV2 video and pink-noise WMA2 as a Windows Media server frames
#    it over HTTP (one header chunk, data chunks of one packet each, an end chunk);
#  - s.asf: the same bytes with the framing taken off (the chunks' payloads in order), the
#    plain ASF the file reader's packets are compared with.
set -euo pipefail
out=$1
mkdir -p "$out"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=160x120:rate=25:duration=20" \
  -f lavfi -i "anoisesrc=d=20:c=pink:r=44100:a=0.5:seed=7" \
  -c:v wmv2 -c:a wmav2 -f asf_stream "$out/s.asfs"

# A chunk: type (2 bytes), length L (2), 8 bytes of packet header, L - 8 bytes of payload.
python3 - "$out/s.asfs" "$out/s.asf" <<'PY'
import struct
import sys

data = open(sys.argv[1], "rb").read()
plain = bytearray()
at = 0
while at + 4 <= len(data):
    kind, length = struct.unpack_from("<HH", data, at)
    if kind in (0x4824, 0x4424):
        plain += data[at + 12:at + 4 + length]
    at += 4 + length
assert at == len(data), "framing does not cover the file"
open(sys.argv[2], "wb").write(plain)
PY
