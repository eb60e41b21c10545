#!/bin/bash
# Writes the format readers' test media into folder $1:
#  - MP3s with ID3v2.3 / ID3v2.4 tags (title, artist, album, track 3/12, genre (13), a JPEG
#    cover) and both with an ID3v1 tag, and the same file without its ID3v2 tag; NAME.format
#    holds ffprobe's format tags and NAME.apic the offset and length of the cover picture
#    found by a plain walk of the frames.
#  - WAV and AIFF files in the formats the WAV/AIFF reader knows; NAME.packets holds ffprobe's
#    packet list (stream, pts, size, flags, CRC32), NAME.streams its stream facts and
#    NAME.duration the format's duration.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)
tone=(-f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.3")
tags=(-metadata title="Tone Title" -metadata artist="Some Artist" -metadata album="An Album"
      -metadata track=3/12 -metadata genre="(13)")

format_tags() {
  ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 "$1" > "${1%.*}.format"
}

# "offset length" of the first APIC frame's picture data in a file's leading ID3v2.3 or
# ID3v2.4 tag, by a plain walk of the frames.
cover_walk() {
  python3 - "$1" <<'PY'
import struct
import sys


def synchsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def text_end(data, at, encoding):
    if encoding in (1, 2):
        while data[at:at + 2] != b"\0\0":
            at += 2
        return at + 2
    return data.index(b"\0", at) + 1


def main(path):
    data = open(path, "rb").read()
    assert data[:3] == b"ID3"
    version = data[3]
    end = 10 + synchsafe(data[6:10])
    at = 10
    while at + 10 <= end and data[at] != 0:
        frame_id = data[at:at + 4]
        raw = data[at + 4:at + 8]
        size = synchsafe(raw) if version == 4 else struct.unpack(">I", raw)[0]
        body = at + 10
        if frame_id == b"APIC":
            encoding = data[body]
            mime_end = data.index(b"\0", body + 1) + 1
            picture = text_end(data, mime_end + 1, encoding)
            print(picture, body + size - picture)
            return
        at = body + size
    sys.exit("no APIC frame")


main(sys.argv[1])
PY
}

ff -f lavfi -i "testsrc=size=64x48:rate=1" -frames:v 1 -c:v mjpeg "$out/cover.jpg"
for v in 3 4; do
  ff "${tone[@]}" -i "$out/cover.jpg" -map 0 -map 1 -c:a libmp3lame -c:v copy \
    -disposition:v attached_pic -id3v2_version $v -write_id3v1 1 "${tags[@]}" "${det[@]}" \
    "$out/id3v2$v.mp3"
  format_tags "$out/id3v2$v.mp3"
  cover_walk "$out/id3v2$v.mp3" > "$out/id3v2$v.apic"
done
# ffmpeg writes no ID3v1 tag without an ID3v2 one: cut the ID3v2 tag off instead.
python3 - "$out/id3v23.mp3" "$out/id3v1.mp3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
size = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
open(sys.argv[2], "wb").write(data[size:])
PY
format_tags "$out/id3v1.mp3"

# One ffprobe run for the three lists, split by section: a packet's values joined by commas
# (the CSV form) to NAME.packets, the streams' lines to NAME.streams, the format's value to
# NAME.duration.
probe_packets() {
  local base=${1%.*}
  : > "$base.packets"
  : > "$base.streams"
  : > "$base.duration"
  ffprobe -v error -of default -show_packets -show_data_hash CRC32 -show_entries \
    packet=stream_index,pts,size,flags,data_hash:stream=codec_name,sample_rate,channels,bits_per_sample,time_base:format=duration \
    "$1" | awk -v base="$base" '
      $0 == "[PACKET]" { to = "packets"; line = ""; next }
      $0 == "[/PACKET]" { print line > (base ".packets"); next }
      $0 == "[STREAM]" { to = "streams"; next }
      $0 == "[FORMAT]" { to = "duration"; next }
      /^\[/ { next }
      to == "packets" { sub(/^[^=]*=/, ""); line = line (line == "" ? "" : ",") $0; next }
      to == "duration" { sub(/^[^=]*=/, "") }
      { print > (base "." to) }'
}

# NAME SECONDS RATE ARGS...: a tone through the given encoder and muxer.
audio() {
  local name=$1 seconds=$2 rate=$3
  shift 3
  ff -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$seconds" "${det[@]}" "$@" "$out/$name"
  probe_packets "$out/$name"
}

# ADPCM: ffmpeg's byte rate is only right when given as 8 x rate x block align / samples per
# block; the first encode tells block align and samples per block.
adpcm() {
  local name=$1 codec=$2
  ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" "${det[@]}" -c:a "$codec" "$out/$name"
  local bitrate
  bitrate=$(python3 - "$out/$name" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"fmt ") + 8
rate, = struct.unpack_from("<I", data, at + 4)
align, = struct.unpack_from("<H", data, at + 12)
samples, = struct.unpack_from("<H", data, at + 18)
print(8 * rate * align // samples)
PY
)
  audio "$name" 1 22050 -c:a "$codec" -b:a "$bitrate"
}

audio s16_list.wav 2 44100 -ac 2 -c:a pcm_s16le -metadata title="Tone" -f wav
audio u8.wav 0.5 22050 -c:a pcm_u8 -f wav
audio s24.wav 0.5 44100 -ac 2 -c:a pcm_s24le -f wav
audio f32.wav 0.5 44100 -c:a pcm_f32le -f wav
audio s16_6ch.wav 0.5 44100 -ac 6 -c:a pcm_s16le -f wav
audio alaw.wav 0.5 8000 -c:a pcm_alaw -f wav
audio mulaw.wav 0.5 8000 -c:a pcm_mulaw -f wav
adpcm adpcm_ms.wav adpcm_ms
adpcm adpcm_ima.wav adpcm_ima_wav
audio s16be.aiff 0.5 44100 -ac 2 -c:a pcm_s16be -f aiff
audio sowt.aiff 0.5 44100 -ac 2 -c:a pcm_s16le -f aiff
audio ulaw.aiff 0.5 8000 -c:a pcm_mulaw -f aiff
