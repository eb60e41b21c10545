// Column storage: pool index widths, the sorted text pool with its case variants (settled:
// new texts in order, entries no cell holds gone), entry removal, sparse cells, the cell API's
// results and array sharing.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "library/db_internal.h"
#include "runtime/errors.h"
#include "tests/library/db_test_support.h"

namespace {

// Checks how a column stores its cells, both through the public calls and by looking at pool
// units, index widths and stored indexes. Make builds a one-column table whose rows are numbered
// from 1, and the tests set cells, settle text pools where needed and compare what is stored.
// Indexes read before a settle or a removal may be stale afterwards, so they are fetched again.
// The randomised test compares the settled pool with one that DbExpectedPool builds independently
// from the texts.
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
    // The pool starts with one unit of its own, so 255 distinct values make 256 units. Their
    // indexes run from 0 to 255 and still fit one byte.
    EXPECT_EQ(DbPoolUnits(c), 256u);
    EXPECT_EQ(c->Width, 1u);
    ASSERT_EQ(DbColumnSetInt(c, 256, 9999), 0);   // the 257th unit
    EXPECT_EQ(c->Width, 2u);
    // Widening rewrites the whole cell array, including rows that were never set.
    EXPECT_EQ(ArraySize(&c->Cells), size_t(c->RowCount) * 2);
    for (uint32_t row = 1; row <= 256; ++row)
        ASSERT_EQ(DbColumnGetInt(c, row), row == 256 ? 9999u : 5000 + row) << row;
    ASSERT_EQ(DbColumnSetInt(c, 7, 5001), 0);   // 5007 has no user left
    EXPECT_EQ(DbPoolUnits(c), 256u);
    EXPECT_EQ(c->Width, 1u);
    EXPECT_EQ(ArraySize(&c->Cells), size_t(c->RowCount));
    // Dropping the unit of 5007 moves others down and narrowing rewrites each index, so every row
    // is read again, not just row 7.
    for (uint32_t row = 1; row <= 256; ++row)
        ASSERT_EQ(DbColumnGetInt(c, row), row == 256 ? 9999u : row == 7 ? 5001u : 5000 + row) << row;
}

