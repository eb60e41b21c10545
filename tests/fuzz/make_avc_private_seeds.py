"""Writes the seeds of fuzz_avc_private from the H.264 corpus (tests/media/make_h264_corpus.sh):
per stream its parameter sets as an avcC record with 4-byte lengths (mode byte 0), as "VSS1"
and Annex B (mode byte 0), as Annex B with mode 0 (mode byte 1) and as a 16-bit length run
for 2-byte lengths (mode byte 6).
    make_avc_private_seeds.py CORPUS_DIR OUT_DIR"""

import os
import sys

from make_avc_seeds import nal_units

STREAMS = ["baseline", "cqm_jvt", "high", "size_200x100"]


def avcc(sps, pps):
    first = sps[0]
    record = bytes([1, first[1], first[2], first[3], 0xFF, 0xE0 | len(sps)])
    for unit in sps:
        record += len(unit).to_bytes(2, "big") + unit
    record += bytes([len(pps)])
    for unit in pps:
        record += len(unit).to_bytes(2, "big") + unit
    return record


def main(corpus, out):
    os.makedirs(out, exist_ok=True)
    for name in STREAMS:
        with open(os.path.join(corpus, name + ".264"), "rb") as f:
            units = nal_units(f.read())
        sps = [u for u in units if u[0] & 0x1F == 7][:1]
        pps = [u for u in units if u[0] & 0x1F == 8][:1]
        annexb = b"".join(b"\x00\x00\x00\x01" + u for u in sps + pps)
        run = b"".join(len(u).to_bytes(2, "big") + u for u in sps + pps)
        seeds = [("avcc", 0, avcc(sps, pps)), ("vss1", 0, b"VSS1" + annexb), ("annexb", 1, annexb),
                 ("run2", 6, run)]
        for suffix, mode, body in seeds:
            with open(os.path.join(out, f"{name}_{suffix}"), "wb") as f:
                f.write(bytes([mode]) + body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
