// Tables: row life, the key check, cascades through referencing columns, growth, compaction
// with references rewritten, and a column migrated to a new type through text.
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "library/db_internal.h"
#include "runtime/errors.h"
#include "tests/library/db_test_support.h"

namespace {

// Gives each test a fresh library, with helpers that add committed rows and read id arrays back.
// Reference cells such as ITEM hold row ids as raw 4-byte values, so the helpers convert between
// byte lengths and id counts.
struct DbTableTest : DbTest {
    void SetUp() override {
        DbTest::SetUp();
        MakeLibrary();
    }
    // A committed item with a path key.
    uint32_t Item(const char16_t* file, int unique = 1) {
        DbTable* items = Table("DICT");
        const uint32_t row = DbTableNewRow(items, 0);
        // The path is the same for all items, so FILE alone decides whether two keys collide.
        EXPECT_EQ(DbColumnSetText(Column("DICT", "PATH"), row, u"/music"), 0);
        EXPECT_EQ(DbColumnSetText(Column("DICT", "FILE"), row, file), 0);
        EXPECT_EQ(DbTableCommitRow(items, row, unique), 0);
        return row;
    }
    uint32_t ArrayRow(const char (&table)[5], const char (&column)[5], std::vector<uint32_t> ids) {
        DbTable* t = Table(table);
        const uint32_t row = DbTableNewRow(t, 0);
        EXPECT_EQ(DbColumnSetData(Column(table, column), row, ids.data(), ids.size() * 4), 0);
        // Committed without the duplicate check, as these rows are given no key cells.
        EXPECT_EQ(DbTableCommitRow(t, row, 0), 0);
        return row;
    }
    std::vector<uint32_t> Ids(const char (&table)[5], const char (&column)[5], uint32_t row) {
        size_t length = 0;
        const uint8_t* data = DbColumnGetData(Column(table, column), row, &length);
        std::vector<uint32_t> ids(length / 4);
        // Copied bytewise, so the cell's data needs no particular alignment.
        memcpy(ids.data(), data, length);
        return ids;
    }
};

TEST_F(DbTableTest, GrowthFromEmptyGivesRowsOneAndTwo) {
    DbTable* kw = Table("KWDS");
    EXPECT_EQ(kw->RowCount, 0u);
    EXPECT_EQ(DbTableNewRow(kw, 0), 1u);
    // The count includes slot 0, which is not handed out as a row: 64 slots give ids 1 to 63.
    EXPECT_EQ(kw->RowCount, 64u);
    EXPECT_EQ(DbTableNewRow(kw, 0), 2u);
    EXPECT_EQ(DbTableRowState(kw, 1), DBROW_PENDING);
    // A discarded id is taken again first.
    DbTableDiscardRow(kw, 1);
    EXPECT_EQ(DbTableRowState(kw, 1), 0);
    EXPECT_EQ(DbTableNewRow(kw, 0), 1u);
    // Growth steps: 64 until 512 rows, then doubling.
    for (uint32_t n = 3; n <= 64; ++n)
        DbTableNewRow(kw, 0);
    // The loop asks for ids up to 64, one more than 64 slots can hold, which forces the second
    // step.
    EXPECT_EQ(kw->RowCount, 128u);
}

TEST_F(DbTableTest, DuplicateKeyCommitFailsAndStaysPending) {
    DbTable* items = Table("DICT");
    const uint32_t first = Item(u"song");
    const uint32_t row = DbTableNewRow(items, 0);
    ASSERT_EQ(DbColumnSetText(Column("DICT", "PATH"), row, u"/music"), 0);
    ASSERT_EQ(DbColumnSetText(Column("DICT", "FILE"), row, u"song"), 0);
    // Returns the id of the live row with the same key, or 0 when there is none.
    EXPECT_EQ(DbTableFindDuplicate(items, row), first);
    EXPECT_EQ(DbTableCommitRow(items, row, 1), ERR_DBDUPLICATE);
    // A refused commit keeps the row and its cells, so the key can be changed and the commit tried
    // again, as below.
    EXPECT_EQ(DbTableRowState(items, row), DBROW_PENDING);
    EXPECT_EQ(items->LiveCount, 1u);
    // Keys compare by storage: a case variant is another key.
    ASSERT_EQ(DbColumnSetText(Column("DICT", "FILE"), row, u"Song"), 0);
    EXPECT_EQ(DbTableFindDuplicate(items, row), 0u);
    EXPECT_EQ(DbTableCommitRow(items, row, 1), 0);
    EXPECT_EQ(DbTableCommitRow(items, row, 1), ERR_INVALIDPARAM);   // live already

    // Replacing: the pending row's cells over a live one; another live row's keys collide.
    const uint32_t next = DbTableNewRow(items, first);
    EXPECT_EQ(Text(Column("DICT", "FILE"), next), u"song");
    // The copy still has the key of first, which is live and isn't the row being replaced, hence
    // the collision.
    EXPECT_EQ(DbTableReplaceRow(items, row, next, 1), ERR_DBDUPLICATE);
    ASSERT_EQ(DbColumnSetText(Column("DICT", "TIT2"), next, u"New title"), 0);
    // The same key is fine here because its only holder is the row being replaced. That row keeps
    // its id and takes the new cells, and the pending row is freed.
    EXPECT_EQ(DbTableReplaceRow(items, first, next, 1), 0);
    EXPECT_EQ(Text(Column("DICT", "TIT2"), first), u"New title");
    EXPECT_EQ(DbTableRowState(items, next), 0);
    EXPECT_EQ(DbTableReplaceRow(items, first, next, 1), ERR_INVALIDPARAM);
}

TEST_F(DbTableTest, DeletesCascadeThroughReferencingColumns) {
    const uint32_t a = Item(u"a"), b = Item(u"b"), c = Item(u"c");
    const uint32_t withB = ArrayRow("PLST", "ITEM", {a, b});
    const uint32_t withoutB = ArrayRow("PLST", "ITEM", {c, a});
    // b appears twice so that the delete has to remove every occurrence, not just the first.
    const uint32_t state = ArrayRow("DBST", "ITEM", {b, c, b});
    ASSERT_EQ(DbTableDeleteRow(Table("DICT"), b, 1), 0);
    EXPECT_FALSE(DbTableIsLive(Table("DICT"), b));
    EXPECT_FALSE(DbTableIsLive(Table("PLST"), withB));   // the playlist holding it went
    EXPECT_TRUE(DbTableIsLive(Table("PLST"), withoutB));
    // Unlike a PLST row, the DBST row survives and only its array shrinks.
    EXPECT_EQ(Ids("DBST", "ITEM", state), (std::vector<uint32_t>{c}));   // now-playing loses it
    EXPECT_EQ(DbTableDeleteRow(Table("DICT"), b, 1), ERR_INVALIDPARAM);

    // A keyword's delete takes the items carrying it, and with them their playlists.
    DbTable* kw = Table("KWDS");
    const uint32_t word = DbTableNewRow(kw, 0);
    ASSERT_EQ(DbColumnSetText(Column("KWDS", "TIT2"), word, u"live"), 0);
    ASSERT_EQ(DbTableCommitRow(kw, word, 1), 0);
    ASSERT_EQ(DbColumnSetData(Column("DICT", "KEYW"), c, &word, 4), 0);
    // The delete runs through two levels: the keyword takes c, and c takes the playlist {c, a}.
    // Item a stays, since losing a playlist does not affect its members.
    ASSERT_EQ(DbTableDeleteRow(kw, word, 1), 0);
    EXPECT_FALSE(DbTableIsLive(Table("DICT"), c));
    EXPECT_TRUE(DbTableIsLive(Table("DICT"), a));
    EXPECT_FALSE(DbTableIsLive(Table("PLST"), withoutB));
    EXPECT_EQ(Ids("DBST", "ITEM", state), (std::vector<uint32_t>{}));
    EXPECT_EQ(Table("DICT")->LiveCount, 1u);
}

TEST_F(DbTableTest, CompactionPacksRowsAndRewritesReferences) {
    DbTable* items = Table("DICT");
    std::vector<uint32_t> rows;
    for (int i = 0; i < 999; ++i)
        rows.push_back(DbTableNewRow(items, 0));
    ASSERT_EQ(rows.back(), 999u);
    ASSERT_EQ(items->RowCount, 1024u);
    // Growth had doubled 512 to 1024. Cutting to 1000 leaves 999 as the last valid id, so a live
    // row sits right at the end of the table.
    ASSERT_TRUE(DbTableSetRowCount(items, 1000, 0));
    // Ten live rows spread out, each titled by its old id.
    std::vector<uint32_t> live = {3, 99, 250, 400, 512, 600, 777, 850, 901, 999};
    for (uint32_t row : live) {
        WChar name[16];
        // The lookups below expect names such as t999, so %ud has to print just the number, with
        // no letter after it.
        StrPrintf(name, 16, u"t%ud", row);
        ASSERT_EQ(DbColumnSetText(Column("DICT", "FILE"), row, name), 0);
        ASSERT_EQ(DbColumnSetText(Column("DICT", "TIT2"), row, name), 0);
        // Stores whether the old id was odd, to show that this column moves together with the
        // text.
        ASSERT_EQ(DbColumnSetInt(Column("DICT", "SAUD"), row, row % 2), 0);
        ASSERT_EQ(DbTableCommitRow(items, row, 1), 0);
    }
    // This also passes the ten committed ids; the live count of 10 checked below relies on discard
    // leaving live rows alone.
    for (uint32_t row : rows)
        DbTableDiscardRow(items, row);
    const uint32_t list = ArrayRow("PLST", "ITEM", {999, 3, 512});
    const uint32_t state = ArrayRow("DBST", "ITEM", {777});
    ASSERT_EQ(DbTableCompact(items), 0);
    // Ten rows plus slot 0.
    EXPECT_EQ(items->RowCount, 11u);
    EXPECT_EQ(items->LiveCount, 10u);
    // Maps each title to its new id, so the test doesn't depend on which row moves where.
    std::map<std::u16string, uint32_t> now;
    for (uint32_t row = 1; row <= 10; ++row) {
        ASSERT_TRUE(DbTableIsLive(items, row));
        const std::u16string title = Text(Column("DICT", "TIT2"), row);
        EXPECT_EQ(Text(Column("DICT", "FILE"), row), title);
        const uint32_t old = uint32_t(std::stoul(std::string(title.begin() + 1, title.end())));
        EXPECT_EQ(DbColumnGetInt(Column("DICT", "SAUD"), row), old % 2);
        now[title] = row;
    }
    // The references must follow their items to the new ids and keep the order of the list.
    EXPECT_EQ(Ids("PLST", "ITEM", list), (std::vector<uint32_t>{now[u"t999"], now[u"t3"], now[u"t512"]}));
    EXPECT_EQ(Ids("DBST", "ITEM", state), (std::vector<uint32_t>{now[u"t777"]}));
    // A table with at most 64 unused ids keeps them.
    const uint32_t extra = DbTableNewRow(items, 0);
    ASSERT_EQ(DbTableCommitRow(items, extra, 0), 0);
    ASSERT_EQ(DbTableCompact(items), 0);
    // The full table of 11 grew by 64 to take the extra row. With slot 0 and 11 rows in use, 63
    // ids are spare, too few for compaction to act.
    EXPECT_EQ(items->RowCount, 75u);
}

TEST_F(DbTableTest, ColumnOfAnotherTypeMigratesThroughText) {
    DbTable* items = Table("DICT");
    const DbSchema asByte{FCC("TYER"), DBTYPE_BYTE, 0, 0};
    // The column made from the current schema has to go first, so that the check below can add the
    // same tag with the byte type.
    NodeDelete(&Column("DICT", "TYER")->Base.Tree.Base);
    ASSERT_NE(DbTableCheckColumn(items, &asByte), nullptr);
    const uint32_t a = Item(u"a"), b = Item(u"b");
    // 199 still fits in a byte, so the value itself is intact before the migration.
    ASSERT_EQ(DbColumnSetInt(Column("DICT", "TYER"), a, 199), 0);
    // Saved and read back, as a file of an older version would come.
    ASSERT_EQ(Load(Save()), 0);
    // Tables and columns are looked up again, since the load replaces what the earlier pointers
    // referred to.
    items = Table("DICT");
    // Loading keeps the stored type; the conversion happens only in the schema check that follows.
    ASSERT_EQ(Column("DICT", "TYER")->Type, uint32_t(DBTYPE_BYTE));
    ASSERT_EQ(DbTableCheckSchema(items, DatabaseSchemas[DB_DICT]), 1);
    DbColumn* year = Column("DICT", "TYER");
    EXPECT_EQ(year->Type, uint32_t(DBTYPE_U16));
    EXPECT_EQ(year->Base.Flags, uint32_t(DBFLAG_POOLED));
    EXPECT_EQ(DbColumnGetInt(year, a), 199u);
    EXPECT_EQ(DbColumnGetInt(year, b), 0u);
    ASSERT_EQ(DbColumnSetInt(year, b, 2024), 0);
    // 2024 does not fit in a byte, so this proves that the storage was widened and not just
    // relabelled.
    EXPECT_EQ(DbColumnGetInt(year, b), 2024u);
}

}  // namespace
