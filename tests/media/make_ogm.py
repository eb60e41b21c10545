#!/usr/bin/env python3
"""Builds an OGM file (video and audio in Ogg, framed by libogg) around an MPEG-4 Part 2
elementary stream and an MP3 stream, with either header style: "new" (the stream header of
ogmtools, video as XVID) or "old" (the DirectShow media type, video as DIVX).

Video packets carry no length bytes (one frame each, the header's default length); audio
packets carry two length bytes holding their 1152 samples. Each page holds up to four
packets, so some packets are timed by their page's granule and the others by counting on
from the one before; a granule is the start of its packet, in frames or samples.

    make_ogm.py new|old VIDEO.m4v AUDIO.mp3 FPS OUT.ogm
"""
import ctypes
import ctypes.util
import struct
import sys

from make_nsv import mp3_frames

VOP_START = b"\0\0\1\xb6"
MP3_SAMPLES = 1152
PACKETS_PER_PAGE = 4
HEADER_FLAG = 0x01
COMMENT_FLAG = 0x03
KEY_FLAG = 0x08
TWO_LENGTH_BYTES = 0x80
HUNDRED_NS = 10000000
WIDTH, HEIGHT = 64, 48
OLD_VIDEO = 0x05589F80
OLD_AUDIO = 0x05589F81
MP3_TAG = 0x55


class OggPacket(ctypes.Structure):
    _fields_ = [("packet", ctypes.c_char_p), ("bytes", ctypes.c_long), ("b_o_s", ctypes.c_long),
                ("e_o_s", ctypes.c_long), ("granulepos", ctypes.c_int64),
                ("packetno", ctypes.c_int64)]


class OggPage(ctypes.Structure):
    _fields_ = [("header", ctypes.POINTER(ctypes.c_ubyte)), ("header_len", ctypes.c_long),
                ("body", ctypes.POINTER(ctypes.c_ubyte)), ("body_len", ctypes.c_long)]


ogg = ctypes.CDLL(ctypes.util.find_library("ogg"))
# ogg_stream_state is opaque here; this is well above its size on every libogg build.
STREAM_STATE_BYTES = 4096


class LogicalStream:
    def __init__(self, serial):
        self.state = ctypes.create_string_buffer(STREAM_STATE_BYTES)
        ogg.ogg_stream_init(self.state, serial)
        self.count = 0
        self.kept = []

    def put(self, data, granule, last=False):
        buf = ctypes.create_string_buffer(data, len(data))
        self.kept.append(buf)
        op = OggPacket(ctypes.cast(buf, ctypes.c_char_p), len(data), int(self.count == 0),
                       int(last), granule, self.count)
        self.count += 1
        ogg.ogg_stream_packetin(self.state, ctypes.byref(op))

    def flush(self):
        out = b""
        page = OggPage()
        while ogg.ogg_stream_flush(self.state, ctypes.byref(page)):
            out += ctypes.string_at(page.header, page.header_len)
            out += ctypes.string_at(page.body, page.body_len)
        self.kept = []
        return out


def video_frames(data):
    """The stream cut before each VOP start code, the headers staying with the first VOP;
    a VOP coded as I (its first two bits 0) is a key frame."""
    starts = []
    at = data.find(VOP_START)
    while at >= 0:
        starts.append(at)
        at = data.find(VOP_START, at + 4)
    starts[0] = 0
    starts.append(len(data))
    frames = []
    for a, b in zip(starts, starts[1:]):
        vop = data.find(VOP_START, a) + 4
        frames.append((data[a:b], data[vop] >> 6 == 0))
    return frames


def new_header(kind, subtype, time_unit, per_unit, default_len, bits, tail):
    """The flag byte and the 56-byte header record (its last 4 bytes are alignment)."""
    return (bytes([HEADER_FLAG]) + kind.ljust(8, b"\0") + subtype.ljust(4, b"\0") +
            struct.pack("<IqqIIHH", 56, time_unit, per_unit, default_len, 65536, bits, 0) + tail +
            bytes(4))


def old_header(kind, fourcc, body):
    head = bytearray(124)
    head[0] = HEADER_FLAG
    head[1:36] = b"Direct Show Samples embedded in Ogg"
    head[68:72] = fourcc
    head[96:100] = struct.pack("<I", kind)
    return bytes(head) + body


def headers(style, fps, rate, channels, byte_rate):
    frame_100ns = HUNDRED_NS // fps
    if style == "new":
        video = new_header(b"video", b"XVID", frame_100ns, 1, 1, 24,
                           struct.pack("<II", WIDTH, HEIGHT))
        audio = new_header(b"audio", b"55", HUNDRED_NS, rate, 1, 16,
                           struct.pack("<HHI", channels, 1, byte_rate))
        return video, audio
    # VIDEOINFOHEADER: two rectangles, bit rate, error rate, frame time, BITMAPINFOHEADER.
    bitmap = struct.pack("<IiiHH4sIiiII", 40, WIDTH, HEIGHT, 1, 24, b"DIVX", 0, 0, 0, 0, 0)
    video = old_header(OLD_VIDEO, b"DIVX", bytes(32) + struct.pack("<IIq", 0, 0, frame_100ns) + bitmap)
    wave = struct.pack("<HHIIHHH", MP3_TAG, channels, rate, byte_rate, 1, 0, 0)
    audio = old_header(OLD_AUDIO, b"\0\0\0\0", wave)
    return video, audio


def comments(title):
    vendor = b"make_ogm"
    text = b"TITLE=" + title
    return (bytes([COMMENT_FLAG]) + b"vorbis" + struct.pack("<I", len(vendor)) + vendor +
            struct.pack("<II", 1, len(text)) + text + b"\x01")


def main(args):
    style, video_path, audio_path, fps, out_path = args[:5]
    fps = int(fps)
    pictures = video_frames(open(video_path, "rb").read())
    sounds = mp3_frames(open(audio_path, "rb").read())
    rate = sounds[0][1]
    byte_rate = len(sounds[0][0]) * rate // MP3_SAMPLES
    video_header, audio_header = headers(style, fps, rate, 2, byte_rate)
    video, audio = LogicalStream(1), LogicalStream(2)
    out = b""
    for stream, header in ((video, video_header), (audio, audio_header)):
        stream.put(header, 0)
        out += stream.flush()
    for stream, title in ((video, b"Picture"), (audio, b"Sound")):
        stream.put(comments(title), 0)
        out += stream.flush()
    # Pages of each stream in time order: a video page, then the audio up to its end.
    next_sound = 0
    for first in range(0, len(pictures), PACKETS_PER_PAGE):
        group = pictures[first:first + PACKETS_PER_PAGE]
        for i, (data, key) in enumerate(group):
            index = first + i
            flags = KEY_FLAG if key else 0
            video.put(bytes([flags]) + data, index, index + 1 == len(pictures))
        out += video.flush()
        end = (first + len(group)) / fps
        while next_sound < len(sounds) and next_sound * MP3_SAMPLES / rate < end:
            for _ in range(PACKETS_PER_PAGE):
                if next_sound == len(sounds):
                    break
                length = struct.pack("<H", MP3_SAMPLES)
                audio.put(bytes([KEY_FLAG | TWO_LENGTH_BYTES]) + length + sounds[next_sound][0],
                          next_sound * MP3_SAMPLES, next_sound + 1 == len(sounds))
                next_sound += 1
            out += audio.flush()
    open(out_path, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1:])
