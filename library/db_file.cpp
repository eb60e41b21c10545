// Writing and reading the database file. The reader checks every length, form, index and
// reference as it goes and builds into a fresh tree, so a damaged or hostile file is refused
// whole and never trusted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "library/db.h"
#include "library/db_internal.h"
#include "platform/stream.h"
#include "runtime/errors.h"

// ---- Writing ----

static int FilWrite(Node* stream, const void* data, size_t length) {
    // A zero length returns before the stream is touched, so an empty array is stored as its
    // length word alone.
    if (!length)
        return 0;
    size_t written = 0;
    const int r = StreamWrite(stream, data, length, &written);
    if (r < 0)
        return r;
    // A write that succeeds but takes fewer bytes than asked is still a failure, since all that
    // follows would be read from the wrong place.
    return written == length ? 0 : ERR_WRITE;
}

// Three little-endian words form the 12-byte header that goes before a node's body: class id, id
// and flags. DbNodeLoadChildren and DbRootLoad take it apart at offsets 0, 4 and 8.
static int FilWriteWords(Node* stream, uint32_t a, uint32_t b, uint32_t c) {
    uint8_t bytes[12];
    DbStoreLE(bytes, 4, a);
    DbStoreLE(bytes + 4, 4, b);
    DbStoreLE(bytes + 8, 4, c);
    return FilWrite(stream, bytes, sizeof(bytes));
}

static int FilWriteWord(Node* stream, uint32_t value) {
    uint8_t bytes[4];
    DbStoreLE(bytes, 4, value);
    return FilWrite(stream, bytes, 4);
}

// Stores the length in bytes as one word, then the bytes with no padding: an array of 5 bytes
// takes 9 in the file. DbVectorRead is the counterpart.
int DbVectorWrite(const Array* array, Node* stream) {
    const int r = FilWriteWord(stream, uint32_t(ArraySize(array)));
    return r < 0 ? r : FilWrite(stream, array->Begin, ArraySize(array));
}

int DbNodeSaveChildren(Node* node, Node* stream) {
    for (Node* child = AsTree(node)->FirstChild; child; child = AsTree(child)->Next) {
        // A skipped child is left out with its whole subtree. The class test must come first,
        // because the flags can be read only from a node of that class.
        if (!NodeIsA(child, CLASS_QYB_) || (AsDbNode(child)->Flags & DBFLAG_TRANSIENT))
            continue;
        int r = FilWriteWords(stream, NodeGetClassId(child), AsDbNode(child)->Id, AsDbNode(child)->Flags);
        if (r == 0)
            r = DbNodeSave(child, stream);
        if (r < 0)
            return r;
    }
    // A header of zeros closes the list. The reader stops on the zero class id but has by then
    // consumed all 12 bytes, so the marker must keep the full header size.
    return FilWriteWords(stream, 0, 0, 0);
}

int DbRootSave(Node* node, Node* stream) {
    // The third word is a constant, not the root's own Flags; DbRootLoad stores the word it reads
    // there as the Flags of the loaded root.
    const int r = FilWriteWords(stream, NodeGetClassId(node), AsDbNode(node)->Id, 256);
    return r < 0 ? r : DbNodeSaveChildren(node, stream);
}

int DbTableSave(Node* node, Node* stream) {
    DbTable* table = AsTable(node);
    // n becomes one more than the index of the last block in use. With blocks 0 to 3 and only
    // block 2 in use, n is 3: block 1 is written although unused, because a bit number divided by
    // 8 gives the block's position, and block 3 is dropped. Block 0 is always written, since its
    // length is the table's row count on loading.
    uint32_t n = 1, k = 1;
    for (DbBitBlock* block = table->Block0.Next; block; block = block->Next, ++k)
        if (block->Used)
            n = k + 1;
    int r = FilWriteWord(stream, n);
    DbBitBlock* block = &table->Block0;
    for (uint32_t i = 0; r == 0 && i < n; ++i, block = block->Next)
        r = DbVectorWrite(&block->Bytes, stream);
    return r < 0 ? r : DbNodeSaveChildren(node, stream);
}

