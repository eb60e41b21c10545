// Database nodes and tables: the class tables, rows (free, pending, live), commit with the
// key check, delete with cascades, compaction, and the six tables' schemas.
#include <cstring>

#include "framework/node_lifecycle.h"
#include "library/db.h"
#include "library/db_internal.h"
#include "library/library_host.h"
#include "runtime/errors.h"

// Stores each table as columns side by side: the columns are child nodes, while row state and bit
// columns sit in a chain of blocks with one byte per row, and the ids of free rows wait on a
// stack. DbTableNewRow pops an id as a pending row, the caller fills its cells, and then
// DbTableCommitRow makes it live or DbTableReplaceRow moves its values into a row that is already
// live. Row 0 is never handed out, so an id of 0 means none or failure. Columns that refer to rows
// of another table are listed at that target by DatabaseRelink, which lets deletes, resizes and
// compaction there reach the stored ids.
const FourCC DatabaseTableIds[DB_TABLE_COUNT] = {FCC("DICT"), FCC("KWDS"), FCC("PLST"),
                                                 FCC("LIVL"), FCC("SRCS"), FCC("DBST")};

// ---- Schemas ----

namespace {
constexpr uint32_t kB = DBTYPE_BIT, kI = DBTYPE_INT, kT = DBTYPE_TEXT, kA = DBTYPE_ARRAY,
                   k8 = DBTYPE_BYTE, k16 = DBTYPE_U16, k32 = DBTYPE_U32;
constexpr uint32_t kSp = DBFLAG_SPARSE, kPo = DBFLAG_POOLED, kUn = DBFLAG_UNSHARED,
                   kRf = DBFLAG_REF, kCa = DBFLAG_CASCADE, kKe = DBFLAG_KEY;

// Each entry gives column id, type, flags and referenced table, and an entry with column id 0 ends
// the list. The four kKe columns form one key together: two rows clash only when PATH, FILE, FEXT
// and STRT all match.
const DbSchema kDictSchema[] = {
    {FCC("SCUT"), kB, 0, 0},   {FCC("UDIP"), kB, 0, 0},   {FCC("UDSC"), kB, 0, 0},
    {FCC("NETS"), kB, 0, 0},   {FCC("SAUD"), kB, 0, 0},   {FCC("SVID"), kB, 0, 0},
    {FCC("SIMG"), kB, 0, 0},   {FCC("CPIL"), kB, 0, 0},   {FCC("PATH"), kT, kKe, 0},
    {FCC("FILE"), kT, kKe, 0}, {FCC("FEXT"), kT, kKe, 0}, {FCC("STRT"), k32, kKe, 0},
    {FCC("TIT2"), kT, 0, 0},   {FCC("SIZE"), k32, 0, 0},  {FCC("DURA"), k32, 0, 0},
    {FCC("PLYC"), k16, kPo, 0}, {FCC("PLYD"), k32, 0, 0}, {FCC("BITR"), k32, kPo, 0},
    {FCC("SAMP"), k32, kPo, 0}, {FCC("POPM"), k8, 0, 0},  {FCC("TRCK"), k8, 0, 0},
    {FCC("TTRK"), k8, 0, 0},   {FCC("TYER"), k16, kPo, 0}, {FCC("DTAD"), k32, 0, 0},
    {FCC("DTCR"), k32, 0, 0},  {FCC("TPE1"), kT, kSp, 0}, {FCC("TCOM"), kT, kSp, 0},
    {FCC("COMM"), kT, kSp, 0}, {FCC("TDSK"), k8, kSp, 0}, {FCC("TSEA"), k8, kSp, 0},
    {FCC("TALB"), kT, kSp, 0}, {FCC("TCON"), kT, kSp, 0}, {FCC("MSRC"), kT, kSp, 0},
    {FCC("STPT"), k32, kSp, 0}, {FCC("RSUM"), k32, kSp, 0}, {FCC("RSUN"), k32, kSp, 0},
    {FCC("KEYW"), kA, kUn | kRf | kCa, FCC("KWDS")},
    {0, 0, 0, 0},
};
const DbSchema kKwdsSchema[] = {{FCC("TIT2"), kT, kKe, 0}, {0, 0, 0, 0}};
// ITEM holds row ids of the DICT table, so deleting or moving a DICT row has to reach this column
// as well.
const DbSchema kPlstSchema[] = {
    {FCC("RFSH"), k32, 0, 0}, {FCC("TIT2"), kT, kKe, 0}, {FCC("PATH"), kT, kKe, 0},
    {FCC("DTAD"), k32, 0, 0}, {FCC("MAXD"), k32, 0, 0},
    {FCC("ITEM"), kA, kRf | kCa, FCC("DICT")},
    {0, 0, 0, 0},
};
const DbSchema kLivlSchema[] = {
    {FCC("TIT2"), kT, kKe, 0}, {FCC("QURY"), kA, 0, 0}, {FCC("QRST"), kA, 0, 0},
    {FCC("QRMX"), k32, 0, 0},  {0, 0, 0, 0},
};
const DbSchema kSrcsSchema[] = {
    {FCC("SCNP"), kB, 0, 0}, {FCC("SCCP"), kB, 0, 0}, {FCC("PATH"), kT, kKe, 0},
    {FCC("SAUD"), kB, 0, 0}, {FCC("SVID"), kB, 0, 0}, {FCC("SIMG"), kB, 0, 0},
    {FCC("SPLT"), kB, 0, 0}, {0, 0, 0, 0},
};
// No column here carries kKe, and ITEM refers to DICT without the cascade flag that the PLST list
// has.
const DbSchema kDbstSchema[] = {
    {FCC("ITEM"), kA, kUn | kRf, FCC("DICT")},
    {FCC("NPIX"), kI, 0, 0}, {FCC("NPAU"), k8, 0, 0}, {FCC("NPVI"), k8, 0, 0},
    {FCC("NPSU"), k8, 0, 0}, {FCC("NPPN"), kI, 0, 0}, {FCC("NPPD"), kI, 0, 0},
    {FCC("DBVH"), k8, 0, 0}, {FCC("DBVL"), k8, 0, 0}, {0, 0, 0, 0},
};
}  // namespace

