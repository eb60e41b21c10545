#!/bin/sh
# Draws the built-in skin's bitmaps with ImageMagick 6 from vector primitives, each twice: NAME.bmp
# for 96-dpi screens and NAME192.bmp at double size for 192-dpi screens (the skin declares the
# second with DPI="192", so each screen takes the copy drawn for it). The files are committed
# beside skin.xml; the build packs them and never runs this script.
#   resources/skin/make_bitmaps.sh [FOLDER]   (FOLDER: where to write, this script's by default)
#
# Every file is a bottom-up, uncompressed Windows bitmap (BMP3) in one of the two forms the skin
# promises: the icons have an 8-bit palette, the gradients 24-bit pixels. BMP3 alone writes a
# picture of few colours with a 1- or 4-bit palette, so each form is forced: the icons are mapped
# onto a palette of more than 16 colours without dithering, the others written as TrueColor.
# Pixels of #FF00FF are transparent (the skin gives that colour as each bitmap's Mask).
#
# The icons are drawn in a 16 x 16 grid, scaled by 1 or 2: a white glyph over a dark shadow one
# unit below and to the right, antialiased against the buttons' own colour, whose untouched
# pixels then become the key colour (so the glyph's soft edges suit the button it sits on).
set -eu
out=${1:-$(cd "$(dirname "$0")" && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key='#FF00FF'
button='#46586C'    # the buttons' face (style sk_button)
glyph='#F4F8FC'
shadow='#1C2430'

# The icons' palette: the button's face to white and to the shadow, and the key colour.
convert -size 1x40 gradient:"$button"-'#FFFFFF' -size 1x16 gradient:"$shadow"-"$button" \
  xc:"$key" -append -unique-colors "$work/palette.png"

# icon NAME PRIMITIVES: the glyph drawn by the MVG primitives in the 16-unit grid, where COLOUR
# stands for the shadow's colour in the first drawing and the glyph's in the second.
icon() {
  name=$1 primitives=$2
  for scale in 1 2; do
    size=$((16 * scale))
    file=$name.bmp
    [ "$scale" = 2 ] && file=${name}192.bmp
    glyphs=$(printf '%s' "$primitives" | sed "s/COLOUR/$glyph/g")
    shadows=$(printf '%s' "$primitives" | sed "s/COLOUR/$shadow/g")
    convert -size ${size}x${size} xc:"$button" \
      -draw "affine $scale,0,0,$scale,$scale,$scale $shadows" \
      -draw "scale $scale,$scale $glyphs" \
      -fill "$key" -opaque "$button" \
      -alpha off +dither -remap "$work/palette.png" -compress None "BMP3:$out/$file"
  done
}

# Filled shapes: "fill COLOUR stroke none" before each set of primitives.
solid='fill COLOUR stroke none'
# Outlines: 1.5 units wide.
line='fill none stroke COLOUR stroke-width 1.5'

icon play   "$solid polygon 5,3 13,8 5,13"
icon pause  "$solid rectangle 4,3 6.5,13 rectangle 9.5,3 12,13"
icon prev   "$solid rectangle 3,4 4.5,12 polygon 10,4 10,12 5,8 polygon 14,4 14,12 9.5,8"
icon next   "$solid rectangle 11.5,4 13,12 polygon 6,4 6,12 11,8 polygon 2,4 2,12 6.5,8"
icon open   "$solid polygon 8,3 13.5,9 2.5,9 rectangle 2.5,10.5 13.5,12.5"
icon full   "$solid polygon 2,2 7,2 7,3.5 3.5,3.5 3.5,7 2,7 polygon 14,2 14,7 12.5,7 12.5,3.5 9,3.5 9,2
             polygon 2,14 2,9 3.5,9 3.5,12.5 7,12.5 7,14 polygon 14,14 9,14 9,12.5 12.5,12.5 12.5,9 14,9"
icon video  "$line rectangle 2.25,2.75 13.75,11.25 line 5,14 11,14 $solid polygon 6.5,5 10.5,7 6.5,9"
icon list   "$solid rectangle 2,3 4,5 rectangle 6,3 14,5 rectangle 2,7 4,9 rectangle 6,7 14,9
             rectangle 2,11 4,13 rectangle 6,11 14,13"

# The position slider's thumb (10 x 18 units): an amber knob with rounded corners, a light top
# edge, a dark rim all round and three grip lines; its corners are key-coloured. Drawn without
# antialiasing (it sits on the track and on the bar alike), 24-bit. ImageMagick's rectangles
# take their last pixel in, so each box is given by its first and last pixel at the scale.
thumb() {
  scale=$1 file=$2
  w=$((10 * scale)) h=$((18 * scale))
  # box X0 Y0 X1 Y1: the pixels of the units [X0, X1) x [Y0, Y1).
  box() { echo "$(($1 * scale)),$(($2 * scale)) $(($3 * scale - 1)),$(($4 * scale - 1))"; }
  convert -size ${w}x${h} xc:"$key" +antialias \
    -draw "fill #8A5A14 roundrectangle $(box 0 0 10 18) $((3 * scale)),$((3 * scale))" \
    -draw "fill #E0A030 roundrectangle $(box 1 1 9 17) $((2 * scale)),$((2 * scale))" \
    -draw "fill #F4CC78 rectangle $(box 2 1 8 2)" \
    -draw "fill #A8701C rectangle $(box 3 6 7 7) rectangle $(box 3 9 7 10) rectangle $(box 3 12 7 13)" \
    -type TrueColor -compress None "BMP3:$out/$file"
}
thumb 1 thumb.bmp
thumb 2 thumb192.bmp

# The title bar's strip (8 x 22 units), repeated across the bar: a soft vertical gradient about
# the bar's colour (#2E3B4A) over a dark bottom line, 24-bit.
title() {
  scale=$1 file=$2
  w=$((8 * scale)) h=$((21 * scale)) line=$scale
  convert -size ${w}x${h} gradient:'#364452'-'#283442' \
    -size ${w}x${line} xc:'#161C24' -append \
    -type TrueColor -compress None "BMP3:$out/$file"
}
title 1 title.bmp
title 2 title192.bmp
