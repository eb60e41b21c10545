#!/bin/bash
# Writes the player's test media into folder $1: two seconds of a 1 kHz tone as 44.1 kHz
# 16-bit stereo WAV, as 22.05 kHz unsigned 8-bit mono WAV and as 44.1 kHz big-endian 16-bit
# stereo AIFF, each with NAME.s16le, ffmpeg's decode of it to signed 16-bit little-endian
# samples in its own rate and channels, which the captured output is held against. The
# playlist tests get three one-second tones, 22.05 kHz 16-bit mono WAVs list1.wav to list3.wav,
# and the library's two tagged four-second Ogg Vorbis songs song1.ogg and song2.ogg.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" -ac 2 "${det[@]}" \
  -c:a pcm_s16le "$out/t44s16.wav"
ff -f lavfi -i "sine=frequency=1000:sample_rate=22050:duration=2" -ac 1 "${det[@]}" \
  -c:a pcm_u8 "$out/t22u8.wav"
ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=2" -ac 2 "${det[@]}" \
  -c:a pcm_s16be "$out/t44s16be.aiff"
# Their decodes by one ffmpeg run (starting ffmpeg costs more than these).
ff -i "$out/t44s16.wav" -i "$out/t22u8.wav" -i "$out/t44s16be.aiff" \
  -map 0:a "${det[@]}" -f s16le "$out/t44s16.s16le" -map 1:a "${det[@]}" -f s16le "$out/t22u8.s16le" \
  -map 2:a "${det[@]}" -f s16le "$out/t44s16be.s16le"

# Sixty seconds of a 440 Hz tone as 22.05 kHz 16-bit mono WAV, with its decode, for the seeks
# and the benchmark.
ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=60" -ac 1 "${det[@]}" \
  -c:a pcm_s16le "$out/s60.wav"
ff -i "$out/s60.wav" "${det[@]}" -f s16le "$out/s60.s16le"

# Three one-second tones for the playlist.
for n in 1 2 3; do
  ff -f lavfi -i "sine=frequency=$((330 * n)):sample_rate=22050:duration=1" -ac 1 "${det[@]}" \
    -c:a pcm_s16le "$out/list$n.wav"
done

# Two tagged songs of four seconds as Ogg Vorbis (title, artist and album comments), for the
# library's tests with the player: their length is known only once the reader has looked at
# the file's end.
for n in 1 2; do
  ff -f lavfi -i "sine=frequency=$((440 * n)):sample_rate=22050:duration=4" -ac 1 "${det[@]}" \
    -c:a libvorbis -q:a 0 -metadata title="Song $n" -metadata artist="Band" \
    -metadata album="Album" "$out/song$n.ogg"
done

# Half a second of MPEG-1 video in a program stream, one group of pictures (12 QCIF frames, two
# B pictures between references): its first packet holds the only sequence header.
ff -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 -threads 1 -c:v mpeg1video -q:v 4 \
  -bf 2 -g 12 -fflags +bitexact -flags +bitexact -f mpeg "$out/short.mpg"