// Must stay in the order of DatabaseTableIds, so that one index picks both a table's id and its
// schema.
const DbSchema* const DatabaseSchemas[DB_TABLE_COUNT] = {kDictSchema, kKwdsSchema, kPlstSchema,
                                                         kLivlSchema, kSrcsSchema, kDbstSchema};

// ---- Free list ----

static uint32_t TabFreeWidth(const DbTable* table) { return table->RowCount > 65536 ? 4 : 2; }

// FreeIds is a packed byte array, so its length is divided by the current id width: 126 bytes at
// width 2 are 63 ids. The width depends on RowCount, so the array must be converted whenever the
// count crosses 65536.
static uint32_t TabFreeCount(const DbTable* table) {
    return uint32_t(ArraySize(&table->FreeIds) / TabFreeWidth(table));
}

// Appends at the end, where DbTableNewRow also takes ids off, so the id freed last is reused
// first.
static int TabPushFree(DbTable* table, uint32_t id) {
    uint8_t bytes[4];
    DbStoreLE(bytes, TabFreeWidth(table), id);
    return ArrayAppend(&table->FreeIds, bytes, TabFreeWidth(table), 0) ? 0 : ERR_OUTOFMEMORY;
}

// A row outside the table reads as 0, the same as a free row.
uint8_t DbTableRowState(DbTable* table, uint32_t row) {
    return row < table->RowCount ? table->Block0.Bytes.Begin[row] : 0;
}

int DbTableIsLive(DbTable* table, uint32_t row) {
    return table && row < table->RowCount && (table->Block0.Bytes.Begin[row] & DBROW_LIVE);
}

// Returns null for a table that is not attached, or whose parent is not a database node; callers
// then skip relinking.
Node* DbTableDatabase(DbTable* table) {
    Node* parent = table->Base.Tree.Parent;
    return parent && NodeIsA(parent, CLASS_DBIX) ? parent : nullptr;
}

// ---- Bit blocks ----

Array* DbTableGetBitBlock(DbTable* table, uint32_t bit, int markUsed) {
    // Each block holds eight bit columns, one byte per row: bit 13 is in block 1 under mask 0x20.
    const uint32_t index = bit / 8;
    if (index >= DB_MAX_BLOCKS)
        return nullptr;
    DbBitBlock* block = &table->Block0;
    for (uint32_t k = 0; k < index; ++k) {
        if (!block->Next) {
            auto* next = new (std::nothrow) DbBitBlock{};
            if (!next)
                return nullptr;
            // A new block must cover the present rows before it is linked, because the row code
            // indexes each block in the chain by row number without checking its length.
            if (!DbArrayResizeZero(&next->Bytes, table->RowCount)) {
                delete next;
                return nullptr;
            }
            block->Next = next;
        }
        block = block->Next;
    }
    // Only a caller that passes markUsed claims the bit; TabFreeBit treats it as available until
    // then.
    if (markUsed)
        block->Used |= uint8_t(1u << (bit % 8));
    return &block->Bytes;
}

