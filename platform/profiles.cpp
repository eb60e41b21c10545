// PRF_, the base of named stored settings, and the payload class PAYL.
#include "platform/profiles.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/context.h"
#include "framework/node_params.h"
#include "runtime/errors.h"
#include "runtime/lang_text.h"
#include "runtime/text_table.h"

namespace {

// Keeps a list of equally sized settings blocks in each node and their names in the language text
// table, tied together by the slot index. The subclass supplies the block size and the
// PROFILE_SETTINGS parameter, through which the live settings are read and written. Saving copies
// the live settings into a slot, selecting writes a slot back, and the current profile is found by
// comparing bytes. Removing a profile empties its slot without moving the others, and a later save
// fills the first slot that has no name. The payload class at the end is separate and only
// supplies default methods.
constexpr size_t NAME_CHARS = PROFILE_NAME_BYTES / sizeof(WChar);
constexpr size_t ENUM_BLOCK = 256;

// Type words of the per-profile ids.
constexpr uint32_t PROFILE_DATA_TYPE = TYPE_BINARY | PFLAG_OMITZERO | PFLAG_SAVE;
constexpr uint32_t PROFILE_NAME_TYPE = TYPE_STRING | PFLAG_SAVE;
// Stops the build when a change to the flag constants would alter either type word.
static_assert(PROFILE_DATA_TYPE == 0x510 && PROFILE_NAME_TYPE == 0x404);

constexpr uint32_t UNIT_NAMES = ParamUnit(UNIT_CHOICES);

// A size of zero or less becomes 0, which the other functions take to mean that the class has no
// profiles.
size_t ProfileBytes(Node* node) {
    int size = AsProfile(node)->ProfileSize;
    return size > 0 ? size_t(size) : 0;
}

// Does no range check, so callers test the index first. The pointer holds only until the array is
// resized.
uint8_t* ProfileAt(Node* node, int index) {
    return AsProfile(node)->Profiles.Begin + size_t(index) * ProfileBytes(node);
}

// The index of a per-profile id of the range, or -1 when the id is outside it or names no
// stored profile.
int IndexIn(Node* node, int id, int base) {
    if (id < base || id >= base + PROFILE_ID_RANGE)
        return -1;
    // With 3 stored profiles, base + 2 gives 2 and base + 3 gives -1. ProfileGet and ProfileSet
    // pass an id that gives -1 for both ranges to the superclass.
    int index = id - base;
    return index < ProfileCount(node) ? index : -1;
}

// A 4-byte int parameter value; a null value reads 0.
int ReadInt(const void* value, size_t size, int* out) {
    *out = 0;
    // The size is not looked at for a null value. ProfileSetCount then empties the list, while
    // ProfileSelect and ProfileRemove act on slot 0.
    if (!value)
        return 0;
    if (size != sizeof(int))
        return ERR_INVALIDDATA;
    memcpy(out, value, sizeof(int));
    return 0;
}

// A text parameter value bounded by its byte size and by the name length.
void ReadName(const void* value, size_t size, WChar* name) {
    size_t n = 0;
    const WChar* text = static_cast<const WChar*>(value);
    // Rounds down to whole characters, so 5 bytes allow 2. The text need not be terminated, and a
    // null value gives an empty name.
    size_t limit = text ? size / sizeof(WChar) : 0;
    // The n + 1 keeps the last place for the terminator; a longer text is cut.
    for (; n < limit && n + 1 < NAME_CHARS; ++n) {
        WChar c;
        memcpy(&c, text + n, sizeof(c));
        if (!c)
            break;
        name[n] = c;
    }
    name[n] = 0;
}

// Copies the name of profile `index` kept under `classId`; 1 when it has one.
int NameOf(FourCC classId, int index, WChar* out, size_t capacity) {
    out[0] = 0;
    TextTable* texts = LangGetTable();
    if (!texts)
        return 0;
    // An empty text counts as no name. ProfileSave relies on this to find a free slot.
    return TextTableCopy(texts, classId, PROFILE_NAME + index, out, capacity) && out[0];
}

// The key holds the class id and the slot but nothing of the node itself, so nodes of one class
// that use the same table share their names.
int SetName(Node* node, int index, const WChar* name) {
    TextTable* texts = LangGetTable();
    if (!texts)
        return ERR_NOTSUPPORTED;
    return TextTableSet(texts, 0, NodeGetClassId(node), PROFILE_NAME + index, name);
}

// A block of profile size bytes for the live settings.
std::unique_ptr<uint8_t[]> SettingsBuffer(Node* node) {
    // The extra byte keeps the block from being empty when the profile size is 0. The parentheses
    // zero it, which ProfileSelect needs for an index without a profile; nothrow turns a lack of
    // memory into null.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[ProfileBytes(node) + 1]());
}

// The live settings as the subclass gives them, in a new block; 0 or an error.
int ReadLiveSettings(Node* node, std::unique_ptr<uint8_t[]>* live) {
    *live = SettingsBuffer(node);
    if (!*live)
        return ERR_OUTOFMEMORY;
    return NodeGet(node, PROFILE_SETTINGS, live->get(), ProfileBytes(node));
}

int ResizeProfiles(Node* node, int count) {
    // A larger count would give profiles whose ids lie beyond the range kept for them.
    if (count < 0 || count > PROFILE_ID_RANGE)
        return ERR_INVALIDDATA;
    ProfileNode* p = AsProfile(node);
    size_t old = ArraySize(&p->Profiles);
    size_t bytes = size_t(count) * ProfileBytes(node);
    if (!ArraySetSize(&p->Profiles, bytes, 0))
        return ERR_OUTOFMEMORY;
    // Added slots must start as zeros. Going from 2 to 3 profiles of 8 bytes, old is 16 and bytes
    // is 24, so bytes 16 to 23 are cleared.
    if (bytes > old)
        memset(p->Profiles.Begin + old, 0, bytes - old);
    return 0;
}

// Carries the slot index along with the name, because sorting by name loses the position. Entries
// are stored in the array as raw bytes.
struct NamedProfile {
    int Index;
    WChar Name[NAME_CHARS];
};

// Name order ignoring case; equal names keep the order of their slots.
int CompareNamed(void*, const void* element, const void* key) {
    auto* a = static_cast<const NamedProfile*>(element);
    auto* b = static_cast<const NamedProfile*>(key);
    int order = StrCompareNoCase(a->Name, b->Name);
    if (order)
        return order;
    // Slots differ, so two entries never compare equal and the result does not depend on how the
    // sort treats ties.
    return a->Index < b->Index ? -1 : a->Index > b->Index;
}

// The named profiles in name order; 0, or ERR_OUTOFMEMORY.
int ListNamed(Node* node, FourCC classId, Array* named) {
    // On failure the array keeps the entries added so far; both callers free it whatever the
    // result.
    NamedProfile entry;
    for (int i = 0; i < ProfileCount(node); ++i) {
        // Zero past the terminator: the save choices hand the whole block out.
        memset(entry.Name, 0, sizeof(entry.Name));
        if (!NameOf(classId, i, entry.Name, NAME_CHARS))
            continue;
        entry.Index = i;
        if (!ArrayAppend(named, &entry, sizeof(entry), 0))
            return ERR_OUTOFMEMORY;
    }
    ArraySort(named, -1, sizeof(NamedProfile), CompareNamed, nullptr, 0);
    return 0;
}

// The named profiles of the node's class, in name order, as a choice list: the values are
// the slot indexes, or with byName the whole name blocks.
int NamedChoices(Node* node, void* out, size_t size, bool byName) {
    if (size < sizeof(ChoiceList))
        return ERR_INVALIDDATA;
    auto* list = static_cast<ChoiceList*>(out);
    // Set before the listing, so it is valid even when no profile has a name.
    list->ElementSize = byName ? PROFILE_NAME_BYTES : int(sizeof(int));
    Array named{};
    int result = ListNamed(node, NodeGetClassId(node), &named);
    for (size_t i = 0; !result && i < ArrayCount<NamedProfile>(&named); ++i) {
        const NamedProfile& entry = ArrayBegin<NamedProfile>(&named)[i];
        const void* value = byName ? static_cast<const void*>(entry.Name) : &entry.Index;
        // Values are stored at the fixed ElementSize and names at their own byte length, in the
        // same order, so the nth value belongs to the nth name.
        if (!ArrayAppend(&list->Values, value, size_t(list->ElementSize), 0) ||
            !ArrayAppend(&list->Names, entry.Name, StrByteSize(entry.Name), 0))
            result = ERR_OUTOFMEMORY;
    }
    ArrayFree(&named);
    return result;
}

int PayloadNotSupported(Node*) { return ERR_NOTSUPPORTED; }
int PayloadNothing(Node*) { return 0; }

}  // namespace

