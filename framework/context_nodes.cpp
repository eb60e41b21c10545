// Building and ending the node layer of a context.
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_params.h"

namespace {

// Sets up a context's class registry, makes the context itself a node in its own memory, and later
// ends both. The root classes are registered before the caller's table, and the node is created
// after both. ContextDone runs the destructors while the arrays, pool and locks still exist, then
// frees those.
constexpr size_t CLASS_ARRAY_RESERVE = 400;

}  // namespace

int ContextInitNodes(Context* ctx, const NodeMeta* table) {
    ArrayReserve(&ctx->Classes, CLASS_ARRAY_RESERVE, CLASS_ARRAY_BLOCK);
    ctx->RegistryLock = LockCreate();
    ctx->DataLock = LockCreate();
    // Until the context is a node, a stand-in vtable lets NodeGetContext find it.
    NodeVtable boot{};
    boot.Ctx = ctx;
    Node* self = ContextNode(ctx);
    self->Vtable = &boot;
    ctx->Module.CodeAddress = reinterpret_cast<const void*>(&ContextInitNodes);
    ctx->Module.MainModule = 1;
    ClassRegisterTable(self, NodeRootTable);
    if (table)
        ClassRegisterTable(self, table);
    // The class comes from the table's first entry, so the order of a caller's table matters;
    // without a table it is CLASS_NMOD.
    int result = NodeCreateInPlace(ctx, ctx, 0, table ? FourCC(table[0].Data) : CLASS_NMOD);
    if (result == 0)
        NodeDataSet(self, MODULE_NAME, TYPE_STRING, u"common");
    return result;
}

void ContextDone(Context* ctx) {
    Node* self = ContextNode(ctx);
    ModuleUnregisterClasses(self, 0);
    // Without a vtable there is no class to look up, so only the destructors are skipped.
    if (self->Vtable)
        NodeRunDestructors(ctx, self, NodeGetClass(self));
    ArrayFree(&ctx->Instances);
    ArrayFree(&ctx->InstanceHandles);
    ctx->FreeSlotHint = 0;
    ArrayFree(&ctx->Classes);
    SmallHeapDestroy(&ctx->Pool);
    ctx->LookupCache.store(nullptr);
    LockDestroy(ctx->DataLock);
    ctx->DataLock = nullptr;
    LockDestroy(ctx->RegistryLock);
    ctx->RegistryLock = nullptr;
}