static void TabReleaseBit(DbTable* table, uint32_t bit) {
    DbBitBlock* block = &table->Block0;
    for (uint32_t k = 0; block && k < bit / 8; ++k)
        block = block->Next;
    if (!block)
        return;
    const uint8_t mask = uint8_t(1u << (bit % 8));
    // The bit is cleared in each row as well as in Used, so the next column given this number
    // starts with zeros and not with the old column's values.
    block->Used &= uint8_t(~mask);
    for (uint8_t* p = block->Bytes.Begin; p != block->Bytes.End; ++p)
        *p &= uint8_t(~mask);
}

// ---- Class hooks ----

static int DbTableCreate(Node* node) {
    // The low four bits of Block0 hold the row state, so they are marked as taken from the start
    // and bit columns begin at bit 4.
    AsTable(node)->Block0.Used = 0x0f;
    return 0;
}

static void DbTableDelete(Node* node) {
    DbTable* table = AsTable(node);
    // Columns go first, because their delete hook and the RemoveChild hook still use this table's
    // blocks and KeyColumns. A child still at the head of the list after NodeDelete is unlinked by
    // hand, otherwise the loop would never end.
    while (Node* child = table->Base.Tree.FirstChild) {
        NodeDelete(child);
        if (table->Base.Tree.FirstChild == child)
            TreeSetParent(child, nullptr, nullptr);
    }
    // The database keeps direct pointers to its tables, which would dangle if the slot were not
    // emptied here.
    if (Node* database = DbTableDatabase(table))
        if (NodeIsA(database, CLASS_QYDB))
            for (DbTable*& slot : reinterpret_cast<Database*>(database)->Tables)
                if (slot == table)
                    slot = nullptr;
    for (DbBitBlock* block = table->Block0.Next; block;) {
        DbBitBlock* next = block->Next;
        ArrayFree(&block->Bytes);
        delete block;
        block = next;
    }
    table->Block0.Next = nullptr;
    ArrayFree(&table->Block0.Bytes);
    ArrayFree(&table->FreeIds);
    ArrayFree(&table->RefColumns);
    ArrayFree(&table->KeyColumns);
}

// Removes the first match and does nothing when the pointer is absent, so callers need not check
// for membership.
static void TabRemovePointer(Array* list, const void* pointer) {
    for (size_t i = 0; i < ArrayCount<void*>(list); ++i)
        if (ArrayBegin<void*>(list)[i] == pointer) {
            ArrayRemove(list, i * sizeof(void*), sizeof(void*));
            return;
        }
}

// Keeps KeyColumns in step with the child list. The key flag is read once, at insertion, so it has
// to be set on the column beforehand. If the list can't grow, the insertion is undone, so a key
// column is never attached without taking part in the key check.
static int DbTableInsertChild(Node* parent, Node* child, Node* before) {
    const int r = TreeNodeInsertChild(parent, child, before);
    if (r == 0 && NodeIsA(child, CLASS_QYF_) && (AsDbNode(child)->Flags & DBFLAG_KEY)) {
        DbColumn* column = AsColumn(child);
        if (!ArrayAppend(&AsTable(parent)->KeyColumns, &column, sizeof(column), 0)) {
            TreeNodeRemoveChild(parent, child);
            return ERR_OUTOFMEMORY;
        }
    }
    return r;
}

static void DbTableRemoveChild(Node* parent, Node* child) {
    TabRemovePointer(&AsTable(parent)->KeyColumns, child);
    TreeNodeRemoveChild(parent, child);
}

static void DbColumnDelete(Node* node) {
    DbColumn* column = AsColumn(node);
    // The target table holds a bare pointer to this column and would go on using it in deletes and
    // resizes if it stayed listed.
    if (DbTable* target = DbColumnTarget(column))
        TabRemovePointer(&target->RefColumns, column);
    DbTable* table = DbColumnTable(column);
    // Numbers below 4 are row state bits. A bit column that was never given a number must not
    // release one of those, as that would wipe the state of the rows.
    if (table && (column->Type & 0x3f) == DBTYPE_BIT && column->BitNumber >= 4)
        TabReleaseBit(table, column->BitNumber);
    DbColumnDropIndex(column);
    DbColumnDropLookup(column);
    ArrayFree(&column->Sparse);
    ArrayFree(&column->Cells);
    ArrayFree(&column->Pool);
}

int DbTableSave(Node* node, Node* stream);
int DbTableLoad(Node* node, Node* stream);
int DbColumnSave(Node* node, Node* stream);
int DbColumnLoad(Node* node, Node* stream);

