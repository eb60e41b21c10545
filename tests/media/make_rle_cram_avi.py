#!/usr/bin/env python3
"""AVI files that no installed encoder writes, for the RLE8 and Video 1 decoders' tests.

  make_rle_cram_avi.py rle OUT.avi STATS   a BI_RLE8 clip from a small encoder of our own:
                                           key frames of runs and odd and even absolute runs,
                                           delta frames of deltas, ends of line and ends of
                                           bitmap, and one frame that only ends the bitmap;
                                           STATS counts each kind of code written
  make_rle_cram_avi.py cram8 OUT.avi       hand-built 8-bit Video 1 packets: one-, two- and
                                           eight-colour blocks, skips across block rows, a
                                           frame of skips only
  make_rle_cram_avi.py width IN OUT W      a copy of IN whose picture width reads W
"""
import struct
import sys

FPS = 25
AVIF_HASINDEX = 0x10
AVIIF_KEYFRAME = 0x10
BI_RLE8 = 1


def chunk(fourcc, data):
    pad = b"\0" if len(data) & 1 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, fourcc, body):
    return kind + struct.pack("<I", len(body) + 4) + fourcc + body


def write_avi(path, width, height, compression, bits, palette, frames):
    """frames: [(bytes, key)]; palette: [(r, g, b)] or None; compression an int or 4 bytes."""
    if isinstance(compression, bytes):
        handler = compression
        compression = struct.unpack("<I", compression)[0]
    else:
        handler = b"\0\0\0\0"
    biggest = max(len(f) for f, _ in frames)
    avih = struct.pack("<10I4I", 1000000 // FPS, 0, 0, AVIF_HASINDEX, len(frames), 0, 1,
                       biggest, width, height, 0, 0, 0, 0)
    strh = (b"vids" + handler + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, 1, FPS, 0,
                                             len(frames), biggest, 0xFFFFFFFF, 0) +
            struct.pack("<4h", 0, 0, width, height))
    colours = palette or []
    strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0,
                       len(colours), len(colours))
    strf += b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in colours)
    strl = riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) + strl)
    movi_body = b""
    index = b""
    for data, key in frames:
        # Offsets count from the "movi" word.
        index += b"00dc" + struct.pack("<III", AVIIF_KEYFRAME if key else 0, 4 + len(movi_body),
                                       len(data))
        movi_body += chunk(b"00dc", data)
    movi = riff_list(b"LIST", b"movi", movi_body)
    body = hdrl + movi + chunk(b"idx1", index)
    with open(path, "wb") as out:
        out.write(riff_list(b"RIFF", b"AVI ", body))


def set_width(data, width):
    """The AVI with the width in its main header, stream frame and bitmap header replaced."""
    data = bytearray(data)
    avih = data.index(b"avih") + 8
    struct.pack_into("<I", data, avih + 32, width)
    strh = data.index(b"strh") + 8
    struct.pack_into("<h", data, strh + 52, width)
    strf = data.index(b"strf") + 8
    struct.pack_into("<i", data, strf + 4, width)
    return bytes(data)


class Lcg:
    """A fixed pseudo-random sequence, so that every run writes the same file."""

    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % n


# --- RLE8 -------------------------------------------------------------------------------

RLE_W, RLE_H, RLE_FRAMES = 176, 144, 10
MAX_RUN = 255
MIN_RUN = 3


def rle_palette():
    return [(i, (i * 7) & 255, 255 - i) for i in range(256)]


