#!/usr/bin/env python3
"""Writes an AVI (FourCC MP43) of MS-MPEG-4 version 3 pictures cut into several slices, which
ffmpeg's encoder never writes: I pictures with slice codes 24 and 25 (QCIF: slices of 4 and of 3
macroblock rows) and P pictures after them with skipped, inter and intra macroblocks. The
content is random but valid: small DC differences, a few short-run coefficients per coded
block, small vector differences, AC prediction now and then. The coded-block prediction of I
pictures is worked out from the left, above-left and above flags of the whole picture.

    msmpeg4_slices.py OUT.avi TABLE_FOLDER (engine/tables/msmpeg4v3)
"""

import os
import random
import struct
import sys

WIDTH, HEIGHT = 176, 144
MB_COLUMNS, MB_ROWS = WIDTH // 16, HEIGHT // 16
QUANT = 8
ESCAPE = "ESCAPE"


def read_codes(folder, name):
    """The (bits, fields) lines of a code list."""
    codes = []
    with open(os.path.join(folder, name + ".txt")) as f:
        for line in f:
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            codes.append((parts[0], parts[2:]))
    return codes


class Tables:
    def __init__(self, folder):
        self.rl = []
        for i in range(6):
            by_symbol = {}
            for bits, fields in read_codes(folder, f"rl_table{i}"):
                if fields[0] != ESCAPE:
                    by_symbol[tuple(int(v) for v in fields)] = bits  # (last, run, level)
            self.rl.append(by_symbol)
        self.mv = []
        for i in range(2):
            self.mv.append({tuple(int(v) for v in fields): bits
                            for bits, fields in read_codes(folder, f"mv_table{i}") if fields[0] != ESCAPE})
        self.dc = [{int(fields[0]): bits for bits, fields in read_codes(folder, name) if fields[0] != ESCAPE}
                   for name in ("dc_luma0", "dc_luma1", "dc_chroma0", "dc_chroma1")]
        self.mb_intra = {int(fields[0]): bits for bits, fields in read_codes(folder, "mb_intra_table")}
        self.mb_inter = {int(fields[0]): bits for bits, fields in read_codes(folder, "mb_inter_table")}


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits.extend((value >> (n - 1 - i)) & 1 for i in range(n))

    def code(self, bits):
        self.bits.extend(int(b) for b in bits)

    def index012(self, index):
        self.code(("0", "10", "11")[index])

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