TEST_F(DbColumnTest, CaseVariantFollowsItsTwinAndSortsEqual) {
    DbColumn* c = Make(DBTYPE_TEXT, 0, 4);
    ASSERT_EQ(DbColumnSetText(c, 1, u"beta"), 0);
    ASSERT_EQ(DbColumnSetText(c, 2, u"Alpha"), 0);
    ASSERT_EQ(DbColumnSetText(c, 3, u"gamma"), 0);
    ASSERT_EQ(DbColumnSetText(c, 4, u"alpha"), 0);
    // New texts wait at the pool's end; settled, the pool is in order.
    ASSERT_EQ(DbColumnSettle(c), 0);
    // Indexes are read only after settling, because settling reorders the pool and renumbers the
    // cells.
    const uint32_t upper = DbCellAt(c, 2), lower = DbCellAt(c, 4);
    EXPECT_EQ(DbTextPrevEntry(c, lower), upper);   // right after its twin
    // Bit 0 marks an entry that equals the one before it without case. "Alpha" sorts before
    // "alpha" byte for byte (0x41 against 0x61), so the lower-case entry carries the mark.
    EXPECT_EQ(*DbTextFlag(c, lower) & 1, 1);
    EXPECT_EQ(*DbTextFlag(c, upper) & 1, 0);
    EXPECT_EQ(*DbTextFlag(c, DbCellAt(c, 1)) & 1, 0);   // beta is no variant of alpha
    EXPECT_EQ(DbColumnCompareRows(c, 2, 4), 0);
    EXPECT_LT(DbColumnCompareRows(c, 4, 1), 0);
    EXPECT_GT(DbColumnCompareRows(c, 3, 1), 0);
    EXPECT_EQ(Text(c, 4), u"alpha");
    // The twin goes: the variant that follows it is a variant no more.
    ASSERT_EQ(DbColumnSetText(c, 2, u"beta"), 0);
    // No cell holds "Alpha" now, so settling drops it and "alpha" must lose its mark; a mark left
    // behind would make it equal to whatever entry precedes it.
    ASSERT_EQ(DbColumnSettle(c), 0);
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
             // The texts are in alphabetical order, so settling keeps them in row order and kiwi
             // is the middle entry both before and after.
             const char16_t* texts[] = {u"apple", u"kiwi", u"zucchini"};
             ASSERT_EQ(DbColumnSetText(c, row, texts[v]), 0);
         }},
        {DBTYPE_U32, [](DbColumn* c, uint32_t row, int v) { ASSERT_EQ(DbColumnSetInt(c, row, 100 + v), 0); }},
        {DBTYPE_ARRAY, [](DbColumn* c, uint32_t row, int v) {
             // Arrays of one, two and three words, 4, 8 and 12 bytes long; the differing first
             // word keeps them from being shared.
             const uint32_t values[3] = {uint32_t(v + 1), 7, 9};
             ASSERT_EQ(DbColumnSetData(c, row, values, 4 * size_t(v + 1)), 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        // Each round starts from an empty database, so that TEST and its column are made anew with
        // the next type. Deleting a node unlinks it, which moves FirstChild on until none is left.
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
        // Copied out before row 2 changes, since the removal shifts the pool that the data is read
        // from.
        third.assign(data, data + length);
        k.set(c, 2, 0);   // row 2 was the only user of the middle entry
        // A text pool lets its entries go when it settles (before it is saved or sorted by).
        ASSERT_EQ(DbColumnSettle(c), 0);
        EXPECT_EQ(DbCellAt(c, 2), DbCellAt(c, 1));
        EXPECT_LT(DbPoolUnits(c), units);
        // The higher index falls by exactly the units that were freed. For the numbers one unit
        // goes, so index 3 becomes 2; the two-word array takes three units, so the index above it
        // falls by 3.
        EXPECT_EQ(DbCellAt(c, 3), high - (units - DbPoolUnits(c)));
        data = DbColumnGetData(c, 3, &length);
        EXPECT_EQ(std::vector<uint8_t>(data, data + length), third);
    }
}

// A text column's pool as the file holds it, worked out here from the cells' texts alone:
// entry 0, then each distinct text once, ordered without case and then byte for byte, each
// marked when it equals the one before without case; and each cell's index into it.
struct DbFilePool {
    // The pool's bytes in units of four; an entry's index is its byte offset divided by 4.
    std::vector<uint8_t> Pool;
    // One index for each text passed in, in the same order, with 0 for an empty text.
    std::vector<uint32_t> Cells;
};
DbFilePool DbExpectedPool(const std::vector<std::string>& cells) {
    std::vector<std::string> texts;
    for (const std::string& t : cells)
        if (!t.empty())
            texts.push_back(t);
    // The comparison without case works on UTF-16, so the UTF-8 texts are widened first.
    const auto wide = [](const std::string& t) {
        WChar w[DB_TEXT_MAX];
        DbUtf8ToWide(t.c_str(), w, DB_TEXT_MAX);
        return std::u16string(w);
    };
    const auto noCase = [&](const std::string& a, const std::string& b) {
        return StrCompareNoCase(wide(a).c_str(), wide(b).c_str());
    };
    // The byte comparison breaks ties between case variants, which makes the order total: ALPHA,
    // Alpha, alpha. Equal texts then lie side by side, as the removal of duplicates below
    // requires.
    std::sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
        const int c = noCase(a, b);
        return c ? c < 0 : strcmp(a.c_str(), b.c_str()) < 0;
    });
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    DbFilePool out;
    out.Pool = {0, 4, 0, 0};
    std::vector<uint32_t> index(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Taken before the entry is appended. Entry 0 fills the first four bytes, so the first
        // text gets index 1.
        index[i] = uint32_t(out.Pool.size() / 4);
        // A text's mark lies in the byte just before it, which is the last byte of the preceding
        // entry. It must therefore be written before the new entry is appended. For ALPHA, Alpha,
        // alpha the marks are 0, 1, 1.
        out.Pool.back() = i > 0 && noCase(texts[i - 1], texts[i]) == 0 ? 1 : 0;
        // Room for the text, its terminating zero and the final byte that marks the next entry,
        // rounded up to whole units. Six bytes of text need 8, seven need 12.
        std::vector<uint8_t> entry((texts[i].size() + 5) / 4 * 4, 0);
        memcpy(entry.data(), texts[i].data(), texts[i].size());
        out.Pool.insert(out.Pool.end(), entry.begin(), entry.end());
    }
    for (const std::string& t : cells)
        out.Cells.push_back(t.empty() ? 0 : index[size_t(std::find(texts.begin(), texts.end(), t) - texts.begin())]);
    return out;
}