// The count is not stored but derived: 24 bytes at 8 per profile make 3. Testing the size first
// avoids a division by zero.
int ProfileCount(Node* node) {
    size_t size = ProfileBytes(node);
    return size ? int(ArraySize(&AsProfile(node)->Profiles) / size) : 0;
}

int ProfileGetCount(Node* node, int, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDDATA;
    int count = ProfileCount(node);
    memcpy(out, &count, sizeof(count));
    return 0;
}

// Stored profiles can only be set after this has made room, because ProfileSet accepts a data or
// name id only below the current count. New slots are zero and existing ones up to the new count
// keep their bytes.
int ProfileSetCount(Node* node, int, const void* value, size_t size) {
    int count;
    int result = ReadInt(value, size, &count);
    return result ? result : ResizeProfiles(node, count);
}

// Lists the superclass's ids first, then a data id and a name id for each stored slot, so the
// result changes with the count.
void ProfileEnum(Node* node, Array* ids) {
    NodeGetSuper(node, CLASS_PRF)->Enum(node, ids);
    for (int i = 0; i < ProfileCount(node); ++i) {
        int data = PROFILE_DATA + i;
        int name = PROFILE_NAME + i;
        ArrayAppend(ids, &data, sizeof(data), ENUM_BLOCK);
        ArrayAppend(ids, &name, sizeof(name), ENUM_BLOCK);
    }
}

