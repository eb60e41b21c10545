#!/bin/bash
# Writes the speech and ADPCM decoders' media into folder $1, each from 2 s of a sine plus pink
# noise (levels at signal): NAME.wav/.mov/.gsm/.spx as encoded, NAME.bin with the stream's
# packets back to back (none for Ogg, whose packets the tests split), NAME.s16 with ffmpeg's
# decode of it as 16-bit native-endian PCM.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# signal RATE CHANNELS: the test signal as lavfi filter graph arguments. ffmpeg's sine source is
# at 1/8 of full scale: these gains put the sine at -12 dBFS and the mix's peak at about -6 dBFS.
sine_gain=2 noise_amp=0.4
signal() {
  local rate=$1 channels=$2
  echo "-filter_complex sine=frequency=440:sample_rate=$rate:duration=2,volume=$sine_gain[a];anoisesrc=color=pink:sample_rate=$rate:duration=2:amplitude=$noise_amp:seed=7[b];[a][b]amix=inputs=2:normalize=0,aformat=channel_layouts=$([ "$channels" = 2 ] && echo stereo || echo mono)"
}

# make NAME EXT RATE CHANNELS DECODER ENCODER-ARGS...: the encode; its packets and decode are
# written at the end by one ffmpeg run for all files, whose start-up costs more than this work.
inputs=() outputs=() count=0
make() {
  local name=$1 ext=$2 rate=$3 channels=$4 decoder=$5
  shift 5
  # shellcheck disable=SC2046
  ff $(signal "$rate" "$channels") "$@" "$out/$name.$ext"
  inputs+=(-c:a "$decoder" -i "$out/$name.$ext")
  [ "$ext" = spx ] || outputs+=(-map "$count:a" -c copy -f data "$out/$name.bin")
  outputs+=(-map "$count:a" -f s16le "$out/$name.s16")
  count=$((count + 1))
}

make alaw wav 8000 1 pcm_alaw -c:a pcm_alaw
make mulaw wav 8000 1 pcm_mulaw -c:a pcm_mulaw
make ms_mono wav 22050 1 adpcm_ms -c:a adpcm_ms -block_size 1024
make ms_stereo wav 22050 2 adpcm_ms -c:a adpcm_ms -block_size 1024
make ima_mono wav 22050 1 adpcm_ima_wav -c:a adpcm_ima_wav -block_size 1024
make ima_stereo wav 22050 2 adpcm_ima_wav -c:a adpcm_ima_wav -block_size 1024
for rate in 16 24 32 40; do
  make "g726_$rate" wav 8000 1 g726 -c:a g726 -b:a "${rate}k"
done
make gsm_ms wav 8000 1 libgsm_ms -c:a libgsm_ms
make gsm gsm 8000 1 libgsm -c:a libgsm -f gsm
make speex_nb spx 8000 1 libspeex -c:a libspeex
make speex_wb spx 16000 1 libspeex -c:a libspeex
make speex_uwb spx 32000 1 libspeex -c:a libspeex
make speex_stereo spx 16000 2 libspeex -c:a libspeex
make speex_fpp2 spx 16000 1 libspeex -c:a libspeex -frames_per_packet 2
make ima_qt_mono mov 22050 1 adpcm_ima_qt -c:a adpcm_ima_qt
make ima_qt mov 22050 2 adpcm_ima_qt -c:a adpcm_ima_qt
ff "${inputs[@]}" "${outputs[@]}"
