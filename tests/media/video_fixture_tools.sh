# Sourced by the video decoders' fixture scripts: `ff` (quiet ffmpeg that overwrites), the
# bit-exact flags `exact`, and frame_times FILE, one line of milliseconds per decoded frame.
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact)

frame_times() {
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=best_effort_timestamp_time \
    -of csv=p=0 "$1" | awk -F, '{ printf "%d\n", $1 * 1000 + 0.5 }'
}
