#!/bin/bash
# Writes the PNG and TIFF decoders' pictures into folder $1, each NAME with NAME.rgb, ffmpeg's
# decode as rgb24 (from gray, pal8, monob and rgba that conversion is exact: measured against
# the decoder's own output):
# - png_FMT_PRED.png: 64x48 testsrc2 in rgb24, rgba, pal8 and gray with every -pred;
#   png_narrow.png 1x48 RGB; png_split.png png_rgb24_paeth.png with its image data cut into
#   IDAT chunks of 100 bytes;
# - png_monob.png, png_gray16be.png, png_ya8.png, png_rgb48be.png and png_interlaced.png
#   (ImageMagick -interlace PNG): pictures the decoder does not take (no .rgb);
# - tiff_FMT_COMP.tif: 64x48 testsrc2 in rgb24, pal8, gray, monob and monow, uncompressed, LZW
#   and Deflate; tiff_mm.tif big-endian LZW RGB and tiff_planar.tif planar RGB (tiffcp);
#   tiff_two.tif two pictures (its .rgb is the first's); tiff_lzw_wide.tif 600x40 noisy RGB
#   in one LZW strip whose codes pass the widths' growth at 511, 1023 and 2047;
# - tiff_packbits.tif, tiff_yuv420p.tif, tiff_rgb48le.tif (not taken) and tiff_tiled.tif
#   (tiles, no strips).
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc2=size=64x48)
# One ffmpeg run writes many pictures, another decodes them: each start costs more than a
# picture does.
outputs=() refs=()
picture() { outputs+=(-frames:v 1 "${@:2}" "$out/$1"); refs+=("$1"); }
for fmt in rgb24 rgba pal8 gray; do
  for pred in none sub up avg paeth mixed; do
    picture "png_${fmt}_${pred}.png" -pix_fmt "$fmt" -c:v png -pred "$pred"
  done
done
picture png_narrow.png -vf format=rgb24,crop=1:48:5:0 -pix_fmt rgb24 -c:v png -pred paeth
for fmt in rgb24 pal8 gray monob monow; do
  for comp in raw lzw deflate; do
    picture "tiff_${fmt}_${comp}.tif" -pix_fmt "$fmt" -c:v tiff -compression_algo "$comp"
  done
done
ff "${src[@]}" "${outputs[@]}"
ff -f lavfi -i "testsrc2=size=600x40,noise=alls=60:allf=t" -frames:v 1 -pix_fmt rgb24 -c:v tiff \
   -compression_algo raw "$out/wide_raw.tif"
tiffcp -c lzw -r 40 "$out/wide_raw.tif" "$out/tiff_lzw_wide.tif"
rm "$out/wide_raw.tif"
refs+=(tiff_lzw_wide.tif)
inputs=() decodes=()
for i in "${!refs[@]}"; do
  inputs+=(-i "$out/${refs[$i]}")
  decodes+=(-map "$i:v" -f rawvideo -pix_fmt rgb24 "$out/${refs[$i]}.rgb")
done
ff -threads 1 "${inputs[@]}" "${decodes[@]}"

python3 - "$out/png_rgb24_paeth.png" "$out/png_split.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
chunks, at, idat = [], 8, b""
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    if kind == b"IDAT":
        idat += body
        if chunks[-1][0] != b"IDAT":
            chunks.append((b"IDAT", None))
    else:
        chunks.append((kind, body))
    at += 12 + n
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
parts = []
for kind, body in chunks:
    if kind == b"IDAT":
        parts += [chunk(b"IDAT", idat[i:i + 100]) for i in range(0, len(idat), 100)]
    else:
        parts.append(chunk(kind, body))
assert len(idat) > 300
open(sys.argv[2], "wb").write(data[:8] + b"".join(parts))
PY
cp "$out/png_rgb24_paeth.png.rgb" "$out/png_split.png.rgb"
outputs=()
for fmt in monob gray16be ya8 rgb48be; do
  outputs+=(-frames:v 1 -pix_fmt "$fmt" -c:v png "$out/png_$fmt.png")
done
outputs+=(-frames:v 1 -pix_fmt rgb24 -c:v tiff -compression_algo packbits "$out/tiff_packbits.tif")
outputs+=(-frames:v 1 -pix_fmt yuv420p -c:v tiff -compression_algo raw "$out/tiff_yuv420p.tif")
outputs+=(-frames:v 1 -pix_fmt rgb48le -c:v tiff -compression_algo raw "$out/tiff_rgb48le.tif")
ff "${src[@]}" "${outputs[@]}"
convert "$out/png_rgb24_none.png" -interlace PNG "$out/png_interlaced.png"

tiffcp -B -c lzw "$out/tiff_rgb24_raw.tif" "$out/tiff_mm.tif"
cp "$out/tiff_rgb24_raw.tif.rgb" "$out/tiff_mm.tif.rgb"
tiffcp -p separate "$out/tiff_rgb24_raw.tif" "$out/tiff_planar.tif"
cp "$out/tiff_rgb24_raw.tif.rgb" "$out/tiff_planar.tif.rgb"
tiffcp "$out/tiff_rgb24_lzw.tif" "$out/tiff_gray_raw.tif" "$out/tiff_two.tif"
cp "$out/tiff_rgb24_lzw.tif.rgb" "$out/tiff_two.tif.rgb"
# One strip whose 9- to 12-bit codes pass 2047 table entries at least: over 4 KiB of codes.
bytes=$(tiffinfo -s "$out/tiff_lzw_wide.tif" | sed -n 's/^ *0: \[ *[0-9]*, *\([0-9]*\)\]$/\1/p')
if [ "$(tiffinfo "$out/tiff_lzw_wide.tif" | grep -c 'Rows/Strip: 40')" != 1 ] || [ "${bytes:-0}" -le 4096 ]; then
  echo "tiff_lzw_wide.tif: not one LZW strip of over 4 KiB" >&2
  exit 1
fi
tiffcp -t -w 16 -l 16 "$out/tiff_rgb24_raw.tif" "$out/tiff_tiled.tif"
