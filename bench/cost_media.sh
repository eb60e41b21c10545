# Sourced by the cost benchmarks: makes the minute-long test files once into
# $build/bench-media (music-like tones with a little noise; a moving test picture) and sets
#   cost_mp3, cost_aac        60 s of 44.1 kHz stereo, 128 kbit/s (MP3 from LAME, AAC in MP4)
#   cost_h264                 60 s of CIF H.264 (libx264, B pictures) at 25 fps with AAC, in MP4
#   cost_mpeg4, cost_mpeg1, cost_mjpeg   the same picture as MPEG-4 (AVI), MPEG-1 (program
#                             stream) and MJPEG (AVI), each with MP3 sound
cost_dir=$build/bench-media
mkdir -p "$cost_dir"
cost_tone="aevalsrc=0.4*sin(440*2*PI*t)*sin(0.5*PI*t)|0.3*sin(660*2*PI*t)+0.05*(2*random(0)-1):s=44100:d=60:c=stereo"
cost_picture="testsrc2=size=352x288:rate=25:duration=60"

# cost_make FILE FFMPEG-ARGUMENTS...: runs ffmpeg into FILE unless it is there.
cost_make() {
  local file=$1
  shift
  [ -f "$file" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$file.part.${file##*.}"
  mv "$file.part.${file##*.}" "$file"
}

cost_mp3=$cost_dir/cost60_128k.mp3
cost_aac=$cost_dir/cost60_128k.m4a
cost_h264=$cost_dir/cost60_cif_h264.mp4
cost_mpeg4=$cost_dir/cost60_cif_mpeg4.avi
cost_mpeg1=$cost_dir/cost60_cif_mpeg1.mpg
cost_mjpeg=$cost_dir/cost60_cif_mjpeg.avi
cost_make "$cost_mp3" -f lavfi -i "$cost_tone" -c:a libmp3lame -b:a 128k
cost_make "$cost_aac" -f lavfi -i "$cost_tone" -c:a aac -b:a 128k
cost_make "$cost_h264" -f lavfi -i "$cost_picture" -f lavfi -i "$cost_tone" \
  -c:v libx264 -preset medium -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
cost_make "$cost_mpeg4" -f lavfi -i "$cost_picture" -f lavfi -i "$cost_tone" \
  -c:v mpeg4 -q:v 4 -bf 2 -c:a libmp3lame -b:a 128k -shortest
cost_make "$cost_mpeg1" -f lavfi -i "$cost_picture" -f lavfi -i "$cost_tone" \
  -c:v mpeg1video -q:v 4 -bf 2 -c:a mp2 -b:a 192k -shortest
cost_make "$cost_mjpeg" -f lavfi -i "$cost_picture" -f lavfi -i "$cost_tone" \
  -c:v mjpeg -q:v 4 -pix_fmt yuvj420p -c:a libmp3lame -b:a 128k -shortest

# cost_cpu COMMAND...: user plus system seconds of the command (its children included).
cost_cpu() {
  local TIMEFORMAT='%U %S' t
  t=$( { time "$@" >/dev/null 2>&1 </dev/null; } 2>&1 )
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

# cost_stats VALUES...: "least L median M" of the values.
cost_stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "least %.3f median %.3f", v[1], m }'
}
