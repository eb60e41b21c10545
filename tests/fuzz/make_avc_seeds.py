"""Writes the seeds of fuzz_avc_headers from the H.264 corpus (tests/media/make_h264_corpus.sh):
per stream its parameter sets, SEI and the start of its first slice (the whole slice for the
intra streams, whose macroblocks are decoded), as Annex B (mode byte 0x80), with 4-byte length
prefixes (mode 4) and as parameter-set units (mode 5).
    make_avc_seeds.py CORPUS_DIR OUT_DIR"""

import os
import sys

STREAMS = ["baseline", "cqm_jvt", "lossless", "size_200x100", "open_gop", "intra_16x16"]
SLICE_BYTES = 24
WHOLE_SLICES = {"intra_16x16"}


def nal_units(data):
    starts = []
    i = 0
    while i + 3 < len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    units = []
    for k, start in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while k + 1 < len(starts) and end > start and data[end - 1] == 0:
            end -= 1
        units.append(data[start:end])
    return units


def main(corpus, out):
    os.makedirs(out, exist_ok=True)
    for name in STREAMS:
        with open(os.path.join(corpus, name + ".264"), "rb") as f:
            data = f.read()
        units = []
        for unit in nal_units(data):
            kind = unit[0] & 0x1F
            if kind in (6, 7, 8):
                units.append(unit)
            elif kind in (1, 5):
                units.append(unit if name in WHOLE_SLICES else unit[:SLICE_BYTES])
                break
        annexb = b"".join(b"\x00\x00\x00\x01" + u for u in units)
        prefixed = b"".join(len(u).to_bytes(4, "big") + u for u in units)
        for suffix, mode, body in [("annexb", 0x80, annexb), ("length4", 4, prefixed), ("sets", 5, annexb)]:
            with open(os.path.join(out, f"{name}_{suffix}"), "wb") as f:
                f.write(bytes([mode]) + body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
