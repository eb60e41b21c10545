// The AVI reader's tests: a small AVI writer (hdrl, movi with its chunks, idx1) with the
// faults real files have (odd chunks without pad byte, chunks left out of the index, empty
// chunks), an OpenDML writer (two RIFFs, super index, ix00 chunks, AVIX) and a fixture with
// the reader registered.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sources/avi_reader.h"
#include "tests/sources/wav_test_support.h"

inline void AviTestZeros(Bytes* out, size_t n) { out->insert(out->end(), n, 0); }

struct AviTestStream {
    char Type = 'v';               // 'v' video, 'a' audio, 's' DivX subtitles
    const char* Compression = "DIVX";
    const char* Handler = "divx";
    int32_t Scale = 1;
    int32_t Rate = 25;
    int32_t Start = 0;
    int32_t Length = 0;
    int32_t SampleSize = 0;
    int FormatTag = 1;             // audio
    int Channels = 1;
    int SampleRate = 8000;
    int Bits = 8;
    const char* Name = nullptr;    // "strn"
};

struct AviTestChunk {
    int Stream;
    Bytes Data;
    bool Key = true;
    bool Pad = true;               // false: an odd size goes without its pad byte
    bool Indexed = true;
    bool IndexOnly = false;        // an index entry of size 0 at the previous chunk, no chunk
    Bytes Before = {};             // written in front of the chunk, outside any chunk
};

inline std::string AviTestChunkId(const AviTestStream& s, int index) {
    char id[5];
    snprintf(id, sizeof(id), "%02d%s", index, s.Type == 'a' ? "wb" : s.Type == 's' ? "sb" : "dc");
    return id;
}

inline Bytes AviTestStrl(const AviTestStream& s) {
    Bytes strh(s.Type == 'a' ? "auds" : "vids", (s.Type == 'a' ? "auds" : "vids") + 4);
    strh.insert(strh.end(), s.Handler, s.Handler + 4);
    PutLe(&strh, 0, 4);   // flags
    PutLe(&strh, 0, 4);   // priority, language
    PutLe(&strh, 0, 4);   // initial frames
    PutLe(&strh, uint32_t(s.Scale), 4);
    PutLe(&strh, uint32_t(s.Rate), 4);
    PutLe(&strh, uint32_t(s.Start), 4);
    PutLe(&strh, uint32_t(s.Length), 4);
    PutLe(&strh, 0, 4);   // suggested buffer size
    PutLe(&strh, 0, 4);   // quality
    PutLe(&strh, uint32_t(s.SampleSize), 4);
    AviTestZeros(&strh, 8);   // frame rectangle
    Bytes strf;
    if (s.Type == 'a') {
        strf = WaveFormat(s.FormatTag, s.Channels, s.SampleRate, s.Bits);
        PutLe(&strf, 0, 2);
    } else {
        PutLe(&strf, 40, 4);
        PutLe(&strf, 160, 4);
        PutLe(&strf, 120, 4);
        PutLe(&strf, 1, 2);
        PutLe(&strf, 24, 2);
        strf.insert(strf.end(), s.Compression, s.Compression + 4);
        AviTestZeros(&strf, 20);
    }
    Bytes body = {'s', 't', 'r', 'l'};
    body = Cat({body, Chunk("strh", strh), Chunk("strf", strf)});
    if (s.Name)
        body = Cat({body, Chunk("strn", Bytes(s.Name, s.Name + strlen(s.Name) + 1))});
    return body;
}

inline Bytes AviTestHdrl(const std::vector<AviTestStream>& streams, const std::vector<Bytes>& extraPerStream = {}) {
    Bytes avih;
    PutLe(&avih, 40000, 4);
    AviTestZeros(&avih, 52);
    Bytes hdrl = Cat({Bytes{'h', 'd', 'r', 'l'}, Chunk("avih", avih)});
    for (size_t i = 0; i < streams.size(); ++i) {
        Bytes strl = AviTestStrl(streams[i]);
        if (i < extraPerStream.size())
            strl = Cat({strl, extraPerStream[i]});
        hdrl = Cat({hdrl, Chunk("LIST", strl)});
    }
    return Chunk("LIST", hdrl);
}

