#!/bin/bash
# Writes the WavPack, FLAC and Musepack readers' test media into folder $1: three seconds of
# a tone beside white noise (44.1 kHz), encoded by flac, wavpack and mpcenc and by ffmpeg, and
# each file's decode by the format's own tool as the reference:
#   NAME.ref  raw little-endian PCM (flac -d, wvunpack --raw), or a WAV from mpcdec.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
stereo="aevalsrc=0.4*sin(440*2*PI*t)|0.3*(2*random(0)-1):s=44100:d=3:c=stereo"
six="aevalsrc=0.5*sin(440*2*PI*t)|0.5*sin(550*2*PI*t)|0.5*sin(660*2*PI*t)|0.5*sin(110*2*PI*t)|0.5*sin(770*2*PI*t)|0.5*sin(880*2*PI*t):s=44100:d=3:c=5.1"

ff -f lavfi -i "$stereo" -c:a pcm_s16le -bitexact s16.wav
ff -f lavfi -i "$stereo" -c:a pcm_s24le -bitexact s24.wav
ff -f lavfi -i "$stereo" -c:a pcm_f32le -bitexact f32.wav
ff -f lavfi -i "$six" -c:a pcm_s16le -bitexact s6.wav

flacref() { flac -s -d -f --force-raw-format --endian=little --sign=signed -o "${1%.*}.ref" "$1"; }
flac -s -f -T TITLE=Pink -T ARTIST=Noise -o f16.flac s16.wav
flac -s -f --no-seektable -o f16_noseek.flac s16.wav
ff -i s24.wav -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 f24.flac
ff -i s6.wav -c:a flac f6.flac
for f in f16 f16_noseek f24 f6; do flacref "$f.flac"; done

wvref() { wvunpack -q -y --raw "$1" -o "${1%.*}.ref"; }
wavpack -q -y s16.wav -o s.wv
wavpack -q -y s24.wav -o s24.wv
wavpack -q -y f32.wav -o f32.wv
ff -i s6.wav -c:a wavpack s6.wv
for f in s s24 s6; do wvref "$f.wv"; done

mpcenc --silent --overwrite s16.wav s.mpc
mpcdec s.mpc s_mpc.ref 2>/dev/null
rm -f s16.wav s24.wav f32.wav s6.wav
