"""Writes the seeds of fuzz_engine_vlc: python3 make_vlc_seeds.py OUT_DIR. One seed per code
form: the JPEG luminance DC code with its values and some coded bits, and a short-form code
with links below a 4-bit first level."""

import os
import struct
import sys


def long_seed():
    codes = [("00", 0), ("010", 1), ("011", 2), ("100", 3), ("101", 4), ("110", 5),
             ("1110", 6), ("11110", 7), ("111110", 8), ("1111110", 9), ("11111110", 10),
             ("111111110", 11)]
    out = bytes([8, 2, len(codes)])
    for bits, symbol in codes:
        out += struct.pack("<IH", len(bits) | int(bits, 2) << 5, symbol)
    return out + bytes([0x12, 0x34, 0xFE, 0xFF, 0x5A])


def short_seed():
    codes = [("1", 1), ("01", 2), ("001", 3), ("0001", 4), ("00001", 5), ("000001", 6),
             ("0000001", 7), ("00000001", 8)]
    out = bytes([3, 1, len(codes)])
    for bits, symbol in codes:
        out += struct.pack("<HH", int(bits, 2), len(bits) << 12 | symbol)
    return out + bytes([0x81, 0x02, 0x40, 0x01])


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, data in (("long_codes", long_seed()), ("short_codes", short_seed())):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
