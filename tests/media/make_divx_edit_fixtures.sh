#!/bin/bash
# Writes the edited MPEG-4 Part 2 test media into folder $1, 24 CIF frames of testsrc2 at
# -q:v 4, single-threaded, each with ffmpeg's decode as planar 4:2:0 (NAME.yuv):
#   open      -bf 2 -g 12 (open GOPs: the B pictures before each I picture refer to it)
#   open_cut  open cut by mpeg4_avi_edit.py at its second I-VOP (stream headers kept): the two
#             B pictures after that I-VOP in coded order refer to a picture that is gone
#   closed    -bf 2, closed GOPs
#   closed_packed  closed with each P-VOP and the next B-VOP in one packet and a not-coded
#             VOP in the packet after (mpeg4_avi_edit.py pack); no .yuv: it decodes as closed
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }
exact=(-fflags +bitexact -flags +bitexact)
src=(-f lavfi -i "testsrc2=size=352x288:rate=25" -frames:v 24)
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 2 -g 12 "${exact[@]}" "$out/open.avi"
ff "${src[@]}" -c:v mpeg4 -q:v 4 -bf 2 -flags +cgop -sc_threshold 1000000000 "${exact[@]}" \
   "$out/closed.avi"
python3 "$here/mpeg4_avi_edit.py" cut "$out/open.avi" "$out/open_cut.avi"
python3 "$here/mpeg4_avi_edit.py" pack "$out/closed.avi" "$out/closed_packed.avi"
for name in open open_cut closed; do
  ff -i "$out/$name.avi" -f rawvideo -pix_fmt yuv420p "$out/$name.yuv"
done