int DbColumnSave(Node* node, Node* stream) {
    DbColumn* column = AsColumn(node);
    // A text pool is written in its sorted form.
    int r = DbColumnSettle(column);
    if (r == 0)
        r = FilWriteWord(stream, column->Type);
    if (r < 0)
        return r;
    // A bit column has no cells of its own. Its bits lie in the table's blocks, which DbTableSave
    // writes before the columns, so the bit number is enough.
    if ((column->Type & 0x3f) == DBTYPE_BIT)
        return FilWriteWord(stream, column->BitNumber);
    // The flags are already in the node's header and tell the reader which parts follow. Their
    // order here (target table, cells, sparse ids, pool) must stay the same as in DbColumnLoad, as
    // nothing in the file marks the parts.
    const uint32_t flags = column->Base.Flags;
    if (flags & DBFLAG_REF)
        r = FilWriteWord(stream, column->RefTable);
    if (r == 0)
        r = DbVectorWrite(&column->Cells, stream);
    if (r == 0 && (flags & DBFLAG_SPARSE))
        r = DbVectorWrite(&column->Sparse, stream);
    if (r == 0 && (flags & DBFLAG_POOLED))
        r = DbVectorWrite(&column->Pool, stream);
    return r;
}

int DatabaseSave(Node* database, Node* stream) {
    // Compaction comes before the first byte is written, so when it fails the stream has received
    // nothing.
    const int r = DatabaseCompact(database);
    return r < 0 ? r : DbRootSave(database, stream);
}

// ---- Reading ----

static int FilRead(Node* stream, void* data, size_t length) {
    size_t got = 0;
    const int r = StreamRead(stream, data, length, &got);
    // Inside the tree an early end means damage, so both an end of file and a short read become
    // ERR_INVALIDDATA.
    if (r == ERR_ENDOFFILE || (r == 0 && got != length))
        return ERR_INVALIDDATA;
    return r;
}

static int FilReadWord(Node* stream, uint32_t* value) {
    uint8_t bytes[4];
    const int r = FilRead(stream, bytes, 4);
    *value = r == 0 ? DbLoadLE(bytes, 4) : 0;
    return r;
}

// The bytes left in the stream, or a huge number when it cannot tell.
static uint64_t FilBytesLeft(Node* stream) {
    FilePos length = -1;
    if (NodeGet(stream, STREAM_LENGTH, &length, sizeof(length)) != 0 || length < 0)
        return UINT64_MAX;
    // A move of 0 from the current position leaves the stream where it is and returns that
    // position.
    const FilePos position = StreamSeek(stream, 0, 1);
    if (position < 0 || position > length)
        return UINT64_MAX;
    return uint64_t(length - position);
}

int DbVectorRead(Array* array, Node* stream, uint64_t limit) {
    uint32_t length = 0;
    int r = FilReadWord(stream, &length);
    if (r < 0)
        return r;
    // Both bounds are tested before the array is cleared, so a refused length leaves its contents
    // alone. If the stream cannot tell its size, the second test passes for every 32-bit length
    // and the stepwise reading below limits the cost instead.
    if (length > limit || length > FilBytesLeft(stream))
        return ERR_INVALIDDATA;
    ArrayClear(array);
    // In steps, so a length the stream cannot back never costs more memory than it holds.
    constexpr size_t kStep = 1 << 16;
    for (size_t done = 0; done < length;) {
        // A length of 150000 is read as 65536, 65536 and 18928 bytes. Begin is fetched again after
        // each resize because growing may move the storage. A failure part way leaves the array
        // partly filled, so the caller has to discard it.
        const size_t step = std::min<size_t>(kStep, length - done);
        if (!ArraySetSize(array, done + step, 0))
            return ERR_OUTOFMEMORY;
        r = FilRead(stream, array->Begin + done, step);
        if (r < 0)
            return r;
        done += step;
    }
    return 0;
}

