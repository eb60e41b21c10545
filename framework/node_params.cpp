// The base parameter operations of NODE, driven by the meta tables of the class chain.
#include "framework/node_params.h"

#include <cstring>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/expr_binding.h"
#include "runtime/errors.h"
#include "runtime/fraction.h"
#include "runtime/packet_format.h"

namespace {

constexpr size_t ENUM_BLOCK = 256;

// Counts the terminator, so "ab" is 3 units or 6 bytes. The text must not be null; ParamValueSize
// filters that out first.
size_t TextBytes(const WChar* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return (n + 1) * sizeof(WChar);
}

// A null text equals an empty one. The loop stops at the first difference or at the end of `a`, so
// the last comparison also tells "ab" from "abc".
int TextEqual(const WChar* a, const WChar* b) {
    if (!a)
        a = u"";
    if (!b)
        b = u"";
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Copies at most capacity - 1 characters of a text of at most `limit` units, terminated.
void CopyBounded(WChar* dst, size_t capacity, const WChar* src, size_t limit) {
    // With no capacity there is not even room for the terminator written at the end.
    if (!capacity)
        return;
    size_t n = 0;
    // Both bounds are tested before src[n] is read, so a source without a terminator is fine as
    // long as `limit` is right. Capacity 4 turns "hello" into "hel"; a null source gives an empty
    // text.
    for (; src && n + 1 < capacity && n < limit && src[n]; ++n)
        dst[n] = src[n];
    dst[n] = 0;
}

// The copy through memcpy allows an unaligned value, and null reads as 0.
int ReadInt(const void* value) {
    int v = 0;
    if (value)
        memcpy(&v, value, sizeof(v));
    return v;
}

bool SameEntry(const NodeMeta* e, int id, int kind) {
    return MetaId(e->Key) == id && MetaKind(e->Key) == kind;
}

// Copies a stored value out by type; strings are bounded by the buffer and by `limit` units.
int CopyValue(int type, const uint8_t* src, size_t limit, size_t expected, uint32_t mask,
              void* out, size_t size, int result) {
    if (type == TYPE_STRING) {
        CopyBounded(static_cast<WChar*>(out), size / sizeof(WChar),
                    reinterpret_cast<const WChar*>(src), limit);
    } else if (type == TYPE_BIT) {
        // A bit is handed out as a whole int of 0 or 1, never as the masked word: word 6 with mask
        // 4 gives 1.
        if (size != sizeof(int))
            return ERR_INVALIDDATA;
        int bit = (ReadInt(src) & int(mask)) != 0;
        memcpy(out, &bit, sizeof(bit));
    } else {
        if (size != expected)
            return ERR_INVALIDDATA;
        memcpy(out, src, expected);
    }
    // `result` comes from the caller, so a copied value can still be reported with an error such
    // as ERR_NOTSUPPORTED.
    return result;
}

int GetStored(Node* node, int id, int kind, intptr_t offset, void* out, size_t size, int result) {
    int type = MetaKindType(kind);
    size_t expected = NodeParamSize(node, id, uint32_t(type));
    // The mask lives in its own meta entry and is fetched before the data lock is taken further
    // down.
    uint32_t mask = type == TYPE_BIT ? uint32_t(NodeGetMeta(node, id, META_MASK)) : 0;
    // An offset of zero or more is a field inside the node, read without the data lock; a negative
    // one means the value is in the node's data list.
    if (offset >= 0)
        return CopyValue(type, reinterpret_cast<const uint8_t*>(node) + offset,
                         expected / sizeof(WChar), expected, mask, out, size, result);
    // Held only while the entry is found and copied: no call out happens under it.
    Context* ctx = NodeGetContext(node);
    uint32_t key = uint32_t(id) << 8 | uint32_t(type);
    LockHolder hold(ctx->DataLock);
    NodeData* entry = node->Data;
    while (entry && entry->Key != key)
        entry = entry->Next;
    if (!entry) {
        // A value without an entry reads as zeros. The whole buffer is cleared and its size is not
        // checked against the type, unlike in CopyValue.
        memset(out, 0, size);
        return result;
    }
    // No unit limit is given here, so a string copy ends at the stored terminator or the end of
    // the buffer.
    return CopyValue(type, NodeDataValue(entry), SIZE_MAX, expected, mask, out, size, result);
}

// The marker counts only when it directly follows the store entry in the table. Without Data the
// parameter is read-only for every node of the class; with a check function the answer can differ
// per node and per call.
bool IsReadOnly(Node* node, const NodeMeta* next, int id) {
    if (!SameEntry(next, id, META_READONLY))
        return false;
    return !next->Data || reinterpret_cast<NodeIdCheckFn>(next->Data)(node, id) != 0;
}

// The list keeps its own deep copy of a format, freed when the entry goes.
int SetFormatInDataList(Node* node, int id, const void* value) {
    PacketFormat copy;
    memset(&copy, 0, sizeof(copy));
    PacketFormatCopy(&copy, static_cast<const PacketFormat*>(value));
    // On success the entry takes over whatever the copy owns, so the copy must not be cleared
    // here.
    if (NodeDataSet(node, id, TYPE_PACKETFORMAT, &copy))
        return 0;
    // A null answer for an all-zero format is not a failure. This has to be decided before
    // PacketFormatClear touches the copy.
    const PacketFormat none{};
    const bool empty = memcmp(&copy, &none, sizeof(copy)) == 0;
    PacketFormatClear(&copy);
    return empty ? 0 : -2;
}

// Both setters return 1 for an unchanged value (with compare), else 0 or an error.
int SetInDataList(Node* node, int id, int type, const void* value, size_t size, bool compare) {
    // A text is measured up to its terminator and not held against `size`. For other types the
    // buffer may be larger than the value but not smaller, while SetInObject wants an exact match.
    // Null measures 0 and passes.
    size_t real = ParamValueSize(node, id, type, value);
    if (!ParamTypeIsText(type) && real > size)
        return ERR_INVALIDDATA;
    if (compare) {
        size_t expected = ParamTypeIsText(type) ? ParamTypeSizes[TYPE_STRING]
                                                : NodeParamSize(node, id, uint32_t(type));
        // The current value is compared in this stack buffer. A type larger than 1024 bytes skips
        // the comparison and is stored as changed, so its hook runs even for an equal value.
        uint8_t current[1024];
        if (expected <= sizeof(current) && NodeDataGet(node, id, type, current, expected) == 0 &&
            ParamValueEqual(type, current, value, expected))
            return 1;
    }
    if (type == TYPE_PACKETFORMAT)
        return SetFormatInDataList(node, id, value);
    // NodeDataSet may answer null for a zero value or an empty text without having failed, so only
    // a null answer for something else is reported as out of memory.
    bool zero = ParamValueEqual(type, nullptr, value, real);
    return NodeDataSet(node, id, type, value) || zero ? 0 : ERR_OUTOFMEMORY;
}

int SetInObject(Node* node, int id, int type, intptr_t offset, const void* value, size_t size,
                bool compare) {
    size_t expected = NodeParamSize(node, id, uint32_t(type));
    // Null is accepted with any size and means "reset to zero". Texts are exempt because
    // CopyBounded truncates them.
    if (value && !ParamTypeIsText(type) && size != expected)
        return ERR_INVALIDDATA;
    uint8_t* dst = reinterpret_cast<uint8_t*>(node) + offset;
    if (type == TYPE_BIT) {
        uint32_t mask = uint32_t(NodeGetMeta(node, id, META_MASK));
        uint32_t word;
        // Other flags may share this word, so it is read, changed under the mask and written back.
        // Word 5 with mask 2 becomes 7 when switched on and stays 5 when switched off.
        memcpy(&word, dst, sizeof(word));
        bool on = ReadInt(value) != 0;
        if (compare && ((word & mask) != 0) == on)
            return 1;
        word = on ? word | mask : word & ~mask;
        memcpy(dst, &word, sizeof(word));
        return 0;
    }
    if (compare && ParamValueEqual(type, dst, value, expected))
        return 1;
    switch (type) {
    case TYPE_STRING:
    case TYPE_RAWTEXT:
    case TYPE_NODETEXT:
        // Text that is too long is cut without an error: a 520-byte field keeps 259 characters and
        // the terminator. Null leaves an empty text.
        CopyBounded(reinterpret_cast<WChar*>(dst), expected / sizeof(WChar),
                    static_cast<const WChar*>(value), value ? size / sizeof(WChar) : 0);
        return 0;
    case TYPE_PACKETFORMAT: {
        int r = PacketFormatCopy(reinterpret_cast<PacketFormat*>(dst),
                                 static_cast<const PacketFormat*>(value));
        // Positive results are folded to 0, because NodeSetParam takes 1 as "unchanged" and would
        // skip the hook.
        return r < 0 ? r : 0;
    }
    case TYPE_ARRAY:
        if (!value) {
            ArrayClear(reinterpret_cast<Array*>(dst));
            return 0;
        }
        return ArrayCopy(reinterpret_cast<Array*>(dst), static_cast<const Array*>(value)) ? 0 : ERR_OUTOFMEMORY;
    default:
        if (value)
            memcpy(dst, value, expected);
        else
            memset(dst, 0, expected);
        return 0;
    }
}

// The parent is collected first, so ids run from the root class down to the node's own. Duplicates
// are not filtered: an id declared again by a derived class appears twice.
void CollectLevel(const NodeClass* cls, Array* ids) {
    if (!cls)
        return;
    CollectLevel(cls->Parent, ids);
    for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
        if (MetaKind(e->Key) == META_PARAM) {
            int id = MetaId(e->Key);
            ArrayAppend(ids, &id, sizeof(id), ENUM_BLOCK);
        }
    }
}

}  // namespace