def rle_picture(n):
    """Frame n: horizontal bands, a noise strip whose width changes row by row (absolute runs
    of odd and even lengths), and a box that moves; frame 6 repeats frame 5."""
    shown = 5 if n == 6 else n
    rng = Lcg(1000 + (shown if shown < 5 else 5))
    rows = []
    for y in range(RLE_H):
        row = [(y // 9) * 13 & 255] * RLE_W
        start = 20 + (y * 5) % 40
        for x in range(start, start + 3 + y % 8):
            row[x] = rng.next(256)
        rows.append(row)
    bx, by = 60 + 7 * shown, 30 + 3 * shown
    for y in range(by, by + 24):
        for x in range(bx, bx + 30):
            rows[y][x] = 200 + (x + y + shown) % 5
    return rows


def rle_row(pixels, stats):
    """Codes for a run of pixels: runs of at least three, absolute runs between them."""
    out = bytearray()
    i = 0
    n = len(pixels)

    def run_at(k):
        r = 1
        while k + r < n and r < MAX_RUN and pixels[k + r] == pixels[k]:
            r += 1
        return r

    while i < n:
        r = run_at(i)
        if r >= MIN_RUN:
            out += bytes([r, pixels[i]])
            stats["run"] += 1
            i += r
            continue
        j = i
        while j < n and j - i < MAX_RUN and run_at(j) < MIN_RUN:
            j += 1
        literal = pixels[i:j]
        if len(literal) >= MIN_RUN:
            out += bytes([0, len(literal)]) + bytes(literal)
            if len(literal) & 1:
                out += b"\0"
                stats["absolute_odd"] += 1
            else:
                stats["absolute_even"] += 1
        else:
            for p in literal:
                out += bytes([1, p])
            stats["run"] += len(literal)
        i = j
    return out


def rle_key(rows, stats):
    out = bytearray()
    for y in range(RLE_H - 1, -1, -1):
        out += rle_row(rows[y], stats)
        out += b"\0\0"
        stats["end_of_line"] += 1
    out += b"\0\1"
    stats["end_of_bitmap"] += 1
    return bytes(out)


def changed_spans(old, new):
    """[start, end) spans of changed pixels, gaps under four pixels merged."""
    spans = []
    x = 0
    while x < len(new):
        if old[x] == new[x]:
            x += 1
            continue
        start = x
        end = x + 1
        while x < len(new):
            if old[x] != new[x]:
                end = x + 1
            elif x - end >= 4:
                break
            x += 1
        spans.append((start, end))
        x = end
    return spans


def rle_delta(previous, rows, stats):
    out = bytearray()
    cx, cr = 0, 0  # cursor: column, coded row (0 = the picture's last row)
    for r in range(RLE_H):
        y = RLE_H - 1 - r
        for start, end in changed_spans(previous[y], rows[y]):
            if r > cr and start < cx:
                out += b"\0\0"
                stats["end_of_line"] += 1
                cx, cr = 0, cr + 1
            dx, dy = start - cx, r - cr
            while dx or dy:
                step_x, step_y = min(dx, MAX_RUN), min(dy, MAX_RUN)
                out += bytes([0, 2, step_x, step_y])
                stats["delta"] += 1
                dx, dy = dx - step_x, dy - step_y
            out += rle_row(rows[y][start:end], stats)
            cx, cr = end, r
    out += b"\0\1"
    stats["end_of_bitmap"] += 1
    return bytes(out)


def make_rle(path, stats_path):
    stats = {k: 0 for k in ("run", "absolute_odd", "absolute_even", "end_of_line", "delta",
                            "end_of_bitmap", "key_frames", "delta_frames", "bitmap_end_only")}
    frames = []
    previous = None
    for n in range(RLE_FRAMES):
        rows = rle_picture(n)
        key = n in (0, 5)
        if key:
            data = rle_key(rows, stats)
            stats["key_frames"] += 1
        else:
            data = rle_delta(previous, rows, stats)
            stats["delta_frames"] += 1
            if data == b"\0\1":
                stats["bitmap_end_only"] += 1
        frames.append((data, key))
        previous = rows
    write_avi(path, RLE_W, RLE_H, BI_RLE8, 8, rle_palette(), frames)
    with open(stats_path, "w") as out:
        for k, v in stats.items():
            out.write(f"{k} {v}\n")


# --- Video 1, 8-bit ---------------------------------------------------------------------

CRAM_W, CRAM_H = 32, 16  # eight blocks a row, four block rows


def w16(v):
    return struct.pack("<H", v)


def cram_palette():
    return [((i * 37) & 255, (i * 91) & 255, (i * 13 + 40) & 255) for i in range(256)]


def make_cram8(path):
    blocks = (CRAM_W // 4) * (CRAM_H // 4)
    key = bytearray()
    for i in range(blocks):
        kind = i % 4
        if kind == 0:
            key += w16(0x8000 | (0x10 + i))             # one colour
        elif kind == 1:
            key += w16(0x8F00 | (0x40 + i))             # one colour, top of its range
        elif kind == 2:
            key += w16(0x1234 + 97 * i) + bytes([i, 255 - i])   # two colours
        else:
            key += w16(0x9000 | (0x0A5C + 31 * i)) + bytes((i * 8 + k) & 255 for k in range(8))
    # Skips that run from the middle of a block row into the next, between coded blocks.
    update = bytearray()
    update += w16(0x5A5A) + bytes([3, 4])               # block 0
    update += w16(0x8401 + 5)                           # blocks 1-6
    update += w16(0x8077)                               # block 7
    update += w16(0x8401 + 9)                           # blocks 8-17: across a row
    update += w16(0xFFFF) + bytes(range(100, 108))      # block 18, eight colours
    update += w16(0x0000) + bytes([9, 10])              # block 19: all second colour
    update += w16(0x8401 + 11)                          # blocks 20-31: to the end
    skips = w16(0x8401 + blocks - 1)                    # every block skipped
    last = w16(0x8401 + 14) + w16(0x7FFF) + bytes([1, 2]) + w16(0x8401 + 15)
    frames = [(bytes(key), True), (bytes(update), False), (skips, False), (last, False)]
    write_avi(path, CRAM_W, CRAM_H, b"CRAM", 8, cram_palette(), frames)


def main():
    mode = sys.argv[1]
    if mode == "rle":
        make_rle(sys.argv[2], sys.argv[3])
    elif mode == "cram8":
        make_cram8(sys.argv[2])
    elif mode == "width":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        with open(sys.argv[3], "wb") as f:
            f.write(set_width(data, int(sys.argv[4])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
