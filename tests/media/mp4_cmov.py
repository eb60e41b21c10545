#!/usr/bin/env python3
"""Writes a copy of an MP4 or QuickTime file whose movie header is compressed as old
QuickTime writers did ("moov" holding "cmov" with "dcom" = "zlib" and "cmvd" = the
uncompressed size and the deflated "moov" atom), which no ffmpeg muxer writes.

    mp4_cmov.py IN OUT

The other top-level atoms stay where they are: a header after the media data may shrink, one
before it is padded with a "free" atom to its old size so that the chunk offsets hold."""
import struct
import sys
import zlib


def atoms(data):
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = len(data) - at
        if size < 8 or at + size > len(data):
            raise SystemExit("damaged atom at %d" % at)
        yield at, size, kind
        at += size


def atom(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def main():
    data = open(sys.argv[1], "rb").read()
    out = []
    seen = False
    found = list(atoms(data))
    for index, (at, size, kind) in enumerate(found):
        whole = data[at:at + size]
        if kind != b"moov":
            out.append(whole)
            continue
        seen = True
        packed = zlib.compress(whole, 9)
        header = atom(b"moov", atom(b"cmov", atom(b"dcom", b"zlib") +
                                    atom(b"cmvd", struct.pack(">I", len(whole)) + packed)))
        last = index == len(found) - 1
        if not last:
            if len(header) + 8 > size:
                raise SystemExit("the compressed header does not fit in the old one's place")
            header += atom(b"free", bytes(size - len(header) - 8))
        out.append(header)
    if not seen:
        raise SystemExit("no moov atom")
    open(sys.argv[2], "wb").write(b"".join(out))


if __name__ == "__main__":
    main()
