// The lookup indexes beside pooled text and array columns: on a library changed at random
// (new rows committed, left pending or discarded, texts and keywords rewritten, items and
// keywords deleted with their cascades, compaction, a save and load), every exact text and
// keyword lookup over all rows, which the index answers, equals the same lookup restricted
// to all rows, which walks them.
#include <random>
#include <string>
#include <vector>

#include "tests/library/db_test_support.h"

namespace {

using Words = std::vector<uint32_t>;

uint32_t IdxW(const char (&token)[5]) { return FCC(token); }

void IdxStr(Words* w, const std::u16string& text) {
    Array a{};
    QueryAppendText(&a, text.c_str());
    w->insert(w->end(), ArrayBegin<uint32_t>(&a), ArrayEnd<uint32_t>(&a));
    ArrayFree(&a);
}

struct DbIndexTest : DbTest {
    std::mt19937 random{20261217};
    // Titles with case variants (also beyond ASCII), so lookups meet runs of variants.
    const std::vector<std::u16string> words = {u"alpha", u"Alpha", u"ALPHA", u"beta", u"Beta", u"gamma",
                                               u"delta", u"\u00e4rger", u"\u00c4rger", u"zeta", u"eta"};

    uint32_t Pick(uint32_t n) { return uint32_t(random() % n); }
    const std::u16string& Word() { return words[Pick(uint32_t(words.size()))]; }

    std::vector<uint32_t> LiveRows(DbTable* table) {
        std::vector<uint32_t> live;
        for (uint32_t row = 1; row < table->RowCount; ++row)
            if (DbTableIsLive(table, row))
                live.push_back(row);
        return live;
    }

    void SetItem(uint32_t row) {
        DbColumnSetText(Column("DICT", "TIT2"), row, Word().c_str());
        if (Pick(3))
            DbColumnSetText(Column("DICT", "TPE1"), row, Word().c_str());
        else
            DbColumnClear(Column("DICT", "TPE1"), row);
        std::vector<uint32_t> ids;
        const std::vector<uint32_t> keywords = LiveRows(Table("KWDS"));
        for (uint32_t n = Pick(4); n > 0 && !keywords.empty(); --n)
            ids.push_back(keywords[Pick(uint32_t(keywords.size()))]);   // repeats allowed
        DbColumnSetData(Column("DICT", "KEYW"), row, ids.data(), ids.size() * 4);
    }

    void AddKeyword() {
        DbTable* kw = Table("KWDS");
        const uint32_t row = DbTableNewRow(kw, 0);
        ASSERT_NE(row, 0u);
        DbColumnSetText(Column("KWDS", "TIT2"), row, (u"k" + Word()).c_str());
        if (DbTableCommitRow(kw, row, 1) != 0)
            DbTableDiscardRow(kw, row);   // a duplicate key
    }

    void Step() {
        DbTable* dict = Table("DICT");
        const std::vector<uint32_t> live = LiveRows(dict);
        switch (Pick(10)) {
        case 0:
        case 1:
        case 2: {   // a new item, committed, left pending or discarded
            const uint32_t row = DbTableNewRow(dict, 0);
            ASSERT_NE(row, 0u);
            SetItem(row);
            const uint32_t fate = Pick(4);
            if (fate < 2) {
                ASSERT_EQ(DbTableCommitRow(dict, row, 0), 0);
            } else if (fate == 2) {
                DbTableDiscardRow(dict, row);
            }
            break;
        }
        case 3:
            if (!live.empty())
                SetItem(live[Pick(uint32_t(live.size()))]);
            break;
        case 4:
            if (!live.empty())
                DbTableDeleteRow(dict, live[Pick(uint32_t(live.size()))], 1);
            break;
        case 5: {   // deleting a keyword deletes the items carrying it
            const std::vector<uint32_t> keywords = LiveRows(Table("KWDS"));
            if (!keywords.empty() && !Pick(3))
                DbTableDeleteRow(Table("KWDS"), keywords[Pick(uint32_t(keywords.size()))], 1);
            break;
        }
        case 6:
            AddKeyword();
            break;
        case 7:
            ASSERT_EQ(DbTableCompact(dict), 0);
            break;
        case 8:
            if (!Pick(4)) {
                ASSERT_EQ(Load(Save()), 0);
            }
            break;
        default: {   // a batch of items, so compaction has more than 64 unused ids to close
            for (int i = 0; i < 20; ++i) {
                const uint32_t row = DbTableNewRow(dict, 0);
                SetItem(row);
                DbTableCommitRow(dict, row, 0);
            }
            const std::vector<uint32_t> now = LiveRows(dict);
            for (size_t i = 0; i < now.size(); i += 2)
                DbTableDeleteRow(dict, now[i], 1);
            break;
        }
        }
    }

    std::vector<uint32_t> Query(const char (&table)[5], const Words& program) {
        Array p{}, rows{};
        ArrayAppend(&p, program.data(), program.size() * 4, 0);
        EXPECT_EQ(DbTableQuery(Table(table), &rows, &p, nullptr), 0);
        std::vector<uint32_t> out(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows));
        ArrayFree(&p);
        ArrayFree(&rows);
        return out;
    }
    // The same lookup asked of every row at once (indexed) and of the rows handed in (walked).
    void ExpectSameRows(const char (&table)[5], const Words& lookup, const std::string& what) {
        Words walked = {IdxW("SAND"), IdxW("ALL_")};
        walked.insert(walked.end(), lookup.begin(), lookup.end());
        walked.push_back(IdxW("SEND"));
        EXPECT_EQ(Query(table, lookup), Query(table, walked)) << what;
    }

