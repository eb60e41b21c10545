#!/usr/bin/env python3
"""A model of the equalizer's arithmetic, written from its description, that writes golden
vectors from the test media.

Usage: equalizer_model.py MEDIA_DIR OUT_DIR

OUT_DIR/equalizer_vectors.txt has one line per case:
  case NAME WAV FRAMES VOLNORM PREAMP B1..B10 PACKETS F1 F2 ...
(the WAV's first FRAMES frames, cut into packets of F1, F2, ... frames, the list repeating),
and OUT_DIR/NAME.bin the output of every packet: its planes one after the other, 32-bit
little-endian samples with 27 fraction bits. Registers are 32 bits: every sum and product
wraps and right shifts are arithmetic.
"""
import os
import struct
import sys
import wave

UNITY = 1 << 27

BAND_WORDS = [
    (0x00062BAE, 0xF80C57E2, 0x0FF3825E),
    (0x00116335, 0xF822C6EF, 0x0FDC07EE),
    (0x001F7C67, 0xF83EF8CF, 0x0FBD1809),
    (0x003C1052, 0xF8782129, 0x0F795A29),
    (0x006222D5, 0xF8C44630, 0x0F143633),
    (0x010B1359, 0xFA1626B3, 0x0CA9680E),
    (0x01CFFC11, 0xFB9FF8A9, 0x081F444E),
    (0x02C26E54, 0xFD84DC23, 0xFE8C78EA),
    (0x02EE770C, 0xFDDCEE9E, 0xFBD4AEC9),
    (0x030835DF, 0xFE106C44, 0xF9884AD8),
]


def wrap(v):
    return ((v + 2**31) % 2**32) - 2**31


def mul(a, b):
    return wrap(a * b)


def add(*values):
    return wrap(sum(values))


def gain_of(db):
    db = max(-18, min(18, db))
    return round(10 ** (db / 20) * UNITY)


def scale(gain, sample):
    return mul(gain >> 16, sample >> 11)


class Equalizer:
    def __init__(self, volnorm, preamp, bands, channels):
        self.volnorm = volnorm
        self.channels = channels
        self.weight, self.c1, self.c2 = [], [], []
        for (c0, c1, c2), db in zip(BAND_WORDS, bands):
            self.weight.append(mul(wrap(c0) >> 11, wrap(gain_of(db) - UNITY) >> 16))
            self.c1.append(add(wrap(c1), 4096) >> 13)
            self.c2.append(add(wrap(c2), 4096) >> 13)
        self.pre = gain_of(preamp)
        self.norm = UNITY
        self.update_gains()
        self.history = [[0, 0, 0] for _ in range(channels)]
        self.kept = [[[0, 0] for _ in range(10)] for _ in range(channels)]

    def update_gains(self):
        self.norm = max(self.norm, 2047) if self.volnorm else UNITY
        t = mul(self.pre >> 16, self.norm >> 11)
        self.g = add(t, 0x8000) >> 16
        self.s0 = [add(mul(w >> 11, t >> 16), 4096) >> 13 for w in self.weight]

    def filter(self, c, x):
        h = self.history[c]
        out, diff = [], []
        for sample in x:
            z = h[0]
            diff.append(add(z, -h[2], 2048) >> 12)
            out.append(mul(self.g, z >> 11))
            h[:] = [sample, h[0], h[1]]
        for pair in range(0, 10, 2):
            if self.s0[pair] == 0 and self.s0[pair + 1] == 0:
                continue
            for band in (pair, pair + 1):
                k = self.kept[c][band]
                for n, d in enumerate(diff):
                    y = add(mul(self.c2[band], k[0]), mul(self.c1[band], k[1]),
                            mul(self.s0[band], d)) >> 2
                    out[n] = add(out[n], y)
                    k[:] = [add(y, 2048) >> 12, k[0]]
        return out

    def ramp(self, planes, target, n):
        count = len(planes[0])
        if count * 4 < 16:
            return
        while 4 << n > count * 4:
            n -= 1
        step = wrap(target - UNITY) >> n
        for plane in planes:
            gain = UNITY
            for i in range(count):
                plane[i] = scale(gain, plane[i])
                if i < (1 << n):
                    gain = add(gain, step)

    def normalise(self, planes):
        if not self.volnorm:
            if self.norm != UNITY:
                self.update_gains()
            return
        peak = max((abs(v) for plane in planes for v in plane), default=0)
        if peak > 0x8000000:
            step, n = mul((2**54 // peak) >> 11, 1920), 5
        elif peak <= 0x5FFFFFF and self.norm < 0x7F80000:
            step, n = 0x8421084, 10
            if mul(self.norm >> 11, 2114) > UNITY:
                step = wrap(2**54 // self.norm)
        else:
            return
        self.ramp(planes, step, n)
        self.norm = scale(step, self.norm)
        self.update_gains()

    def process(self, planes_in):
        planes = [self.filter(c, x) for c, x in enumerate(planes_in)]
        self.normalise(planes)
        return planes


def read_wav(path, frames):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2
        channels = w.getnchannels()
        data = w.readframes(frames)
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return channels, [samples[c::channels] for c in range(channels)]


# (name, wav, frames, volnorm, preamp, bands, packet sizes in frames)
FLAT = [0] * 10
CASES = [
    ("flat_noise", "eq_noise.wav", 6000, 0, 0, FLAT, [1152]),
    ("rock_noise", "eq_noise.wav", 6000, 0, 0, [7, 4, -5, -8, -4, 3, 8, 10, 10, 10], [1152, 7, 500]),
    ("treble_sine", "eq_sine.wav", 6000, 0, 3, [-10, -10, -10, -4, 2, 10, 14, 14, 14, 16], [1024]),
    ("bass_sine", "eq_sine.wav", 6000, 0, -6, [8, 8, 8, 5, 1, -4, -8, -10, -11, -11], [333, 4096]),
    ("clamped_noise", "eq_noise.wav", 4000, 0, 20, [20, -20, 20, -20, 20, -20, 20, -20, 20, -20], [1000]),
    ("volnorm_noise", "eq_noise.wav", 12000, 1, 18, [12, 12, 12, 12, 12, 12, 12, 12, 12, 12], [1152]),
    ("volnorm_recovers", "eq_sine.wav", 36000, 1, 6, FLAT, [1152, 3, 2048]),
    ("wrapping_square", "eq_square.wav", 3000, 0, 18, [18] * 10, [1000]),
    ("wrapping_square_volnorm", "eq_square.wav", 6000, 1, 18, [18] * 10, [700]),
    ("mono_sine", "eq_mono.wav", 5000, 0, 0, [0, 6, 0, -6, 0, 6, 0, -6, 0, 6], [777]),
]


def main():
    media, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, wav, frames, volnorm, preamp, bands, packets in CASES:
        channels, samples = read_wav(os.path.join(media, wav), frames)
        channels = min(channels, 2)
        eq = Equalizer(volnorm, preamp, bands, channels)
        blob = bytearray()
        at, i = 0, 0
        while at < frames:
            size = min(packets[i % len(packets)], frames - at)
            planes = [[v << 12 for v in samples[c][at:at + size]] for c in range(channels)]
            for plane in eq.process(planes):
                blob += struct.pack("<%di" % len(plane), *plane)
            at += size
            i += 1
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(blob)
        lines.append(" ".join(["case", name, wav, str(frames), str(volnorm), str(preamp)] +
                              [str(b) for b in bands] + ["PACKETS"] + [str(p) for p in packets]))
    with open(os.path.join(out, "equalizer_vectors.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
