// The cells of a view's tables, one set of calls for every table: a cell read or set, a row
// made, committed, put in a live row's place or deleted, each under the library lock.
#include "library/library_host.h"

#include "library/library_host_internal.h"

#include "library/db_internal.h"
#include "runtime/errors.h"

namespace {

// The column of a view's table and a row inside the table, or null.
DbColumn* CellColumn(Node* view, FourCC table, FourCC column, int row) {
    // Row 0 is refused along with negative numbers, so a caller may pass a "no row" result of 0
    // straight in and get null.
    if (!LibraryIsView(view) || row <= 0)
        return nullptr;
    DbTable* t = LibraryViewTable(view, table);
    DbColumn* c = t ? DbTableFindColumn(t, column) : nullptr;
    // The row need only be below RowCount, not live: with RowCount 5, rows 1 to 4 pass whether or
    // not DbTableIsLive holds for them. Code that needs a live row has to ask for itself, as
    // CellDelete does.
    return c && uint32_t(row) < t->RowCount ? c : nullptr;
}

DbTable* CellTable(Node* view, FourCC table) { return LibraryIsView(view) ? LibraryViewTable(view, table) : nullptr; }

void CellDelete(Node* view, FourCC table, int row) {
    DbTable* t = CellTable(view, table);
    // A row that is no longer live is skipped, so a list naming one item twice, or an item an
    // earlier cascade removed, does no second delete.
    if (t && row > 0 && DbTableIsLive(t, uint32_t(row)))
        DbTableDeleteRow(t, uint32_t(row), 1);
}

}  // namespace

// The value is written on failure too, as 0, so only the return code tells a stored 0 from a
// missing cell.
int LibraryViewGetInt(Node* view, FourCC table, int row, FourCC column, int* value) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = CellColumn(view, table, column, row);
    *value = c ? int(DbColumnGetInt(c, uint32_t(row))) : 0;
    return c ? 0 : ERR_INVALIDPARAM;
}

int LibraryViewSetInt(Node* view, FourCC table, int row, FourCC column, int value) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = CellColumn(view, table, column, row);
    // A negative value goes down as its bit pattern, -1 as 0xFFFFFFFF; the int cast in
    // LibraryViewGetInt is the way back.
    return c ? DbColumnSetInt(c, uint32_t(row), uint32_t(value)) : ERR_INVALIDPARAM;
}

int LibraryViewGetText(Node* view, FourCC table, int row, FourCC column, WChar* out, size_t capacity) {
    LibraryLockScope lock(LibraryViewHost(view));
    // Ended before the column is looked up, so a failed call leaves an empty text and not the
    // caller's old buffer.
    if (capacity)
        out[0] = 0;
    DbColumn* c = CellColumn(view, table, column, row);
    if (!c)
        return ERR_INVALIDPARAM;
    DbColumnGetText(c, uint32_t(row), out, capacity);
    return 0;
}

int LibraryViewSetText(Node* view, FourCC table, int row, FourCC column, const WChar* text) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = CellColumn(view, table, column, row);
    return c ? DbColumnSetText(c, uint32_t(row), text) : ERR_INVALIDPARAM;
}

int LibraryViewSetArray(Node* view, FourCC table, int row, FourCC column, const Array* values) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = CellColumn(view, table, column, row);
    return c ? DbColumnSetArray(c, uint32_t(row), values) : ERR_INVALIDPARAM;
}

const uint8_t* LibraryViewGetData(Node* view, FourCC table, int row, FourCC column, size_t* length) {
    LibraryLockScope lock(LibraryViewHost(view));
    *length = 0;
    // The length is already 0 here, so a null result for a bad view, table, column or row comes
    // with length 0.
    DbColumn* c = CellColumn(view, table, column, row);
    return c ? DbColumnGetData(c, uint32_t(row), length) : nullptr;
}

int LibraryViewSetData(Node* view, FourCC table, int row, FourCC column, const void* data, size_t length) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbColumn* c = CellColumn(view, table, column, row);
    return c ? DbColumnSetData(c, uint32_t(row), data, length) : ERR_INVALIDPARAM;
}

int LibraryViewNewRow(Node* view, FourCC table) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* t = CellTable(view, table);
    const uint32_t row = t ? DbTableNewRow(t, 0) : 0;
    // 0 stands for failure from DbTableNewRow and for a missing table; both become LIBRARY_NO_ROW.
    return row ? int(row) : LIBRARY_NO_ROW;
}

int LibraryViewCommitRow(Node* view, FourCC table, int listenerId, int row) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* t = CellTable(view, table);
    if (!t || row <= 0)
        return ERR_INVALIDPARAM;
    return LibraryTableCommit(t, view, listenerId, uint32_t(row));
}

int LibraryViewReplaceRow(Node* view, FourCC table, int listenerId, int live, int pending) {
    LibraryLockScope lock(LibraryViewHost(view));
    DbTable* t = CellTable(view, table);
    if (!t || live <= 0 || pending <= 0)
        return ERR_INVALIDPARAM;
    // Both rows have the same type, so swapping them would compile: the live row goes first, the
    // pending one second.
    return LibraryTableReplace(t, view, listenerId, uint32_t(live), uint32_t(pending));
}

void LibraryViewDeleteRow(Node* view, FourCC table, int row) {
    LibraryLockScope lock(LibraryViewHost(view));
    CellDelete(view, table, row);
}

int LibraryViewFindKeyword(Node* view, const WChar* text, int create) {
    LibraryLockScope lock(LibraryViewHost(view));
    return LibraryFindKeyword(CellTable(view, FCC("KWDS")), text, create);
}

void LibraryViewDeleteList(Node* view, int row, int withItems) {
    LibraryLockScope lock(LibraryViewHost(view));
    // Finding the ITEM cell also proves that the view, the table and the row number are good
    // before anything is deleted.
    DbColumn* held = CellColumn(view, FCC("PLST"), FCC("ITEM"), row);
    if (!held)
        return;
    if (withItems) {
        // A copy: each item's cascade rewrites or deletes the list being walked.
        Array items{};
        DbColumnGetArray(held, uint32_t(row), &items);
        // CellDelete filters the ids: 0, ids that turn negative as int (0x80000000 and up) and
        // rows not live are passed over.
        for (const uint32_t* item = ArrayBegin<uint32_t>(&items); item != ArrayEnd<uint32_t>(&items); ++item)
            CellDelete(view, FCC("DICT"), int(*item));
        ArrayFree(&items);
    }
    // The list goes last, after its items have been read. If an item's cascade already deleted it,
    // the live check in CellDelete makes this a no-op.
    CellDelete(view, FCC("PLST"), row);
}
