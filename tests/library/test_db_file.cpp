// The database file's bytes against an independent writer of the layout, read back, and a
// text pool written under another collation.
#include <functional>

#include "runtime/errors.h"
#include "tests/library/db_test_support.h"
#include "tests/support/test_files.h"

namespace {

std::vector<uint8_t> DbFixture(const char* name) {
    return test_support::FileBytes(test_support::FixturePath(LIBRARY_DB_FIXTURES, name));
}

using DbFileTest = DbTest;

TEST_F(DbFileTest, EmptyLibraryMatchesTheWriterAndReadsBack) {
    MakeLibrary();
    const std::vector<uint8_t> expected = DbFixture("empty.db");
    // A fixture without bytes fails here, not as a confusing layout mismatch below.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Save(), expected);
    ASSERT_EQ(Load(expected), 0);
    EXPECT_EQ(Save(), expected);
    // Reading gives the same tables and columns, so the schema check keeps every column.
    for (int i = 0; i < DB_TABLE_COUNT; ++i)
        EXPECT_EQ(DbTableCheckSchema(AsTable(DatabaseFindTable(db, DatabaseTableIds[i])), DatabaseSchemas[i]), 1);
    // One more save shows that the schema check neither added, dropped nor changed a column.
    EXPECT_EQ(Save(), expected);
}

TEST_F(DbFileTest, FirstCommitWritesSixtyFourRows) {
    MakeLibrary();
    DbTable* items = Table("DICT");
    const uint32_t row = AddRow(items);
    ASSERT_EQ(row, 1u);
    // The first element fixes the pair type and the braces after it convert to that type. The
    // FourCC is built from single characters because the name is a runtime string here.
    for (auto [col, text] : {std::pair{"PATH", u"/music"}, {"FILE", u"Song"}, {"FEXT", u"mp3"},
                             {"TIT2", u"Song"}, {"TPE1", u"Band"}})
        ASSERT_EQ(DbColumnSetText(DbTableFindColumn(items, MakeFourCC(col[0], col[1], col[2], col[3])), row, text), 0);
    ASSERT_EQ(DbColumnSetInt(Column("DICT", "SAUD"), row, 1), 0);
    ASSERT_EQ(DbColumnSetInt(Column("DICT", "DURA"), row, 215000), 0);
    ASSERT_EQ(DbColumnSetInt(Column("DICT", "PLYC"), row, 3), 0);
    ASSERT_EQ(DbColumnSetInt(Column("DICT", "TYER"), row, 1999), 0);
    ASSERT_EQ(DbTableCommitRow(items, row, 1), 0);
    // Rows are added in blocks of 64, so one commit leaves 64 rows of which only row 1 is live.
    EXPECT_EQ(items->RowCount, 64u);

    const std::vector<uint8_t> expected = DbFixture("first_commit.db");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Save(), expected);
    ASSERT_EQ(Load(expected), 0);
    // Loading replaces the tables, so the earlier pointer must not be used and the table is looked
    // up again.
    items = Table("DICT");
    EXPECT_EQ(items->LiveCount, 1u);
    EXPECT_EQ(Text(Column("DICT", "TPE1"), 1), u"Band");
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "TYER"), 1), 1999u);
    EXPECT_EQ(DbColumnGetInt(Column("DICT", "SAUD"), 1), 1u);
    EXPECT_EQ(Save(), expected);
    // The next row after loading is 2.
    EXPECT_EQ(DbTableNewRow(items, 0), 2u);
}

struct SmallFileCase {
    const char* file;
    // An ASSERT in here returns only from the callable; the test goes on and compares the save
    // anyway.
    std::function<void(DbTest*)> build;
};

