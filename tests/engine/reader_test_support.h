// Reader buffer tests: a scripted stream ("TSTR") over bytes in memory that can cut reads
// short, answer errors, refuse seeks and logs what it was asked, and a fixture holding a
// reader's buffers over it.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/reader_buffer.h"
#include "runtime/errors.h"
#include "tests/engine/engine_test_context.h"

inline constexpr FourCC CLASS_TSTR = FCC("TSTR");

struct StreamScript {
    std::vector<uint8_t> Data;
    FilePos Position = 0;
    bool Seekable = true;
    std::deque<size_t> Limits;     // the most the next reads give (then: what is asked)
    std::deque<int> Answers;       // the next reads give nothing and answer these
    bool LateEnd = false;          // the end is answered only by a read that gives nothing
    std::vector<size_t> Reads;     // sizes asked for
    std::vector<FilePos> Seeks;    // targets of the seeks, as absolute positions
    int BlockingChanges = 0;
};

struct ScriptStream {
    Node Base;
    StreamScript* Script;
};

inline StreamScript* ScriptOf(Node* node) { return reinterpret_cast<ScriptStream*>(node)->Script; }

inline int ScriptRead(Node* node, void* buffer, size_t count, size_t* read) {
    StreamScript* s = ScriptOf(node);
    s->Reads.push_back(count);
    *read = 0;
    if (!s->Answers.empty()) {
        const int answer = s->Answers.front();
        s->Answers.pop_front();
        return answer;
    }
    size_t limit = count;
    if (!s->Limits.empty()) {
        limit = std::min(limit, s->Limits.front());
        s->Limits.pop_front();
    }
    const FilePos left = std::max<FilePos>(0, FilePos(s->Data.size()) - s->Position);
    const size_t n = std::min(limit, size_t(left));
    if (n)
        memcpy(buffer, s->Data.data() + s->Position, n);
    s->Position += FilePos(n);
    *read = n;
    const bool ended = n < count && FilePos(s->Data.size()) <= s->Position;
    return ended && (!s->LateEnd || n == 0) ? ERR_ENDOFFILE : 0;
}

inline FilePos ScriptSeek(Node* node, FilePos position, int origin) {
    StreamScript* s = ScriptOf(node);
    if (!s->Seekable)
        return -1;
    const FilePos base = origin == 1 ? s->Position : origin == 2 ? FilePos(s->Data.size()) : 0;
    if (base + position < 0)
        return -1;
    s->Position = base + position;
    s->Seeks.push_back(s->Position);
    return s->Position;
}

inline int ScriptBlocking(Node* node, int) {
    ++ScriptOf(node)->BlockingChanges;
    return 0;
}

inline int ScriptLength(Node* node, int, void* out, size_t size) {
    if (size != sizeof(FilePos))
        return ERR_INVALIDDATA;
    const FilePos length = FilePos(ScriptOf(node)->Data.size());
    memcpy(out, &length, sizeof(length));
    return 0;
}

inline const NodeMeta ScriptStreamTable[] = {
    NM_CLASS(CLASS_TSTR),
    NM_SIZE(sizeof(ScriptStream)),
    NM_SLOT(StreamVtable, Read, ScriptRead),
    NM_SLOT(StreamVtable, Seek, ScriptSeek),
    NM_SLOT(StreamVtable, Blocking, ScriptBlocking),
    NM_GET(STREAM_LENGTH, ScriptLength),
    NM_END(CLASS_STRM),
};

// Bytes that tell their offset: byte i is (i * 7 + i / 251) & 0xFF.
inline std::vector<uint8_t> CountingBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

struct ReaderTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        node.Register(ScriptStreamTable);
        ASSERT_EQ(ReaderBufferInit(&reader), 0);
        reader.BlockLimit = 8;
        reader.ReadAhead = 1;
    }
    void TearDown() override {
        ReaderBufferDone(&reader);
        for (Node* stream : streams)
            NodeDelete(stream);
        EngineTest::TearDown();
    }
    // A scripted stream over the bytes, made the input of the ByteReader.
    Node* Attach(StreamScript* script, int index = 0) {
        Node* stream = NodeCreate(CLASS_TSTR);
        reinterpret_cast<ScriptStream*>(stream)->Script = script;
        streams.push_back(stream);
        reader.Readers[index].Input = stream;
        return stream;
    }
    ByteReader* Main() { return &reader.Readers[0]; }
    // Fills as the reader thread does until it answers something else than 0.
    int ReadAll(int32_t target) {
        int32_t inUse = 0;
        int result = 0;
        while ((result = ReaderRead(&reader, target, &inUse)) == 0) {
        }
        return result;
    }

    ReaderBuffer reader{};
    std::vector<Node*> streams;
};
