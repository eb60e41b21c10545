// The node object model: nodes, class records, meta tables and parameter types.
//
// Every component is a node: a struct that starts with `Node`, whose class is a
// `NodeClass` record built from a constant meta table. Classes are plain structs with
// function-pointer tables; a class inherits by copying its parent's table and patching
// slots. Layouts follow the host: offsets and sizes come from offsetof/sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/array.h"
#include "runtime/str.h"

struct Context;
struct NodeData;
struct NodeVtable;

// Names a node in the instance list for a message or a timer that may arrive after the node
// has gone (NodeGetHandle, NodeFromHandle): a node made later at the same address has another.
// Never below NODE_HANDLE_FIRST, which leaves the smaller numbers to fixed timer ids.
using NodeHandle = uint32_t;
inline constexpr NodeHandle NODE_HANDLE_FIRST = 0x10000;

struct Node {
    NodeVtable* Vtable;   // null once destroyed
    NodeData* Data;       // newest entry first
    int Refs;             // 1 after creation; class uses on a module node
};

using NodeEnumFn = void (*)(Node* node, Array* ids);
using NodeGetFn = int (*)(Node* node, int id, void* out, size_t size);
using NodeSetFn = int (*)(Node* node, int id, const void* value, size_t size);
using NodeGetMetaFn = uintptr_t (*)(Node* node, int id, int kind);

struct NodeVtable {
    Context* Ctx;            // the context that registered the class
    FourCC Class;
    NodeEnumFn Enum;
    NodeGetFn Get;
    NodeSetFn Set;
    NodeGetMetaFn GetMeta;   // further class-specific slots follow in derived tables
};

struct NodeMeta {
    uint32_t Key;    // id << 8 | kind
    uintptr_t Data;
};

struct NodeClass {
    const NodeMeta* Meta;   // entry after META_CLASS; null once withdrawn
    Node* Module;           // the NMOD node that registered it
    NodeClass* Parent;
    FourCC ParentId;
    uint8_t Flags;          // CFLAG_*
    int8_t State;           // CLASS_* state
    int16_t Priority;       // META_PRIORITY data - 1000
    uint32_t VtableSize;    // bytes of the vtable that follows
    NodeVtable Vtable;      // VtableSize bytes in all
};

enum : int8_t { CLASS_WAITING = 0, CLASS_READY = 1, CLASS_DISABLED = -2 };

struct NodeData {
    NodeData* Next;
    uint32_t Key;   // param id << 8 | type code; the value follows the header
};

inline uint8_t* NodeDataValue(NodeData* entry) { return reinterpret_cast<uint8_t*>(entry + 1); }

// Class flags (byte of META_FLAGS).
enum : uint8_t {
    CFLAG_SINGLETON = 0x01,
    CFLAG_SETTINGSPAGE = 0x02,
    CFLAG_SAVE = 0x04,
    CFLAG_ABSTRACT = 0x08,
    CFLAG_NODUMP = 0x10,
    CFLAG_HEAP = 0x20,
    CFLAG_CALLERMEMORY = 0x40,
};

// Meta entry kinds.
inline constexpr int META_END = 0x00;
inline constexpr int META_CLASS = 0x01;
inline constexpr int META_AFTERSET = 0x02;
inline constexpr int META_ONCHANGE = 0x03;
inline constexpr int META_READONLY = 0x06;
inline constexpr int META_SIZE = 0x0a;
inline constexpr int META_FLAGS = 0x0b;
inline constexpr int META_PRIORITY = 0x0c;
inline constexpr int META_CREATE = 0x0d;
inline constexpr int META_DELETE = 0x0e;
inline constexpr int META_VTABLESIZE = 0x0f;
inline constexpr int META_REGISTERCHECK = 0x10;
inline constexpr int META_UNREGISTER = 0x11;
inline constexpr int META_DYNFLAGS = 0x12;
inline constexpr int META_NAME = 0x1e;
inline constexpr int META_PARAM = 0x1f;
inline constexpr int META_MIN = 0x20;
inline constexpr int META_MAX = 0x21;
inline constexpr int META_CLASSFILTER = 0x22;
inline constexpr int META_ENUMCLASS = 0x24;
inline constexpr int META_VALUENAMES = 0x25;
inline constexpr int META_MASK = 0x26;
inline constexpr int META_MAXSIZE = 0x27;
inline constexpr int META_GET = 0x28;
inline constexpr int META_SET = 0x29;
inline constexpr int META_AVAILABLE = 0x2a;
inline constexpr int META_ACCESS = 0x2b;
inline constexpr int META_STRING = 0x2c;
inline constexpr int META_ACTION = 0x2d;
inline constexpr int META_CONST = 0x2f;
inline constexpr int META_REPEAT = 0x30;   // repeat period in ticks of a held PFLAG_REPEAT event
inline constexpr int META_ELEMTYPE = 0x31;
inline constexpr int META_QUERY = 0x32;
inline constexpr int META_ENUMVALUES = 0x35;
inline constexpr int META_ENUMSIZE = 0x36;
inline constexpr int META_STORE = 0x40;     // + type code
inline constexpr int META_DEFAULT = 0x80;   // + type code
inline constexpr int META_SLOT = 0xc0;      // + type code

