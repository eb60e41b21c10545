// Creating and destroying nodes: memory, constructors and destructors, the instance list.
#include "framework/node_lifecycle.h"

#include <cassert>
#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/expr_binding.h"
#include "framework/node_params.h"
#include "host/os/heap.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"

namespace {

// Creates nodes from class records and takes them down again. Creation takes a class reference, a
// slot and memory, runs the constructors from the root class to the class itself, and then sends
// NODE_SETTINGS_CHANGED. Destruction frees the slot, runs the destructors from the class back to
// the root, drops the class reference and frees the memory. The node list and the handle list are
// parallel arrays in the context, guarded by its registry lock, which nested calls enter again.
// Nodes built in caller memory enter the list only when their class is a singleton.
constexpr size_t INSTANCE_LIST_BLOCK = 256;
constexpr size_t POOL_LIMIT = 128;   // smaller nodes come from the pool

Node** Slots(Context* ctx) { return ArrayBegin<Node*>(&ctx->Instances); }
size_t SlotCount(Context* ctx) { return ArrayCount<Node*>(&ctx->Instances); }
NodeHandle* Handles(Context* ctx) { return ArrayBegin<NodeHandle>(&ctx->InstanceHandles); }

// Allocation and release both ask this with the same size, so a block goes back where it came
// from. Without CFLAG_HEAP a 127-byte node comes from the pool and a 128-byte one from the heap.
bool FromPool(const NodeClass* cls, size_t size) {
    return size < POOL_LIMIT && !(cls->Flags & CFLAG_HEAP);
}

// The first free slot, or a new one at the end; SIZE_MAX when the list cannot grow. The search
// starts at the hint, below which every slot is taken, so that creating many nodes in a row
// does not walk the whole list each time.
size_t TakeSlot(Context* ctx) {
    for (size_t i = ctx->FreeSlotHint; i < SlotCount(ctx); ++i)
        if (!Slots(ctx)[i]) {
            ctx->FreeSlotHint = i + 1;
            return ctx->LastSlot = i;
        }
    Node* none = nullptr;
    const NodeHandle noHandle = 0;
    const size_t count = SlotCount(ctx);
    if (!ArrayAppend(&ctx->InstanceHandles, &noHandle, sizeof(noHandle), INSTANCE_LIST_BLOCK))
        return SIZE_MAX;
    if (!ArrayAppend(&ctx->Instances, &none, sizeof(none), INSTANCE_LIST_BLOCK)) {
        // The handle list has already grown, so it is cut back to keep both arrays the same
        // length.
        ArraySetSize(&ctx->InstanceHandles, count * sizeof(NodeHandle), INSTANCE_LIST_BLOCK);
        return SIZE_MAX;
    }
    ctx->FreeSlotHint = SlotCount(ctx);
    return ctx->LastSlot = SlotCount(ctx) - 1;
}

// The node enters its slot with a handle no node had before it (until the count wraps after
// some four billion nodes).
void PlaceNode(Context* ctx, size_t slot, Node* node) {
    Slots(ctx)[slot] = node;
    NodeHandle handle = ctx->LastHandle + 1;
    // After 0xffffffff the sum wraps to 0 and is raised to 0x10000, so no live node gets 0, the
    // mark of an empty slot.
    if (handle < NODE_HANDLE_FIRST)
        handle = NODE_HANDLE_FIRST;
    Handles(ctx)[slot] = ctx->LastHandle = handle;
}

void FreeSlot(Context* ctx, size_t slot) {
    Slots(ctx)[slot] = nullptr;
    Handles(ctx)[slot] = 0;
    // With the hint at 9, freeing slot 4 lowers it to 4 so that the next search sees the gap;
    // freeing slot 12 leaves it alone.
    if (slot < ctx->FreeSlotHint)
        ctx->FreeSlotHint = slot;
}

// Searched outwards from the slot last taken or found: trees are made and deleted node after
// node, so the next one mostly sits beside the last.
size_t FindSlot(Context* ctx, const Node* node) {
    const size_t count = SlotCount(ctx);
    Node** slots = Slots(ctx);
    const size_t start = ctx->LastSlot < count ? ctx->LastSlot : 0;
    for (size_t d = 0; d < count; ++d) {
        // With 10 slots and a start of 7 the order is 7, 8, 6, 9, 5, 4 and on down to 0.
        const bool up = start + d < count, down = d <= start;
        if (!up && !down)
            break;
        if (up && slots[start + d] == node)
            return ctx->LastSlot = start + d;
        if (down && d && slots[start - d] == node)
            return ctx->LastSlot = start - d;
    }
    return SIZE_MAX;
}

void FreeNodeMemory(Context* ctx, const NodeClass* cls, Node* node, size_t size) {
    if (cls->Flags & CFLAG_CALLERMEMORY)
        return;
    if (FromPool(cls, size))
        SmallHeapFree(&ctx->Pool, node, size);
    else
        host::HeapFree(node);
}

template <class T>
T* StoredIn(Node* node, const NodeMeta* entry) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(node) + entry->Data);
}

