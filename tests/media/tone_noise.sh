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

# tone_noise_sources FOLDER SEED RATE:CHANNELS...: the same for each RATE:CHANNELS, all by one
# ffmpeg run (starting ffmpeg costs more than making two seconds of sound).
tone_noise_sources() {
  local folder=$1 seed=$2 spec rate channels pan n=0 inputs=() graph= outputs=()
  shift 2
  for spec in "$@"; do
    rate=${spec%:*} channels=${spec#*:}
    pan="pan=stereo|c0=c0|c1=0.6*c0"
    [ "$channels" = 1 ] && pan="pan=mono|c0=c0"
    inputs+=(-f lavfi -i "aevalsrc=0.32*sin(2*PI*997*t):s=$rate:d=2"
             -f lavfi -i "anoisesrc=color=pink:sample_rate=$rate:duration=2:amplitude=0.12:seed=$seed")
    graph+="${graph:+;}[$((2 * n)):a][$((2 * n + 1)):a]amix=inputs=2:normalize=0,$pan[s$n]"
    outputs+=(-map "[s$n]" "${det[@]}" -c:a pcm_s16le "$folder/src_${rate}_${channels}.wav")
    n=$((n + 1))
  done
  ff "${inputs[@]}" -filter_complex "$graph" "${outputs[@]}"
}