inline constexpr uint32_t MetaKey(uint32_t id, uint32_t kind) { return id << 8 | kind; }
inline constexpr int MetaKind(uint32_t key) { return int(key & 0xff); }
inline constexpr int MetaId(uint32_t key) { return int(key >> 8); }
inline constexpr int MetaKindGroup(int kind) { return kind & 0xc0; }   // 0x40/0x80/0xc0 families
inline constexpr int MetaKindType(int kind) { return kind & 0x3f; }

// Type codes (bits 0-5 of a ParamType word).
inline constexpr int TYPE_NONE = 0;
inline constexpr int TYPE_BOOL = 1;
inline constexpr int TYPE_INT = 2;
inline constexpr int TYPE_FRACTION = 3;
inline constexpr int TYPE_STRING = 4;
inline constexpr int TYPE_RECT = 5;
inline constexpr int TYPE_POINT = 6;
inline constexpr int TYPE_COLOR = 7;
inline constexpr int TYPE_FOURCC = 8;
inline constexpr int TYPE_FILEPOS = 9;
inline constexpr int TYPE_NODE = 10;
inline constexpr int TYPE_METADATA = 11;
inline constexpr int TYPE_PIN = 12;
inline constexpr int TYPE_TICK = 13;
inline constexpr int TYPE_BLITFX = 14;
inline constexpr int TYPE_POINTER = 15;
inline constexpr int TYPE_BINARY = 16;
inline constexpr int TYPE_NOTIFY = 17;
inline constexpr int TYPE_BYTE = 18;
inline constexpr int TYPE_SHORT = 19;
inline constexpr int TYPE_UINT = 20;
inline constexpr int TYPE_INT64 = 21;
inline constexpr int TYPE_FUNCTION = 22;
inline constexpr int TYPE_PACKETFORMAT = 23;
inline constexpr int TYPE_BIT = 24;
inline constexpr int TYPE_PARAMREF = 25;
inline constexpr int TYPE_EVENT = 26;
inline constexpr int TYPE_EXPR = 27;
inline constexpr int TYPE_ARRAY = 30;
inline constexpr int TYPE_RAWTEXT = 31;
inline constexpr int TYPE_NODETEXT = 32;
inline constexpr int TYPE_COUNT = 36;
inline constexpr int TYPE_MASK = 0x3f;

// Parameter flags (bits 8-23 of a ParamType word).
inline constexpr uint32_t PFLAG_OMITZERO = 0x100;
inline constexpr uint32_t PFLAG_READONLY = 0x200;
inline constexpr uint32_t PFLAG_SAVE = 0x400;
inline constexpr uint32_t PFLAG_SETTINGS = 0x800;
inline constexpr uint32_t PFLAG_INPUT = 0x1000;
inline constexpr uint32_t PFLAG_OUTPUT = 0x2000;
inline constexpr uint32_t PFLAG_VOLATILE = 0x4000;
inline constexpr uint32_t PFLAG_NOTIFY = 0x20000;
// Told when a control bound to it is held: companion id | 0x10000 set to 1 at the press and
// to 0 at the release.
inline constexpr uint32_t PFLAG_REPEAT = 0x40000;
inline constexpr uint32_t PFLAG_PRIVATE = 0x80000;
inline constexpr uint32_t PFLAG_COMMAND = 0x100000;

// Text unit of a parameter (bits 24-28 of a ParamType word).
inline constexpr uint32_t ParamUnit(uint32_t unit) { return unit << 24; }
inline constexpr uint32_t UNIT_HEX = 1;
inline constexpr uint32_t UNIT_CHOICES = 7;

// Reserved NodeSet messages.
inline constexpr int NODE_SETTINGS_CHANGED = 8;
inline constexpr int NODE_CRASHED = 9;
inline constexpr int NODE_RELEASE_MEMORY = 10;

// Companion ids of a parameter p.
inline constexpr int PARAM_CHOICES = 0x10000;
inline constexpr int PARAM_PROCESS = 0x20000;

