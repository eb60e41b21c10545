// Damaged and hostile database files: every one is refused with an error and the database
// keeps what it held before (the loader builds into a fresh tree).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "tests/library/db_file_map.h"
#include "tests/library/db_test_support.h"
#include "tests/support/test_files.h"

namespace {

// A class that is neither root, table nor column: a header naming it passes the class lookup and
// must still be refused for being the wrong kind.
inline constexpr FourCC kPlayStandIn = FCC("PLAY");
const NodeMeta PlayStandInTable[] = {
    NM_CLASS(kPlayStandIn),
    NM_SIZE(sizeof(Node)),
    NM_FLAGS(CFLAG_SINGLETON),
    NM_END(CLASS_NODE),
};

struct DbCorruptTest : DbTest {
    void SetUp() override {
        DbTest::SetUp();
        // Registration has to come before the loads, or the PLAY cases would only repeat the
        // unregistered ZZZZ case.
        node.Register(PlayStandInTable);
        // A library with a little of everything: texts with a case variant, sparse cells,
        // keywords and a playlist referencing items.
        MakeLibrary();
        DbTable* kw = Table("KWDS");
        // An item's KEYW cell stores this row id as four bytes, so the keyword row has to exist
        // before the items are filled in.
        const uint32_t word = DbTableNewRow(kw, 0);
        DbColumnSetText(Column("KWDS", "TIT2"), word, u"favourite");
        DbTableCommitRow(kw, word, 1);
        DbTable* items = Table("DICT");
        const char16_t* titles[] = {u"Morning light", u"morning light", u"Zebra crossing"};
        // The items become rows 1, 2 and 3, with RSUM 100 to 102 and TYER 1990 to 1992. All are
        // nonzero and distinct, so each row has a stored sparse cell and each year its own pool
        // entry, and the damage cases rely on those positions.
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t row = DbTableNewRow(items, 0);
            DbColumnSetText(Column("DICT", "FILE"), row, titles[i]);
            DbColumnSetText(Column("DICT", "TIT2"), row, titles[i]);
            DbColumnSetInt(Column("DICT", "RSUM"), row, 100 + i);
            DbColumnSetInt(Column("DICT", "TYER"), row, 1990 + i);
            if (i == 2)
                DbColumnSetData(Column("DICT", "KEYW"), row, &word, 4);
            DbTableCommitRow(items, row, 1);
        }
        DbTable* lists = Table("PLST");
        const uint32_t list = DbTableNewRow(lists, 0);
        // Row ids in DICT; both rows are committed by now, so the undamaged file holds only valid
        // references.
        const uint32_t held[2] = {3, 1};
        DbColumnSetData(Column("PLST", "ITEM"), list, held, sizeof(held));
        DbColumnSetText(Column("PLST", "TIT2"), list, u"Mix");
        DbTableCommitRow(lists, list, 1);
        good = Save();
        map = MapFile(good);
        // The last mapped boundary must lie 12 bytes before the end. This ties the map to the real
        // file size and makes a cut at that boundary a real truncation.
        ASSERT_EQ(map.Boundaries.back() + 12, good.size());
        // What the database holds while the damaged files are offered.
        while (Node* t = AsTree(db)->FirstChild)
            NodeDelete(t);
        // A table that good does not contain, so a load that wrongly replaced or merged anything
        // would show up in the next save.
        AddTable("KEEP", {{FCC("NAME"), DBTYPE_TEXT, 0, 0}});
        DbColumnSetText(Column("KEEP", "NAME"), AddRow(Table("KEEP")), u"kept");
        DbTableCommitRow(Table("KEEP"), 1, 0);
        kept = Save();
    }
    // The file must be refused and the database left as it was.
    void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& what) {
        // A refusal is any negative result. Comparing a whole save with kept also means that each
        // later case starts from the same database.
        EXPECT_LT(Load(bytes), 0) << what;
        EXPECT_EQ(Save(), kept) << what;
    }

    // good is the undamaged file, which the tests copy before patching; kept is the save of the
    // small KEEP database that every refused load must leave in place.
    std::vector<uint8_t> good, kept;
    // Offsets into good. They hold for a damaged copy only while the patch leaves the bytes before
    // them in place, so patches overwrite and do not insert.
    DbFileMap map;
};

