// The MP4 reader's tests: an atom writer and a small movie builder (tracks with their sample
// tables over an mdat whose chunk layout the test chooses), and the reader fixture.
#pragma once

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sources/mp4_reader.h"
#include "tests/sources/wav_test_support.h"

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An atom with a 32-bit size, or size 1 and a 64-bit size when wide.
inline Bytes Atom(const char* type, const Bytes& body, bool wide = false) {
    Bytes out;
    if (wide) {
        PutBe(&out, 1, 4);
        out.insert(out.end(), type, type + 4);
        PutBe(&out, body.size() + 16, 8);
    } else {
        PutBe(&out, body.size() + 8, 4);
        out.insert(out.end(), type, type + 4);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Version byte, 3 flag bytes, then the body.
inline Bytes FullAtom(const char* type, const Bytes& body, uint8_t version = 0, uint32_t flags = 0) {
    Bytes b;
    b.push_back(version);
    PutBe(&b, flags, 3);
    b.insert(b.end(), body.begin(), body.end());
    return Atom(type, b);
}

inline Bytes Be32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        PutBe(&out, v, 4);
    return out;
}

// A version-0 sound description entry.
inline Bytes SoundEntry(const char* format, int channels, int bits, int rate, const Bytes& children = {}) {
    Bytes b(6, 0);
    PutBe(&b, 1, 2);
    PutBe(&b, 0, 8);
    PutBe(&b, uint32_t(channels), 2);
    PutBe(&b, uint32_t(bits), 2);
    PutBe(&b, 0, 4);
    PutBe(&b, uint32_t(rate) << 16, 4);
    b.insert(b.end(), children.begin(), children.end());
    return Atom(format, b);
}

// A video description entry; colour table id 0 with a table in `after`.
inline Bytes VideoEntry(const char* format, int width, int height, int depth = 24, int tableId = 0xFFFF,
                        const Bytes& after = {}) {
    Bytes b(6, 0);
    PutBe(&b, 1, 2);
    b.insert(b.end(), 16, 0);
    PutBe(&b, uint32_t(width), 2);
    PutBe(&b, uint32_t(height), 2);
    b.insert(b.end(), 46, 0);
    PutBe(&b, uint32_t(depth), 2);
    PutBe(&b, uint32_t(tableId), 2);
    b.insert(b.end(), after.begin(), after.end());
    return Atom(format, b);
}

struct Mp4TrackPlan {
    Bytes Entry;                         // the sample description entry
    uint32_t TimeScale = 1000;
    uint32_t Duration = 0;               // track units; 0: the sum of the deltas
    uint64_t LongDuration = 0;           // written in a version-1 mdhd when set
    std::vector<std::pair<uint32_t, uint32_t>> Times;  // count, delta; empty: all 1000/25
    std::vector<uint32_t> Sizes;         // one per sample
    int SamplesPerChunk = 1;
    uint32_t ConstSize = 0;              // written in stsz in place of the sizes
    bool Syncs = false;
    std::vector<uint32_t> SyncNumbers;
    std::vector<int32_t> Ctts;           // offsets, one entry each
    bool Wide = false;                   // co64
    Bytes SizeAtom;                      // replaces stsz when given
    Bytes ChunkAtom;                     // replaces stsc when given
    Bytes Extra;                         // more atoms inside stbl
    FilePos Gap = 0;                     // zero bytes in front of this track's first chunk
};

struct Mp4Movie {
    Bytes File;
    std::vector<std::vector<FilePos>> ChunkOffsets;
    std::vector<std::vector<Bytes>> Samples;  // what each sample holds
};

inline Bytes SampleBytes(size_t track, size_t index, uint32_t size) {
    Bytes out(size);
    for (uint32_t i = 0; i < size; ++i)
        out[i] = uint8_t(track * 101 + index * 13 + i * 7);
    return out;
}

inline Bytes SampleTable(const Mp4TrackPlan& t, const std::vector<FilePos>& offsets) {
    Bytes stts = Be32s({0});
    uint32_t entries = 0;
    uint32_t total = 0;
    for (auto [count, delta] : t.Times) {
        PutBe(&stts, count, 4);
        PutBe(&stts, delta, 4);
        ++entries;
        total += count * delta;
    }
    if (t.Times.empty()) {
        PutBe(&stts, uint32_t(t.Sizes.size()), 4);
        PutBe(&stts, t.TimeScale / 25, 4);
        entries = 1;
    }
    for (int i = 0; i < 4; ++i)
        stts[i] = uint8_t(entries >> (24 - 8 * i));
    Bytes stsd = Be32s({1});
    stsd.insert(stsd.end(), t.Entry.begin(), t.Entry.end());
    Bytes table = Cat({FullAtom("stsd", stsd), FullAtom("stts", stts)});
    if (t.Syncs) {
        Bytes stss = Be32s({uint32_t(t.SyncNumbers.size())});
        for (uint32_t n : t.SyncNumbers)
            PutBe(&stss, n, 4);
        table = Cat({table, FullAtom("stss", stss)});
    }
    if (!t.Ctts.empty()) {
        Bytes ctts = Be32s({uint32_t(t.Ctts.size())});
        for (int32_t o : t.Ctts) {
            PutBe(&ctts, 1, 4);
            PutBe(&ctts, uint32_t(o), 4);
        }
        table = Cat({table, FullAtom("ctts", ctts)});
    }
    table = Cat({table, t.ChunkAtom.empty() ? FullAtom("stsc", Be32s({1, 1, uint32_t(t.SamplesPerChunk), 1}))
                                             : t.ChunkAtom});
    if (!t.SizeAtom.empty()) {
        table = Cat({table, t.SizeAtom});
    } else {
        Bytes stsz = Be32s({t.ConstSize, uint32_t(t.Sizes.size())});
        for (uint32_t size : t.Sizes)
            if (!t.ConstSize)
                PutBe(&stsz, size, 4);
        table = Cat({table, FullAtom("stsz", stsz)});
    }
    Bytes stco = Be32s({uint32_t(offsets.size())});
    for (FilePos o : offsets)
        PutBe(&stco, uint64_t(o), t.Wide ? 8 : 4);
    table = Cat({table, FullAtom(t.Wide ? "co64" : "stco", stco), t.Extra});
    Bytes mdhd(t.LongDuration ? 16 : 8, 0);
    PutBe(&mdhd, t.TimeScale, 4);
    if (t.LongDuration)
        PutBe(&mdhd, t.LongDuration, 8);
    else
        PutBe(&mdhd, t.Duration ? t.Duration : total ? total : uint32_t(t.Sizes.size()) * (t.TimeScale / 25), 4);
    PutBe(&mdhd, 0, 4);
    return Atom("trak", Atom("mdia", Cat({FullAtom("mdhd", mdhd, t.LongDuration ? 1 : 0),
                                          Atom("minf", Atom("stbl", table))})));
}

inline Bytes MovieAtom(const std::vector<Mp4TrackPlan>& tracks, const std::vector<std::vector<FilePos>>& offsets,
                       const Bytes& moovExtra) {
    Bytes mvhd(8, 0);
    PutBe(&mvhd, 1000, 4);
    PutBe(&mvhd, 0, 4);
    mvhd.insert(mvhd.end(), 80, 0);
    Bytes body = FullAtom("mvhd", mvhd);
    for (size_t i = 0; i < tracks.size(); ++i)
        body = Cat({body, SampleTable(tracks[i], offsets[i])});
    return Atom("moov", Cat({body, moovExtra}));
}

// "moov" (with optional extra atoms inside it) before "mdat" at file position `base`; the
// chunks follow one another track by track, or interleaved chunk by chunk.
inline Mp4Movie BuildMovie(const std::vector<Mp4TrackPlan>& tracks, bool interleave = true,
                           const Bytes& moovExtra = {}, FilePos base = 0) {
    Mp4Movie movie;
    movie.ChunkOffsets.resize(tracks.size());
    movie.Samples.resize(tracks.size());
    // The chunk layout: per chunk its track and samples.
    struct Piece { size_t Track; size_t First, Count; };
    std::vector<Piece> pieces;
    std::vector<size_t> next(tracks.size(), 0);
    for (bool more = true; more;) {
        more = false;
        for (size_t t = 0; t < tracks.size(); ++t) {
            const size_t n = tracks[t].Sizes.size();
            while (next[t] < n) {
                const size_t count = std::min(n - next[t], size_t(tracks[t].SamplesPerChunk));
                pieces.push_back({t, next[t], count});
                next[t] += count;
                more = true;
                if (interleave)
                    break;
            }
        }
    }
    std::vector<std::vector<FilePos>> dummy(tracks.size());
    for (const Piece& p : pieces)
        dummy[p.Track].push_back(0);
    const FilePos moovSize = FilePos(MovieAtom(tracks, dummy, moovExtra).size());
    Bytes data;
    std::vector<bool> started(tracks.size(), false);
    for (const Piece& p : pieces) {
        if (!started[p.Track]) {
            data.insert(data.end(), size_t(tracks[p.Track].Gap), 0);
            started[p.Track] = true;
        }
        movie.ChunkOffsets[p.Track].push_back(base + moovSize + 8 + FilePos(data.size()));
        for (size_t k = p.First; k < p.First + p.Count; ++k) {
            const Bytes sample = SampleBytes(p.Track, k, tracks[p.Track].Sizes[k]);
            movie.Samples[p.Track].push_back(sample);
            data.insert(data.end(), sample.begin(), sample.end());
        }
    }
    movie.File = Cat({MovieAtom(tracks, movie.ChunkOffsets, moovExtra), Atom("mdat", data)});
    return movie;
}

// Packets of one stream.
inline std::vector<DumpPacket> StreamPackets(const DumpResult& r, int stream) {
    std::vector<DumpPacket> out;
    for (const DumpPacket& p : r.Packets)
        if (p.Stream == stream)
            out.push_back(p);
    return out;
}

inline uint32_t Crc(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

struct Mp4ReaderTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(Mp4ReaderClassTable);
    }
    DumpResult RunMp4(const Bytes& file, DumpOptions options = {}) {
        options.Class = CLASS_MP4F;
        return Run(file, options);
    }
};