// Runs each level's destructor and frees what the values stored in the object own.
void RunLevelDestructors(Node* node, const NodeClass* cls) {
    // Derived levels go first, so their DELETE hooks still find the base parts intact. Within a
    // level, entries act in table order: a hook listed after an array's STORE entry runs when that
    // array is already freed.
    for (; cls; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            int kind = MetaKind(e->Key);
            // NM_STORE_DATA writes -1 as the offset: such a value lives in the data list, where
            // ClearNode releases it.
            bool inObject = intptr_t(e->Data) >= 0;
            if (kind == META_DELETE)
                reinterpret_cast<NodeDeleteFn>(e->Data)(node);
            else if (kind == META_STORE + TYPE_ARRAY && inObject)
                ArrayFree(StoredIn<Array>(node, e));
            else if (kind == META_STORE + TYPE_PACKETFORMAT && inObject)
                PacketFormatClear(StoredIn<PacketFormat>(node, e));
        }
    }
}

void ClearNode(Context* ctx, Node* node) {
    LockEnter(ctx->RegistryLock);
    ExprSourceDestroyed(node);
    // Taking the head until the list is empty stays right even when unlinking one entry changes
    // the list.
    while (node->Data)
        NodeDataUnlink(ctx, node, nullptr);
    LockLeave(ctx->RegistryLock);
    // The null vtable marks the node as destroyed, and NodeDelete, NodeDestroyInPlace and
    // NodeGetHandle then return early.
    node->Vtable = nullptr;
}

}  // namespace

Node* NodeCreate(FourCC id) {
    Context* ctx = ContextGetGlobal();
    return ctx ? NodeCreateOfClass(ctx, ClassFind(ctx, id)) : nullptr;
}

Node* NodeCreateOfClass(Context* ctx, NodeClass* cls) {
    if (!cls || (cls->Flags & CFLAG_ABSTRACT))
        return nullptr;
    LockHolder hold(ctx->RegistryLock);
    Node* node = nullptr;
    NodeClass* live = ClassAddRef(ctx, cls);
    if (!live)
        return nullptr;
    size_t size = ClassInstanceSize(live);
    // An existing singleton is handed out again. The class reference just taken is kept as this
    // caller's use, and NodeDelete gives it back.
    if (live->Flags & CFLAG_SINGLETON)
        node = ContextFindNode(ctx, live->Vtable.Class);
    // Caller-memory classes are only made in place; a heap copy would never be freed. A size
    // that cannot hold the node header is a broken table.
    if (node || size < sizeof(Node) || (live->Flags & CFLAG_CALLERMEMORY)) {
        if (!node)
            ClassRelease(ctx, live);
        return node;
    }
    size_t slot = TakeSlot(ctx);
    if (slot != SIZE_MAX)
        node = static_cast<Node*>(FromPool(live, size) ? SmallHeapAlloc(&ctx->Pool, size) : host::HeapAlloc(size));
    if (!node) {
        ClassRelease(ctx, live);
        return nullptr;
    }
    // The slot is filled before the constructors run, so a CREATE hook can already ask for the
    // node's handle.
    PlaceNode(ctx, slot, node);
    memset(node, 0, size);
    node->Refs = 1;
    node->Vtable = &live->Vtable;
    // On failure the constructors have undone their own work and may have cleared the vtable, so
    // the clean-up goes by `live` and the saved size.
    if (NodeRunConstructors(ctx, node, live)) {
        FreeSlot(ctx, slot);
        FreeNodeMemory(ctx, live, node, size);
        ClassRelease(ctx, live);
        return nullptr;
    }
    NodeSet(node, NODE_SETTINGS_CHANGED, nullptr, 0);
    return node;
}