TEST_F(DbFileTest, SmallTablesMatchTheWriter) {
    const SmallFileCase cases[] = {
        {"pooled300.db",
         [](DbTest* t) {
             DbTable* table = t->AddTable("TEST", {{FCC("YEAR"), DBTYPE_U16, DBFLAG_POOLED, 0}});
             for (uint32_t i = 1; i <= 300; ++i) {
                 const uint32_t row = t->AddRow(table);
                 ASSERT_EQ(DbColumnSetInt(t->Column("TEST", "YEAR"), row, 1000 + row), 0);
                 ASSERT_EQ(DbTableCommitRow(table, row, 0), 0);
             }
             // The 300 distinct years 1001 to 1300 and the zero entry make 301 pool entries, more
             // than a one-byte index can address, so cells take two bytes.
             EXPECT_EQ(t->Column("TEST", "YEAR")->Width, 2u);
         }},
        {"sparse_default.db",
         [](DbTest* t) {
             DbTable* table = t->AddTable("TEST", {{FCC("RSUM"), DBTYPE_U32, DBFLAG_SPARSE, 0}});
             const uint32_t row = t->AddRow(table);
             ASSERT_EQ(DbColumnSetInt(t->Column("TEST", "RSUM"), row, 7), 0);
             // Going back to the default has to remove the sparse cell that 7 created, since a
             // file with a stored default is refused on load.
             ASSERT_EQ(DbColumnSetInt(t->Column("TEST", "RSUM"), row, 0), 0);
             ASSERT_EQ(DbTableCommitRow(table, row, 0), 0);
         }},
        {"block2.db",
         [](DbTest* t) {
             DbTable* table = t->AddTable("TEST", {{FCC("B004"), DBTYPE_BIT, 0, 0}});
             for (uint32_t bit = 5; bit < 16; ++bit) {
                 // The first character sits in the low byte, so adding at bits 16 and 24 changes
                 // the last two digits: bit 12 turns F000 into F012.
                 const DbSchema filler{FCC("F000") + ((bit / 10) << 16) + ((bit % 10) << 24), DBTYPE_BIT, 0, 0};
                 ASSERT_NE(DbTableCheckColumn(table, &filler), nullptr);
             }
             const DbSchema last{FCC("B016"), DBTYPE_BIT, 0, 0};
             // B004 and the eleven fillers occupy bits 4 to 15, so this column gets 16, the first
             // bit of the third block.
             DbColumn* b16 = DbTableCheckColumn(table, &last);
             ASSERT_NE(b16, nullptr);
             EXPECT_EQ(b16->BitNumber, 16u);
             // With the fillers gone no column uses bits 8 to 15, but B016 keeps its number, which
             // leaves a gap in the numbering.
             for (uint32_t bit = 5; bit < 16; ++bit)
                 NodeDelete(&DbTableFindColumn(table, FCC("F000") + ((bit / 10) << 16) + ((bit % 10) << 24))->Base.Tree.Base);
             const uint32_t row = t->AddRow(table);
             ASSERT_EQ(DbColumnSetInt(b16, row, 1), 0);
             ASSERT_EQ(DbTableCommitRow(table, row, 0), 0);
         }},
    };
    for (const SmallFileCase& c : cases) {
        SCOPED_TRACE(c.file);
        // Each fixture holds only its own table, so what the previous case built and loaded has to
        // go first.
        while (Node* table = AsTree(db)->FirstChild)
            NodeDelete(table);
        c.build(this);
        const std::vector<uint8_t> expected = DbFixture(c.file);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Save(), expected);
        ASSERT_EQ(Load(expected), 0);
        // Saving after the load checks the reader as well: a cell, flag or bit number it lost
        // would change these bytes.
        EXPECT_EQ(Save(), expected);
    }
}

TEST_F(DbFileTest, PoolOfAnotherCollationIsRebuiltOnLoad) {
    ASSERT_EQ(Load(DbFixture("text_reverse.db")), 0);
    DbColumn* titles = Column("TEST", "TIT2");
    ASSERT_NE(titles, nullptr);
    // The empty first element stands for row 0, so that the index equals the row id. Apple and
    // apple differ only in case, and cherry is used by two rows.
    const char16_t* texts[] = {u"", u"cherry", u"Apple", u"banana", u"apple", u"cherry"};
    // Reordering the pool moves its entries, so each cell has to be pointed at the new place of
    // its text; a stale index would give another row's title.
    for (uint32_t row = 1; row <= 5; ++row)
        EXPECT_EQ(Text(titles, row), texts[row]) << row;
    // Rebuilt in this system's order, with the case-variant bits set.
    EXPECT_EQ(Save(), DbFixture("text_sorted.db"));
}

}  // namespace
