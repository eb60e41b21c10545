// The per-node data list: values kept outside the node object, subscriptions, bindings.
#include <cstring>

#include "framework/context.h"
#include "framework/expr_binding.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/packet_format.h"

namespace {

// Keeps values in a linked list of pool blocks on the node, each a header followed by the value
// and keyed by id and type code together. Adding links a new head, and setting removes the old
// entry first and stores nothing for an all-zero value, since a missing entry reads as zeros
// anyway. List changes run under the registry lock, and the links are switched under the data lock
// too, so NodeDataGet can walk the list with the data lock alone. Removal ends in NodeDataUnlink,
// which releases what a value owns before freeing its block.
uint32_t DataKey(int id, int type) { return uint32_t(id) << 8 | uint32_t(type); }

NodeData* FindEntry(Node* node, uint32_t key, NodeData** before) {
    NodeData* prev = nullptr;
    for (NodeData* entry = node->Data; entry; prev = entry, entry = entry->Next) {
        if (entry->Key == key) {
            if (before)
                *before = prev;
            return entry;
        }
    }
    return nullptr;
}

bool HasNonZeroByte(const void* value, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i])
            return true;
    return false;
}

// The pool is told this size when the block is freed, so it must equal what NodeDataAdd allocated.
size_t EntrySize(Node* node, NodeData* entry) {
    int type = int(entry->Key & 0xff);
    return sizeof(NodeData) + ParamValueSize(node, int(entry->Key >> 8), type, NodeDataValue(entry));
}

// Frees the extra data a stored format owns; the entry may be only 4-byte aligned.
void ClearStoredFormat(NodeData* entry) {
    PacketFormat format;
    memcpy(&format, NodeDataValue(entry), sizeof(format));
    PacketFormatClear(&format);
}

}  // namespace

// Id 0x80 with TYPE_STRING looks for key 0x8004. The result points into the entry, so it is valid
// only until that entry is removed.
void* NodeDataFind(Node* node, int id, int type) {
    NodeData* entry = FindEntry(node, DataKey(id, type), nullptr);
    return entry ? NodeDataValue(entry) : nullptr;
}

// Does not look for an existing entry: several may share a key, and searches meet the newest
// first.
void* NodeDataAdd(Node* node, int id, int type, const void* value) {
    if (!node || !value)
        return nullptr;
    size_t size = ParamValueSize(node, id, type, value);
    if (!size)
        return nullptr;
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    auto* entry = static_cast<NodeData*>(SmallHeapAlloc(&ctx->Pool, sizeof(NodeData) + size));
    if (entry) {
        entry->Key = DataKey(id, type);
        memcpy(NodeDataValue(entry), value, size);
        LockEnter(ctx->DataLock);
        entry->Next = node->Data;
        node->Data = entry;
        LockLeave(ctx->DataLock);
    }
    LockLeave(ctx->RegistryLock);
    return entry ? NodeDataValue(entry) : nullptr;
}

// The old entry is freed before the value is read, so the value must not point into it.
void* NodeDataSet(Node* node, int id, int type, const void* value) {
    if (!node)
        return nullptr;
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    NodeDataRemove(node, id, type);
    void* stored = nullptr;
    if (value && HasNonZeroByte(value, ParamValueSize(node, id, type, value)))
        stored = NodeDataAdd(node, id, type, value);
    LockLeave(ctx->RegistryLock);
    return stored;
}

int NodeDataGet(Node* node, int id, int type, void* out, size_t size) {
    Context* ctx = NodeGetContext(node);
    bool text = ParamTypeIsText(type);
    size_t expected = text || type == TYPE_EXPR ? 0 : NodeParamSize(node, id, uint32_t(type));
    LockHolder hold(ctx->DataLock);
    NodeData* entry = FindEntry(node, DataKey(id, type), nullptr);
    if (!entry) {
        memset(out, 0, size);
        return 0;
    }
    if (text) {
        StrCopy(static_cast<WChar*>(out), size / sizeof(WChar),
                reinterpret_cast<const WChar*>(NodeDataValue(entry)));
        return 0;
    }
    // The length of an expression is known only from the stored program, so it is read once the
    // entry is found.
    if (type == TYPE_EXPR)
        expected = ExprProgramLength(NodeDataValue(entry));
    if (expected > size)
        return ERR_INVALIDPARAM;
    memcpy(out, NodeDataValue(entry), expected);
    return 0;
}

void NodeDataRemove(Node* node, int id, int type) {
    Context* ctx = NodeGetContext(node);
    LockEnter(ctx->RegistryLock);
    NodeData* before = nullptr;
    if (FindEntry(node, DataKey(id, type), &before))
        NodeDataUnlink(ctx, node, before);
    LockLeave(ctx->RegistryLock);
}

// Unlinks the entry after `before`, or the head when that is null. Callers already hold the
// registry lock, so it must allow the same thread to enter again.
void NodeDataUnlink(Context* ctx, Node* node, NodeData* before) {
    LockEnter(ctx->RegistryLock);
    NodeData* entry = before ? before->Next : node->Data;
    if (entry) {
        if (int(entry->Key & 0xff) == TYPE_EXPR)
            ExprProgramUnwatch(NodeDataValue(entry));
        if (int(entry->Key & 0xff) == TYPE_PACKETFORMAT)
            ClearStoredFormat(entry);
        // Unwatching may have changed this node's list too: find the link again.
        NodeData** link = &node->Data;
        while (*link && *link != entry)
            link = &(*link)->Next;
        // If unwatching has already taken the entry out, it is not freed a second time.
        if (*link) {
            size_t size = EntrySize(node, entry);
            LockEnter(ctx->DataLock);
            *link = entry->Next;
            LockLeave(ctx->DataLock);
            SmallHeapFree(&ctx->Pool, entry, size);
        }
    }
    LockLeave(ctx->RegistryLock);
}
