// The text pool of a column: UTF-8 and UTF-16 conversions, comparisons with and without
// case, the lookup of entries by their text without case, and DbColumnSettle.
//
// A text pool is kept in the file's sorted form only when it must be (saved, or rows sorted by
// it): in between, a new text goes at the pool's end and an entry no cell holds any more stays,
// so setting a cell never renumbers the others. Texts are found through a lookup of the
// entries by their text without case, and DbColumnSettle sorts the pool in one pass.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/os/text.h"
#include "library/db.h"
#include "library/db_internal.h"
#include "runtime/errors.h"

// The entries of a text pool by a hash of their text without case (case variants share
// one): open addressing, at most half full; a slot's index 0 marks it empty.
struct DbTextLookup {
    struct Slot {
        uint32_t Hash;
        uint32_t Index;
    };
    std::vector<Slot> Slots;
    size_t Used = 0;
};

// The start of the entry a 4-byte position falls in.
uint32_t DbTextEntryStart(const DbColumn* column, uint32_t position) {
    const uint8_t* pool = column->Pool.Begin;
    while (position > 0 && pool[size_t(position) * 4 - 2] != 0)
        --position;
    return position;
}

uint32_t DbTextPrevEntry(const DbColumn* column, uint32_t index) {
    return index == 0 ? 0 : DbTextEntryStart(column, index - 1);
}

const char* DbTextAt(const DbColumn* column, uint32_t index) {
    return reinterpret_cast<const char*>(column->Pool.Begin + size_t(index) * 4);
}

uint8_t* DbTextFlag(DbColumn* column, uint32_t index) {
    return column->Pool.Begin + (index == 0 ? 1 : size_t(index) * 4 - 1);
}

size_t DbUtf8ToWide(const char* text, WChar* out, size_t capacity) {
    // Pool texts are checked UTF-8; a stray byte still decodes to U+FFFD and moves on.
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t n = 0;
    if (!capacity)
        return 0;
    while (*p && n + 1 < capacity) {
        uint32_t c = *p++;
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        if (c >= 0x80 && c < 0xc0)
            c = 0xfffd;
        else if (extra)
            c &= 0x3fu >> extra;
        for (; extra > 0; --extra) {
            if ((*p & 0xc0) != 0x80) {
                c = 0xfffd;
                break;
            }
            c = c << 6 | (*p++ & 0x3fu);
        }
        if (c >= 0x10000) {
            if (n + 2 >= capacity)
                break;
            c -= 0x10000;
            out[n++] = WChar(0xd800 + (c >> 10));
            out[n++] = WChar(0xdc00 + (c & 0x3ff));
        } else {
            out[n++] = WChar(c);
        }
    }
    out[n] = 0;
    return n;
}

size_t DbWideToUtf8(const WChar* text, char* out, size_t capacity) {
    // Whole characters only: a text cut at the capacity stays valid UTF-8.
    size_t n = 0;
    for (const WChar* p = text; *p;) {
        uint32_t c = *p++;
        if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (*p++ - 0xdc00u);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n + bytes + 1 > capacity)
            break;
        if (bytes == 1) {
            out[n++] = char(c);
        } else {
            static const uint8_t kLead[5] = {0, 0, 0xc0, 0xe0, 0xf0};
            out[n++] = char(kLead[bytes] | (c >> (6 * (bytes - 1))));
            for (size_t k = bytes - 1; k-- > 0;)
                out[n++] = char(0x80 | ((c >> (6 * k)) & 0x3f));
        }
    }
    if (capacity)
        out[n] = 0;
    return n;
}

int DbTextCompareNoCase(DbColumn*, const char* a, const char* b) {
    WChar wa[DB_TEXT_MAX], wb[DB_TEXT_MAX];
    DbUtf8ToWide(a, wa, DB_TEXT_MAX);
    DbUtf8ToWide(b, wb, DB_TEXT_MAX);
    return StrCompareNoCase(wa, wb);
}

// Pool order: without case by the collation, then byte-wise.
int DbTextCompare(DbColumn* column, const char* a, const char* b, int* noCase) {
    const int c = DbTextCompareNoCase(column, a, b);
    *noCase = c;
    if (c)
        return c;
    const int s = strcmp(a, b);
    return s < 0 ? -1 : s > 0;
}

