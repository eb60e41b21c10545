#!/usr/bin/env python3
"""Writes the library benchmark's media into folder OUT: tree50000/, 50,000 tagged MP3 files
(500 folders of 100), and tree10000/, hard links to the first 10,000 of them under the same
names; and rows.tsv, one line per file in that order with what its tags say (folder below
OUT, name, extension, title, artist, album, genre, track, year), the rows the benchmark inserts into the
library and into SQLite.

Each file is an ID3v2.3 tag with those texts followed by the frames of FRAMES (a short MP3 that
ffmpeg made without a Xing or Info frame, so its length comes from its size).
    make_tagged_tree.py OUT FRAMES"""
import os
import random
import sys

FILES = 50000
PER_FOLDER = 100
SMALL = 10000
GENRES = ["Rock", "Pop", "Jazz", "Blues", "Folk", "Classical", "Electronic", "Hip-Hop",
          "Country", "Reggae", "Soul", "Metal", "Punk", "Ambient", "Latin"]


def frame(name, text):
    body = b"\x00" + text.encode("latin-1")
    return name.encode("ascii") + len(body).to_bytes(4, "big") + b"\x00\x00" + body


def tag(fields):
    frames = b"".join(frame(name, text) for name, text in fields)
    size = len(frames)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + frames


def main():
    out, frames_file = sys.argv[1], sys.argv[2]
    with open(frames_file, "rb") as f:
        audio = f.read()
    rng = random.Random(83)
    big = os.path.join(out, "tree50000")
    small = os.path.join(out, "tree10000")
    rows = []
    for i in range(FILES):
        folder = "album%03d" % (i // PER_FOLDER)
        name = "track%05d" % i
        artist = "Artist %d" % rng.randrange(2000)
        album = "Album %d" % rng.randrange(5000)
        genre = GENRES[rng.randrange(len(GENRES))]
        title = "Song %05d of %s" % (rng.randrange(100000), artist)
        track = i % PER_FOLDER + 1
        year = 1950 + rng.randrange(70)
        path = os.path.join(big, folder, name + ".mp3")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(tag([("TIT2", title), ("TPE1", artist), ("TALB", album), ("TCON", genre),
                         ("TRCK", str(track)), ("TYER", str(year))]))
            f.write(audio)
        if i < SMALL:
            link = os.path.join(small, folder, name + ".mp3")
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.link(path, link)
        rows.append("\t".join(["tree50000/" + folder + "/", name, "mp3", title, artist,
                               album, genre, str(track), str(year)]))
    with open(os.path.join(out, "rows.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
