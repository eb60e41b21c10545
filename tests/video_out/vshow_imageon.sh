#!/bin/bash
# vshow through the ATI Imageon's output (its driver library's model) without a display: three
# QCIF testsrc2 frames at 1:1 on a screen of their size. On imageon_yuv.txt (external memory,
# a 32-bit screen) the overlay plane shows exactly GDI_'s screenshot, also mirrored; on
# imageon_rgb.txt (no external memory, 5:6:5) the chip's engine copies the frames into the
# frame buffer, exactly GDI_'s screenshot too. On the desktop profile the class has no node.
#   vshow_imageon.sh VSHOW MEDIA_DIR OUT_DIR
set -euo pipefail
vshow=$1 media=$2 out=$3
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
profiles=$(dirname "$0")/profiles
on() {
  local profile=$1 class=$2 shot=$3
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY "$vshow" --profile "$profiles/$profile" --output "$class" \
    --zoom 1/1 "$@" --shot 2 "$shot" "$media/qcif.yuv" 176 144 200
}
for run in imageon_yuv.txt:0 imageon_yuv.txt:2 imageon_rgb.txt:0; do
  IFS=: read -r profile dir <<< "$run"
  name=${profile%.txt}_$dir
  [ "$(on "$profile" GDI_ "$out/gdi_$name.png" --dir "$dir")" = "3 frames shown" ]
  [ "$(on "$profile" AHI_ "$out/own_$name.png" --dir "$dir")" = "3 frames shown" ]
  ff -i "$out/gdi_$name.png" -f rawvideo -pix_fmt rgb24 "$out/gdi_$name.rgb"
  ff -i "$out/own_$name.png" -f rawvideo -pix_fmt rgb24 "$out/own_$name.rgb"
  cmp "$out/gdi_$name.rgb" "$out/own_$name.rgb"
  # Something was drawn: the frame is not all black.
  [ "$(tr -d '\000' < "$out/own_$name.rgb" | head -c 1 | wc -c)" = 1 ]
  echo "$name: AHI_ shows GDI_'s picture"
done
printf 'screen=176x144\nformat=8888\n' > "$out/desktop.txt"
if env -u DISPLAY -u WAYLAND_DISPLAY "$vshow" --profile "$out/desktop.txt" --output AHI_ \
     --zoom 1/1 "$media/qcif.yuv" 176 144 200 2> "$out/desktop.err"; then
  echo "AHI_ ran on the desktop" >&2
  exit 1
fi
grep -q "the output class has no node on this device" "$out/desktop.err"
echo "no AHI_ node on the desktop"
