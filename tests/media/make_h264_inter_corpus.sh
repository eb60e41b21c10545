#!/bin/bash
# Writes the CAVLC inter streams into folder $1: small Annex B streams from libx264 with CAVLC
# (testsrc2 with temporal noise, single-threaded so every run makes the same bytes), and for
# each NAME.264 its NAME.framemd5, ffmpeg's per-frame md5 of the decoded pictures without the
# loop filter, and NAME.plain.framemd5 with it, in output order.
set -euo pipefail
out=$1
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# encode NAME FRAMES FILTER [ffmpeg output options...]
encode() {
  local name=$1 frames=$2 filter=$3
  shift 3
  ff -f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=10:allf=t$filter" -frames:v "$frames" \
     -threads 1 -c:v libx264 "$@" -f h264 "$out/$name.264"
}

encode baseline 15 "" -profile:v baseline
encode baseline_slices4 12 "" -profile:v baseline -x264-params slices=4
encode baseline_ref5 15 "" -profile:v baseline -x264-params ref=5
encode baseline_partitions 12 "" -profile:v baseline -x264-params partitions=all
encode main_bf3 15 "" -profile:v main -bf 3 -x264-params cabac=0
encode main_temporal 15 "" -profile:v main -bf 3 -x264-params cabac=0:direct=temporal
encode main_partitions 12 "" -profile:v main -bf 2 -x264-params cabac=0:partitions=all:8x8dct=0
encode high_bf2 12 "" -profile:v high -bf 2 -x264-params cabac=0:partitions=all
encode high_cqm 10 "" -profile:v high -bf 2 -x264-params cabac=0:cqm=jvt:direct=temporal
# Slices cut by size (several per picture, of changing length); constrained intra prediction;
# a matrix file of our own with P and B pictures; a left crop.
encode baseline_slice_size 12 "" -profile:v baseline -x264-params slice-max-size=1500
encode baseline_constrained 12 "" -profile:v baseline -x264-params constrained-intra=1
encode high_cqmfile 10 "" -profile:v high -bf 2 \
  -x264-params "cabac=0:cqmfile=$(dirname "$0")/h264_cqm.txt"
encode baseline_crop 10 "" -profile:v baseline -x264-params crop-rect=6,2,4,0
# Vectors far past the edges of the smallest picture; an odd size with its crop.
encode_size() {
  local name=$1 size=$2 frames=$3
  shift 3
  ff -f lavfi -i "testsrc2=size=$size:rate=25,noise=alls=10:allf=t" -frames:v "$frames" \
     -threads 1 -c:v libx264 "$@" -f h264 "$out/$name.264"
}
encode_size size_16x16 16x16 12 -profile:v main -bf 2 -x264-params cabac=0
encode_size size_318x238 318x238 8 -profile:v high -bf 2 -x264-params cabac=0
encode_size size_1008x576 1008x576 4 -profile:v high -bf 1 -preset veryfast -x264-params cabac=0
# A fade: weightp repeats a reference with other weights, and B pictures are weighted
# implicitly.
encode fade_weightp 15 ",fade=in:0:15" -profile:v main -bf 2 -x264-params cabac=0:weightp=2:ref=4

# list0_weighted: four references with CAVLC and no B pictures (libx264 weights them and
# repeats a reference already), rewritten so that every P slice with at least three list 0
# entries and two references has list 0 [A, A, A, A, B] (A the newest reference, named again
# through a subtraction of MaxFrameNum, B the one before it) with a different luma and chroma
# weight and offset per entry.
encode ref4_main 12 "" -profile:v main -bf 0 -x264-params ref=4:cabac=0
python3 - "$out/ref4_main.264" "$out/list0_weighted.264" <<'PYTHON'
import sys

def units(data):
    """(header position, end) of every NAL unit of an Annex B stream."""
    starts, i = [], 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    ends = [s - 3 for s in starts[1:]] + [len(data)]
    # Leading zero bytes of a four-byte start code stay with the previous unit's end.
    return list(zip(starts, ends))

def unescape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)

def escape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)

class Bits:
    def __init__(self, b):
        self.bits = "".join(f"{x:08b}" for x in b)
        self.pos = 0
    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n] or "0", 2)
        self.pos += n
        return v
    def ue(self):
        z = 0
        while self.bits[self.pos] == "0":
            z += 1
            self.pos += 1
        self.pos += 1
        return (1 << z) - 1 + self.u(z)
    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)
    def stop(self):
        return self.bits.rstrip("0")[:-1]

def ue_bits(v):
    v += 1
    return "0" * (v.bit_length() - 1) + f"{v:b}"

def se_bits(v):
    return ue_bits(2 * v - 1 if v > 0 else -2 * v)

def finish(bits):
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

LUMA = [(32, 0), (40, 3), (24, -4), (36, 6), (28, -2)]
CHROMA = [((32, 0), (32, 0)), ((36, -3), (28, 2)), ((26, 4), (40, -5)), ((30, 1), (34, 0)), ((38, -1), (24, 3))]

def weights(count):
    bits = ue_bits(5) + ue_bits(5)
    for i in range(count):
        w, o = LUMA[i]
        bits += "1" + se_bits(w) + se_bits(o)
        bits += "1" + "".join(se_bits(w) + se_bits(o) for w, o in CHROMA[i])
    return bits

data = open(sys.argv[1], "rb").read()
out, last = bytearray(), 0
frame_bits = default_active = None
refs = 0
for start, end in units(data):
    kind = data[start] & 0x1F
    body = unescape(data[start + 1:end])
    r = Bits(body)
    if kind == 7:
        r.u(24); r.ue()
        frame_bits = r.ue() + 4
        assert r.ue() == 2, "POC type 2 expected"
        continue
    if kind == 8:
        r.ue(); r.ue(); r.u(1); r.u(1)
        assert r.ue() == 0, "slice groups"
        default_active = r.ue() + 1
        r.ue()
        assert r.u(1) == 1, "weighted prediction expected"
        continue
    if kind not in (1, 5):
        continue
    r.ue()
    slice_type = r.ue() % 5
    r.ue()
    r.u(frame_bits)
    if kind == 5:
        r.ue()
        refs = 0
    if slice_type != 0:
        refs = min(refs + 1, 4)
        continue
    override = r.pos
    active = r.ue() + 1 if r.u(1) else default_active
    if r.u(1):
        while True:
            idc = r.ue()
            if idc == 3:
                break
            r.ue()
    # The slice's own weight table, replaced as a whole.
    r.ue(); r.ue()
    for i in range(active):
        if r.u(1):
            r.se(); r.se()
        if r.u(1):
            r.se(); r.se(); r.se(); r.se()
    after = r.pos
    refs_before = refs
    refs = min(refs + 1, 4)
    # ref_idx is read the same way for every count above two.
    if active < 3 or refs_before < 2:
        continue
    again = (1 << frame_bits) - 1
    bits = r.bits[:override] + "1" + ue_bits(4) + "1"
    for name in (0, again, again, again, 0):
        bits += ue_bits(0) + ue_bits(name)
    bits += ue_bits(3) + weights(5) + r.stop()[after:]
    out += data[last:start + 1] + escape(finish(bits))
    last = end
out += data[last:]
open(sys.argv[2], "wb").write(bytes(out))
PYTHON

for f in "$out"/*.264; do
  ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -flags unaligned -skip_loop_filter all \
    -i "$f" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - > "${f%.264}.framemd5"
  ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -flags unaligned \
    -i "$f" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - > "${f%.264}.plain.framemd5"
done
