// The class registry: turns meta tables into ready classes, finds classes by FourCC and
// by criteria, counts module uses and withdraws classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "runtime/array.h"

// The context's class array grows by this many entries at a time.
inline constexpr size_t CLASS_ARRAY_BLOCK = 128;

void ClassRegisterTable(Node* module, const NodeMeta* table);
NodeClass* ClassRecordAdd(Context* ctx, FourCC id, uint32_t vtableSize, Node* module);
NodeClass* ClassVtableResize(Context* ctx, NodeClass* cls, uint32_t vtableSize);
void ClassInit(Context* ctx, NodeClass* cls);

NodeClass* ClassFind(Context* ctx, FourCC id);
NodeClass* ClassFindInModule(Context* ctx, FourCC id, Node* module);
NodeClass* ClassFindForModule(Context* ctx, FourCC id, Node* module);
Node* ClassGetModule(Context* ctx, FourCC id);

NodeClass* ClassAddRef(Context* ctx, NodeClass* cls);
void ClassRelease(Context* ctx, NodeClass* cls);
size_t ClassInstanceSize(const NodeClass* cls);

void ClassUnregister(Context* ctx, NodeClass* cls);
void ModuleUnregisterClasses(Node* module, FourCC id);

// The data word of meta entry (id, kind) as the chain answers it; 0 when none does.
uintptr_t ClassMetaGet(const NodeClass* cls, int kind, int id, Node* node);

// Class strings (never null; empty when the class has none).
inline constexpr int CLASS_STRING_NAME = 0;
inline constexpr int CLASS_STRING_CONTENTTYPES = 1;
inline constexpr int CLASS_STRING_EXTENSIONS = 2;
inline constexpr int CLASS_STRING_PROBE = 3;
inline constexpr int CLASS_STRING_SCHEMES = 4;
inline constexpr int CLASS_STRING_SECTION = 6;
const WChar* ClassGetString(const NodeClass* cls, int number);
const WChar* NodeGetClassString(Node* node, int number);
const WChar* ClassIdGetString(FourCC id, int number);

// Lookup by base class and criteria (empty strings count as absent). Without an out
// Array the best id (0 when none); with one, every match in priority order and 0.
FourCC ClassFindMatch(Node* contextNode, Array* out, FourCC base, const WChar* contentType,
                      const WChar* scheme, const WChar* url, const uint8_t* probe,
                      size_t probeLength);
FourCC ClassListDerived(Node* contextNode, Array* out, FourCC base);

// The class ids of a lookup's out Array, freed on every way out.
struct ClassIdList {
    Array Ids{};
    ClassIdList() = default;
    ClassIdList(const ClassIdList&) = delete;
    ClassIdList& operator=(const ClassIdList&) = delete;
    ~ClassIdList() { ArrayFree(&Ids); }
    size_t Count() const { return ArrayCount<FourCC>(&Ids); }
    FourCC At(size_t i) const { return ArrayBegin<FourCC>(&Ids)[i]; }
};

// The module whose image holds a code address: its name and the offset; 1 when found.
int ModuleFindAddress(const void* address, WChar* name, size_t capacity, uintptr_t* offset);

// Sort callbacks over NodeClass pointers (ArrayCompareFn form).
int ClassRecordCompare(void* unused, const void* element, const void* key);
int ClassKeyCompare(void* unused, const void* element, const void* key);   // key: a FourCC
int ClassPriorityCompare(void* unused, const void* element, const void* key);