// A chunk written as it is asked: an odd size may lose its pad byte.
inline void AviTestPutChunk(Bytes* out, const std::string& id, const AviTestChunk& c) {
    out->insert(out->end(), id.begin(), id.end());
    PutLe(out, uint32_t(c.Data.size()), 4);
    out->insert(out->end(), c.Data.begin(), c.Data.end());
    if ((c.Data.size() & 1) && c.Pad)
        out->push_back(0);
}

struct AviTestFile {
    std::vector<AviTestStream> Streams;
    std::vector<AviTestChunk> Chunks;   // in file order
    bool Idx1 = true;

    Bytes Build() const {
        const Bytes hdrl = AviTestHdrl(Streams);
        Bytes movi = {'m', 'o', 'v', 'i'};
        Bytes idx1;
        uint32_t previous = 4;
        for (const AviTestChunk& c : Chunks) {
            const std::string id = AviTestChunkId(Streams[size_t(c.Stream)], c.Stream);
            // Offsets count from the "movi" type.
            const uint32_t offset = c.IndexOnly ? previous : uint32_t(movi.size());
            if (c.Indexed) {
                idx1.insert(idx1.end(), id.begin(), id.end());
                PutLe(&idx1, c.Key ? 0x10 : 0, 4);
                PutLe(&idx1, offset, 4);
                PutLe(&idx1, uint32_t(c.Data.size()), 4);
            }
            movi.insert(movi.end(), c.Before.begin(), c.Before.end());
            if (!c.IndexOnly)
                AviTestPutChunk(&movi, id, c);
            previous = offset;
        }
        Bytes moviList = {'L', 'I', 'S', 'T'};
        PutLe(&moviList, uint32_t(movi.size()), 4);
        moviList = Cat({moviList, movi});
        if (movi.size() & 1)
            moviList.push_back(0);
        Bytes body = Cat({Bytes{'A', 'V', 'I', ' '}, hdrl, moviList});
        if (Idx1)
            body = Cat({body, Chunk("idx1", idx1)});
        Bytes file = {'R', 'I', 'F', 'F'};
        PutLe(&file, uint32_t(body.size()), 4);
        return Cat({file, body});
    }
};

// Frames of a video stream: sizes vary, every `keyEvery`th is a key frame.
inline std::vector<AviTestChunk> AviTestFrames(int stream, int count, int keyEvery, size_t base = 100) {
    std::vector<AviTestChunk> frames;
    for (int i = 0; i < count; ++i) {
        Bytes data = Counting(base + size_t(i % 7) * 10);
        data[0] = uint8_t(i);
        frames.push_back(AviTestChunk{stream, data, i % keyEvery == 0});
    }
    return frames;
}

// Alternates the chunks of two lists, one of each in turn.
inline std::vector<AviTestChunk> AviTestInterleave(const std::vector<AviTestChunk>& a,
                                                   const std::vector<AviTestChunk>& b) {
    std::vector<AviTestChunk> out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            out.push_back(a[i]);
        if (i < b.size())
            out.push_back(b[i]);
    }
    return out;
}

// An OpenDML file: a video stream of `frames` chunks (every `keyEvery`th a key frame) split
// over RIFF AVI and RIFF AVIX, each part's "movi" closed by an ix00 standard index, and an
// "indx" super index in the header naming both. `claimedEntries` > 0 replaces the entries-in-use
// counts of every index. With `audio`, 40 ms of 8 kHz PCM follows each frame, in no index.
struct AviTestOdml {
    int Frames = 50;
    int KeyEvery = 5;
    uint32_t ClaimedEntries = 0;
    bool Audio = false;

