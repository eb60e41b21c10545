#!/usr/bin/env python3
"""Writes a packet file for codecdump from a media file's ffprobe packet list.

make_packet_file.py [--stream N] [--tag T] [--bits B] [--flags F] [--readerdump TOOL] MEDIA OUT
    [MEDIA OUT...]

ffprobe (-show_packets -show_data -show_streams -of json) gives the packets, their times and
the extra data; it prints no block align, so block align and byte rate come from the
container header (a WAV fmt chunk, ASF stream properties) or, with --readerdump, from the
stream line of readerdump run on the file. The tag is ffprobe's codec tag, or the WAVE tag of
the codec name for containers that store none (an .mp3 file). Several MEDIA OUT pairs take
the same options; one run for many files spares the interpreter's start-up."""

import argparse
import json
import re
import struct
import subprocess
import sys

# WAVE format tags of codecs that raw files store without one.
CODEC_TAGS = {"mp3": 0x55, "mp2": 0x50, "mp1": 0x50, "aac": 0xAAC0, "pcm_s16le": 0x1,
              "pcm_mulaw": 0x7, "pcm_alaw": 0x6}
ASF_STREAM_PROPERTIES = bytes.fromhex("9107DCB7B7A9CF118EE600C00C205365")
ASF_AUDIO_MEDIA = bytes.fromhex("409E69F84D5BCF11A8FD00805F5C442B")


def hexdump_bytes(text):
    """The bytes of ffprobe's hexdump: 'OFFSET: xxxx xxxx ...  ASCII' lines."""
    out = bytearray()
    for line in text.splitlines():
        match = re.match(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?){1,8})", line)
        if match:
            out += bytes.fromhex(match.group(1).replace(" ", ""))
    return bytes(out)


def wav_header(data):
    """(block align, byte rate) of a RIFF WAVE fmt chunk, or None."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"fmt " and size >= 16:
            _, _, _, byte_rate, align = struct.unpack("<HHIIH", data[at + 8:at + 22])
            return align, byte_rate
        at += 8 + size + (size & 1)
    return None


def asf_header(data, audio_index):
    """(block align, byte rate) of the WAVEFORMATEX of the audio_index-th ASF audio stream."""
    found = 0
    at = data.find(ASF_STREAM_PROPERTIES)
    while at >= 0:
        if data[at + 24:at + 40] == ASF_AUDIO_MEDIA:
            if found == audio_index:
                wfx = at + 78
                _, _, _, byte_rate, align = struct.unpack("<HHIIH", data[wfx:wfx + 14])
                return align, byte_rate
            found += 1
        at = data.find(ASF_STREAM_PROPERTIES, at + 16)
    return None


def readerdump_header(tool, media, stream):
    """(block align, byte rate) from readerdump's stream line."""
    text = subprocess.run([tool, media], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        if line.startswith(f"stream {stream}: "):
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            return int(fields["blockalign"]), int(fields["byterate"])
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stream", type=int, default=None, help="stream index (first audio)")
    parser.add_argument("--tag", type=lambda v: int(v, 0), default=None)
    parser.add_argument("--bits", type=int, default=None)
    parser.add_argument("--flags", type=lambda v: int(v, 0), default=0)
    parser.add_argument("--readerdump", default=None)
    parser.add_argument("files", nargs="+", metavar="MEDIA OUT")
    args = parser.parse_args()
    if len(args.files) % 2:
        parser.error("MEDIA without OUT")
    for media, out in zip(args.files[::2], args.files[1::2]):
        write_packet_file(args, media, out)


def write_packet_file(args, media, out):
    """Writes the packet file OUT of MEDIA."""
    probe = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_packets", "-show_data", "-show_streams", "-of", "json",
         media], check=True, capture_output=True, text=True).stdout)
    audio = [s for s in probe["streams"] if s["codec_type"] == "audio"]
    stream = audio[0] if args.stream is None else probe["streams"][args.stream]
    index = stream["index"]

    with open(media, "rb") as f:
        head = f.read(1 << 16)
    sizes = (readerdump_header(args.readerdump, media, index) if args.readerdump else
             wav_header(head) or asf_header(head, audio.index(stream)))
    bit_rate = str(stream.get("bit_rate", "0"))
    align, byte_rate = sizes if sizes else (0, int(bit_rate) // 8 if bit_rate.isdigit() else 0)

    tag = args.tag if args.tag is not None else int(stream.get("codec_tag", "0"), 16)
    if not tag:
        tag = CODEC_TAGS.get(stream["codec_name"], 0)
    bits = args.bits if args.bits is not None else int(stream.get("bits_per_sample", 0)) or 16
    extra = hexdump_bytes(stream.get("extradata", ""))

    lines = [f"# from {media.split('/')[-1]}, stream {index}",
             f"format tag={tag:#06x} rate={stream['sample_rate']} channels={stream['channels']} "
             f"byterate={byte_rate} blockalign={align} bits={bits} flags={args.flags:#x} "
             f"extra={extra.hex()}"]
    for packet in probe["packets"]:
        if packet["stream_index"] != index:
            continue
        time = packet.get("pts_time", "-1")
        key = 1 if packet.get("flags", "")[:1] == "K" else 0
        data = hexdump_bytes(packet.get("data", ""))
        if len(data) != int(packet["size"]):
            sys.exit(f"{media}: packet at {time} has {len(data)} of {packet['size']} bytes")
        lines.append(f"packet time={time} key={key} data={data.hex()}")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
