#!/bin/bash
# Writes ffmpeg's MS and IMA ADPCM WAV files as ffmpeg writes them by default into folder $1:
# 3.05 s of a 997 Hz tone over pink noise at 8 kHz mono, 8 kHz stereo and 22.05 kHz mono, in
# ffmpeg's 1024-byte blocks and with its nominal byte rate of 16000 (the blocks' own rate is
# about 4014 bytes a second at 8 kHz mono, 8055 in stereo and 11063 at 22.05 kHz). Per file
# NAME.wav:
#   NAME.s16le     ffmpeg's decode, signed 16-bit little-endian in the file's rate and channels
#   NAME.packets   ffprobe's packet list (stream, pts, size, flags, CRC32)
#   NAME.streams   ffprobe's stream facts; NAME.duration the format's duration
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

files=(ima_8k_mono:adpcm_ima_wav:8000:1 ms_8k_mono:adpcm_ms:8000:1
       ima_8k_stereo:adpcm_ima_wav:8000:2 ms_8k_stereo:adpcm_ms:8000:2
       ima_22k_mono:adpcm_ima_wav:22050:1 ms_22k_mono:adpcm_ms:22050:1)

# The encodes by one ffmpeg run, an input pair per output; then the decodes by another.
inputs=() graph= encodes=() decodes=() n=0
for spec in "${files[@]}"; do
  IFS=: read -r name codec rate channels <<<"$spec"
  pan="pan=stereo|c0=c0|c1=0.6*c0"
  [ "$channels" = 1 ] && pan="pan=mono|c0=c0"
  inputs+=(-f lavfi -i "aevalsrc=0.32*sin(2*PI*997*t):s=$rate:d=3.05"
           -f lavfi -i "anoisesrc=color=pink:sample_rate=$rate:duration=3.05:amplitude=0.12:seed=7")
  graph+="${graph:+;}[$((2 * n)):a][$((2 * n + 1)):a]amix=inputs=2:normalize=0,$pan[s$n]"
  encodes+=(-map "[s$n]" "${det[@]}" -c:a "$codec" "$out/$name.wav")
  decodes+=(-i "$out/$name.wav")
  n=$((n + 1))
done
ff "${inputs[@]}" -filter_complex "$graph" "${encodes[@]}"
maps=()
for ((i = 0; i < n; i++)); do
  name=${files[i]%%:*}
  maps+=(-map "$i:a" "${det[@]}" -f s16le "$out/$name.s16le")
done
ff "${decodes[@]}" "${maps[@]}"

# ffprobe's lists, split by section: a packet's values joined by commas to NAME.packets, the
# streams' lines to NAME.streams, the format's duration to NAME.duration.
for spec in "${files[@]}"; do
  base=$out/${spec%%:*}
  ffprobe -v error -of default -show_packets -show_data_hash CRC32 -show_entries \
    packet=stream_index,pts,size,flags,data_hash:stream=codec_name,sample_rate,channels,bits_per_sample,time_base:format=duration \
    "$base.wav" | awk -v base="$base" '
      $0 == "[PACKET]" { to = "packets"; line = ""; next }
      $0 == "[/PACKET]" { print line > (base ".packets"); next }
      $0 == "[STREAM]" { to = "streams"; next }
      $0 == "[FORMAT]" { to = "duration"; next }
      /^\[/ { next }
      to == "packets" { sub(/^[^=]*=/, ""); line = line (line == "" ? "" : ",") $0; next }
      to == "duration" { sub(/^[^=]*=/, "") }
      { print > (base "." to) }'
done
