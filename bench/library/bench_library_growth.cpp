// How the library's work grows with the library: a first scan of 10,000 and of 50,000 tagged
// MP3 files (the program's own context: the walk, the existence check and the metadata reader
// reading every file's tags and length), the same files' rows inserted into the library's
// item table as a scan inserts them (the look-up of the path, the new row, its tag cells), and
// the distinct artists of the 50,000 items. The media and the rows come from
// make_tagged_tree.py through library_growth.sh, which runs this beside the same rows inserted
// into SQLite and the same distinct query there, and prints the ratios.
//   NUVO_LIBRARY_BENCH=<folder of tree10000/, tree50000/ and rows.tsv> bench_library_growth
// Aim: 50,000 files scan in at most 6x the time of 10,000; 50,000 rows insert in at most 2x
// SQLite's time; the distinct artists answer in at most SQLite's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/library/library_bench_context.h"
#include "app/context_startup.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/stream.h"

namespace {

std::u16string GrowthWide(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out.push_back(char16_t(c));
    return out;
}

std::string GrowthFolder() {
    const char* folder = getenv("NUVO_LIBRARY_BENCH");
    return folder ? folder : "";
}

struct GrowthRow {
    std::u16string Path, Title, Artist, Album, Genre;
    uint32_t Track, Year;
};

// The rows of rows.tsv: folder (below the media's), name, extension, title, artist, album,
// genre, track, year.
const std::vector<GrowthRow>& GrowthRows() {
    static const std::vector<GrowthRow> rows = [] {
        std::vector<GrowthRow> out;
        std::ifstream in(GrowthFolder() + "/rows.tsv");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            std::string field;
            while (std::getline(fields, field, '\t'))
                f.push_back(field);
            if (f.size() != 9)
                continue;
            out.push_back({GrowthWide(GrowthFolder() + "/" + f[0] + f[1] + "." + f[2]), GrowthWide(f[3]), GrowthWide(f[4]), GrowthWide(f[5]),
                           GrowthWide(f[6]), uint32_t(std::stoul(f[7])), uint32_t(std::stoul(f[8]))});
        }
        return out;
    }();
    return rows;
}

