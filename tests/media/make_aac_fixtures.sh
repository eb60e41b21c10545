#!/bin/bash
# Writes the AAC decoder's test media into folder $1: two seconds of a tone plus pink noise
# peaking near -6 dBFS, encoded by ffmpeg's AAC encoder as m4a (with its packet file) and as
# ADTS at several rates and channel counts, with and without noise substitution; 5.1 and 7.1,
# a stream configured by a program config element, streams the decoder refuses, and
# ffmpeg's 16-bit decodes of each as the references. make_aac_variants.py derives the
# CRC-protected, ADIF and short variants.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

. "$here/tone_noise.sh"

# The tone and noise mix at every rate and channel count used below.
tone_noise_sources "$out" 31 44100:2 48000:1 22050:2 8000:1 22050:1 7350:1

# encode NAME RATE CHANNELS "EXT..." [encoder options...]: one ffmpeg run writes NAME.EXT for
# each EXT.
encode() {
  local name=$1 rate=$2 channels=$3 exts=$4 ext args=()
  shift 4
  for ext in $exts; do args+=("${det[@]}" -c:a aac -b:a 96k "$@" "$out/$name.$ext"); done
  ff -i "$out/src_${rate}_${channels}.wav" "${args[@]}"
}

# The references and packet files are written at the end, by one ffmpeg and one Python run for
# all files: their start-up costs more than this work.
ref_inputs=() ref_outputs=() ref_count=0 packet_files=()
reference() {
  ref_inputs+=(-i "$out/$1")
  ref_outputs+=(-map "$ref_count:a" "${det[@]}" -f s16le -c:a pcm_s16le "$out/$1.s16")
  ref_count=$((ref_count + 1))
}

packets() {
  packet_files+=("$out/$1.m4a" "$out/$1.pkt")
}

for spec in "44100 2" "48000 1" "22050 2" "8000 1"; do
  set -- $spec
  name=pns0_$1_$2
  encode "$name" "$1" "$2" "m4a aac" -aac_pns 0
  packets "$name"
  reference "$name.m4a"
  reference "$name.aac"
done

encode pns_44100_2 44100 2 m4a -aac_pns 1 -b:a 48k
packets pns_44100_2
reference pns_44100_2.m4a
encode pns_22050_1 22050 1 aac -aac_pns 1 -b:a 24k
reference pns_22050_1.aac

# 5.1 and 7.1: a tone of its own in every channel.
ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*300*t)|0.25*sin(2*PI*500*t)|0.25*sin(2*PI*700*t)|0.1*sin(2*PI*60*t)|0.25*sin(2*PI*1100*t)|0.25*sin(2*PI*1300*t):c=5.1:s=48000:d=2" \
   "${det[@]}" -c:a aac -b:a 256k -aac_pns 0 "$out/ch6.aac"
ff -f lavfi -i "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1300*t)|0.2*sin(2*PI*1700*t)|0.2*sin(2*PI*1900*t):c=7.1:s=48000:d=2" \
   "${det[@]}" -c:a aac -b:a 320k -aac_pns 0 "$out/ch8.aac"
reference ch6.aac
reference ch8.aac

encode pce_44100_2 44100 2 m4a -aac_pns 0 -aac_pce 1
packets pce_44100_2
reference pce_44100_2.m4a

# Refused: 7350 Hz (sampling index 12) and the main profile.
encode refused_7350 7350 1 "m4a aac" -ar 7350
packets refused_7350
encode refused_main 44100 2 aac -profile:a aac_main

ff "${ref_inputs[@]}" "${ref_outputs[@]}"
python3 "$here/make_packet_file.py" --tag 0xAAC0 --flags 0x20 "${packet_files[@]}"
python3 "$here/make_aac_variants.py" "$out/pns0_44100_2.aac" "$out"
rm -f "$out"/src_*.wav
