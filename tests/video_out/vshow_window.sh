#!/bin/bash
# vshow with its SDL window on a private Xvfb server. Three QCIF testsrc2 frames go to a
# 176 x 144 8888 screen at 1:1 through a pipe that stays open after them, so that vshow waits
# with the last frame on show: the window then holds exactly the screenshot of the screen model,
# within 3 per channel of ffmpeg's conversion of that frame, and vshow ends with all frames
# shown once the pipe ends. Closing the window, or SIGTERM, ends a longer run cleanly before
# its frames are done.
#   vshow_window.sh VSHOW XWINDOW MEDIA_DIR OUT_DIR   (exit 77: no Xvfb or ImageMagick)
set -euo pipefail
vshow=$1 xwindow=$2 media=$3 out=$4
command -v Xvfb > /dev/null && command -v import > /dev/null || exit 77
rm -rf "$out"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
printf 'screen=176x144\nformat=8888\n' > "$out/screen.txt"

# Xvfb writes its display number once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3> "$out/display" 2> /dev/null &
xvfb=$!
trap 'kill $xvfb 2> /dev/null; wait $xvfb 2> /dev/null || true' EXIT
# Waits (10 s at most) for the file to be there and not empty.
await() {
  for _ in $(seq 200); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  echo "no $1" >&2
  return 1
}
await "$out/display"
export DISPLAY=":$(cat "$out/display")" SDL_VIDEODRIVER=x11

screen=(--profile "$out/screen.txt" --zoom 1/1)

# The window with the last frame on show.
mkfifo "$out/frames.yuv"
"$vshow" "${screen[@]}" --shot 2 "$out/shot.png" "$out/frames.yuv" 176 144 200 > "$out/done.txt" &
pid=$!
exec 4<> "$out/frames.yuv"
timeout 30 cat "$media/qcif.yuv" >&4
await "$out/shot.png"
window=$("$xwindow" find NuvoPlayer)
import -window "$window" -depth 8 "rgb:$out/window.rgb"
exec 4>&-
wait $pid
[ "$(cat "$out/done.txt")" = "3 frames shown" ]

ff -i "$out/shot.png" -f rawvideo -pix_fmt rgb24 "$out/shot.rgb"
[ "$(stat -c %s "$out/window.rgb")" = $((176 * 144 * 3)) ]
cmp "$out/window.rgb" "$out/shot.rgb"
ff -f rawvideo -pix_fmt bgra -s 176x144 -i "$media/qcif.bgra" -vf 'select=eq(n\,2)' \
  -frames:v 1 -f rawvideo -pix_fmt rgb24 "$out/ffmpeg.rgb"
# cmp -l lists the differing bytes in octal.
worst=$(cmp -l "$out/window.rgb" "$out/ffmpeg.rgb" |
        awk 'function oct(s,  v, i) { for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1)
                                       return v }
             { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d }
             END { print m + 0 }' || true)
echo "largest difference from ffmpeg: $worst"
[ "$worst" -le 3 ]

# Sixty frames at 20 a second, ended after the first by closing the window, then by SIGTERM.
for _ in $(seq 20); do cat "$media/qcif.yuv"; done > "$out/long.yuv"
for how in close term; do
  rm -f "$out/first.png"
  "$vshow" "${screen[@]}" --shot 0 "$out/first.png" "$out/long.yuv" 176 144 20 > "$out/$how.txt" &
  pid=$!
  await "$out/first.png"
  if [ $how = close ]; then "$xwindow" close NuvoPlayer; else kill -TERM $pid; fi
  status=0
  wait $pid || status=$?
  echo "$how: $(cat "$out/$how.txt"), status $status"
  [ $status = 0 ]
  shown=$(sed -n 's/^\([0-9]*\) frames shown$/\1/p' "$out/$how.txt")
  [ -n "$shown" ] && [ "$shown" -lt 60 ]
done
