#!/bin/bash
# vshow without a display: three QCIF testsrc2 frames go to a 176 x 144 8888 screen at 1:1.
# The screenshot after the last frame is within 3 per channel of ffmpeg's conversion of that
# frame, and a run mirrored left to right gives exactly that screenshot mirrored.
# Each display class, on the device profile of its path (tests/video_out/profiles), shows exactly
# the screenshot GDI_ shows there (the overlays QTVO and DRAW composed by the screen model, XSC2
# as the LCD controller's model fetches it from the output's own buffers); the
# Epson output, which updates at half height and copies each even row to the odd one below it
# with the chip's block transfer, shows GDI_'s even rows within 8 per channel; the Intel 2700G's
# overlay plane, converted with the chip's matrix, shows GDI_'s 5:6:5 picture within 10; XSL2,
# which blits at half the vertical scale for the LCD controller to show each row twice, shows
# GDI_'s even rows within 8 and each odd row equal to the one above it.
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

profiles=$(dirname "$0")/profiles
# The XScale classes run on the CPUCaps word of an XScale core, which the third field gives.
on() {
  local profile=$1 class=$2 shot=$3 caps=$4
  env -u DISPLAY -u WAYLAND_DISPLAY "$vshow" --profile "$profiles/$profile" --output "$class" \
    ${caps:+--cpu-caps "$caps"} --zoom 1/1 --shot 2 "$shot" "$media/qcif.yuv" 176 144 200
}
for path in raw_turned.txt:RAWD gapi.txt:GAPI direct_jornada.txt:DIRC qtv.txt:QTVO ddraw.txt:DRAW \
            epson.txt:S1D1 intel2700g.txt:270G xscale.txt:XSC2:2003 xscale_vga.txt:XSL2:2003; do
  IFS=: read -r profile class caps <<< "$path"
  [ "$(on "$profile" GDI_ "$out/gdi_$class.png" "$caps")" = "3 frames shown" ]
  [ "$(on "$profile" "$class" "$out/own_$class.png" "$caps")" = "3 frames shown" ]
  ff -i "$out/gdi_$class.png" -f rawvideo -pix_fmt rgb24 "$out/gdi_$class.rgb"
  ff -i "$out/own_$class.png" -f rawvideo -pix_fmt rgb24 "$out/own_$class.rgb"
  if [ "$class" = 270G ]; then
    # The chip's overlay converts with its own matrix over a 5:6:5 screen that GDI_ quantises.
    worst=$(cmp -l "$out/gdi_$class.rgb" "$out/own_$class.rgb" |
            awk 'function oct(s,  v, i) { for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1)
                                           return v }
                 { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d }
                 END { print m + 0 }' || true)
    echo "$class: largest difference from GDI_: $worst"
    [ "$worst" -le 10 ]
  elif [ "$class" = S1D1 ] || [ "$class" = XSL2 ]; then
    # The screen widths of epson.txt and xscale_vga.txt, in bytes of rgb24.
    if [ "$class" = S1D1 ]; then row=$((240 * 3)); else row=$((480 * 3)); fi
    worst=$(cmp -l "$out/gdi_$class.rgb" "$out/own_$class.rgb" |
            awk -v row="$row" '
              function oct(s,  v, i) { for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1)
                                       return v }
              int(($1 - 1) / row) % 2 == 0 { d = oct($2) - oct($3); if (d < 0) d = -d
                                             if (d > m) m = d }
              END { print m + 0 }' || true)
    echo "$class: largest difference from GDI_ on even rows: $worst"
    [ "$worst" -le 8 ]
    if [ "$class" = XSL2 ]; then
      # One line of od per screen row: every odd row repeats the even row above it.
      od -An -v -tu1 -w"$row" "$out/own_$class.rgb" |
        awk 'NR % 2 == 0 && $0 != above { bad++ } { above = $0 } END { exit bad > 0 }'
    fi
  else
    cmp "$out/gdi_$class.rgb" "$out/own_$class.rgb"
  fi
  # Something was drawn: the frame is not all black.
  [ "$(tr -d '\000' < "$out/own_$class.rgb" | head -c 1 | wc -c)" = 1 ]
done
echo "display classes show GDI_'s picture"