TEST_F(DbCorruptTest, TheWholeFileLoads) {
    // The control for the other tests: if good itself did not load, their refusals would prove
    // nothing about the damage.
    ASSERT_EQ(Load(good), 0);
    EXPECT_EQ(Save(), good);
}

TEST_F(DbCorruptTest, TruncationAtEveryBoundaryIsRefused) {
    for (size_t cut : map.Boundaries)
        ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + cut), "cut at " + std::to_string(cut));
    // The boundaries stop 12 bytes short of the end, so this cut covers a file whose closing bytes
    // are incomplete.
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.end() - 1), "last byte cut");
}

TEST_F(DbCorruptTest, EveryLengthFieldOffByOneOrHugeIsRefused) {
    for (size_t at : map.Lengths) {
        const uint32_t length = DbFileGet32(good, at);
        // For a length of 0, length - 1 wraps to 0xffffffff, the same value as the third patch.
        // That value also catches bounds checks that add the length to an offset and overflow.
        for (uint32_t patched : {length + 1, length - 1, 0xffffffffu}) {
            std::vector<uint8_t> bad = good;
            DbFilePut32(&bad, at, patched);
            ExpectRefused(bad, "length at " + std::to_string(at) + " = " + std::to_string(patched));
        }
    }
}

// Zeros over a header read as the end of the table and of the root: what follows must not be
// taken for the end of the file, or the rest of the library would be dropped without a word.
TEST_F(DbCorruptTest, AFileThatGoesOnPastItsRootsEndIsRefused) {
    for (const DbFileMap::ColumnPlace& c : map.Columns) {
        std::vector<uint8_t> bad = good;
        // The end is clipped to the file size, since a header close to the end could have fewer
        // than 24 bytes after it.
        std::fill(bad.begin() + long(c.Header), bad.begin() + long(std::min(c.Header + 24, bad.size())), 0);
        ExpectRefused(bad, "24 zero bytes over " + c.Table + " " + c.Column);
    }
    // The tails are a single zero byte, twelve zeros that could pass for one more end mark, and
    // the class id that opens a table.
    for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{0}, std::vector<uint8_t>(12, 0), std::vector<uint8_t>{'Q', 'Y', 'T', '_'}}) {
        std::vector<uint8_t> longer = good;
        longer.insert(longer.end(), tail.begin(), tail.end());
        ExpectRefused(longer, std::to_string(tail.size()) + " bytes after the end");
    }
}

struct Damage {
    const char* what;
    // Edits the copy in place and keeps its size, because the offsets taken from the map would
    // otherwise no longer fit.
    std::function<void(const DbFileMap&, std::vector<uint8_t>*)> apply;
};

