// One context for the platform fuzzers, made on first use and kept for the process: the
// stream classes and an empty language table.
#pragma once

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "platform/stream.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

inline Context* FuzzContext() {
    static Context* ctx = [] {
        auto* c = new Context();
        ContextSetGlobal(c);
        ContextInitNodes(c, PlatformClassTable);
        static TextTable texts{};
        TextTableInit(&texts, 4096, 1);
        LangSetTable(&texts);
        StreamRegisterTables(ContextNode(c));
        return c;
    }();
    return ctx;
}

// A MEMS stream over the bytes, which must outlive it.
inline Node* FuzzMemoryStream(const uint8_t* data, size_t size) {
    FuzzContext();
    Node* stream = NodeCreate(CLASS_MEMS);
    if (stream)
        NodeSet(stream, STREAM_ATTACH, data, size);
    return stream;
}
