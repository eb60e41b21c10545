// Column storage: pool index widths, the sorted text pool with its case variants, entry
// removal, sparse cells, the cell API's results and array sharing.
#include <cstring>
#include <functional>

#include "library/db_internal.h"
#include "runtime/errors.h"
#include "tests/library/db_test_support.h"

namespace {

struct DbColumnTest : DbTest {
    DbTable* table = nullptr;
    // A table TEST with one column of the schema and `rows` committed rows.
    DbColumn* Make(uint32_t type, uint32_t flags, uint32_t rows) {
        table = AddTable("TEST", {{FCC("COLM"), type, flags, 0}});
        for (uint32_t i = 0; i < rows; ++i)
            EXPECT_EQ(DbTableCommitRow(table, AddRow(table), 0), 0);
        return Column("TEST", "COLM");
    }
    static std::string PoolText(DbColumn* c, uint32_t row) {
        size_t length = 0;
        return reinterpret_cast<const char*>(DbColumnGetData(c, row, &length));
    }
};

TEST_F(DbColumnTest, PooledIndexesWidenAt257UnitsAndNarrowBack) {
    DbColumn* c = Make(DBTYPE_U16, DBFLAG_POOLED, 300);
    for (uint32_t row = 1; row <= 255; ++row)
        ASSERT_EQ(DbColumnSetInt(c, row, 5000 + row), 0);
    EXPECT_EQ(DbPoolUnits(c), 256u);
    EXPECT_EQ(c->Width, 1u);
    ASSERT_EQ(DbColumnSetInt(c, 256, 9999), 0);   // the 257th unit
    EXPECT_EQ(c->Width, 2u);
    EXPECT_EQ(ArraySize(&c->Cells), size_t(c->RowCount) * 2);
    for (uint32_t row = 1; row <= 256; ++row)
        ASSERT_EQ(DbColumnGetInt(c, row), row == 256 ? 9999u : 5000 + row) << row;
    ASSERT_EQ(DbColumnSetInt(c, 7, 5001), 0);   // 5007 has no user left
    EXPECT_EQ(DbPoolUnits(c), 256u);
    EXPECT_EQ(c->Width, 1u);
    EXPECT_EQ(ArraySize(&c->Cells), size_t(c->RowCount));
    for (uint32_t row = 1; row <= 256; ++row)
        ASSERT_EQ(DbColumnGetInt(c, row), row == 256 ? 9999u : row == 7 ? 5001u : 5000 + row) << row;
}

TEST_F(DbColumnTest, CaseVariantFollowsItsTwinAndSortsEqual) {
    DbColumn* c = Make(DBTYPE_TEXT, 0, 4);
    ASSERT_EQ(DbColumnSetText(c, 1, u"beta"), 0);
    ASSERT_EQ(DbColumnSetText(c, 2, u"Alpha"), 0);
    ASSERT_EQ(DbColumnSetText(c, 3, u"gamma"), 0);
    ASSERT_EQ(DbColumnSetText(c, 4, u"alpha"), 0);
    const uint32_t upper = DbCellAt(c, 2), lower = DbCellAt(c, 4);
    EXPECT_EQ(DbTextPrevEntry(c, lower), upper);   // right after its twin
    EXPECT_EQ(*DbTextFlag(c, lower) & 1, 1);
    EXPECT_EQ(*DbTextFlag(c, upper) & 1, 0);
    EXPECT_EQ(*DbTextFlag(c, DbCellAt(c, 1)) & 1, 0);   // beta is no variant of alpha
    EXPECT_EQ(DbColumnCompareRows(c, 2, 4), 0);
    EXPECT_LT(DbColumnCompareRows(c, 4, 1), 0);
    EXPECT_GT(DbColumnCompareRows(c, 3, 1), 0);
    EXPECT_EQ(Text(c, 4), u"alpha");
    // The twin goes: the variant that follows it is a variant no more.
    ASSERT_EQ(DbColumnSetText(c, 2, u"beta"), 0);
    EXPECT_EQ(*DbTextFlag(c, DbCellAt(c, 4)) & 1, 0);
    EXPECT_EQ(Text(c, 4), u"alpha");
    EXPECT_EQ(Text(c, 2), u"beta");
}

TEST_F(DbColumnTest, LastUserOfAnEntryRemovesItAndLowersHigherIndexes) {
    struct Case {
        uint32_t type;
        std::function<void(DbColumn*, uint32_t, int)> set;   // row, value number
    };
    const Case cases[] = {
        {DBTYPE_TEXT, [](DbColumn* c, uint32_t row, int v) {
             const char16_t* texts[] = {u"apple", u"kiwi", u"zucchini"};
             ASSERT_EQ(DbColumnSetText(c, row, texts[v]), 0);
         }},
        {DBTYPE_U32, [](DbColumn* c, uint32_t row, int v) { ASSERT_EQ(DbColumnSetInt(c, row, 100 + v), 0); }},
        {DBTYPE_ARRAY, [](DbColumn* c, uint32_t row, int v) {
             const uint32_t values[3] = {uint32_t(v + 1), 7, 9};
             ASSERT_EQ(DbColumnSetData(c, row, values, 4 * size_t(v + 1)), 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        while (Node* t = AsTree(db)->FirstChild)
            NodeDelete(t);
        DbColumn* c = Make(k.type, DBFLAG_POOLED, 3);
        for (uint32_t row = 1; row <= 3; ++row)
            k.set(c, row, int(row - 1));
        const uint32_t units = DbPoolUnits(c);
        const uint32_t middle = DbCellAt(c, 2), high = DbCellAt(c, 3);
        ASSERT_GT(high, middle);
        std::vector<uint8_t> third;
        size_t length = 0;
        const uint8_t* data = DbColumnGetData(c, 3, &length);
        third.assign(data, data + length);
        k.set(c, 2, 0);   // row 2 was the only user of the middle entry
        EXPECT_EQ(DbCellAt(c, 2), DbCellAt(c, 1));
        EXPECT_LT(DbPoolUnits(c), units);
        EXPECT_EQ(DbCellAt(c, 3), high - (units - DbPoolUnits(c)));
        data = DbColumnGetData(c, 3, &length);
        EXPECT_EQ(std::vector<uint8_t>(data, data + length), third);
    }
}

TEST_F(DbColumnTest, SparseCellsStoreOnlyNonDefaultRows) {
    DbColumn* c = Make(DBTYPE_U32, DBFLAG_SPARSE, 5);
    ASSERT_EQ(DbColumnSetInt(c, 4, 40), 0);
    ASSERT_EQ(DbColumnSetInt(c, 2, 20), 0);
    EXPECT_EQ(DbSparseCount(c), 2u);
    EXPECT_EQ(DbSparseId(c, 0), 2u);
    EXPECT_EQ(DbSparseId(c, 1), 4u);
    ASSERT_EQ(DbColumnSetInt(c, 2, 0), 0);
    EXPECT_EQ(DbSparseCount(c), 1u);
    EXPECT_EQ(DbColumnGetInt(c, 2), 0u);
    EXPECT_EQ(DbColumnGetInt(c, 4), 40u);
    ASSERT_EQ(DbColumnSetInt(c, 3, 0), 0);   // a removal of an absent row does nothing
    EXPECT_EQ(DbSparseCount(c), 1u);
    EXPECT_EQ(ArraySize(&c->Cells), 4u);
    // Present rows sort after absent ones.
    EXPECT_GT(DbColumnCompareRows(c, 4, 1), 0);
    EXPECT_EQ(DbColumnCompareRows(c, 1, 3), 0);
}

TEST_F(DbColumnTest, CellCallsGiveTheirResults) {
    DbTable* t = AddTable("TEST", {{FCC("NUMB"), DBTYPE_U16, 0, 0},
                                   {FCC("TEXT"), DBTYPE_TEXT, 0, 0},
                                   {FCC("ARRY"), DBTYPE_ARRAY, 0, 0},
                                   {FCC("FLAG"), DBTYPE_BIT, 0, 0},
                                   {FCC("SIGN"), DBTYPE_INT, 0, 0}});
    const uint32_t row = AddRow(t);
    DbColumn *number = Column("TEST", "NUMB"), *text = Column("TEST", "TEXT"),
             *array = Column("TEST", "ARRY"), *bit = Column("TEST", "FLAG"), *sign = Column("TEST", "SIGN");
    const uint32_t two[2] = {3, 4};
    const uint8_t wide[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"u16 set", [&] { return DbColumnSetInt(number, row, 0x12345); }, 0},
        {"row out of range", [&] { return DbColumnSetInt(number, t->RowCount, 1); }, ERR_INVALIDPARAM},
        {"int on text", [&] { return DbColumnSetInt(text, row, 1); }, ERR_INVALIDDATA},
        {"int on array", [&] { return DbColumnSetInt(array, row, 1); }, ERR_INVALIDDATA},
        {"text that does not parse", [&] { return DbColumnSetText(number, row, u"12x"); }, ERR_INVALIDDATA},
        {"text beyond u16", [&] { return DbColumnSetText(number, row, u"70000"); }, ERR_INVALIDDATA},
        {"negative int", [&] { return DbColumnSetText(sign, row, u"-5"); }, 0},
        {"null text", [&] { return DbColumnSetText(text, row, nullptr); }, ERR_INVALIDPARAM},
        {"null column", [&] { return DbColumnSetText(nullptr, row, u"a"); }, ERR_INVALIDPARAM},
        {"data of a wrong length", [&] { return DbColumnSetData(number, row, wide, 4); }, ERR_INVALIDPARAM},
        {"null data with a length", [&] { return DbColumnSetData(number, row, nullptr, 2); }, ERR_INVALIDPARAM},
        {"array on a number", [&] { return DbColumnSetArray(number, row, nullptr); }, ERR_NOTSUPPORTED},
        {"ref on an array", [&] { return DbColumnSetRef(array, row, 1); }, ERR_NOTSUPPORTED},
        {"clear out of range", [&] { return DbColumnClear(text, t->RowCount + 5); }, ERR_INVALIDPARAM},
        {"array", [&] { return DbColumnSetData(array, row, two, sizeof(two)); }, 0},
        {"bit", [&] { return DbColumnSetInt(bit, row, 77); }, 0},
        {"array from hex", [&] { return DbColumnSetText(array, 2, u"0300000004000000"); }, 0},
        {"odd hex", [&] { return DbColumnSetText(array, 2, u"030"); }, ERR_INVALIDDATA},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(DbColumnGetInt(number, row), 0x2345u);
    EXPECT_EQ(Text(sign, row), u"-5");
    EXPECT_EQ(DbColumnGetInt(bit, row), 1u);
    EXPECT_EQ(Text(array, row), u"0300000004000000");
    EXPECT_EQ(DbCellAt(array, 2), DbCellAt(array, row));   // the same array, shared
    // Reads never fail.
    EXPECT_EQ(DbColumnGetInt(nullptr, row), 0u);
    EXPECT_EQ(DbColumnGetInt(text, row), 0u);
    EXPECT_EQ(Text(number, t->RowCount), u"");
    size_t length = 9;
    DbColumnGetData(number, t->RowCount, &length);
    EXPECT_EQ(length, 0u);
}

TEST_F(DbColumnTest, UnsharedArraysAreStoredTwice) {
    const uint32_t values[2] = {5, 6};
    for (uint32_t flags : {0u, uint32_t(DBFLAG_UNSHARED)}) {
        while (Node* t = AsTree(db)->FirstChild)
            NodeDelete(t);
        DbColumn* c = Make(DBTYPE_ARRAY, flags, 2);
        ASSERT_EQ(DbColumnSetData(c, 1, values, sizeof(values)), 0);
        ASSERT_EQ(DbColumnSetData(c, 2, values, sizeof(values)), 0);
        EXPECT_EQ(DbCellAt(c, 1) == DbCellAt(c, 2), flags == 0);
        EXPECT_EQ(DbPoolUnits(c), flags ? 7u : 4u);
        Array out{};
        DbColumnGetArray(c, 2, &out);
        EXPECT_EQ(ArraySize(&out), sizeof(values));
        ArrayFree(&out);
    }
}

TEST_F(DbColumnTest, LongTextsAreCutWholeAndSurviveTheFile) {
    // Texts beyond 511 bytes of UTF-8 are cut at a character, so the file stays readable.
    DbColumn* c = Make(DBTYPE_TEXT, 0, 3);
    const std::u16string ascii(600, u'a'), accented(300, u'\u00e9'), astral = [] {
        std::u16string t;
        for (int i = 0; i < 200; ++i)
            t += u"\U0001F600";
        return t;
    }();
    ASSERT_EQ(DbColumnSetText(c, 1, ascii.c_str()), 0);
    ASSERT_EQ(DbColumnSetText(c, 2, accented.c_str()), 0);
    ASSERT_EQ(DbColumnSetText(c, 3, astral.c_str()), 0);
    const std::u16string before[3] = {Text(c, 1), Text(c, 2), Text(c, 3)};
    EXPECT_EQ(before[0], ascii.substr(0, 511));
    EXPECT_EQ(before[1], accented.substr(0, 255));
    EXPECT_EQ(before[2], astral.substr(0, 2 * 127));
    ASSERT_EQ(Load(Save()), 0);
    c = Column("TEST", "COLM");
    for (uint32_t row = 1; row <= 3; ++row)
        EXPECT_EQ(Text(c, row), before[row - 1]) << row;
}

}  // namespace