// Appends to what `ids` already holds, whereas NodeEnumParams clears the list first.
void NodeEnumCollect(const NodeClass* cls, Array* ids) { CollectLevel(cls, ids); }

void NodeEnumParams(Node* node, Array* ids) {
    ArrayClear(ids);
    NodeEnumCollect(NodeGetClass(node), ids);
}

uintptr_t NodeMetaLookup(Node* node, int id, int kind) {
    return ClassMetaGet(NodeGetClass(node), kind, id, node);
}

// Walks from the node's own class to the root, each table in order, and the first getter or store
// entry for the id ends the search. Availability and access entries therefore only work when they
// come before it, in the same table or in a more derived class.
int NodeGetParam(Node* node, int id, void* out, size_t size) {
    int result = 0;
    for (const NodeClass* cls = NodeGetClass(node); cls; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            if (MetaId(e->Key) != id)
                continue;
            int kind = MetaKind(e->Key);
            if (kind == META_AVAILABLE) {
                // An unavailable parameter does not stop the search: a store entry still copies
                // the value out, but the call answers ERR_NOTSUPPORTED. A failed access check
                // below ends the call with `out` untouched.
                if (!reinterpret_cast<NodeIdCheckFn>(e->Data)(node, id))
                    result = ERR_NOTSUPPORTED;
            } else if (kind == META_ACCESS) {
                if (!reinterpret_cast<NodeIdCheckFn>(e->Data)(node, id))
                    return ERR_INVALIDDATA;
            } else if (kind == META_GET) {
                // The getter's own result replaces an earlier ERR_NOTSUPPORTED.
                return reinterpret_cast<NodeGetFn>(e->Data)(node, id, out, size);
            } else if (MetaKindGroup(kind) == META_STORE) {
                return GetStored(node, id, kind, intptr_t(e->Data), out, size, result);
            }
        }
    }
    return ERR_INVALIDPARAM;
}

