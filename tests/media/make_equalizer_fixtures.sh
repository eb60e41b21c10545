#!/bin/bash
# Writes the equalizer's test media into folder $1: two seconds of stereo noise, a stereo tone
# that is loud for 0.3 s and quiet after it (the normaliser goes down, then back up), a
# mono tone and a full-scale square wave, all 44.1 kHz signed 16-bit WAV.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

ff -f lavfi -i "anoisesrc=d=2:c=white:r=44100:a=0.4:s=7" \
   -f lavfi -i "anoisesrc=d=2:c=pink:r=44100:a=0.6:s=11" \
   -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" \
   "${det[@]}" -c:a pcm_s16le "$out/eq_noise.wav"
ff -f lavfi -i "sine=f=440:sample_rate=44100:duration=2" \
   -f lavfi -i "sine=f=3000:sample_rate=44100:duration=2" \
   -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo,volume='if(lt(t,0.3),6,0.5)':eval=frame" \
   "${det[@]}" -c:a pcm_s16le "$out/eq_sine.wav"
ff -f lavfi -i "sine=f=1000:sample_rate=44100:duration=2" "${det[@]}" -c:a pcm_s16le "$out/eq_mono.wav"
# A full-scale square wave: with every gain at its top the filter's sums wrap.
ff -f lavfi -i "aevalsrc=if(lt(mod(t*441\,1)\,0.5)\,1\,-1)|if(lt(mod(t*1378\,1)\,0.5)\,-1\,1):s=44100:d=0.5" \
   "${det[@]}" -c:a pcm_s16le "$out/eq_square.wav"