// The text without case as the pool orders it: each code point's simple upper case, into
// `out` (room for DB_TEXT_MAX code points); the count.
static size_t ColTextFold(const char* text, char32_t* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t n = 0;
    while (p[n] && p[n] < 0x80 && n + 1 < DB_TEXT_MAX) {
        out[n] = p[n] >= 'a' && p[n] <= 'z' ? char32_t(p[n] - 0x20) : char32_t(p[n]);
        ++n;
    }
    if (!p[n])
        return n;
    // Other text goes through UTF-16 as the comparisons see it.
    WChar wide[DB_TEXT_MAX];
    const size_t units = DbUtf8ToWide(text, wide, DB_TEXT_MAX);
    n = 0;
    for (size_t i = 0; i < units;) {
        char32_t c = wide[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < units && wide[i] >= 0xDC00 && wide[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i++] - 0xDC00u);
        out[n++] = host::UpperCodePoint(c);
    }
    return n;
}

static uint32_t ColTextHash(const char32_t* folded, size_t n) {
    uint64_t h = 0xcbf29ce484222325u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ folded[i]) * 0x100000001b3u;
    // The low bits pick the slot: every bit of the text reaches them.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    return uint32_t(h ^ (h >> 33));
}

// A text without case and its hash.
struct ColFolded {
    char32_t Text[DB_TEXT_MAX];
    size_t Length;
    uint32_t Hash;
    explicit ColFolded(const char* text) : Length(ColTextFold(text, Text)), Hash(ColTextHash(Text, Length)) {}
    bool Same(const char* other) const {
        char32_t folded[DB_TEXT_MAX];
        const size_t n = ColTextFold(other, folded);
        return n == Length && std::equal(Text, Text + n, folded);
    }
};

static void ColLookupPlace(DbTextLookup* lookup, uint32_t hash, uint32_t index) {
    const size_t mask = lookup->Slots.size() - 1;
    size_t at = hash & mask;
    while (lookup->Slots[at].Index)
        at = (at + 1) & mask;
    lookup->Slots[at] = {hash, index};
    ++lookup->Used;
}

// Adds an entry; std::bad_alloc when the table cannot grow.
static void ColLookupAdd(DbTextLookup* lookup, uint32_t hash, uint32_t index) {
    if ((lookup->Used + 1) * 2 > lookup->Slots.size()) {
        std::vector<DbTextLookup::Slot> old(std::max<size_t>(64, lookup->Slots.size() * 2), DbTextLookup::Slot{0, 0});
        old.swap(lookup->Slots);
        lookup->Used = 0;
        for (const DbTextLookup::Slot& slot : old)
            if (slot.Index)
                ColLookupPlace(lookup, slot.Hash, slot.Index);
    }
    ColLookupPlace(lookup, hash, index);
}

// Calls fn with each entry whose hash is the text's (its case variants, rarely another) until
// fn answers false.
template <class Fn>
static void ColLookupEach(const DbTextLookup* lookup, uint32_t hash, Fn fn) {
    if (lookup->Slots.empty())
        return;
    const size_t mask = lookup->Slots.size() - 1;
    for (size_t at = hash & mask; lookup->Slots[at].Index; at = (at + 1) & mask)
        if (lookup->Slots[at].Hash == hash && !fn(lookup->Slots[at].Index))
            return;
}

// The column's lookup, built from the pool when first asked for; null when memory runs out.
static DbTextLookup* ColTextLookup(DbColumn* column) {
    if (column->Lookup)
        return column->Lookup;
    auto* lookup = new (std::nothrow) DbTextLookup;
    if (!lookup)
        return nullptr;
    try {
        const uint32_t units = DbPoolUnits(column);
        for (uint32_t i = 1; i < units; i += DbPoolEntryUnits(column, i))
            ColLookupAdd(lookup, ColFolded(DbTextAt(column, i)).Hash, i);
    } catch (const std::bad_alloc&) {
        delete lookup;
        return nullptr;
    }
    column->Lookup = lookup;
    return lookup;
}

void DbColumnDropLookup(DbColumn* column) {
    delete column->Lookup;
    column->Lookup = nullptr;
}