// Searches like NodeGetParam, but the first setter or writable store entry decides. Availability
// and access entries are not consulted here.
int NodeSetParam(Node* node, int id, const void* value, size_t size) {
    int result = ERR_INVALIDPARAM;
    for (const NodeClass* cls = NodeGetClass(node); cls; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            if (MetaId(e->Key) != id)
                continue;
            int kind = MetaKind(e->Key);
            if (kind == META_SET)
                return reinterpret_cast<NodeSetFn>(e->Data)(node, id, value, size);
            if (kind == META_ACTION) {
                // An action that succeeds does not end the search. It leaves `result` at 0, so an
                // id that has only an action answers success instead of ERR_INVALIDPARAM.
                result = reinterpret_cast<NodeHookFn>(e->Data)(node);
                if (result)
                    return result;
                continue;
            }
            if (MetaKindGroup(kind) != META_STORE)
                continue;
            // Reading one entry ahead stays inside the table because an end entry follows the last
            // store entry. Only this one neighbour is examined, so a store entry can have one
            // modifier: read-only, on-change or after-set.
            const NodeMeta* next = e + 1;
            // A read-only entry is passed over, not refused at once. A later entry or a parent
            // class may still take the value; otherwise the call ends with ERR_INVALIDPARAM, or 0
            // after a successful action.
            if (IsReadOnly(node, next, id))
                continue;
            bool compare = SameEntry(next, id, META_ONCHANGE);
            int type = MetaKindType(kind);
            intptr_t offset = intptr_t(e->Data);
            int r = offset < 0 ? SetInDataList(node, id, type, value, size, compare)
                               : SetInObject(node, id, type, offset, value, size, compare);
            // An unchanged value is a success, but the hook must not run for it.
            if (r == 1)
                return 0;   // unchanged
            if (r)
                return r;
            // The hook runs once the new value is stored, and its result becomes the result of the
            // set, though an error does not undo the store. On-change hooks get here only after a
            // real change, after-set hooks after every successful store. Both entries need a
            // function in Data, since it is called unchecked.
            if (compare || SameEntry(next, id, META_AFTERSET))
                return reinterpret_cast<NodeHookFn>(next->Data)(node);
            return 0;
        }
    }
    return result;
}

