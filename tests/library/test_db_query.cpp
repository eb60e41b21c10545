// Queries over a small library: the language's forms, the text routes, joins and selections,
// sorting, and malformed programs that end in an error with the partial set.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/errors.h"
#include "tests/library/db_test_support.h"

namespace {

using Words = std::vector<uint32_t>;

// The parameter is a reference to an array of five chars, so a token that is not exactly four
// characters plus the terminator fails to compile.
uint32_t W(const char (&token)[5]) { return FCC(token); }

// Appends STR_ and the padded text of an ASCII literal.
void Str(Words* w, const char* text) {
    w->push_back(W("STR_"));
    const size_t length = strlen(text);
    // Rounding down and adding four leaves at least one zero byte at the end. "abc" takes 4 bytes,
    // "abcd" takes 8 with a whole zero word after it, and "" is a single zero word.
    std::vector<uint8_t> bytes(length / 4 * 4 + 4, 0);
    memcpy(bytes.data(), text, length);
    // The first character goes into the lowest byte of the word, whatever the byte order of the
    // host.
    for (size_t i = 0; i < bytes.size(); i += 4)
        w->push_back(uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                     uint32_t(bytes[i + 3]) << 24);
}

// Builds the rows that the expected lists in these tests refer to by id. DICT ids follow the order
// of the items: 1 abc, 2 ABC, 3 xylo, 4 Box, 5 other, and 6 a second abc that stays pending.
// Adding, reordering or retitling an item changes the expected results of many cases.
struct DbQueryTest : DbTest {
    void SetUp() override {
        DbTest::SetUp();
        MakeLibrary();
        DbTable* kw = Table("KWDS");
        // The keyword row comes first because its id is stored in the KEYW cell of item 5 below.
        const uint32_t word = DbTableNewRow(kw, 0);
        DbColumnSetText(Column("KWDS", "TIT2"), word, u"live");
        DbTableCommitRow(kw, word, 1);
        struct Item { const char16_t* title; uint32_t plays; const char16_t* artist; bool keyword; bool commit; };
        const Item items[] = {{u"abc", 0, u"Band", false, true},   {u"ABC", 2, nullptr, false, true},
                              {u"xylo", 0, nullptr, false, true},  {u"Box", 1, u"band", false, true},
                              {u"other", 0, nullptr, true, true},  {u"abc", 0, nullptr, false, false}};
        DbTable* dict = Table("DICT");
        for (const Item& item : items) {
            const uint32_t row = DbTableNewRow(dict, 0);
            DbColumnSetText(Column("DICT", "FILE"), row, item.title);
            DbColumnSetText(Column("DICT", "TIT2"), row, item.title);
            DbColumnSetInt(Column("DICT", "PLYC"), row, item.plays);
            // Items 2, 3 and 5 get no TPE1 cell at all, and the "IS empty text" case expects
            // exactly those rows.
            if (item.artist)
                DbColumnSetText(Column("DICT", "TPE1"), row, item.artist);
            if (item.keyword)
                DbColumnSetData(Column("DICT", "KEYW"), row, &word, 4);
            // Item 6 is filled in but not committed. Its title and play count would match several
            // queries, so a result containing 6 means that a pending row leaked into the set.
            if (item.commit) {
                ASSERT_EQ(DbTableCommitRow(dict, row, 1), 0);
            }
        }
        // Row 3 alone gets an RSUM value. The sparse case asks for 0 and expects the four other
        // live rows, whose cells were not set.
        DbColumnSetInt(Column("DICT", "RSUM"), 3, 1234);
        DbTable* lists = Table("PLST");
        const uint32_t list = DbTableNewRow(lists, 0);
        // The ids are deliberately out of order: the JOIN case expects 2, 4, so the result follows
        // row order and not the order in the list.
        const uint32_t held[2] = {4, 2};
        DbColumnSetData(Column("PLST", "ITEM"), list, held, sizeof(held));
        DbTableCommitRow(lists, list, 0);
    }
    // Runs a program against DICT through the public entry and returns its result code with the
    // selected ids. Without keys the query gets a null sort pointer.
    std::pair<int, std::vector<uint32_t>> Run(const Words& program, const Words& keys = {}) {
        Array p{}, rows{};
        ArrayAppend(&p, program.data(), program.size() * 4, 0);
        // A pair of zero words ends the key list, so {PLYC, 1} is passed as PLYC, 1, 0, 0. The
        // copy is needed because the caller's keys are const.
        Words sort = keys;
        if (!keys.empty()) {
            sort.push_back(0);
            sort.push_back(0);
        }
        const int r = DbTableQuery(Table("DICT"), &rows, &p, keys.empty() ? nullptr : sort.data());
        // The ids are copied out before the array that holds them is freed.
        std::vector<uint32_t> out(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows));
        ArrayFree(&p);
        ArrayFree(&rows);
        return {r, out};
    }
};