// The entry of exactly this text, or 0.
static uint32_t ColTextEntry(DbColumn* column, const DbTextLookup* lookup, const ColFolded& key, const char* text) {
    uint32_t found = 0;
    ColLookupEach(lookup, key.Hash, [&](uint32_t index) {
        if (strcmp(DbTextAt(column, index), text) != 0)
            return true;
        found = index;
        return false;
    });
    return found;
}

uint32_t DbTextPoolFind(DbColumn* column, const char* text, int* found) {
    DbTextLookup* lookup = text && *text ? ColTextLookup(column) : nullptr;
    const uint32_t index = lookup ? ColTextEntry(column, lookup, ColFolded(text), text) : 0;
    *found = index != 0;
    return index;
}

int DbTextFindVariants(DbColumn* column, const char* text, std::vector<uint32_t>* out) {
    DbTextLookup* lookup = ColTextLookup(column);
    if (!lookup)
        return ERR_OUTOFMEMORY;
    const ColFolded key(text);
    ColLookupEach(lookup, key.Hash, [&](uint32_t index) {
        if (key.Same(DbTextAt(column, index)))
            out->push_back(index);
        return true;
    });
    return 0;
}

int DbTextPoolSet(DbColumn* column, uint32_t position, const char* text) {
    if (!text || !*text)
        return DbPoolSetIndex(column, position, 0);
    DbTextLookup* lookup = ColTextLookup(column);
    if (!lookup)
        return ERR_OUTOFMEMORY;
    const ColFolded key(text);
    uint32_t index = ColTextEntry(column, lookup, key, text);
    if (!index) {
        // A new text goes at the pool's end, outside the sorted order, until the pool settles.
        const size_t length = strlen(text);
        const uint32_t units = uint32_t(length + 5) / 4;
        index = DbPoolUnits(column);
        // The pool grows by half again when it must, not by the entry.
        const size_t need = ArraySize(&column->Pool) + size_t(units) * 4;
        if (need > column->Pool.Capacity && !ArrayReserve(&column->Pool, need + need / 2, 0))
            return ERR_OUTOFMEMORY;
        const int r = DbPoolInsert(column, index, units, nullptr);
        if (r < 0)
            return r;
        uint8_t* entry = column->Pool.Begin + size_t(index) * 4;
        memset(entry, 0, size_t(units) * 4);
        memcpy(entry, text, length);
        *DbTextFlag(column, index) = 0;
        if (!column->TextTail)
            column->TextTail = index;
        try {
            ColLookupAdd(lookup, key.Hash, index);
        } catch (const std::bad_alloc&) {
            DbColumnDropLookup(column);
        }
    }
    return DbPoolSetIndex(column, position, index);
}

// An entry of a text pool being settled: its index and its text without case.
struct ColSettleEntry {
    uint32_t Index;
    std::u32string Key;
};

// The entries some cell holds: the sorted part's (below tail) in their order, then the rest
// sorted by their texts without case and, among case variants, byte for byte. Throws
// std::bad_alloc.
static std::vector<ColSettleEntry> ColSettleOrder(DbColumn* column, uint32_t units, uint32_t cells, uint32_t tail) {
    std::vector<uint8_t> held(units, 0);
    for (uint32_t i = 0; i < cells; ++i)
        held[DbCellAt(column, i)] = 1;
    std::vector<ColSettleEntry> sorted, added;
    for (uint32_t i = 1; i < units; i += DbPoolEntryUnits(column, i)) {
        if (!held[i])
            continue;
        ColSettleEntry e{i, {}};
        char32_t folded[DB_TEXT_MAX];
        e.Key.assign(folded, ColTextFold(DbTextAt(column, i), folded));
        (i < tail ? sorted : added).push_back(std::move(e));
    }
    const auto before = [column](const ColSettleEntry& a, const ColSettleEntry& b) {
        if (a.Key != b.Key)
            return a.Key < b.Key;
        return strcmp(DbTextAt(column, a.Index), DbTextAt(column, b.Index)) < 0;
    };
    std::sort(added.begin(), added.end(), before);
    std::vector<ColSettleEntry> order(sorted.size() + added.size());
    std::merge(std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()), order.begin(), before);
    return order;
}