static int FilValidUtf8(const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length;) {
        const uint8_t c = p[i];
        // A zero byte ends a text in the pool, so it cannot be part of one.
        if (c == 0)
            return 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t code;
        // The lead byte gives the number of continuation bytes and the top bits of the code. For
        // e2 82 ac, extra is 2 and code starts at 2, then becomes 0x82 and finally 0x20ac.
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return 0;
        }
        // The last continuation byte sits at i + extra and must lie inside the text: a three-byte
        // form at offset 0 of a two-byte text gives 2 >= 2 and is refused before p is read past
        // its end.
        if (i + extra >= length)
            return 0;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return 0;
            code = code << 6 | (p[i + k] & 0x3f);
        }
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // kMin refuses codes written longer than needed, so a character has one spelling: c0 80
        // decodes to 0, below the 0x80 that two bytes must reach. Surrogates and codes above
        // 0x10ffff are refused too.
        if (code < kMin[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return 0;
        i += extra + 1;
    }
    return 1;
}

// Marks the start of every pool entry; 0 when the pool's form is broken.
static int FilCheckPool(DbColumn* column, std::vector<uint8_t>* starts) {
    const size_t size = ArraySize(&column->Pool);
    const uint8_t* pool = column->Pool.Begin;
    // A number pool has entries of one fixed size, so every index is an entry start. starts stays
    // empty here, and FilCellsValid takes that to mean that the bound on the index is enough.
    if (column->Kind == DBKIND_NUMPOOL) {
        const uint32_t vs = column->ValueSize;
        if (size == 0 || size % vs)
            return 0;
        const size_t count = size / vs;
        std::vector<uint32_t> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = DbLoadLE(pool + i * vs, vs);
        // Entry 0 has to be the default value, because a cell of 0 stands for the default.
        if (values[0] != 0)
            return 0;
        // Sorting the copy brings equal values together, so a duplicate anywhere is found while
        // the pool keeps its own order.
        std::sort(values.begin(), values.end());
        return std::adjacent_find(values.begin(), values.end()) == values.end();
    }
    // Text and array pools are addressed in units of 4 bytes. starts gets one mark per unit, and a
    // cell's value is a unit index, which must fit in 32 bits.
    if (size < 4 || size % 4 || size / 4 > 0xffffffffu)
        return 0;
    starts->assign(size / 4, 0);
    if (column->Kind == DBKIND_TEXT) {
        if (pool[0] != 0 || pool[2] != 0)
            return 0;
        (*starts)[0] = 1;
        for (size_t at = 4; at < size;) {
            // The search for the closing zero stops at the end of the pool or after DB_TEXT_MAX
            // bytes, whichever comes first, so an unterminated or overlong text is refused.
            const size_t room = std::min(size - at, DB_TEXT_MAX);
            const uint8_t* end = static_cast<const uint8_t*>(memchr(pool + at, 0, room));
            if (!end)
                return 0;
            const size_t length = size_t(end - (pool + at));
            // An entry takes the text, its zero and one more byte, rounded up to a multiple of 4:
            // length 2 takes 4 bytes, length 3 takes 8.
            const size_t bytes = (length + 5) & ~size_t(3);
            if (length == 0 || at + bytes > size || !FilValidUtf8(pool + at, length))
                return 0;
            // The fill after the text must be zero, except for the entry's last byte, which is not
            // tested: for length 3 the loop covers bytes 3 to 6 of 8.
            for (size_t k = length; k + 1 < bytes; ++k)
                if (pool[at + k])
                    return 0;
            (*starts)[at / 4] = 1;
            at += bytes;
        }
        return 1;
    }
    if (DbLoadLE(pool, 4) != 0)
        return 0;
    (*starts)[0] = 1;
    for (size_t at = 4; at < size;) {
        const uint32_t bytes = DbLoadLE(pool + at, 4);
        // Both at and size are multiples of 4 with at below size, so size - at - 4 cannot wrap. An
        // empty array is allowed only as entry 0. An entry at 4 holding 8 bytes of ids marks unit
        // 1, and the next entry starts at 16, unit 4.
        if (bytes == 0 || bytes % 4 || bytes > size - at - 4)
            return 0;
        (*starts)[at / 4] = 1;
        at += 4 + bytes;
    }
    return 1;
}

