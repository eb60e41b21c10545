#!/bin/bash
# Writes BMP files of every depth the skin's bitmaps come in into folder $1, with ImageMagick:
# 1-, 4-, 8- and 24-bit files as BMP3 (40-byte header), 16-bit 5:6:5 and 5:5:5 and 32-bit
# bit-field files as BMP (124-byte header, masks after its first 40 bytes), and for each
# NAME.bmp the decoder's reference NAME.rgb (`convert NAME.bmp rgb:`, top-down RGB bytes).
# Also ImageMagick's BMP3 16-bit output (compression 3 without masks), which must be refused.
# Widths 21 and 10 give padded rows.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
convert rose: -resize '21x13!' src21.png
convert rose: -resize '10x6!' src10.png
convert -size 21x13 gradient:red-blue -fill lime -draw 'point 3,2' grad21.png

convert grad21.png -type bilevel BMP3:bits1.bmp
convert src21.png -colors 16 -type palette -compress none BMP3:bits4.bmp
convert src21.png -colors 200 -type palette -compress none BMP3:bits8.bmp
convert src10.png -colors 100 -type palette -compress none BMP3:bits8w10.bmp
convert src21.png -type truecolor BMP3:bits24.bmp
convert src21.png -define bmp:subtype=RGB565 BMP:bits16_565.bmp
convert src21.png -define bmp:subtype=RGB555 BMP:bits16_555.bmp
convert src21.png -alpha on -type truecolormatte BMP:bits32.bmp
convert src21.png -define bmp:subtype=RGB565 BMP3:bad16_nomasks.bmp
convert src21.png -colors 200 -type palette BMP3:bad_rle8.bmp
for f in bits*.bmp; do
  convert "$f" -depth 8 "rgb:${f%.bmp}.rgb"
done
rm -f src21.png src10.png grad21.png
