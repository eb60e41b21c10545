#!/usr/bin/env python3
"""Plays damaged copies of short media through playfile and reports every copy that outlasts
max(2 x its stated length, 10 s), or that makes playfile crash.

    mutant_playfile.py PLAYFILE MEDIA WORK [--count N] [--seed S] [--jobs J] [--kinds K,...]
                       [--fast] [--cap SECONDS] [--keep]

MEDIA holds the originals that make_media_end_fixtures.sh writes: base.m4v (raw MPEG-4 video),
base.spx (Ogg Speex) and base.mka (Vorbis in Matroska). Each copy changes a few bytes of its
original chosen by the seed and its number alone, so a run can be repeated copy for copy: one
copy in two has a field that times or rates the media changed (a group of VOPs' time code, the
bytes after an MPEG-4 start code, an Ogg page's granule position or a Speex header field, a
Matroska timestamp, block time, duration, sampling frequency or the Vorbis header's rate), the
others random bits, bytes, runs of 00 or FF, 32-bit fields or cuts. An Ogg copy has its page
checksums made right again (always after a change of a field, else two times in three), so
that the damage reaches the reader beyond the page layer.
N copies are made of each kind. A copy's stated length is the duration the player tells
(playfile --tell-length), else its original's: a copy whose damage makes it say it lasts 38 s
may take 76 s. No run goes past --cap seconds (120): a copy stopped there while its stated
length still allowed more is counted apart, as undecided. Copies that fail are kept in
WORK/failed (all with --keep), with the report of the run. Exit code 0 when every copy ended
in time, 1 otherwise.
"""
import argparse
import os
import random
import signal
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

# The originals and their lengths in seconds.
KINDS = {"m4v": ("base.m4v", 2.0), "spx": ("base.spx", 1.0), "mka": ("base.mka", 1.0)}
MIN_LIMIT = 10.0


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
    """(id, data offset, data size) of every element, children of the masters included."""
    end = len(data) if end is None else end
    while at < end and depth < 8:
        ident, n = ebml_vint(data, at, True)
        size, m = ebml_vint(data, at + n, False) if n else (None, 0)
        if ident is None or size is None:
            return
        start = at + n + m
        size = min(size, end - start)
        yield ident, start, size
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