// A stored column type and flags the engine knows: one of the types, flags in their normal
// form, references only as plain row ids or arrays of them (never pooled).
static bool FilTypeValid(uint32_t type, uint32_t flags) {
    const uint32_t code = type & 0x3f;
    static const uint32_t kTypes[] = {DBTYPE_BIT, DBTYPE_INT, DBTYPE_TEXT, DBTYPE_REF,
                                      DBTYPE_ARRAY, DBTYPE_BYTE, DBTYPE_U16, DBTYPE_U32};
    // Comparing the type with its low six bits refuses a word with any higher bit set.
    if (type != code || std::find(std::begin(kTypes), std::end(kTypes), code) == std::end(kTypes))
        return false;
    if (flags > 0x3f || DbNormaliseFlags(type, flags) != flags)
        return false;
    // References are plain row ids or arrays of them; only they name a table.
    if ((flags & DBFLAG_REF) ? code != DBTYPE_REF && code != DBTYPE_ARRAY : code == DBTYPE_REF)
        return false;
    // DbColumnLoad returns for plain references before it reaches FilCheckPool, so a pool on such
    // a column would go unchecked.
    return !(code == DBTYPE_REF && (flags & DBFLAG_POOLED));
}

// A bit column: its bit number in the table's bit blocks, a bit no other column holds.
static int FilLoadBit(DbColumn* column, DbTable* table, Node* stream) {
    uint32_t bit = 0;
    const int r = FilReadWord(stream, &bit);
    if (r < 0)
        return r;
    // Numbers below 4 are refused because they fall in block 0, whose bytes also carry the state
    // of each row.
    if (bit < 4 || bit >= DB_MAX_BLOCKS * 8)
        return ERR_INVALIDDATA;
    Array* bytes = DbTableGetBitBlock(table, bit, 0);
    if (!bytes)
        return ERR_OUTOFMEMORY;
    DbBitBlock* block = &table->Block0;
    // Bit 19 lies in block 19 / 8 = 2 under mask 1 << 3. The walk relies on the call above having
    // returned a block for this bit, so the chain reaches that far.
    for (uint32_t k = 0; k < bit / 8; ++k)
        block = block->Next;
    if (block->Used & (1u << (bit % 8)))
        return ERR_INVALIDDATA;
    column->BitNumber = bit;
    return DbColumnBindKind(column);
}

// The cells as read: sparse ids rising below the row count, one cell per row or id, pool
// indexes at entry starts, no sparse cell at the default.
static bool FilCellsValid(DbColumn* column, const DbTable* table, const std::vector<uint8_t>& starts) {
    const uint32_t flags = column->Base.Flags;
    uint32_t count = table->RowCount;
    if (flags & DBFLAG_SPARSE) {
        const uint32_t sw = column->SparseWidth;
        // A remainder would mean a cut-off id at the end of the list.
        if (ArraySize(&column->Sparse) % sw)
            return false;
        count = DbSparseCount(column);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = DbSparseId(column, i);
            // Each id must be greater than the one before, which also rules out a row listed
            // twice.
            if (id >= table->RowCount || (i && id <= DbSparseId(column, i - 1)))
                return false;
        }
    }
    if (ArraySize(&column->Cells) != size_t(count) * column->Width)
        return false;
    const uint32_t units = (flags & DBFLAG_POOLED) ? DbPoolUnits(column) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = DbCellAt(column, i);
        if (flags & DBFLAG_POOLED) {
            // The bound must be tested first, since value then indexes starts. An index into the
            // middle of an entry is refused here.
            if (value >= units || (!starts.empty() && !starts[value]))
                return false;
        }
        if ((flags & DBFLAG_SPARSE) && value == 0)
            return false;
    }
    return true;
}