TEST_F(DbCorruptTest, DamagedContentIsRefused) {
    const Damage damages[] = {
        {"unsorted sparse ids", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // Swapping the low bytes of the first two ids turns 1, 2, 3 into 2, 1, 3.
             const size_t ids = m.Find("DICT", "RSUM").Sparse + 4;   // u16 ids 1, 2, 3
             std::swap((*b)[ids], (*b)[ids + 2]); }},
        {"duplicate sparse ids", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             const size_t ids = m.Find("DICT", "RSUM").Sparse + 4;
             (*b)[ids + 2] = (*b)[ids]; }},
        {"sparse id beyond the rows", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // The third id starts four bytes in. The table has 64 rows, numbered 0 to 63, so 64
             // is the first id outside it.
             const size_t ids = m.Find("DICT", "RSUM").Sparse + 4;
             (*b)[ids + 4] = 64; }},
        {"sparse cell holding the default", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // A sparse column stores only cells that differ from the default, so a stored 0 is a
             // form the writer does not produce.
             DbFilePut32(b, m.Find("DICT", "RSUM").Cells + 4, 0); }},
        {"cell index inside a text entry", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TIT2").Cells + 4 + 1] += 1; }},
        {"cell index beyond the pool", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TIT2").Cells + 4 + 1] = 200; }},
        {"numeric index beyond the pool", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TYER").Cells + 4 + 1] = 9; }},
        {"text entry without terminator", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             const size_t pool = m.Find("DICT", "TIT2").Pool;
             // The pool starts with its byte length, hence the 4. The loop begins at pool + 8,
             // past the empty entry, so only the real texts lose their zero bytes.
             const size_t end = pool + 4 + DbFileGet32(*b, pool);
             for (size_t i = pool + 8; i < end; ++i)
                 if ((*b)[i] == 0)
                     (*b)[i] = 'x'; }},
        {"text pool not starting with the empty entry", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TIT2").Pool + 4] = 'a'; }},
        {"invalid UTF-8 in a text", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TIT2").Pool + 8] = 0xff; }},
        {"numeric pool without zero first", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Find("DICT", "TYER").Pool + 4] = 1; }},
        {"numeric pool with a value twice", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // Past the length, the 16-bit entries lie at +0 (the zero), +2 and +4; the third one
             // becomes a copy of the second.
             const size_t pool = m.Find("DICT", "TYER").Pool + 4;
             (*b)[pool + 4] = (*b)[pool + 2];
             (*b)[pool + 5] = (*b)[pool + 3]; }},
        {"reference beyond the target's rows", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // Replaces a stored item id with 1000, well past the 64 rows of DICT.
             DbFilePut32(b, m.Find("PLST", "ITEM").Pool + 4 + 8, 1000); }},
        {"reference to a missing table", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // For a reference column this header field names the target table; for a bit column
             // the same field holds the bit number.
             memcpy(b->data() + m.Find("PLST", "ITEM").Header + 16, "NONE", 4); }},
        {"unregistered class", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Find("DICT", "TIT2").Header, "ZZZZ", 4); }},
        {"registered class of another kind in a column header", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // Unlike ZZZZ, this class can be found, so the refusal has to come from checking its
             // kind.
             memcpy(b->data() + m.Find("DICT", "TIT2").Header, "PLAY", 4); }},
        {"registered class of another kind in a table header", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Tables[1].second, "PLAY", 4); }},
        {"column at root level", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Tables[1].second, "QYF_", 4); }},
        {"table inside a table", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Find("DICT", "TIT2").Header, "QYT_", 4); }},
        // A transient table is never saved: loaded, the next save would drop it and the columns
        // referring to it would refuse the file written.
        {"transient table", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Tables[0].second + 8, 0x40); }},
        {"duplicate table id", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Tables[1].second + 4, "DICT", 4); }},
        {"duplicate column id", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             memcpy(b->data() + m.Find("DICT", "TIT2").Header + 4, "FILE", 4); }},
        {"unknown type code", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Find("DICT", "TIT2").Header + 12, 5); }},
        {"flags not normalised", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Find("DICT", "TIT2").Header + 8, 0); }},
        {"transient flag", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Find("DICT", "TIT2").Header + 8, 0x42); }},
        {"bit number below 4", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // The low bits of a row's first byte hold its state, such as live and pending, so
             // column bits are numbered from 4.
             DbFilePut32(b, m.Find("DICT", "SCUT").Header + 16, 1); }},
        {"bit number twice", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Find("DICT", "UDIP").Header + 16, 4); }},
        {"bit number beyond 64 blocks", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             // 64 blocks of 8 bits give the numbers 0 to 511, so 512 is the first one out of
             // range.
             DbFilePut32(b, m.Find("DICT", "UDIP").Header + 16, 512); }},
        {"row live and pending", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Tables[0].second + 12 + 4 + 4 + 1] = 3; }},
        {"reserved row-state bit", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Tables[0].second + 12 + 4 + 4 + 1] = 5; }},
        {"row 0 live", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             (*b)[m.Tables[0].second + 12 + 4 + 4] = 1; }},
        {"no bit blocks", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Tables[2].second + 12, 0); }},
        {"65 bit blocks", [](const DbFileMap& m, std::vector<uint8_t>* b) {
             DbFilePut32(b, m.Tables[2].second + 12, 65); }},
        {"wrong root class", [](const DbFileMap&, std::vector<uint8_t>* b) { memcpy(b->data(), "QYT_", 4); }},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        d.apply(map, &bad);
        // A patch that happened to write the bytes already there would load and replace the kept
        // database, which would then fail the later cases too.
        ASSERT_NE(bad, good) << d.what;
        ExpectRefused(bad, d.what);
    }
    ExpectRefused({}, "empty file");
    // The root's class is complete but the next field has only two of its bytes, so the exact code
    // for a short read is checked here.
    EXPECT_EQ(Load({'Q', 'Y', 'D', 'B', 0, 0}), ERR_READ);
}

}  // namespace
