#!/usr/bin/env python3
"""Writes WMA version-2 packets from chosen values into an ffmpeg-made ".wma" file.

make_wma_patched.py TABLES BASE.pkt BASE.wma OUT.wma

BASE is a 44.1 kHz stereo stream of ffmpeg's wmav2 encoder (one frame per packet, Huffman
exponents, options 0x0001) with its packet file. Every packet of OUT holds new bits of the same
size at the same place, and the options word of the extra data says superframes: frames run
on from packet to packet, carrying escapes and a gain piece of 127. ffmpeg then decodes the
same bits as the decoder under test.

A superframe header counts the frames that start in its packet, the last of which may run on
into the next packet; ffmpeg drops frames when the count is taken as the frames that end in
the packet."""

import math
import random
import sys

OPT_EXP_HUFFMAN = 0x0001
OPT_BIT_RESERVOIR = 0x0002
CRITICAL = [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700,
            3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24500]


def read_codes(path):
    """{symbol: code bits} and {(run, level): code bits} of a table file."""
    symbols, pairs = {}, {}
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        row = line.split()
        symbols[int(row[2])] = row[0]
        if int(row[2]) >= 2 and len(row) == 5:
            pairs[(int(row[3]), int(row[4]))] = row[0]
    return symbols, pairs


def read_packet_file(path):
    fmt, packets = {}, []
    for line in open(path):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        fields = dict(w.split("=", 1) for w in words[1:])
        if words[0] == "format":
            fmt = fields
        elif words[0] == "packet":
            packets.append(bytes.fromhex(fields["data"]))
    return fmt, packets


def band_count(frame, rate):
    """Exponent bands of a whole-frame block at rates below the fixed tables' cases."""
    d, edges = 2 * frame, [0]
    for freq in CRITICAL:
        e = 4 * int((freq * d / rate + 2) * 0.25)
        if e > edges[-1]:
            edges.append(e)
        if edges[-1] >= d // 2:
            break
    edges[-1] = d // 2
    return len(edges) - 1


def level_bits(gain):
    for limit, bits in ((15, 13), (32, 12), (40, 11), (45, 10)):
        if gain < limit:
            return bits
    return 9


class Bits:
    def __init__(self):
        self.s = []

    def put(self, value, n):
        self.s.append(format(value, "0%db" % n) if n else "")

    def code(self, c):
        self.s.append(c)

    def text(self):
        return "".join(self.s)


def frame_bits(rng, index, bands, exp_codes, coef, frame_bits_len):
    """One frame of one 2048 block, both channels coded without mid/side."""
    symbols, pairs = coef
    short = sorted(k for k in pairs if k[0] <= 6)
    w = Bits()
    w.put(0, 1)
    w.put(1, 1)
    w.put(1, 1)
    # Frame 3 takes a piece of 127 (the gain goes on) and then 0: gain 128, with few and small
    # values so that its samples stay within 16 bits.
    loud = index == 3
    pieces = [127, 0] if loud else [rng.randrange(70, 100)]
    for p in pieces:
        w.put(p, 7)
    gain = 1 + sum(pieces)
    for _ in range(2):
        for _ in range(bands):
            w.code(exp_codes[rng.randrange(-3, 4) + 60])
    for _ in range(2):
        position = 0
        # A frame of about 1.5 packets: most frames cross a packet boundary.
        for event in range(2 if loud else rng.randrange(60, 160)):
            if loud:
                run, level = rng.randrange(0, 30), 1
                w.code(pairs[(run, level)])
                w.put(rng.randrange(2), 1)
            elif event % 11 == 5:
                run, level = rng.randrange(0, 30), rng.randrange(60, 300)
                if position + run >= 1864:
                    break
                w.code(symbols[0])
                w.put(level, level_bits(gain))
                w.put(run << 1 | rng.randrange(2), frame_bits_len + 1)
            else:
                run, level = rng.choice(short)
                if position + run >= 1864:
                    break
                w.code(pairs[(run, level)])
                w.put(rng.randrange(2), 1)
            position += run + 1
        w.code(symbols[1])
    return w.text()


def main():
    tables, base_pkt, base_wma, out_wma = sys.argv[1:5]
    fmt, packets = read_packet_file(base_pkt)
    rate, channels = int(fmt["rate"]), int(fmt["channels"])
    byte_rate, align = int(fmt["byterate"]), int(fmt["blockalign"])
    assert (rate, channels) == (44100, 2) and all(len(p) == align for p in packets)
    frame = 2048
    bps = byte_rate * 8 / (channels * rate)
    offset_bits = int(math.floor(math.log2(max(1, int(frame * bps / 8 + 0.5))))) + 2 + 3
    header = 4 + 4 + offset_bits
    exp_codes = read_codes(tables + "/exponent_huffman.txt")[0]
    coef = read_codes(tables + "/coef_huffman_set3A.txt")
    rng = random.Random(32)
    bands = band_count(frame, rate)
    payload = align * 8 - header
    frames, starts, total = [], [], 0
    while total < payload * len(packets):
        starts.append(total)
        frames.append(frame_bits(rng, len(frames), bands, exp_codes, coef, 11))
        total += len(frames[-1])
    stream = "".join(frames)
    ends = [s + len(f) for s, f in zip(starts, frames)]
    data = bytearray(open(base_wma, "rb").read())
    at = 0
    for i, old in enumerate(packets):
        lo, hi = i * payload, (i + 1) * payload
        first = next(s for s in starts if s >= lo)
        count = sum(1 for f in starts if lo <= f < hi)
        bits = format(i % 16, "04b") + format(count, "04b") + format(first - lo, "0%db" % offset_bits)
        bits += stream[lo:hi].ljust(payload, "0")
        new = int(bits, 2).to_bytes(align, "big")
        at = data.index(old, at)
        data[at:at + align] = new
        at += align
    # The extra data: the options word at byte 4 of the 10 bytes after the format record.
    record = bytes.fromhex("6101") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    where = data.index(record)
    extra = where + 18
    data[extra + 4:extra + 6] = (OPT_EXP_HUFFMAN | OPT_BIT_RESERVOIR).to_bytes(2, "little")
    open(out_wma, "wb").write(data)


if __name__ == "__main__":
    main()
