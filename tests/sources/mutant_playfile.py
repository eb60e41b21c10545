#!/usr/bin/env python3
"""Plays damaged copies of short media of every kind the player reads through playfile and
reports every copy whose run the sanitizers complain of, that outlasts its bound, that crashes,
or that plays nothing without a message.

    mutant_playfile.py PLAYFILE MEDIA WORK [--count N] [--seed S|random] [--jobs J] [--kinds K,...]
                       [--batch B] [--fast] [--budget SECONDS] [--cap SECONDS] [--keep]
                       [--report FILE]

MEDIA holds the originals that make_mutant_originals.sh writes (KINDS below names them with
their lengths). Each copy changes its original by the seed, its kind and its number alone, so a
run can be repeated copy for copy (--seed random picks a seed and prints it): one to four of
bit flips, bytes, runs of 00 or FF, 16- and 32-bit fields set to values that lengths and times
seldom hold, the size fields of chunks, atoms and elements set to 0 or huge, cuts, truncations,
and segments spliced over or duplicated into other places; or, for one copy in two of the kinds
that have them, a field that times or rates the media (a WAV or AIFF header's rates and block
size, an Ogg page's granule position or a Speex or Vorbis header field, a Matroska timestamp or
rate, an MPEG-4 time code, an MP4 time scale or table entry, an AVI stream's rate and scale, an
ASF file's durations and preroll, an MPEG time stamp, an MPEG audio frame header or Xing count,
a MIDI file's division, tempo or delta times). An Ogg copy has its page checksums made right
again (always after a change of a field, else two times in three), so that the damage reaches
the reader beyond the page layer. A playlist or cue sheet names files of MEDIA; one copy in two
of it has a line deleted, repeated, made long or random, its numbers changed or its file
renamed.

A copy's length is its original's, or the length playfile tells (--tell-length) when that is
longer (a copy whose damaged header says 25 s plays 25 s), or a playlist's count of entries in
seconds; its bound is twice that plus 5 s. playfile plays B copies one after another
(--batch), so the program's start is paid once for them. A run fails when
- a sanitizer reports (ASan, UBSan, LeakSanitizer) or playfile crashes;
- a copy's wall time passes its bound (the run is stopped a second after it);
- a copy plays nothing (no sound, no picture) and the player said nothing.
A copy stopped at --cap (60 s) while its length still allowed more is counted apart, as
undecided. A batch that fails is played again a copy at a time, so each failure is told of its
copy. Failed copies are kept in WORK/failed with the run's output (all copies with --keep).
--budget (NUVO_FUZZ_TARGET_SECONDS when not given, as the fuzz stage of the test command sets
it) stops making new batches after that many seconds and stops those playing then (their copies
count as unplayed); the kinds come in turn, so each gets its share. The counts per kind end the output (and go to
--report): OK (played), TOLD (played nothing and said why), and the failures. Exit code 0 when
no copy failed, 1 otherwise.
"""
import argparse
import os
import random
import re
import signal
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

