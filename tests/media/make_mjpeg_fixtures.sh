#!/bin/bash
# Writes the motion-JPEG decoder's media into folder $1 (single-threaded encodes; NAME.yuv is
# ffmpeg's decode of NAME in its own pixel format, NAME.pts the frame times in ms):
# - clipP.avi and clipP.mjpeg (raw), 10 QCIF frames of testsrc2 at -q:v 4 in yuvjP, P = 420,
#   422, 444; clip420.mpjpeg, the 4:2:0 frames as ffmpeg's multipart stream;
# - still pictures of 100x75 (partial MCUs) by cjpeg: grey.jpg, restart1.jpg (an interval of
#   one MCU row), restart3b.jpg (three MCUs), qtables.jpg (own tables, DC entries 7 and 9),
#   progressive.jpg; nodht.jpg, a QCIF frame coded with the default tables, its DHT segments cut out; exif.jpg,
#   restart3b.jpg with EXIF texts (jpeg_edit.py); two.jpg, two pictures in one file.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
. "$here/video_fixture_tools.sh"

decode() { ff -threads 1 -i "$1" "${exact[@]}" -fps_mode passthrough -f rawvideo "$1.yuv"; }

for p in 420 422 444; do
  src=(-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10)
  enc=(-threads 1 -c:v mjpeg -q:v 4 -pix_fmt yuvj${p}p "${exact[@]}")
  ff "${src[@]}" "${enc[@]}" "$out/clip$p.avi"
  ff "${src[@]}" "${enc[@]}" -f mjpeg "$out/clip$p.mjpeg"
  for name in clip$p.avi clip$p.mjpeg; do
    decode "$out/$name"
    frame_times "$out/$name" > "$out/$name.pts"
  done
done
ff -i "$out/clip420.avi" -c copy -f mpjpeg "$out/clip420.mpjpeg"

ff -f lavfi -i testsrc2=size=100x75 -frames:v 1 -f image2 -c:v ppm "$out/source.ppm"
ff -f lavfi -i testsrc2=size=100x75 -ss 0.4 -frames:v 1 -f image2 -c:v ppm "$out/later.ppm"
cat > "$out/tables.txt" <<'TABLES'
7 11 10 16 24 40 51 61  12 12 14 19 26 58 60 55  14 13 16 24 40 57 69 56  14 17 22 29 51 87 80 62
18 22 37 56 68 109 103 77  24 35 55 64 81 104 113 92  49 64 78 87 103 121 120 101  72 92 95 98 112 100 103 99
9 18 24 47 99 99 99 99  18 21 26 66 99 99 99 99  24 26 56 99 99 99 99 99  47 66 99 99 99 99 99 99
99 99 99 99 99 99 99 99  99 99 99 99 99 99 99 99  99 99 99 99 99 99 99 99  99 99 99 99 99 99 99 99
TABLES
cjpeg -grayscale -outfile "$out/grey.jpg" "$out/source.ppm"
cjpeg -restart 1 -outfile "$out/restart1.jpg" "$out/source.ppm"
cjpeg -restart 3B -outfile "$out/restart3b.jpg" "$out/source.ppm"
cjpeg -qtables "$out/tables.txt" -qslots 0,1,1 -outfile "$out/qtables.jpg" "$out/source.ppm"
cjpeg -progressive -outfile "$out/progressive.jpg" "$out/source.ppm"
cjpeg -outfile "$out/later.jpg" "$out/later.ppm"
cat "$out/restart3b.jpg" "$out/later.jpg" > "$out/two.jpg"
ff -f lavfi -i testsrc2=size=176x144 -frames:v 1 -threads 1 -c:v mjpeg -q:v 4 -huffman default \
   -pix_fmt yuvj420p "${exact[@]}" -f mjpeg "$out/frame.mjpeg"
python3 "$here/jpeg_edit.py" nodht "$out/frame.mjpeg" "$out/nodht.jpg"
python3 "$here/jpeg_edit.py" exif "$out/restart3b.jpg" "$out/exif.jpg"
for name in grey.jpg restart1.jpg restart3b.jpg qtables.jpg nodht.jpg; do
  decode "$out/$name"
done
rm -f "$out/source.ppm" "$out/later.ppm" "$out/later.jpg" "$out/frame.mjpeg"
