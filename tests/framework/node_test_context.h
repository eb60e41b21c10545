// A global context for node tests: the root classes, PLAT/CMDL (or a given table) and the
// table checker on; ended and freed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/meta_table_check.h"
#include "framework/node_lifecycle.h"

struct NodeTestContext {
    explicit NodeTestContext(const NodeMeta* table = PlatformClassTable) : Ctx(new Context()) {
        MetaTableCheckEnable(1);
        ContextSetGlobal(Ctx);
        Result = ContextInitNodes(Ctx, table);
    }
    ~NodeTestContext() {
        ContextDone(Ctx);
        ContextSetGlobal(nullptr);
        delete Ctx;
    }
    NodeTestContext(const NodeTestContext&) = delete;
    NodeTestContext& operator=(const NodeTestContext&) = delete;

    Node* Self() { return ContextNode(Ctx); }
    void Register(const NodeMeta* table) { ClassRegisterTable(Self(), table); }
    size_t LiveNodes() {
        size_t live = 0;
        Node* node = nullptr;
        for (size_t i = 0; ContextGetNode(Ctx, i, &node); ++i)
            live += node != nullptr;
        return live;
    }

    Context* Ctx;
    int Result;
};
