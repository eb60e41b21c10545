// Arbitrary words as a query program over a small fixed library (items with texts, counts,
// sparse cells and keywords; a playlist): the evaluation ends, reads nothing past the
// program, and gives sorted row ids within the table, live ones when it succeeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/library_fuzz_context.h"

namespace {

// Builds one small library on the first call and keeps it for the whole run, so all inputs query
// the same tables. The keyword row comes first because an item's cell stores its id. Each input is
// cut to whole 32-bit words, which DbQueryEvaluate walks with a cursor; if that succeeds,
// DbTableQuery runs the same words again with sort keys.
DbTable* FuzzLibrary() {
    static DbTable* items = [] {
        Node* db = FuzzDatabase();
        for (int i = 0; i < DB_TABLE_COUNT; ++i)
            DbTableCheckSchema(AsTable(DatabaseGetTable(db, DatabaseTableIds[i], 0)), DatabaseSchemas[i]);
        DbTable* kw = AsTable(DatabaseFindTable(db, FCC("KWDS")));
        const uint32_t word = DbTableNewRow(kw, 0);
        DbColumnSetText(DbTableFindColumn(kw, FCC("TIT2")), word, u"live");
        DbTableCommitRow(kw, word, 1);
        DbTable* dict = AsTable(DatabaseFindTable(db, FCC("DICT")));
        const char16_t* titles[] = {u"abc", u"ABC", u"xylo", u"Box", u"other", u"Ünïcode"};
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t row = DbTableNewRow(dict, 0);
            DbColumnSetText(DbTableFindColumn(dict, FCC("FILE")), row, titles[i]);
            DbColumnSetText(DbTableFindColumn(dict, FCC("TIT2")), row, titles[i]);
            // Over the six rows this column gets 0, 1, 2, 0, 1, 2 and the next 0, 1, 0, 1, 0, 1,
            // so tests on the two select different rows.
            DbColumnSetInt(DbTableFindColumn(dict, FCC("PLYC")), row, i % 3);
            DbColumnSetInt(DbTableFindColumn(dict, FCC("SAUD")), row, i % 2);
            if (i % 2)
                DbColumnSetText(DbTableFindColumn(dict, FCC("TPE1")), row, u"Band");
            if (i == 4)
                DbColumnSetData(DbTableFindColumn(dict, FCC("KEYW")), row, &word, 4);
            // The last row is filled but never committed, which gives the liveness check something
            // to catch.
            if (i != 5)
                DbTableCommitRow(dict, row, 1);
        }
        DbTable* lists = AsTable(DatabaseFindTable(db, FCC("PLST")));
        const uint32_t list = DbTableNewRow(lists, 0);
        // Stored in descending order, while a query result must ascend.
        const uint32_t held[2] = {4, 2};
        DbColumnSetData(DbTableFindColumn(lists, FCC("ITEM")), list, held, sizeof(held));
        DbTableCommitRow(lists, list, 0);
        return dict;
    }();
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DbTable* items = FuzzLibrary();
    // The words sit alone in a block of their own size, so a read past them shows.
    Array program{};
    // Trailing bytes are dropped: 11 bytes give two words.
    ArrayAppend(&program, data, size / 4 * 4, 0);
    std::vector<uint32_t> exact(size / 4);
    if (!exact.empty())
        memcpy(exact.data(), data, exact.size() * 4);
    Array rows{};
    const uint32_t* cursor = exact.data();
    const int r = DbQueryEvaluate(items, &rows, &cursor, exact.data() + exact.size(), 0, 0);
    // The cursor may stop early or exactly at the end, but not beyond it.
    if (cursor > exact.data() + exact.size())
        abort();
    const uint32_t* ids = ArrayBegin<uint32_t>(&rows);
    const size_t count = ArrayCount<uint32_t>(&rows);
    // Checked even when the evaluation failed. Ids must rise strictly, so 1, 3, 3 aborts as a
    // duplicate.
    for (size_t i = 0; i < count; ++i)
        if (ids[i] >= items->RowCount || (i && ids[i] <= ids[i - 1]))
            abort();
    if (r == 0) {
        static const uint32_t keys[] = {FCC("TIT2"), 2, FCC("PLYC"), 1, 0, 0};
        // A program that evaluated must succeed here as well. The rows are then checked for
        // liveness only, not for order, as the keys may rearrange them.
        const int q = DbTableQuery(items, &rows, &program, keys);
        if (q != 0)
            abort();
        for (const uint32_t* row = ArrayBegin<uint32_t>(&rows); row != ArrayEnd<uint32_t>(&rows); ++row)
            if (!DbTableIsLive(items, *row))
                abort();
    }
    ArrayFree(&rows);
    ArrayFree(&program);
    return 0;
}
