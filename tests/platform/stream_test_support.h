// Stream tests: a global context with the stream classes, the English error texts the
// streams report with, captured reports, a temporary folder, and a recording stream class
// ("TREC") over a byte vector that logs the size of every read and write it is asked for.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/error_report.h"
#include "platform/stream.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"
#include "tests/framework/node_test_context.h"

inline constexpr FourCC CLASS_TREC = FCC("TREC");

// Owned by the test and only borrowed by the stream. Reads move Position through Data, while
// writes append at the end and leave Position alone.
struct StreamRecord {
    std::vector<uint8_t> Data;
    size_t Position = 0;
    std::vector<size_t> Reads;    // sizes asked for
    std::vector<size_t> Writes;   // sizes asked for
    int FailWrites = 0;           // 1: writes answer -22 and take nothing
    size_t ShortWrite = 0;        // nonzero: a write takes at most this many bytes, then -22
};

struct RecordingStream {
    Node Base;
    StreamRecord* Record;
};

// With 5 bytes of data, position 3 and a request for 4, it delivers 2 and answers ERR_ENDOFFILE. A
// request that ends exactly at the last byte still answers 0.
inline int RecordingRead(Node* node, void* buffer, size_t count, size_t* read) {
    StreamRecord* r = reinterpret_cast<RecordingStream*>(node)->Record;
    r->Reads.push_back(count);
    // The subtraction is unsigned, so Position must not pass the end of Data; a test that shortens
    // Data has to move Position back as well.
    size_t n = std::min(count, r->Data.size() - r->Position);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n)
        memcpy(buffer, r->Data.data() + r->Position, n);
    r->Position += n;
    if (read)
        *read = n;
    return n < count ? ERR_ENDOFFILE : 0;
}

inline int RecordingWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    StreamRecord* r = reinterpret_cast<RecordingStream*>(node)->Record;
    // Logged before any failure is decided, so refused writes show up too.
    r->Writes.push_back(count);
    if (r->FailWrites) {
        if (written)
            *written = 0;
        return ERR_WRITE;
    }
    auto* bytes = static_cast<const uint8_t*>(buffer);
    // With ShortWrite = 10, a write of 16 stores 10 bytes and answers ERR_WRITE; a write of 10 or
    // fewer succeeds.
    size_t taken = r->ShortWrite && r->ShortWrite < count ? r->ShortWrite : count;
    r->Data.insert(r->Data.end(), bytes, bytes + taken);
    if (written)
        *written = taken;
    return taken < count ? ERR_WRITE : 0;
}

inline const NodeMeta RecordingStreamTable[] = {
    NM_CLASS(CLASS_TREC),
    NM_SIZE(sizeof(RecordingStream)),
    NM_SLOT(StreamVtable, Read, RecordingRead),
    NM_SLOT(StreamVtable, Write, RecordingWrite),
    NM_END(CLASS_STRM),
};

// Repeatable noise: unsigned arithmetic wraps at 32 bits, and bits 16 to 23 of each step become a
// byte. Seed 1 steps to 0x41C67EA6, so the first byte is 0xC6.
inline std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = uint8_t(seed >> 16);
    }
    return bytes;
}

// Widens byte by byte without decoding, so it is right for ASCII text only.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct StreamTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        TextTableSet(&texts, 1, CLASS_ERR, ERR_FILENOTFOUND, u"File not found!\n%s");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_DEVICEERROR, u"Device error!");
        TextTableSet(&texts, 1, CLASS_ERR, ERR_PROTOCOLNOTSUPPORTED, u"%s protocol not supported!");
        // Captures nothing, so that it converts to a plain function pointer; the vector arrives
        // through ErrorHandlerData instead.
        node.Ctx->ErrorHandler = [](void* data, FourCC, const WChar* text) {
            static_cast<std::vector<std::u16string>*>(data)->push_back(text);
        };
        node.Ctx->ErrorHandlerData = &reports;
        StreamRegisterTables(node.Self());
        node.Register(RecordingStreamTable);
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/nuvo-streams-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        // Unhooked before the table is freed, so the language lookup does not keep a pointer to
        // it.
        LangSetTable(nullptr);
        TextTableDone(&texts);
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::u16string WPath(const std::string& name) const { return Wide(Path(name)); }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string ReadAll(Node* stream) {
        std::string text;
        char chunk[512];
        size_t got = 0;
        do {
            StreamRead(stream, chunk, sizeof(chunk), &got);
            // A failed or final read adds only what it delivered. The loop ends at the first short
            // chunk: 512 bytes take a second read that returns 0.
            text.append(chunk, got);
        } while (got == sizeof(chunk));
        return text;
    }
    Node* Recording(StreamRecord* record) {
        // RecordingStreamTable must be registered, and the record must outlive the stream.
        Node* stream = NodeCreate(CLASS_TREC);
        reinterpret_cast<RecordingStream*>(stream)->Record = record;
        return stream;
    }

    NodeTestContext node;
    TextTable texts{};
    std::vector<std::u16string> reports;
    std::string dir;
};
