#!/usr/bin/env python3
"""Writes an MPEG-1 layer I stream (no installed encoder makes one): frames of random bit
allocations, scalefactors and samples that fit the frame, seeded so the file is the same on
every run.

    make_layer1.py OUT RATE_INDEX BITRATE_INDEX MODE MODE_EXTENSION FRAMES SEED
"""
import random
import sys

RATES = [44100, 48000, 32000]
KBPS = [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448]


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, v, n):
        self.value = (self.value << n) | v
        self.count += n

    def data(self, length):
        pad = length * 8 - self.count
        return (self.value << pad).to_bytes(length, "big")


def frame_bits(alloc, channels, bound):
    bits = 32
    for sb in range(32):
        coded = channels if sb < bound else 1
        bits += 4 * coded
        for ch in range(channels):
            a = alloc[ch][sb]
            if a:
                bits += 6 + (12 * (a + 1) if ch < coded else 0)
    return bits


def frame(rng, rate_index, bitrate_index, mode, extension, padding):
    channels = 1 if mode == 3 else 2
    bound = 4 * (extension + 1) if mode == 1 else 32
    length = (KBPS[bitrate_index] * 1000 * 12 // RATES[rate_index] + padding) * 4
    alloc = [[0] * 32 for _ in range(channels)]
    for sb in range(32):
        for ch in range(channels):
            # Mostly the low subbands carry signal, as in music.
            alloc[ch][sb] = rng.randrange(15) if sb < 20 else rng.randrange(4)
        if sb >= bound:
            for ch in range(channels):
                alloc[ch][sb] = alloc[0][sb]
    while frame_bits(alloc, channels, bound) > length * 8:
        sb = rng.randrange(32)
        for ch in range(channels):
            if alloc[ch][sb]:
                alloc[ch][sb] -= 1
    scale = [[rng.randrange(16, 44) for _ in range(32)] for _ in range(channels)]
    w = Bits()
    w.put(0xFFE00000 | 3 << 19 | 3 << 17 | 1 << 16 | bitrate_index << 12 | rate_index << 10 |
          padding << 9 | mode << 6 | extension << 4, 32)
    for sb in range(32):
        for ch in range(channels if sb < bound else 1):
            w.put(alloc[ch][sb], 4)
    for sb in range(32):
        for ch in range(channels):
            if alloc[ch][sb]:
                w.put(scale[ch][sb], 6)
    for _ in range(12):
        for sb in range(32):
            for ch in range(channels if sb < bound else 1):
                a = alloc[ch][sb]
                if a:
                    w.put(rng.randrange((1 << (a + 1)) - 1), a + 1)
    return w.data(length)


def main():
    out, rate_index, bitrate_index, mode, extension, frames, seed = sys.argv[1:]
    rng = random.Random(int(seed))
    with open(out, "wb") as f:
        for i in range(int(frames)):
            f.write(frame(rng, int(rate_index), int(bitrate_index), int(mode), int(extension), i % 2))


if __name__ == "__main__":
    main()
