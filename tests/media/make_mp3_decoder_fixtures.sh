#!/bin/bash
# Writes the MPEG audio decoder's test media into folder $1: a sine plus pink-noise mix at
# about -6 dBFS encoded as layer II (ffmpeg, twolame) and layer III (LAME through ffmpeg and
# the lame tool), layer I streams from make_layer1.py, and for each NAME.mp? the reference
# decode NAME.f32 (32-bit float, interleaved) by ffmpeg's float decoders or, where ffmpeg reads
# the stream differently, by lame --decode (NAME.wav).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
det=(-bitexact -fflags +bitexact -flags:a +bitexact)

# mix RATE CHANNELS SECONDS OUT.wav: a different tone per channel over pink noise; mixes writes
# them all by one ffmpeg run (starting ffmpeg costs more than making a few seconds of sound).
mix_inputs=() mix_graph= mix_outputs=() mix_count=0
mix() {
  local rate=$1 channels=$2 seconds=$3 target=$4 m=$mix_count i=$((3 * mix_count))
  mix_inputs+=(-f lavfi -i "sine=frequency=997:sample_rate=$rate:duration=$seconds"
               -f lavfi -i "sine=frequency=1499:sample_rate=$rate:duration=$seconds"
               -f lavfi -i "anoisesrc=color=pink:sample_rate=$rate:duration=$seconds:amplitude=0.2:seed=7")
  mix_graph+="${mix_graph:+;}[$i:a]volume=2.4[a$m];[$((i + 1)):a]volume=2.4[b$m];[a$m][$((i + 2)):a]amix=inputs=2:normalize=0[l$m];[b$m][$((i + 2)):a]amix=inputs=2:normalize=0[r$m];[l$m][r$m]join=inputs=2:channel_layout=stereo,aformat=channel_layouts=$([ "$channels" = 1 ] && echo mono || echo stereo)[m$m]"
  mix_outputs+=(-map "[m$m]" "${det[@]}" -c:a pcm_s16le "$target")
  mix_count=$((mix_count + 1))
}
mixes() { ff "${mix_inputs[@]}" -filter_complex "$mix_graph" "${mix_outputs[@]}"; }
# A click every 50 ms: transients that make LAME switch to short blocks.
clicks() {
  ff -f lavfi -i "aevalsrc=if(lt(mod(t\,0.05)\,0.001)\,0.7\,0)+0.05*sin(2*PI*440*t):s=44100:d=2" \
     -ac 2 "${det[@]}" -c:a pcm_s16le "$1"
}
# ref NAME DECODER [INPUT OPTIONS...]: NAME's reference decode, written with all others by
# one ffmpeg run (refs) whose start-up costs more than these short decodes.
ref_inputs=() ref_outputs=() ref_count=0
ref() {
  local name=$1 decoder=$2
  shift 2
  ref_inputs+=("$@" -c:a "$decoder" -i "$out/$name")
  ref_outputs+=(-map "$ref_count:a" "${det[@]}" -f f32le -c:a pcm_f32le "$out/${name%.*}.f32")
  ref_count=$((ref_count + 1))
}
refs() { ff "${ref_inputs[@]}" "${ref_outputs[@]}"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for spec in 32000:2 44100:1 48000:2 16000:1 22050:2 24000:2 44100:2; do
  mix "${spec%:*}" "${spec#*:}" 2 "$tmp/mix_${spec%:*}_${spec#*:}.wav"
done
mix 44100 2 5 "$tmp/mix_long.wav"
mix 44100 2 1.5 "$tmp/mix_short.wav"
mixes
clicks "$tmp/clicks.wav"

# Layer II.
l2() { ff -i "$tmp/$1" "${det[@]}" -c:a mp2 -b:a "$2" -f mp2 "$out/$3"; ref "$3" mp2float; }
l2 mix_32000_2.wav 192k l2_32k_stereo.mp2
l2 mix_44100_1.wav 96k l2_44k_mono.mp2
l2 mix_48000_2.wav 256k l2_48k_stereo.mp2
l2 mix_16000_1.wav 48k l2_16k_mono.mp2
l2 mix_22050_2.wav 96k l2_22k_stereo.mp2
l2 mix_24000_2.wav 64k l2_24k_stereo.mp2
ff -i "$tmp/mix_44100_2.wav" "${det[@]}" -c:a libtwolame -b:a 160k -mode joint_stereo \
   -error_protection 1 -f mp2 "$out/l2_joint_crc.mp2"
ref l2_joint_crc.mp2 mp2float

# Layer I: no encoder, so random frames; 44.1 kHz stereo at 384k and joint stereo at 32 kHz.
python3 "$here/make_layer1.py" "$out/l1_44k_stereo.mp1" 0 12 0 0 120 1
python3 "$here/make_layer1.py" "$out/l1_32k_joint.mp1" 2 10 1 1 80 2
for f in l1_44k_stereo.mp1 l1_32k_joint.mp1; do
  ref "$f" mp1float -f mp3
done

# Layer III through ffmpeg's LAME.
# l3 SOURCE "NAME OPTIONS..."...: each NAME encoded from SOURCE, all by one ffmpeg run.
l3() {
  local src=$1 spec args=()
  shift
  for spec in "$@"; do
    set -- $spec
    args+=("${det[@]}" -c:a libmp3lame "${@:2}" "$out/$1")
    ref "$1" mp3float
  done
  ff -i "$tmp/$src" "${args[@]}"
}
l3 mix_44100_2.wav "l3_cbr128.mp3 -b:a 128k" "l3_cbr320.mp3 -b:a 320k" \
  "l3_stereo.mp3 -b:a 160k -joint_stereo 0" "l3_joint.mp3 -b:a 96k -joint_stereo 1" \
  "l3_8k.mp3 -ar 8000 -b:a 16k"
l3 mix_long.wav "l3_vbr_q4.mp3 -q:a 4"
l3 mix_22050_2.wav "l3_22k.mp3 -b:a 64k"
l3 mix_16000_1.wav "l3_16k_mono.mp3 -b:a 32k"
l3 mix_44100_1.wav "l3_11k.mp3 -ar 11025 -b:a 24k"
l3 clicks.wav "l3_clicks.mp3 -b:a 128k"
refs

# Layer III through the lame tool: free format (ffmpeg reads no free-format layer III), CRC,
# and 24 kHz, whose band table ffmpeg does not follow; lame decodes the references.
if command -v lame >/dev/null; then
  lame --quiet --freeformat -b 400 "$tmp/mix_short.wav" "$out/l3_free.mp3"
  lame --quiet -p -b 128 "$tmp/mix_44100_2.wav" "$out/l3_crc.mp3"
  lame --quiet -b 48 --resample 24 "$tmp/mix_24000_2.wav" "$out/l3_24k.mp3"
  for f in l3_free l3_crc l3_24k; do
    lame --quiet --decode "$out/$f.mp3" "$tmp/$f.wav"
    ff -i "$tmp/$f.wav" -f f32le -c:a pcm_f32le "$out/$f.f32"
  done
fi