class Writer:
    def __init__(self, tables, rng):
        self.t = tables
        self.rng = rng

    def coefficients(self, w, table, first):
        """A few (run, level) pairs from the table's own codes, positions staying below 64."""
        rl = self.t.rl[table]
        count = self.rng.randint(1, 4)
        position = first
        for k in range(count):
            last = 1 if k == count - 1 else 0
            choices = [(l, r, v) for (l, r, v) in rl if l == last and v <= 3 and position + r < 64 - (count - k)]
            last_, run, level = self.rng.choice(choices)
            w.code(rl[(last_, run, level)])
            w.put(self.rng.randint(0, 1), 1)
            position += run + 1

    def intra_blocks(self, w, cbp, dc_index, luma_table, chroma_table):
        for b in range(6):
            luma = b < 4
            codes = self.t.dc[(0 if luma else 2) + dc_index]
            magnitude = self.rng.choice((0, 0, 1, 1, 2, 3))
            w.code(codes[magnitude])
            if magnitude:
                w.put(self.rng.randint(0, 1), 1)
            if (cbp >> (5 - b)) & 1:
                self.coefficients(w, luma_table if luma else chroma_table, 1)

    def intra_picture(self, slice_code):
        w = Bits()
        w.put(0, 2)
        w.put(QUANT, 5)
        w.put(slice_code, 5)
        chroma, luma, dc_index = self.rng.randint(0, 2), self.rng.randint(0, 2), self.rng.randint(0, 1)
        w.index012(chroma)
        w.index012(luma)
        w.put(dc_index, 1)
        # Coded flags of the luma blocks, row + 1 and column + 1.
        flags = [[0] * (MB_COLUMNS + 1) for _ in range(MB_ROWS + 1)]
        for y in range(MB_ROWS):
            for x in range(MB_COLUMNS):
                coded = [self.rng.randint(0, 1) for _ in range(4)]
                left, above, above_left = flags[y + 1][x], flags[y][x + 1], flags[y][x]

                def predict(l, al, a):
                    return l if al == a else a

                bit = lambda f, n: (f >> n) & 1
                code = 0
                pred = [
                    predict(bit(left, 1), bit(above_left, 3), bit(above, 2)),
                    predict(coded[0], bit(above, 2), bit(above, 3)),
                    predict(bit(left, 3), bit(left, 1), coded[0]),
                    predict(coded[2], coded[0], coded[1]),
                ]
                for n in range(4):
                    code |= (coded[n] ^ pred[n]) << (5 - n)
                flags[y + 1][x + 1] = coded[0] | coded[1] << 1 | coded[2] << 2 | coded[3] << 3
                chroma_bits = self.rng.randint(0, 3)
                code |= chroma_bits
                w.code(self.t.mb_intra[code])
                w.put(1 if self.rng.random() < 0.25 else 0, 1)  # AC prediction
                cbp = coded[0] << 5 | coded[1] << 4 | coded[2] << 3 | coded[3] << 2 | chroma_bits
                self.intra_blocks(w, cbp, dc_index, luma, 3 + chroma)
        # The extension: frame rate, bit rate in kbit/s, no flip-flop rounding.
        w.put(25, 5)
        w.put(400, 11)
        w.put(0, 1)
        return w.data()

    def predicted_picture(self):
        w = Bits()
        w.put(1, 2)
        w.put(QUANT, 5)
        w.put(1, 1)  # skipped macroblocks are flagged
        index, dc_index, mv_index = self.rng.randint(0, 2), self.rng.randint(0, 1), self.rng.randint(0, 1)
        w.index012(index)
        w.put(dc_index, 1)
        w.put(mv_index, 1)
        mv = self.t.mv[mv_index]
        near = [key for key in mv if abs(key[0] - 32) <= 6 and abs(key[1] - 32) <= 6]
        for _ in range(MB_ROWS * MB_COLUMNS):
            kind = self.rng.random()
            if kind < 0.15:
                w.put(1, 1)
                continue
            w.put(0, 1)
            cbp = self.rng.randint(0, 63)
            if kind < 0.40:
                w.code(self.t.mb_inter[cbp])
                w.put(1 if self.rng.random() < 0.25 else 0, 1)
                self.intra_blocks(w, cbp, dc_index, index, 3 + index)
            else:
                w.code(self.t.mb_inter[64 | cbp])
                w.code(mv[self.rng.choice(near)])
                for b in range(6):
                    if (cbp >> (5 - b)) & 1:
                        self.coefficients(w, 3 + index, 0)
        return w.data()


def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")


def avi(frames, rate=25):
    biggest = max(len(f) for f in frames)
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // rate, 0, 0, 0x10, len(frames), 0, 1, biggest,
                       WIDTH, HEIGHT, 0, 0, 0, 0)
    strh = b"vids" + b"MP43" + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, rate, 0, len(frames),
                                           biggest, 0xFFFFFFFF, 0, 0, 0, WIDTH, HEIGHT)
    strf = struct.pack("<IiiHH4sIiiII", 40, WIDTH, HEIGHT, 1, 24, b"MP43", WIDTH * HEIGHT * 3, 0, 0, 0, 0)
    strl = b"LIST" + struct.pack("<I", 4 + 8 + len(strh) + 8 + len(strf)) + b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf)
    hdrl_body = b"hdrl" + chunk(b"avih", avih) + strl
    hdrl = b"LIST" + struct.pack("<I", len(hdrl_body)) + hdrl_body
    movi_body = b"movi"
    index = b""
    for i, f in enumerate(frames):
        offset = len(movi_body)
        movi_body += chunk(b"00dc", f)
        index += b"00dc" + struct.pack("<III", 0x10 if i % 4 == 0 else 0, offset, len(f))
    movi = b"LIST" + struct.pack("<I", len(movi_body)) + movi_body
    body = b"AVI " + hdrl + movi + chunk(b"idx1", index)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out, folder = sys.argv[1], sys.argv[2]
    writer = Writer(Tables(folder), random.Random(38))
    frames = []
    for slice_code in (25, 24):
        frames.append(writer.intra_picture(slice_code))
        frames.extend(writer.predicted_picture() for _ in range(3))
    with open(out, "wb") as f:
        f.write(avi(frames))


if __name__ == "__main__":
    main()
