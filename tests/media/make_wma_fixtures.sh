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

# fade_source RATE: a stereo tone at -6 dBFS decaying by 60 dB a second.
fade_source() {
  ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*997*t)*exp(-6.9*t):s=$1:d=2" \
     -af "pan=stereo|c0=c0|c1=0.6*c0" "${det[@]}" -c:a pcm_s16le "$out/src_$1_fade.wav"
}

# Each source is encoded at all its rates by one ffmpeg run, and every stream is decoded and
# has its packet file written by one run for all: starting ffmpeg and Python costs more than
# these short encodes.
streams=()
encode_all() {   # encode_all RATE SOURCE "CODEC BITRATE"...: SOURCE is the channel count or "fade"
  local rate=$1 source=$2 args=() spec codec bitrate name
  shift 2
  if [ "$source" = fade ]; then fade_source "$rate"; fi
  for spec in "$@"; do
    read -r codec bitrate <<< "$spec"
    name=${codec}_${rate}_${source}_${bitrate}
    args+=("${det[@]}" -c:a "$codec" -b:a "$bitrate" "$out/$name.wma")
    streams+=("$name")
  done
  ff -i "$out/src_${rate}_${source}.wav" "${args[@]}"
}
# decode NAME...: ffmpeg's 16-bit decodes NAME.s16.
decode() {
  local inputs=() outputs=() n=0 name
  for name in "$@"; do
    inputs+=(-i "$out/$name.wma")
    outputs+=(-map "$n:a" "${det[@]}" -f s16le -c:a pcm_s16le "$out/$name.s16")
    n=$((n + 1))
  done
  ff "${inputs[@]}" "${outputs[@]}"
}
# packet_files NAME...: NAME.pkt of NAME.wma.
packet_files() {
  local files=() name
  for name in "$@"; do files+=("$out/$name.wma" "$out/$name.pkt"); done
  python3 "$here/make_packet_file.py" "${files[@]}"
}

tone_noise_sources "$out" 32 44100:2 22050:1 22050:2 16000:1 16000:2 8000:1 8000:2
encode_all 44100 2 "wmav2 128k" "wmav2 64k" "wmav2 48k" "wmav2 36k" "wmav2 32k" "wmav1 128k" \
  "wmav1 32k"
encode_all 22050 1 "wmav2 32k"
encode_all 22050 2 "wmav2 32k" "wmav1 32k"
encode_all 16000 1 "wmav2 24k"
encode_all 16000 2 "wmav2 24k"
encode_all 8000 1 "wmav2 24k"
encode_all 8000 2 "wmav2 24k"
encode_all 44100 fade "wmav2 128k"
decode "${streams[@]}"
packet_files "${streams[@]}"

# Superframes of chosen values written over the packets of the 128k stream (same size, same
# place), decoded by ffmpeg like any stream: one 2048 block per frame; variable blocks; LSP
# envelopes with bit 5 of the options clear and set; and noise-coded bands over the 32k stream
# (see make_wma_patched.py). The variable blocks are laid out again at other bit offsets, for
# our decoder only.
tables="$here/../../engine/tables/wma"
patched=()
patch() {   # patch MODE BASE NAME [SHIFT]
  python3 "$here/make_wma_patched.py" "$1" "$tables" "$out/$2.pkt" "$out/$2.wma" "$out/$3.wma" ${4:-}
  patched+=("$3")
}
patch superframes wmav2_44100_2_128k wmav2_44100_2_superframes
patch vblocks wmav2_44100_2_128k wmav2_44100_2_vblocks
patch lsp wmav2_44100_2_128k wmav2_44100_2_lsp
patch lspbit5 wmav2_44100_2_128k wmav2_44100_2_lspbit5
patch noise wmav2_44100_2_32k wmav2_44100_2_noisebands
decode "${patched[@]}"
for shift in 1 7 333; do
  patch vblocks wmav2_44100_2_128k "wmav2_44100_2_vblocks_shift$shift" "$shift"
done
packet_files "${patched[@]}"
rm -f "$out"/src_*.wav