// The InsertChild and RemoveChild slots of the table class are what keep KeyColumns right, so
// columns should be attached and detached through the tree calls and not by changing the links
// directly.
const NodeMeta DatabaseBaseClassTable[] = {
    NM_CLASS(CLASS_QYB_),
    NM_SIZE(sizeof(DbNode)),
    NM_VTABLESIZE(sizeof(DbNodeVtable)),
    NM_FLAGS(CFLAG_ABSTRACT),
    NM_SLOT(DbNodeVtable, Save, DbNodeSaveChildren),
    NM_SLOT(DbNodeVtable, Load, DbNodeLoadChildren),
    NM_END_NEXT(CLASS_TREE),

    NM_CLASS(CLASS_DBIX),
    NM_SIZE(sizeof(DbNode)),
    NM_SLOT(DbNodeVtable, Save, DbRootSave),
    NM_SLOT(DbNodeVtable, Load, DbRootLoad),
    NM_END_NEXT(CLASS_QYB_),

    NM_CLASS(CLASS_QYT_),
    NM_SIZE(sizeof(DbTable)),
    NM_CREATE(DbTableCreate),
    NM_DELETE(DbTableDelete),
    NM_SLOT(TreeVtable, InsertChild, DbTableInsertChild),
    NM_SLOT(TreeVtable, RemoveChild, DbTableRemoveChild),
    NM_SLOT(DbNodeVtable, Save, DbTableSave),
    NM_SLOT(DbNodeVtable, Load, DbTableLoad),
    NM_END_NEXT(CLASS_QYB_),

    NM_CLASS(CLASS_QYF_),
    NM_SIZE(sizeof(DbColumn)),
    NM_DELETE(DbColumnDelete),
    NM_SLOT(DbNodeVtable, Save, DbColumnSave),
    NM_SLOT(DbNodeVtable, Load, DbColumnLoad),
    NM_END(CLASS_QYB_),
};

const NodeMeta DatabaseClassTable[] = {
    DB_DATABASE_CLASS_ENTRIES,
};

// ---- Database ----

Node* DatabaseFindTable(Node* database, FourCC id) {
    if (!database)
        return nullptr;
    for (Node* child = AsTree(database)->FirstChild; child; child = AsTree(child)->Next)
        if (NodeIsA(child, CLASS_QYT_) && AsDbNode(child)->Id == id)
            return child;
    return nullptr;
}

// Slot i belongs to DatabaseTableIds[i] and is null while that table does not exist. Only
// CLASS_QYDB nodes have these slots, so other database nodes are left alone.
static void DatabaseRefreshTables(Node* database) {
    if (!NodeIsA(database, CLASS_QYDB))
        return;
    auto* db = reinterpret_cast<Database*>(database);
    for (int i = 0; i < DB_TABLE_COUNT; ++i) {
        Node* table = DatabaseFindTable(database, DatabaseTableIds[i]);
        db->Tables[i] = table ? AsTable(table) : nullptr;
    }
}

// Rebuilds the RefColumns lists from scratch. Clearing needs its own pass: a column may refer to a
// table that comes later in the walk, and clearing that table then would lose the entry just
// added. A reference to a table that does not exist yet is skipped and gets linked by the relink
// that follows the table's creation.
void DatabaseRelink(Node* database) {
    DbForEachTable(database, [](DbTable* table) { ArrayClear(&table->RefColumns); });
    DbForEachTable(database, [database](DbTable* table) {
        DbForEachColumn(table, [database](DbColumn* column) {
            if (!(column->Base.Flags & DBFLAG_REF))
                return;
            Node* target = DatabaseFindTable(database, column->RefTable);
            if (target)
                ArrayAppend(&AsTable(target)->RefColumns, &column, sizeof(column), 0);
        });
    });
    DatabaseRefreshTables(database);
}

// Finds the table or creates it without columns. The hook value becomes the node's Flags only on
// creation; a table that already exists keeps its own.
Node* DatabaseGetTable(Node* database, FourCC id, uint32_t hook) {
    if (Node* table = DatabaseFindTable(database, id))
        return table;
    Node* table = NodeCreate(CLASS_QYT_);
    if (!table)
        return nullptr;
    AsDbNode(table)->Id = id;
    AsDbNode(table)->Flags = hook;
    if (TreeInsertChild(database, table, nullptr) != 0) {
        NodeDelete(table);
        return nullptr;
    }
    DatabaseRelink(database);
    return table;
}