int DbColumnLoad(Node* node, Node* stream) {
    DbColumn* column = AsColumn(node);
    DbColumnChanged(column);
    // The table is found through the tree, so the column must be inserted under it before loading,
    // as DbNodeLoadChildren does.
    DbTable* table = DbColumnTable(column);
    if (!table)
        return ERR_INVALIDDATA;
    uint32_t type = 0;
    int r = FilReadWord(stream, &type);
    if (r < 0)
        return r;
    const uint32_t code = type & 0x3f;
    const uint32_t flags = column->Base.Flags;
    if (!FilTypeValid(type, flags))
        return ERR_INVALIDDATA;
    column->Type = type;
    // DbTableLoad sets the table's row count from block 0 before it reads any column, so the count
    // is final here.
    column->RowCount = table->RowCount;
    if (code == DBTYPE_BIT)
        return FilLoadBit(column, table, stream);
    if (flags & DBFLAG_REF) {
        r = FilReadWord(stream, &column->RefTable);
        if (r < 0)
            return r;
        if (column->RefTable == 0)
            return ERR_INVALIDDATA;
    }
    // No limit is given for these lengths. The sizes are compared with the row count afterwards,
    // in FilCellsValid or, for plain references, in FilCheckReferences.
    r = DbVectorRead(&column->Cells, stream, UINT64_MAX);
    if (r == 0 && (flags & DBFLAG_SPARSE))
        r = DbVectorRead(&column->Sparse, stream, UINT64_MAX);
    if (r == 0 && (flags & DBFLAG_POOLED))
        r = DbVectorRead(&column->Pool, stream, UINT64_MAX);
    if (r < 0)
        return r;
    // A pool must be read with its default entry; binding would add one to an empty pool.
    if ((flags & DBFLAG_POOLED) && ArraySize(&column->Pool) == 0)
        return ERR_INVALIDDATA;
    if (code == DBTYPE_REF)
        return 0;   // widths and ids are checked once the whole tree is read
    // Binding has to come before the checks below, which depend on the column's Kind and widths.
    r = DbColumnBindKind(column);
    if (r < 0)
        return r;
    std::vector<uint8_t> starts;
    if ((flags & DBFLAG_POOLED) && !FilCheckPool(column, &starts))
        return ERR_INVALIDDATA;
    if (!FilCellsValid(column, table, starts))
        return ERR_INVALIDDATA;
    if (column->Kind == DBKIND_TEXT)
        return DbTextPoolCheckOrder(column);
    return 0;
}

int DbTableLoad(Node* node, Node* stream) {
    DbTable* table = AsTable(node);
    DbTableClear(table);
    uint32_t n = 0;
    int r = FilReadWord(stream, &n);
    if (r < 0)
        return r;
    if (n < 1 || n > DB_MAX_BLOCKS)
        return ERR_INVALIDDATA;
    uint32_t rows = 0;
    for (uint32_t k = 0; k < n; ++k) {
        Array* bytes = k == 0 ? &table->Block0.Bytes : DbTableGetBitBlock(table, k * 8, 0);
        if (!bytes)
            return ERR_OUTOFMEMORY;
        // The length of block 0 sets the row count, up to DB_MAX_ROWS. Later blocks must match it
        // exactly: a longer one is refused by the limit, a shorter one by the comparison below.
        r = DbVectorRead(bytes, stream, k == 0 ? DB_MAX_ROWS : rows);
        if (r < 0)
            return r;
        if (k == 0)
            rows = uint32_t(ArraySize(bytes));
        else if (ArraySize(bytes) != rows)
            return ERR_INVALIDDATA;
        if (k == 0)
            table->RowCount = rows;
    }
    for (uint32_t row = 0; row < rows; ++row) {
        const uint8_t state = table->Block0.Bytes.Begin[row];
        // The low two bits of a state may not both be set, and row 0 may have neither, so it is
        // not a live row.
        if ((state & DBROW_RESERVED) || (state & 3) == 3 || (row == 0 && (state & 3)))
            return ERR_INVALIDDATA;
    }
    r = DbNodeLoadChildren(node, stream);
    if (r < 0)
        return r;
    // Runs from the last row down to row 1: with 4 rows it visits 3, 2 and 1. Row 0 is left out,
    // and a table with no rows skips the loop. Pending rows do not survive loading; they are
    // discarded here, after the columns have been read.
    for (uint32_t row = rows; row-- > 1;) {
        const uint8_t state = table->Block0.Bytes.Begin[row];
        if (state & DBROW_LIVE) {
            ++table->LiveCount;
        } else if (state & DBROW_PENDING) {
            DbTableDiscardRow(table, row);
        } else if (DbTableFreeRow(table, row) < 0) {
            return ERR_OUTOFMEMORY;
        }
    }
    return 0;
}