// The lookup's slots under the settled pool's indexes (renumber: old index to new, 0 gone); a
// lookup that cannot be rebuilt is dropped.
static void ColLookupRenumber(DbColumn* column, const std::vector<uint32_t>& renumber) {
    DbTextLookup* lookup = column->Lookup;
    if (!lookup)
        return;
    try {
        std::vector<DbTextLookup::Slot> old(lookup->Slots.size(), DbTextLookup::Slot{0, 0});
        old.swap(lookup->Slots);
        lookup->Used = 0;
        for (const DbTextLookup::Slot& slot : old)
            if (slot.Index && renumber[slot.Index])
                ColLookupPlace(lookup, slot.Hash, renumber[slot.Index]);
    } catch (const std::bad_alloc&) {
        DbColumnDropLookup(column);
    }
}

int DbColumnSettle(DbColumn* column) {
    if (column->Kind != DBKIND_TEXT || (!column->TextTail && !column->TextStale))
        return 0;
    const uint32_t units = DbPoolUnits(column);
    const uint32_t cells = DbCellCount(column);
    const uint32_t tail = column->TextTail ? column->TextTail : units;
    try {
        const std::vector<ColSettleEntry> order = ColSettleOrder(column, units, cells, tail);
        // The new pool: entry 0 as it was, then every entry in order, each marked as a case
        // variant of the one before when their texts are the same without case.
        Array pool{};
        std::vector<uint32_t> renumber(units, 0);
        if (!ArrayReserve(&pool, ArraySize(&column->Pool), 0) || !ArrayAppend(&pool, column->Pool.Begin, 4, 0)) {
            ArrayFree(&pool);
            throw std::bad_alloc();
        }
        pool.Begin[3] = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            const uint32_t from = order[k].Index;
            const uint32_t size = DbPoolEntryUnits(column, from) * 4;
            const size_t at = ArraySize(&pool);
            renumber[from] = uint32_t(at / 4);
            if (!ArrayAppend(&pool, column->Pool.Begin + size_t(from) * 4, size, 0)) {
                ArrayFree(&pool);
                throw std::bad_alloc();
            }
            pool.Begin[at - 1] = k > 0 && order[k - 1].Key == order[k].Key ? 1 : 0;
            pool.Begin[at + size - 1] = 0;
        }
        // The cells in the width the new pool calls for.
        const uint32_t newUnits = uint32_t(ArraySize(&pool) / 4);
        const uint32_t width = DbIndexWidth(newUnits, 1);
        Array newCells{};
        if (!DbArrayResizeZero(&newCells, size_t(cells) * width)) {
            ArrayFree(&pool);
            throw std::bad_alloc();
        }
        for (uint32_t i = 0; i < cells; ++i)
            DbStoreLE(newCells.Begin + size_t(i) * width, width, renumber[DbCellAt(column, i)]);
        DbColumnDropIndex(column);
        ArrayFree(&column->Pool);
        ArrayFree(&column->Cells);
        column->Pool = pool;
        column->Cells = newCells;
        column->Width = width;
        column->TextTail = 0;
        column->TextStale = 0;
        ColLookupRenumber(column, renumber);
    } catch (const std::bad_alloc&) {
        return ERR_OUTOFMEMORY;
    }
    return 0;
}

// The first entry of the run of case variants an entry belongs to.
uint32_t DbTextRunStart(DbColumn* column, uint32_t index) {
    while (index > 1 && (*DbTextFlag(column, index) & 1))
        index = DbTextPrevEntry(column, index);
    return index;
}

int DbTextPoolCheckOrder(DbColumn* column) {
    const uint32_t units = DbPoolUnits(column);
    uint32_t prev = 0;
    int ordered = 1;
    for (uint32_t i = 1; i < units; i += DbPoolEntryUnits(column, i)) {
        int noCase = 0;
        if (prev && DbTextCompare(column, DbTextAt(column, prev), DbTextAt(column, i), &noCase) >= 0) {
            ordered = 0;
            break;
        }
        uint8_t* flag = DbTextFlag(column, i);
        *flag = uint8_t((*flag & ~1u) | (prev && noCase == 0 ? 1u : 0u));
        prev = i;
    }
    if (ordered)
        return 0;
    // Sorted anew: every entry a cell holds, in this collation's order.
    DbColumnChanged(column);
    DbColumnDropLookup(column);
    column->TextTail = 1;
    column->TextStale = 1;
    return DbColumnSettle(column);
}
