// The WAV/AIFF reader's tests: a context with the stream classes and the readers, hand-made
// RIFF and AIFF files, and memory streams over them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/wav_reader.h"
#include "tests/framework/node_test_context.h"
#include "tests/sources/reader_dump.h"

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

inline void PutBe(Bytes* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// A chunk: id, size (little- or big-endian), body and the pad byte of an odd size.
inline Bytes Chunk(const char* id, const Bytes& body, bool bigEndian = false, int64_t size = -1) {
    Bytes out(id, id + 4);
    const auto n = uint32_t(size >= 0 ? size : int64_t(body.size()));
    if (bigEndian)
        PutBe(&out, n, 4);
    else
        PutLe(&out, n, 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// readerdump's run over the file at path; a failure and an empty result when it cannot be
// opened.
inline DumpResult DumpFileAt(const std::string& path, const DumpOptions& options = {}) {
    const std::u16string url(path.begin(), path.end());
    Node* input = StreamOpenUrl(url.c_str(), STREAM_READ);
    EXPECT_NE(input, nullptr) << path;
    if (!input)
        return {};
    DumpResult result = DumpReader(input, options);
    StreamRelease(input);
    return result;
}

inline Bytes WaveFormat(int tag, int channels, int rate, int bits) {
    Bytes f;
    const int align = channels * bits / 8;
    PutLe(&f, uint32_t(tag), 2);
    PutLe(&f, uint32_t(channels), 2);
    PutLe(&f, uint32_t(rate), 4);
    PutLe(&f, uint32_t(rate * align), 4);
    PutLe(&f, uint32_t(align), 2);
    PutLe(&f, uint32_t(bits), 2);
    return f;
}

// Bytes that tell their offset.
inline Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 7 + i / 251);
    return out;
}

// RIFF WAVE around the chunks.
inline Bytes Riff(const Bytes& chunks, const char* id = "RIFF") {
    Bytes body = {'W', 'A', 'V', 'E'};
    body.insert(body.end(), chunks.begin(), chunks.end());
    return Chunk(id, body);
}

// An AIFF COMM body: channels, frames, bits, the rate's 80-bit exponent and mantissa, and an
// AIFC compression type when given.
inline Bytes Common(int channels, uint32_t frames, int bits, uint16_t exponent, uint64_t mantissa,
                    const char* compression = nullptr) {
    Bytes c;
    PutBe(&c, uint32_t(channels), 2);
    PutBe(&c, frames, 4);
    PutBe(&c, uint32_t(bits), 2);
    PutBe(&c, exponent, 2);
    PutBe(&c, mantissa, 8);
    if (compression) {
        c.insert(c.end(), compression, compression + 4);
        c.push_back(0);
        c.push_back(0);
    }
    return c;
}

inline Bytes Form(const char* type, const Bytes& chunks) {
    Bytes body(type, type + 4);
    body.insert(body.end(), chunks.begin(), chunks.end());
    return Chunk("FORM", body, true);
}

inline Bytes SoundData(const Bytes& samples) {
    Bytes body(8, 0);
    body.insert(body.end(), samples.begin(), samples.end());
    return Chunk("SSND", body, true);
}

struct WavReaderTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        ContextInitCharsets(node.Ctx);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        node.Register(ReaderClassTable);
        node.Register(WavReaderClassTable);
    }
    void TearDown() override {
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // The reader run over the bytes (held until the fixture ends).
    DumpResult Run(const Bytes& file, DumpOptions options = {}) {
        files.push_back(file);
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        DumpResult result = DumpReader(input, options);
        NodeDelete(input);
        return result;
    }
    // Checks a file's packet times: the first at 0, the second at `second`, the duration, and
    // the time of the first packet after a seek to 1 s (-1: the seek leaves no packet).
    // packets: how many the file gives (0: at least two). Returns the packets after the seek.
    DumpResult ExpectTimes(const Bytes& file, size_t packets, Tick second, Tick duration, Tick seekTime) {
        const DumpResult r = Run(file);
        if (packets) {
            EXPECT_EQ(r.Packets.size(), packets);
        }
        EXPECT_GE(r.Packets.size(), 2u);
        if (r.Packets.size() >= 2) {
            EXPECT_EQ(r.Packets[0].Time, 0);
            EXPECT_EQ(r.Packets[1].Time, second);
        }
        EXPECT_EQ(r.Duration, duration);
        DumpOptions options;
        options.SeekMs = 1000;
        DumpResult sought = Run(file, options);
        if (seekTime < 0) {
            EXPECT_TRUE(sought.Packets.empty());
        } else if (sought.Packets.empty()) {
            ADD_FAILURE() << "no packet after the seek";
        } else {
            EXPECT_EQ(sought.Packets[0].Time, seekTime);
        }
        return sought;
    }

    NodeTestContext node;
    TextTable texts{};
    std::vector<Bytes> files;
};
