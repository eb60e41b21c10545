#!/usr/bin/env python3
"""Writes a SoundFont 2 bank of one looped sine wave, a kilobyte and a half: a melodic preset
(bank 0, program 0) and a drum kit (bank 128, program 0), both playing it over the whole key
range. The MIDI fuzz target's synthesizer loads it for every input in place of the six-megabyte
General MIDI bank, whose loading took most of each run.

OUT is replaced, never written through: where it is a link to an installed bank, the link goes
and the bank stays as it is.

    make_tiny_soundfont.py OUT.sf2
"""
import math
import os
import struct
import sys

RATE = 44100
PERIOD = 100  # samples of one cycle: 441 Hz at key 69
CYCLES = 4
GEN_INSTRUMENT, GEN_KEY_RANGE, GEN_SAMPLE_ID, GEN_SAMPLE_MODES, GEN_ROOT_KEY = 41, 43, 53, 54, 58


def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, chunks):
    body = kind + b"".join(chunks)
    return b"LIST" + struct.pack("<I", len(body)) + body


def name(text):
    return text.encode("ascii").ljust(20, b"\0")


def bank():
    samples = [int(12000 * math.sin(2 * math.pi * i / PERIOD)) for i in range(PERIOD * CYCLES)]
    # Every sample is followed by at least 46 zero points.
    smpl = struct.pack("<%dh" % (len(samples) + 46), *(samples + [0] * 46))
    info = riff_list(b"INFO", [
        chunk(b"ifil", struct.pack("<HH", 2, 1)),
        chunk(b"isng", b"EMU8000\0"),
        chunk(b"INAM", b"Tiny sine\0"),
    ])
    sdta = riff_list(b"sdta", [chunk(b"smpl", smpl)])
    # Presets (name, program, bank, first zone, library, genre, morphology), one zone each.
    phdr = b"".join(name(n) + struct.pack("<HHHIII", 0, b, zone, 0, 0, 0)
                    for n, b, zone in (("Sine", 0, 0), ("Sine kit", 128, 1), ("EOP", 0, 2)))
    pbag = struct.pack("<6H", 0, 0, 1, 0, 2, 0)
    pgen = struct.pack("<HhHhHh", GEN_INSTRUMENT, 0, GEN_INSTRUMENT, 0, 0, 0)
    inst = name("Sine") + struct.pack("<H", 0) + name("EOI") + struct.pack("<H", 1)
    ibag = struct.pack("<4H", 0, 0, 4, 0)
    igen = struct.pack("<HBBHhHhHhHh", GEN_KEY_RANGE, 0, 127, GEN_ROOT_KEY, 69,
                       GEN_SAMPLE_MODES, 1, GEN_SAMPLE_ID, 0, 0, 0)
    end = len(samples)
    # Samples (name, start, end, loop start, loop end, rate, key, correction, link, mono).
    shdr = (name("Sine") + struct.pack("<IIIIIBbHH", 0, end, 0, end, RATE, 69, 0, 0, 1) +
            name("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    no_modulators = b"\0" * 10
    pdta = riff_list(b"pdta", [
        chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", no_modulators),
        chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
        chunk(b"imod", no_modulators), chunk(b"igen", igen), chunk(b"shdr", shdr),
    ])
    body = b"sfbk" + info + sdta + pdta
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main(out):
    temporary = out + ".tmp"
    if os.path.lexists(temporary):
        os.unlink(temporary)
    with open(temporary, "wb") as f:
        f.write(bank())
    os.replace(temporary, out)


if __name__ == "__main__":
    main(sys.argv[1])
