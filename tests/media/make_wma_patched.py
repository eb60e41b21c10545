#!/usr/bin/env python3
"""Writes WMA version-2 packets from chosen values into an ffmpeg-made ".wma" file.

make_wma_patched.py superframes TABLES BASE.pkt BASE.wma OUT.wma
make_wma_patched.py vblocks|noise|lsp|lspbit5 TABLES BASE.pkt BASE.wma OUT.wma [SHIFT]

BASE is a 44.1 kHz stereo stream of ffmpeg's wmav2 encoder (one frame per packet, Huffman
exponents, options 0x0001) with its packet file. Every packet of OUT holds new bits of the same
size at the same place, and the options word of the extra data says superframes: frames run
on from packet to packet. ffmpeg then decodes the same bits as the decoder under test.

superframes: one 2048 block per frame, escapes and a gain piece of 127.
vblocks: variable blocks (a 256 block right after a 2048 block, frames of 512 blocks and
mixtures), exponents kept across block lengths, mid/side, uncoded channels, escapes.
noise: the same over a stream with noise substitution (BASE at 32 kbit/s), noise-coded bands.
lsp, lspbit5: LSP envelopes, with bit 5 of the options clear or set.
SHIFT pads the first packet's start by that many bits, so that the same frames cross the
packet boundaries elsewhere.

A superframe header counts the frames that start in its packet, the last of which may run on
into the next packet; ffmpeg drops frames when the count is taken as the frames that end in
the packet. With variable blocks the first frame that starts in a packet leads with the two
block lengths around its start, as after a reset."""

import math
import struct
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


def superframes(tables, base_pkt, base_wma, out_wma):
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



# Streams of variable blocks, noise-coded bands and LSP envelopes: a frame is a list of blocks,
# a block a dict of chosen values, written as the version-2 syntax lays them out.