// Value records whose sizes the type table takes from the host.
using SubscriptionFn = int (*)(void* user);
struct Subscription {
    SubscriptionFn Fn;
    void* User;
};
struct ParamRef {
    Node* Target;
    int Id;
};
struct Pin {
    Node* Target;
    int32_t Id;
};
using MetadataReportFn = void (*)(void* user, FourCC tag, int index, const WChar* text);
struct MetadataRecord {
    MetadataReportFn Fn;
    void* User;
    uintptr_t Extra;
};
struct ParamDesc {
    int Id;
    uint32_t Type;
};
struct ChoiceList {
    int ElementSize;
    Array Names;    // terminated texts one after another
    Array Values;   // ElementSize bytes each
};

// Hook signatures of meta entries.
using NodeHookFn = int (*)(Node* node);                          // ONCHANGE, AFTERSET, ACTION, CREATE
using NodeDeleteFn = void (*)(Node* node);                       // DELETE
using NodeIdCheckFn = int (*)(Node* node, int id);               // READONLY, AVAILABLE, ACCESS
using NodeQueryFn = int (*)(Node* node, int id, int kind, uintptr_t* out);
using ClassRegisterCheckFn = int (*)(FourCC id, NodeVtable* vtable, int code, void* unused);
using ClassUnregisterFn = void (*)(FourCC id, NodeVtable* vtable);
using ClassDynFlagsFn = int (*)(Context* ctx, NodeVtable* vtable, int code, int* out);
inline constexpr int DYNFLAGS_FLAGS = 11;
inline constexpr int DYNFLAGS_PRIORITY = 12;

// Meta table writing. Function entries are checked against their hook signature.
#define NM_ENTRY(id, kind, data) NodeMeta{MetaKey(uint32_t(id), uint32_t(kind)), uintptr_t(data)}
#define NM_PTR(id, kind, ptr) NodeMeta{MetaKey(uint32_t(id), uint32_t(kind)), reinterpret_cast<uintptr_t>(ptr)}
#define NM_FN(id, kind, Type, fn) NM_PTR(id, kind, static_cast<Type>(fn))
#define NM_CLASS(fourcc) NM_ENTRY(0, META_CLASS, fourcc)
#define NM_END(parent) NM_ENTRY(0, META_END, parent)
#define NM_END_NEXT(parent) NM_ENTRY(1, META_END, parent)
#define NM_SIZE(bytes) NM_ENTRY(0, META_SIZE, bytes)
#define NM_FLAGS(flags) NM_ENTRY(0, META_FLAGS, flags)
#define NM_PRIORITY(value) NM_ENTRY(0, META_PRIORITY, value)
#define NM_VTABLESIZE(bytes) NM_ENTRY(0, META_VTABLESIZE, bytes)
#define NM_CREATE(fn) NM_FN(0, META_CREATE, NodeHookFn, fn)
#define NM_DELETE(fn) NM_FN(0, META_DELETE, NodeDeleteFn, fn)
#define NM_REGISTERCHECK(fn) NM_FN(0, META_REGISTERCHECK, ClassRegisterCheckFn, fn)
#define NM_UNREGISTER(fn) NM_FN(0, META_UNREGISTER, ClassUnregisterFn, fn)
#define NM_DYNFLAGS(fn) NM_FN(0, META_DYNFLAGS, ClassDynFlagsFn, fn)
#define NM_PARAM(id, type) NM_ENTRY(id, META_PARAM, type)
#define NM_NAME(id, text) NM_PTR(id, META_NAME, text)
#define NM_STRING(number, text) NM_PTR(number, META_STRING, text)
#define NM_STORE(id, type, Struct, field) NM_ENTRY(id, META_STORE + (type), offsetof(Struct, field))
#define NM_STORE_DATA(id, type) NM_ENTRY(id, META_STORE + (type), intptr_t(-1))
#define NM_READONLY(id) NM_ENTRY(id, META_READONLY, 0)
#define NM_READONLY_FN(id, fn) NM_FN(id, META_READONLY, NodeIdCheckFn, fn)
#define NM_ONCHANGE(id, fn) NM_FN(id, META_ONCHANGE, NodeHookFn, fn)
#define NM_AFTERSET(id, fn) NM_FN(id, META_AFTERSET, NodeHookFn, fn)
#define NM_AVAILABLE(id, fn) NM_FN(id, META_AVAILABLE, NodeIdCheckFn, fn)
#define NM_ACCESS(id, fn) NM_FN(id, META_ACCESS, NodeIdCheckFn, fn)
#define NM_GET(id, fn) NM_FN(id, META_GET, NodeGetFn, fn)
#define NM_SET(id, fn) NM_FN(id, META_SET, NodeSetFn, fn)
#define NM_ACTION(id, fn) NM_FN(id, META_ACTION, NodeHookFn, fn)
#define NM_QUERY(id, fn) NM_FN(id, META_QUERY, NodeQueryFn, fn)
#define NM_MIN(id, value) NM_ENTRY(id, META_MIN, intptr_t(value))
#define NM_MAX(id, value) NM_ENTRY(id, META_MAX, intptr_t(value))
#define NM_MASK(id, mask) NM_ENTRY(id, META_MASK, mask)
#define NM_MAXSIZE(id, bytes) NM_ENTRY(id, META_MAXSIZE, bytes)
#define NM_CLASSFILTER(id, fourcc) NM_ENTRY(id, META_CLASSFILTER, fourcc)
#define NM_ENUMCLASS(id, fourcc) NM_ENTRY(id, META_ENUMCLASS, fourcc)
#define NM_ENUMVALUES(id, table) NM_PTR(id, META_ENUMVALUES, table)
#define NM_ENUMSIZE(id, bytes) NM_ENTRY(id, META_ENUMSIZE, bytes)
#define NM_VALUENAMES(id, text) NM_PTR(id, META_VALUENAMES, text)
#define NM_CONST(id, value) NM_ENTRY(id, META_CONST, intptr_t(value))
#define NM_ELEMTYPE(id, type) NM_ENTRY(id, META_ELEMTYPE, type)
#define NM_REPEAT(id, ticks) NM_ENTRY(id, META_REPEAT, ticks)
// A default value of at most one data word, written into the instance at creation.
#define NM_DEFAULT(type, Struct, field, value) \
    NM_ENTRY(offsetof(Struct, field), META_DEFAULT + (type), intptr_t(value))
