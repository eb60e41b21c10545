// Heap hooks over malloc for the wrapper's buffers, whose allocations a test can make fail:
// the hooks are reached through a context's own record, so the switch is kept here.
#pragma once

#include <cstdlib>

#include "framework/context.h"
#include "runtime/codegen_state.h"

// Allocations (new blocks and enlargements alike) still granted; below 0 no limit.
inline int dmoHeapBlocksLeft = -1;

inline bool DmoHeapGrants()
{
    if (dmoHeapBlocksLeft == 0)
        return false;
    if (dmoHeapBlocksLeft > 0)
        --dmoHeapBlocksLeft;
    return true;
}

inline CodeAllocator DmoTestHeap()
{
    return CodeAllocator{
        [](CodeAllocator*, size_t size) { return DmoHeapGrants() ? std::malloc(size) : nullptr; },
        [](CodeAllocator*, void* block) { std::free(block); },
        [](CodeAllocator*, void* block, size_t size) {
            return DmoHeapGrants() ? std::realloc(block, size) : nullptr;
        },
        [](CodeAllocator*) { return 0; },
    };
}

// The test heap in the context's place for the scope, granting `blocks` allocations at first
// (-1: any number).
struct DmoHeapInstalled {
    DmoHeapInstalled(Context* ctx, int blocks) : Ctx(ctx), Saved(ctx->Allocator)
    {
        dmoHeapBlocksLeft = blocks;
        ctx->Allocator = DmoTestHeap();
    }
    ~DmoHeapInstalled()
    {
        Ctx->Allocator = Saved;
        dmoHeapBlocksLeft = -1;
    }
    Context* Ctx;
    CodeAllocator Saved;
};
