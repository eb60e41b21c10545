#!/bin/bash
# Writes media whose playback must end on its own into folder $1:
# - short.ogg (0.3 s of Vorbis at 44.1 kHz) and short.spx (0.5 s of Speex at 8 kHz): their
#   whole sound is less than one buffer of the sound output;
# - gov.m4v, two seconds of raw MPEG-4 video (25 pictures a second, a group of VOPs every 12
#   pictures), and gov_jump.m4v, the same whose second group's time code reads FF FF FF
#   (31 hours and more ahead of the first);
# - rate68.mka, 1.5 s of Vorbis in Matroska whose identification header says 68 Hz where the
#   track says 44100 Hz; leap.mka, the same undamaged but for its tenth block, whose time says
#   32.767 s after its cluster's start (the segment lasts 1.5 s);
# - granule40.ogg, 3 s of Vorbis whose second audio page carries the granule position 2^40
#   (its page checksum made right again, so the page is read).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-fflags +bitexact -flags +bitexact)

ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.3" -c:a libvorbis "${det[@]}" \
  -f ogg "$out/short.ogg"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" -c:a libspeex "${det[@]}" \
  -f ogg "$out/short.spx"
ff -f lavfi -i "testsrc=size=128x96:rate=25:duration=2" -c:v mpeg4 -g 12 -bf 0 -threads 1 \
  "${det[@]}" -f m4v "$out/gov.m4v"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1.5" -c:a libvorbis "${det[@]}" \
  -f matroska "$out/vorbis.mka"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" -c:a libvorbis "${det[@]}" \
  -f ogg "$out/vorbis.ogg"

python3 - "$out" <<'EOF'
import struct, sys
out = sys.argv[1]

def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc

def ogg_pages(data):
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        yield at, size
        at += size

# The second group of VOPs starts 31 hours and more after the first.
data = bytearray(open(out + "/gov.m4v", "rb").read())
groups = [i for i in range(len(data) - 3) if data[i:i + 4] == b"\x00\x00\x01\xb3"]
assert len(groups) >= 2, groups
data[groups[1] + 4:groups[1] + 7] = b"\xff\xff\xff"
open(out + "/gov_jump.m4v", "wb").write(data)

# The identification header's rate (after "\x01vorbis", the version and the channels).
original = open(out + "/vorbis.mka", "rb").read()
data = bytearray(original)
at = data.find(b"\x01vorbis")
assert at > 0 and struct.unpack_from("<I", data, at + 12)[0] == 44100
struct.pack_into("<I", data, at + 12, 68)
open(out + "/rate68.mka", "wb").write(data)

# The blocks of the cluster: an element is its ID, its size (a variable-length number whose
# first byte tells its length) and its data; a SimpleBlock (A3) starts with its track number
# (one byte here) and its 16-bit time relative to the cluster.
def vint(at, keep_marker):
    first = data[at]
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    value = first if keep_marker else first & (0xFF >> length)
    for b in data[at + 1:at + length]:
        value = value << 8 | b
    return value, length

data = bytearray(original)
cluster = data.find(b"\x1f\x43\xb6\x75")
assert cluster > 0
size, n = vint(cluster + 4, False)
at, end, blocks = cluster + 4 + n, min(cluster + 4 + n + size, len(data)), []
while at < end:
    ident, n = vint(at, True)
    size, m = vint(at + n, False)
    if ident == 0xA3:
        blocks.append(at + n + m)
    at += n + m + size
assert len(blocks) > 10, blocks
struct.pack_into(">h", data, blocks[9] + 1, 32767)
open(out + "/leap.mka", "wb").write(data)

# Pages 0 and 1 hold the headers; page 2 is the first of sound, page 3 the second.
data = bytearray(open(out + "/vorbis.ogg", "rb").read())
pages = list(ogg_pages(data))
assert len(pages) >= 5, pages
at, size = pages[3]
struct.pack_into("<q", data, at + 6, 1 << 40)
struct.pack_into("<I", data, at + 22, 0)
struct.pack_into("<I", data, at + 22, ogg_crc(data[at:at + size]))
open(out + "/granule40.ogg", "wb").write(data)
EOF
rm "$out/vorbis.mka" "$out/vorbis.ogg"
