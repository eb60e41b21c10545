// The lookup indexes beside pooled text and array columns: on a library changed at random
// (new rows committed, left pending or discarded, texts and keywords rewritten, items and
// keywords deleted with their cascades, compaction, a save and load), every exact text and
// keyword lookup over all rows, which the index answers, equals the same lookup restricted
// to all rows, which walks them.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library/db_internal.h"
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
    // "a" goes before both entries, so every pool index above it moves, and the index with them.
    const uint32_t row = DbTableNewRow(dict, 0);
    DbColumnSetText(title, row, u"a");
    DbTableCommitRow(dict, row, 0);
    EXPECT_NE(title->Index, nullptr);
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


// A table of its own with every kind of column an index serves (dense and sparse texts, an
// unshared and a shared array, the dense text a key with a number), changed at random: rows
// appended (the table growing by whole blocks), cells set, cleared and copied, texts entering
// and leaving the pool in every place of its order, rows removed and now and then compacted.
// After every change each lookup through an index gives the rows a walk of every row finds,
// the indexes survive every change but compaction, and duplicate keys are found as a walk
// finds them.
struct DbIndexModelTest : DbTest {
    std::mt19937 random{617};
    // Case variants, texts beyond ASCII and of several pool units, so new texts land before,
    // between and after the others and entries of every length leave.
    const std::vector<std::u16string> texts = {u"m", u"M", u"a", u"zz", u"kk kk kk kk kk kk",
                                               u"\u00e4rger", u"\u00c4rger", u"b", u"longer than eight",
                                               u"q", u"Q q", u"ab"};
    static constexpr uint32_t kIds = 9;
    uint32_t fresh = 0;
    DbTable* table = nullptr;
    DbColumn *denseText = nullptr, *sparseText = nullptr, *keyNumber = nullptr;
    DbColumn *ownArray = nullptr, *sharedArray = nullptr;

    uint32_t Pick(uint32_t n) { return uint32_t(random() % n); }

    void MakeTable() {
        table = AddTable("MODL", {{FCC("TDNS"), DBTYPE_TEXT, DBFLAG_KEY, 0},
                                  {FCC("NKEY"), DBTYPE_BYTE, DBFLAG_KEY, 0},
                                  {FCC("TSPR"), DBTYPE_TEXT, DBFLAG_SPARSE, 0},
                                  {FCC("AOWN"), DBTYPE_ARRAY, DBFLAG_UNSHARED, 0},
                                  {FCC("ASHR"), DBTYPE_ARRAY, DBFLAG_SPARSE, 0}});
        denseText = Column("MODL", "TDNS");
        keyNumber = Column("MODL", "NKEY");
        sparseText = Column("MODL", "TSPR");
        ownArray = Column("MODL", "AOWN");
        sharedArray = Column("MODL", "ASHR");
        ASSERT_EQ(denseText->Kind, DBKIND_TEXT);
        ASSERT_EQ(sparseText->Kind, DBKIND_TEXT);
        ASSERT_TRUE(sparseText->Base.Flags & DBFLAG_SPARSE);
        ASSERT_EQ(ownArray->Kind, DBKIND_ARRAY);
        ASSERT_EQ(sharedArray->Kind, DBKIND_ARRAY);
        ASSERT_TRUE(sharedArray->Base.Flags & DBFLAG_SPARSE);
    }

    // Cleared, one of the texts, or a text no row held before (as a scan's new paths are),
    // anywhere in the pool's order.
    void SetText(DbColumn* column, uint32_t row) {
        const uint32_t choice = Pick(8);
        if (choice == 0) {
            ASSERT_EQ(DbColumnClear(column, row), 0);
        } else if (choice < 3) {
            const std::u16string text = std::u16string(1, char16_t(u'a' + Pick(26))) + u"/" +
                                        std::u16string(1 + Pick(9), u'x') + std::u16string(1, char16_t(u'0' + ++fresh % 10));
            ASSERT_EQ(DbColumnSetText(column, row, text.c_str()), 0);
        } else {
            ASSERT_EQ(DbColumnSetText(column, row, texts[Pick(uint32_t(texts.size()))].c_str()), 0);
        }
    }
    void SetArray(DbColumn* column, uint32_t row) {
        std::vector<uint32_t> ids;
        for (uint32_t n = Pick(5); n > 0; --n)
            ids.push_back(1 + Pick(kIds));   // repeats allowed
        if (Pick(4) == 0 && !ids.empty())
            ids.push_back(ids.front());
        ASSERT_EQ(DbColumnSetData(column, row, ids.data(), ids.size() * 4), 0);
    }
    void SetCell(uint32_t row) {
        switch (Pick(5)) {
        case 0: SetText(denseText, row); break;
        case 1: SetText(sparseText, row); break;
        case 2: SetArray(ownArray, row); break;
        case 3: SetArray(sharedArray, row); break;
        default: ASSERT_EQ(DbColumnSetInt(keyNumber, row, Pick(3)), 0); break;
        }
    }

    std::vector<uint32_t> LiveRows() {
        std::vector<uint32_t> live;
        for (uint32_t row = 1; row < table->RowCount; ++row)
            if (DbTableIsLive(table, row))
                live.push_back(row);
        return live;
    }
    // The lowest other live row with the same key values, found by a walk.
    uint32_t WalkDuplicate(uint32_t row) {
        for (uint32_t other = 1; other < table->RowCount; ++other)
            if (other != row && DbTableIsLive(table, other) && Text(denseText, other) == Text(denseText, row) &&
                DbColumnGetInt(keyNumber, other) == DbColumnGetInt(keyNumber, row))
                return other;
        return 0;
    }

