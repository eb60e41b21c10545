#!/usr/bin/env python3
"""Edits of JPEG files for the motion-JPEG decoder's tests.

  jpeg_edit.py nodht IN OUT        drops every DHT segment (the decoder's default tables apply)
  jpeg_edit.py exif IN OUT         puts an APP1 EXIF segment with IFD0 texts after the SOI
"""
import struct
import sys


def segments(data):
    """(marker, start, end) of the segments before the first SOS, then the rest."""
    assert data[:2] == b"\xff\xd8", "no SOI"
    at = 2
    out = []
    while at < len(data):
        assert data[at] == 0xFF, f"no marker at {at}"
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        out.append((marker, at, at + 2 + length))
        if marker == 0xDA:
            out.append((None, at + 2 + length, len(data)))
            break
        at += 2 + length
    return out


def drop_dht(data):
    body = b"".join(data[s:e] for m, s, e in segments(data) if m != 0xC4)
    return data[:2] + body


# IFD0 texts: (tag, value). Make, Model and Software become one "Make - Model - Software" text.
EXIF_TEXTS = [
    (270, b"Harbour at dawn"),
    (271, b"Nuvo"),
    (272, b"Cam 7"),
    (305, b"Edit 2.1"),
    (306, b"2021:03:04 05:06:07"),
    (315, b"A. Painter"),
    (33432, b"(c) 2021 Painter"),
]


def exif_segment():
    count = len(EXIF_TEXTS)
    ifd = 8
    data_at = ifd + 2 + 12 * count + 4
    entries = b""
    blob = b""
    for tag, text in EXIF_TEXTS:
        value = text + b"\0"
        if len(value) <= 4:
            field = value.ljust(4, b"\0")
        else:
            field = struct.pack("<I", data_at + len(blob))
            blob += value
        entries += struct.pack("<HHI", tag, 2, len(value)) + field
    tiff = b"II*\0" + struct.pack("<I", ifd) + struct.pack("<H", count) + entries + b"\0\0\0\0" + blob
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def main():
    op = sys.argv[1]
    data = open(sys.argv[2], "rb").read()
    if op == "nodht":
        open(sys.argv[3], "wb").write(drop_dht(data))
    elif op == "exif":
        open(sys.argv[3], "wb").write(data[:2] + exif_segment() + data[2:])
    else:
        raise SystemExit(f"unknown operation {op}")


if __name__ == "__main__":
    main()
