// What the library's benchmarks share: a context of their own, made the global one, with the
// platform's and the stream classes, the tree and database base classes and the tables given
// (the database's own, or the library host's).
#pragma once

#include <initializer_list>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "library/db.h"
#include "platform/stream.h"

inline Context* LibraryBenchContext(std::initializer_list<const NodeMeta*> tables) {
    auto* ctx = new Context();
    ContextSetGlobal(ctx);
    ContextInitNodes(ctx, PlatformClassTable);
    StreamRegisterTables(ContextNode(ctx));
    ClassRegisterTable(ContextNode(ctx), TreeClassTable);
    ClassRegisterTable(ContextNode(ctx), DatabaseBaseClassTable);
    for (const NodeMeta* table : tables)
        ClassRegisterTable(ContextNode(ctx), table);
    return ctx;
}

inline void LibraryBenchContextEnd(Context* ctx) {
    ContextDone(ctx);
    ContextSetGlobal(nullptr);
    delete ctx;
}