    // Returns 1 when the step is one the indexes follow.
    int Step() {
        const std::vector<uint32_t> live = LiveRows();
        const uint32_t kind = Pick(20);
        if (kind < 8 || live.empty()) {   // a new row: committed as unique, as it is, or not
            const uint32_t row = DbTableNewRow(table, 0);
            EXPECT_NE(row, 0u);
            for (uint32_t n = 1 + Pick(5); n > 0; --n)
                SetCell(row);
            const uint32_t fate = Pick(6);
            if (fate < 3) {
                const uint32_t duplicate = WalkDuplicate(row);
                EXPECT_EQ(DbTableCommitRow(table, row, 1), duplicate ? ERR_DBDUPLICATE : 0);
                if (duplicate)
                    DbTableDiscardRow(table, row);
            } else if (fate < 5) {
                EXPECT_EQ(DbTableCommitRow(table, row, 0), 0);
            } else if (Pick(2)) {
                DbTableDiscardRow(table, row);
            }
            return 1;
        }
        const uint32_t row = live[Pick(uint32_t(live.size()))];
        if (kind < 13) {
            SetCell(row);
        } else if (kind < 15) {
            DbTableCopyRow(table, row, live[Pick(uint32_t(live.size()))]);
        } else if (kind < 17) {
            EXPECT_EQ(DbTableDeleteRow(table, row, 1), 0);
        } else if (kind < 19) {
            EXPECT_EQ(DbTableFindDuplicate(table, row), WalkDuplicate(row)) << "row " << row;
        } else {
            EXPECT_EQ(DbTableCompact(table), 0);
            return 0;
        }
        return 1;
    }

    std::vector<uint32_t> IndexRows(DbColumn* column, uint32_t key) {
        std::vector<uint32_t> rows;
        const DbColumnIndex* index = DbColumnGetIndex(column);
        EXPECT_NE(index, nullptr);
        if (index)
            DbIndexAppendRows(index, key, &rows);
        return rows;
    }
    void CheckText(DbColumn* column, const std::string& at) {
        const bool dense = !(column->Base.Flags & DBFLAG_SPARSE);
        std::map<std::u16string, std::vector<uint32_t>> walked;
        for (uint32_t row = 0; row < column->RowCount; ++row)
            walked[Text(column, row)].push_back(row);
        std::vector<std::u16string> asked = texts;
        for (const auto& [text, rows] : walked)
            if (!text.empty())
                asked.push_back(text);
        for (const std::u16string& text : asked) {
            char utf8[DB_TEXT_MAX];
            DbWideToUtf8(text.c_str(), utf8, sizeof(utf8));
            int found = 0;
            const uint32_t key = DbTextPoolFind(column, utf8, &found);
            const std::vector<uint32_t> rows = found ? IndexRows(column, key) : std::vector<uint32_t>{};
            EXPECT_EQ(rows, walked[text]) << at << (dense ? "dense" : "sparse") << " text";
        }
        // A sparse column lists no row with an empty text; a dense one holds it as entry 0.
        EXPECT_EQ(IndexRows(column, 0), dense ? walked[u""] : std::vector<uint32_t>{})
            << at << (dense ? "dense" : "sparse") << " empty text";
    }
    void CheckArray(DbColumn* column, const std::string& at) {
        std::vector<std::vector<uint32_t>> walked(kIds + 2);
        for (uint32_t row = 0; row < column->RowCount; ++row) {
            size_t length = 0;
            const uint8_t* data = DbColumnGetData(column, row, &length);
            for (uint32_t id = 0; id < kIds + 2; ++id)
                for (size_t i = 0; i + 4 <= length; i += 4)
                    if (DbLoadLE(data + i, 4) == id) {
                        walked[id].push_back(row);
                        break;
                    }
        }
        for (uint32_t id = 0; id < kIds + 2; ++id)
            EXPECT_EQ(IndexRows(column, id), walked[id]) << at << "id " << id;
    }
    void Check(const std::string& at) {
        CheckText(denseText, at);
        CheckText(sparseText, at);
        CheckArray(ownArray, at);
        CheckArray(sharedArray, at + "shared array ");
    }
};

TEST_F(DbIndexModelTest, IndexesFollowAppendsSetsAndRemovalsAsAWalkSeesThem) {
    MakeTable();
    ASSERT_FALSE(HasFatalFailure());
    Check("start: ");
    int followed = 0;
    for (int step = 0; step < 1500; ++step) {
        const int follows = Step();
        if (HasFatalFailure())
            return;
        if (follows) {
            ++followed;
            for (DbColumn* column : {denseText, sparseText, ownArray, sharedArray})
                ASSERT_NE(column->Index, nullptr) << "step " << step << ": an index was dropped";
        }
        Check("step " + std::to_string(step) + ": ");
        if (HasFailure())
            return;
    }
    // The table grew over several blocks of new rows while its indexes were followed.
    EXPECT_GT(table->RowCount, 128u);
    EXPECT_GT(followed, 1000);
}