// A table that fails does not stop the rest, and the first error is the one returned.
int DatabaseCompact(Node* database) {
    int result = 0;
    DbForEachTable(database, [&result](DbTable* table) {
        const int r = DbTableCompact(table);
        if (r < 0 && result == 0)
            result = r;
    });
    return result;
}

// ---- Columns of a table ----

DbColumn* DbTableFindColumn(DbTable* table, FourCC id) {
    if (!table)
        return nullptr;
    // The id first: it rules out nearly every child at the cost of one compare.
    for (Node* child = table->Base.Tree.FirstChild; child; child = AsTree(child)->Next)
        if (AsDbNode(child)->Id == id && NodeIsA(child, CLASS_QYF_))
            return AsColumn(child);
    return nullptr;
}

// Links the column first, then sizes it. Flags are normalised before the insertion because the
// table's hook reads the key flag there. Relinking comes before the target is looked up, so the
// target's list already has the column when its id width is set. After a failure the column may
// still be attached, and the caller has to delete it, as DbTableCheckColumn does.
int DbColumnAttach(DbTable* table, DbColumn* column) {
    DbColumnChanged(column);
    // Starting from 0 makes DbColumnResize below create cells for all rows the table already has.
    column->RowCount = 0;
    column->Base.Flags = DbNormaliseFlags(column->Type, column->Base.Flags);
    int r = TreeInsertChild(&table->Base.Tree.Base, &column->Base.Tree.Base, nullptr);
    if (r == 0)
        r = DbColumnBindKind(column);
    if (r == 0)
        r = DbColumnResize(column, table->RowCount);
    if (r == 0) {
        if (Node* database = DbTableDatabase(table))
            DatabaseRelink(database);
        if (DbTable* target = DbColumnTarget(column)) {
            // A reference column's width follows its target's rows.
            r = DbColumnRefResize(column, 0, target->RowCount);
        }
    }
    return r;
}

// The lowest bit number no column of the table uses.
static uint32_t TabFreeBit(DbTable* table) {
    DbBitBlock* block = &table->Block0;
    for (uint32_t bit = 4; bit < DB_MAX_BLOCKS * 8; ++bit) {
        // Moves to the next block at bits 8, 16 and so on. A block that doesn't exist yet counts
        // as free, since DbTableGetBitBlock creates it on demand: with bits 4 to 7 taken and no
        // second block, the answer is 8. If all are taken, the result is DB_MAX_BLOCKS * 8, which
        // callers must test for.
        if (bit % 8 == 0 && bit > 0)
            block = block ? block->Next : nullptr;
        if (!block || !(block->Used & (1u << (bit % 8))))
            return bit;
    }
    return DB_MAX_BLOCKS * 8;
}

// Returns the existing column if it matches the schema exactly, otherwise builds a new one,
// carries the values over and deletes the old one. Until the copy is done both are attached under
// the same id, so a failure to create or attach the new column leaves the old one as it was.
DbColumn* DbTableCheckColumn(DbTable* table, const DbSchema* schema) {
    const uint32_t flags = DbNormaliseFlags(schema->Type, schema->Flags);
    DbColumn* old = DbTableFindColumn(table, schema->Column);
    if (old && old->Type == schema->Type && old->Base.Flags == flags && old->RefTable == schema->RefTable)
        return old;
    Node* node = NodeCreate(CLASS_QYF_);
    if (!node)
        return nullptr;
    DbColumn* column = AsColumn(node);
    column->Base.Id = schema->Column;
    column->Base.Flags = flags;
    column->Type = schema->Type;
    column->RefTable = (flags & DBFLAG_REF) ? schema->RefTable : 0;
    if ((schema->Type & 0x3f) == DBTYPE_BIT) {
        column->BitNumber = TabFreeBit(table);
        if (column->BitNumber >= DB_MAX_BLOCKS * 8) {
            NodeDelete(node);
            return nullptr;
        }
    }
    if (DbColumnAttach(table, column) != 0) {
        NodeDelete(node);
        return nullptr;
    }
    if (old) {
        // Arrays are copied as raw bytes, while other changes of type go through text. An empty
        // text is skipped unless the new column is text too, so such a cell keeps the value a new
        // column starts with.
        const int arrays = (old->Type & 0x3f) == DBTYPE_ARRAY && (schema->Type & 0x3f) == DBTYPE_ARRAY;
        WChar text[DB_TEXT_MAX];
        for (uint32_t row = 1; row < table->RowCount; ++row) {
            if (arrays) {
                size_t length = 0;
                const uint8_t* data = DbColumnRowGet(old, row, &length);
                DbColumnSetData(column, row, length ? data : nullptr, length);
            } else {
                DbColumnGetText(old, row, text, DB_TEXT_MAX);
                if (text[0] || (column->Type & 0x3f) == DBTYPE_TEXT)
                    DbColumnSetText(column, row, text);
            }
        }
        NodeDelete(&old->Base.Tree.Base);
    }
    return column;
}