// Checks the references of one column against the tables read with it.
static int FilCheckReferences(Node* root, DbColumn* column) {
    if (!(column->Base.Flags & DBFLAG_REF))
        return 0;
    // The target may come later in the file than the column that names it, so this lookup has to
    // wait until the whole tree is read.
    Node* found = DatabaseFindTable(root, column->RefTable);
    if (!found)
        return ERR_INVALIDDATA;
    const uint32_t targetRows = AsTable(found)->RowCount;
    if ((column->Type & 0x3f) == DBTYPE_ARRAY) {
        const uint8_t* pool = column->Pool.Begin;
        const size_t size = ArraySize(&column->Pool);
        // Checks the ids of every pool entry, whether or not a cell uses it. The walk trusts the
        // stored lengths because FilCheckPool has already proved that they end exactly at the
        // pool's end.
        for (size_t at = 4; at < size;) {
            const uint32_t bytes = DbLoadLE(pool + at, 4);
            for (uint32_t k = 0; k < bytes; k += 4)
                if (DbLoadLE(pool + at + 4 + k, 4) >= targetRows)
                    return ERR_INVALIDDATA;
            at += 4 + bytes;
        }
        return 0;
    }
    // Plain row ids: their width follows the target's row count.
    const int r = DbColumnBindKind(column);
    if (r < 0)
        return r;
    // The cell width is not stored in the file. It is derived from the target's row count and must
    // be set before the size test and DbCellAt below, which depend on it.
    column->ValueSize = column->Width = DbIndexWidth(targetRows, 0);
    uint32_t count = column->RowCount;
    if (column->Base.Flags & DBFLAG_SPARSE) {
        if (ArraySize(&column->Sparse) % column->SparseWidth)
            return ERR_INVALIDDATA;
        count = DbSparseCount(column);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = DbSparseId(column, i);
            if (id >= column->RowCount || (i && id <= DbSparseId(column, i - 1)))
                return ERR_INVALIDDATA;
        }
    }
    if (ArraySize(&column->Cells) != size_t(count) * column->Width)
        return ERR_INVALIDDATA;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = DbCellAt(column, i);
        // In a sparse column an unlisted row already stands for 0, so a listed 0 is refused, as in
        // FilCellsValid.
        if (id >= targetRows || ((column->Base.Flags & DBFLAG_SPARSE) && id == 0))
            return ERR_INVALIDDATA;
    }
    return 0;
}

int DbNodeLoadChildren(Node* node, Node* stream) {
    Context* ctx = NodeGetContext(node);
    // Tables sit under the root, columns under tables; nothing else has children in a file.
    FourCC kind = 0;
    uint32_t limit = 0;
    if (NodeIsA(node, CLASS_DBIX)) {
        kind = CLASS_QYT_;
        limit = DB_MAX_TABLES;
    } else if (NodeIsA(node, CLASS_QYT_)) {
        kind = CLASS_QYF_;
        limit = DB_MAX_COLUMNS;
    }
    for (uint32_t count = 0;; ++count) {
        uint8_t header[12];
        int r = FilRead(stream, header, sizeof(header));
        if (r < 0)
            return r;
        const FourCC cls = DbLoadLE(header, 4);
        const FourCC id = DbLoadLE(header + 4, 4);
        const uint32_t flags = DbLoadLE(header + 8, 4);
        // The end marker is accepted before the limit is tested, so a parent with exactly limit
        // children still closes properly. For a node that is neither root nor table, kind stays 0
        // and nothing but the marker is accepted.
        if (cls == 0)
            return 0;
        if (!ClassFind(ctx, cls))
            return ERR_OUTOFMEMORY;
        // A transient node is never written, so no file of ours holds one; a file that does
        // would lose it at the next save, and with it what refers to it.
        if (!kind || !ClassIdIsA(ctx, cls, kind) || count >= limit || (flags & DBFLAG_TRANSIENT))
            return ERR_INVALIDDATA;
        // Ids must be unique among siblings, since references find their table by id.
        for (Node* sibling = AsTree(node)->FirstChild; sibling; sibling = AsTree(sibling)->Next)
            if (AsDbNode(sibling)->Id == id)
                return ERR_INVALIDDATA;
        Node* child = NodeCreate(cls);
        if (!child)
            return ERR_OUTOFMEMORY;
        // The id and flags must be set before the child loads: DbColumnLoad reads its flags to
        // know which parts follow.
        AsDbNode(child)->Id = id;
        AsDbNode(child)->Flags = flags;
        r = TreeInsertChild(node, child, nullptr);
        // A child that was not inserted belongs to no tree and must be deleted here. Once inserted
        // it is left in place when its load fails, and DbRootLoad deletes it with the fresh tree.
        if (r < 0) {
            NodeDelete(child);
            return r;
        }
        r = DbNodeLoad(child, stream);
        if (r < 0)
            return r;
    }
}