// The program's context in a data folder of its own (a fresh library each time); the library
// file it writes at the end is removed with the folder.
struct GrowthProgram {
    GrowthProgram() {
        home = std::filesystem::temp_directory_path() / ("nuvo_growth_" + std::to_string(getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ctx = ContextCreate(nullptr);
        if (ctx) {
            NodeSet(ContextNode(ctx), PLAT_PROJNAME, u"NuvoPlayer", sizeof(u"NuvoPlayer"));
            if (ContextInit(ctx, nullptr) == 0) {
                host = ContextFindNode(ctx, CLASS_DBHS);
                view = LibraryGetView(host, 0);
            }
        }
    }
    ~GrowthProgram() {
        ContextDestroy(ctx);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    std::filesystem::path home;
    Context* ctx = nullptr;
    Node* host = nullptr;
    Node* view = nullptr;
};

size_t GrowthItems(Node* view) {
    Array rows{};
    LibraryViewQueryItems(view, -1, nullptr, &rows);
    const size_t n = ArrayCount<uint32_t>(&rows);
    ArrayFree(&rows);
    return n;
}

void BM_ScanTaggedFiles(benchmark::State& state) {
    const int files = int(state.range(0));
    const std::string tree = GrowthFolder() + "/tree" + std::to_string(files);
    if (GrowthFolder().empty() || !std::filesystem::exists(tree)) {
        state.SkipWithError("no tree: run bench/library/library_growth.sh");
        return;
    }
    size_t items = 0, titled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            GrowthProgram program;
            if (!program.view) {
                state.SkipWithError("no library view");
                return;
            }
            const int source = LibraryViewAddSource(program.view, GrowthWide(tree).c_str(), 1, 1, 1, 1);
            LibraryScanSource(source, 1);
            state.ResumeTiming();
            while (LibraryScanStep(program.host))
                ;
            state.PauseTiming();
            items = GrowthItems(program.view);
            // Every file's title came from its tag.
            Array rows{};
            LibraryViewQueryItems(program.view, -1, nullptr, &rows);
            titled = 0;
            for (const uint32_t* r = ArrayBegin<uint32_t>(&rows); r != ArrayEnd<uint32_t>(&rows); ++r) {
                WChar title[8] = {};
                LibraryViewGetItemText(program.view, int(*r), FCC("TIT2"), title, 8);
                titled += StrCompareN(title, u"Song ", 5) == 0;
            }
            ArrayFree(&rows);
        }
        state.ResumeTiming();
    }
    if (items != size_t(files) || titled != size_t(files))
        state.SkipWithError("the scan did not find and read every file");
    state.counters["files"] = benchmark::Counter(double(files), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanTaggedFiles)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// An empty library database of the six tables.
struct GrowthDatabase {
    GrowthDatabase() {
        ctx = LibraryBenchContext({DatabaseClassTable});
        db = NodeCreate(CLASS_QYDB);
        for (int i = 0; i < DB_TABLE_COUNT; ++i)
            DbTableCheckSchema(AsTable(DatabaseGetTable(db, DatabaseTableIds[i], 0)), DatabaseSchemas[i]);
        items = AsTable(DatabaseFindTable(db, FCC("DICT")));
    }
    ~GrowthDatabase() {
        NodeDelete(db);
        LibraryBenchContextEnd(ctx);
    }
    // The first n rows as a scan enters them: the item by its path, then its tags' cells.
    size_t Insert(size_t n) {
        const std::vector<GrowthRow>& rows = GrowthRows();
        DbColumn* title = DbTableFindColumn(items, FCC("TIT2"));
        DbColumn* artist = DbTableFindColumn(items, FCC("TPE1"));
        DbColumn* album = DbTableFindColumn(items, FCC("TALB"));
        DbColumn* genre = DbTableFindColumn(items, FCC("TCON"));
        DbColumn* track = DbTableFindColumn(items, FCC("TRCK"));
        DbColumn* year = DbTableFindColumn(items, FCC("TYER"));
        size_t added = 0;
        for (size_t i = 0; i < n && i < rows.size(); ++i) {
            const GrowthRow& g = rows[i];
            const int row = LibraryAddItem(nullptr, items, g.Path.c_str(), 1, 0, -1, 0);
            if (row <= 0)
                continue;
            ++added;
            DbColumnSetText(title, uint32_t(row), g.Title.c_str());
            DbColumnSetText(artist, uint32_t(row), g.Artist.c_str());
            DbColumnSetText(album, uint32_t(row), g.Album.c_str());
            DbColumnSetText(genre, uint32_t(row), g.Genre.c_str());
            DbColumnSetInt(track, uint32_t(row), g.Track);
            DbColumnSetInt(year, uint32_t(row), g.Year);
        }
        return added;
    }
    Context* ctx;
    Node* db;
    DbTable* items;
};

void BM_InsertRows(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    if (GrowthRows().size() < n) {
        state.SkipWithError("no rows: run bench/library/library_growth.sh");
        return;
    }
    size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GrowthDatabase* db = new GrowthDatabase;
        state.ResumeTiming();
        added = db->Insert(n);
        state.PauseTiming();
        delete db;
        state.ResumeTiming();
    }
    if (added != n)
        state.SkipWithError("not every row went in");
    state.counters["rows"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InsertRows)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The distinct artists of the 50,000 items, in order, as a field list asks for them.
void BM_DistinctArtists(benchmark::State& state) {
    if (GrowthRows().size() < 50000) {
        state.SkipWithError("no rows: run bench/library/library_growth.sh");
        return;
    }
    static GrowthDatabase* db = [] {
        auto* d = new GrowthDatabase;
        d->Insert(50000);
        return d;
    }();
    Array program{}, rows{};
    QueryAppendToken(&program, FCC("ALL_"));
    static const uint32_t keys[] = {FCC("TPE1"), 2, 0, 0};
    size_t count = 0;
    for (auto _ : state) {
        DbTableQuery(db->items, &rows, &program, keys);
        count = ArrayCount<uint32_t>(&rows);
    }
    state.counters["rows"] = double(count);
    ArrayFree(&program);
    ArrayFree(&rows);
}
BENCHMARK(BM_DistinctArtists)->Unit(benchmark::kMicrosecond);

}  // namespace
