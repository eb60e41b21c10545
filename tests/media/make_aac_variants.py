#!/usr/bin/env python3
"""Derives AAC byte streams that no encoder writes from an ADTS file without CRC:

make_aac_variants.py ADTS OUT_DIR writes
  crc.aac    every frame with protection_absent 0 and two CRC bytes inserted after the
             header (the decoder does not check them), frame lengths fixed;
  adif.aac   the raw frames behind an ADIF header with one program config element;
  short.aac  the first frames, under 16384 bytes in all."""

import os
import sys

SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000,
                11025, 8000]
SHORT_LIMIT = 16384
SHORT_FRAMES = 20


def frames(data):
    """The ADTS frames of the file as (header, payload) pairs."""
    out = []
    at = 0
    while at + 7 <= len(data):
        if data[at] != 0xFF or (data[at + 1] & 0xF6) != 0xF0:
            sys.exit(f"no ADTS sync at {at}")
        if not data[at + 1] & 1:
            sys.exit("the source frames must not carry a CRC")
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        out.append((bytearray(data[at:at + 7]), data[at + 7:at + length]))
        at += length
    return out


def with_crc(header, payload):
    h = bytearray(header)
    h[1] &= 0xFE
    length = len(payload) + 9
    h[3] = (h[3] & 0xFC) | (length >> 11)
    h[4] = (length >> 3) & 0xFF
    h[5] = ((length & 7) << 5) | (h[5] & 0x1F)
    return bytes(h) + b"\x00\x00" + payload


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, bits):
        self.value = (self.value << bits) | (value & ((1 << bits) - 1))
        self.count += bits

    def align(self):
        self.put(0, -self.count % 8)

    def bytes(self):
        self.align()
        return self.value.to_bytes(self.count // 8, "big")


def adif(header, payloads):
    sf_index = (header[2] >> 2) & 15
    channels = ((header[2] & 1) << 2) | (header[3] >> 6)
    b = Bits()
    for c in b"ADIF":
        b.put(c, 8)
    b.put(0, 1)                   # copyright_id_present
    b.put(0, 2)                   # original_copy, home
    b.put(1, 1)                   # bitstream_type: variable rate
    total = sum(len(p) for p in payloads)
    b.put(total * 8 * SAMPLE_RATES[sf_index] // (1024 * len(payloads)), 23)
    b.put(0, 4)                   # one program config element
    b.put(0, 4)                   # element_instance_tag
    b.put(1, 2)                   # object_type: LC
    b.put(sf_index, 4)
    b.put(1, 4)                   # one front element
    b.put(0, 4)
    b.put(0, 4)
    b.put(0, 2)
    b.put(0, 3)
    b.put(0, 4)
    b.put(0, 3)                   # no mono, stereo or matrix mix-down
    b.put(1 if channels == 2 else 0, 1)
    b.put(0, 4)                   # its tag
    b.align()
    b.put(0, 8)                   # comment_field_bytes
    return b.bytes() + b"".join(payloads)


def main():
    source, out = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        data = f.read()
    parsed = frames(data)
    with open(os.path.join(out, "crc.aac"), "wb") as f:
        f.write(b"".join(with_crc(h, p) for h, p in parsed))
    with open(os.path.join(out, "adif.aac"), "wb") as f:
        f.write(adif(parsed[0][0], [p for _, p in parsed]))
    short = b"".join(bytes(h) + p for h, p in parsed[:SHORT_FRAMES])
    if len(short) >= SHORT_LIMIT:
        sys.exit("the short clip is not short")
    with open(os.path.join(out, "short.aac"), "wb") as f:
        f.write(short)


if __name__ == "__main__":
    main()
