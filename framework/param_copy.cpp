// Copying parameters between two nodes of one class, with node references remapped.
#include <cstring>

#include "framework/context.h"
#include "framework/expr_binding.h"
#include "framework/node_params.h"

namespace {

// Copies parameter settings from one node to another of the same class, level by level from the
// base class down. Raw texts go first, straight from the source's data list; then each class table
// is walked, and a parameter is copied either as its bound expression or as its current value.
// Node references are translated through the pair map on the way.
struct NodePair {
    Node* Old;
    Node* New;
};

void CopyRawTexts(Node* dst, Node* src) {
    // An entry's key holds the type in its low byte and the parameter id above it.
    for (NodeData* entry = src->Data; entry; entry = entry->Next)
        if (int(entry->Key & 0xff) == TYPE_RAWTEXT)
            NodeDataAdd(dst, int(entry->Key >> 8), TYPE_RAWTEXT, NodeDataValue(entry));
}

int CopyLevel(Node* dst, Node* src, const NodeClass* cls, const Array* nodeMap, int result) {
    alignas(8) uint8_t value[1024];
    for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
        if (MetaKind(e->Key) != META_PARAM)
            continue;
        int id = MetaId(e->Key);
        uint32_t typeWord = uint32_t(e->Data);
        // Read-only and volatile parameters are not carried over.
        if (typeWord & (PFLAG_READONLY | PFLAG_VOLATILE))
            continue;
        // A parameter driven by an expression gets the expression, not the value it has at the
        // moment.
        if (const void* program = NodeDataFind(src, id, TYPE_EXPR)) {
            result = ExprProgramAttach(program, dst, id, nodeMap);
            continue;
        }
        size_t size = NodeParamSize(src, id, typeWord);
        // Values over 1024 bytes or that cannot be read are skipped, and the result so far is
        // kept.
        if (size > sizeof(value) || NodeGet(src, id, value, size) != 0)
            continue;
        int type = int(typeWord & TYPE_MASK);
        // Both types begin with the node pointer, so swapping those first bytes is enough; a
        // parameter reference keeps its id.
        if (type == TYPE_NODE || type == TYPE_PARAMREF) {
            Node* ref;
            memcpy(&ref, value, sizeof(ref));
            NodeRefRemap(nodeMap, &ref);
            memcpy(value, &ref, sizeof(ref));
        }
        result = NodeSet(dst, id, value, size);
    }
    return result;
}

int CopyChain(Node* dst, Node* src, const NodeClass* cls, const Array* nodeMap, int result) {
    if (!cls)
        return result;
    result = CopyChain(dst, src, cls->Parent, nodeMap, result);
    return CopyLevel(dst, src, cls, nodeMap, result);
}

}  // namespace

int NodeCopyParams(Node* dst, Node* src, const Array* nodeMap) {
    // A shared vtable stands for the same class here; other pairs are left alone and answer 0.
    if (!dst || !src || dst->Vtable != src->Vtable)
        return 0;
    Context* ctx = NodeGetContext(src);
    // The data lists are walked and pointers into them are used, which needs this lock held
    // throughout.
    LockEnter(ctx->RegistryLock);
    CopyRawTexts(dst, src);
    int result = CopyChain(dst, src, NodeGetClass(src), nodeMap, 0);
    LockLeave(ctx->RegistryLock);
    return result;
}

void NodeRefRemap(const Array* nodeMap, Node** node) {
    if (!nodeMap || !*node)
        return;
    size_t count = ArrayCount<NodePair>(nodeMap);
    for (size_t i = 0; i < count; ++i) {
        const NodePair& pair = ArrayBegin<NodePair>(nodeMap)[i];
        // A node that is not in the map keeps its reference, so links out of the copied group
        // still lead to the original target.
        if (pair.Old == *node) {
            *node = pair.New;
            return;
        }
    }
}
