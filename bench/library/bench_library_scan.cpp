// The library's stepped scan of a tree of 10,000 files (100 folders of 100; no metadata reader,
// so the files' tags are not read) beside a plain FindFirstFileW walk of the same tree in the
// same run, both also over 20,000 and 40,000 files to show how the cost grows, and the queries of three field lists (artist, album, genre) narrowing one another
// over 20,000 items. Files per second are reported as the "files" rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/library/library_bench_context.h"
#include "framework/class_registry.h"
#include "framework/context.h"
#include "framework/node_lifecycle.h"
#include "framework/node_tree.h"
#include "host/os/file.h"
#include "library/db.h"
#include "library/library_host.h"
#include "library/library_view.h"
#include "platform/stream.h"

namespace {

constexpr int kFilesPerFolder = 100;
constexpr int kItems = 20000;

std::u16string ScanBenchWide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The temporary folder of the trees, made once and removed at exit.
const std::string& ScanBenchRoot() {
    static const std::string root = [] {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_scan_bench_XXXXXX";
        if (!mkdtemp(name.data()))
            abort();
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScanBenchRoot(), ignored);
        });
        return name;
    }();
    return root;
}

// A tree of `folders` folders of 100 files each, made at its first use.
std::string ScanBenchTree(int folders) {
    const std::string tree = ScanBenchRoot() + "/tree" + std::to_string(folders);
    if (!std::filesystem::exists(tree)) {
        for (int f = 0; f < folders; ++f) {
            const std::string folder = tree + "/album" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                std::ofstream(folder + "/track" + std::to_string(i) + ".mp3") << "x";
        }
    }
    return tree;
}

// A context with the library host and its database, the library on (nothing is read from or
// written to a file: no data folder is known).
struct ScanBenchLibrary {
    ScanBenchLibrary() {
        ctx = LibraryBenchContext({LibraryClassTable});
        ctx->Database = 1;
        host = ContextFindNode(ctx, CLASS_DBHS);
        view = LibraryGetView(host, 0);
        // Nothing is saved at the end.
        ctx->Database = view ? 1 : 0;
    }
    ~ScanBenchLibrary() {
        ctx->Database = 0;
        LibraryBenchContextEnd(ctx);
    }
    Context* ctx;
    Node* host;
    Node* view;
};

void BM_LibraryScanStepped(benchmark::State& state) {
    const int folders = int(state.range(0));
    const std::u16string folder = ScanBenchWide(ScanBenchTree(folders));
    size_t items = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            ScanBenchLibrary library;
            if (!library.view) {
                state.SkipWithError("no library view");
                return;
            }
            LibraryViewAddSource(library.view, folder.c_str(), 0, 1, 1, 1);
            LibraryAddScanPath(folder.c_str(), 0);
            state.ResumeTiming();
            while (LibraryScanStep(library.host))
                ++steps;
            state.PauseTiming();
            Array rows{};
            LibraryViewQueryItems(library.view, -1, nullptr, &rows);
            items = ArrayCount<uint32_t>(&rows);
            ArrayFree(&rows);
        }
        state.ResumeTiming();
    }
    if (items != size_t(folders * kFilesPerFolder))
        state.SkipWithError("the scan did not find every file");
    state.counters["files"] = benchmark::Counter(double(folders * kFilesPerFolder), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["steps"] = double(steps) / double(state.iterations());
}
BENCHMARK(BM_LibraryScanStepped)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The same tree walked with FindFirstFileW alone.
size_t ScanBenchWalk(const std::u16string& folder) {
    host::FIND_DATAW data{};
    host::HANDLE find = host::FindFirstFileW((folder + u"/*.*").c_str(), &data);
    size_t files = 0;
    if (!find)
        return 0;
    do {
        const std::u16string name(data.cFileName);
        if (name == u"." || name == u"..")
            continue;
        if (data.dwFileAttributes & host::FILE_ATTRIBUTE_DIRECTORY)
            files += ScanBenchWalk(folder + u"/" + name);
        else
            ++files;
    } while (host::FindNextFileW(find, &data));
    host::FindClose(find);
    return files;
}

void BM_FindFirstFileWalk(benchmark::State& state) {
    const int folders = int(state.range(0));
    const std::u16string folder = ScanBenchWide(ScanBenchTree(folders));
    size_t files = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(files = ScanBenchWalk(folder));
    if (files != size_t(folders * kFilesPerFolder))
        state.SkipWithError("the walk did not find every file");
    state.counters["files"] = benchmark::Counter(double(folders * kFilesPerFolder), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindFirstFileWalk)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// Three field lists over 20,000 items, each narrowed by the other two's selection: one round
// asks each list for its distinct values and the item list for its rows.
void BM_FieldListQueries(benchmark::State& state) {
    ScanBenchLibrary library;
    if (!library.view) {
        state.SkipWithError("no library view");
        return;
    }
    DbTable* items = AsTable(DatabaseFindTable(ContextFindNode(library.ctx, CLASS_QYDB), FCC("DICT")));
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < kItems; ++i) {
        const std::u16string path = u"/music/artist" + ScanBenchWide(std::to_string(i % 400)) + u"/t" +
                                    ScanBenchWide(std::to_string(i)) + u".mp3";
        const int row = LibraryViewAddItem(library.view, path.c_str(), 1, -1, 0);
        if (row <= 0)
            continue;
        const struct {
            FourCC Column;
            std::string Text;
        } cells[] = {{FCC("TPE1"), "Artist " + std::to_string(next() % 400)},
                     {FCC("TALB"), "Album " + std::to_string(next() % 1500)},
                     {FCC("TCON"), "Genre " + std::to_string(next() % 30)}};
        for (const auto& cell : cells)
            DbColumnSetText(DbTableFindColumn(items, cell.Column), uint32_t(row), ScanBenchWide(cell.Text).c_str());
    }
    int artist = 0, album = 0, genre = 0;
    LibraryViewAddListener(library.view, nullptr, nullptr, &artist);
    LibraryViewAddListener(library.view, nullptr, nullptr, &album);
    LibraryViewAddListener(library.view, nullptr, nullptr, &genre);
    const WChar* artists[] = {u"Artist 7", u"Artist 8", u"Artist 9", u"Artist 10"};
    const WChar* genres[] = {u"Genre 3", u"Genre 4"};
    LibraryViewSetFilter(library.view, artist, FCC("TPE1"), 0, artists, 4);
    LibraryViewSetFilter(library.view, genre, FCC("TCON"), 0, genres, 2);
    size_t found = 0;
    for (auto _ : state) {
        Array rows{};
        LibraryViewGetFieldRows(library.view, artist, &rows, FCC("TPE1"), 0);
        found = ArrayCount<uint32_t>(&rows);
        LibraryViewGetFieldRows(library.view, album, &rows, FCC("TALB"), 0);
        LibraryViewGetFieldRows(library.view, genre, &rows, FCC("TCON"), 0);
        LibraryViewQueryItems(library.view, album, nullptr, &rows);
        benchmark::DoNotOptimize(found += ArrayCount<uint32_t>(&rows));
        ArrayFree(&rows);
    }
    state.counters["rows"] = double(found);
}
BENCHMARK(BM_FieldListQueries)->Unit(benchmark::kMillisecond);

}  // namespace
