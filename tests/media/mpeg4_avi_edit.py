#!/usr/bin/env python3
"""Edits the MPEG-4 Part 2 video of an AVI file packet by packet, for decoder tests.

mpeg4_avi_edit.py cut IN.avi OUT.avi
    Keeps the stream headers (everything before the first VOP: VOS, VO, VOL, user data) and
    drops every VOP before the second I-VOP; the headers go in front of that I-VOP.
mpeg4_avi_edit.py pack IN.avi OUT.avi
    Packs B pictures as old DivX encoders did: each P-VOP is merged with the B-VOP that follows
    it into one packet, and the packet that held that B-VOP gets a not-coded VOP instead (at
    the P-VOP's time), so that the number of packets stays the same.

The output is a plain AVI with one video stream: the input's header list (frame counts
updated, OpenDML super indexes blanked), a movi list of the edited packets and an idx1 index.
Other streams of the input are not kept."""

import struct
import sys

VOP_START = b"\x00\x00\x01\xb6"
VOL_CODES = range(0x20, 0x30)
PICTURE_I, PICTURE_P, PICTURE_B = 0, 1, 2
AVIIF_KEYFRAME = 0x10


def chunks(data, start, end):
    """(id, payload start, payload end) of every chunk between start and end."""
    at = start
    while at + 8 <= end:
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        payload = at + 8
        if payload + size > end:
            raise ValueError("chunk %r runs past its list" % cid)
        yield cid, payload, payload + size
        at = payload + size + (size & 1)


def read_avi(path):
    """(header list bytes, packets of stream 0 in file order)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        raise ValueError("%s is not an AVI file" % path)
    header, packets = None, []
    for cid, start, end in chunks(data, 12, len(data)):
        if cid != b"LIST":
            continue
        kind = data[start:start + 4]
        if kind == b"hdrl":
            header = bytearray(data[start - 8:end])
        elif kind == b"movi":
            for sid, s, e in chunks(data, start + 4, end):
                if sid in (b"00dc", b"00db"):
                    packets.append(bytes(data[s:e]))
    if header is None:
        raise ValueError("%s has no header list" % path)
    return header, packets


def patch_header(header, frames):
    """The header list with the frame counts of a stream of frames and no super indexes."""
    out = bytearray(header)

    def walk(start, end):
        for cid, s, e in chunks(out, start, end):
            if cid == b"LIST":
                walk(s + 4, e)
            elif cid == b"avih":
                struct.pack_into("<I", out, s + 16, frames)
            elif cid == b"strh" and out[s:s + 4] == b"vids":
                struct.pack_into("<I", out, s + 32, frames)
            elif cid == b"dmlh":
                struct.pack_into("<I", out, s, frames)
            elif cid == b"indx":
                out[s - 8:s - 4] = b"JUNK"
                out[s:e] = bytes(e - s)

    walk(12, len(out))
    return bytes(out)


def write_avi(path, header, packets):
    movi = bytearray(b"movi")
    index = bytearray()
    for packet in packets:
        offset = len(movi)
        flags = AVIIF_KEYFRAME if vop_type(packet) == PICTURE_I else 0
        index += b"00dc" + struct.pack("<III", flags, offset, len(packet))
        movi += b"00dc" + struct.pack("<I", len(packet)) + packet
        if len(packet) & 1:
            movi += b"\0"
    body = bytearray(b"AVI ")
    body += patch_header(header, len(packets))
    body += b"LIST" + struct.pack("<I", len(movi)) + movi
    body += b"idx1" + struct.pack("<I", len(index)) + index
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def vop_position(packet):
    return packet.find(VOP_START)


def vop_type(packet):
    """The coding type of the packet's first VOP, or None without one."""
    at = vop_position(packet)
    if at < 0 or at + 4 >= len(packet):
        return None
    return packet[at + 4] >> 6


class Bits:
    def __init__(self, data, at=0):
        self.data, self.pos = data, at * 8

    def read(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            value = value << 1 | (byte >> (7 - (self.pos & 7)) & 1)
            self.pos += 1
        return value


def time_bits(headers):
    """Bits of a VOP time increment, from the VOL in the stream headers."""
    for at in range(len(headers) - 4):
        if headers[at:at + 3] == b"\0\0\1" and headers[at + 3] in VOL_CODES:
            b = Bits(headers, at + 4)
            b.read(1 + 8)                    # random_accessible_vol, object type
            if b.read(1):                    # is_object_layer_identifier
                b.read(4 + 3)
            if b.read(4) == 15:              # aspect_ratio_info: extended
                b.read(16)
            if b.read(1):                    # vol_control_parameters
                b.read(2 + 1)
                if b.read(1):                # vbv_parameters
                    b.read(79)
            shape = b.read(2)
            if shape == 3:
                raise ValueError("grayscale-shape streams are not handled")
            b.read(1)
            resolution = b.read(16)
            return max((resolution - 1).bit_length(), 1)
    raise ValueError("no VOL in the stream headers")


def not_coded_after(vop, bits):
    """A not-coded P-VOP at the time of the P-VOP given, which it follows: no whole second
    passes and the time increment is the same."""
    r = Bits(vop, vop_position(vop) + 4)
    r.read(2)
    while r.read(1):
        pass
    r.read(1)
    increment = r.read(bits)
    out = [0, 1, 0, 1]                       # type P, modulo_time_base '0', marker
    out += [increment >> (bits - 1 - i) & 1 for i in range(bits)]
    out += [1, 0]                            # marker, vop_coded 0
    out.append(0)                            # stuffing: a 0, then 1s to the byte boundary
    while len(out) % 8:
        out.append(1)
    packed = bytes(int("".join(map(str, out[i:i + 8])), 2) for i in range(0, len(out), 8))
    return VOP_START + packed


def cut(packets):
    """The stream from its second I-VOP on, the stream headers in front of it."""
    first = vop_position(packets[0])
    if first < 0:
        raise ValueError("the first packet holds no VOP")
    headers = packets[0][:first]
    intra = [i for i, p in enumerate(packets) if vop_type(p) == PICTURE_I]
    if len(intra) < 2:
        raise ValueError("the stream has fewer than two I-VOPs")
    kept = packets[intra[1]:]
    return [headers + kept[0]] + kept[1:]


def pack(packets):
    """Each P-VOP with the B-VOP after it in one packet; a not-coded VOP where the B-VOP was."""
    bits = time_bits(packets[0][:max(vop_position(packets[0]), 0)])
    out = []
    i = 0
    while i < len(packets):
        packet = packets[i]
        if (vop_type(packet) == PICTURE_P and i + 1 < len(packets)
                and vop_type(packets[i + 1]) == PICTURE_B):
            out.append(packet + packets[i + 1])
            out.append(not_coded_after(packet, bits))
            i += 2
            continue
        out.append(packet)
        i += 1
    return out


def main(argv):
    if len(argv) != 4 or argv[1] not in ("cut", "pack"):
        sys.stderr.write(__doc__)
        return 2
    header, packets = read_avi(argv[2])
    if not packets:
        sys.stderr.write("%s has no video packets\n" % argv[2])
        return 1
    edited = cut(packets) if argv[1] == "cut" else pack(packets)
    write_avi(argv[3], header, edited)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