struct QueryCase {
    const char* what;
    // A function instead of a plain word list, because Str has to append text whose length in
    // words varies. It receives an empty vector.
    std::function<void(Words*)> build;
    // Compared as a whole, so both the ids and their order count.
    std::vector<uint32_t> rows;
};

TEST_F(DbQueryTest, FormsSelectTheirRows) {
    // Row 6 is pending and so does not belong here.
    const std::vector<uint32_t> live = {1, 2, 3, 4, 5};
    // Some results are easy to get wrong. An empty OR or SOR group selects every live row, while
    // an empty AND or SAND selects none. LIST starts with a count, drops repeated ids (5, 2, 5
    // gives 2, 5) and skips ids beyond the table without an error. Text tests ignore case.
    const QueryCase cases[] = {
        {"IS any case", [](Words* w) { *w = {W("FLD_"), W("TIT2"), W("IS__")}; Str(w, "abc"); }, {1, 2}},
        {"IS through OR group", [](Words* w) {
             *w = {W("FLD_"), W("TIT2"), W("OR__"), W("IS__")}; Str(w, "ABC");
             w->push_back(W("OR__")); w->push_back(W("IS__")); Str(w, "box");
             // Two END_ words, one for each OR__ above. "ABC" brings rows 1 and 2, "box" brings
             // row 4.
             w->push_back(W("END_")); w->push_back(W("END_")); }, {1, 2, 4}},
        {"IS absent text", [](Words* w) { *w = {W("FLD_"), W("TIT2"), W("IS__")}; Str(w, "nothing"); }, {}},
        {"IS empty text", [](Words* w) { *w = {W("FLD_"), W("TPE1"), W("IS__")}; Str(w, ""); }, {2, 3, 5}},
        {"never played containing x", [](Words* w) {
             *w = {W("SAND"), W("FLD_"), W("PLYC"), W("EQ__"), W("INT_"), 0, W("FLD_"), W("TIT2"), W("CONT")};
             // Rows 1, 3 and 5 have no plays, titles 3 and 4 contain an x, and only 3 is in both.
             Str(w, "x"); w->push_back(W("SEND")); }, {3}},
        {"NOT EQ", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("NOT_"), W("EQ__"), W("INT_"), 0}; }, {2, 4}},
        {"NOT inside SAND", [](Words* w) {
             *w = {W("SAND"), W("FLD_"), W("PLYC"), W("NOT_"), W("EQ__"), W("INT_"), 0, W("FLD_"), W("TIT2"), W("STAR")};
             // NOT_ covers only the EQ__ after it, leaving rows 2 and 4. Row 2, "ABC", contains a
             // b but does not start with one, so just 4 remains.
             Str(w, "b"); w->push_back(W("SEND")); }, {4}},
        {"OR END", [](Words* w) { *w = {W("FLD_"), W("TPE1"), W("OR__"), W("END_")}; }, live},
        {"AND END", [](Words* w) { *w = {W("FLD_"), W("TPE1"), W("AND_"), W("END_")}; }, {}},
        {"predicate NONE", [](Words* w) { *w = {W("FLD_"), W("TPE1"), W("NONE")}; }, {}},
        {"SOR SEND", [](Words* w) { *w = {W("SOR_"), W("SEND")}; }, live},
        {"SAND SEND", [](Words* w) { *w = {W("SAND"), W("SEND")}; }, {}},
        {"SOR union", [](Words* w) {
             *w = {W("SOR_"), W("LIST"), 1, 5, W("FLD_"), W("PLYC"), W("GT__"), W("INT_"), 1, W("SEND")}; }, {2, 5}},
        {"LIST", [](Words* w) { *w = {W("LIST"), 3, 5, 2, 5}; }, {2, 5}},
        {"LIST beyond the rows", [](Words* w) { *w = {W("LIST"), 2, 1, 1000}; }, {1}},
        {"sparse EQ 0 matches absent rows", [](Words* w) { *w = {W("FLD_"), W("RSUM"), W("EQ__"), W("INT_"), 0}; }, {1, 2, 4, 5}},
        {"sparse text", [](Words* w) { *w = {W("FLD_"), W("TPE1"), W("IS__")}; Str(w, "BAND"); }, {1, 4}},
        {"LS", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("LS__"), W("INT_"), 1}; }, {1, 3, 5}},
        {"keyword SELE", [](Words* w) {
             *w = {W("FLD_"), W("KEYW"), W("SELE"), W("FLD_"), W("TIT2"), W("IS__")}; Str(w, "LIVE"); }, {5}},
        {"SELE ALL", [](Words* w) { *w = {W("FLD_"), W("KEYW"), W("SELE"), W("ALL_")}; }, {5}},
        {"JOIN", [](Words* w) { *w = {W("JOIN"), W("PLST"), W("ITEM"), W("ALL_")}; }, {2, 4}},
        {"restricted JOIN", [](Words* w) {
             *w = {W("SAND"), W("FLD_"), W("PLYC"), W("EQ__"), W("INT_"), 1, W("JOIN"), W("PLST"), W("ITEM"), W("ALL_"), W("SEND")}; }, {4}},
        {"bit", [](Words* w) { *w = {W("FLD_"), W("SAUD"), W("EQ__"), W("INT_"), 0}; }, live},
        {"NOW", [](Words* w) { *w = {W("FLD_"), W("PLYD"), W("LS__"), W("NOW_")}; }, live},
    };
    for (const QueryCase& c : cases) {
        Words program;
        c.build(&program);
        const auto [r, rows] = Run(program);
        // EXPECT rather than ASSERT, so one failing form doesn't hide the others; the case name
        // tells which one failed.
        EXPECT_EQ(r, 0) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

TEST_F(DbQueryTest, SortKeysOrderAndKeepDistinctValues) {
    const Words all = {W("ALL_")};
    // Flag 1 sorts downwards and 0 upwards. Plays put 2 (two plays) and 4 (one) first; rows 1, 5
    // and 3 tie at zero and fall to the second key: abc, other, xylo.
    EXPECT_EQ(Run(all, {W("PLYC"), 1, W("TIT2"), 0}).second, (std::vector<uint32_t>{2, 4, 1, 5, 3}));
    auto [r, titles] = Run(all, {W("TIT2"), 0});
    // Must stop the test on failure, since the next line steps two elements into the vector.
    ASSERT_EQ(titles.size(), 5u);
    // Rows 1 and 2 have titles that differ only in case, so their mutual order is left open and
    // the check starts at the third place.
    EXPECT_EQ(std::vector<uint32_t>(titles.begin() + 2, titles.end()), (std::vector<uint32_t>{4, 5, 3}));
    // Distinct titles: the case variants count once.
    const auto distinct = Run(all, {W("TIT2"), 2}).second;
    EXPECT_EQ(distinct.size(), 4u);
    // Either row 1 or row 2 may stand for the shared title, so the first place is skipped.
    EXPECT_EQ(std::vector<uint32_t>(distinct.begin() + 1, distinct.end()), (std::vector<uint32_t>{4, 5, 3}));
    // A missing first key means no sort; a missing later one ends the keys.
    EXPECT_EQ(Run(all, {W("XXXX"), 1}).second, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // Only the front is checked: with the second key dropped, the rows without plays have nothing
    // left to order them.
    EXPECT_EQ(Run(all, {W("PLYC"), 1, W("XXXX"), 0}).second.front(), 2u);
}

// Calls the evaluator directly instead of using Run, so that the cursor can be checked against the
// end of the program. What a set had gathered before the error stays in the result, as with row 2
// in "missing SEND".
TEST_F(DbQueryTest, MalformedProgramsEndInAnErrorWithThePartialSet) {
    // The oversized LIST count is chosen so that its byte size, 0x40000000 * 4, wraps to 0 in 32
    // bits; a length check done in that width would let it through.
    std::vector<QueryCase> cases = {
        {"truncated LIST", [](Words* w) { *w = {W("LIST")}; }, {}},
        {"LIST count beyond the rest", [](Words* w) { *w = {W("LIST"), 0x40000000, 1, 2}; }, {}},
        {"missing SEND", [](Words* w) { *w = {W("SOR_"), W("LIST"), 1, 2}; }, {2}},
        {"missing SEND after SAND", [](Words* w) { *w = {W("SAND"), W("LIST"), 2, 1, 3}; }, {1, 3}},
        {"missing END_", [](Words* w) { *w = {W("FLD_"), W("TIT2"), W("OR__"), W("IS__")}; Str(w, "abc"); }, {}},
        {"missing operand", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("EQ__"), W("INT_")}; }, {}},
        {"STR_ without terminator", [](Words* w) { *w = {W("FLD_"), W("TIT2"), W("CONT"), W("STR_"), W("abcd")}; }, {}},
        {"STR_ past 512 bytes", [](Words* w) {
             *w = {W("FLD_"), W("TIT2"), W("CONT"), W("STR_")};
             // 200 words make 800 bytes, and the terminator is present, so length alone has to
             // cause the error.
             w->insert(w->end(), 200, W("abcd")); w->push_back(0); }, {}},
        {"unknown token", [](Words* w) { *w = {W("SOR_"), W("LIST"), 1, 3, W("WHAT"), W("SEND")}; }, {3}},
        {"unknown predicate", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("WHAT")}; }, {}},
        {"missing column", [](Words* w) { *w = {W("FLD_"), W("XXXX"), W("1___")}; }, {}},
        {"text test on a number", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("IS__")}; Str(w, "1"); }, {}},
        {"number test on text", [](Words* w) { *w = {W("FLD_"), W("TIT2"), W("EQ__"), W("INT_"), 1}; }, {}},
        {"SELE on a plain column", [](Words* w) { *w = {W("FLD_"), W("PLYC"), W("SELE"), W("ALL_")}; }, {}},
        {"JOIN of a column that does not point here", [](Words* w) { *w = {W("JOIN"), W("PLST"), W("TIT2"), W("ALL_")}; }, {}},
        {"empty program", [](Words* w) { w->clear(); }, {}},
    };
    // Each SOR_ has its SEND, so the program is well formed and is expected to fail only for its
    // depth.
    cases.push_back({"sets nested 1000 deep", [](Words* w) {
                         w->assign(1000, W("SOR_"));
                         w->push_back(W("ALL_"));
                         w->insert(w->end(), 1000, W("SEND")); }, {}});
    cases.push_back({"predicates nested 1000 deep", [](Words* w) {
                         *w = {W("FLD_"), W("PLYC")};
                         // Also complete apart from its depth: the chain of NOT_ words ends in a
                         // proper predicate.
                         w->insert(w->end(), 1000, W("NOT_"));
                         w->push_back(W("1___")); }, {}});
    for (const QueryCase& c : cases) {
        Words program;
        c.build(&program);
        // The program sits alone in its own block, so a read past its end shows under ASan.
        Array rows{};
        auto* words = new uint32_t[program.size() + 1];
        std::copy(program.begin(), program.end(), words);
        // The evaluator moves this pointer, so the start of the block is kept in words for
        // delete[].
        const uint32_t* cursor = words;
        const int r = DbQueryEvaluate(Table("DICT"), &rows, &cursor, words + program.size(), 0, 0);
        EXPECT_EQ(r, ERR_INVALIDPARAM) << c.what;
        // Even after an error the cursor may reach the end but not go beyond it.
        EXPECT_LE(cursor, words + program.size()) << c.what;
        EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows)), c.rows) << c.what;
        delete[] words;
        ArrayFree(&rows);
    }
}