    Bytes Build() const {
        const int first = Frames / 2;
        const int parts[2] = {first, Frames - first};
        const AviTestStream video{};
        AviTestStream pcm;
        pcm.Type = 'a';
        pcm.Handler = "\0\0\0\0";
        pcm.Rate = 8000;
        pcm.SampleSize = 1;
        // The header, with room for two super index entries patched in below.
        Bytes indx;
        PutLe(&indx, 4, 2);
        indx.push_back(0);
        indx.push_back(0);   // index of indexes
        PutLe(&indx, ClaimedEntries ? ClaimedEntries : 2, 4);
        indx.insert(indx.end(), {'0', '0', 'd', 'c'});
        AviTestZeros(&indx, 12);
        AviTestZeros(&indx, 32);
        std::vector<AviTestStream> streams = {video};
        if (Audio)
            streams.push_back(pcm);
        const Bytes hdrl = AviTestHdrl(streams, {Chunk("indx", indx)});
        Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
        const std::string indxId = "indx";
        const size_t indxEntries = 12 + size_t(std::search(hdrl.begin(), hdrl.end(), indxId.begin(), indxId.end()) -
                                               hdrl.begin()) + 8 + 24;
        file = Cat({file, hdrl});
        std::vector<size_t> ixPositions;
        std::vector<uint32_t> ixSizes;
        int frame = 0;
        for (int part = 0; part < 2; ++part) {
            if (part == 1)
                file.insert(file.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', 'X'});
            const size_t riffAt = part == 0 ? 0 : file.size() - 12;
            const size_t listAt = file.size();
            file.insert(file.end(), {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'm', 'o', 'v', 'i'});
            std::vector<std::pair<uint32_t, uint32_t>> entries;
            for (int i = 0; i < parts[part]; ++i, ++frame) {
                Bytes data = Counting(100 + size_t(frame % 7) * 10);
                data[0] = uint8_t(frame);
                entries.push_back({uint32_t(file.size() + 8), uint32_t(data.size()) | (frame % KeyEvery ? 0x80000000u : 0)});
                AviTestPutChunk(&file, "00dc", AviTestChunk{0, data});
                if (Audio)
                    AviTestPutChunk(&file, "01wb", AviTestChunk{1, Counting(320)});
            }
            Bytes ix;
            PutLe(&ix, 2, 2);
            ix.push_back(0);
            ix.push_back(1);   // index of chunks
            PutLe(&ix, ClaimedEntries ? ClaimedEntries : uint32_t(entries.size()), 4);
            ix.insert(ix.end(), {'0', '0', 'd', 'c'});
            AviTestZeros(&ix, 8);   // base offset
            PutLe(&ix, 0, 4);
            for (const auto& [offset, size] : entries) {
                PutLe(&ix, offset, 4);
                PutLe(&ix, size, 4);
            }
            ixPositions.push_back(file.size());
            ixSizes.push_back(uint32_t(ix.size() + 8));
            file = Cat({file, Chunk("ix00", ix)});
            const uint32_t listSize = uint32_t(file.size() - listAt - 8);
            memcpy(file.data() + listAt + 4, &listSize, 4);
            const uint32_t riffSize = uint32_t(file.size() - riffAt - 8);
            memcpy(file.data() + riffAt + 4, &riffSize, 4);
        }
        for (int part = 0; part < 2; ++part) {
            Bytes e;
            PutLe(&e, uint32_t(ixPositions[size_t(part)]), 4);
            PutLe(&e, 0, 4);
            PutLe(&e, ixSizes[size_t(part)], 4);
            PutLe(&e, uint32_t(parts[part]), 4);
            memcpy(file.data() + indxEntries + size_t(part) * 16, e.data(), 16);
        }
        return file;
    }
};

struct AviReaderTest : WavReaderTest {
    void SetUp() override {
        WavReaderTest::SetUp();
        node.Register(AviReaderClassTable);
    }
    // The bytes written to a file of the test's and the process's own and read from there (a
    // second input needs a URL; other checkouts may run the same test at once).
    DumpResult RunFile(const Bytes& file, DumpOptions options = {}) {
        const std::string path = ::testing::TempDir() + "avi_" + std::to_string(getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".avi";
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
        DumpResult result = DumpFileAt(path, options);
        remove(path.c_str());
        return result;
    }
};
