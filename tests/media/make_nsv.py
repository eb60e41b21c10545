#!/usr/bin/env python3
"""Builds an NSV file around an H.264 stream (Annex B with access unit delimiters) and an
MP3 stream: an optional NSVf file header, then one frame per picture, a sync frame ("NSVs")
every 25 frames and plain frames (0xBEEF) between, each carrying one access unit and the MP3
frames due by the end of its picture.

    make_nsv.py VIDEO.h264 AUDIO.mp3 WIDTH HEIGHT FPS OUT.nsv [--no-header]
"""
import struct
import sys

MP3_BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MP3_RATES = [44100, 48000, 32000]


def access_units(data):
    """The stream cut before each access unit delimiter (00 00 00 01 09)."""
    starts = []
    at = data.find(b"\0\0\0\1\x09")
    while at >= 0:
        starts.append(at)
        at = data.find(b"\0\0\0\1\x09", at + 5)
    starts.append(len(data))
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def mp3_frames(data):
    """MPEG-1 layer III frames: (bytes, samples per second)."""
    frames = []
    at = 0
    while at + 4 <= len(data):
        b1, b2 = data[at + 1], data[at + 2]
        assert data[at] == 0xFF and b1 & 0xFE == 0xFA, "not an MPEG-1 layer III frame"
        rate = MP3_RATES[b2 >> 2 & 3]
        size = 144000 * MP3_BITRATES[b2 >> 4] // rate + (b2 >> 1 & 1)
        frames.append((data[at:at + size], rate))
        at += size
    return frames


def frame(sync, video, audio, width, height, fps):
    lengths = bytes([(len(video) & 0xF) << 4]) + struct.pack("<HH", len(video) >> 4, len(audio))
    if sync:
        head = b"NSVs" + b"H264" + b"MP3 " + struct.pack("<HHBh", width, height, fps, 0)
    else:
        head = b"\xef\xbe"
    return head + lengths + video + audio


def main(args):
    video_path, audio_path, width, height, fps, out = args[:6]
    width, height, fps = int(width), int(height), int(fps)
    units = access_units(open(video_path, "rb").read())
    sounds = mp3_frames(open(audio_path, "rb").read())
    body = []
    next_sound = 0
    for i, unit in enumerate(units):
        end = (i + 1) / fps
        audio = b""
        while next_sound < len(sounds) and next_sound * 1152 / sounds[next_sound][1] < end:
            audio += sounds[next_sound][0]
            next_sound += 1
        body.append(frame(i % 25 == 0, unit, audio, width, height, fps))
    body = b"".join(body)
    header = b""
    if "--no-header" not in args:
        length_ms = len(units) * 1000 // fps
        header_size = 28
        header = b"NSVf" + struct.pack("<6I", header_size, header_size + len(body), length_ms, 0, 0, 0)
    open(out, "wb").write(header + body)


if __name__ == "__main__":
    main(sys.argv[1:])
