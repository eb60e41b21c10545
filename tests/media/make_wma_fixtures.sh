#!/bin/bash
# Writes the WMA decoder's test media into folder $1: two seconds of a tone plus pink noise
# peaking near -6 dBFS, encoded by ffmpeg's wmav1 and wmav2 encoders at several rates, channel
# counts and bit rates (the low ones with noise substitution), and a tone fading to silence (its
# quiet end takes the smallest quantiser gains), and a stream of superframes written by
# make_wma_patched.py into one of them; each with its packet file and ffmpeg's 16-bit decode as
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
# place), decoded by ffmpeg like any stream.
patched=wmav2_44100_2_superframes
python3 "$here/make_wma_patched.py" "$here/../../engine/tables/wma" "$out/wmav2_44100_2_128k.pkt" \
  "$out/wmav2_44100_2_128k.wma" "$out/$patched.wma"
ff -i "$out/$patched.wma" "${det[@]}" -f s16le -c:a pcm_s16le "$out/$patched.s16"
python3 "$here/make_packet_file.py" "$out/$patched.wma" "$out/$patched.pkt"
rm -f "$out"/src_*.wav
