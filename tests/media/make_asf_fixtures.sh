#!/bin/bash
# Writes the ASF reader's test media into folder $1, each 8 s of 160x120 video and pink noise:
#  - wmv2.wmv (WMV2 + WMA2), msmpeg4.wmv (MS-MPEG4 + WMA1), audio.wma (stereo WMA2 at
#    160 kbit/s, block align 928) and tags.wmv (title, author, copyright, comment, album and
#    two chapters, which ASF keeps as markers), streamed.wmv (3 s written to a pipe: a
#    broadcast file whose Data Object tells no size);
#  - spread_SPAN_PACKET_CHUNK.wma: audio.wma with its Audio Spread data patched, so that its
#    objects are scrambled as ffmpeg's reader undoes it;
#  - NAME.packets: ffprobe's packet list (stream, pts in ms, size, flags, CRC32) and
#    NAME.chapters its chapter starts in ms.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video=(-f lavfi -i "testsrc=size=160x120:rate=25:duration=8")
noise=(-f lavfi -i "anoisesrc=d=8:c=pink:r=44100:a=0.5:seed=7")

probe_packets() {
  ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 \
    -show_entries packet=stream_index,pts,size,flags,data_hash "$1" > "${1%.*}.packets"
}

ff "${video[@]}" "${noise[@]}" -c:v wmv2 -c:a wmav2 -f asf "$out/wmv2.wmv"
ff "${video[@]}" "${noise[@]}" -c:v msmpeg4 -c:a wmav1 -f asf "$out/msmpeg4.wmv"
ff "${noise[@]}" -ac 2 -c:a wmav2 -b:a 160k -f asf "$out/audio.wma"
ff "${video[@]}" "${noise[@]}" -t 3 -c:v wmv2 -c:a wmav2 -f asf - > "$out/streamed.wmv"
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=8000\ntitle=Rest\n' \
  > "$out/chapters.txt"
ff "${video[@]}" "${noise[@]}" -i "$out/chapters.txt" -map 0 -map 1 -map_chapters 2 \
  -c:v wmv2 -c:a wmav2 -metadata title=T -metadata author=A -metadata copyright=C \
  -metadata comment=X -metadata album=B -f asf "$out/tags.wmv"
ffprobe -v error -show_entries chapter=start_time -of csv=p=0 "$out/tags.wmv" > "$out/tags.chapters"

# SPAN PACKET CHUNK: the Audio Spread data of the first stream patched in place.
spread() {
  python3 - "$out/audio.wma" "$out/spread_$1_$2_$3.wma" "$1" "$2" "$3" <<'PY'
import struct
import sys

src, dst, span, packet, chunk = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
data = bytearray(open(src, "rb").read())
props = bytes.fromhex("9107DCB7B7A9CF118EE600C00C205365")
spread = bytes.fromhex("50CDC3BF8F61CF118BB200AA00B4E220")
at = data.index(props) + 24
assert data[at + 16:at + 32] == spread, "no Audio Spread stream"
type_length, = struct.unpack_from("<I", data, at + 40)
ec = at + 54 + type_length
struct.pack_into("<BHH", data, ec, span, packet, chunk)
open(dst, "wb").write(data)
PY
  probe_packets "$out/spread_$1_$2_$3.wma"
}

for name in wmv2.wmv msmpeg4.wmv audio.wma tags.wmv streamed.wmv; do
  probe_packets "$out/$name"
done
spread 2 464 116
spread 4 232 58
spread 2 464 232
