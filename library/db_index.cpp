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

uint64_t IdxPair(uint32_t key, uint32_t row) { return uint64_t(key) << 32 | row; }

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

// Every (value, row) pair of the column, ascending.
bool IdxCollect(DbColumn* column, std::vector<uint64_t>* pairs) {
    const bool sparse = (column->Base.Flags & DBFLAG_SPARSE) != 0;
    const uint32_t positions = sparse ? DbSparseCount(column) : column->RowCount;
    if (DbCellCount(column) < positions)
        return false;
    pairs->reserve(positions);
    std::vector<uint32_t> keys;
    for (uint32_t position = 0; position < positions; ++position) {
        const uint32_t row = sparse ? DbSparseId(column, position) : position;
        keys.clear();
        IdxCellKeys(column, position, &keys);
        for (const uint32_t key : keys)
            pairs->push_back(IdxPair(key, row));
    }
    std::sort(pairs->begin(), pairs->end());
    return true;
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
        if (!IdxCollect(column, &index->Pairs)) {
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
    const auto& pairs = index->Pairs;
    const auto first = std::lower_bound(pairs.begin(), pairs.end(), IdxPair(key, 0));
    const auto last = std::upper_bound(first, pairs.end(), IdxPair(key, UINT32_MAX));
    const size_t at = out->size();
    out->resize(at + size_t(last - first));
    uint32_t* rows = out->data() + at;
    for (auto pair = first; pair != last; ++pair)
        *rows++ = uint32_t(*pair);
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
        for (const uint32_t key : keys) {
            const auto at = std::lower_bound(index->Pairs.begin(), index->Pairs.end(), IdxPair(key, row));
            if (at == index->Pairs.end() || *at != IdxPair(key, row)) {
                DbColumnDropIndex(column);
                return;
            }
            index->Pairs.erase(at);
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
        for (const uint32_t key : keys) {
            const auto at = std::lower_bound(index->Pairs.begin(), index->Pairs.end(), IdxPair(key, row));
            index->Pairs.insert(at, IdxPair(key, row));
        }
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
    auto& pairs = index->Pairs;
    auto at = std::lower_bound(pairs.begin(), pairs.end(), IdxPair(from, 0));
    if (removed) {
        // No row holds an entry that leaves the pool.
        if (at != pairs.end() && uint32_t(*at >> 32) == from) {
            DbColumnDropIndex(column);
            return;
        }
        for (; at != pairs.end(); ++at)
            *at -= uint64_t(units) << 32;
    } else {
        for (; at != pairs.end(); ++at)
            *at += uint64_t(units) << 32;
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
        auto& pairs = index->Pairs;
        const auto at = std::lower_bound(pairs.begin(), pairs.end(), IdxPair(1, 0));
        if (at != pairs.begin() && uint32_t(*(at - 1)) >= oldRows) {
            DbColumnDropIndex(column);
            return;
        }
        std::vector<uint64_t> added(newRows - oldRows);
        for (uint32_t row = oldRows; row < newRows; ++row)
            added[row - oldRows] = IdxPair(0, row);
        pairs.insert(at, added.begin(), added.end());
    } catch (const std::bad_alloc&) {
        DbColumnDropIndex(column);
    }
}
