"""The MPEG-4 AVI editing tool on small written streams: the cut keeps the stream headers and
starts at the second I-VOP, the packing merges each P-VOP with the next B-VOP and writes a
not-coded VOP with the B-VOP's time in its place, and the AVI it writes reads back with
updated frame counts and key-frame flags. Run by CTest with tests/media on the path."""

import os
import struct
import tempfile
import unittest

import mpeg4_avi_edit as edit


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [value >> (n - 1 - i) & 1 for i in range(n)]

    def start_code(self, code):
        while len(self.bits) % 8:
            self.bits.append(0)
        self.put(code, 32)

    def stuff(self):
        self.bits.append(0)
        while len(self.bits) % 8:
            self.bits.append(1)

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def vol(resolution, identifier=False, aspect=1, control=False, vbv=False):
    w = BitWriter()
    w.start_code(0x1B0)
    w.put(0xF5, 8)
    w.start_code(0x100)
    w.start_code(0x120)
    w.put(0, 1)
    w.put(1, 8)
    w.put(int(identifier), 1)
    if identifier:
        w.put(2, 4)
        w.put(1, 3)
    w.put(aspect, 4)
    if aspect == 15:
        w.put(12, 8)
        w.put(11, 8)
    w.put(int(control), 1)
    if control:
        w.put(1, 2)
        w.put(1, 1)
        w.put(int(vbv), 1)
        if vbv:
            w.put((1 << 79) - 1, 79)
    w.put(0, 2)
    w.put(1, 1)
    w.put(resolution, 16)
    w.put(1, 1)
    w.put(0, 1)
    w.put(176, 13)
    w.stuff()
    return w.bytes() + b"\x00\x00\x01\xb2Lavc"


def vop(kind, seconds, increment, bits, body=b"\x55\xaa"):
    w = BitWriter()
    w.start_code(0x1B6)
    w.put(kind, 2)
    w.put((1 << seconds) - 1, seconds)
    w.put(0, 1)
    w.put(1, 1)
    w.put(increment, bits)
    w.put(1, 1)
    w.put(1, 1)
    w.stuff()
    return w.bytes() + body


def read_vop_time(packet, bits):
    """(type, seconds, increment, coded) of the packet's first VOP."""
    b = edit.Bits(packet, edit.vop_position(packet) + 4)
    kind = b.read(2)
    seconds = 0
    while b.read(1):
        seconds += 1
    assert b.read(1) == 1
    increment = b.read(bits)
    assert b.read(1) == 1
    return kind, seconds, increment, b.read(1)


I, P, B = edit.PICTURE_I, edit.PICTURE_P, edit.PICTURE_B


def stream(kinds, bits=5, headers=None):
    """Packets of VOPs of the kinds given, the stream headers in front of the first."""
    packets = [vop(kind, n // 25, n % 25, bits, bytes([n]) * 3) for n, kind in enumerate(kinds)]
    packets[0] = (headers if headers is not None else vol(25)) + packets[0]
    return packets


def header_list(frames):
    avih = struct.pack("<IIIII", 40000, 0, 0, 0x10, frames) + bytes(36)
    strh = b"vidsFMP4" + struct.pack("<IHHIIIII", 0, 0, 0, 0, 1, 25, 0, frames) + bytes(24)
    strf = struct.pack("<IiiHHI", 40, 176, 144, 1, 24, 0x34504D46) + bytes(20)
    indx = bytes(24)
    strl = b"strl" + b"strh" + struct.pack("<I", len(strh)) + strh
    strl += b"strf" + struct.pack("<I", len(strf)) + strf
    strl += b"indx" + struct.pack("<I", len(indx)) + indx
    hdrl = b"hdrl" + b"avih" + struct.pack("<I", len(avih)) + avih
    hdrl += b"LIST" + struct.pack("<I", len(strl)) + strl
    return b"LIST" + struct.pack("<I", len(hdrl)) + hdrl


class AviFiles(unittest.TestCase):
    def test_written_packets_read_back_with_counts_and_key_frames(self):
        packets = stream([I, P, B, B, P]) + [b"\x00\x00\x01\xb6\x40odd"]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "out.avi")
            edit.write_avi(path, header_list(99), packets)
            header, again = edit.read_avi(path)
            with open(path, "rb") as f:
                data = f.read()
        self.assertEqual(again, packets)
        avih = header.find(b"avih") + 8
        self.assertEqual(struct.unpack_from("<I", header, avih + 16)[0], len(packets))
        strh = header.find(b"strh") + 8
        self.assertEqual(struct.unpack_from("<I", header, strh + 32)[0], len(packets))
        # The super index pointed into the input file: it is blanked.
        self.assertEqual(header.find(b"indx"), -1)
        index = data.find(b"idx1") + 8
        flags = [struct.unpack_from("<I", data, index + 16 * k + 4)[0]
                 for k in range(len(packets))]
        self.assertEqual(flags, [0x10, 0, 0, 0, 0, 0])

    def test_a_file_that_is_not_an_avi_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "x.avi")
            with open(path, "wb") as f:
                f.write(b"RIFF\4\0\0\0WAVE")
            with self.assertRaises(ValueError):
                edit.read_avi(path)