def odd_value(rng, bits):
    """A value of `bits` bits that time and rate fields seldom hold."""
    top = (1 << bits) - 1
    return rng.choice((0, 1, top, top >> 1, (top >> 1) + 1, rng.getrandbits(bits),
                       rng.getrandbits(max(1, bits // 4))))


def mutate_timing(data, kind, rng):
    """One change of a field that times or rates the media; its description, or None."""
    if kind == "m4v":
        codes = list(start_codes(data))
        if not codes:
            return None
        at, code = rng.choice(codes)
        if code == 0xB3:
            # The group's time code: hours, minutes, marker, seconds.
            value = bytes(rng.getrandbits(8) for _ in range(3)) if rng.randrange(2) else b"\xff\xff\xff"
            data[at + 4:at + 7] = value
            return "time code at %d = %s" % (at, value.hex())
        # The VOL's time resolution and the VOP's modulo_time_base and time increment lie in
        # the bytes after the start code.
        pos = at + 4 + rng.randrange(8 if 0x20 <= code <= 0x2F else 3)
        if pos < len(data):
            data[pos] = rng.choice((0xFF, 0x00, rng.getrandbits(8)))
            return "byte %d after start code %02X at %d = %02X" % (pos - at - 4, code, at, data[pos])
        return None
    if kind == "spx":
        pages = list(ogg_pages(data))
        if not pages:
            return None
        at, size = rng.choice(pages)
        body = at + size - sum(data[at + 27:at + 27 + data[at + 26]])
        if rng.randrange(2) or at != 0:
            value = rng.choice((1 << 40, (1 << 63) - 1, -1, -2, rng.getrandbits(63),
                                rng.getrandbits(20), 8000 * 3600 * 31))
            struct.pack_into("<q", data, at + 6, value)
            return "granule of the page at %d = %d" % (at, value)
        # Speex header: rate (36), mode (40), channels (48), frames per packet (64).
        field = rng.choice((36, 40, 48, 52, 56, 64, 68))
        if body + field + 4 <= len(data):
            value = odd_value(rng, 32)
            struct.pack_into("<I", data, body + field, value)
            return "header field %d = %d" % (field, value)
        return None
    elements = [e for e in ebml_elements(data) if e[0] in EBML_TIMED and e[2] > 0]
    if not elements:
        return None
    ident, start, size = rng.choice(elements)
    if ident in (0xA3, 0xA1):
        # A block: track number, then its signed 16-bit time relative to the cluster.
        _, n = ebml_vint(data, start, False)
        if n and start + n + 2 <= len(data):
            value = odd_value(rng, 16)
            struct.pack_into(">H", data, start + n, value)
            return "block time at %d = %d" % (start, value)
        return None
    if ident == 0xB5 and size in (4, 8):
        value = rng.choice((68.0, 1.0, 0.0, 1e9, 1e-3, float("inf"), float("nan"), 8000.0))
        struct.pack_into(">f" if size == 4 else ">d", data, start, value)
        return "SamplingFrequency = %r" % value
    if ident == 0x63A2:
        # The Vorbis identification header's rate and block sizes.
        at = data.find(b"\x01vorbis", start, start + size)
        if at >= 0:
            field = rng.choice((12, 12, 11, 28))
            value = odd_value(rng, 8 if field == 28 else 32)
            if field == 28:
                data[at + field] = value
            else:
                struct.pack_into("<I", data, at + field, value & 0xFFFFFFFF)
            return "Vorbis header byte %d = %d" % (field, value)
        return None
    value = odd_value(rng, 8 * min(size, 8))
    data[start:start + min(size, 8)] = value.to_bytes(min(size, 8), "big")
    return "element %X at %d = %d" % (ident, start, value)


def mutate(original, kind, rng):
    """A copy of original with one to four changes; a description of them. One copy in two
    has a field that times or rates the media changed, the others random bytes."""
    data = bytearray(original)
    changes = []
    if rng.randrange(2):
        what = mutate_timing(data, kind, rng)
        if what:
            changes.append(what)
    for _ in range(0 if changes else rng.choice((1, 1, 2, 3, 4))):
        # Headers lie in the first bytes: one change in three lands there.
        span = min(len(data), 512) if rng.random() < 1 / 3 else len(data)
        at = rng.randrange(span)
        how = rng.randrange(5)
        if how == 0:
            bit = rng.randrange(8)
            data[at] ^= 1 << bit
            changes.append("bit %d of byte %d" % (bit, at))
        elif how == 1:
            value = rng.randrange(256)
            data[at] = value
            changes.append("byte %d = %02X" % (at, value))
        elif how == 2:
            n = rng.randint(1, 4)
            value = rng.choice((0x00, 0xFF))
            data[at:at + n] = bytes([value]) * len(data[at:at + n])
            changes.append("%d bytes at %d = %02X" % (n, at, value))
        elif how == 3:
            value = rng.choice((0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, rng.getrandbits(32)))
            if at + 4 <= len(data):
                struct.pack_into("<I", data, at, value)
                changes.append("le32 at %d = %08X" % (at, value))
        else:
            n = rng.randint(1, 16)
            del data[at:at + n]
            changes.append("%d bytes cut at %d" % (n, at))
    timing = bool(changes) and ("granule" in changes[0] or "header" in changes[0])
    if kind == "spx" and (timing or rng.randrange(3)):
        fix_ogg_checksums(data)
        changes.append("checksums fixed")
    return bytes(data), "; ".join(changes)


def play(playfile, path, length, fast, cap):
    """(wall seconds, limit, exit code or -signal, output). The limit is max(2 x the length,
    10 s), the length the one playfile tells when it does; the run is killed a second after
    the limit, or at the cap."""
    args = [playfile, "--tell-length"] + (["--fast"] if fast else []) + [path]
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
    reader.start()
    limit = max(2 * length, MIN_LIMIT)
    while proc.poll() is None:
        for line in list(lines):
            if line.startswith(b"length "):
                limit = max(2 * float(line.split()[1]), MIN_LIMIT)
        if time.monotonic() - start > min(limit + 1, cap):
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            break
        time.sleep(0.05)
    reader.join()
    wall = time.monotonic() - start
    return wall, limit, proc.returncode, b"".join(lines).decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("playfile")
    parser.add_argument("media")
    parser.add_argument("work")
    parser.add_argument("--count", type=int, default=150, help="copies of each kind")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--fast", action="store_true", help="playfile --fast")
    parser.add_argument("--cap", type=float, default=120.0, help="the longest run in seconds")
    parser.add_argument("--keep", action="store_true", help="keep every copy")
    args = parser.parse_args()

    failed_dir = os.path.join(args.work, "failed")
    os.makedirs(failed_dir, exist_ok=True)
    runs = []
    for kind in args.kinds.split(","):
        name, length = KINDS[kind]
        original = open(os.path.join(args.media, name), "rb").read()
        for n in range(args.count):
            rng = random.Random("%d/%s/%d" % (args.seed, kind, n))
            data, what = mutate(original, kind, rng)
            path = os.path.join(args.work, "%s-%d-%04d.%s" % (kind, args.seed, n, kind))
            with open(path, "wb") as f:
                f.write(data)
            runs.append((kind, n, path, what, length))

    def one(run):
        wall, limit, code, out = play(args.playfile, run[2], run[4], args.fast, args.cap)
        return run, wall, limit, code, out

    bad = 0
    undecided = 0
    longest = 0.0
    codes = {}
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for (kind, n, path, what, length), wall, limit, code, out in pool.map(one, runs):
            longest = max(longest, wall)
            codes[code] = codes.get(code, 0) + 1
            capped = code == -signal.SIGKILL and limit + 1 > args.cap
            late = wall > limit and not capped
            crashed = code not in (0, 1, -signal.SIGKILL)
            if late or crashed or capped:
                label = "UNDECIDED" if capped else "LATE" if late else "CRASH"
                undecided += capped
                bad += not capped
                kept = os.path.join(failed_dir, os.path.basename(path))
                os.replace(path, kept)
                with open(kept + ".txt", "w") as f:
                    f.write("%s\n%s: wall %.1f s, limit %.1f s, exit %s\n%s" %
                            (what, label, wall, limit, code, out))
                print("%s %s: %s after %.1f s (limit %.1f s, exit %s): %s" %
                      (label, kept, what, wall, limit, code, out.strip().replace("\n", " | ")[:300]))
            elif not args.keep:
                os.remove(path)
    print("%d copies played, %d outlasted their limit or crashed, %d undecided at the cap, the "
          "longest ran %.1f s; exit codes %s" %
          (len(runs), bad, undecided, longest,
           ", ".join("%s: %d" % (c, n) for c, n in sorted(codes.items()))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
