// The library database on a generated library of 20,000 items: building it (every new title
// is a new text entry that shifts the pool indexes above it), saving and loading the file,
// and the queries the library screens run, each beside the same work in an in-memory SQLite
// database (indexed equality, LIKE, a keyword join, SELECT DISTINCT ... ORDER BY).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/library/library_bench_context.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "library/db.h"
#include "platform/stream.h"

namespace {

// Generates one fixed list of items and puts it into two stores, the library database and SQLite,
// so that matching queries run over equal data. Both stores are function-local statics, filled on
// first use and kept until the process ends. Library queries are word arrays run by RunQuery, SQL
// goes through RunSql, and both report the row count of their last pass so the two sides can be
// compared. The library benchmarks share a single database node, so what one leaves in it is what
// the next one sees.
constexpr int kItems = 20000;
constexpr int kArtists = 500;
constexpr int kKeywords = 50;

struct Generated {
    std::u16string Title, Artist, Album;
    uint32_t Year, Plays, Keyword;   // keyword 0: none, else 1..kKeywords
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The list is made once from a constant seed, so an index means the same item everywhere. The word
// number is the item's index, which keeps titles unique even where the five-digit number repeats.
const std::vector<Generated>& Library() {
    static const std::vector<Generated> items = [] {
        std::vector<Generated> out;
        uint32_t seed = 12345;
        // The comma expression steps the generator, then returns the state without its low 8 bits,
        // which repeat with short periods when the modulus is a power of two.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (int i = 0; i < kItems; ++i) {
            char title[64], artist[32], album[32];
            snprintf(title, sizeof(title), "Song %05u of word%u", unsigned(next() % 100000), unsigned(i));
            snprintf(artist, sizeof(artist), "Artist %u", unsigned(next() % kArtists));
            snprintf(album, sizeof(album), "Album %u", unsigned(next() % 2000));
            // Braces fix the evaluation order from left to right, so the draws land in the same
            // fields on every compiler. About one item in three gets a keyword, numbered 1 to 50.
            out.push_back({Wide(title), Wide(artist), Wide(album), 1950 + next() % 70, next() % 20,
                           next() % 3 == 0 ? 1 + next() % kKeywords : 0});
        }
        return out;
    }();
    return items;
}

constexpr FourCC kMemoryWrite = FCC("BWRS");
// Base must stay first, because the node pointer is cast straight to WriteStream. Bytes is
// borrowed: the vector belongs to the caller and has to be set before the first write.
struct WriteStream {
    Node Base;
    std::vector<uint8_t>* Bytes;
};
int WriteStreamWrite(Node* node, const void* buffer, size_t count, size_t* written) {
    auto* bytes = static_cast<const uint8_t*>(buffer);
    auto* out = reinterpret_cast<WriteStream*>(node)->Bytes;
    out->insert(out->end(), bytes, bytes + count);
    if (written)
        *written = count;
    return 0;
}
const NodeMeta kWriteStreamTable[] = {
    NM_CLASS(kMemoryWrite), NM_SIZE(sizeof(WriteStream)),
    NM_SLOT(StreamVtable, Write, WriteStreamWrite), NM_END(CLASS_STRM),
};

Node* Database() {
    static Node* db = [] {
        // The class tables go in before the first NodeCreate, which is given only a class id;
        // kWriteStreamTable is among them so that SaveBytes can create its stream.
        LibraryBenchContext({DatabaseClassTable, kWriteStreamTable});
        return NodeCreate(CLASS_QYDB);
    }();
    return db;
}

// Brings the database to the same contents whatever it held, by dropping every table and filling
// new ones. Table and column pointers taken before a call do not survive it.
void BuildLibrary(Node* db) {
    // The loop ends because deleting a table unlinks it from its parent, which moves FirstChild
    // on.
    while (Node* table = AsTree(db)->FirstChild)
        NodeDelete(table);
    for (int i = 0; i < DB_TABLE_COUNT; ++i)
        DbTableCheckSchema(AsTable(DatabaseGetTable(db, DatabaseTableIds[i], 0)), DatabaseSchemas[i]);
    DbTable* kw = AsTable(DatabaseFindTable(db, FCC("KWDS")));
    // Items store the number 1 to 50 itself rather than the row returned here, so the keywords are
    // added in that order for row and number to agree.
    for (int k = 1; k <= kKeywords; ++k) {
        const uint32_t row = DbTableNewRow(kw, 0);
        DbColumnSetText(DbTableFindColumn(kw, FCC("TIT2")), row, Wide("keyword" + std::to_string(k)).c_str());
        DbTableCommitRow(kw, row, 1);
    }
    DbTable* items = AsTable(DatabaseFindTable(db, FCC("DICT")));
    DbColumn* path = DbTableFindColumn(items, FCC("PATH"));
    DbColumn* file = DbTableFindColumn(items, FCC("FILE"));
    DbColumn* title = DbTableFindColumn(items, FCC("TIT2"));
    DbColumn* artist = DbTableFindColumn(items, FCC("TPE1"));
    DbColumn* album = DbTableFindColumn(items, FCC("TALB"));
    DbColumn* year = DbTableFindColumn(items, FCC("TYER"));
    DbColumn* plays = DbTableFindColumn(items, FCC("PLYC"));
    DbColumn* keywords = DbTableFindColumn(items, FCC("KEYW"));
    for (const Generated& g : Library()) {
        const uint32_t row = DbTableNewRow(items, 0);
        DbColumnSetText(path, row, u"/media/music");
        DbColumnSetText(file, row, g.Title.c_str());
        DbColumnSetText(title, row, g.Title.c_str());
        DbColumnSetText(artist, row, g.Artist.c_str());
        DbColumnSetText(album, row, g.Album.c_str());
        DbColumnSetInt(year, row, g.Year);
        DbColumnSetInt(plays, row, g.Plays);
        // Keyword 0 means none, and the column is then left unset instead of holding a 0.
        if (g.Keyword)
            DbColumnSetData(keywords, row, &g.Keyword, 4);
        DbTableCommitRow(items, row, 0);
    }
}

// Fills, once, the same node that Database() returns. A rebuild by BM_DbAddItems gives equal
// contents because the generated list is fixed.
Node* BuiltDatabase() {
    static Node* db = [] {
        Node* d = Database();
        BuildLibrary(d);
        return d;
    }();
    return db;
}

std::vector<uint8_t> SaveBytes(Node* db) {
    std::vector<uint8_t> bytes;
    Node* stream = NodeCreate(kMemoryWrite);
    reinterpret_cast<WriteStream*>(stream)->Bytes = &bytes;
    DbRootSave(db, stream);
    // The stream writes through a pointer to the local vector, so it is released before the vector
    // is returned.
    StreamRelease(stream);
    return bytes;
}

void BM_DbAddItems(benchmark::State& state) {
    Node* db = Database();
    for (auto _ : state)
        BuildLibrary(db);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_DbAddItems)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DbSave(benchmark::State& state) {
    Node* db = BuiltDatabase();
    size_t size = 0;
    for (auto _ : state)
        size = SaveBytes(db).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_DbSave)->Unit(benchmark::kMillisecond);

void BM_DbLoad(benchmark::State& state) {
    Node* db = BuiltDatabase();
    const std::vector<uint8_t> bytes = SaveBytes(db);
    for (auto _ : state) {
        Node* stream = NodeCreate(CLASS_MEMS);
        NodeSet(stream, STREAM_ATTACH, bytes.data(), bytes.size());
        if (DbRootLoad(db, stream) != 0)
            state.SkipWithError("load failed");
        StreamRelease(stream);
    }
}
BENCHMARK(BM_DbLoad)->Unit(benchmark::kMillisecond);

// Program words for a query.
struct Program {
    Array Words{};
    Program() = default;
    ~Program() { ArrayFree(&Words); }
};

void RunQuery(benchmark::State& state, const Program& p, const uint32_t* keys) {
    // The table is looked up here and not kept between benchmarks, since a rebuild deletes it.
    // Calling BuiltDatabase before the loop also keeps the first fill out of the timing.
    DbTable* items = AsTable(DatabaseFindTable(BuiltDatabase(), FCC("DICT")));
    Array rows{};
    size_t count = 0;
    for (auto _ : state) {
        DbTableQuery(items, &rows, &p.Words, keys);
        count = ArrayCount<uint32_t>(&rows);
    }
    state.counters["rows"] = double(count);
    ArrayFree(&rows);
}

void BM_DbQueryExactTitle(benchmark::State& state) {
    Program p;
    QueryAppendField(&p.Words, FCC("TIT2"));
    QueryAppendToken(&p.Words, FCC("IS__"));
    QueryAppendText(&p.Words, Library()[kItems / 2].Title.c_str());
    RunQuery(state, p, nullptr);
}
BENCHMARK(BM_DbQueryExactTitle)->Unit(benchmark::kMicrosecond);

void BM_DbQueryContains(benchmark::State& state) {
    Program p;
    QueryAppendField(&p.Words, FCC("TIT2"));
    QueryAppendToken(&p.Words, FCC("CONT"));
    // The text is upper case and the titles are lower case, so rows are found only if the match
    // ignores case. Words 77, 770 to 779 and 7700 to 7799 then contain it: 1 + 10 + 100 = 111
    // items.
    QueryAppendText(&p.Words, u"WORD77");
    RunQuery(state, p, nullptr);
}
BENCHMARK(BM_DbQueryContains)->Unit(benchmark::kMicrosecond);

// The condition after SELE picks keywords by their text, and the KEYW field in front picks the
// items that refer to them. Roughly 20,000 / 3 / 50 = 133 items carry a given keyword.
void BM_DbQueryKeyword(benchmark::State& state) {
    Program p;
    QueryAppendField(&p.Words, FCC("KEYW"));
    QueryAppendToken(&p.Words, FCC("SELE"));
    QueryAppendField(&p.Words, FCC("TIT2"));
    QueryAppendToken(&p.Words, FCC("IS__"));
    QueryAppendText(&p.Words, u"keyword7");
    RunQuery(state, p, nullptr);
}
BENCHMARK(BM_DbQueryKeyword)->Unit(benchmark::kMicrosecond);

void BM_DbQueryDistinctArtists(benchmark::State& state) {
    Program p;
    QueryAppendToken(&p.Words, FCC("ALL_"));
    // The program sets no condition, so the keys alone shape the result; there are at most 500
    // artist names.
    static const uint32_t keys[] = {FCC("TPE1"), 2, 0, 0};
    RunQuery(state, p, keys);
}
BENCHMARK(BM_DbQueryDistinctArtists)->Unit(benchmark::kMicrosecond);

// ---- The same in SQLite ----

sqlite3* Sqlite() {
    static sqlite3* db = [] {
        sqlite3* s = nullptr;
        sqlite3_open(":memory:", &s);
        // An index takes its column's collation, so items_title is NOCASE too: an equality search
        // on title ignores ASCII case and can still use the index.
        sqlite3_exec(s,
                     "CREATE TABLE keywords(id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE UNIQUE);"
                     "CREATE TABLE items(id INTEGER PRIMARY KEY, path TEXT, file TEXT, title TEXT COLLATE NOCASE,"
                     " artist TEXT COLLATE NOCASE, album TEXT, year INTEGER, plays INTEGER);"
                     "CREATE INDEX items_title ON items(title);"
                     "CREATE TABLE item_keywords(item INTEGER, keyword INTEGER);"
                     "CREATE INDEX item_keywords_keyword ON item_keywords(keyword);",
                     nullptr, nullptr, nullptr);
        // One transaction around all the inserts spares a commit per row.
        sqlite3_exec(s, "BEGIN", nullptr, nullptr, nullptr);
        for (int k = 1; k <= kKeywords; ++k) {
            const std::string sql = "INSERT INTO keywords VALUES(" + std::to_string(k) + ",'keyword" + std::to_string(k) + "')";
            sqlite3_exec(s, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_stmt* item = nullptr;
        sqlite3_stmt* link = nullptr;
        sqlite3_prepare_v2(s, "INSERT INTO items VALUES(?,?,?,?,?,?,?,?)", -1, &item, nullptr);
        sqlite3_prepare_v2(s, "INSERT INTO item_keywords VALUES(?,?)", -1, &link, nullptr);
        int id = 1;
        for (const Generated& g : Library()) {
            // The generated text is ASCII, so narrowing each UTF-16 unit to char loses nothing.
            const std::string title(g.Title.begin(), g.Title.end()), artist(g.Artist.begin(), g.Artist.end()),
                album(g.Album.begin(), g.Album.end());
            sqlite3_bind_int(item, 1, id);
            sqlite3_bind_text(item, 2, "/media/music", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 4, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 5, artist.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 6, album.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(item, 7, int(g.Year));
            sqlite3_bind_int(item, 8, int(g.Plays));
            sqlite3_step(item);
            // A statement must be reset before its parameters can be bound again for the next
            // item.
            sqlite3_reset(item);
            if (g.Keyword) {
                sqlite3_bind_int(link, 1, id);
                sqlite3_bind_int(link, 2, int(g.Keyword));
                sqlite3_step(link);
                sqlite3_reset(link);
            }
            ++id;
        }
        sqlite3_finalize(item);
        sqlite3_finalize(link);
        sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
        return s;
    }();
    return db;
}

void RunSql(benchmark::State& state, const char* sql, const std::string& text) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(Sqlite(), sql, -1, &q, nullptr);
    size_t count = 0;
    for (auto _ : state) {
        if (!text.empty())
            sqlite3_bind_text(q, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        // Cleared on each pass, so the counter shows the rows of one run and not a running total.
        count = 0;
        while (sqlite3_step(q) == SQLITE_ROW)
            ++count;
        sqlite3_reset(q);
    }
    state.counters["rows"] = double(count);
    sqlite3_finalize(q);
}

void BM_SqliteExactTitle(benchmark::State& state) {
    const std::u16string& t = Library()[kItems / 2].Title;
    RunSql(state, "SELECT id FROM items WHERE title = ?", std::string(t.begin(), t.end()));
}
BENCHMARK(BM_SqliteExactTitle)->Unit(benchmark::kMicrosecond);

void BM_SqliteContains(benchmark::State& state) {
    // The leading % rules out an index search, so every title is scanned. LIKE ignores ASCII case
    // by default, and 111 titles contain the word.
    RunSql(state, "SELECT id FROM items WHERE title LIKE '%word77%'", "");
}
BENCHMARK(BM_SqliteContains)->Unit(benchmark::kMicrosecond);

void BM_SqliteKeyword(benchmark::State& state) {
    // The unique name and the index on item_keywords.keyword let SQLite find both sides of the
    // join by search instead of a scan.
    RunSql(state,
           "SELECT item_keywords.item FROM item_keywords JOIN keywords ON keywords.id = item_keywords.keyword"
           " WHERE keywords.name = ? ORDER BY item_keywords.item",
           "keyword7");
}
BENCHMARK(BM_SqliteKeyword)->Unit(benchmark::kMicrosecond);

void BM_SqliteDistinctArtists(benchmark::State& state) {
    // No index covers artist, so SQLite has to read all the items and order the names itself.
    RunSql(state, "SELECT DISTINCT artist FROM items ORDER BY artist", "");
}
BENCHMARK(BM_SqliteDistinctArtists)->Unit(benchmark::kMicrosecond);

}  // namespace