// Texts set, replaced and cleared at random (case variants and texts beyond ASCII among them),
// with the pool settled, sorted by and saved now and then: every cell keeps its text
// throughout, a distinct sort gives one row per text without case in order, and the settled
// pool and cells are exactly the file's form of the final texts, whatever came before.
TEST_F(DbColumnTest, TextPoolsSettleIntoTheFileFormWhateverCameBefore) {
    const std::vector<std::u16string> words = {u"alpha", u"Alpha", u"ALPHA", u"beta", u"Beta", u"gamma",
                                               u"delta", u"\u00e4rger", u"\u00c4rger", u"zeta", u"eta", u"x",
                                               u"a title long enough to take several units of the pool"};
    // The fixed seed repeats the same sequence in every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(83);
    for (const uint32_t flags : {0u, uint32_t(DBFLAG_SPARSE)}) {
        SCOPED_TRACE(flags);
        while (Node* t = AsTree(db)->FirstChild)
            NodeDelete(t);
        constexpr uint32_t kRows = 40;
        DbColumn* c = Make(DBTYPE_TEXT, flags, kRows);
        // Indexed by row number; element 0 stands for row 0, which is never set and stays empty.
        std::vector<std::u16string> model(kRows + 1);
        for (int step = 0; step < 600; ++step) {
            const uint32_t row = 1 + uint32_t(random() % kRows);
            // Two of the 15 picks lie past the 13 words and clear the cell, so entries also lose
            // their last user that way.
            const size_t pick = random() % (words.size() + 2);
            model[row] = pick < words.size() ? words[pick] : u"";
            ASSERT_EQ(DbColumnSetText(c, row, model[row].c_str()), 0);
            // Only 3 of 25 values act, so changes usually pile up in an unsettled pool before it
            // is settled, sorted or saved.
            const uint32_t what = uint32_t(random() % 25);
            if (what == 0) {
                ASSERT_EQ(DbColumnSettle(c), 0);
            } else if (what == 1) {
                Array rows{};
                // Bit 1 of the second word asks for one row per text, and bit 0, set at random,
                // reverses the order.
                const uint32_t keys[] = {FCC("COLM"), uint32_t(2u | (random() % 2)), 0, 0};
                ASSERT_EQ(DbTableQuery(table, &rows, nullptr, keys), 0);
                // The wanted list is built from the model without row 0. Cleared rows stay in it,
                // so the empty text counts as one distinct text.
                std::vector<std::u16string> got, want(model.begin() + 1, model.end());
                for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r)
                    got.push_back(Text(c, *r));
                ArrayFree(&rows);
                // Case variants are equivalent here, so sorting brings them together and the
                // removal below leaves one of each group.
                const auto less = [](const std::u16string& a, const std::u16string& b) {
                    return StrCompareNoCase(a.c_str(), b.c_str()) < 0;
                };
                std::sort(want.begin(), want.end(), less);
                want.erase(std::unique(want.begin(), want.end(),
                                       [](const std::u16string& a, const std::u16string& b) {
                                           return StrCompareNoCase(a.c_str(), b.c_str()) == 0;
                                       }),
                           want.end());
                if (keys[1] & 1)
                    std::reverse(want.begin(), want.end());
                ASSERT_EQ(got.size(), want.size()) << step;
                // Compared without case, because any variant may stand for its group: Beta is as
                // good as beta.
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(StrCompareNoCase(got[i].c_str(), want[i].c_str()), 0) << step << " at " << i;
            } else if (what == 2) {
                // The bytes are not looked at; the point is that the cells of the live column
                // still read the same after a save.
                Save();
            }
            for (uint32_t r = 1; r <= kRows; ++r)
                ASSERT_EQ(Text(c, r), model[r]) << "step " << step << " row " << r;
        }
        ASSERT_EQ(DbColumnSettle(c), 0);
        std::vector<std::string> texts;
        std::vector<uint32_t> rows;
        // A dense column has a cell for every row up to RowCount, including row 0 and spare rows
        // beyond the 40 in use, and these count as empty. A sparse column stores only the cells
        // with text.
        for (uint32_t r = 0; r < c->RowCount; ++r) {
            char utf8[DB_TEXT_MAX];
            DbWideToUtf8(r <= kRows ? model[r].c_str() : u"", utf8, sizeof(utf8));
            if (!(flags & DBFLAG_SPARSE) || utf8[0]) {
                texts.push_back(utf8);
                rows.push_back(r);
            }
        }
        const DbFilePool expected = DbExpectedPool(texts);
        EXPECT_EQ(std::vector<uint8_t>(c->Pool.Begin, c->Pool.End), expected.Pool);
        ASSERT_EQ(DbCellCount(c), expected.Cells.size());
        // The width must suit the final pool, whatever size the pool had reached on the way.
        EXPECT_EQ(c->Width, DbIndexWidth(uint32_t(expected.Pool.size() / 4), 1));
        // Here i is the position among the stored cells, which in a sparse column differs from the
        // row number; rows[i] gives the row for the message.
        for (size_t i = 0; i < expected.Cells.size(); ++i)
            EXPECT_EQ(DbCellAt(c, uint32_t(i)), expected.Cells[i]) << "row " << rows[i];
    }
}

