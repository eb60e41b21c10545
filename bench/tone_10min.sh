# Sourced by the playfile scripts: makes the ten-minute 44.1 kHz stereo WAV once into the
# build folder $build and sets wav to its path.
wav=$build/bench-media/tone_10min.wav
if [ ! -f "$wav" ]; then
  mkdir -p "$(dirname "$wav")"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=600" -ac 2 -c:a pcm_s16le \
    "$wav.part.wav"
  mv "$wav.part.wav" "$wav"
fi
