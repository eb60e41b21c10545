#!/usr/bin/env python3
"""Writes seeds of fuzz_avc_decode from Annex B streams: each stream once as Annex B (mode
byte 0x00, then the piece generator's seed) and once as length-prefixed packets (mode byte
0x01; an avcC record with 4-byte fields, then one packet per access unit, each after its
2-byte size).
    make_avc_decode_seeds.py OUT_DIR STREAM..."""
import os
import sys


def nal_units(s):
    starts = []
    i = 0
    while True:
        i = s.find(b"\0\0\1", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    units = []
    for k, b in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(s)
        units.append(s[b:e].rstrip(b"\0"))
    return units


def length_prefixed(s):
    units = nal_units(s)
    sps = next(u for u in units if u[0] & 31 == 7)
    pps = next(u for u in units if u[0] & 31 == 8)
    avcc = bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + len(sps).to_bytes(2, "big") + sps
    avcc += bytes([1]) + len(pps).to_bytes(2, "big") + pps
    packets, current, after_slice = [], b"", False
    for u in units:
        t = u[0] & 31
        slice_ = t in (1, 5)
        begins = (slice_ and len(u) > 1 and u[1] & 0x80) or t in (6, 7, 8, 9)
        if after_slice and begins and current:
            packets.append(current)
            current = b""
        after_slice = slice_ or (after_slice and not begins)
        current += len(u).to_bytes(4, "big") + u
    if current:
        packets.append(current)
    out = bytes([1]) + len(avcc).to_bytes(2, "big") + avcc
    for p in packets:
        if len(p) > 0xFFFF:
            return None
        out += len(p).to_bytes(2, "big") + p
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in sys.argv[2:]:
        name = os.path.splitext(os.path.basename(path))[0]
        s = open(path, "rb").read()
        open(os.path.join(out, name + "_annexb"), "wb").write(bytes([0, 7]) + s)
        lp = length_prefixed(s)
        if lp:
            open(os.path.join(out, name + "_length4"), "wb").write(lp)


main()