TEST_F(DbQueryTest, BuildersWriteTheProgramWords) {
    Array p{};
    // The builders report success with 1, unlike the query calls, where 0 means success.
    ASSERT_EQ(QueryAppendField(&p, W("TIT2")), 1);
    ASSERT_EQ(QueryAppendToken(&p, W("STAR")), 1);
    ASSERT_EQ(QueryAppendText(&p, u"AbCd"), 1);
    // Four characters fill one word, so the terminator needs a word of its own. The text keeps its
    // case here; case is ignored only when comparing.
    const Words expected = {W("FLD_"), W("TIT2"), W("STAR"), W("STR_"), W("AbCd"), 0};
    EXPECT_EQ(Words(ArrayBegin<uint32_t>(&p), ArrayEnd<uint32_t>(&p)), expected);
    EXPECT_EQ(p.Capacity % 32, 0u);
    ArrayClear(&p);
    ASSERT_EQ(QueryAppendList(&p, 4), 1);
    ASSERT_EQ(QueryAppendInt(&p, 9), 1);
    // A single id is written as a LIST with count 1.
    EXPECT_EQ(Words(ArrayBegin<uint32_t>(&p), ArrayEnd<uint32_t>(&p)), (Words{W("LIST"), 1, 4, W("INT_"), 9}));
    Array rows{};
    ArrayClear(&p);
    QueryAppendField(&p, W("TIT2"));
    QueryAppendToken(&p, W("CONT"));
    QueryAppendText(&p, u"X");
    EXPECT_EQ(DbTableQuery(Table("DICT"), &rows, &p, nullptr), 0);
    // Runs a built program for real: "X" is found in xylo and in Box.
    EXPECT_EQ(std::vector<uint32_t>(ArrayBegin<uint32_t>(&rows), ArrayEnd<uint32_t>(&rows)), (std::vector<uint32_t>{3, 4}));
    ArrayFree(&rows);
    ArrayFree(&p);
}

}  // namespace