# kind: (original, its length in seconds, family). The family chooses the fields that time or
# rate the media.
KINDS = {
    "pcm16": ("pcm16.wav", 1.0, "wav"), "pcm8": ("pcm8.wav", 1.0, "wav"),
    "alaw": ("alaw.wav", 1.0, "wav"), "ulaw": ("ulaw.wav", 1.0, "wav"),
    "msadpcm": ("msadpcm.wav", 1.0, "wav"), "imaadpcm": ("imaadpcm.wav", 1.0, "wav"),
    "g726": ("g726.wav", 1.0, "wav"), "gsm": ("gsm.wav", 1.0, "wav"),
    "aiff": ("aiff.aiff", 1.0, "aiff"), "aifc": ("aifc.aiff", 1.0, "aiff"),
    "mp3": ("tone.mp3", 1.0, "mpa"), "mp2": ("mp2.mp2", 1.0, "mpa"),
    "aac": ("aac.aac", 1.0, "other"), "m4a": ("m4a.m4a", 1.0, "mp4"),
    "vorbis": ("vorbis.ogg", 1.0, "ogg"), "spx": ("speex.spx", 1.0, "ogg"),
    "flac": ("flac.flac", 1.0, "other"), "wv": ("wavpack.wv", 1.0, "other"),
    "mpc": ("musepack.mpc", 1.0, "other"), "wma1": ("wma1.wma", 1.0, "asf"),
    "wma2": ("wma2.wma", 1.0, "asf"), "mka": ("vorbis.mka", 1.0, "mkv"),
    "mkv": ("h264.mkv", 1.0, "mkv"), "mp4": ("h264.mp4", 1.0, "mp4"),
    "ts264": ("h264.ts", 1.0, "mpeg"), "mpg": ("mpeg1.mpg", 1.0, "mpeg"),
    "ts1": ("mpeg1.ts", 1.0, "mpeg"), "3gp": ("h263.3gp", 1.0, "mp4"),
    "avi4": ("mpeg4.avi", 1.0, "avi"), "avimjpg": ("mjpeg.avi", 1.0, "avi"),
    "avi43": ("msmpeg4.avi", 1.0, "avi"), "cram": ("cram.avi", 1.0, "avi"),
    "rle8": ("rle8.avi", 1.0, "avi"), "wmv": ("msmpeg4.wmv", 1.0, "asf"),
    "nsv": ("nsv.nsv", 1.0, "other"), "ogm": ("ogm.ogm", 1.0, "ogg"),
    "264": ("h264.264", 1.0, "other"), "m4v": ("mpeg4.m4v", 1.0, "m4v"),
    "m1v": ("mpeg1.m1v", 1.0, "mpeg"), "png": ("picture.png", 5.0, "other"),
    "jpg": ("picture.jpg", 5.0, "other"), "tif": ("picture.tif", 5.0, "other"),
    "mid": ("song.mid", 3.0, "midi"), "m3u": ("list.m3u", 2.0, "text"),
    "pls": ("list.pls", 2.0, "text"), "asx": ("list.asx", 2.0, "text"),
    "cue": ("sheet.cue", 1.0, "text"),
}
SLACK = 5.0
SANITIZER = re.compile(rb"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                       rb"UndefinedBehaviorSanitizer|WARNING: ThreadSanitizer")


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def fix_ogg_checksums(data):
    """Recomputes the checksum of every page found at "OggS" whose segments fit the data."""
    at = data.find(b"OggS")
    while 0 <= at and at + 27 <= len(data):
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        if at + size <= len(data):
            struct.pack_into("<I", data, at + 22, 0)
            struct.pack_into("<I", data, at + 22, ogg_crc(data[at:at + size]))
        at = data.find(b"OggS", at + 4)


# Matroska elements whose children are walked, and those whose values steer time and rate:
# Timestamp, the blocks' relative times, SamplingFrequency, Duration, TimestampScale,
# CodecPrivate, DefaultDuration, BlockDuration, Channels.
EBML_MASTERS = {0x18538067, 0x1F43B675, 0x1654AE6B, 0xAE, 0xE1, 0x1549A966, 0xA0}
EBML_TIMED = {0xE7, 0xA3, 0xA1, 0xB5, 0x4489, 0x2AD7B1, 0x63A2, 0x23E383, 0x9B, 0x9F}


def ebml_vint(data, at, keep_marker):
    """(value, length) of the variable-size number at `at`; (None, 0) when it is not one."""
    if at >= len(data) or data[at] == 0:
        return None, 0
    first = data[at]
    length = 1
    while not first & (0x80 >> (length - 1)):
        length += 1
    if at + length > len(data):
        return None, 0
    value = first if keep_marker else first & (0xFF >> length)
    for b in data[at + 1:at + length]:
        value = value << 8 | b
    return value, length


def ebml_elements(data, at=0, end=None, depth=0):
    """(id, data offset, data size, size offset) of every element, children of the masters
    included."""
    end = len(data) if end is None else end
    while at < end and depth < 8:
        ident, n = ebml_vint(data, at, True)
        size, m = ebml_vint(data, at + n, False) if n else (None, 0)
        if ident is None or size is None:
            return
        start = at + n + m
        size = min(size, end - start)
        yield ident, start, size, at + n
        if ident in EBML_MASTERS:
            yield from ebml_elements(data, start, start + size, depth + 1)
        at = start + size


def ogg_pages(data):
    """(offset, size) of every page from the start of the data."""
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        yield at, size
        at += size


def start_codes(data):
    """(offset, code) of every 00 00 01 xx."""
    at = data.find(b"\x00\x00\x01")
    while 0 <= at and at + 3 < len(data):
        yield at, data[at + 3]
        at = data.find(b"\x00\x00\x01", at + 3)


def find_all(data, token):
    at = data.find(token)
    while at >= 0:
        yield at
        at = data.find(token, at + 1)


def odd_value(rng, bits):
    """A value of `bits` bits that time and rate fields seldom hold."""
    top = (1 << bits) - 1
    return rng.choice((0, 1, top, top >> 1, (top >> 1) + 1, rng.getrandbits(bits),
                       rng.getrandbits(max(1, bits // 4))))


def put(data, at, fmt, value):
    """Writes value as fmt at `at` when it fits; a description, or None."""
    if at < 0 or at + struct.calcsize(fmt) > len(data):
        return None
    mask = (1 << (8 * struct.calcsize(fmt))) - 1
    struct.pack_into(fmt, data, at, value & mask if fmt[-1] in "BHIQ" else value)
    return "%s at %d = %d" % (fmt, at, value)


def timing_ogg(data, rng):
    pages = list(ogg_pages(data))
    if not pages:
        return None
    at, size = rng.choice(pages)
    body = at + size - sum(data[at + 27:at + 27 + data[at + 26]])
    choice = rng.randrange(3)
    if choice == 0 or at != 0 and choice == 2:
        value = rng.choice((1 << 40, (1 << 63) - 1, -1, -2, rng.getrandbits(63),
                            rng.getrandbits(20), 8000 * 3600 * 31))
        struct.pack_into("<q", data, at + 6, value)
        return "granule of the page at %d = %d" % (at, value)
    if data[body:body + 8] == b"Speex   ":
        # Speex header: rate (36), mode (40), channels (48), frames per packet (64).
        field = rng.choice((36, 40, 48, 52, 56, 64, 68))
        return put(data, body + field, "<I", odd_value(rng, 32))
    vorbis = data.find(b"\x01vorbis")
    if vorbis >= 0:
        # Channels (11), rate (12), bit rates (16-27), block sizes (28).
        field = rng.choice((11, 12, 12, 16, 28))
        if field in (11, 28):
            return put(data, vorbis + field, "<B", odd_value(rng, 8))
        return put(data, vorbis + field, "<I", odd_value(rng, 32))
    return None


def timing_mkv(data, rng):
    elements = [e for e in ebml_elements(data) if e[0] in EBML_TIMED and e[2] > 0]
    if not elements:
        return None
    ident, start, size, _ = rng.choice(elements)
    if ident in (0xA3, 0xA1):
        # A block: track number, then its signed 16-bit time relative to the cluster.
        _, n = ebml_vint(data, start, False)
        if n:
            return put(data, start + n, ">H", odd_value(rng, 16))
        return None
    if ident == 0xB5 and size in (4, 8):
        value = rng.choice((68.0, 1.0, 0.0, 1e9, 1e-3, float("inf"), float("nan"), 8000.0))
        struct.pack_into(">f" if size == 4 else ">d", data, start, value)
        return "SamplingFrequency = %r" % value
    if ident == 0x63A2:
        return timing_ogg(data, rng)
    value = odd_value(rng, 8 * min(size, 8))
    data[start:start + min(size, 8)] = value.to_bytes(min(size, 8), "big")
    return "element %X at %d = %d" % (ident, start, value)


def timing_m4v(data, rng):
    codes = list(start_codes(data))
    if not codes:
        return None
    at, code = rng.choice(codes)
    if code == 0xB3:
        # The group's time code: hours, minutes, marker, seconds.
        value = bytes(rng.getrandbits(8) for _ in range(3)) if rng.randrange(2) else b"\xff\xff\xff"
        data[at + 4:at + 7] = value
        return "time code at %d = %s" % (at, value.hex())
    # The VOL's time resolution and the VOP's modulo_time_base and time increment lie in the
    # bytes after the start code.
    pos = at + 4 + rng.randrange(8 if 0x20 <= code <= 0x2F else 3)
    if pos < len(data):
        data[pos] = rng.choice((0xFF, 0x00, rng.getrandbits(8)))
        return "byte %d after start code %02X at %d = %02X" % (pos - at - 4, code, at, data[pos])
    return None


def timing_wav(data, rng):
    fmt = data.find(b"fmt ")
    if fmt < 0:
        return None
    # Channels, rate, byte rate, block align, bits, cbSize, samples per block; the fact
    # chunk's sample count; the data chunk's size.
    field = rng.choice((10, 12, 16, 16, 20, 20, 22, 24, 26, "fact", "data"))
    if field in ("fact", "data"):
        at = data.find(field.encode())
        return put(data, at + (8 if field == "fact" else 4), "<I", odd_value(rng, 32)) if at >= 0 else None
    return put(data, fmt + field - 2, "<H" if field in (10, 20, 22, 24, 26) else "<I",
               odd_value(rng, 16 if field in (10, 20, 22, 24, 26) else 32))


def timing_aiff(data, rng):
    comm = data.find(b"COMM")
    if comm < 0:
        return None
    # Channels, frames, bits, the rate's exponent and mantissa.
    field, fmt = rng.choice(((8, ">H"), (10, ">I"), (14, ">H"), (16, ">H"), (18, ">I")))
    return put(data, comm + field, fmt, odd_value(rng, 8 * struct.calcsize(fmt)))


def timing_mp4(data, rng):
    boxes = [(at, name) for name in (b"mvhd", b"mdhd", b"stts", b"stsz", b"stco", b"stsc", b"ctts",
                                     b"elst") for at in find_all(data, name)]
    if not boxes:
        return None
    at, name = rng.choice(boxes)
    if name in (b"mvhd", b"mdhd"):
        # Version 0: times, then the time scale (at 16 from the name) and the duration (20).
        return put(data, at + rng.choice((16, 20)), ">I", odd_value(rng, 32))
    # Tables: version and flags, the entry count, then entries.
    return put(data, at + 8 + 4 * rng.randrange(1, 6), ">I", odd_value(rng, 32))


def timing_avi(data, rng):
    places = [at + 8 + off for at in find_all(data, b"strh") for off in (20, 24, 28, 32)]
    places += [at + 8 for at in find_all(data, b"avih")]
    places += [at + 8 + 4 * rng.randrange(4) for at in find_all(data, b"idx1")]
    if not places:
        return None
    return put(data, rng.choice(places), "<I", odd_value(rng, 32))


def timing_asf(data, rng):
    # File properties: play duration (64 bits at 64 after the GUID), send duration, preroll;
    # the stream properties' time offset.
    guid = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
    places = [at + off for at in find_all(data, guid) for off in (64, 72, 80, 88)]
    if not places:
        return None
    return put(data, rng.choice(places), "<Q", odd_value(rng, 64))


def timing_mpeg(data, rng):
    # A PES header's PTS or DTS (five bytes after the flags), a pack's SCR, a picture's
    # temporal reference; TS packets carry PES headers within them.
    codes = [(at, code) for at, code in start_codes(data) if code in (0xBA, 0xE0, 0xC0, 0xBD, 0x00, 0xB3)]
    if not codes:
        return None
    at, code = rng.choice(codes)
    off = {0xBA: 4, 0xE0: 9, 0xC0: 9, 0xBD: 9, 0x00: 4, 0xB3: 7}[code] + rng.randrange(5)
    if at + off < len(data):
        data[at + off] = rng.choice((0xFF, 0x00, rng.getrandbits(8)))
        return "byte %d after start code %02X at %d" % (off, code, at)
    return None


def timing_mpa(data, rng):
    # A frame header's rate and bit-rate bits, or the Xing frame's counts.
    xing = max(data.find(b"Xing"), data.find(b"Info"))
    if xing >= 0 and rng.randrange(2):
        return put(data, xing + 4 * rng.randrange(1, 4), ">I", odd_value(rng, 32))
    frames = [at for at in range(len(data) - 3) if data[at] == 0xFF and data[at + 1] & 0xE0 == 0xE0]
    if not frames:
        return None
    at = rng.choice(frames)
    data[at + 2] = rng.getrandbits(8)
    return "frame header byte 2 at %d = %02X" % (at, data[at + 2])


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def timing_midi(data, rng):
    choice = rng.randrange(4)
    if choice == 0:
        return put(data, 12, ">H", odd_value(rng, 16))   # the division
    if choice == 1:
        tempo = data.find(b"\xff\x51\x03")
        if tempo >= 0:
            value = rng.choice((0, 1, 0xFFFFFF, 0x7FFFFF, rng.getrandbits(24)))
            data[tempo + 3:tempo + 6] = value.to_bytes(3, "big")
            return "tempo = %d" % value
        return None
    if choice == 2:
        # A delta time before an event becomes huge: the longest number a delta may hold.
        notes = [at for at in range(len(data) - 1) if data[at] in (0x00, 0x81) and data[at + 1] >= 0x80]
        if notes:
            at = rng.choice(notes)
            data[at:at + 1] = varlen(rng.choice((0x0FFFFFFF, 0x00FFFFFF, 1 << 20)))
            return "delta at %d made huge" % at
        return None
    tracks = list(find_all(data, b"MTrk"))
    return put(data, rng.choice(tracks) + 4, ">I", odd_value(rng, 32)) if tracks else None


TIMING = {"ogg": timing_ogg, "mkv": timing_mkv, "m4v": timing_m4v, "wav": timing_wav,
          "aiff": timing_aiff, "mp4": timing_mp4, "avi": timing_avi, "asf": timing_asf,
          "mpeg": timing_mpeg, "mpa": timing_mpa, "midi": timing_midi}


def size_fields(data, family):
    """Offsets and formats of size fields: RIFF and AIFF chunks (after their identifier), MP4
    atoms (before their type), Matroska element sizes (as 8-byte numbers of their own)."""
    fields = []
    tag = re.compile(rb"[A-Za-z][A-Za-z0-9 ]{3}")
    if family == "mkv":
        for _, start, _, size_at in ebml_elements(data):
            fields.append((size_at, "ebml"))
        return fields
    for m in tag.finditer(bytes(data[:65536])):
        at = m.start()
        if family in ("mp4",) and at >= 4:
            fields.append((at - 4, ">I"))
        elif family in ("wav", "avi", "other", "mpa", "midi"):
            fields.append((at + 4, "<I" if family != "midi" else ">I"))
        elif family == "aiff":
            fields.append((at + 4, ">I"))
    return fields


def mutate_text(data, rng):
    lines = data.split(b"\n")
    i = rng.randrange(len(lines))
    how = rng.randrange(6)
    if how == 0:
        del lines[i]
        what = "line %d deleted" % i
    elif how == 1:
        lines[i:i] = [lines[i]] * rng.choice((2, 50))
        what = "line %d repeated" % i
    elif how == 2:
        lines[i] = re.sub(rb"\d+", lambda m: rng.choice((b"99999999999", b"-1", b"0", b"4294967296")),
                          lines[i])
        what = "numbers of line %d" % i
    elif how == 3:
        lines[i] = lines[i] + bytes([rng.choice((0x41, 0x2F, 0xFF, 0x00))]) * rng.choice((300, 5000, 70000))
        what = "line %d made long" % i
    elif how == 4:
        lines[i] = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))
        what = "line %d random" % i
    else:
        lines[i] = lines[i].replace(b".wav", b".mp3").replace(b"tone.mp3", b"gone.mp3")
        what = "line %d names another file" % i
    return b"\n".join(lines), what


def mutate(original, kind, rng):
    """A copy of original with one to four changes; a description of them."""
    data = bytearray(original)
    family = KINDS[kind][2]
    changes = []
    if family in TIMING and rng.randrange(2):
        what = TIMING[family](data, rng)
        if what:
            changes.append(what)
    timed = bool(changes)
    if family == "text" and not changes and rng.randrange(2):
        text, what = mutate_text(bytes(data), rng)
        data = bytearray(text)
        changes.append(what)
    for _ in range(0 if changes else rng.choice((1, 1, 2, 3, 4))):
        if not data:
            break
        # Headers lie in the first bytes: one change in three lands there.
        span = min(len(data), 512) if rng.random() < 1 / 3 else len(data)
        at = rng.randrange(span)
        how = rng.randrange(11)
        if how == 0:
            bit = rng.randrange(8)
            data[at] ^= 1 << bit
            changes.append("bit %d of byte %d" % (bit, at))
        elif how == 1:
            value = rng.randrange(256)
            data[at] = value
            changes.append("byte %d = %02X" % (at, value))
        elif how == 2:
            n = rng.choice((1, 2, 4, 16, 64))
            value = rng.choice((0x00, 0xFF))
            data[at:at + n] = bytes([value]) * len(data[at:at + n])
            changes.append("%d bytes at %d = %02X" % (n, at, value))
        elif how == 3:
            fmt = rng.choice(("<I", ">I", "<H", ">H"))
            what = put(data, at, fmt, odd_value(rng, 8 * struct.calcsize(fmt)))
            if what:
                changes.append(what)
        elif how == 4:
            n = rng.randint(1, 16)
            del data[at:at + n]
            changes.append("%d bytes cut at %d" % (n, at))
        elif how == 5:
            keep = rng.randrange(1, len(data)) if len(data) > 1 else 1
            del data[keep:]
            changes.append("cut off after %d bytes" % keep)
        elif how in (6, 7):
            n = rng.choice((4, 16, 188, 512, 2048))
            source = rng.randrange(len(data))
            piece = bytes(data[source:source + n])
            if how == 6:
                data[at:at + len(piece)] = piece
                changes.append("%d bytes from %d spliced over %d" % (len(piece), source, at))
            else:
                data[at:at] = piece
                changes.append("%d bytes from %d duplicated at %d" % (len(piece), source, at))
        else:
            fields = size_fields(data, family)
            if fields:
                where, fmt = rng.choice(fields)
                if fmt == "ebml":
                    _, n = ebml_vint(data, where, False)
                    if n:
                        value = rng.choice((0, 1, (1 << (7 * n)) - 2, rng.getrandbits(7 * n)))
                        marker = 1 << (7 * n)
                        data[where:where + n] = (marker | value).to_bytes(n, "big")
                        changes.append("element size at %d = %d" % (where, value))
                else:
                    value = rng.choice((0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, rng.getrandbits(20)))
                    what = put(data, where, fmt, value)
                    if what:
                        changes.append("size " + what)
    if family == "ogg" and (timed or rng.randrange(3)):
        fix_ogg_checksums(data)
        changes.append("checksums fixed")
    return bytes(data), "; ".join(changes) or "unchanged"


class Run:
    """One copy: its kind, number, file, description and length; and what its play gave."""

    def __init__(self, kind, n, path, what, length):
        self.kind, self.n, self.path, self.what = kind, n, path, what
        self.length = length
        self.stated = None
        self.wall = None
        self.errors = 0
        self.played = None
        self.verdict = None
        self.output = ""

    def limit(self):
        """Twice the length, the stated one where it is longer, plus the slack."""
        return 2 * max(self.length, self.stated or 0) + SLACK


SUMMARY = re.compile(r"^  open [\d.]+ s, first sync [\d.]+ s, wall ([\d.]+) s,.* errors (\d+)")
PLAYED = re.compile(r"^  played: sound (\d+) bytes, (\d+) pictures")
LENGTH = re.compile(r"^length ([\d.]+) s")


def play_batch(playfile, runs, fast, cap, deadline):
    """Plays the runs one after another in one playfile; stops it a second after the copy it
    plays has passed its bound, or at the cap, or at the deadline (the copies not played then
    keep no verdict). Returns (exit code or -signal, output, index of the copy stopped or None)."""
    args = [playfile, "--tell-length"] + (["--fast"] if fast else []) + [r.path for r in runs]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
    reader.start()
    # Each copy's clock starts when the one before it ended; the first's with the program.
    current, since, seen = 0, time.monotonic(), 0
    stopped = None
    while proc.poll() is None:
        got = list(lines)
        for line in got[seen:]:
            text = line.decode("utf-8", "replace")
            length = LENGTH.match(text)
            if length and current < len(runs):
                runs[current].stated = float(length.group(1))
            if SUMMARY.match(text):
                current, since = current + 1, time.monotonic()
        seen = len(got)
        if current < len(runs):
            took = time.monotonic() - since
            if took > min(runs[current].limit() + 1, cap):
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                stopped = current
                break
            if time.monotonic() > deadline:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                stopped = -1
                break
        time.sleep(0.05)
    reader.join()
    return proc.returncode, b"".join(lines).decode("utf-8", "replace"), stopped


def judge(runs, code, output, stopped, cap):
    """Gives each run its verdict from the batch's output; the runs that were not reached keep
    none."""
    blocks = {}
    current = None
    for line in output.splitlines():
        for r in runs:
            # A message may name the file on a line of its own: a block begins at its first.
            if line == r.path and r.path not in blocks:
                current = r
                blocks[r.path] = []
        if current is not None:
            blocks[current.path].append(line)
    sanitizer = SANITIZER.search(output.encode("utf-8", "replace")) is not None
    finished = 0
    for i, r in enumerate(runs):
        block = blocks.get(r.path, [])
        summary = [m for m in map(SUMMARY.match, block) if m]
        if not summary:
            break
        finished = i + 1
        r.wall = float(summary[0].group(1))
        r.errors = int(summary[0].group(2))
        played = [m for m in map(PLAYED.match, block) if m]
        r.played = None if not played else int(played[0].group(1)) + int(played[0].group(2))
        r.output = "\n".join(block)
        if r.wall > r.limit():
            r.verdict = "LATE"
        elif r.played == 0 and r.errors == 0:
            r.verdict = "SILENT"
        else:
            # Played, or played nothing and said why.
            r.verdict = "OK" if r.played != 0 else "TOLD"
    if stopped == -1:
        # Stopped at the deadline: what did not finish has no verdict.
        return
    if finished < len(runs):
        r = runs[finished]
        r.output = output[-4000:]
        if stopped == finished:
            # Stopped at the cap while its stated length still allowed more: undecided.
            r.verdict = "UNDECIDED" if r.limit() + 1 > cap else "LATE"
        elif sanitizer:
            r.verdict = "SANITIZER"
        else:
            r.verdict = "CRASH"
    elif sanitizer or code not in (0, 1):
        # A report after the last copy (at the end of the program: a leak) is the batch's.
        runs[-1].verdict = "SANITIZER" if sanitizer else "CRASH"
        runs[-1].output = output[-4000:]


def play(playfile, batch, fast, cap, deadline):
    """Plays the batch; a batch with a failure is played again a copy at a time."""
    code, output, stopped = play_batch(playfile, batch, fast, cap, deadline)
    judge(batch, code, output, stopped, cap)
    if len(batch) > 1 and any(r.verdict not in ("OK", "TOLD", None) for r in batch):
        for r in batch:
            r.verdict = None
            r.stated = None
            code, output, stopped = play_batch(playfile, [r], fast, cap, deadline)
            judge([r], code, output, stopped, cap)
    return batch


def originals(args):
    """Each kind's original: (bytes, the folder's name in the copies' folder for playlists)."""
    # Playlists and cue sheets name the originals from the copies' folder (a cue sheet's file
    # is always beside it, or below).
    folder = os.path.relpath(os.path.abspath(args.media), os.path.abspath(args.work)).encode()
    found = {}
    for kind in args.kinds.split(","):
        name, _, family = KINDS[kind]
        data = open(os.path.join(args.media, name), "rb").read()
        found[kind] = data.replace(b"@MEDIA@", folder) if family == "text" else data
    return found, folder


def make_run(args, kind, n, original, folder):
    """Copy n of the kind, written into WORK: its Run."""
    name, length, family = KINDS[kind]
    rng = random.Random("%d/%s/%d" % (args.seed, kind, n))
    data, what = mutate(original, kind, rng)
    if family == "text":
        # A playlist may name its files more often now: each plays its length.
        length = max(length, float(data.count(folder + b"/")))
    path = os.path.abspath(os.path.join(args.work, "%s-%d-%05d%s" % (kind, args.seed, n,
                                                                     os.path.splitext(name)[1])))
    with open(path, "wb") as f:
        f.write(data)
    return Run(kind, n, path, what, length)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("playfile")
    parser.add_argument("media")
    parser.add_argument("work")
    parser.add_argument("--count", type=int, default=150, help="copies of each kind")
    parser.add_argument("--seed", default="1", help="a number, or random")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--batch", type=int, default=8, help="copies per playfile")
    parser.add_argument("--kinds", default=None, help="kinds to damage (default: all present)")
    parser.add_argument("--fast", action="store_true", help="playfile --fast")
    parser.add_argument("--budget", type=float,
                        default=float(os.environ.get("NUVO_FUZZ_TARGET_SECONDS", 0)),
                        help="seconds after which no batch starts and those playing stop "
                             "(NUVO_FUZZ_TARGET_SECONDS, else none)")
    parser.add_argument("--cap", type=float, default=60.0, help="the longest run of a copy in seconds")
    parser.add_argument("--keep", action="store_true", help="keep every copy")
    parser.add_argument("--report", help="a file for the counts per kind")
    args = parser.parse_args()
    args.seed = random.randrange(1 << 30) if args.seed == "random" else int(args.seed)
    if args.kinds is None:
        args.kinds = ",".join(k for k, v in KINDS.items() if os.path.exists(os.path.join(args.media, v[0])))
    print("seed %d, kinds %s" % (args.seed, args.kinds), flush=True)

    failed_dir = os.path.join(args.work, "failed")
    os.makedirs(failed_dir, exist_ok=True)
    found, folder = originals(args)
    # The kinds in turn, so that a budget that runs out leaves each its share; each copy is made
    # when its batch plays.
    order = [(kind, n) for n in range(args.count) for kind in args.kinds.split(",")]
    batches = [order[i:i + max(1, args.batch)] for i in range(0, len(order), max(1, args.batch))]
    began = time.monotonic()

    deadline = began + args.budget if args.budget else float("inf")

    def one(batch):
        if args.budget and time.monotonic() - began > args.budget:
            return []
        runs = [make_run(args, kind, n, found[kind], folder) for kind, n in batch]
        return play(args.playfile, runs, args.fast, args.cap, deadline)

    counts = {}
    bad = undecided = by_header = 0
    longest = 0.0
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for runs in pool.map(one, batches):
            for r in runs:
                tally = counts.setdefault(r.kind, {})
                verdict = r.verdict or "UNPLAYED"
                tally[verdict] = tally.get(verdict, 0) + 1
                longest = max(longest, r.wall or 0)
                # Within the bound of the length its damaged header states, past its original's.
                by_header += bool(r.wall and r.wall > 2 * r.length + SLACK)
                if verdict == "UNDECIDED":
                    undecided += 1
                if verdict not in ("OK", "TOLD", "UNPLAYED"):
                    bad += verdict != "UNDECIDED"
                    kept = os.path.join(failed_dir, os.path.basename(r.path))
                    os.replace(r.path, kept)
                    with open(kept + ".txt", "w") as f:
                        f.write("%s\n%s: wall %s s, limit %.1f s\n%s" %
                                (r.what, verdict, r.wall, r.limit(), r.output))
                    print("%s %s: %s (wall %s s, limit %.1f s): %s" %
                          (verdict, kept, r.what, r.wall, r.limit(),
                           r.output.strip().replace("\n", " | ")[-400:]), flush=True)
                elif not args.keep and os.path.exists(r.path):
                    os.remove(r.path)
    total = sum(sum(t.values()) for t in counts.values())
    lines = ["%-9s %s" % (kind, ", ".join("%s %d" % kv for kv in sorted(t.items())))
             for kind, t in sorted(counts.items())]
    summary = ("%d copies of %d kinds played (seed %d), %d failed, %d undecided at the cap, %d "
               "past twice their original's length and 5 s but within their stated length's, the "
               "longest ran %.1f s, %.0f s in all"
               % (total, len(counts), args.seed, bad, undecided, by_header, longest,
                  time.monotonic() - began))
    print("\n".join(lines + [summary]))
    if args.report:
        with open(args.report, "w") as f:
            f.write("\n".join(lines + [summary, " ".join(sys.argv)]) + "\n")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
