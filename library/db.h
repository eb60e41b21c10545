// The library database engine: a tree of database nodes (QYDB root, QYT_ tables, QYF_
// columns) kept in memory as a column store and written whole to "library.db".
//
// Layout of the file (little-endian): the root header {class, id, 256}, child records
// {class, id, flags, body}, each list closed by a 12-byte zero terminator. A table body is
// n bit-block vectors then its columns; a column body is its type word, then a bit number
// (bit columns) or the referenced table, the cells, the sparse ids and the pool by flags.
// A vector is a u32 byte length and that many bytes.
//
// The loader checks everything it reads (lengths against the bytes left, types, flags,
// widths, pool forms, every index and reference) and builds into a fresh tree: only a whole,
// valid file replaces the database's tables.
//
// Row ids start at 1; row 0 means "no row". User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/node.h"
#include "framework/node_tree.h"
#include "runtime/array.h"
#include "runtime/str.h"

inline constexpr FourCC CLASS_QYB_ = FCC("QYB_");
inline constexpr FourCC CLASS_DBIX = FCC("DBIX");
inline constexpr FourCC CLASS_QYDB = FCC("QYDB");
inline constexpr FourCC CLASS_QYT_ = FCC("QYT_");
inline constexpr FourCC CLASS_QYF_ = FCC("QYF_");

// A commit or replace whose key cells equal those of another live row.
inline constexpr int ERR_DBDUPLICATE = -26;

// Column type codes (low 6 bits of the type word).
enum : uint32_t {
    DBTYPE_BIT = 1,
    DBTYPE_INT = 2,
    DBTYPE_TEXT = 4,
    DBTYPE_REF = 15,
    DBTYPE_ARRAY = 16,
    DBTYPE_BYTE = 18,
    DBTYPE_U16 = 19,
    DBTYPE_U32 = 20,
};

// Column flags; a node with DBFLAG_TRANSIENT is never written.
enum : uint32_t {
    DBFLAG_SPARSE = 0x01,
    DBFLAG_POOLED = 0x02,
    DBFLAG_UNSHARED = 0x04,
    DBFLAG_REF = 0x08,
    DBFLAG_CASCADE = 0x10,
    DBFLAG_KEY = 0x20,
    DBFLAG_TRANSIENT = 0x40,
};

// Row-state bits of a table's first bit block.
enum : uint8_t { DBROW_LIVE = 0x01, DBROW_PENDING = 0x02, DBROW_RESERVED = 0x0c };

// Limits the loader enforces.
inline constexpr uint32_t DB_MAX_TABLES = 64;
inline constexpr uint32_t DB_MAX_COLUMNS = 256;
inline constexpr uint32_t DB_MAX_ROWS = 1u << 24;
inline constexpr uint32_t DB_MAX_BLOCKS = 64;
inline constexpr size_t DB_TEXT_MAX = 512;   // bytes of a text with its terminator

struct DbNode {
    TreeNode Tree;
    FourCC Id;        // table or column FourCC
    uint32_t Flags;
};

using DbNodeIoFn = int (*)(Node* node, Node* stream);
using DatabaseOpenFn = int (*)(Node* database);

struct DbNodeVtable {
    TreeVtable Tree;
    DbNodeIoFn Save;
    DbNodeIoFn Load;
};

struct DatabaseVtable {
    DbNodeVtable Db;
    DatabaseOpenFn Open;   // filled by the library host
};

struct DbTable;
struct DbColumn;
struct DbColumnIndex;
struct DbTextLookup;

// The six tables of the library, in the order the database keeps them.
enum : int { DB_DICT, DB_KWDS, DB_PLST, DB_LIVL, DB_SRCS, DB_DBST, DB_TABLE_COUNT };
extern const FourCC DatabaseTableIds[DB_TABLE_COUNT];

struct Database {
    DbNode Base;
    DbTable* Tables[DB_TABLE_COUNT];   // DICT, KWDS, PLST, LIVL, SRCS, DBST, or null
    uint8_t Opened;    // DatabaseOpen read or made the library: it is written back at deletion
    uint8_t Refused;   // "library.db" was refused: the library is off and the file untouched
    uint8_t RefusalUntold;   // the user has not been told of it in a message yet
};

struct DbBitBlock {
    DbBitBlock* Next;
    uint8_t Used;   // bit numbers in use
    Array Bytes;    // one byte per row
};