// A type word of 0 means the class chain does not declare the parameter; `desc` is then left
// untouched.
int NodeParamInfo(Node* node, int id, ParamDesc* desc) {
    uint32_t type = uint32_t(NodeGetMeta(node, id, META_PARAM));
    if (!type)
        return 0;
    desc->Id = id;
    desc->Type = type;
    return 1;
}

// Tries three readings in turn: an underscore with hexadecimal digits, a declared name, and a
// four-character code. The id found must still be a declared parameter, which NodeParamInfo checks
// at the end.
int NodeParamByName(Node* node, const WChar* name, ParamDesc* desc) {
    if (!name || !*name)
        return 0;
    int id = -1;
    // "_0010" gives id 16. One character that is not a hexadecimal digit rejects this reading and
    // leaves the text to the name search, as does a value with the top bit set, since a negative
    // id counts as not found. A declared name made up of an underscore and such digits would be
    // taken as a number.
    if (name[0] == u'_' && name[1]) {
        int value = 0;
        const WChar* p = name + 1;
        for (; *p && CharHexValue(*p) >= 0; ++p)
            value = value << 4 | CharHexValue(*p);
        if (!*p)
            id = value;
    }
    // Derived classes are searched first, so their names win over inherited ones. The break leaves
    // only the inner loop; the `id < 0` test ends the outer one.
    for (const NodeClass* cls = NodeGetClass(node); cls && id < 0; cls = cls->Parent) {
        for (const NodeMeta* e = cls->Meta; e && MetaKind(e->Key) != META_END; ++e) {
            if (MetaKind(e->Key) == META_NAME &&
                StrCompareNoCaseAscii(reinterpret_cast<const WChar*>(e->Data), name) == 0) {
                id = MetaId(e->Key);
                break;
            }
        }
    }
    if (id < 0) {
        size_t length = StrLen(name);
        if (length > 4)
            return 0;
        // Short codes are padded on the right with underscores, so "ab" is looked up as "ab__".
        char chars[4] = {'_', '_', '_', '_'};
        for (size_t i = 0; i < length; ++i)
            chars[i] = char(name[i]);
        id = int(MakeFourCC(chars[0], chars[1], chars[2], chars[3]));
    }
    return NodeParamInfo(node, id, desc);
}

