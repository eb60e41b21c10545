#!/bin/bash
# Writes the Matroska parser's test media into folder $1: twelve seconds of 160x120 test
# picture and a 440 Hz tone through the usual encoders, two subtitle kinds, an attachment,
# chapters and a stream written to a pipe (unknown Segment size, no Cues). Per file NAME.mkv,
# NAME.packets holds ffprobe's packet list (stream, pts, size, flags, CRC32) and NAME.probe its
# format, stream, chapter and attachment facts.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
picture=(-f lavfi -i testsrc=size=160x120:rate=25:duration=12)
tone=(-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12)
h264=(-c:v libx264 -pix_fmt yuv420p -g 50)

# Packets with side data (the MP3 encoder's skip samples) get it printed between their flags
# and their hash, over two lines: those are joined and the side data left out.
probe() {
  ffprobe -v error -show_packets -show_data_hash CRC32 -of csv=p=0 \
    -show_entries packet=stream_index,pts,size,flags,data_hash "$1" |
    awk -F, '{ line = line $0 } /CRC32:/ { n = split(line, f, ","); print f[1] "," f[2] "," f[3] "," f[4] "," f[n]; line = "" }' \
    > "${1%.*}.packets"
  ffprobe -v error -of default -show_format -show_streams -show_chapters "$1" > "${1%.*}.probe"
}

# NAME ARGS...: the picture and the tone (and whatever ARGS add) into NAME.mkv.
mkv() {
  local name=$1
  shift
  ff "${picture[@]}" "${tone[@]}" "$@" "${det[@]}" -f matroska "$out/$name.mkv"
  probe "$out/$name.mkv"
}

cat > "$out/subs.srt" <<'SRT'
1
00:00:01,000 --> 00:00:02,500
First cue

2
00:00:04,000 --> 00:00:05,000
Second cue

3
00:00:08,250 --> 00:00:10,000
Third cue
SRT

cat > "$out/chapters.txt" <<'META'
;FFMETADATA1
title=Two Chapters

[CHAPTER]
TIMEBASE=1/1000
START=0
END=5000
title=Opening

[CHAPTER]
TIMEBASE=1/1000
START=5000
END=12000
title=Closing
META

ff -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -c:v mjpeg "$out/cover.jpg"

mkv av "${h264[@]}" -c:a aac
mkv vorbis "${h264[@]}" -c:a libvorbis
mkv mpeg4 -c:v mpeg4 -c:a libmp3lame
mkv srt -i "$out/subs.srt" -map 0 -map 1 -map 2 "${h264[@]}" -c:a aac -c:s srt
mkv ass -i "$out/subs.srt" -map 0 -map 1 -map 2 "${h264[@]}" -c:a aac -c:s ass
mkv cover "${h264[@]}" -c:a aac -attach "$out/cover.jpg" -metadata:s:t mimetype=image/jpeg
mkv chapters -i "$out/chapters.txt" -map 0 -map 1 -map_metadata 2 -map_chapters 2 "${h264[@]}" -c:a aac
ff "${picture[@]}" "${tone[@]}" "${h264[@]}" -c:a aac "${det[@]}" -f matroska - > "$out/piped.mkv"
probe "$out/piped.mkv"
