// The root classes, the value size table and the small accessors of the object model.
#include "framework/class_registry.h"
#include "framework/module_node.h"
#include "framework/node.h"
#include "framework/node_params.h"
#include "runtime/packet_format.h"

// The type number is the index, so a row must stay at its type's position and the unnamed types
// keep their rows. The 520-byte rows are 260 UTF-16 units including the terminator. NodeParamSize
// compares against the TYPE_STRING row, so giving another type the size 520 also makes
// META_MAXSIZE apply to it.
const uint16_t ParamTypeSizes[TYPE_COUNT] = {
    0,                                   // TYPE_NONE
    4,                                   // TYPE_BOOL
    4,                                   // TYPE_INT
    8,                                   // TYPE_FRACTION
    520,                                 // TYPE_STRING
    16,                                  // TYPE_RECT
    8,                                   // TYPE_POINT
    4,                                   // TYPE_COLOR
    4,                                   // TYPE_FOURCC
    sizeof(int64_t),                     // TYPE_FILEPOS: file positions are 64-bit
    sizeof(Node*),                       // TYPE_NODE
    sizeof(MetadataRecord),              // TYPE_METADATA
    sizeof(Pin),                         // TYPE_PIN
    4,                                   // TYPE_TICK
    40,                                  // TYPE_BLITFX
    sizeof(void*),                       // TYPE_POINTER
    520,                                 // TYPE_BINARY
    sizeof(Subscription),                // TYPE_NOTIFY
    1,                                   // TYPE_BYTE
    2,                                   // TYPE_SHORT
    4,                                   // TYPE_UINT
    8,                                   // TYPE_INT64
    sizeof(void (*)()),                  // TYPE_FUNCTION
    sizeof(PacketFormat),                // TYPE_PACKETFORMAT
    4,                                   // TYPE_BIT
    sizeof(ParamRef),                    // TYPE_PARAMREF
    0,                                   // TYPE_EVENT
    520,                                 // TYPE_EXPR
    4,                                   // 28
    8,                                   // 29
    sizeof(Array),                       // TYPE_ARRAY
    520,                                 // TYPE_RAWTEXT
    520,                                 // TYPE_NODETEXT
    4,                                   // 33
    0,                                   // 34
    0,                                   // 35
};

// Holds two classes back to back: NODE, the root with parent 0, and NMOD, which derives from it.
// The slots filled for NODE are the table-driven operations of node_params.cpp.
const NodeMeta NodeRootTable[] = {
    NM_CLASS(CLASS_NODE),
    NM_SIZE(sizeof(Node)),
    NM_SLOT(NodeVtable, Enum, NodeEnumParams),
    NM_SLOT(NodeVtable, Get, NodeGetParam),
    NM_SLOT(NodeVtable, Set, NodeSetParam),
    NM_SLOT(NodeVtable, GetMeta, NodeMetaLookup),
    NM_END_NEXT(0),

    NM_CLASS(CLASS_NMOD),
    NM_PARAM(MODULE_NAME, TYPE_STRING),
    NM_STORE_DATA(MODULE_NAME, TYPE_STRING),
    NM_END(CLASS_NODE),
};

// The search starts at the node's own class but answers the parent of the class named by `id`.
// With a chain C, B, A and a node of class C, passing B gives A's table, so an override in B that
// passes its own id does not reach itself again. Null when `id` is not in the chain or names the
// root.
NodeVtable* NodeGetSuper(const Node* node, FourCC id) {
    NodeClass* cls = NodeGetClass(node);
    while (cls && cls->Vtable.Class != id)
        cls = cls->Parent;
    return cls && cls->Parent ? &cls->Parent->Vtable : nullptr;
}

// A class counts as its own base, and a null class answers 0.
int ClassIsA(const NodeClass* cls, FourCC id) {
    for (; cls; cls = cls->Parent)
        if (cls->Vtable.Class == id)
            return 1;
    return 0;
}

int NodeIsA(const Node* node, FourCC id) { return ClassIsA(NodeGetClass(node), id); }

// An id without a class answers 0, the same as a class that does not derive from `base`.
int ClassIdIsA(Context* ctx, FourCC id, FourCC base) {
    NodeClass* cls = ClassFind(ctx, id);
    return cls ? ClassIsA(cls, base) : 0;
}

// The class is dereferenced unchecked here and in the next two functions, so the node must already
// have one.
uint8_t NodeGetClassFlags(const Node* node) { return NodeGetClass(node)->Flags; }

Node* NodeGetModule(const Node* node) { return NodeGetClass(node)->Module; }

// Priority belongs to the class, so the change applies to all its nodes. It is stored minus 1000
// in 16 bits: 1000 becomes 0 and 1200 becomes 200. Only arguments from -31768 to 33767 fit.
void NodeSetClassPriority(Node* node, int priority) {
    NodeGetClass(node)->Priority = int16_t(priority - 1000);
}

int StubReturnZero() { return 0; }
int StubReturnOne() { return 1; }
intptr_t StubReturnArg(intptr_t x) { return x; }