void NodeParamName(Node* node, int id, WChar* out, size_t capacity) {
    auto name = reinterpret_cast<const WChar*>(NodeGetMeta(node, id, META_NAME));
    if (name)
        StrCopy(out, capacity, name);
    else if (uint32_t(id) >= 0x1000000)
        FourCCToStr(out, capacity, FourCC(id));
    else
        StrPrintfChecked(out, capacity, u"_%04x", id);
}

void NodeListParams(Node* node, Array* descs) {
    ArrayClear(descs);
    if (!node)
        return;
    Array ids{};
    NodeEnum(node, &ids);
    for (size_t i = 0; i < ArrayCount<int>(&ids); ++i) {
        ParamDesc desc;
        // Ids without a type are left out, so `descs` can be shorter than the enumeration.
        if (NodeParamInfo(node, ArrayBegin<int>(&ids)[i], &desc))
            ArrayAppend(descs, &desc, sizeof(desc), ENUM_BLOCK);
    }
    ArrayFree(&ids);
}

// For parameters read and written as an int: 0 becomes 1 and any other value 0. The result of the
// read is ignored, so when it fails without writing `value`, 1 is set. No lock spans the two
// calls.
int NodeParamToggle(Node* node, int id) {
    int value = 0;
    NodeGet(node, id, &value, sizeof(value));
    value = !value;
    return NodeSet(node, id, &value, sizeof(value));
}

size_t NodeParamSize(Node* node, int id, uint32_t typeWord) {
    size_t size = ParamTypeSize(typeWord);
    // The test is on the size, not the type, so META_MAXSIZE also applies to the other types of
    // 520 bytes. It counts bytes: 64 leaves room for 31 characters and the terminator. Without a
    // node the table size stands.
    if (size == ParamTypeSizes[TYPE_STRING] && node) {
        uintptr_t maxSize = NodeGetMeta(node, id, META_MAXSIZE);
        if (maxSize)
            size = size_t(maxSize);
    }
    return size;
}

// Gives the size of this particular value, where NodeParamSize gives the room reserved for its
// type. Text includes the terminator and an expression reports its own length.
size_t ParamValueSize(Node* node, int id, int type, const void* value) {
    if (!value)
        return 0;
    if (ParamTypeIsText(type))
        return TextBytes(static_cast<const WChar*>(value));
    if (type == TYPE_EXPR)
        return ExprProgramLength(value);
    return NodeParamSize(node, id, uint32_t(type));
}

// Null stands for the zero or empty value of the type, which lets SetInDataList test for zero by
// passing null as one side. Text ignores `size` and is compared up to its terminator.
int ParamValueEqual(int type, const void* a, const void* b, size_t size) {
    if (ParamTypeIsText(type))
        return TextEqual(static_cast<const WChar*>(a), static_cast<const WChar*>(b));
    // Two fractions are compared by FractionEqual and not byte by byte. Against null they fall
    // through to the byte test below, where 0/1 is not equal to null because its denominator is
    // not zero.
    if (type == TYPE_FRACTION && a && b) {
        Fraction fa, fb;
        memcpy(&fa, a, sizeof(fa));
        memcpy(&fb, b, sizeof(fb));
        return FractionEqual(&fa, &fb);
    }
    if (type == TYPE_PACKETFORMAT)
        return PacketFormatEqual(static_cast<const PacketFormat*>(a),
                                 static_cast<const PacketFormat*>(b));
    if (type == TYPE_ARRAY) {
        const Array none{};
        return ArrayEqual(a ? static_cast<const Array*>(a) : &none,
                          b ? static_cast<const Array*>(b) : &none);
    }
    if (a && b)
        return memcmp(a, b, size) == 0;
    // At least one side is null here. The other must consist of zero bytes to be equal, and two
    // nulls are equal because the loop does not run.
    const uint8_t* given = static_cast<const uint8_t*>(a ? a : b);
    for (size_t i = 0; given && i < size; ++i)
        if (given[i])
            return 0;
    return 1;
}

// The comparison gets the bare type, while the size is worked out from the whole type word.
int NodeParamEqual(Node* node, int id, uint32_t typeWord, const void* a, const void* b) {
    return ParamValueEqual(int(typeWord & TYPE_MASK), a, b, NodeParamSize(node, id, typeWord));
}
