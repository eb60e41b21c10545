# Sourced by the H.264 media scripts (which set `out`). Starting ffmpeg costs far more than
# encoding their few small pictures, so one ffmpeg run encodes a batch: encode_source (and the
# scripts' encode functions over it) queue an input and its output, run_batch runs them. Each
# source ends after the pictures its output takes (trim passes them through untouched): an
# endless one would keep ffmpeg decoding and dropping its pictures for good.
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

batch_in=() batch_out=() batch_n=0
run_batch() {
  ff "${batch_in[@]}" "${batch_out[@]}"
  batch_in=() batch_out=() batch_n=0
}
# encode_source NAME SOURCE FRAMES [ffmpeg output options...]
encode_source() {
  local name=$1 source=$2 frames=$3
  shift 3
  batch_in+=(-f lavfi -i "$source,trim=end_frame=$frames")
  batch_out+=(-map "$batch_n:v" -frames:v "$frames" -threads 1 -c:v libx264 "$@" -f h264 "$out/$name.264")
  batch_n=$((batch_n + 1))
}
# decode_twice SUFFIX FILE...: one ffmpeg run writes each FILE's framemd5 with the loop filter
# skipped (BASE.framemd5SUFFIX) and with it (BASE.plain.framemd5SUFFIX), an input per decode
# since the loop filter option belongs to the input.
decode_twice() {
  local suffix=$1 f n=0
  shift
  local inputs=() outputs=()
  for f in "$@"; do
    inputs+=(-threads 1 -flags unaligned -skip_loop_filter all -i "$f" -threads 1 -flags unaligned -i "$f")
    outputs+=(-map "$n:v" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "${f%.264}.framemd5$suffix"
              -map "$((n + 1)):v" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "${f%.264}.plain.framemd5$suffix")
    n=$((n + 2))
  done
  ff "${inputs[@]}" "${outputs[@]}"
}
