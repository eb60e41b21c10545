// The class registry: records, readiness, lookup, module use counts and withdrawal.
#include "framework/class_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/context.h"
#include "framework/meta_table_check.h"
#include "framework/node_lifecycle.h"
#include "runtime/lang_text.h"
#include "runtime/probe.h"
#include "runtime/url.h"

namespace {

// Keeps one variable-sized record per FourCC and module in a sorted array and turns meta tables
// into vtables that nodes can use. ClassRegisterTable adds or refills a record, then ClassInit
// copies the parent's finished vtable, applies the class's own entries and goes on to waiting
// children, so a child may be registered before its parent. Unregistering destroys instances and
// sends the class back to waiting; withdrawal also drops its table but leaves the record in the
// array. Lookups share a one-entry cache that is read without the registry lock, so code that
// moves or withdraws records has to clear it.
size_t RecordBytes(uint32_t vtableSize) { return offsetof(NodeClass, Vtable) + vtableSize; }

NodeClass** Records(Context* ctx) { return ArrayBegin<NodeClass*>(&ctx->Classes); }
size_t RecordCount(Context* ctx) { return ArrayCount<NodeClass*>(&ctx->Classes); }

FourCC RecordId(const NodeClass* cls) { return cls->Vtable.Class; }

// Index of the first record whose FourCC is not below id.
size_t LowerBound(Context* ctx, FourCC id) {
    // Binary search on the FourCC alone, so of several modules' records with one id it gives the
    // first. With ids 10, 20, 20, 30 and id 20, hi goes 4, 2, 1, then lo becomes 1 and the result
    // is 1.
    size_t lo = 0, hi = RecordCount(ctx);
    NodeClass** recs = Records(ctx);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (ClassKeyCompare(nullptr, &recs[mid], &id) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void ClearCache(Context* ctx) { ctx->LookupCache.store(nullptr, std::memory_order_release); }

// Writes a slot or default value: the type's size zeroed, then at most one data word.
void WriteTypedValue(uint8_t* dst, int type, uintptr_t data) {
    size_t size = ParamTypeSize(uint32_t(type));
    memset(dst, 0, size);
    // On a little-endian target the low bytes are kept: data 0x12345 for a two-byte type stores
    // 0x2345. A type wider than the data word keeps zeros in its remaining bytes.
    memcpy(dst, &data, size < sizeof(data) ? size : sizeof(data));
}

// The hook answers nonzero when it has set out; a zero answer leaves the field as earlier entries
// made it.
void RunDynFlags(Context* ctx, NodeClass* cls, ClassDynFlagsFn fn) {
    int out = 0;
    if (fn(ctx, &cls->Vtable, DYNFLAGS_FLAGS, &out))
        cls->Flags = uint8_t(out);
    // Reset so that the flags answer can't be taken for a priority.
    out = 0;
    // Priorities are stored with 1000 added, so that 990 means -10 and 1005 means 5. META_PRIORITY
    // entries use the same bias.
    if (fn(ctx, &cls->Vtable, DYNFLAGS_PRIORITY, &out))
        cls->Priority = int16_t(out - 1000);
}

// Applies the class's own entries to a fresh copy of its parent's vtable.
void ApplyOwnEntries(Context* ctx, NodeClass* cls) {
    for (const NodeMeta* e = cls->Meta; MetaKind(e->Key) != META_END; ++e) {
        int kind = MetaKind(e->Key);
        if (MetaKindGroup(kind) == META_SLOT) {
            // A slot entry's id is the byte offset of the slot within the vtable.
            size_t offset = size_t(MetaId(e->Key));
            // The whole value must fit: in a 64-byte vtable an 8-byte slot at offset 56 is
            // written, while one at 60 would end at 68 and is skipped.
            if (offset + ParamTypeSize(uint32_t(MetaKindType(kind))) <= cls->VtableSize)
                WriteTypedValue(reinterpret_cast<uint8_t*>(&cls->Vtable) + offset,
                                MetaKindType(kind), e->Data);
            continue;
        }
        switch (kind) {
        case META_FLAGS:
            cls->Flags = uint8_t(e->Data);
            break;
        case META_PRIORITY:
            cls->Priority = int16_t(intptr_t(e->Data) - 1000);
            break;
        case META_REGISTERCHECK:
            // A nonzero answer vetoes the class. The loop still runs through the remaining
            // entries; ClassInit looks at State afterwards, before it creates a singleton or
            // readies children.
            if (reinterpret_cast<ClassRegisterCheckFn>(e->Data)(RecordId(cls), &cls->Vtable, 5,
                                                                nullptr)) {
                ClearCache(ctx);
                cls->State = CLASS_DISABLED;
            }
            break;
        case META_DYNFLAGS:
            RunDynFlags(ctx, cls, reinterpret_cast<ClassDynFlagsFn>(e->Data));
            break;
        default:
            break;
        }
    }
}

void RunUnregisterHooks(NodeClass* cls) {
    for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e)
        if (MetaKind(e->Key) == META_UNREGISTER)
            reinterpret_cast<ClassUnregisterFn>(e->Data)(RecordId(cls), &cls->Vtable);
}

// An id of 0 matches all classes of the module, and singletonsOnly ignores the id. Records are
// never removed here, so the index stays valid while classes are unregistered.
void WithdrawIf(Context* ctx, Node* module, FourCC id, bool singletonsOnly) {
    for (size_t i = 0; i < RecordCount(ctx); ++i) {
        NodeClass* cls = Records(ctx)[i];
        if (!cls->Meta || cls->Module != module)
            continue;
        if (singletonsOnly ? !(cls->Flags & CFLAG_SINGLETON) : (id && RecordId(cls) != id))
            continue;
        if (cls->State == CLASS_READY)
            ClassUnregister(ctx, cls);
        // A null Meta marks the record as free for ClassRecordAdd to refill, and keeps ClassInit
        // from readying it. The record itself stays because children may still point to it as
        // their parent.
        cls->Meta = nullptr;
    }
}

}  // namespace

int ClassRecordCompare(void*, const void* element, const void* key) {
    const NodeClass* a = *static_cast<NodeClass* const*>(element);
    const NodeClass* b = *static_cast<NodeClass* const*>(key);
    if (RecordId(a) != RecordId(b))
        return RecordId(a) < RecordId(b) ? -1 : 1;
    // Compared as integers because ordering pointers to unrelated objects is unspecified in C++.
    uintptr_t ma = reinterpret_cast<uintptr_t>(a->Module), mb = reinterpret_cast<uintptr_t>(b->Module);
    return ma < mb ? -1 : ma > mb ? 1 : 0;
}

int ClassKeyCompare(void*, const void* element, const void* key) {
    FourCC a = RecordId(*static_cast<NodeClass* const*>(element));
    FourCC b = *static_cast<const FourCC*>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Higher priorities sort first; equal ones fall back to FourCC and module, so the order does not
// depend on the sort being stable.
int ClassPriorityCompare(void*, const void* element, const void* key) {
    const NodeClass* a = *static_cast<NodeClass* const*>(element);
    const NodeClass* b = *static_cast<NodeClass* const*>(key);
    if (a->Priority != b->Priority)
        return a->Priority > b->Priority ? -1 : 1;
    return ClassRecordCompare(nullptr, element, key);
}

void ClassRegisterTable(Node* module, const NodeMeta* table) {
    Context* ctx = NodeGetContext(module);
    if (MetaTableCheckEnabled()) {
        int bad = MetaTableCheck(ctx, table);
        if (bad >= 0) {
            fprintf(stderr, "meta table %p: entry %d breaks the order rules\n",
                    static_cast<const void*>(table), bad);
            abort();
        }
    }
    LockEnter(ctx->RegistryLock);
    const NodeMeta* e = table;
    // Each class is a run from its META_CLASS entry, whose data is the FourCC, to a META_END
    // entry, whose data is the parent's FourCC.
    while (MetaKind(e->Key) == META_CLASS) {
        FourCC id = FourCC(e->Data);
        const NodeMeta* end = e + 1;
        uint32_t vtableSize = sizeof(NodeVtable);
        // The size is needed before the record is allocated, so the run is scanned ahead. Sizes
        // below the base vtable are ignored.
        for (; MetaKind(end->Key) != META_END; ++end)
            if (MetaKind(end->Key) == META_VTABLESIZE && end->Data >= sizeof(NodeVtable))
                vtableSize = uint32_t(end->Data);
        FourCC parentId = FourCC(end->Data);
        NodeClass* parent = ClassFindForModule(ctx, parentId, module);
        // Without a size of its own the class takes its parent's. If the parent is not registered
        // yet, the base size stays and ClassInit widens the record later.
        if (vtableSize == sizeof(NodeVtable) && parent)
            vtableSize = parent->VtableSize;
        NodeClass* cls = ClassRecordAdd(ctx, id, vtableSize, module);
        // Null means the module already has this class registered, or memory ran out; the rest of
        // the table is still processed.
        if (cls) {
            cls->Meta = e + 1;
            cls->ParentId = parentId;
            cls->Parent = parent;
            ClassInit(ctx, cls);
        }
        // The id of the end entry tells whether another class follows: 0 closes the table.
        if (MetaId(end->Key) == 0)
            break;
        e = end + 1;
    }
    LockLeave(ctx->RegistryLock);
}

NodeClass* ClassRecordAdd(Context* ctx, FourCC id, uint32_t vtableSize, Node* module) {
    ClearCache(ctx);
    NodeClass* cls = nullptr;
    for (size_t i = 0; i < RecordCount(ctx) && !cls; ++i)
        if (RecordId(Records(ctx)[i]) == id && Records(ctx)[i]->Module == module)
            cls = Records(ctx)[i];
    if (cls) {
        // A record that still has its table is a live registration, and a second one is refused.
        if (cls->Meta)
            return nullptr;
        if (cls->VtableSize != vtableSize && !(cls = ClassVtableResize(ctx, cls, vtableSize)))
            return nullptr;
    } else {
        size_t bytes = RecordBytes(vtableSize);
        cls = static_cast<NodeClass*>(SmallHeapAlloc(&ctx->Pool, bytes));
        if (!cls)
            return nullptr;
        // ClassInit relies on this: the zeroed State is what it sees as waiting.
        memset(cls, 0, bytes);
        cls->VtableSize = vtableSize;
        cls->Vtable.Ctx = ctx;
        cls->Vtable.Class = id;
        cls->Module = module;
        // LowerBound stops at the first record of this id; the loop then steps past modules with
        // lower addresses, which keeps the array in ClassRecordCompare order.
        size_t pos = LowerBound(ctx, id);
        while (pos < RecordCount(ctx) && ClassRecordCompare(nullptr, &Records(ctx)[pos], &cls) < 0)
            ++pos;
        if (!ArrayInsert(&ctx->Classes, pos * sizeof(NodeClass*), &cls, sizeof(cls),
                         CLASS_ARRAY_BLOCK)) {
            SmallHeapFree(&ctx->Pool, cls, bytes);
            return nullptr;
        }
        // Children registered before their parent wait for it.
        for (size_t i = 0; i < RecordCount(ctx); ++i) {
            NodeClass* child = Records(ctx)[i];
            if (child == cls || child->ParentId != id)
                continue;
            if (!child->Parent || child->Parent->State < 0 || child->Parent->Module == module)
                child->Parent = cls;
        }
    }
    // A refilled record may have been disabled under its former table and gets a new try.
    if (cls->State < 0)
        cls->State = CLASS_WAITING;
    // Neither value is inherited from the parent, so a table without such entries must find them
    // at zero, not at what a former registration left.
    cls->Priority = 0;
    cls->Flags = 0;
    return cls;
}

// Moves the record to a block of the new size and relinks the array and the children. On success
// the old pointer is dead and callers must go on with the returned one; on failure the old record
// is untouched.
NodeClass* ClassVtableResize(Context* ctx, NodeClass* cls, uint32_t vtableSize) {
    size_t bytes = RecordBytes(vtableSize);
    NodeClass* moved = static_cast<NodeClass*>(SmallHeapAlloc(&ctx->Pool, bytes));
    if (!moved)
        return nullptr;
    memset(moved, 0, bytes);
    memcpy(moved, cls, RecordBytes(vtableSize < cls->VtableSize ? vtableSize : cls->VtableSize));
    // Set after the copy, which brought the old size along.
    moved->VtableSize = vtableSize;
    // The cache may hold the address that is about to be freed.
    ClearCache(ctx);
    for (size_t i = 0; i < RecordCount(ctx); ++i) {
        NodeClass*& rec = Records(ctx)[i];
        if (rec == cls)
            rec = moved;
        else if (rec->Parent == cls)
            rec->Parent = moved;
    }
    SmallHeapFree(&ctx->Pool, cls, RecordBytes(cls->VtableSize));
    return moved;
}

// Does nothing unless the class is waiting, has a table and its parent, if it names one, is ready.
// It can therefore be called for any record, and a class whose parent is late is picked up by the
// loop at the end of the parent's own call.
void ClassInit(Context* ctx, NodeClass* cls) {
    if (cls->State != CLASS_WAITING || !cls->Meta)
        return;
    NodeClass* parent = cls->Parent;
    if (cls->ParentId && !(parent && parent->State == CLASS_READY))
        return;
    if (cls->ParentId) {
        if (cls->VtableSize == sizeof(NodeVtable) && parent->VtableSize > cls->VtableSize &&
            !(cls = ClassVtableResize(ctx, cls, parent->VtableSize)))
            return;
        // The copy below overwrites the class's FourCC with the parent's, so it is kept and put
        // back.
        FourCC id = RecordId(cls);
        memcpy(&cls->Vtable, &parent->Vtable,
               cls->VtableSize < parent->VtableSize ? cls->VtableSize : parent->VtableSize);
        cls->Vtable.Class = id;
    }
    // Must come before the own entries: a register check among them may disable the class, and
    // setting the state later would undo that.
    cls->State = CLASS_READY;
    ApplyOwnEntries(ctx, cls);
    // A singleton gets its node at once, unless the caller provides the memory. If creation fails
    // the class is of no use and is disabled.
    if (cls->State == CLASS_READY && (cls->Flags & CFLAG_SINGLETON) &&
        !(cls->Flags & CFLAG_CALLERMEMORY) && !NodeCreateOfClass(ctx, cls)) {
        ClearCache(ctx);
        cls->State = CLASS_DISABLED;
        ClassUnregister(ctx, cls);
    }
    if (cls->State != CLASS_READY)
        return;
    // Children that are already ready or have no table return at once from the call.
    for (size_t i = 0; i < RecordCount(ctx); ++i)
        if (Records(ctx)[i]->Parent == cls)
            ClassInit(ctx, Records(ctx)[i]);
}

NodeClass* ClassFind(Context* ctx, FourCC id) {
    // The fast path takes no lock; the acquire pairs with the release stores so that the record's
    // contents are seen with the pointer.
    NodeClass* hit = ctx->LookupCache.load(std::memory_order_acquire);
    if (hit && RecordId(hit) == id)
        return hit;
    NodeClass* found = nullptr;
    LockEnter(ctx->RegistryLock);
    size_t n = RecordCount(ctx);
    size_t i = LowerBound(ctx, id);
    if (i < n && RecordId(Records(ctx)[i]) == id) {
        // The first record that is not disabled wins, even if it is still waiting, so callers that
        // need a ready class must check State.
        for (; i < n && RecordId(Records(ctx)[i]) == id && !found; ++i)
            if (Records(ctx)[i]->State >= 0)
                found = Records(ctx)[i];
        ctx->LookupCache.store(found, std::memory_order_release);
    }
    LockLeave(ctx->RegistryLock);
    return found;
}

NodeClass* ClassFindInModule(Context* ctx, FourCC id, Node* module) {
    LockHolder hold(ctx->RegistryLock);
    for (size_t i = 0; i < RecordCount(ctx); ++i) {
        NodeClass* cls = Records(ctx)[i];
        if (RecordId(cls) == id && cls->Module == module && cls->State >= 0)
            return cls;
    }
    return nullptr;
}

NodeClass* ClassFindForModule(Context* ctx, FourCC id, Node* module) {
    if (!id)
        return nullptr;
    // The recursive lock spans both lookups, so no other thread can change the registry between
    // them.
    LockEnter(ctx->RegistryLock);
    NodeClass* cls = ClassFindInModule(ctx, id, module);
    if (!cls)
        cls = ClassFind(ctx, id);
    LockLeave(ctx->RegistryLock);
    return cls;
}

Node* ClassGetModule(Context* ctx, FourCC id) {
    NodeClass* cls = id ? ClassFind(ctx, id) : nullptr;
    return cls ? cls->Module : ContextNode(ctx);
}

// Counts one use on the module of each class up the parent chain: three classes in one module
// raise its Refs by 3. Returns the ready record, or null with all counts restored.
NodeClass* ClassAddRef(Context* ctx, NodeClass* cls) {
    NodeClass* result = cls;
    if (!cls->Parent) {
        if (cls->ParentId)
            return nullptr;
    } else {
        // The parent chain is counted first; if it fails it has already undone its own counts and
        // nothing is left to release here.
        if (!ClassAddRef(ctx, cls->Parent))
            return nullptr;
        if (cls->State <= 0)
            result = ClassFindInModule(ctx, RecordId(cls), cls->Module);
    }
    cls->Module->Refs++;
    if (!result || result->State != CLASS_READY) {
        // Releases the ancestors' counts as well, since ClassRelease walks the same chain.
        ClassRelease(ctx, cls);
        return nullptr;
    }
    return result;
}

void ClassRelease(Context*, NodeClass* cls) {
    for (; cls; cls = cls->Parent)
        cls->Module->Refs--;
}

// The nearest class with a size entry decides, and the walk ends at NMOD, whose size is fixed. The
// result is 0 when the chain has none.
size_t ClassInstanceSize(const NodeClass* cls) {
    for (; cls; cls = cls->Parent) {
        if (RecordId(cls) == CLASS_NMOD)
            return sizeof(ModuleNode);
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e)
            if (MetaKind(e->Key) == META_SIZE)
                return size_t(e->Data);
    }
    return 0;
}

void ClassUnregister(Context* ctx, NodeClass* cls) {
    if (ClassIsA(cls, CLASS_NMOD))
        return;
    LockEnter(ctx->RegistryLock);
    // Derived classes go first, so their instances are destroyed while this class is still in
    // place.
    for (size_t i = 0; i < RecordCount(ctx); ++i) {
        NodeClass* child = Records(ctx)[i];
        if (child->Parent == cls && child->State == CLASS_READY)
            ClassUnregister(ctx, child);
    }
    Array* list = &ctx->Instances;
    for (size_t i = 0; i < ArrayCount<Node*>(list); ++i) {
        Node* node = ArrayBegin<Node*>(list)[i];
        // Compares the node's exact class; instances of derived classes were handled by the
        // recursion above.
        if (node && node->Vtable && node->Vtable->Class == RecordId(cls))
            NodeDestroy(ctx, i);
    }
    RunUnregisterHooks(cls);
    // The table is still attached, so ClassInit can ready the class again. A disabled class stays
    // disabled.
    if (cls->State > 0)
        cls->State = CLASS_WAITING;
    LockLeave(ctx->RegistryLock);
}

void ModuleUnregisterClasses(Node* module, FourCC id) {
    Context* ctx = NodeGetContext(module);
    LockEnter(ctx->RegistryLock);
    ClearCache(ctx);
    if (!id)
        WithdrawIf(ctx, module, 0, true);
    WithdrawIf(ctx, module, id, false);
    // Unregister hooks and node destruction may look classes up and fill the cache again, hence
    // the second clearing.
    ClearCache(ctx);
    LockLeave(ctx->RegistryLock);
}

uintptr_t ClassMetaGet(const NodeClass* cls, int kind, int id, Node* node) {
    const NodeClass* own = cls;
    for (; cls; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            if (MetaId(e->Key) != id)
                continue;
            int entryKind = MetaKind(e->Key);
            // A stored 0 ends the search too, and the caller can't tell it from no answer.
            if (entryKind == kind)
                return e->Data;
            uintptr_t out = 0;
            // Queries are asked in table order, so one placed before a plain entry of the same id
            // can answer first.
            if (entryKind == META_QUERY && reinterpret_cast<NodeQueryFn>(e->Data)(node, id, kind, &out))
                return out;
        }
        if (kind == META_STRING && cls == own)
            break;
    }
    if (kind != META_STRING || !own)
        return 0;
    // Strings never come from a parent's entries: only its queries, then the class's own texts.
    for (cls = own->Parent; cls; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            uintptr_t out = 0;
            if (MetaId(e->Key) == id && MetaKind(e->Key) == META_QUERY &&
                reinterpret_cast<NodeQueryFn>(e->Data)(node, id, kind, &out))
                return out;
        }
    }
    return reinterpret_cast<uintptr_t>(LangGetText(RecordId(own), id));
}

