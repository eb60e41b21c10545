// Lookup indexes of pooled text and array columns: which rows hold a value, so that exact
// text and id lookups need not walk every row. Built from the cells when first asked for, then
// kept up to date through the changes rows see most (a cell set, a cleared or removed row, a
// text entering or leaving the pool, the column growing); any other change drops it (see
// DbColumnChanged). Never written to the file.
#include <algorithm>
#include <new>

#include "library/db.h"
#include "library/db_internal.h"

namespace {

// The values the cell at a storage position holds: a text's pool index, or each id of an
// array once, ascending.
void IdxCellKeys(DbColumn* column, uint32_t position, std::vector<uint32_t>* keys) {
    if (column->Kind == DBKIND_TEXT) {
        keys->push_back(DbCellAt(column, position));
        return;
    }
    size_t length = 0;
    const uint8_t* data = DbKindGet(column, position, &length);
    for (size_t i = 0; i + 4 <= length; i += 4)
        keys->push_back(DbLoadLE(data + i, 4));
    // An array may hold an id twice; its row is listed once.
    std::sort(keys->begin(), keys->end());
    keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
}

// The values a row holds now: none for a row a sparse column does not list.
void IdxRowKeys(DbColumn* column, uint32_t row, std::vector<uint32_t>* keys) {
    keys->clear();
    uint32_t position = row;
    if (column->Base.Flags & DBFLAG_SPARSE) {
        int found = 0;
        position = DbSparseFind(column, row, &found);
        if (!found)
            return;
    }
    IdxCellKeys(column, position, keys);
}

// The rows of every value of the column, each ascending.
bool IdxCollect(DbColumn* column, DbColumnIndex* index) {
    const bool sparse = (column->Base.Flags & DBFLAG_SPARSE) != 0;
    const uint32_t positions = sparse ? DbSparseCount(column) : column->RowCount;
    if (DbCellCount(column) < positions)
        return false;
    std::vector<uint32_t> keys;
    for (uint32_t position = 0; position < positions; ++position) {
        const uint32_t row = sparse ? DbSparseId(column, position) : position;
        keys.clear();
        IdxCellKeys(column, position, &keys);
        for (const uint32_t key : keys)
            index->Rows[key].push_back(row);
    }
    return true;
}

// Takes the row out of the key's rows; false when it is not there.
bool IdxErase(DbColumnIndex* index, uint32_t key, uint32_t row) {
    const auto at = index->Rows.find(key);
    if (at == index->Rows.end())
        return false;
    std::vector<uint32_t>& rows = at->second;
    const auto it = std::lower_bound(rows.begin(), rows.end(), row);
    if (it == rows.end() || *it != row)
        return false;
    rows.erase(it);
    if (rows.empty())
        index->Rows.erase(at);
    return true;
}

void IdxInsert(DbColumnIndex* index, uint32_t key, uint32_t row) {
    std::vector<uint32_t>& rows = index->Rows[key];
    // Rows mostly come in ascending order: a new row goes at the end.
    if (rows.empty() || rows.back() < row)
        rows.push_back(row);
    else
        rows.insert(std::lower_bound(rows.begin(), rows.end(), row), row);
}

}  // namespace

const DbColumnIndex* DbColumnGetIndex(DbColumn* column) {
    if (column->Index)
        return column->Index;
    if (column->Kind != DBKIND_TEXT && column->Kind != DBKIND_ARRAY)
        return nullptr;
    auto* index = new (std::nothrow) DbColumnIndex;
    if (!index)
        return nullptr;
    try {
        if (!IdxCollect(column, index)) {
            delete index;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        delete index;
        return nullptr;
    }
    column->Index = index;
    return index;
}

void DbColumnDropIndex(DbColumn* column) {
    delete column->Index;
    column->Index = nullptr;
}

void DbIndexAppendRows(const DbColumnIndex* index, uint32_t key, std::vector<uint32_t>* out) {
    const auto at = index->Rows.find(key);
    if (at != index->Rows.end())
        out->insert(out->end(), at->second.begin(), at->second.end());
}

void DbIndexBeginRowSet(DbColumn* column, uint32_t row) {
    DbColumnIndex* index = column->Index;
    if (!index)
        return;
    if (index->Following) {
        // Row sets do not nest; one that seems to has lost track of the cells.
        DbColumnDropIndex(column);
        return;
    }
    try {
        std::vector<uint32_t> keys;
        IdxRowKeys(column, row, &keys);
        for (const uint32_t key : keys)
            if (!IdxErase(index, key, row)) {
                DbColumnDropIndex(column);
                return;
            }
    } catch (const std::bad_alloc&) {
        DbColumnDropIndex(column);
        return;
    }
    index->Following = true;
}

void DbIndexEndRowSet(DbColumn* column, uint32_t row, int result) {
    DbColumnIndex* index = column->Index;
    if (!index)
        return;
    if (result < 0 || !index->Following) {
        DbColumnDropIndex(column);
        return;
    }
    index->Following = false;
    try {
        std::vector<uint32_t> keys;
        IdxRowKeys(column, row, &keys);
        for (const uint32_t key : keys)
            IdxInsert(index, key, row);
    } catch (const std::bad_alloc&) {
        DbColumnDropIndex(column);
    }
}

void DbIndexShiftTexts(DbColumn* column, uint32_t from, uint32_t units, int removed) {
    DbColumnIndex* index = column->Index;
    if (!index || column->Kind != DBKIND_TEXT)
        return;
    if (!index->Following) {
        DbColumnDropIndex(column);
        return;
    }
    // No row holds an entry that leaves the pool.
    if (removed && index->Rows.count(from)) {
        DbColumnDropIndex(column);
        return;
    }
    try {
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> moved;
        for (auto at = index->Rows.begin(); at != index->Rows.end();) {
            if (at->first >= from && at->first != 0) {
                moved.emplace_back(removed ? at->first - units : at->first + units, std::move(at->second));
                at = index->Rows.erase(at);
            } else {
                ++at;
            }
        }
        for (auto& [key, rows] : moved)
            index->Rows[key] = std::move(rows);
    } catch (const std::bad_alloc&) {
        DbColumnDropIndex(column);
    }
}

void DbIndexGrow(DbColumn* column, uint32_t oldRows, uint32_t newRows) {
    DbColumnIndex* index = column->Index;
    if (!index)
        return;
    if (index->Following || newRows < oldRows) {
        DbColumnDropIndex(column);
        return;
    }
    // A sparse column lists no new row; a dense one gives each the empty value, which for a
    // text is the pool's entry 0 and for an array holds no id.
    if ((column->Base.Flags & DBFLAG_SPARSE) || column->Kind != DBKIND_TEXT || newRows == oldRows)
        return;
    try {
        std::vector<uint32_t>& empty = index->Rows[0];
        if (!empty.empty() && empty.back() >= oldRows) {
            DbColumnDropIndex(column);
            return;
        }
        for (uint32_t row = oldRows; row < newRows; ++row)
            empty.push_back(row);
    } catch (const std::bad_alloc&) {
        DbColumnDropIndex(column);
    }
}