// Answers for the whole id range, including slots that are not stored yet, so the type of an id
// does not depend on the count. ProfileGet and ProfileSet are stricter.
uintptr_t ProfileMeta(Node* node, int id, int kind) {
    if (id >= PROFILE_DATA && id < PROFILE_DATA + PROFILE_ID_RANGE) {
        if (kind == META_PARAM)
            return PROFILE_DATA_TYPE;
        return kind == META_MAXSIZE ? ProfileBytes(node) : 0;
    }
    if (id >= PROFILE_NAME && id < PROFILE_NAME + PROFILE_ID_RANGE)
        return kind == META_PARAM ? PROFILE_NAME_TYPE : 0;
    return NodeGetSuper(node, CLASS_PRF)->GetMeta(node, id, kind);
}

int ProfileGet(Node* node, int id, void* out, size_t size) {
    int index = IndexIn(node, id, PROFILE_DATA);
    if (index >= 0) {
        // A larger buffer is fine; only the profile's own bytes are filled.
        if (size < ProfileBytes(node))
            return ERR_INVALIDDATA;
        memcpy(out, ProfileAt(node, index), ProfileBytes(node));
        return 0;
    }
    index = IndexIn(node, id, PROFILE_NAME);
    if (index >= 0) {
        // A slot without a name gives an empty text and still returns 0. A buffer too small for
        // one character is left untouched.
        if (size >= sizeof(WChar))
            NameOf(NodeGetClassId(node), index, static_cast<WChar*>(out), size / sizeof(WChar));
        return 0;
    }
    return NodeGetSuper(node, CLASS_PRF)->Get(node, id, out, size);
}

int ProfileSet(Node* node, int id, const void* value, size_t size) {
    int index = IndexIn(node, id, PROFILE_DATA);
    if (index >= 0) {
        // A null value zeroes the settings but leaves the name, unlike ProfileRemove, which clears
        // both.
        if (!value) {
            memset(ProfileAt(node, index), 0, ProfileBytes(node));
            return 0;
        }
        if (size < ProfileBytes(node))
            return ERR_INVALIDDATA;
        memcpy(ProfileAt(node, index), value, ProfileBytes(node));
        return 0;
    }
    index = IndexIn(node, id, PROFILE_NAME);
    if (index >= 0) {
        WChar name[NAME_CHARS];
        ReadName(value, size, name);
        return SetName(node, index, name);
    }
    return NodeGetSuper(node, CLASS_PRF)->Set(node, id, value, size);
}