#define NM_DEFAULT_FN(Struct, field, fn) \
    NM_PTR(offsetof(Struct, field), META_DEFAULT + TYPE_FUNCTION, static_cast<decltype(Struct::field)>(fn))
// A vtable slot replaced at class set-up.
#define NM_SLOT(Vtable, field, fn) \
    NM_PTR(offsetof(Vtable, field), META_SLOT + TYPE_FUNCTION, static_cast<decltype(Vtable::field)>(fn))

inline constexpr FourCC CLASS_NODE = FCC("NODE");
inline constexpr FourCC CLASS_NMOD = FCC("NMOD");

// The root table: NODE and NMOD.
extern const NodeMeta NodeRootTable[];

// Value sizes by type code (36 entries).
extern const uint16_t ParamTypeSizes[TYPE_COUNT];
inline size_t ParamTypeSize(uint32_t typeWord) { return ParamTypeSizes[typeWord & TYPE_MASK]; }

inline Context* NodeGetContext(const Node* node) { return node->Vtable->Ctx; }
inline NodeClass* NodeGetClass(const Node* node) {
    return reinterpret_cast<NodeClass*>(reinterpret_cast<uint8_t*>(node->Vtable) -
                                        offsetof(NodeClass, Vtable));
}
inline FourCC NodeGetClassId(const Node* node) { return node->Vtable->Class; }

inline void NodeEnum(Node* node, Array* ids) { node->Vtable->Enum(node, ids); }
inline int NodeGet(Node* node, int id, void* out, size_t size) {
    return node->Vtable->Get(node, id, out, size);
}
inline int NodeSet(Node* node, int id, const void* value, size_t size) {
    return node->Vtable->Set(node, id, value, size);
}
// An int parameter: the set's result; the get's value, or the fallback when the get fails or
// there is no node.
inline int NodeSetInt(Node* node, int id, int value) {
    return NodeSet(node, id, &value, sizeof(value));
}
inline int NodeGetInt(Node* node, int id, int fallback) {
    int value = 0;
    return node && NodeGet(node, id, &value, sizeof(value)) == 0 ? value : fallback;
}
inline uintptr_t NodeGetMeta(Node* node, int id, int kind) {
    return node->Vtable->GetMeta(node, id, kind);
}

// The vtable of the parent of the class `id` in the node's chain (id must lie in it).
NodeVtable* NodeGetSuper(const Node* node, FourCC id);
int ClassIsA(const NodeClass* cls, FourCC id);
int NodeIsA(const Node* node, FourCC id);
int ClassIdIsA(Context* ctx, FourCC id, FourCC base);
uint8_t NodeGetClassFlags(const Node* node);
Node* NodeGetModule(const Node* node);
void NodeSetClassPriority(Node* node, int priority);

int StubReturnZero();
int StubReturnOne();
intptr_t StubReturnArg(intptr_t x);

// On 32-bit targets the records keep their classic sizes.
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(Node) == 12);
static_assert(sizeof(NodeVtable) == 24);
static_assert(sizeof(NodeData) == 8);
static_assert(sizeof(NodeMeta) == 8);
static_assert(offsetof(NodeClass, Vtable) == 24);
#endif
