#!/usr/bin/env python3
"""A model of the PCM converter, written from its description, that writes golden vectors.

Usage: converter_model.py OUT_FILE

Each case is a pair of formats with the setup flags, then calls (step, gain, room, source
bytes) with what the converter must give back: bytes written and consumed, the position and
both carried errors afterwards, and the bytes written. Fade lines give PcmFadeIn's results.
Registers are 32 bits: every sum and product wraps, right shifts are arithmetic.
"""
import random
import sys

SWAP, PLANAR, UNSIGNED, LEFT, RIGHT, BIG = 0x1, 0x2, 0x4, 0x8, 0x10, 0x40
NO_EF = 0x1000


def wrap(v):
    return ((v + 2**31) % 2**32) - 2**31


def tdiv(a, b):
    """Division truncated toward zero, as in C."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def frame_shift(f):
    return {8: 0, 16: 1, 32: 2}[f["bits"]] + (1 if f["ch"] == 2 and not f["flags"] & PLANAR else 0)


class Model:
    def __init__(self, src, dst, hq, gain_enabled):
        self.src, self.dst, self.gain_enabled = src, dst, gain_enabled
        self.src_shift = frame_shift(src)
        self.dst_shift = frame_shift(dst)
        sb = src["bits"] // 8
        if src["ch"] > 2 and not src["flags"] & PLANAR:
            self.src_frame = src["ch"] * sb
        else:
            self.src_frame = 1 << self.src_shift
        self.src_sign = 1 << (src["bits"] - 1) if src["flags"] & UNSIGNED else 0
        self.dst_sign = 1 << (dst["bits"] - 1) if dst["flags"] & UNSIGNED else 0
        self.big = bool(src["flags"] & BIG) and src["bits"] > 8
        self.use_left = not (dst["flags"] & RIGHT and src["ch"] > 1)
        self.use_right = not dst["flags"] & LEFT and src["ch"] > 1
        read = 2 if self.use_left and self.use_right else 1
        self.stereo_out = read == 2 and dst["ch"] > 1
        self.mix = 1 if read == 2 and not self.stereo_out else 0
        headroom = (src["bits"] - src["frac"]) - (dst["bits"] - dst["frac"])
        self.shift = dst["frac"] - src["frac"] - self.mix
        clamp_bits = src["frac"] + (dst["bits"] - dst["frac"]) - 1 + self.mix
        exception = dst["flags"] & NO_EF and not src["flags"] & NO_EF and dst["bits"] == 16
        self.ef = hq and not gain_enabled and not exception and (headroom > 0 or self.shift < 0)
        if gain_enabled and src["bits"] < 23:
            self.shift -= 8
            clamp_bits += 8
        self.clamp = headroom > 0 or gain_enabled
        self.cmax = (1 << min(clamp_bits, 31)) - 1
        self.cmin = -(1 << min(clamp_bits, 31))
        self.last_step, self.advance, self.position = -1, 256, 0
        self.err = [0, 0]

    def plan(self, d_bytes, s_bytes, step):
        s = s_bytes // self.src_frame
        d = d_bytes >> self.dst_shift
        if step != self.last_step:
            self.last_step = step
            div = self.dst["rate"] * 256
            adv = tdiv(self.src["rate"] * step, div) if div else 0
            self.advance = adv if adv > 0 else 256
        if self.advance == 256:
            n = c = min(d, s)
            change = 0
        else:
            n = max((s * 256 - self.position + self.advance - 1) // self.advance, 0)
            n = min(n, d)
            c = min((self.advance * n + self.position) >> 8, s)
            change = self.advance * n - c * 256
        return n, c, change

    def load(self, data, at):
        bits = self.src["bits"]
        if bits == 8:
            v = data[at]
            return v if self.src_sign else (v - 256 if v > 127 else v)
        if bits == 16:
            v = (data[at] << 8 | data[at + 1]) if self.big else (data[at + 1] << 8 | data[at])
            return v if self.src_sign else (v - 65536 if v > 32767 else v)
        b = data[at:at + 4]
        v = int.from_bytes(b, "big" if self.big else "little")
        return wrap(v)

    def quantise(self, v, ch, gain):
        if self.ef:
            v = wrap(v + self.err[ch])
            self.err[ch] = v
        if self.gain_enabled:
            if self.src["bits"] > 22:
                v >>= 8
            v = wrap(v * gain)
        if self.clamp:
            v = max(self.cmin, min(self.cmax, v))
        out = wrap(v << self.shift) if self.shift >= 0 else v >> -self.shift
        if self.ef:
            back = wrap(out << -self.shift) if self.shift <= 0 else out >> self.shift
            self.err[ch] = wrap(self.err[ch] - back)
        return wrap(out + self.dst_sign)

    def frame(self, planes, at, gain):
        sb = self.src["bits"] // 8
        left_plane, left_at = planes[0], at
        if self.src["flags"] & PLANAR:
            right_plane, right_at = (planes[1] if self.src["ch"] > 1 else None), at
        else:
            right_plane, right_at = planes[0], at + sb
        r2 = r3 = 0
        if self.use_left:
            r2 = wrap(self.load(left_plane, left_at) - self.src_sign)
        if self.use_right:
            v = wrap(self.load(right_plane, right_at) - self.src_sign)
            if self.use_left:
                r3 = v
            else:
                r2 = v
        if self.stereo_out:
            swap = (self.dst["flags"] ^ self.src["flags"]) & SWAP
            first, second = (r3, r2) if swap else (r2, r3)
            return self.quantise(first, 0, gain), self.quantise(second, 1, gain)
        if self.mix:
            r2 = wrap(r2 + r3)
        out = self.quantise(r2, 0, gain)
        return out, out

    def process(self, room, planes, step, gain):
        n, c, change = self.plan(room, len(planes[0]), step)
        db = self.dst["bits"] // 8
        dst_planar = bool(self.dst["flags"] & PLANAR) and self.dst["ch"] > 1
        out0, out1 = bytearray(), bytearray()
        pos = self.position
        for i in range(n):
            if self.advance == 256:
                at = i * self.src_frame
            else:
                at = (pos >> 8) * self.src_frame
                pos += self.advance
            a, b = self.frame(planes, at, gain)
            ab = (a & ((1 << (8 * db)) - 1)).to_bytes(db, "little")
            bb = (b & ((1 << (8 * db)) - 1)).to_bytes(db, "little")
            if self.dst["ch"] == 1:
                out0 += ab
            elif dst_planar:
                out0 += ab
                out1 += bb
            else:
                out0 += ab + bb
        self.position += change
        return n << self.dst_shift, c * self.src_frame, [bytes(out0)] + ([bytes(out1)] if dst_planar else [])


def fmt(ch, rate, bits, frac, flags=0):
    return {"ch": ch, "rate": rate, "bits": bits, "frac": frac, "flags": flags}


S16 = lambda ch=2, rate=44100, flags=0: fmt(ch, rate, 16, 15, flags)
U8 = lambda ch=1, rate=44100, flags=0: fmt(ch, rate, 8, 7, flags | UNSIGNED)

# (name, source, destination, high quality, gain enabled, calls: (step, gain, room, frames))
CASES = [
    ("copy_s16_stereo", S16(), S16(), 1, 0, [(0x10000, 256, 4096, 300), (0x10000, 256, 64, 100)]),
    ("left_only_mono", S16(), S16(1, flags=LEFT), 1, 0, [(0x10000, 256, 4096, 200)]),
    ("right_only_mono", S16(), S16(1, flags=RIGHT), 1, 0, [(0x10000, 256, 4096, 200)]),
    ("stereo_to_u8_mono", S16(), U8(1), 0, 0, [(0x10000, 256, 4096, 300)]),
    ("stereo_to_u8_mono_hq", S16(), U8(1), 1, 0, [(0x10000, 256, 4096, 300), (0x10000, 256, 4096, 77)]),
    ("upsample_22050_44100", S16(rate=22050), S16(), 1, 0, [(0x10000, 256, 1000, 300), (0x10000, 256, 4096, 123)]),
    ("double_speed", S16(), S16(), 1, 0, [(0x20000, 256, 4096, 301), (0x20000, 256, 4096, 99)]),
    ("resample_44100_48000", S16(), S16(rate=48000), 1, 0, [(0x10000, 256, 4096, 441), (0x10000, 256, 400, 441), (0x18000, 256, 4096, 200)]),
    ("u8_to_s16", U8(1), S16(1), 1, 0, [(0x10000, 256, 4096, 256)]),
    ("s16be_to_s16", S16(flags=BIG), S16(), 1, 0, [(0x10000, 256, 4096, 200)]),
    ("swapped_source", S16(flags=SWAP), S16(), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("swapped_both", S16(flags=SWAP), S16(flags=SWAP), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("mono_to_stereo", S16(1), S16(), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("s32q28_to_s16_hq", fmt(2, 44100, 32, 28), S16(), 1, 0, [(0x10000, 256, 4096, 200), (0x10000, 256, 4096, 50)]),
    ("s32q28_to_s16_low", fmt(2, 44100, 32, 28), S16(), 0, 0, [(0x10000, 256, 4096, 200)]),
    ("s32q28_to_s16_exception", fmt(2, 44100, 32, 28), S16(flags=NO_EF), 1, 0, [(0x10000, 256, 4096, 200)]),
    ("s32q28_to_s16_gain", fmt(2, 44100, 32, 28), S16(), 1, 1, [(0x10000, 180, 4096, 200)]),
    ("s32be_to_s32", fmt(2, 44100, 32, 31, BIG), fmt(2, 44100, 32, 31), 1, 0, [(0x10000, 256, 4096, 50)]),
    ("s16_gain_512", S16(), S16(), 1, 1, [(0x10000, 512, 4096, 200)]),
    ("s16_gain_535", S16(), S16(), 0, 1, [(0x10000, 535, 4096, 200)]),
    ("s16_gain_100_to_u8", S16(), U8(2), 1, 1, [(0x10000, 100, 4096, 200)]),
    ("s16_to_s32", S16(), fmt(2, 44100, 32, 31), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("planar_to_interleaved", S16(flags=PLANAR), S16(), 1, 0, [(0x10000, 256, 4096, 150)]),
    ("interleaved_to_planar", S16(), S16(flags=PLANAR), 1, 0, [(0x10000, 256, 4096, 150)]),
    ("six_channels_front_pair", S16(6), S16(), 1, 0, [(0x10000, 256, 4096, 120)]),
    ("six_channels_resampled", S16(6, 48000), S16(), 1, 0, [(0x10000, 256, 4096, 120), (0x10000, 256, 4096, 33)]),
    ("u8_stereo_to_u8_stereo", U8(2), U8(2), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("s16_to_u8_stereo_hq_resample", S16(rate=32000), U8(2, 22050), 1, 0, [(0x10000, 256, 4096, 320)]),
    ("s32_to_mono_gain", fmt(2, 44100, 32, 31), S16(1), 0, 1, [(0x10000, 300, 4096, 100)]),
    ("u32_to_s16", fmt(2, 44100, 32, 31, UNSIGNED), S16(), 1, 0, [(0x10000, 256, 4096, 100)]),
    ("s8_signed_to_s16", fmt(1, 8000, 8, 7), S16(1, 8000), 1, 0, [(0x10000, 256, 4096, 100)]),
]

# Sample values that stress the edges: extremes, zero and random.
EDGES = [0, 1, -1, 0x7F, 0x80, 0x7FFF, -0x8000, 0x7FFFFFFF, -0x80000000]


def source_bytes(rng, f, frames):
    sb = f["bits"] // 8
    planar = f["flags"] & PLANAR and f["ch"] > 1
    per_plane = frames * sb * (1 if planar else f["ch"])
    planes = []
    for _ in range(2 if planar else 1):
        data = bytearray(rng.getrandbits(8) for _ in range(per_plane))
        for i in range(0, per_plane - sb + 1, sb * 7):
            v = rng.choice(EDGES) & ((1 << (8 * sb)) - 1)
            data[i:i + sb] = v.to_bytes(sb, "little")
        planes.append(bytes(data))
    return planes


def fmt_text(f):
    return "%d %d %d %d %d" % (f["ch"], f["rate"], f["flags"], f["bits"], f["frac"])


def fade(position, data, ch, rate, bits):
    step = max(0x50000 // (ch * rate), 1)
    out = bytearray(data)
    width = bits // 8
    i = 0
    while i + width <= len(out) and position < 0x8000:
        if width == 2:
            v = int.from_bytes(out[i:i + 2], "little", signed=True)
            out[i:i + 2] = ((v * position) >> 15).to_bytes(2, "little", signed=True)
        else:
            out[i] = (((out[i] - 128) * position) >> 15) + 128
        position += step
        i += width
    return position, bytes(out)


def main():
    rng = random.Random(1141)
    lines = []
    for name, src, dst, hq, gain_enabled, calls in CASES:
        model = Model(src, dst, hq, gain_enabled)
        lines.append("case %s %s %s %d %d" % (name, fmt_text(src), fmt_text(dst), hq, gain_enabled))
        for step, gain, room, frames in calls:
            planes = source_bytes(rng, src, frames)
            written, consumed, out = model.process(room, planes, step, gain)
            lines.append("call %d %d %d %s %d %d %d %d %d %s" % (
                step, gain, room, ":".join(p.hex() for p in planes), written, consumed,
                model.position, model.err[0], model.err[1], ":".join(o.hex() or "-" for o in out)))
    for position, ch, rate, bits, count in [(0, 2, 44100, 16, 11000), (0, 1, 22050, 8, 3000),
                                            (0x7000, 2, 48000, 16, 2000), (0, 6, 8000, 16, 100)]:
        data = bytes(rng.getrandbits(8) for _ in range(count * bits // 8))
        end, out = fade(position, data, ch, rate, bits)
        lines.append("fade %d %d %d %d %s %d %s" % (position, ch, rate, bits, data.hex(), end, out.hex()))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
