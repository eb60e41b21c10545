#!/bin/bash
# vshow without a display: three QCIF testsrc2 frames go to a 176 x 144 8888 screen at 1:1.
# The screenshot after the last frame is within 3 per channel of ffmpeg's conversion of that
# frame, and a run mirrored left to right gives exactly that screenshot mirrored.
#   vshow_headless.sh VSHOW MEDIA_DIR OUT_DIR
set -euo pipefail
vshow=$1 media=$2 out=$3
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
printf 'screen=176x144\nformat=8888\n' > "$out/screen.txt"
show() {
  env -u DISPLAY -u WAYLAND_DISPLAY "$vshow" --profile "$out/screen.txt" --zoom 1/1 "$@" \
    "$media/qcif.yuv" 176 144 200
}
[ "$(show --shot 2 "$out/plain.png")" = "3 frames shown" ]
[ "$(show --dir 2 --shot 2 "$out/mirrored.png")" = "3 frames shown" ]

ff -i "$out/plain.png" -f rawvideo -pix_fmt rgb24 "$out/plain.rgb"
ff -f rawvideo -pix_fmt bgra -s 176x144 -i "$media/qcif.bgra" -vf 'select=eq(n\,2)' \
  -frames:v 1 -f rawvideo -pix_fmt rgb24 "$out/ffmpeg.rgb"
# cmp -l lists the differing bytes in octal.
worst=$(cmp -l "$out/plain.rgb" "$out/ffmpeg.rgb" |
        awk 'function oct(s,  v, i) { for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1)
                                       return v }
             { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d }
             END { print m + 0 }' || true)
[ "$(stat -c %s "$out/plain.rgb")" = $((176 * 144 * 3)) ]
echo "largest difference from ffmpeg: $worst"
[ "$worst" -le 3 ]

ff -i "$out/plain.png" -vf hflip -f rawvideo -pix_fmt rgb24 "$out/plain_hflip.rgb"
ff -i "$out/mirrored.png" -f rawvideo -pix_fmt rgb24 "$out/mirrored.rgb"
cmp "$out/plain_hflip.rgb" "$out/mirrored.rgb"