int DbRootLoad(Node* node, Node* stream) {
    uint8_t header[12];
    size_t got = 0;
    // Reads directly rather than through FilRead, so a stream too short for even the root's header
    // gives ERR_READ instead of ERR_INVALIDDATA.
    int r = StreamRead(stream, header, sizeof(header), &got);
    if (r == ERR_ENDOFFILE || (r == 0 && got != sizeof(header)))
        return ERR_READ;
    if (r < 0)
        return r;
    const FourCC cls = DbLoadLE(header, 4);
    // A root of class CLASS_DBIX accepts a file with any root class; any other root accepts only
    // its own.
    if (cls != NodeGetClassId(node) && NodeGetClassId(node) != CLASS_DBIX)
        return ERR_NOTSUPPORTED;
    Node* fresh = NodeCreate(CLASS_DBIX);
    if (!fresh)
        return ERR_OUTOFMEMORY;
    r = DbNodeLoadChildren(fresh, stream);
    // The file ends where its root does: zeros over a header read as early end markers, and
    // what follows them must not be dropped as if it were not there.
    if (r == 0) {
        uint8_t more = 0;
        size_t extra = 0;
        const int tail = StreamRead(stream, &more, 1, &extra);
        if (extra || (tail < 0 && tail != ERR_ENDOFFILE))
            r = extra ? ERR_INVALIDDATA : tail;
    }
    // The walk also runs after a failed read, but the test of r makes it do nothing then, and the
    // first error found is the one returned.
    DbForEachTable(fresh, [&r, fresh](DbTable* table) {
        DbForEachColumn(table, [&r, fresh](DbColumn* column) {
            if (r == 0)
                r = FilCheckReferences(fresh, column);
        });
    });
    if (r < 0) {
        NodeDelete(fresh);
        return r;
    }
    // Only now the old tables go and the new ones move in.
    while (Node* old = AsTree(node)->FirstChild) {
        NodeDelete(old);
        // If the deleted node is still the first child, it is unlinked by hand; otherwise the loop
        // would pick it again without end.
        if (AsTree(node)->FirstChild == old)
            TreeSetParent(old, nullptr, nullptr);
    }
    // Moving a table takes it out of the fresh tree, which is why the loop ends and why deleting
    // fresh afterwards does not delete the tables.
    while (Node* table = AsTree(fresh)->FirstChild)
        TreeSetParent(table, node, nullptr);
    NodeDelete(fresh);
    // The root takes its new id and flags only after every check has passed, so a refused file
    // leaves them as they were.
    AsDbNode(node)->Id = DbLoadLE(header + 4, 4);
    AsDbNode(node)->Flags = DbLoadLE(header + 8, 4);
    DatabaseRelink(node);
    // Reference columns take the width their targets call for now that they are linked.
    DbForEachTable(node, [](DbTable* table) {
        DbForEachColumn(table, [](DbColumn* column) {
            if ((column->Type & 0x3f) == DBTYPE_REF)
                if (DbTable* target = DbColumnTarget(column))
                    column->ValueSize = column->Width = DbIndexWidth(target->RowCount, 0);
        });
    });
    return 0;
}
