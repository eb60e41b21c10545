// Lookup indexes of pooled text and array columns: which rows hold a value, so that exact
// text and id lookups need not walk every row. Built from the cells when first asked for,
// dropped by any change of the column (see DbColumnChanged), never written to the file.
#include <algorithm>
#include <new>

#include "library/db.h"
#include "library/db_internal.h"

namespace {

// Every (value, row) pair of the column, as value << 32 | row.
bool IdxCollect(DbColumn* column, std::vector<uint64_t>* pairs) {
    const bool sparse = (column->Base.Flags & DBFLAG_SPARSE) != 0;
    const uint32_t positions = sparse ? DbSparseCount(column) : column->RowCount;
    if (DbCellCount(column) < positions)
        return false;
    pairs->reserve(positions);
    for (uint32_t position = 0; position < positions; ++position) {
        const uint32_t row = sparse ? DbSparseId(column, position) : position;
        if (column->Kind == DBKIND_TEXT) {
            pairs->push_back(uint64_t(DbCellAt(column, position)) << 32 | row);
            continue;
        }
        size_t length = 0;
        const uint8_t* data = DbKindGet(column, position, &length);
        for (size_t i = 0; i + 4 <= length; i += 4)
            pairs->push_back(uint64_t(DbLoadLE(data + i, 4)) << 32 | row);
    }
    std::sort(pairs->begin(), pairs->end());
    // An array may hold an id twice; its row is listed once.
    pairs->erase(std::unique(pairs->begin(), pairs->end()), pairs->end());
    return true;
}

}  // namespace

const DbColumnIndex* DbColumnGetIndex(DbColumn* column) {
    if (column->Index)
        return column->Index;
    if (column->Kind != DBKIND_TEXT && column->Kind != DBKIND_ARRAY)
        return nullptr;
    std::vector<uint64_t> pairs;
    if (!IdxCollect(column, &pairs))
        return nullptr;
    auto* index = new (std::nothrow) DbColumnIndex;
    if (!index)
        return nullptr;
    index->Rows.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const uint32_t key = uint32_t(pairs[i] >> 32);
        if (i == 0 || key != index->Keys.back()) {
            index->Keys.push_back(key);
            index->Offsets.push_back(uint32_t(i));
        }
        index->Rows.push_back(uint32_t(pairs[i]));
    }
    index->Offsets.push_back(uint32_t(pairs.size()));
    column->Index = index;
    return index;
}

void DbColumnDropIndex(DbColumn* column) {
    delete column->Index;
    column->Index = nullptr;
}

void DbIndexAppendRows(const DbColumnIndex* index, uint32_t key, std::vector<uint32_t>* out) {
    const auto at = std::lower_bound(index->Keys.begin(), index->Keys.end(), key);
    if (at == index->Keys.end() || *at != key)
        return;
    const size_t k = size_t(at - index->Keys.begin());
    out->insert(out->end(), index->Rows.begin() + index->Offsets[k], index->Rows.begin() + index->Offsets[k + 1]);
}