int NodeCreateInPlace(Context* ctx, void* memory, size_t size, FourCC id) {
    Node* node = static_cast<Node*>(memory);
    LockHolder hold(ctx->RegistryLock);
    memset(memory, 0, size);
    // The context is built with size 0: its module use counts taken so far are kept.
    node->Refs++;
    NodeClass* cls = ClassFind(ctx, id);
    NodeClass* live = cls ? ClassAddRef(ctx, cls) : nullptr;
    if (!live)
        return ERR_NOTSUPPORTED;
    node->Vtable = &live->Vtable;
    if (NodeRunConstructors(ctx, node, live)) {
        // A class chain with a missing parent is refused before ClearNode runs, so the vtable is
        // cleared here as well.
        node->Vtable = nullptr;
        ClassRelease(ctx, live);
        return ERR_NOTSUPPORTED;
    }
    NodeSet(node, NODE_SETTINGS_CHANGED, nullptr, 0);
    if (live->Flags & CFLAG_SINGLETON) {
        size_t slot = TakeSlot(ctx);
        if (slot == SIZE_MAX) {
            // The node has no slot yet, which NodeDestroyInPlace accepts.
            NodeDestroyInPlace(node);
            return ERR_OUTOFMEMORY;
        }
        PlaceNode(ctx, slot, node);
    }
    return 0;
}

// Ends a node whose memory belongs to the caller, so nothing is freed here. A missing slot is
// normal, as only singletons built in place are listed.
void NodeDestroyInPlace(Node* node) {
    if (!node || !node->Vtable)
        return;
    Context* ctx = NodeGetContext(node);
    NodeClass* cls = NodeGetClass(node);
    LockEnter(ctx->RegistryLock);
    size_t slot = FindSlot(ctx, node);
    if (slot != SIZE_MAX)
        FreeSlot(ctx, slot);
    NodeRunDestructors(ctx, node, cls);
    ClassRelease(ctx, cls);
    LockLeave(ctx->RegistryLock);
}

void NodeDelete(Node* node) {
    if (!node || !node->Vtable)
        return;
    Context* ctx = NodeGetContext(node);
    NodeClass* cls = NodeGetClass(node);
    LockEnter(ctx->RegistryLock);
    if (cls->Flags & CFLAG_SINGLETON) {
        ClassRelease(ctx, cls);
    } else {
        size_t slot = FindSlot(ctx, node);
        // A node built in place is ended with NodeDestroyInPlace, never here.
        assert(slot != SIZE_MAX);
        if (slot != SIZE_MAX)
            NodeDestroy(ctx, slot);
    }
    LockLeave(ctx->RegistryLock);
}

void NodeDestroy(Context* ctx, size_t slot) {
    LockEnter(ctx->RegistryLock);
    Node* node = slot < SlotCount(ctx) ? Slots(ctx)[slot] : nullptr;
    if (node) {
        // The slot is emptied before the destructors run, so lookups by class or handle no longer
        // find a node that is half gone.
        FreeSlot(ctx, slot);
        NodeClass* cls = NodeGetClass(node);
        // Class and size are read now because the destructors clear the vtable that leads to them.
        size_t size = ClassInstanceSize(cls);
        NodeRunDestructors(ctx, node, cls);
        ClassRelease(ctx, cls);
        FreeNodeMemory(ctx, cls, node, size);
    }
    LockLeave(ctx->RegistryLock);
}