// Stops at the first column that fails and returns 0; columns handled before that stay converted.
// Columns the schema does not name are kept.
int DbTableCheckSchema(DbTable* table, const DbSchema* schema) {
    for (; schema->Column; ++schema)
        if (!DbTableCheckColumn(table, schema))
            return 0;
    return 1;
}

// ---- Rows ----

int DbTableSetRowCount(DbTable* table, uint32_t count, int noUndo) {
    const uint32_t old = table->RowCount;
    if (count > DB_MAX_ROWS)
        return 0;
    int ok = 1;
    // The free list's width follows the row count.
    if (DbIndexConvertWidth(&table->FreeIds, old, count, 0) < 0)
        ok = 0;
    for (DbBitBlock* block = &table->Block0; ok && block; block = block->Next)
        ok = DbArrayResizeZero(&block->Bytes, count);
    table->RowCount = count;
    if (ok)
        DbForEachColumn(table, [&ok, count](DbColumn* column) {
            if (ok && DbColumnResize(column, count) != 0)
                ok = 0;
        });
    // These columns store row ids of this table, so their width follows this table's row count and
    // not that of their own table.
    for (size_t i = 0; ok && i < ArrayCount<DbColumn*>(&table->RefColumns); ++i)
        if (DbColumnRefResize(ArrayBegin<DbColumn*>(&table->RefColumns)[i], old, count) != 0)
            ok = 0;
    if (ok && count > old) {
        // Pushes new ids from high to low so the lowest is popped first. Growing from 0 to 64
        // pushes 63 down to 1: the lower bound of 1 keeps row 0 off the list.
        for (uint32_t id = count; ok && id-- > (old ? old : 1);)
            ok = TabPushFree(table, id) == 0;
    } else if (ok) {
        // Ids that no longer exist leave the free list.
        const uint32_t width = TabFreeWidth(table);
        size_t kept = 0;
        for (size_t i = 0; i < TabFreeCount(table); ++i) {
            const uint32_t id = DbLoadLE(table->FreeIds.Begin + i * width, width);
            if (id < count)
                DbStoreLE(table->FreeIds.Begin + kept++ * width, width, id);
        }
        ArraySetSize(&table->FreeIds, kept * width, 0);
    }
    if (!ok) {
        if (!noUndo)
            DbTableSetRowCount(table, old, 1);
        return 0;
    }
    return 1;
}

uint32_t DbTableNewRow(DbTable* table, uint32_t templateRow) {
    if (TabFreeCount(table) == 0) {
        // Grows by about an eighth of the table, in powers of two from 64 to 2048. With 300 rows
        // it adds 64, with 512 it adds 128, and from 8192 rows on it adds 2048.
        uint32_t grow = 64;
        while (grow * 8 <= table->RowCount && grow < 2048)
            grow *= 2;
        if (!DbTableSetRowCount(table, table->RowCount + grow, 0))
            return 0;
    }
    // Read after the growth above, which may have changed the width from 2 to 4 bytes.
    const uint32_t width = TabFreeWidth(table);
    const uint32_t id = DbLoadLE(table->FreeIds.End - width, width);
    ArrayRemoveBack(&table->FreeIds, width);
    table->Block0.Bytes.Begin[id] = DBROW_PENDING;
    if (templateRow && templateRow < table->RowCount)
        DbTableCopyRow(table, id, templateRow);
    return id;
}

void DbTableCopyRow(DbTable* table, uint32_t to, uint32_t from) {
    DbForEachColumn(table, [to, from](DbColumn* column) { DbColumnCopyCell(column, to, from); });
}

// Whether another row holds the same values in every key column.
static int TabKeysEqual(DbTable* table, uint32_t row, uint32_t other) {
    const size_t keys = ArrayCount<DbColumn*>(&table->KeyColumns);
    DbColumn** key = ArrayBegin<DbColumn*>(&table->KeyColumns);
    for (size_t k = 0; k < keys; ++k) {
        DbColumn* column = key[k];
        if (column->Kind == DBKIND_BIT) {
            const uint8_t* bytes = column->BitBytes->Begin;
            if ((bytes[row] ^ bytes[other]) & column->BitMask)
                return 0;
        } else if (DbCellAt(column, row) != DbCellAt(column, other)) {
            return 0;
        }
    }
    return 1;
}