// Gives the slot whose bytes equal the live settings, else -1 when those are all zero and -2 when
// they are not. With live bytes 0 and 5 and no equal slot, the scan meets the 5 and the answer is
// -2.
int ProfileGetCurrent(Node* node, int, void* out, size_t size) {
    if (size != sizeof(int))
        return ERR_INVALIDDATA;
    std::unique_ptr<uint8_t[]> live;
    int result = ReadLiveSettings(node, &live);
    if (result)
        return result;
    size_t bytes = ProfileBytes(node);
    int current = -1;
    for (size_t i = 0; i < bytes && current == -1; ++i)
        if (live[i])
            current = -2;
    for (int i = 0; i < ProfileCount(node); ++i) {
        // The whole block is compared, so any padding counts too. The lowest equal slot wins, and
        // slots without a name take part.
        if (memcmp(ProfileAt(node, i), live.get(), bytes) == 0) {
            current = i;
            break;
        }
    }
    memcpy(out, &current, sizeof(current));
    return 0;
}

int ProfileSelect(Node* node, int, const void* value, size_t size) {
    int index;
    int result = ReadInt(value, size, &index);
    if (result)
        return result;
    std::unique_ptr<uint8_t[]> settings = SettingsBuffer(node);
    if (!settings)
        return ERR_OUTOFMEMORY;
    // Any other index, such as the -1 or -2 that ProfileGetCurrent gives, leaves the block zero,
    // so selecting it resets the live settings.
    if (index >= 0 && index < ProfileCount(node))
        memcpy(settings.get(), ProfileAt(node, index), ProfileBytes(node));
    // Hands over a copy instead of a pointer into the array, so the value stays valid even if the
    // subclass resizes the profiles while handling it.
    return NodeSet(node, PROFILE_SETTINGS, settings.get(), ProfileBytes(node));
}

int ProfileRemove(Node* node, int, const void* value, size_t size) {
    int index;
    int result = ReadInt(value, size, &index);
    // An index without a profile is ignored and returns 0; only a value of the wrong size is an
    // error.
    if (result || index < 0 || index >= ProfileCount(node))
        return result;
    // The slot stays in the list so that the ids of later profiles do not shift: removing slot 1
    // of 3 leaves a count of 3, and slot 2 keeps its number.
    memset(ProfileAt(node, index), 0, ProfileBytes(node));
    return SetName(node, index, nullptr);
}

int ProfileSave(Node* node, int, const void* value, size_t size) {
    size_t bytes = ProfileBytes(node);
    if (!bytes)
        return ERR_NOTSUPPORTED;
    WChar name[NAME_CHARS];
    ReadName(value, size, name);
    std::unique_ptr<uint8_t[]> live;
    // Read before any slot is touched, so a failure here leaves the stored profiles as they were.
    int result = ReadLiveSettings(node, &live);
    if (result)
        return result;
    FourCC classId = NodeGetClassId(node);
    int count = ProfileCount(node);
    int slot = 0;
    WChar existing[NAME_CHARS];
    // Finds the first slot without a name: with slots 0 and 2 named, it stops at 1. When all are
    // named, slot ends equal to count and the list grows by one, up to PROFILE_ID_RANGE.
    while (slot < count && NameOf(classId, slot, existing, NAME_CHARS))
        ++slot;
    if (slot == count) {
        result = ResizeProfiles(node, count + 1);
        if (result)
            return result;
    }
    // The address is taken after the resize, since growing the array may move it.
    memcpy(ProfileAt(node, slot), live.get(), bytes);
    return SetName(node, slot, name);
}

// Gives slot indexes in name order. The names are looked up under classId, which may differ from
// the node's class, while the number of slots comes from the node. After an error, out may hold
// part of the list.
int ProfileListNamed(Node* node, Array* out, FourCC classId) {
    ArrayClear(out);
    Array named{};
    int result = ListNamed(node, classId, &named);
    for (size_t i = 0; !result && i < ArrayCount<NamedProfile>(&named); ++i) {
        int index = ArrayBegin<NamedProfile>(&named)[i].Index;
        if (!ArrayAppend(out, &index, sizeof(index), 0))
            result = ERR_OUTOFMEMORY;
    }
    ArrayFree(&named);
    return result;
}