int NodeRunConstructors(Context* ctx, Node* node, NodeClass* cls) {
    if (cls->ParentId && !cls->Parent)
        return ERR_NOTSUPPORTED;
    // A base that failed has already undone itself and the levels below it, so this level only
    // passes the failure on.
    if (cls->Parent && NodeRunConstructors(ctx, node, cls->Parent))
        return ERR_NOTSUPPORTED;
    for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
        int kind = MetaKind(e->Key);
        if (MetaKindGroup(kind) == META_DEFAULT) {
            // In a DEFAULT entry the id field is a byte offset into the object. Bases are built
            // first, so a derived class's default overwrites theirs.
            uint8_t* dst = reinterpret_cast<uint8_t*>(node) + MetaId(e->Key);
            size_t size = ParamTypeSize(uint32_t(MetaKindType(kind)));
            memset(dst, 0, size);
            // A type wider than the data word gets the word first and keeps zeros after it.
            memcpy(dst, &e->Data, size < sizeof(e->Data) ? size : sizeof(e->Data));
        } else if (kind == META_CREATE && reinterpret_cast<NodeHookFn>(e->Data)(node)) {
            // The failing level undid itself; its bases are undone here.
            RunLevelDestructors(node, cls->Parent);
            ClearNode(ctx, node);
            return ERR_NOTSUPPORTED;
        }
    }
    return 0;
}

void NodeRunDestructors(Context* ctx, Node* node, NodeClass* cls) {
    RunLevelDestructors(node, cls);
    ClearNode(ctx, node);
}

// Matches the exact class only, not classes derived from it, and returns the node in the lowest
// slot.
Node* ContextFindNode(Context* ctx, FourCC id) {
    if (!ctx)
        return nullptr;
    LockHolder hold(ctx->RegistryLock);
    for (size_t i = 0; i < SlotCount(ctx); ++i) {
        Node* node = Slots(ctx)[i];
        if (node && node->Vtable && node->Vtable->Class == id)
            return node;
    }
    return nullptr;
}

Node* NodeFind(FourCC id) { return ContextFindNode(ContextGetGlobal(), id); }

NodeHandle NodeGetHandle(Node* node) {
    if (!node || !node->Vtable)
        return 0;
    Context* ctx = NodeGetContext(node);
    LockHolder hold(ctx->RegistryLock);
    const size_t slot = FindSlot(ctx, node);
    return slot == SIZE_MAX ? 0 : Handles(ctx)[slot];
}

// Returns null once the node is gone, as FreeSlot clears its handle. The result carries no
// reference, so it does not keep the node alive.
Node* NodeFromHandle(Context* ctx, NodeHandle handle) {
    if (!ctx || !handle)
        return nullptr;
    LockHolder hold(ctx->RegistryLock);
    const NodeHandle* handles = Handles(ctx);
    for (size_t i = 0; i < SlotCount(ctx); ++i)
        if (handles[i] == handle)
            return Slots(ctx)[i];
    return nullptr;
}

// The result tells whether the index lies in the list, not whether a node is there: an empty slot
// gives 1 and a null node. Past the end it gives 0 and leaves `node` untouched.
int ContextGetNode(Context* ctx, size_t index, Node** node) {
    LockEnter(ctx->RegistryLock);
    int inside = index < SlotCount(ctx);
    if (inside)
        *node = Slots(ctx)[index];
    LockLeave(ctx->RegistryLock);
    return inside;
}

void* NodePoolAlloc(Node* node, size_t size) {
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    void* block = SmallHeapAlloc(&ctx->Pool, size);
    LockLeave(ctx->RegistryLock);
    return block;
}

// The size must be the one given to NodePoolAlloc. Free the block before the node is destroyed,
// since the pool is reached through its vtable.
void NodePoolFree(Node* node, void* block, size_t size) {
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    SmallHeapFree(&ctx->Pool, block, size);
    LockLeave(ctx->RegistryLock);
}