class Cut(unittest.TestCase):
    def test_the_stream_starts_at_its_second_intra_vop_with_the_headers(self):
        cases = [
            ([I, P, B, B, P, B, B, I, B, B, P], 7),
            ([I, I, P], 1),
            ([I, P, P, I, I, P], 3),
        ]
        for kinds, second in cases:
            with self.subTest(kinds=kinds):
                packets = stream(kinds)
                out = edit.cut(packets)
                self.assertEqual(len(out), len(kinds) - second)
                self.assertEqual(out[0], vol(25) + packets[second])
                self.assertEqual(out[1:], packets[second + 1:])
                self.assertEqual([edit.vop_type(p) for p in out], kinds[second:])

    def test_streams_it_cannot_cut_are_refused(self):
        for packets in (stream([I, P, B, P]), [b"\x00\x00\x01\xb2no picture"] + stream([I, I])):
            with self.subTest(packets=len(packets)), self.assertRaises(ValueError):
                edit.cut(packets)


class Pack(unittest.TestCase):
    def test_each_p_takes_the_next_b_and_a_not_coded_vop_keeps_its_place(self):
        kinds = [I, P, B, B, P, B, B, I, B, B, P, P, B]
        packets = stream(kinds)
        out = edit.pack(packets)
        self.assertEqual(len(out), len(packets))
        expected = [packets[0], packets[1] + packets[2], None, packets[3],
                    packets[4] + packets[5], None, packets[6], packets[7], packets[8],
                    packets[9], packets[10], packets[11] + packets[12], None]
        for k, want in enumerate(expected):
            with self.subTest(packet=k):
                if want is not None:
                    self.assertEqual(out[k], want)
                    continue
                # The not-coded VOP carries the time of the P-VOP it follows.
                self.assertEqual(read_vop_time(out[k], 5), (P, 0, (k - 1) % 25, 0))
                self.assertEqual(len(out[k]), 4 + 2)

    def test_the_time_increment_width_follows_the_vol(self):
        cases = [
            ("resolution 25", vol(25), 5),
            ("resolution 30000", vol(30000), 15),
            ("resolution 2", vol(2), 1),
            ("resolution 1", vol(1), 1),
            ("identifier and extended aspect", vol(24000, identifier=True, aspect=15), 15),
            ("control and vbv", vol(1000, control=True, vbv=True), 10),
        ]
        for name, headers, bits in cases:
            with self.subTest(name):
                packets = [headers + vop(I, 0, 0, bits)]
                packets += [vop(P, 2, (1 << bits) - 1, bits), vop(B, 1, 1 % (1 << bits), bits)]
                out = edit.pack(packets)
                self.assertEqual(out[1], packets[1] + packets[2])
                self.assertEqual(read_vop_time(out[2], bits), (P, 0, (1 << bits) - 1, 0))

    def test_streams_without_b_vops_stay_as_they_are(self):
        packets = stream([I, P, P, I, P])
        self.assertEqual(edit.pack(packets), packets)


if __name__ == "__main__":
    unittest.main()