int ProfileChoices(Node* node, int, void* out, size_t size) {
    return NamedChoices(node, out, size, false);
}

// Values are whole name blocks here because SaveProfile takes a text, where the other two
// parameters take a slot index.
int ProfileSaveChoices(Node* node, int, void* out, size_t size) {
    return NamedChoices(node, out, size, true);
}

// Frees the settings only; the names belong to the language table and stay there.
void ProfileDelete(Node* node) { ArrayFree(&AsProfile(node)->Profiles); }

// The callback gets itself as first argument, so its function can reach data kept beside it. A
// missing callback or function is skipped, and the result is 0 either way.
int PayloadInvoke(Node*, intptr_t a, intptr_t b, PayloadCallback* callback) {
    if (callback && callback->Fn)
        callback->Fn(callback, a, b, 0, 0);
    return 0;
}

// Only the count and the per-profile ids carry PFLAG_SAVE. The current profile needs no saving, as
// it is worked out from the live settings on each read.
const NodeMeta PRF_ClassTable[] = {
    NM_CLASS(CLASS_PRF),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_DELETE(ProfileDelete),
    NM_SLOT(NodeVtable, Enum, ProfileEnum),
    NM_SLOT(NodeVtable, Get, ProfileGet),
    NM_SLOT(NodeVtable, Set, ProfileSet),
    NM_SLOT(NodeVtable, GetMeta, ProfileMeta),

    // Count first: reading the settings sizes the list before the profiles arrive.
    NM_PARAM(PROFILE_COUNT, TYPE_INT | PFLAG_SAVE),
    NM_NAME(PROFILE_COUNT, u"Count"),
    NM_GET(PROFILE_COUNT, ProfileGetCount),
    NM_SET(PROFILE_COUNT, ProfileSetCount),
    NM_PARAM(PROFILE_CURRENT, TYPE_INT | PFLAG_COMMAND | UNIT_NAMES),
    NM_NAME(PROFILE_CURRENT, u"Profile"),
    NM_GET(PROFILE_CURRENT, ProfileGetCurrent),
    NM_SET(PROFILE_CURRENT, ProfileSelect),
    NM_GET(PROFILE_CURRENT | PARAM_CHOICES, ProfileChoices),
    NM_PARAM(PROFILE_DELETE, TYPE_INT | UNIT_NAMES),
    NM_NAME(PROFILE_DELETE, u"DeleteProfile"),
    NM_GET(PROFILE_DELETE, ProfileGetCurrent),
    NM_SET(PROFILE_DELETE, ProfileRemove),
    NM_GET(PROFILE_DELETE | PARAM_CHOICES, ProfileChoices),
    NM_PARAM(PROFILE_SAVE, TYPE_STRING | PFLAG_NOTIFY | UNIT_NAMES),
    NM_NAME(PROFILE_SAVE, u"SaveProfile"),
    NM_SET(PROFILE_SAVE, ProfileSave),
    NM_GET(PROFILE_SAVE | PARAM_CHOICES, ProfileSaveChoices),
    NM_END(CLASS_NODE),
};

// These are defaults for subclasses to replace: Slot6 reports not supported, while Slot7 and Slot9
// do nothing and succeed.
const NodeMeta PAYLClassTable[] = {
    NM_CLASS(CLASS_PAYL),
    NM_VTABLESIZE(sizeof(PayloadVtable)),
    NM_SLOT(PayloadVtable, Slot6, PayloadNotSupported),
    NM_SLOT(PayloadVtable, Slot7, PayloadNothing),
    NM_SLOT(PayloadVtable, Invoke, PayloadInvoke),
    NM_SLOT(PayloadVtable, Slot9, PayloadNothing),
    NM_END(CLASS_NODE),
};

#if UINTPTR_MAX == 0xffffffffu
// Holds the table to ten 4-byte words on 32-bit builds, so adding or dropping a slot fails here.
static_assert(sizeof(PayloadVtable) == 40);
#endif