const WChar* ClassGetString(const NodeClass* cls, int number) {
    // No node is passed, so a query entry reached this way must cope with a null node.
    const WChar* text = cls ? reinterpret_cast<const WChar*>(ClassMetaGet(cls, META_STRING, number, nullptr))
                            : nullptr;
    return text ? text : u"";
}

const WChar* NodeGetClassString(Node* node, int number) {
    auto text = reinterpret_cast<const WChar*>(
        ClassMetaGet(NodeGetClass(node), META_STRING, number, node));
    return text ? text : u"";
}

const WChar* ClassIdGetString(FourCC id, int number) {
    Context* ctx = ContextGetGlobal();
    return ClassGetString(ctx ? ClassFind(ctx, id) : nullptr, number);
}

namespace {

bool Given(const WChar* text) { return text && *text; }

bool MatchesCriteria(const NodeClass* cls, const WChar* contentType, const WChar* scheme,
                     const WChar* url, const uint8_t* probe, size_t probeLength) {
    // Once a content type, URL or probe is given, one hit of any kind is enough. For scheme "http"
    // and a URL ending in .mp3, a class that lists http matches even without the mp3 extension.
    if (Given(contentType) || Given(url) || probe) {
        return (Given(scheme) && StrListFind(scheme, ClassGetString(cls, CLASS_STRING_SCHEMES)) >= 0) ||
               (Given(contentType) &&
                StrListFind(contentType, ClassGetString(cls, CLASS_STRING_CONTENTTYPES)) >= 0) ||
               (Given(url) && UrlMatchExtension(url, ClassGetString(cls, CLASS_STRING_EXTENSIONS))) ||
               (probe && ProbeMatch(probe, probeLength, ClassGetString(cls, CLASS_STRING_PROBE)));
    }
    // A scheme on its own must match; with no criteria at all the class is accepted, which
    // ClassListDerived builds on.
    return !Given(scheme) || StrListFind(scheme, ClassGetString(cls, CLASS_STRING_SCHEMES)) >= 0;
}

}  // namespace

