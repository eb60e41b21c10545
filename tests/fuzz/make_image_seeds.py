"""Writes the seeds of fuzz_video_png and fuzz_video_tiff:
python3 make_image_seeds.py IMAGE_MEDIA CORPUS_DIR, where IMAGE_MEDIA is the folder that
tests/media/make_image_fixtures.sh wrote. A few of its pictures per layout and compression,
and hostile files: headers of 65535 x 65535, a 16-bit palette TIFF whose colour map holds
3 x 65,536 values, LZW and IDAT data cut short."""

import os
import shutil
import struct
import sys
import zlib

PNG_PICTURES = ["png_rgb24_paeth.png", "png_rgba_mixed.png", "png_pal8_avg.png", "png_gray_up.png",
                "png_narrow.png", "png_split.png", "png_interlaced.png", "png_gray16be.png"]
TIFF_PICTURES = ["tiff_pal8_lzw.tif", "tiff_gray_deflate.tif", "tiff_monow_raw.tif",
                 "tiff_monob_lzw.tif", "tiff_mm.tif", "tiff_planar.tif", "tiff_yuv420p.tif"]


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, colour, rows):
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def tiff(tags, strip):
    """Little-endian: header, IFD, out-of-line values, the strip (StripOffsets added)."""
    sizes = {1: 1, 3: 2, 4: 4}
    tags = sorted(tags + [(273, 4, [0])])
    values_at = 8 + 2 + 12 * len(tags) + 4
    strip_at = values_at + sum(len(v) * sizes[t] for _, t, v in tags if len(v) * sizes[t] > 4)
    ifd, values = struct.pack("<H", len(tags)), b""
    for tag, kind, vals in tags:
        if tag == 273:
            vals = [strip_at]
        data = b"".join(struct.pack("<" + {1: "B", 3: "H", 4: "I"}[kind], v) for v in vals)
        if len(data) > 4:
            ifd += struct.pack("<HHII", tag, kind, len(vals), values_at + len(values))
            values += data
        else:
            ifd += struct.pack("<HHI", tag, kind, len(vals)) + data.ljust(4, b"\0")
    return b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0" + values + strip


def base(width, height, bits, photometric, compression=1):
    return [(256, 4, [width]), (257, 4, [height]), (258, 3, bits), (259, 3, [compression]),
            (262, 3, [photometric]), (278, 4, [height])]


def first_strip(path):
    """The bytes of the first strip of a little-endian TIFF, to the end of the file."""
    data = open(path, "rb").read()
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, kind, count, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag == 273:
            offset = value if count == 1 else struct.unpack_from("<I", data, value)[0]
            return data[offset:]
    raise ValueError(path)


def main():
    media, corpus = sys.argv[1], sys.argv[2]
    png_dir = os.path.join(corpus, "fuzz_video_png")
    tiff_dir = os.path.join(corpus, "fuzz_video_tiff")
    os.makedirs(png_dir, exist_ok=True)
    os.makedirs(tiff_dir, exist_ok=True)
    for name in PNG_PICTURES:
        shutil.copy(os.path.join(media, name), png_dir)
    for name in TIFF_PICTURES:
        shutil.copy(os.path.join(media, name), tiff_dir)
    seeds = {
        os.path.join(png_dir, "huge_header.png"): png(65535, 65535, 2, b"\0" * 64),
        os.path.join(png_dir, "cut_idat.png"): open(os.path.join(media, "png_split.png"), "rb").read()[:400],
        os.path.join(png_dir, "two_headers.png"): png(3, 2, 0, b"\0abc\0def")[:33] + png(2, 2, 3, b"\0\1\2\0\3\4")[8:],
        os.path.join(tiff_dir, "huge_header.tif"): tiff(base(65535, 65535, [8], 1), b"\0" * 16),
        # 16-bit samples with a colour map of 3 x 65,536 values (bytes, to keep the seed small).
        os.path.join(tiff_dir, "colour_map_65536.tif"):
            tiff(base(2, 1, [16], 3) + [(320, 1, [i & 0xFF for i in range(3 * 65536)])], b"\1\2\3\4"),
        # The wide LZW strip cut after the codes have grown to 12 bits.
        os.path.join(tiff_dir, "lzw_cut.tif"):
            tiff(base(600, 40, [8, 8, 8], 2, 5), first_strip(os.path.join(media, "tiff_lzw_wide.tif"))[:4000]),
        os.path.join(tiff_dir, "bilevel.tif"): tiff(base(10, 2, [1], 0), b"\xa0\x3f\x5f\xc0"),
        os.path.join(tiff_dir, "four_bit_map.tif"):
            tiff(base(4, 1, [4], 3) + [(320, 3, [j << 8 for j in range(48)])], b"\x0f\x3c"),
    }
    for path, data in seeds.items():
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