    void CheckLookups(int step) {
        const std::string at = "step " + std::to_string(step) + ": ";
        for (const std::u16string& word : words) {
            for (const FourCC column : {IdxW("TIT2"), IdxW("TPE1")}) {
                Words w = {IdxW("FLD_"), column, IdxW("IS__")};
                IdxStr(&w, word);
                ExpectSameRows("DICT", w, at + (column == IdxW("TIT2") ? "title" : "artist") + " IS");
            }
            Words k = {IdxW("FLD_"), IdxW("KEYW"), IdxW("SELE"), IdxW("FLD_"), IdxW("TIT2"), IdxW("IS__")};
            IdxStr(&k, u"K" + word);
            ExpectSameRows("DICT", k, at + "keyword by title");
        }
        Words group = {IdxW("FLD_"), IdxW("TIT2"), IdxW("OR__"), IdxW("IS__")};
        IdxStr(&group, u"beta");
        group.push_back(IdxW("IS__"));
        IdxStr(&group, u"\u00e4RGER");
        group.push_back(IdxW("IS__"));
        IdxStr(&group, u"missing");
        group.push_back(IdxW("END_"));
        ExpectSameRows("DICT", group, at + "OR group");
        const Words ids = {IdxW("FLD_"), IdxW("KEYW"), IdxW("SELE"), IdxW("LIST"), 3, 1, 3, 2};
        ExpectSameRows("DICT", ids, at + "keyword ids");
        const Words none = {IdxW("FLD_"), IdxW("KEYW"), IdxW("SELE"), IdxW("NONE")};
        ExpectSameRows("DICT", none, at + "no keyword");
        Words kw = {IdxW("FLD_"), IdxW("TIT2"), IdxW("IS__")};
        IdxStr(&kw, u"kbeta");
        ExpectSameRows("KWDS", kw, at + "keyword table");
    }
};

TEST_F(DbIndexTest, IndexedLookupsEqualWalkedOnesThroughRandomChanges) {
    MakeLibrary();
    for (int i = 0; i < 6; ++i)
        AddKeyword();
    for (int step = 0; step < 300; ++step) {
        Step();
        if (HasFatalFailure())
            return;
        CheckLookups(step);
    }
    // The lookups above went through the indexes.
    EXPECT_NE(Column("DICT", "TIT2")->Index, nullptr);
    EXPECT_NE(Column("DICT", "TPE1")->Index, nullptr);
    EXPECT_NE(Column("DICT", "KEYW")->Index, nullptr);
}

TEST_F(DbIndexTest, AnIndexFollowsANewTextThatShiftsThePool) {
    MakeLibrary();
    DbTable* dict = Table("DICT");
    DbColumn* title = Column("DICT", "TIT2");
    for (const char16_t* text : {u"m", u"z"}) {
        const uint32_t row = DbTableNewRow(dict, 0);
        DbColumnSetText(title, row, text);
        DbTableCommitRow(dict, row, 0);
    }
    Words z = {IdxW("FLD_"), IdxW("TIT2"), IdxW("IS__")};
    IdxStr(&z, u"z");
    EXPECT_EQ(Query("DICT", z), (std::vector<uint32_t>{2}));
    ASSERT_NE(title->Index, nullptr);
    // "a" goes before both entries, so every index above it moves; the old index is gone.
    const uint32_t row = DbTableNewRow(dict, 0);
    DbColumnSetText(title, row, u"a");
    DbTableCommitRow(dict, row, 0);
    EXPECT_EQ(title->Index, nullptr);
    EXPECT_EQ(Query("DICT", z), (std::vector<uint32_t>{2}));
    Words a = {IdxW("FLD_"), IdxW("TIT2"), IdxW("IS__")};
    IdxStr(&a, u"A");
    EXPECT_EQ(Query("DICT", a), (std::vector<uint32_t>{3}));
}

// CONT upper-cases every text: ASCII ones through a table, others decoded; texts of both
// kinds, mixed ones included, match as a per-row upper-cased search finds.
TEST_F(DbIndexTest, ContainsMatchesAsciiAndOtherTextsAlike) {
    MakeLibrary();
    DbTable* dict = Table("DICT");
    const std::u16string titles[] = {u"plain ascii", u"caf\u00e9 au lait", u"\u00e9t\u00e9 CAF\u00c9", u"Cafe", u"x"};
    for (const std::u16string& title : titles) {
        const uint32_t row = DbTableNewRow(dict, 0);
        DbColumnSetText(Column("DICT", "TIT2"), row, title.c_str());
        DbTableCommitRow(dict, row, 0);
    }
    for (const char16_t* needle : {u"CAF\u00c9", u"caf", u"\u00c9T\u00c9", u"ASCII", u"E AU"}) {
        std::u16string upperNeedle;
        for (const char16_t* p = needle; *p; ++p)
            upperNeedle += CharUpper(*p);
        std::vector<uint32_t> expected;
        for (uint32_t row = 1; row < dict->RowCount; ++row) {
            std::u16string text = Text(Column("DICT", "TIT2"), row), upper;
            for (char16_t c : text)
                upper += CharUpper(c);
            if (upper.find(upperNeedle) != std::u16string::npos)
                expected.push_back(row);
        }
        Words w = {IdxW("FLD_"), IdxW("TIT2"), IdxW("CONT")};
        IdxStr(&w, needle);
        EXPECT_EQ(Query("DICT", w), expected);
    }
}

}  // namespace

