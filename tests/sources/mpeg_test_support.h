// The MPEG program and transport stream readers' tests: a context with the stream classes and
// the readers, writers of hand-made PES packets, transport packets and "{TS}" records, and
// memory streams over them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/context_charsets.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "sources/mpeg_reader.h"
#include "sources/nsv_reader.h"
#include "sources/ts_stream.h"
#include "sources/video_es_reader.h"
#include "tests/framework/node_test_context.h"
#include "tests/sources/reader_dump.h"

using MpegBytes = std::vector<uint8_t>;

inline void MpegPutBe(MpegBytes* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(value >> (8 * i)));
}

inline void MpegPutLe(MpegBytes* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

inline MpegBytes MpegCat(std::initializer_list<MpegBytes> parts) {
    MpegBytes out;
    for (const MpegBytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A 33-bit timestamp in its five PES bytes, the first carrying the 4-bit prefix.
inline MpegBytes MpegTimestamp(int prefix, int64_t t) {
    return {uint8_t(prefix << 4 | (t >> 29 & 0xE) | 1), uint8_t(t >> 22), uint8_t((t >> 14 & 0xFE) | 1),
            uint8_t(t >> 7), uint8_t((t << 1 & 0xFE) | 1)};
}

// An MPEG-2 PES packet: start code, length, flags, the PTS (and DTS) when not negative.
inline MpegBytes MpegPes2(uint32_t code, const MpegBytes& payload, int64_t pts = -1,
                          int64_t dts = -1, int scrambling = 0) {
    MpegBytes header;
    if (pts >= 0) {
        const MpegBytes p = MpegTimestamp(dts >= 0 ? 3 : 2, pts);
        header.insert(header.end(), p.begin(), p.end());
    }
    if (dts >= 0) {
        const MpegBytes d = MpegTimestamp(1, dts);
        header.insert(header.end(), d.begin(), d.end());
    }
    MpegBytes out;
    MpegPutBe(&out, code, 4);
    MpegPutBe(&out, 3 + header.size() + payload.size(), 2);
    out.push_back(uint8_t(0x80 | scrambling << 4));
    out.push_back(uint8_t((pts >= 0 ? 0x80 : 0) | (dts >= 0 ? 0x40 : 0)));
    out.push_back(uint8_t(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A pack header (MPEG-2) to put in front of packets.
inline MpegBytes MpegPack() {
    return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
}

// Bytes that tell their offset.
inline MpegBytes MpegCounting(size_t n, int seed = 0) {
    MpegBytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(i * 13 + size_t(seed) * 7 + i / 241);
    return out;
}

// Transport packets of 188 bytes.
struct TsWriter {
    MpegBytes Out;
    int Counter[TS_PID_COUNT] = {};

    // One packet: payload start flag, payload (at most 184 bytes; less gets stuffing in an
    // adaptation field).
    void Packet(int pid, bool start, const uint8_t* data, size_t n) {
        const size_t base = Out.size();
        Out.push_back(0x47);
        Out.push_back(uint8_t((start ? 0x40 : 0) | pid >> 8));
        Out.push_back(uint8_t(pid));
        const bool adaptation = n < 184;
        Out.push_back(uint8_t((adaptation ? 0x30 : 0x10) | (Counter[pid]++ & 0xF)));
        if (adaptation) {
            const size_t fill = 184 - n - 1;
            Out.push_back(uint8_t(fill));
            if (fill) {
                Out.push_back(0);
                Out.insert(Out.end(), fill - 1, 0xFF);
            }
        }
        Out.insert(Out.end(), data, data + n);
        EXPECT_EQ(Out.size() - base, 188u);
    }
    // Bytes split over packets of the PID, the first marked as a payload start.
    void Unit(int pid, const MpegBytes& bytes) {
        size_t at = 0;
        do {
            const size_t n = std::min<size_t>(184, bytes.size() - at);
            Packet(pid, at == 0, bytes.data() + at, n);
            at += n;
        } while (at < bytes.size());
    }
    // A section after a zero pointer field; the CRC is not checked and left zero.
    void Section(int pid, int table, int idExtension, const MpegBytes& body) {
        MpegBytes s = {0, uint8_t(table)};
        MpegPutBe(&s, 0xB000 | (5 + body.size() + 4), 2);
        MpegPutBe(&s, uint32_t(idExtension), 2);
        s.insert(s.end(), {0xC1, 0, 0});
        s.insert(s.end(), body.begin(), body.end());
        s.insert(s.end(), 4, 0);
        Unit(pid, s);
    }
    // PAT: program number and PMT PID pairs.
    void Pat(std::initializer_list<std::pair<int, int>> programs) {
        MpegBytes body;
        for (const auto& [program, pid] : programs) {
            MpegPutBe(&body, uint32_t(program), 2);
            MpegPutBe(&body, 0xE000u | uint32_t(pid), 2);
        }
        Section(0, 0, 1, body);
    }
    // PMT: stream type and PID pairs.
    void Pmt(int pid, int program, std::initializer_list<std::pair<int, int>> streams) {
        MpegBytes body = {0xE1, 0x00, 0xF0, 0x00};
        for (const auto& [type, es] : streams) {
            body.push_back(uint8_t(type));
            MpegPutBe(&body, 0xE000u | uint32_t(es), 2);
            MpegPutBe(&body, 0xF000, 2);
        }
        Section(pid, 2, program, body);
    }
};

// A "{TS}" record.
inline MpegBytes TsRecord(uint32_t kind, const MpegBytes& payload, uint32_t position,
                          int64_t length = -1) {
    MpegBytes out = {'{', 'T', 'S', '}'};
    MpegPutLe(&out, kind);
    MpegPutLe(&out, uint32_t(length >= 0 ? length : int64_t(payload.size()) + TS_RECORD_HEADER));
    MpegPutLe(&out, position);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

struct MpegReaderTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        ContextInitCharsets(node.Ctx);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(node.Self());
        node.Register(ReaderClassTable);
        node.Register(MpegReaderClassTable);
        node.Register(TsClassTable);
        node.Register(VideoEsReaderClassTable);
        node.Register(NsvReaderClassTable);
    }
    void TearDown() override {
        for (Node* input : inputs)
            NodeDelete(input);
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }
    // A memory stream over the bytes (held until the fixture ends).
    Node* Memory(const MpegBytes& file) {
        files.push_back(file);
        Node* input = NodeCreate(CLASS_MEMS);
        NodeSet(input, STREAM_ATTACH, files.back().data(), files.back().size());
        inputs.push_back(input);
        return input;
    }
    DumpResult Run(const MpegBytes& file, DumpOptions options = {}) {
        options.KeepData = true;
        return DumpReader(Memory(file), options);
    }

    NodeTestContext node;
    TextTable texts{};
    std::vector<MpegBytes> files;
    std::vector<Node*> inputs;
};

inline std::string MpegText(const MpegBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
