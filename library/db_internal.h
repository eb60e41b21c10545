// Helpers the database engine's files share; not for callers outside library/db_*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "library/db.h"

uint32_t DbLoadLE(const uint8_t* p, uint32_t width);
void DbStoreLE(uint8_t* p, uint32_t width, uint32_t value);
int DbArrayResizeZero(Array* array, size_t size);
// Width of an index (dictionary: 1 up to 256) or row id for a count of units or rows.
uint32_t DbIndexWidth(uint32_t count, int dictionary);
uint32_t DbPoolUnitSize(const DbColumn* column);
uint32_t DbCellCount(const DbColumn* column);
uint32_t DbCellAt(const DbColumn* column, uint32_t position);
DbTable* DbColumnTable(DbColumn* column);
uint32_t DbSparseCount(const DbColumn* column);
uint32_t DbSparseId(const DbColumn* column, uint32_t position);
uint32_t DbSparseFind(const DbColumn* column, uint32_t row, int* found);
const uint8_t* DbKindGet(DbColumn* column, uint32_t position, size_t* length);
const uint8_t* DbColumnRowGet(DbColumn* column, uint32_t row, size_t* length);
uint32_t DbTextEntryStart(const DbColumn* column, uint32_t position);
uint32_t DbTextPrevEntry(const DbColumn* column, uint32_t index);
const char* DbTextAt(const DbColumn* column, uint32_t index);
uint8_t* DbTextFlag(DbColumn* column, uint32_t index);
// UTF-8 into UTF-16 (count of units); the text always ends within the capacity.
size_t DbUtf8ToWide(const char* text, WChar* out, size_t capacity);
// UTF-16 into UTF-8 of whole characters within the capacity (terminator included); bytes written.
size_t DbWideToUtf8(const WChar* text, char* out, size_t capacity);
int DbTextCompareNoCase(DbColumn* column, const char* a, const char* b);
// The pool index of the text (found = 1); 0 and found = 0 when the pool lacks it.
uint32_t DbTextPoolFind(DbColumn* column, const char* text, int* found);
// Appends the pool indexes of the text and its case variants (none when absent); 0, or
// ERR_OUTOFMEMORY.
int DbTextFindVariants(DbColumn* column, const char* text, std::vector<uint32_t>* out);
// A text column's pool in the file's form again: every entry in order (case variants marked),
// none that no cell holds, the cells renumbered once. 0 when there was nothing to do or it is
// done; ERR_OUTOFMEMORY leaves the column as it was. Other kinds: 0.
int DbColumnSettle(DbColumn* column);
void DbColumnDropLookup(DbColumn* column);
// Pool entries shared by the column file and the text pool's (db_column.cpp, db_text_pool.cpp):
// the units of the entry at an index; an index stored at a cell position (the old entry goes
// when no cell holds it any more); room for `units` units opened at an index, every index at
// or above it raised.
uint32_t DbPoolEntryUnits(const DbColumn* column, uint32_t index);
int DbPoolSetIndex(DbColumn* column, uint32_t position, uint32_t index);
int DbPoolInsert(DbColumn* column, uint32_t index, uint32_t units, const uint8_t* bytes);
// A text cell at a storage position set (null or empty: none), the pool entry shared or added.
int DbTextPoolSet(DbColumn* column, uint32_t position, const char* text);
// The first entry of the run of case variants an entry belongs to.
uint32_t DbTextRunStart(DbColumn* column, uint32_t index);
// The lookup index of a pooled text or array column: for each value a cell holds (a text's
// pool index, or an id an array holds) the rows holding it. It lives beside the column, is
// never written and is built when first asked for. Row sets (DbIndexBeginRowSet and
// DbIndexEndRowSet around them), texts entering or leaving the pool during one, and the
// column's growth keep it up to date; every other change of the column's cells, sparse ids,
// pool or size drops it.
struct DbColumnIndex {
    std::unordered_map<uint32_t, std::vector<uint32_t>> Rows;   // each value's rows, ascending
    bool Following = false;   // within a row set: the row's values are out until its end
};
// The column's index, built now if needed; null for other kinds or when memory runs out.
const DbColumnIndex* DbColumnGetIndex(DbColumn* column);
void DbColumnDropIndex(DbColumn* column);
// A change the index does not follow: it goes.
inline void DbColumnChanged(DbColumn* column) {
    if (column->Index && !column->Index->Following)
        DbColumnDropIndex(column);
}
// Appends the rows holding the key, ascending.
void DbIndexAppendRows(const DbColumnIndex* index, uint32_t key, std::vector<uint32_t>* out);
// Around a set of one row's cell: the row's values leave the index before and its new ones
// enter after; a failed set (result < 0) drops the index.
void DbIndexBeginRowSet(DbColumn* column, uint32_t row);
void DbIndexEndRowSet(DbColumn* column, uint32_t row, int result);
// Within a row set, a text column's pool took `units` units at `from` (pool indexes from there
// rise), or its entry at `from` of `units` units left (indexes above it fall).
void DbIndexShiftTexts(DbColumn* column, uint32_t from, uint32_t units, int removed);
// The column went from oldRows to newRows rows; a shrink drops the index.
void DbIndexGrow(DbColumn* column, uint32_t oldRows, uint32_t newRows);
// Every column of a table, in tree order.
template <class Fn>
void DbForEachColumn(DbTable* table, Fn fn) {
    for (Node* child = table->Base.Tree.FirstChild; child;) {
        Node* next = AsTree(child)->Next;
        if (NodeIsA(child, CLASS_QYF_))
            fn(AsColumn(child));
        child = next;
    }
}
template <class Fn>
void DbForEachTable(Node* database, Fn fn) {
    for (Node* child = AsTree(database)->FirstChild; child;) {
        Node* next = AsTree(child)->Next;
        if (NodeIsA(child, CLASS_QYT_))
            fn(AsTable(child));
        child = next;
    }
}
