# Sourced by the audio decoders' fixture scripts, which define `ff` and `det` first.
# tone_noise_source FOLDER RATE CHANNELS SEED writes FOLDER/src_RATE_CHANNELS.wav: two seconds
# of a 997 Hz tone plus pink noise peaking near -6 dBFS, the second channel at 0.6 of the first.
tone_noise_source() {
  local pan="pan=stereo|c0=c0|c1=0.6*c0"
  [ "$3" = 1 ] && pan="pan=mono|c0=c0"
  ff -f lavfi -i "aevalsrc=0.32*sin(2*PI*997*t):s=$2:d=2" \
     -f lavfi -i "anoisesrc=color=pink:sample_rate=$2:duration=2:amplitude=0.12:seed=$4" \
     -filter_complex "[0:a][1:a]amix=inputs=2:normalize=0,$pan" \
     "${det[@]}" -c:a pcm_s16le "$1/src_$2_$3.wav"
}