// Returns the lowest live row with the same key, or 0. The row in except is passed over, which
// lets DbTableReplaceRow ignore the row it is about to overwrite.
uint32_t TabFindKeyMatch(DbTable* table, uint32_t row, uint32_t except) {
    const size_t keys = ArrayCount<DbColumn*>(&table->KeyColumns);
    DbColumn** key = ArrayBegin<DbColumn*>(&table->KeyColumns);
    const auto candidate = [table, row, except](uint32_t other) {
        return other != 0 && other < table->RowCount && other != row && other != except &&
               DbTableIsLive(table, other) && TabKeysEqual(table, row, other);
    };
    // A dense text key holds the same pool index in every matching row: only the rows its
    // index lists for this row's text need a look, lowest first as in the walk.
    for (size_t k = 0; k < keys; ++k) {
        DbColumn* column = key[k];
        if (column->Kind != DBKIND_TEXT || (column->Base.Flags & DBFLAG_SPARSE))
            continue;
        const DbColumnIndex* index = DbColumnGetIndex(column);
        // Without an index, the walk over all rows below gives the same answer, only more slowly.
        if (!index)
            break;
        std::vector<uint32_t> rows;
        DbIndexAppendRows(index, DbCellAt(column, row), &rows);
        for (const uint32_t other : rows)
            if (candidate(other))
                return other;
        // The index lists all rows with this text, so if none of them matches in the other key
        // columns, no row in the table does.
        return 0;
    }
    for (uint32_t other = 1; other < table->RowCount; ++other)
        if (candidate(other))
            return other;
    return 0;
}

uint32_t DbTableFindDuplicate(DbTable* table, uint32_t row) {
    if (row >= table->RowCount)
        return 0;
    return TabFindKeyMatch(table, row, 0);
}

// Accepts only a pending row. On a duplicate the row stays pending with its values, so the caller
// can still change it, discard it or pass it to DbTableReplaceRow.
int DbTableCommitRow(DbTable* table, uint32_t row, int unique) {
    if (row == 0 || row >= table->RowCount || table->Block0.Bytes.Begin[row] & DBROW_LIVE ||
        !(table->Block0.Bytes.Begin[row] & DBROW_PENDING))
        return ERR_INVALIDPARAM;
    if (unique && DbTableFindDuplicate(table, row))
        return ERR_DBDUPLICATE;
    uint8_t* state = table->Block0.Bytes.Begin + row;
    *state = uint8_t((*state & 0xf0) | DBROW_LIVE);
    ++table->LiveCount;
    return 0;
}

static int TabIsPending(DbTable* table, uint32_t row) {
    return row && row < table->RowCount && (table->Block0.Bytes.Begin[row] & DBROW_PENDING);
}

// Empties the row completely before its id goes back on the stack. DbTableNewRow resets only the
// Block0 byte, so anything left in the cells or later blocks would show up in the next row given
// this id.
void DbTableDiscardRow(DbTable* table, uint32_t row) {
    if (!TabIsPending(table, row))
        return;
    DbForEachColumn(table, [row](DbColumn* column) { DbColumnClear(column, row); });
    for (DbBitBlock* block = &table->Block0; block; block = block->Next)
        block->Bytes.Begin[row] = 0;
    TabPushFree(table, row);
}

// Overwrites a live row in place, so its id and the references to it stay valid and LiveCount does
// not change. The key check runs before the first copy, so a refused replacement alters neither
// row. On success the pending row is used up.
int DbTableReplaceRow(DbTable* table, uint32_t live, uint32_t pending, int unique) {
    if (!DbTableIsLive(table, live) || !TabIsPending(table, pending))
        return ERR_INVALIDPARAM;
    if (unique && TabFindKeyMatch(table, pending, live))
        return ERR_DBDUPLICATE;
    DbForEachColumn(table, [live, pending](DbColumn* column) {
        if (column->Kind != DBKIND_BIT)
            DbColumnCopyCell(column, live, pending);
    });
    for (DbBitBlock* block = &table->Block0; block; block = block->Next) {
        uint8_t* bytes = block->Bytes.Begin;
        // In Block0 the upper half comes from the pending row and the lower half, the state, stays
        // that of the live row. With 3 in the pending row's upper half and 5 in the live one's,
        // the result has 3 and is still live.
        bytes[live] = block == &table->Block0 ? uint8_t((bytes[pending] & 0xf0) | (bytes[live] & 0x0f))
                                              : bytes[pending];
    }
    DbTableDiscardRow(table, pending);
    return 0;
}