FourCC ClassFindMatch(Node* contextNode, Array* out, FourCC base, const WChar* contentType,
                      const WChar* scheme, const WChar* url, const uint8_t* probe,
                      size_t probeLength) {
    Context* ctx = NodeGetContext(contextNode);
    FourCC best = 0;
    int bestPriority = 0;
    Array matches{};
    LockEnter(ctx->RegistryLock);
    for (size_t i = 0; i < RecordCount(ctx); ++i) {
        NodeClass* cls = Records(ctx)[i];
        if (cls->State < 0 || (cls->Flags & CFLAG_ABSTRACT) || !ClassIsA(cls, base))
            continue;
        if (!MatchesCriteria(cls, contentType, scheme, url, probe, probeLength))
            continue;
        if (out) {
            // Records are collected rather than ids because the sort needs their priorities.
            ArrayAppend(&matches, &cls, sizeof(cls), 0);
        } else if (!best || cls->Priority > bestPriority) {
            // The test on best lets a first match with a negative priority in, though bestPriority
            // starts at 0. On a tie the earlier record stays, which is the lower FourCC, as in the
            // sorted list.
            best = RecordId(cls);
            bestPriority = cls->Priority;
        }
    }
    if (out) {
        ArraySort(&matches, -1, sizeof(NodeClass*), ClassPriorityCompare, nullptr, 0);
        ArrayClear(out);
        size_t n = ArrayCount<NodeClass*>(&matches);
        for (size_t i = 0; i < n; ++i) {
            // An id registered by two modules can appear twice in the list.
            FourCC id = RecordId(ArrayBegin<NodeClass*>(&matches)[i]);
            ArrayAppend(out, &id, sizeof(id), 64);
        }
        ArrayFree(&matches);
    }
    LockLeave(ctx->RegistryLock);
    return out ? 0 : best;
}

FourCC ClassListDerived(Node* contextNode, Array* out, FourCC base) {
    return ClassFindMatch(contextNode, out, base, nullptr, nullptr, nullptr, nullptr, 0);
}
