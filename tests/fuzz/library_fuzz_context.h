// The library database fuzzers' context, made on first use and kept for the process: the
// stream, tree and database classes, and a write stream that keeps what it is given.
#pragma once

#include <vector>

#include "framework/node_tree.h"
#include "library/db.h"
#include "tests/fuzz/platform_fuzz_context.h"

inline constexpr FourCC CLASS_FZWR = FCC("FZWR");

struct FuzzWriteStream {
    Node Base;
    std::vector<uint8_t>* Bytes;
};

inline int FuzzWriteStreamWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    auto* bytes = static_cast<const uint8_t*>(buffer);
    reinterpret_cast<FuzzWriteStream*>(node)->Bytes->insert(
        reinterpret_cast<FuzzWriteStream*>(node)->Bytes->end(), bytes, bytes + count);
    if (written)
        *written = count;
    return 0;
}

inline const NodeMeta FuzzWriteStreamTable[] = {
    NM_CLASS(CLASS_FZWR),
    NM_SIZE(sizeof(FuzzWriteStream)),
    NM_SLOT(StreamVtable, Write, FuzzWriteStreamWrite),
    NM_END(CLASS_STRM),
};

// The database node (created once).
inline Node* FuzzDatabase() {
    static Node* db = [] {
        Context* ctx = FuzzContext();
        ClassRegisterTable(ContextNode(ctx), TreeClassTable);
        ClassRegisterTable(ContextNode(ctx), DatabaseBaseClassTable);
        ClassRegisterTable(ContextNode(ctx), DatabaseClassTable);
        ClassRegisterTable(ContextNode(ctx), FuzzWriteStreamTable);
        return NodeCreate(CLASS_QYDB);
    }();
    return db;
}

inline std::vector<uint8_t> FuzzSaveDatabase(Node* db) {
    std::vector<uint8_t> bytes;
    Node* stream = NodeCreate(CLASS_FZWR);
    reinterpret_cast<FuzzWriteStream*>(stream)->Bytes = &bytes;
    DatabaseSave(db, stream);
    StreamRelease(stream);
    return bytes;
}

inline int FuzzLoadDatabase(Node* db, const uint8_t* data, size_t size) {
    Node* stream = FuzzMemoryStream(data, size);
    const int r = DbRootLoad(db, stream);
    StreamRelease(stream);
    return r;
}