// With cascade, each column that refers to this table is told to drop the row before its contents
// are cleared. The pending state also serves the last step, since DbTableDiscardRow ignores rows
// in any other state.
int DbTableDeleteRow(DbTable* table, uint32_t row, int cascade) {
    if (!DbTableIsLive(table, row))
        return ERR_INVALIDPARAM;
    // Pending from here on, so a cascade that comes back to this row leaves it alone.
    uint8_t* state = table->Block0.Bytes.Begin + row;
    *state = uint8_t((*state & 0xf0) | DBROW_PENDING);
    --table->LiveCount;
    if (cascade) {
        // The list may change while columns delete rows; walk a copy.
        Array columns{};
        ArrayCopy(&columns, &table->RefColumns);
        for (size_t i = 0; i < ArrayCount<DbColumn*>(&columns); ++i)
            DbColumnDropRef(ArrayBegin<DbColumn*>(&columns)[i], row);
        ArrayFree(&columns);
    }
    DbTableDiscardRow(table, row);
    return 0;
}

// Only the range is checked. The row must be empty and not yet on the stack, because an id listed
// twice would be handed out twice.
int DbTableFreeRow(DbTable* table, uint32_t id) {
    if (id == 0 || id >= table->RowCount)
        return ERR_INVALIDPARAM;
    return TabPushFree(table, id);
}

// Drops all rows but keeps the columns and their bit numbers. No cascade runs. With RowCount at 0,
// the next DbTableNewRow grows the table from nothing and starts again at id 1.
void DbTableClear(DbTable* table) {
    DbForEachColumn(table, [](DbColumn* column) {
        DbColumnChanged(column);
        DbColumnDropLookup(column);
        column->TextTail = 0;
        column->TextStale = 0;
        ArrayClear(&column->Cells);
        ArrayClear(&column->Sparse);
        ArrayClear(&column->Pool);
        column->RowCount = 0;
        DbColumnBindKind(column);
    });
    for (DbBitBlock* block = &table->Block0; block; block = block->Next)
        ArrayClear(&block->Bytes);
    ArrayClear(&table->FreeIds);
    table->RowCount = 0;
    table->LiveCount = 0;
}

// Moves live rows down into the gaps so that they fill ids 1 to LiveCount, then cuts off the rest.
// Row ids change and pending rows are discarded, even when the table turns out too small to
// compact, so callers must not hold on to either across this call.
int DbTableCompact(DbTable* table) {
    for (uint32_t row = 1; row < table->RowCount; ++row)
        if (TabIsPending(table, row))
            DbTableDiscardRow(table, row);
    // The difference includes row 0, so up to 63 free rows are tolerated before any row is moved.
    if (table->RowCount - table->LiveCount <= 64)
        return 0;
    uint32_t free = 1;
    // Live rows above LiveCount are exactly as many as the gaps at or below it, so the free
    // position never runs past the end. With rows 1, 3 and 90 live out of 100, the scan starts at
    // 4, finds 90 and moves it to 2, and the table ends with a row count of 4.
    for (uint32_t row = table->LiveCount + 1; row < table->RowCount; ++row) {
        if (!DbTableIsLive(table, row))
            continue;
        while (DbTableIsLive(table, free))
            ++free;
        DbForEachColumn(table, [row, free](DbColumn* column) {
            // Bit columns live in the blocks, which are moved as whole bytes below. That also
            // carries the live state along, so the search for the next gap passes over the row
            // just filled.
            if (column->Kind == DBKIND_BIT)
                return;
            DbColumnCopyCell(column, free, row);
            DbColumnClear(column, row);
        });
        for (DbBitBlock* block = &table->Block0; block; block = block->Next) {
            block->Bytes.Begin[free] = block->Bytes.Begin[row];
            block->Bytes.Begin[row] = 0;
        }
        // References to the old id are rewritten before the next move, while the old id still
        // stands for this row alone.
        for (size_t i = 0; i < ArrayCount<DbColumn*>(&table->RefColumns); ++i)
            DbColumnReplaceRef(ArrayBegin<DbColumn*>(&table->RefColumns)[i], row, free);
    }
    // The listed gaps are now filled or about to be cut off, so the ids are dropped before the
    // resize would convert and filter them.
    ArrayClear(&table->FreeIds);
    if (!DbTableSetRowCount(table, table->LiveCount + 1, 0))
        return ERR_OUTOFMEMORY;
    ArrayClear(&table->FreeIds);
    return 0;
}
