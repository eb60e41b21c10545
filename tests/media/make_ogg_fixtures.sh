#!/bin/bash
# Writes the Ogg reader's and the Vorbis decoders' test media into folder $1: pink-noise
# Vorbis (v.ogg) and its ffmpeg decode as 32-bit floats (v.f32), a chained file of two
# Vorbis streams (chain.ogg), Speex from ffmpeg (sp.spx) and from speexenc (se.spx), Theora
# beside Vorbis (tv.ogg), Opus and FLAC in Ogg (streams the reader does not take), and a
# 5.1 Vorbis file whose tone is in the front right channel only (fr.ogg); the same encode as
# v.ogg in Matroska (v.mka, hence the fixed noise seed); OGM files with new and old stream
# headers (new.ogm, old.ogm) around MPEG-4 Part 2 video and MP3 audio, written by make_ogm.py
# (which takes its MP3 frame splitter from make_nsv.py).
# Per file NAME.packets lists ffprobe's packets as "stream,pts,duration,size,CRC32,flags"
# with pts and duration in the stream's time base; NAME.streams lists "codec_name,codec_type"
# per stream.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
noise=(-f lavfi -i "anoisesrc=d=5:c=pink:r=44100:a=0.3:seed=26")

probe() {
  local file=$1 base=${1%.*}
  ffprobe -v error -show_packets -show_data_hash CRC32 -of json \
    -show_entries packet=stream_index,pts,duration,size,data_hash,flags:stream=codec_type,codec_name \
    "$file" | python3 -c '
import json, sys
probe = json.load(sys.stdin)
with open(sys.argv[1], "w") as f:
    for p in probe["packets"]:
        print("%d,%s,%s,%s,%s,%s" % (p["stream_index"], p.get("pts", "-1"), p.get("duration", "0"),
                                     p["size"], p["data_hash"].split(":")[1], p["flags"]), file=f)
with open(sys.argv[2], "w") as f:
    for s in probe["streams"]:
        print("%s,%s" % (s.get("codec_name", ""), s["codec_type"]), file=f)
' "$base.packets" "$base.streams"
}

ff "${noise[@]}" -ac 2 -c:a libvorbis -metadata title=Pink -f ogg "$out/v.ogg"
ff -i "$out/v.ogg" -f f32le "$out/v.f32"
ff -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=3" -ac 2 -c:a libvorbis \
  -serial_offset 1 -f ogg "$out/w.ogg"
cat "$out/v.ogg" "$out/w.ogg" > "$out/chain.ogg"
ff -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=3" -c:a libspeex -ar 16000 \
  -metadata title=Tone -f ogg "$out/sp.spx"
ff -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=3" -c:a pcm_s16le "$out/s16k.wav"
speexenc --quiet --title Tone "$out/s16k.wav" "$out/se.spx"
rm "$out/s16k.wav"
ff -f lavfi -i "testsrc=size=64x48:rate=10:duration=2" "${noise[@]}" -t 2 -c:v libtheora \
  -c:a libvorbis -f ogg "$out/tv.ogg"
ff "${noise[@]}" -t 2 -c:a libopus -f ogg "$out/opus.ogg"
ff "${noise[@]}" -t 2 -c:a flac -f ogg "$out/flac.ogg"
ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" -af "pan=5.1|FR=c0" \
  -c:a libvorbis "$out/fr.ogg"
ff "${noise[@]}" -ac 2 -c:a libvorbis -f matroska "$out/v.mka"
ff -f lavfi -i "testsrc=size=64x48:rate=25:duration=2" -c:v mpeg4 -g 12 -bf 0 -f m4v "$out/ogm.m4v"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 -c:a libmp3lame -b:a 64k \
  -write_xing 0 -id3v2_version 0 -f mp3 "$out/ogm.mp3"
generator=$(dirname "$(readlink -f "$0")")/make_ogm.py
for style in new old; do
  python3 "$generator" "$style" "$out/ogm.m4v" "$out/ogm.mp3" 25 "$out/$style.ogm"
  probe "$out/$style.ogm"
done
rm "$out/ogm.m4v" "$out/ogm.mp3"
for f in v chain sp se tv fr; do
  probe "$out/$f.$( [ -f "$out/$f.ogg" ] && echo ogg || echo spx)"
done