TEST_F(DbColumnTest, SparseCellsStoreOnlyNonDefaultRows) {
    DbColumn* c = Make(DBTYPE_U32, DBFLAG_SPARSE, 5);
    ASSERT_EQ(DbColumnSetInt(c, 4, 40), 0);
    // Row 2 is set after row 4 but must be stored before it, since the row ids are kept in
    // ascending order.
    ASSERT_EQ(DbColumnSetInt(c, 2, 20), 0);
    EXPECT_EQ(DbSparseCount(c), 2u);
    EXPECT_EQ(DbSparseId(c, 0), 2u);
    EXPECT_EQ(DbSparseId(c, 1), 4u);
    // Setting the default value removes the stored cell instead of keeping a zero.
    ASSERT_EQ(DbColumnSetInt(c, 2, 0), 0);
    EXPECT_EQ(DbSparseCount(c), 1u);
    EXPECT_EQ(DbColumnGetInt(c, 2), 0u);
    EXPECT_EQ(DbColumnGetInt(c, 4), 40u);
    ASSERT_EQ(DbColumnSetInt(c, 3, 0), 0);   // a removal of an absent row does nothing
    EXPECT_EQ(DbSparseCount(c), 1u);
    // One 4-byte cell remains, that of row 4.
    EXPECT_EQ(ArraySize(&c->Cells), 4u);
    // Present rows sort after absent ones.
    EXPECT_GT(DbColumnCompareRows(c, 4, 1), 0);
    // Two absent rows both hold the default and compare equal.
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
    // The cases run in this order on the same cells, and the checks after the loop rely on it: a
    // call that fails must leave the value of the earlier successful one in place.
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
    // The integer call keeps the low 16 bits of 0x12345, while the text call refuses 70000 because
    // it exceeds 65535. None of the failed calls changed the cell.
    EXPECT_EQ(DbColumnGetInt(number, row), 0x2345u);
    EXPECT_EQ(Text(sign, row), u"-5");
    // A bit column stores any nonzero value as 1, here 77.
    EXPECT_EQ(DbColumnGetInt(bit, row), 1u);
    EXPECT_EQ(Text(array, row), u"0300000004000000");
    // The hex text gives the bytes of the words 3 and 4, low byte first, so row 2 finds the array
    // already in the pool. The odd-length text that followed did not disturb it.
    EXPECT_EQ(DbCellAt(array, 2), DbCellAt(array, row));   // the same array, shared
    // Reads never fail.
    EXPECT_EQ(DbColumnGetInt(nullptr, row), 0u);
    EXPECT_EQ(DbColumnGetInt(text, row), 0u);
    EXPECT_EQ(Text(number, t->RowCount), u"");
    // Starts at a nonzero value to show that the call writes the length even for a row out of
    // range.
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
        // An array of two values takes three units on top of the pool's first one: 1 + 3 = 4 when
        // shared, 1 + 3 + 3 = 7 when stored twice.
        EXPECT_EQ(DbPoolUnits(c), flags ? 7u : 4u);
        Array out{};
        DbColumnGetArray(c, 2, &out);
        EXPECT_EQ(ArraySize(&out), sizeof(values));
        // The array filled by DbColumnGetArray belongs to the caller, who must free it.
        ArrayFree(&out);
    }
}

TEST_F(DbColumnTest, LongTextsAreCutWholeAndSurviveTheFile) {
    // Texts beyond 511 bytes of UTF-8 are cut at a character, so the file stays readable.
    DbColumn* c = Make(DBTYPE_TEXT, 0, 3);
    // The characters take one, two and four bytes in UTF-8, so the limit of 511 falls on a
    // character's end only for the first text.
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
    // 255 characters of two bytes make 510 bytes; one more would need 512.
    EXPECT_EQ(before[1], accented.substr(0, 255));
    // 127 characters of four bytes make 508 bytes, and each is a surrogate pair in UTF-16, hence
    // 254 units.
    EXPECT_EQ(before[2], astral.substr(0, 2 * 127));
    ASSERT_EQ(Load(Save()), 0);
    // Loading replaces the tables, so the column is looked up again instead of using the old
    // pointer.
    c = Column("TEST", "COLM");
    for (uint32_t row = 1; row <= 3; ++row)
        EXPECT_EQ(Text(c, row), before[row - 1]) << row;
}

}  // namespace