OPT_VARIABLE_BLOCKS = 0x0004
OPT_ENVELOPE_AT_BLOCK = 0x0020
# Exponent band edges (before rounding to multiples of 4) of the 44.1 kHz tables, by twice the
# block length.
FIXED_44100 = {
    1024: [5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512],
    512: [5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256],
    256: [4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128],
}
LSP_WIDTHS = [3, 4, 4, 4, 4, 4, 4, 4, 3, 3]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Setup:
    """What the decoder derives from a 44.1 kHz version-2 format."""

    def __init__(self, rate, channels, byte_rate, options):
        assert rate == 44100
        self.rate, self.channels, self.options = rate, channels, options
        self.frame = 2048
        self.frame_bits = 11
        bps = f32(f32(byte_rate * 8) / f32(channels * rate))
        bps1 = f32(bps * f32(1.6)) if channels == 2 else bps
        self.huffman = bool(options & OPT_EXP_HUFFMAN)
        self.variable = (options & 6) == 6
        subdivisions = 1
        if self.variable:
            subdivisions = min((2 if byte_rate // channels < 4000 else 8) << (options >> 3 & 3), self.frame // 128)
        self.min_block = self.frame // subdivisions
        self.length_bits = int(math.log2(math.log2(subdivisions))) + 1 if subdivisions > 1 else 0
        self.sizes = int(math.log2(subdivisions)) + 1
        self.noise = bps1 < 0.61
        self.noise_frequency = f32(f32(rate * 0.5) * f32(0.4)) if self.noise else 0
        self.coef_end = self.frame - self.frame * 9 // 100
        self.table_set = 1 if bps1 < 0.72 else 2 if bps1 < 1.16 else 3
        n = int(self.frame * bps / 8 + 0.5)
        self.offset_bits = (int(math.floor(math.log2(n))) if n > 1 else 0) + 2 + 3
        self.edges = []
        for k in range(self.sizes):
            d = 2 * self.frame >> k
            if d in FIXED_44100:
                edges = [0] + [(e + 2) // 4 * 4 for e in FIXED_44100[d]]
            else:
                edges = [0]
                for freq in CRITICAL:
                    e = 4 * int(f32(f32(f32(freq * d) / rate + 2) * f32(0.25)))
                    if e > edges[-1]:
                        edges.append(e)
                    if edges[-1] >= d // 2:
                        break
                edges[-1] = d // 2
            self.edges.append(edges)
        self.noise_start_band = []
        for k, edges in enumerate(self.edges):
            p = int(f32(f32((2 * self.frame >> k) * self.noise_frequency) / rate) + 0.5)
            count = len(edges) - 1
            self.noise_start_band.append(next((j - 1 for j in range(1, count) if edges[j] > p), count - 1))

    def row(self, length):
        return int(math.log2(self.frame // length))

    def noise_start(self, length):
        return min(int(f32(f32(length * self.noise_frequency * 2) / self.rate) + 0.5), length)


def coef_code_files(tables, table_set):
    return [read_codes("%s/coef_huffman_set%d%s.txt" % (tables, table_set, ab)) for ab in "AB"]


def lsp_codes(rng, book):
    """Ten codes whose line frequencies keep their order (a well-formed filter)."""
    while True:
        codes = [rng.randrange(1, (1 << w) - 1) for w in LSP_WIDTHS]
        values = [book[j][c] for j, c in enumerate(codes)]
        if all(a > b + 0.05 for a, b in zip(values, values[1:])):
            return codes


def read_lsp_book(tables):
    book = []
    for line in open(tables + "/lsp_codebook.txt"):
        if line.startswith("#") or not line.strip():
            continue
        row = line.split()
        book.append([float(v) for v in row[2:]])
    return book


def coefficients(w, rng, st, codes, gain, limit, escapes):
    """Run-level codes of one channel within `limit` positions, then the end code."""
    symbols, pairs = codes
    small = sorted(k for k in pairs if k[0] <= 8 and k[1] <= 4)
    position = 0
    while True:
        if escapes and rng.randrange(12) == 0:
            run, level = rng.randrange(0, 20), rng.randrange(30, 120)
            if position + run >= limit:
                break
            w.code(symbols[0])
            w.put(level, level_bits(gain))
            w.put(run << 1 | rng.randrange(2), st.frame_bits + 1)
        else:
            run, level = rng.choice(small)
            if position + run >= limit:
                break
            w.code(pairs[(run, level)])
            w.put(rng.randrange(2), 1)
        position += run + 1
    w.code(symbols[1])


def block_bits(w, rng, st, tables, blk, frame_start):
    """One block: its look-ahead, flags, gain, noise bands, exponents and coefficients."""
    length, nxt = blk["length"], blk["next"]
    if st.variable:
        w.put(int(math.log2(st.frame // nxt)), st.length_bits)
    coded = blk["coded"]
    if st.channels == 2:
        w.put(blk["ms"], 1)
    for c in coded:
        w.put(c, 1)
    if not any(coded):
        return
    gain = blk["gain"]
    pieces = []
    left = gain - 1
    while left >= 127:
        pieces.append(127)
        left -= 127
    pieces.append(left)
    for p in pieces:
        w.put(p, 7)
    k = st.row(length)
    edges = st.edges[k]
    end = st.coef_end * length // st.frame
    limit = end
    if st.noise:
        start = st.noise_start(length)
        limit = start
        flags = []
        for ch in range(st.channels):
            flags.append([])
            if not coded[ch]:
                continue
            for band in range(st.noise_start_band[k], len(edges) - 1):
                if max(edges[band], start) >= end:
                    break
                flag = blk["noise"](band)
                flags[ch].append(flag)
                w.put(flag, 1)
        for ch in range(st.channels):
            bands = sum(flags[ch])
            for i in range(bands):
                if i == 0:
                    w.put(rng.randrange(85, 100), 7)
                else:
                    w.code(tables["noise"][rng.randrange(-3, 4) + 18])
    if st.variable and length != st.frame:
        w.put(blk["new"], 1)
    if blk["new"]:
        for ch in range(st.channels):
            if not coded[ch]:
                continue
            if st.huffman:
                for _ in range(len(edges) - 1):
                    w.code(tables["exponent"][rng.randrange(-3, 4) + 60])
            else:
                for code, width in zip(lsp_codes(rng, tables["lsp"]), LSP_WIDTHS):
                    w.put(code, width)
    for ch in range(st.channels):
        if coded[ch]:
            code = tables["coef"][1 if ch == 1 and blk["ms"] else 0]
            coefficients(w, rng, st, code, gain, limit * blk["fill"] // 32, blk["escapes"])


# Block lengths of the frames, in turn: a 256 block right after a 2048 block, 512 blocks, and
# mixtures; the first frame is one 2048 block, as ffmpeg's streams start.
PATTERNS = [[2048], [2048], [256, 256, 512, 1024], [512, 512, 512, 512], [2048], [1024, 512, 256, 256],
            [256] * 8, [2048], [512, 1024, 512], [1024, 1024]]


def variable_frames(rng, st, tables, count, patterns, noise_every, fill):
    """`count` frames of the patterns, each as (its two lengths, its blocks)."""
    lengths = [patterns[i % len(patterns)] for i in range(count + 1)]
    frames = []
    # Per channel: whether the channel was coded when its exponents were last sent, so that a
    # block reusing them may code it (an uncoded channel gets none).
    valid = [False] * st.channels
    for f in range(count):
        w = Bits()
        # The two lengths around the frame's start, written when the frame is the first to
        # start in its packet (pack() decides).
        lead = ""
        if st.variable:
            prev = st.frame if f == 0 else lengths[f - 1][-1]
            lead = format(int(math.log2(st.frame // prev)), "0%db" % st.length_bits)
            lead += format(int(math.log2(st.frame // lengths[f][0])), "0%db" % st.length_bits)
        blocks = lengths[f]
        for b, length in enumerate(blocks):
            nxt = blocks[b + 1] if b + 1 < len(blocks) else lengths[f + 1][0]
            new = 1 if b == 0 or length == st.frame else rng.randrange(2)
            coded = [1] * st.channels
            if st.channels == 2 and rng.randrange(6) == 0:
                coded[rng.randrange(2)] = 0
            if not new:
                coded = [c if valid[ch] else 0 for ch, c in enumerate(coded)]
            # Mid/side only with both channels coded (a lone mid channel is played alike by
            # both decoders only then).
            ms = rng.randrange(2) if all(coded) else 0
            if new:
                valid = [bool(c) for c in coded]
            # A short block's values weigh more in the transform. With noise coding, where few
            # values are coded, one gain for all: a block much louder than the others would
            # make the band energies those of its own noise alone.
            if st.noise:
                gain = 90 - int(20 * math.log10(st.frame // length))
            else:
                gain = rng.randrange(60, 80) - int(20 * math.log10(st.frame // length))
                if f == 5 and b == 1:
                    gain = 128   # a gain piece of 127 and then 0
            blk = {"length": length, "next": nxt, "coded": coded, "ms": ms, "gain": gain, "new": new,
                   "fill": 1 if gain > 100 else rng.randrange(*fill), "escapes": gain < 100,
                   "noise": lambda band, f=f: int((band + f) % noise_every == 0) if noise_every else 0}
            block_bits(w, rng, st, tables, blk, b == 0)
        frames.append((lead, w.text()))
    return frames


def pack(frames, packets, align, offset_bits, shift, data):
    """Lays the frames, `shift` bits into the first packet, over the packets' places in the
    file. The first frame that starts in a packet leads with its two block lengths."""
    header = 4 + 4 + offset_bits
    payload = align * 8 - header
    laid, position, last = [], shift, -1
    for lead, body in frames:
        packet = position // payload
        laid.append(lead + body if packet != last else body)
        last = packet
        position += len(laid[-1])
    frames = laid
    assert all(len(f) < payload for f in frames), (payload, [len(f) for f in frames])
    stream = "0" * shift + "".join(frames)
    assert len(stream) >= payload * len(packets), "too few frames for the packets"
    starts, total = [], shift
    for f in frames:
        starts.append(total)
        total += len(f)
    at = 0
    for i, old in enumerate(packets):
        lo, hi = i * payload, (i + 1) * payload
        first = next(s for s in starts if s >= lo)
        count = sum(1 for f in starts if lo <= f < hi)
        assert 0 < count < 16 and first - lo < 1 << offset_bits
        bits = format(i % 16, "04b") + format(count, "04b") + format(first - lo, "0%db" % offset_bits)
        bits += stream[lo:hi]
        new = int(bits, 2).to_bytes(align, "big")
        at = data.index(old, at)
        data[at:at + align] = new
        at += align


# Modes: options word, noise bands every n bands (0: none), frame patterns, and the range of
# coefficient positions a channel fills, in 32nds of its coded range. ffmpeg evaluates an LSP
# envelope at the frame length's points whatever bit 5 says, so the stream with bit 5 set keeps
# to whole-frame blocks, where both evaluations are the same.
MODES = {
    "vblocks": (OPT_EXP_HUFFMAN | OPT_BIT_RESERVOIR | OPT_VARIABLE_BLOCKS, 0, PATTERNS, (4, 14)),
    "noise": (OPT_EXP_HUFFMAN | OPT_BIT_RESERVOIR | OPT_VARIABLE_BLOCKS | 2 << 3, 2, PATTERNS, (2, 6)),
    "lsp": (OPT_BIT_RESERVOIR | OPT_VARIABLE_BLOCKS, 0, PATTERNS, (4, 14)),
    "lspbit5": (OPT_BIT_RESERVOIR | OPT_VARIABLE_BLOCKS | OPT_ENVELOPE_AT_BLOCK, 0, [[2048]], (4, 14)),
}


def patched(mode, tables_dir, base_pkt, base_wma, out_wma, shift):
    options, noise_every, patterns, fill = MODES[mode]
    fmt, packets = read_packet_file(base_pkt)
    rate, channels = int(fmt["rate"]), int(fmt["channels"])
    byte_rate, align = int(fmt["byterate"]), int(fmt["blockalign"])
    assert all(len(p) == align for p in packets)
    st = Setup(rate, channels, byte_rate, options)
    assert st.noise == bool(noise_every)
    tables = {"exponent": read_codes(tables_dir + "/exponent_huffman.txt")[0],
              "noise": read_codes(tables_dir + "/noise_gain_huffman.txt")[0],
              "lsp": read_lsp_book(tables_dir),
              "coef": coef_code_files(tables_dir, st.table_set)}
    # The same frames for every shift: enough of them for the largest shift.
    header = 4 + 4 + st.offset_bits
    need = (align * 8 - header) * len(packets)
    count = 8
    while True:
        frames = variable_frames(random.Random(sum(map(ord, mode))), st, tables, count, patterns, noise_every, fill)
        if sum(len(a) + len(b) for a, b in frames) >= need + 1000:
            break
        count += 8
    data = bytearray(open(base_wma, "rb").read())
    pack(frames, packets, align, st.offset_bits, shift, data)
    record = bytes.fromhex("6101") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    extra = data.index(record) + 18
    data[extra + 4:extra + 6] = options.to_bytes(2, "little")
    open(out_wma, "wb").write(data)


def main():
    if sys.argv[1] == "superframes":
        superframes(*sys.argv[2:6])
    else:
        patched(sys.argv[1], *sys.argv[2:6], int(sys.argv[6]) if len(sys.argv) > 6 else 0)


if __name__ == "__main__":
    main()
