#!/bin/bash
# Writes the WMA decoder's test media into folder $1: two seconds of a tone plus pink noise
# peaking near -6 dBFS, encoded by ffmpeg's wmav1 and wmav2 encoders at several rates, channel
# counts and bit rates (the low ones with noise substitution), and a tone fading to silence (its
# quiet end takes the smallest quantiser gains), and a stream of superframes written by
# make_wma_patched.py into some of them; each with its packet file and ffmpeg's 16-bit decode as
# the reference.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

. "$here/tone_noise.sh"

# source RATE CHANNELS: the tone and noise mix.
make_source() { tone_noise_source "$out" "$1" "$2" 32; }

# fade_source RATE: a stereo tone at -6 dBFS decaying by 60 dB a second.
fade_source() {
  ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*997*t)*exp(-6.9*t):s=$1:d=2" \
     -af "pan=stereo|c0=c0|c1=0.6*c0" "${det[@]}" -c:a pcm_s16le "$out/src_$1_fade.wav"
}

# encode CODEC RATE CHANNELS BITRATE [SOURCE]: SOURCE is the channel count or "fade".
encode() {
  local codec=$1 rate=$2 channels=$3 bitrate=$4 source=${5:-$3}
  local name=${codec}_${rate}_${source}_${bitrate}
  if [ ! -f "$out/src_${rate}_${source}.wav" ]; then
    if [ "$source" = fade ]; then fade_source "$rate"; else make_source "$rate" "$channels"; fi
  fi
  ff -i "$out/src_${rate}_${source}.wav" "${det[@]}" -c:a "$codec" -b:a "$bitrate" "$out/$name.wma"
  ff -i "$out/$name.wma" "${det[@]}" -f s16le -c:a pcm_s16le "$out/$name.s16"
  python3 "$here/make_packet_file.py" "$out/$name.wma" "$out/$name.pkt"
}

for spec in "wmav2 44100 2 128k" "wmav2 44100 2 64k" "wmav2 44100 2 48k" "wmav2 44100 2 36k" \
            "wmav2 44100 2 32k" "wmav2 22050 1 32k" "wmav2 22050 2 32k" "wmav2 16000 1 24k" \
            "wmav2 16000 2 24k" "wmav2 8000 1 24k" "wmav2 8000 2 24k" "wmav2 44100 2 128k fade" \
            "wmav1 44100 2 128k" "wmav1 44100 2 32k" "wmav1 22050 2 32k"; do
  encode $spec
done

# Superframes of chosen values written over the packets of the 128k stream (same size, same
# place), decoded by ffmpeg like any stream: one 2048 block per frame; variable blocks; LSP
# envelopes with bit 5 of the options clear and set; and noise-coded bands over the 32k stream
# (see make_wma_patched.py). The variable blocks are laid out again at other bit offsets, for
# our decoder only.
tables="$here/../../engine/tables/wma"
patch() {   # patch MODE BASE NAME [SHIFT]
  python3 "$here/make_wma_patched.py" "$1" "$tables" "$out/$2.pkt" "$out/$2.wma" "$out/$3.wma" ${4:-}
  python3 "$here/make_packet_file.py" "$out/$3.wma" "$out/$3.pkt"
}
for spec in "superframes wmav2_44100_2_128k wmav2_44100_2_superframes" \
            "vblocks wmav2_44100_2_128k wmav2_44100_2_vblocks" \
            "lsp wmav2_44100_2_128k wmav2_44100_2_lsp" \
            "lspbit5 wmav2_44100_2_128k wmav2_44100_2_lspbit5" \
            "noise wmav2_44100_2_32k wmav2_44100_2_noisebands"; do
  set -- $spec
  patch "$1" "$2" "$3"
  ff -i "$out/$3.wma" "${det[@]}" -f s16le -c:a pcm_s16le "$out/$3.s16"
done
for shift in 1 7 333; do
  patch vblocks wmav2_44100_2_128k "wmav2_44100_2_vblocks_shift$shift" "$shift"
done
rm -f "$out"/src_*.wav
