// Column storage: bit, plain, pooled number, text and array kinds, with an optional sparse
// layer; pool maintenance with index widths that follow the pool's size; cells read and set,
// compared, referenced and resized. The text pool has its own file (db_text_pool.cpp).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/os/text.h"
#include "library/db.h"
#include "library/db_internal.h"
#include "runtime/errors.h"

// Stores and serves the cells of one database column, picking the layout from the kind and widths
// that DbColumnBindKind sets, so binding must come before any access. A row becomes a storage
// position, either the row itself or its place in the sorted sparse list, and the cell there holds
// a value or an index into the pool. Setters pass through ColRowSet, ColRowSetCells and, except
// for bit columns, ColKindSet; reads pass through DbColumnRowGet. Pool unit 0 stands for the
// default, so a zeroed cell reads as empty or zero. Pointers returned by reads lead into live
// storage and must not be kept across a change.
uint32_t DbLoadLE(const uint8_t* p, uint32_t width) {
    switch (width) {
    case 1: return p[0];
    case 2: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    default: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

// Keeps the low `width` bytes and drops the rest without notice, so the caller must know that the
// value fits. Storing 0x1234 at width 2 writes 0x34, then 0x12.
void DbStoreLE(uint8_t* p, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// Returns 1 on success and 0 on failure, unlike the functions here that return 0 or a negative
// error. Bytes added by growth are zeroed, which makes new cells read as the default.
int DbArrayResizeZero(Array* array, size_t size) {
    const size_t old = ArraySize(array);
    if (!ArraySetSize(array, size, 0))
        return 0;
    if (size > old)
        memset(array->Begin + old, 0, size - old);
    return 1;
}

// Bytes needed for indexes 0 to count - 1, hence the inclusive limits: 256 entries end at index
// 255 and still fit one byte, and 65536 entries end at 65535 and fit two. Without `dictionary`
// (row ids) the width is at least 2.
uint32_t DbIndexWidth(uint32_t count, int dictionary) {
    if (dictionary && count <= 256)
        return 1;
    return count <= 65536 ? 2 : 4;
}

// Makes flags agree with what the storage can do. Bits live in the table's blocks and have neither
// cells nor a pool, text and arrays vary in length and so must be pooled, and a key column is kept
// dense. The column code relies on these combinations, so flags must pass through here before the
// kind is chosen.
uint32_t DbNormaliseFlags(uint32_t type, uint32_t flags) {
    const uint32_t code = type & 0x3f;
    if (code == DBTYPE_BIT)
        flags &= ~(DBFLAG_SPARSE | DBFLAG_POOLED);
    if (code == DBTYPE_TEXT || code == DBTYPE_ARRAY)
        flags |= DBFLAG_POOLED;
    if (flags & DBFLAG_KEY)
        flags &= ~DBFLAG_SPARSE;
    return flags;
}

static uint32_t ColValueSize(uint32_t code) {
    switch (code) {
    case DBTYPE_BIT: case DBTYPE_BYTE: return 1;
    case DBTYPE_U16: return 2;
    case DBTYPE_INT: case DBTYPE_U32: return 4;
    // Text and arrays have no fixed size. References also land here, but DbColumnBindKind sizes
    // them by the referenced table instead.
    default: return 0;
    }
}

DbTable* DbColumnTable(DbColumn* column) {
    Node* parent = column->Base.Tree.Parent;
    return parent && NodeIsA(parent, CLASS_QYT_) ? AsTable(parent) : nullptr;
}

// Each step can fail: the column may lack the reference flag, be detached from a table, sit in a
// table outside a database, or name a table that is not there. All of these give null, so callers
// must test the result.
DbTable* DbColumnTarget(DbColumn* column) {
    if (!(column->Base.Flags & DBFLAG_REF))
        return nullptr;
    DbTable* table = DbColumnTable(column);
    Node* database = table ? DbTableDatabase(table) : nullptr;
    Node* target = database ? DatabaseFindTable(database, column->RefTable) : nullptr;
    return target ? AsTable(target) : nullptr;
}

uint32_t DbPoolUnitSize(const DbColumn* column) {
    return column->Kind == DBKIND_NUMPOOL ? column->ValueSize : 4;
}

// Counts units, not entries: a text or array entry may span several units, and cells hold the unit
// number where their entry starts. For pooled numbers a unit is one value, so there the two counts
// agree.
uint32_t DbPoolUnits(const DbColumn* column) {
    const uint32_t unit = DbPoolUnitSize(column);
    return unit ? uint32_t(ArraySize(&column->Pool) / unit) : 0;
}

// Units of the pool entry at an index.
uint32_t DbPoolEntryUnits(const DbColumn* column, uint32_t index) {
    const uint8_t* at = column->Pool.Begin + size_t(index) * 4;
    switch (column->Kind) {
    // Room for the text, its terminator and one more byte, rounded up to whole units; the entry's
    // last byte carries flags. A text of 2 bytes gives 7 / 4 = 1 unit, and one of 3 bytes gives 8
    // / 4 = 2.
    case DBKIND_TEXT: return uint32_t(strlen(reinterpret_cast<const char*>(at)) + 5) / 4;
    // One unit for the length word plus the data rounded up: 8 data bytes take 11 / 4 + 1 = 3
    // units.
    case DBKIND_ARRAY: return (DbLoadLE(at, 4) + 3) / 4 + 1;
    default: return 1;
    }
}

// For a sparse column this counts the stored cells, not the rows. Bit columns have width 0 and
// give 0, which also avoids a division by zero.
uint32_t DbCellCount(const DbColumn* column) {
    return column->Width ? uint32_t(ArraySize(&column->Cells) / column->Width) : 0;
}

// Takes a storage position, not a row: in a sparse column the row must first go through
// DbSparseFind.
uint32_t DbCellAt(const DbColumn* column, uint32_t position) {
    return DbLoadLE(column->Cells.Begin + size_t(position) * column->Width, column->Width);
}

static void ColStoreCell(DbColumn* column, uint32_t position, uint32_t value) {
    DbColumnChanged(column);
    DbStoreLE(column->Cells.Begin + size_t(position) * column->Width, column->Width, value);
}

// Derives the kind, widths and bit access from the type, the flags, the row count and the pool as
// they stand. A pool that already has content is kept and sets the cell width, so the cells must
// already be in that width.
int DbColumnBindKind(DbColumn* column) {
    DbColumnChanged(column);
    const uint32_t code = column->Type & 0x3f;
    column->Base.Flags = DbNormaliseFlags(column->Type, column->Base.Flags);
    column->Const[0] = 0;
    column->Const[1] = 1;
    column->SparseWidth = 0;
    if (code == DBTYPE_BIT) {
        column->Kind = DBKIND_BIT;
        column->ValueSize = 1;
        column->Width = 0;
        // The mask picks the bit inside the row's byte: bit number 13 gives 13 % 8 = 5, so the
        // mask is 0x20. The block of bytes itself comes from the table, so a bit column outside a
        // table cannot be bound and ends in the error below.
        column->BitMask = uint8_t(1u << (column->BitNumber % 8));
        DbTable* table = DbColumnTable(column);
        column->BitBytes = table ? DbTableGetBitBlock(table, column->BitNumber, 1) : nullptr;
        return column->BitBytes ? 0 : ERR_OUTOFMEMORY;
    }
    if (code == DBTYPE_TEXT) {
        column->ValueSize = 0;
        column->Charset = 0;
    } else if (code == DBTYPE_ARRAY) {
        column->ValueSize = 0;
    } else if (code == DBTYPE_REF) {
        DbTable* target = DbColumnTarget(column);
        // A reference must be able to hold the row ids of the other table, so its size follows
        // that table's row count. When the target is not found, 2 bytes are assumed.
        // DbColumnRefResize uses the same threshold when the count changes later.
        column->ValueSize = target && target->RowCount > 65536 ? 4 : 2;
    } else {
        column->ValueSize = ColValueSize(code);
    }
    if (column->Base.Flags & DBFLAG_POOLED) {
        column->Kind = code == DBTYPE_TEXT ? DBKIND_TEXT : code == DBTYPE_ARRAY ? DBKIND_ARRAY : DBKIND_NUMPOOL;
        // An empty pool gets its default entry at unit 0 before any cell can point at it. Zeroed
        // cells depend on this entry, and DbPoolSetIndex does not remove it.
        if (ArraySize(&column->Pool) == 0) {
            static const uint8_t kTextPool[4] = {0, 4, 0, 0};
            static const uint8_t kZero[4] = {0, 0, 0, 0};
            const uint8_t* first = column->Kind == DBKIND_TEXT ? kTextPool : kZero;
            const size_t size = column->Kind == DBKIND_NUMPOOL ? column->ValueSize : 4;
            if (!ArrayAppend(&column->Pool, first, size, 0))
                return ERR_OUTOFMEMORY;
        }
        column->Width = DbIndexWidth(DbPoolUnits(column), 1);
    } else {
        column->Kind = DBKIND_PLAIN;
        column->Width = column->ValueSize;
    }
    if (column->Base.Flags & DBFLAG_SPARSE)
        column->SparseWidth = column->RowCount > 65536 ? 4 : 2;
    column->BitBytes = nullptr;
    return 0;
}

// Returns 1 when the elements were rewritten, 0 when both counts need the same width, or a
// negative error. The caller then has to update its own width field. When narrowing, the values
// must already fit the smaller width.
int DbIndexConvertWidth(Array* array, uint32_t oldCount, uint32_t newCount, int dictionary) {
    const uint32_t from = DbIndexWidth(oldCount, dictionary);
    const uint32_t to = DbIndexWidth(newCount, dictionary);
    if (from == to)
        return 0;
    const size_t count = ArraySize(array) / from;
    if (to > from) {
        if (!ArraySetSize(array, count * to, 0))
            return ERR_OUTOFMEMORY;
        // Widening in place runs from the last element down, because each target lies at or beyond
        // its source. Going from 1 to 2 bytes, element 3 moves from byte 3 to bytes 6 and 7;
        // starting at the front would overwrite elements not yet read.
        for (size_t i = count; i-- > 0;)
            DbStoreLE(array->Begin + i * to, to, DbLoadLE(array->Begin + i * from, from));
    } else {
        // Narrowing runs forward for the mirrored reason, and the array is cut only after the last
        // element has been moved.
        for (size_t i = 0; i < count; ++i)
            DbStoreLE(array->Begin + i * to, to, DbLoadLE(array->Begin + i * from, from));
        ArraySetSize(array, count * to, 0);
    }
    return 1;
}

// ---- Positions of the sparse layer ----

uint32_t DbSparseCount(const DbColumn* column) {
    return uint32_t(ArraySize(&column->Sparse) / column->SparseWidth);
}

uint32_t DbSparseId(const DbColumn* column, uint32_t position) {
    return DbLoadLE(column->Sparse.Begin + size_t(position) * column->SparseWidth, column->SparseWidth);
}

// The position of the row in the sparse list (found = 1), or where it would go.
uint32_t DbSparseFind(const DbColumn* column, uint32_t row, int* found) {
    uint32_t lo = 0, hi = DbSparseCount(column);
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint32_t id = DbSparseId(column, mid);
        if (id == row) {
            *found = 1;
            return mid;
        }
        if (id < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = 0;
    return lo;
}

// ---- Access at a storage position ----

const uint8_t* DbKindGet(DbColumn* column, uint32_t position, size_t* length) {
    switch (column->Kind) {
    case DBKIND_PLAIN:
        *length = column->ValueSize;
        return column->Cells.Begin + size_t(position) * column->Width;
    case DBKIND_NUMPOOL:
        *length = column->ValueSize;
        return column->Pool.Begin + size_t(DbCellAt(column, position)) * column->ValueSize;
    case DBKIND_TEXT: {
        const uint8_t* at = column->Pool.Begin + size_t(DbCellAt(column, position)) * 4;
        *length = strlen(reinterpret_cast<const char*>(at)) + 1;
        return at;
    }
    case DBKIND_ARRAY: {
        const uint8_t* at = column->Pool.Begin + size_t(DbCellAt(column, position)) * 4;
        *length = DbLoadLE(at, 4);
        return at + 4;
    }
    default:
        *length = 0;
        return column->Default;
    }
}

static int ColAnyCellHolds(const DbColumn* column, uint32_t index) {
    const uint32_t count = DbCellCount(column);
    for (uint32_t i = 0; i < count; ++i)
        if (DbCellAt(column, i) == index)
            return 1;
    return 0;
}

// Rewrites the cells to the width the pool's unit count calls for.
static int ColConvertCells(DbColumn* column, uint32_t oldUnits, uint32_t newUnits) {
    DbColumnChanged(column);
    const int changed = DbIndexConvertWidth(&column->Cells, oldUnits, newUnits, 1);
    if (changed < 0)
        return changed;
    if (changed)
        column->Width = DbIndexWidth(newUnits, 1);
    return 0;
}

// Stores an index at a position; the old entry goes when no cell holds it any more.
int DbPoolSetIndex(DbColumn* column, uint32_t position, uint32_t index) {
    const uint32_t old = DbCellAt(column, position);
    ColStoreCell(column, position, index);
    if (column->Kind == DBKIND_TEXT) {
        // The entry stays until the pool is settled.
        if (old != 0 && old != index)
            column->TextStale = 1;
        return 0;
    }
    // Asked after the new index is stored, so the cell being changed no longer counts as a holder.
    // Entry 0 stays even when no cell uses it.
    if (old == 0 || old == index || ColAnyCellHolds(column, old))
        return 0;
    const uint32_t units = DbPoolEntryUnits(column, old);
    const uint32_t unitSize = DbPoolUnitSize(column);
    const uint32_t before = DbPoolUnits(column);
    if (column->Kind == DBKIND_TEXT) {
        // The removed entry's flag byte becomes the next entry's; that one stays a case
        // variant only when the removed entry was one too.
        uint8_t* pool = column->Pool.Begin;
        const size_t at = size_t(old) * 4;
        const size_t next = at + size_t(units) * 4;
        const uint8_t removed = pool[at - 1];
        const uint8_t following = next < ArraySize(&column->Pool) ? pool[next - 1] : 0;
        pool[at - 1] = next < ArraySize(&column->Pool)
                           ? uint8_t((following & ~1u) | (removed & following & 1u))
                           : 0;
    }
    ArrayRemove(&column->Pool, size_t(old) * unitSize, size_t(units) * unitSize);
    const uint32_t count = DbCellCount(column);
    // Indexes beyond the removed entry slide down by its size. No cell equals `old` here, since
    // the scan above found none.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = DbCellAt(column, i);
        if (value > old)
            ColStoreCell(column, i, value - units);
    }
    DbIndexShiftTexts(column, old, units, 1);
    // Narrowing comes after the renumbering: going from 257 units to 256, index 256 has by now
    // become 255 and fits one byte.
    return ColConvertCells(column, before, before - units);
}

// Opens room for `units` units at an index, raising every index at or above it.
int DbPoolInsert(DbColumn* column, uint32_t index, uint32_t units, const uint8_t* bytes) {
    DbColumnChanged(column);
    const uint32_t unitSize = DbPoolUnitSize(column);
    const uint32_t before = DbPoolUnits(column);
    if (!ArrayInsert(&column->Pool, size_t(index) * unitSize, bytes, size_t(units) * unitSize, 0))
        return ERR_OUTOFMEMORY;
    // The cells are widened before any index is raised, because a raised index may not fit the old
    // width: 255 + 1 needs two bytes.
    const int r = ColConvertCells(column, before, before + units);
    if (r < 0) {
        ArrayRemove(&column->Pool, size_t(index) * unitSize, size_t(units) * unitSize);
        return r;
    }
    // An entry added at the end raises no index.
    if (index < before) {
        const uint32_t count = DbCellCount(column);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t value = DbCellAt(column, i);
            // Index 0 means the default and stays where it is, whatever is inserted.
            if (value >= index && value != 0)
                ColStoreCell(column, i, value + units);
        }
    }
    DbIndexShiftTexts(column, index, units, 0);
    return 0;
}

// Null data selects entry 0. Otherwise an equal value is looked for so that the pool holds it
// once, and a new one goes at the end. The insertion comes before DbPoolSetIndex lets go of the
// old entry, so the index passed on is still correct at that moment.
static int DbNumberPoolSet(DbColumn* column, uint32_t position, const uint8_t* data) {
    uint32_t index = 0;
    if (data) {
        const uint32_t size = column->ValueSize;
        const uint32_t units = DbPoolUnits(column);
        for (index = 0; index < units; ++index)
            if (memcmp(column->Pool.Begin + size_t(index) * size, data, size) == 0)
                break;
        if (index == units) {
            const int r = DbPoolInsert(column, units, 1, data);
            if (r < 0)
                return r;
        }
    }
    return DbPoolSetIndex(column, position, index);
}

static int DbArrayPoolSet(DbColumn* column, uint32_t position, const uint8_t* data, size_t length) {
    uint32_t index = 0;
    if (data && length) {
        const uint32_t units = DbPoolUnits(column);
        index = units;
        if (!(column->Base.Flags & DBFLAG_UNSHARED)) {
            // Starts behind the default entry and steps by entry size, because entries begin at
            // irregular units. Columns marked as unshared skip the search and get an entry of
            // their own for each set.
            for (uint32_t i = 1; i < units; i += DbPoolEntryUnits(column, i)) {
                const uint8_t* at = column->Pool.Begin + size_t(i) * 4;
                if (DbLoadLE(at, 4) == length && memcmp(at + 4, data, length) == 0) {
                    index = i;
                    break;
                }
            }
        }
        if (index == units) {
            // The length word plus the data padded to 4 bytes: 8 data bytes give 12 bytes, or 3
            // units, in agreement with DbPoolEntryUnits. If the two formulas differed, walks over
            // the pool would land inside an entry.
            const size_t bytes = 4 + ((length + 3) & ~size_t(3));
            uint8_t header[4];
            DbStoreLE(header, 4, uint32_t(length));
            const int r = DbPoolInsert(column, units, uint32_t(bytes / 4), nullptr);
            if (r < 0)
                return r;
            // The address is taken after the insertion, which may have moved the pool.
            uint8_t* at = column->Pool.Begin + size_t(units) * 4;
            memset(at, 0, bytes);
            memcpy(at, header, 4);
            memcpy(at + 4, data, length);
        }
    }
    return DbPoolSetIndex(column, position, index);
}

// ---- Sets at a storage position ----

static int ColIsDefault(const DbColumn* column, const uint8_t* data, size_t length) {
    if (!data || length == 0)
        return 1;
    if (column->Kind == DBKIND_TEXT)
        return data[0] == 0;
    if (column->Kind == DBKIND_ARRAY)
        return 0;
    for (size_t i = 0; i < length; ++i)
        if (data[i])
            return 0;
    return 1;
}

static int ColKindSet(DbColumn* column, uint32_t position, const uint8_t* data, size_t length) {
    switch (column->Kind) {
    case DBKIND_PLAIN:
        // Copies a full cell whatever `length` says, so callers must have checked that the data is
        // as long as the value size.
        if (data && length)
            memcpy(column->Cells.Begin + size_t(position) * column->Width, data, column->Width);
        else
            memset(column->Cells.Begin + size_t(position) * column->Width, 0, column->Width);
        return 0;
    case DBKIND_NUMPOOL:
        return DbNumberPoolSet(column, position, ColIsDefault(column, data, length) ? nullptr : data);
    case DBKIND_TEXT: {
        char text[DB_TEXT_MAX];
        size_t n = 0;
        // Stops at the first zero byte, at the given length or at 511 bytes, whichever comes
        // first, so longer text is cut and there is room for the terminator.
        while (data && n < length && n < DB_TEXT_MAX - 1 && data[n])
            ++n;
        if (n)
            memcpy(text, data, n);
        text[n] = 0;
        return DbTextPoolSet(column, position, text);
    }
    case DBKIND_ARRAY:
        return DbArrayPoolSet(column, position, data, length);
    default:
        return ERR_INVALIDPARAM;
    }
}

// In a sparse column a row has an entry exactly when its value is not the default, so setting zero
// or empty removes the entry and setting a missing row to the default does nothing.
static int ColRowSetCells(DbColumn* column, uint32_t row, const uint8_t* data, size_t length) {
    if (column->Kind == DBKIND_BIT) {
        uint8_t* at = column->BitBytes->Begin + row;
        *at = uint8_t(data && length && data[0] ? *at | column->BitMask : *at & ~column->BitMask);
        return 0;
    }
    if (!(column->Base.Flags & DBFLAG_SPARSE))
        return ColKindSet(column, row, data, length);
    const int removal = ColIsDefault(column, data, length);
    int found = 0;
    const uint32_t position = DbSparseFind(column, row, &found);
    if (!found && removal)
        return 0;
    // The id and its cell are inserted at the same position, since the two arrays run in parallel;
    // if the second insertion fails, the first is taken back. The new cell starts at zero, which
    // points at the default entry and so leaves nothing to release.
    if (!found) {
        uint8_t id[4], zero[4] = {0, 0, 0, 0};
        DbStoreLE(id, column->SparseWidth, row);
        if (!ArrayInsert(&column->Sparse, size_t(position) * column->SparseWidth, id, column->SparseWidth, 0))
            return ERR_OUTOFMEMORY;
        if (!ArrayInsert(&column->Cells, size_t(position) * column->Width, zero, column->Width, 0)) {
            ArrayRemove(&column->Sparse, size_t(position) * column->SparseWidth, column->SparseWidth);
            return ERR_OUTOFMEMORY;
        }
    }
    // For a removal the cell is first set to the default, which lets the pool give up its old
    // entry, and only then are the id and cell taken out. A failed set of a newly added row is
    // undone the same way.
    const int r = ColKindSet(column, position, removal ? nullptr : data, removal ? 0 : length);
    if (removal || (r < 0 && !found)) {
        ArrayRemove(&column->Sparse, size_t(position) * column->SparseWidth, column->SparseWidth);
        // Width is read afresh here, because the set above may have converted the cells as the
        // pool grew or shrank.
        ArrayRemove(&column->Cells, size_t(position) * column->Width, column->Width);
    }
    return r;
}

// The single gate for changes to a row's cell: the index calls must enclose the change and be
// given its result, so that lookups by value do not go stale. New setters should come through
// here.
static int ColRowSet(DbColumn* column, uint32_t row, const uint8_t* data, size_t length) {
    if (row >= column->RowCount)
        return ERR_INVALIDPARAM;
    DbIndexBeginRowSet(column, row);
    const int r = ColRowSetCells(column, row, data, length);
    DbIndexEndRowSet(column, row, r);
    return r;
}

// A row out of range yields the default bytes with length 0, and a null column yields a null
// pointer. A sparse row without an entry yields the default with its normal length: 1 for text
// (the terminator), 0 for arrays, otherwise the value size.
const uint8_t* DbColumnRowGet(DbColumn* column, uint32_t row, size_t* length) {
    *length = 0;
    if (!column || row >= column->RowCount)
        return column ? column->Default : nullptr;
    if (column->Kind == DBKIND_BIT) {
        *length = 1;
        // A single bit has no byte of its own to point at, so the result points at one of the
        // column's two constant bytes.
        return &column->Const[(column->BitBytes->Begin[row] & column->BitMask) ? 1 : 0];
    }
    if (column->Base.Flags & DBFLAG_SPARSE) {
        int found = 0;
        const uint32_t position = DbSparseFind(column, row, &found);
        if (!found) {
            *length = column->Kind == DBKIND_TEXT ? 1 : column->ValueSize;
            return column->Default;
        }
        return DbKindGet(column, position, length);
    }
    return DbKindGet(column, row, length);
}

// ---- Cell API ----

uint32_t DbColumnGetInt(DbColumn* column, uint32_t row) {
    if (!column || row >= column->RowCount || column->ValueSize == 0)
        return 0;
    size_t length = 0;
    const uint8_t* data = DbColumnRowGet(column, row, &length);
    return DbLoadLE(data, column->ValueSize);
}

static const char kDbHexDigits[] = "0123456789ABCDEF";

void DbColumnGetText(DbColumn* column, uint32_t row, WChar* out, size_t capacity) {
    if (!capacity)
        return;
    out[0] = 0;
    if (!column || row >= column->RowCount)
        return;
    const uint32_t code = column->Type & 0x3f;
    size_t length = 0;
    const uint8_t* data = DbColumnRowGet(column, row, &length);
    if (code == DBTYPE_TEXT) {
        DbUtf8ToWide(reinterpret_cast<const char*>(data), out, capacity);
    } else if (code == DBTYPE_ARRAY) {
        size_t n = 0;
        // Leaves room for two digits and the terminator, so a byte is never half written. A
        // capacity of 6 gives two bytes as four digits.
        for (size_t i = 0; i < length && n + 2 < capacity; ++i) {
            out[n++] = WChar(kDbHexDigits[data[i] >> 4]);
            out[n++] = WChar(kDbHexDigits[data[i] & 15]);
        }
        out[n] = 0;
    } else {
        const uint32_t value = DbLoadLE(data, column->ValueSize);
        if (code == DBTYPE_INT)
            StrPrintf(out, capacity, u"%d", int(value));
        else
            StrPrintf(out, capacity, u"%ud", value);
    }
}

const uint8_t* DbColumnGetData(DbColumn* column, uint32_t row, size_t* length) {
    return DbColumnRowGet(column, row, length);
}

// `out` is emptied first, so it is also empty for a null column or one of another type.
void DbColumnGetArray(DbColumn* column, uint32_t row, Array* out) {
    ArrayClear(out);
    if (!column || (column->Type & 0x3f) != DBTYPE_ARRAY)
        return;
    size_t length = 0;
    const uint8_t* data = DbColumnRowGet(column, row, &length);
    ArrayAppend(out, data, length, 0);
}

uint32_t DbColumnGetRef(DbColumn* column, uint32_t row) {
    if (!column || (column->Type & 0x3f) != DBTYPE_REF)
        return 0;
    return DbColumnGetInt(column, row);
}

// Length 0 clears the cell. Otherwise fixed-size columns demand exactly their value size, and
// arrays a multiple of 4, since their contents are read as 32-bit ids.
int DbColumnSetData(DbColumn* column, uint32_t row, const void* data, size_t length) {
    if (!column || row >= column->RowCount || (!data && length))
        return ERR_INVALIDPARAM;
    if (length && column->ValueSize && length != column->ValueSize)
        return ERR_INVALIDPARAM;
    if (length && column->Kind == DBKIND_ARRAY && length % 4)
        return ERR_INVALIDPARAM;
    // A copy first: the bytes may lie in this column's own pool, which the set may move.
    uint8_t copy[DB_TEXT_MAX];
    Array big{};
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (length && length <= sizeof(copy)) {
        memcpy(copy, data, length);
        bytes = copy;
    } else if (length) {
        if (!ArrayAppend(&big, data, length, 0))
            return ERR_OUTOFMEMORY;
        bytes = big.Begin;
    }
    const int r = ColRowSet(column, row, bytes, length);
    ArrayFree(&big);
    return r;
}

int DbColumnClear(DbColumn* column, uint32_t row) {
    if (!column || row >= column->RowCount)
        return ERR_INVALIDPARAM;
    return ColRowSet(column, row, nullptr, 0);
}

int DbColumnSetInt(DbColumn* column, uint32_t row, uint32_t value) {
    if (!column || row >= column->RowCount)
        return ERR_INVALIDPARAM;
    if (column->ValueSize == 0)
        return ERR_INVALIDDATA;
    uint8_t bytes[4];
    // Reduced to 0 or 1 first, because a bit column stores from one byte: 256 would otherwise lose
    // its set bit and count as zero.
    if (column->Kind == DBKIND_BIT)
        value = value != 0;
    DbStoreLE(bytes, column->ValueSize, value);
    return ColRowSet(column, row, bytes, column->ValueSize);
}

int DbColumnSetText(DbColumn* column, uint32_t row, const WChar* text) {
    if (!column || !text || row >= column->RowCount)
        return ERR_INVALIDPARAM;
    const uint32_t code = column->Type & 0x3f;
    if (code == DBTYPE_TEXT) {
        char utf8[DB_TEXT_MAX];
        DbWideToUtf8(text, utf8, sizeof(utf8));
        return ColRowSet(column, row, reinterpret_cast<const uint8_t*>(utf8), strlen(utf8) + 1);
    }
    if (code == DBTYPE_ARRAY) {
        uint8_t bytes[DB_TEXT_MAX];
        size_t n = 0;
        // Two hex digits make one byte, in storage order, so the id 1 is written 01000000. An odd
        // digit at the end is refused, which also keeps the step of two from passing the
        // terminator.
        for (const WChar* p = text; p[0] && n < sizeof(bytes); p += 2) {
            const int hi = CharHexValue(p[0]);
            const int lo = p[1] ? CharHexValue(p[1]) : -1;
            if (hi < 0 || lo < 0)
                return ERR_INVALIDDATA;
            bytes[n++] = uint8_t(hi << 4 | lo);
        }
        if (n % 4)
            return ERR_INVALIDDATA;
        return ColRowSet(column, row, bytes, n);
    }
    // Numbers: decimal (a sign for int) or 0x hex, within the value size.
    const WChar* p = text;
    while (CharIsSpace(*p))
        ++p;
    int negative = 0;
    if (*p == u'-' && code == DBTYPE_INT) {
        negative = 1;
        ++p;
    }
    uint64_t value = 0;
    int digits = 0;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        // Both digit loops stop once the value exceeds 32 bits, so the 64-bit sum cannot wrap. The
        // excess is then refused below: 4294967296 is one too many.
        for (p += 2; CharHexValue(*p) >= 0 && value <= 0xffffffffu; ++p, ++digits)
            value = value * 16 + uint64_t(CharHexValue(*p));
    } else {
        for (; CharIsDigit(*p) && value <= 0xffffffffu; ++p, ++digits)
            value = value * 10 + uint64_t(*p - u'0');
    }
    while (CharIsSpace(*p))
        ++p;
    // Refuses input without digits, such as a lone sign or a bare 0x, and anything left over
    // behind the number.
    if (!digits || *p || value > 0xffffffffu)
        return ERR_INVALIDDATA;
    // Narrow columns reject what they cannot hold instead of cutting it: 256 in a byte column
    // leaves 256 >> 8 = 1. Bit columns are exempt, since any non-zero number means 1.
    if (column->ValueSize < 4 && code != DBTYPE_BIT && value >> (8 * column->ValueSize))
        return ERR_INVALIDDATA;
    // Stored as two's complement in 32 bits: -5 becomes 0xFFFFFFFB.
    if (negative)
        value = uint32_t(-int64_t(value));
    return DbColumnSetInt(column, row, uint32_t(value));
}

int DbColumnSetArray(DbColumn* column, uint32_t row, const Array* values) {
    if (!column || (column->Type & 0x3f) != DBTYPE_ARRAY)
        return ERR_NOTSUPPORTED;
    return DbColumnSetData(column, row, values ? values->Begin : nullptr, values ? ArraySize(values) : 0);
}

int DbColumnSetRef(DbColumn* column, uint32_t row, uint32_t id) {
    if (!column || (column->Type & 0x3f) != DBTYPE_REF)
        return ERR_NOTSUPPORTED;
    return DbColumnSetInt(column, row, id);
}

// The source bytes may lie in the same pool that the set changes, which works because
// DbColumnSetData copies them first. A text of length 1 is just its terminator and is treated as a
// clear.
int DbColumnCopyCell(DbColumn* column, uint32_t to, uint32_t from) {
    size_t length = 0;
    const uint8_t* data = DbColumnRowGet(column, from, &length);
    if (column->Kind == DBKIND_TEXT && length == 1)
        length = 0;
    return DbColumnSetData(column, to, length ? data : nullptr, length);
}

// ---- Comparisons ----

static int ColCompareValues(uint32_t a, uint32_t b) { return a < b ? -1 : a > b; }

static int ColKindCompare(DbColumn* column, uint32_t pa, uint32_t pb) {
    switch (column->Kind) {
    case DBKIND_PLAIN:
        return ColCompareValues(DbCellAt(column, pa), DbCellAt(column, pb));
    case DBKIND_NUMPOOL: {
        const uint32_t size = column->ValueSize;
        return ColCompareValues(DbLoadLE(column->Pool.Begin + size_t(DbCellAt(column, pa)) * size, size),
                                DbLoadLE(column->Pool.Begin + size_t(DbCellAt(column, pb)) * size, size));
    }
    case DBKIND_TEXT: {
        // Positions tell the order only of a settled pool.
        DbColumnSettle(column);
        uint32_t a = DbCellAt(column, pa), b = DbCellAt(column, pb);
        if (a == b)
            return 0;
        a = DbTextRunStart(column, a);
        b = DbTextRunStart(column, b);
        return ColCompareValues(a, b);
    }
    case DBKIND_ARRAY: {
        size_t la = 0, lb = 0;
        const uint8_t* a = DbKindGet(column, pa, &la);
        const uint8_t* b = DbKindGet(column, pb, &lb);
        // Compares the bytes of the common part, and then the shorter array comes first. As ids
        // are stored low byte first, this is a stable order but not the numeric order of the ids.
        const int c = memcmp(a, b, la < lb ? la : lb);
        if (c)
            return c < 0 ? -1 : 1;
        return ColCompareValues(uint32_t(la), uint32_t(lb));
    }
    default:
        return 0;
    }
}

int DbColumnCompareRows(DbColumn* column, uint32_t a, uint32_t b) {
    if (column->Kind == DBKIND_BIT) {
        const uint8_t* bytes = column->BitBytes->Begin;
        return ColCompareValues((bytes[a] & column->BitMask) != 0, (bytes[b] & column->BitMask) != 0);
    }
    if (!(column->Base.Flags & DBFLAG_SPARSE))
        return ColKindCompare(column, a, b);
    int fa = 0, fb = 0;
    const uint32_t pa = DbSparseFind(column, a, &fa);
    const uint32_t pb = DbSparseFind(column, b, &fb);
    if (fa && fb)
        return ColKindCompare(column, pa, pb);
    // At least one row has no entry and so holds the default: it sorts before a row with an entry,
    // and two rows without one are equal.
    return fa - fb;
}

// ---- References ----

int DbColumnDropRef(DbColumn* column, uint32_t id) {
    const uint32_t code = column->Type & 0x3f;
    DbTable* table = DbColumnTable(column);
    const int cascade = (column->Base.Flags & DBFLAG_CASCADE) != 0;
    Array values{};
    int r = 0;
    for (uint32_t row = 1; r == 0 && row < column->RowCount; ++row) {
        if (code == DBTYPE_REF) {
            if (DbColumnGetInt(column, row) != id)
                continue;
            if (cascade && table && DbTableIsLive(table, row))
                DbTableDeleteRow(table, row, 1);
            else
                r = DbColumnSetInt(column, row, 0);
        } else if (code == DBTYPE_ARRAY) {
            size_t length = 0;
            const uint8_t* data = DbColumnRowGet(column, row, &length);
            int holds = 0;
            for (size_t i = 0; i + 4 <= length; i += 4)
                holds |= DbLoadLE(data + i, 4) == id;
            if (!holds)
                continue;
            if (cascade && table && DbTableIsLive(table, row)) {
                DbTableDeleteRow(table, row, 1);
                continue;
            }
            // The remaining ids are gathered in a separate array because `data` points into the
            // pool, which the set below may move.
            ArrayClear(&values);
            for (size_t i = 0; i + 4 <= length; i += 4)
                if (DbLoadLE(data + i, 4) != id && !ArrayAppend(&values, data + i, 4, 0))
                    r = ERR_OUTOFMEMORY;
            if (r == 0)
                r = DbColumnSetData(column, row, values.Begin, ArraySize(&values));
        }
    }
    ArrayFree(&values);
    return r;
}

int DbColumnReplaceRef(DbColumn* column, uint32_t oldId, uint32_t newId) {
    const uint32_t code = column->Type & 0x3f;
    if (code == DBTYPE_REF) {
        for (uint32_t row = 0; row < column->RowCount; ++row)
            if (DbColumnGetInt(column, row) == oldId) {
                const int r = DbColumnSetInt(column, row, newId);
                if (r < 0)
                    return r;
            }
        return 0;
    }
    if (code != DBTYPE_ARRAY)
        return 0;
    // Array entries hold ids in place: rewriting them in the pool changes every row that
    // shares the entry at once.
    DbColumnChanged(column);
    const uint32_t units = DbPoolUnits(column);
    // Ids are overwritten one for one, so entry sizes and cell indexes stay as they were and the
    // walk stays in step. The default entry at unit 0 holds no ids and is skipped.
    for (uint32_t i = 1; i < units; i += DbPoolEntryUnits(column, i)) {
        uint8_t* at = column->Pool.Begin + size_t(i) * 4;
        const uint32_t bytes = DbLoadLE(at, 4);
        for (uint32_t k = 0; k + 4 <= bytes; k += 4)
            if (DbLoadLE(at + 4 + k, 4) == oldId)
                DbStoreLE(at + 4 + k, 4, newId);
    }
    return 0;
}

// Compares instead of subtracting, since the difference of two 32-bit ids may not fit an int.
static int ColCompareU32(void*, const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y;
}

// `out` is emptied before `rows` is read, so the two must be different arrays. Reference cells
// holding 0 mean no row and are left out. The ids are sorted at the end, so after an error `out`
// holds an unsorted part.
int DbColumnCollectRefs(DbColumn* column, Array* out, const Array* rows) {
    const uint32_t code = column->Type & 0x3f;
    ArrayClear(out);
    if (code != DBTYPE_REF && code != DBTYPE_ARRAY)
        return ERR_INVALIDDATA;
    for (const uint32_t* r = ArrayBegin<uint32_t>(rows); r != ArrayEnd<uint32_t>(rows); ++r) {
        size_t length = 0;
        const uint8_t* data = DbColumnRowGet(column, *r, &length);
        if (code == DBTYPE_REF) {
            const uint32_t id = DbLoadLE(data, column->ValueSize);
            if (id && !ArrayAppend(out, &id, 4, 0))
                return ERR_OUTOFMEMORY;
        } else {
            for (size_t i = 0; i + 4 <= length; i += 4) {
                const uint32_t id = DbLoadLE(data + i, 4);
                if (!ArrayAppend(out, &id, 4, 0))
                    return ERR_OUTOFMEMORY;
            }
        }
    }
    ArraySort(out, -1, 4, ColCompareU32, nullptr, 1);
    return 0;
}

// ---- Sizes ----

int DbColumnResize(DbColumn* column, uint32_t rows) {
    const uint32_t old = column->RowCount;
    // The bytes of a bit column belong to the table's block, so here just the count changes.
    if (column->Kind == DBKIND_BIT) {
        column->RowCount = rows;
        return 0;
    }
    if (column->Base.Flags & DBFLAG_SPARSE) {
        const int changed = DbIndexConvertWidth(&column->Sparse, old, rows, 0);
        if (changed < 0) {
            DbColumnChanged(column);
            return changed;
        }
        column->SparseWidth = DbIndexWidth(rows, 0);
        // Rows that no longer exist leave the list.
        int found = 0;
        // The ids ascend, so the place where `rows` would go equals the number of entries to keep:
        // with ids 2, 5, 9 and 6 rows left, two remain.
        const uint32_t keep = DbSparseFind(column, rows, &found);
        ArraySetSize(&column->Sparse, size_t(keep) * column->SparseWidth, 0);
        ArraySetSize(&column->Cells, size_t(keep) * column->Width, 0);
        column->RowCount = rows;
        DbIndexGrow(column, old, rows);
        return 0;
    }
    // Added rows get zeroed cells and so read as the default, for plain values as well as for pool
    // indexes.
    if (!DbArrayResizeZero(&column->Cells, size_t(rows) * column->Width)) {
        DbColumnChanged(column);
        return ERR_OUTOFMEMORY;
    }
    column->RowCount = rows;
    DbIndexGrow(column, old, rows);
    return 0;
}

// Follows the size of the referenced table, not of this column's own table: `oldRows` and
// `newRows` are the other table's row counts. Growing from 65536 to 65537 rows turns 2-byte cells
// into 4-byte ones.
int DbColumnRefResize(DbColumn* column, uint32_t oldRows, uint32_t newRows) {
    if ((column->Type & 0x3f) != DBTYPE_REF)
        return 0;
    DbColumnChanged(column);
    const int changed = DbIndexConvertWidth(&column->Cells, oldRows, newRows, 0);
    if (changed < 0)
        return changed;
    // For a reference kept directly in its cell, the value is the cell, so both sizes must change
    // together.
    column->ValueSize = column->Width = DbIndexWidth(newRows, 0);
    return 0;
}