struct DbTable {
    DbNode Base;
    uint32_t LiveCount;
    uint32_t RowCount;
    Array FreeIds;       // u16 while RowCount <= 65536, else u32; taken from the end
    Array RefColumns;    // DbColumn* of every column that references this table
    Array KeyColumns;    // DbColumn* of this table's key columns
    DbBitBlock Block0;   // row states and bits 4-7
};

// Storage kinds of a column.
enum : uint8_t { DBKIND_BIT, DBKIND_PLAIN, DBKIND_NUMPOOL, DBKIND_TEXT, DBKIND_ARRAY };

struct DbColumn {
    DbNode Base;
    uint32_t Charset;
    uint32_t Type;
    FourCC RefTable;
    uint32_t BitNumber;
    uint32_t RowCount;
    uint32_t ValueSize;     // 1, 2, 4; 0 for text and arrays
    uint32_t Width;         // bytes of a cell element; 0 for bit columns
    uint32_t SparseWidth;   // 0, 2 or 4
    uint8_t Kind;
    uint8_t BitMask;
    uint8_t Const[2];       // 0 and 1: what a bit cell points at
    Array* BitBytes;        // the table's block of the bit
    Array Sparse;
    Array Cells;
    Array Pool;
    DbColumnIndex* Index;   // rows by cell value for lookups; built when asked, kept or dropped by changes
    // Text columns: a new text is added at the pool's end and an entry no cell holds any more
    // stays, so that no cell is renumbered as the pool changes; DbColumnSettle sorts the pool
    // again (before it is saved or sorted by) and drops what no cell holds.
    DbTextLookup* Lookup;   // the entries by their text without case; built when asked
    uint32_t TextTail;      // 0, or the index from which entries lie outside the pool's order
    uint8_t TextStale;      // an entry may have lost its last cell since the last settle
    alignas(4) uint8_t Default[16];
};

extern const NodeMeta DatabaseBaseClassTable[];   // QYB_, DBIX, QYT_, QYF_
extern const NodeMeta DatabaseClassTable[];       // QYDB

inline DbNode* AsDbNode(Node* node) { return reinterpret_cast<DbNode*>(node); }
inline DbNodeVtable* DbNodeSlots(Node* node) { return reinterpret_cast<DbNodeVtable*>(node->Vtable); }
inline int DbNodeSave(Node* node, Node* stream) { return DbNodeSlots(node)->Save(node, stream); }
inline int DbNodeLoad(Node* node, Node* stream) { return DbNodeSlots(node)->Load(node, stream); }
inline DbTable* AsTable(Node* node) { return reinterpret_cast<DbTable*>(node); }
inline DbColumn* AsColumn(Node* node) { return reinterpret_cast<DbColumn*>(node); }

// ---- File (save and load) ----
int DbNodeSaveChildren(Node* node, Node* stream);
int DbNodeLoadChildren(Node* node, Node* stream);
int DbRootSave(Node* node, Node* stream);
// Reads a whole file. For the database (and any DBIX node) the tables are built into a
// fresh tree and replace the old ones only when everything read is valid; on any error the
// database keeps what it had.
int DbRootLoad(Node* node, Node* stream);
int DbVectorWrite(const Array* array, Node* stream);
// Replaces the array's contents; the length must fit `limit` bytes (ERR_INVALIDDATA).
int DbVectorRead(Array* array, Node* stream, uint64_t limit);
// Compacts every table, then writes the tree.
int DatabaseSave(Node* database, Node* stream);

// ---- Columns ----
uint32_t DbNormaliseFlags(uint32_t type, uint32_t flags);
int DbColumnBindKind(DbColumn* column);
int DbColumnResize(DbColumn* column, uint32_t rows);
int DbColumnRefResize(DbColumn* column, uint32_t oldRows, uint32_t newRows);
int DbIndexConvertWidth(Array* array, uint32_t oldCount, uint32_t newCount, int dictionary);
uint32_t DbColumnGetInt(DbColumn* column, uint32_t row);
void DbColumnGetText(DbColumn* column, uint32_t row, WChar* out, size_t capacity);
const uint8_t* DbColumnGetData(DbColumn* column, uint32_t row, size_t* length);
void DbColumnGetArray(DbColumn* column, uint32_t row, Array* out);
uint32_t DbColumnGetRef(DbColumn* column, uint32_t row);
int DbColumnSetInt(DbColumn* column, uint32_t row, uint32_t value);
int DbColumnSetText(DbColumn* column, uint32_t row, const WChar* text);
int DbColumnSetData(DbColumn* column, uint32_t row, const void* data, size_t length);
int DbColumnClear(DbColumn* column, uint32_t row);
int DbColumnSetArray(DbColumn* column, uint32_t row, const Array* values);
int DbColumnSetRef(DbColumn* column, uint32_t row, uint32_t id);
int DbColumnCopyCell(DbColumn* column, uint32_t to, uint32_t from);
int DbColumnCompareRows(DbColumn* column, uint32_t a, uint32_t b);
int DbColumnDropRef(DbColumn* column, uint32_t id);
int DbColumnReplaceRef(DbColumn* column, uint32_t oldId, uint32_t newId);
int DbColumnCollectRefs(DbColumn* column, Array* out, const Array* rows);
// Rebuilds a text pool that is out of order, recomputing the case-variant bits.
int DbTextPoolCheckOrder(DbColumn* column);
// Pool units of the column (pool bytes / value size, or / 4).
uint32_t DbPoolUnits(const DbColumn* column);

// ---- Tables ----
struct DbSchema {
    FourCC Column;
    uint32_t Type;
    uint32_t Flags;
    FourCC RefTable;
};
extern const DbSchema* const DatabaseSchemas[DB_TABLE_COUNT];

Node* DatabaseFindTable(Node* database, FourCC id);
Node* DatabaseGetTable(Node* database, FourCC id, uint32_t hook);
int DatabaseCompact(Node* database);
DbColumn* DbTableFindColumn(DbTable* table, FourCC id);
DbColumn* DbTableCheckColumn(DbTable* table, const DbSchema* schema);
int DbTableCheckSchema(DbTable* table, const DbSchema* schema);
int DbColumnAttach(DbTable* table, DbColumn* column);
uint32_t DbTableNewRow(DbTable* table, uint32_t templateRow);
int DbTableCommitRow(DbTable* table, uint32_t row, int unique);
int DbTableReplaceRow(DbTable* table, uint32_t live, uint32_t pending, int unique);
void DbTableDiscardRow(DbTable* table, uint32_t row);
int DbTableDeleteRow(DbTable* table, uint32_t row, int cascade);
int DbTableIsLive(DbTable* table, uint32_t row);
uint32_t DbTableFindDuplicate(DbTable* table, uint32_t row);
void DbTableCopyRow(DbTable* table, uint32_t to, uint32_t from);
int DbTableFreeRow(DbTable* table, uint32_t id);
int DbTableSetRowCount(DbTable* table, uint32_t count, int noUndo);
Array* DbTableGetBitBlock(DbTable* table, uint32_t bit, int markUsed);
void DbTableClear(DbTable* table);
int DbTableCompact(DbTable* table);
uint8_t DbTableRowState(DbTable* table, uint32_t row);
// The database a table belongs to (its parent), or null.
Node* DbTableDatabase(DbTable* table);
// The table a column references, looked up in the column's database.
DbTable* DbColumnTarget(DbColumn* column);
// Rebuilds every table's list of referencing columns.
void DatabaseRelink(Node* database);

// ---- Queries ----
int QueryAppendToken(Array* program, FourCC token);
int QueryAppendField(Array* program, FourCC column);
int QueryAppendInt(Array* program, uint32_t n);
int QueryAppendText(Array* program, const WChar* text);
int QueryAppendList(Array* program, uint32_t id);
// Evaluates the program words (null: every row) into sorted live row ids of the table,
// sorted by the keys ({column, flags} pairs ended by a zero column; null: none). On error
// the rows hold what was computed.
int DbTableQuery(DbTable* table, Array* rows, const Array* program, const uint32_t* sortKeys);
// The cursor walks words [*cursor, end).
int DbQueryEvaluate(DbTable* table, Array* rows, const uint32_t** cursor, const uint32_t* end,
                    int restrict, int depth);
void DbTableSortRows(DbTable* table, Array* rows, const uint32_t* sortKeys);
int RowSetUnion(Array* a, const Array* b);
int RowSetIntersect(Array* a, const Array* b);
