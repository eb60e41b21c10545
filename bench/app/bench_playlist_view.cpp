// The playlist view's Sort, Delete and Crop on the program's own player (without a screen)
// against the literal walk in the same run: the walk swaps neighbouring entries one step at a
// time (bubble passes for Sort; each removed entry carried to the end for Delete and Crop),
// which takes O(n^2) swaps, each under the player's lock and each notifying four parameters to
// the view. The view reaches the same order with at most n - 1 swaps. Lists of 256, 1,024 and
// 4,096 entries in a shuffled order, half of them marked; the "swaps" counter is per edit.
// Aim: the 4,096-entry edits well inside what a user waits for on the interface thread.
// Measured (x86-64, load average about 12): 4,096 entries, Sort 32.6 ms and 4,084 swaps against
// the walk's 15.35 s and 4,182,120; Delete 1.65 ms and 2,047 swaps against 1.31 s and 2,043,760;
// Crop 1.83 ms and 2,048 swaps against 1.40 s and 2,150,550.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/playlist_view.h"
#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/desktop.h"
#include "nuvoui/window_base.h"
#include "runtime/str.h"
#include "tests/player/headless_player.h"

namespace {

constexpr FourCC kPlBenchWindow = FCC("BPVW");

const NodeMeta kPlBenchClasses[] = {
    NM_CLASS(kPlBenchWindow),
    NM_END(CLASS_UIWB),
};

int64_t gPlBenchSwaps = 0;
void (*gPlBenchRealSwap)(PlayerNode*, int, int) = nullptr;
void PlBenchCountingSwap(PlayerNode* p, int a, int b) {
    ++gPlBenchSwaps;
    gPlBenchRealSwap(p, a, b);
}

// The player, a window and the started view, made once for the run in a data folder of its own.
struct PlBenchWorld {
    player_test::HeadlessPlayer Player;
    Node* Desktop = nullptr;
    Node* OwnDesktop = nullptr;
    Node* Window = nullptr;
    Node* View = nullptr;
    std::string Home;

    PlBenchWorld() {
        const char* tmp = getenv("TMPDIR");
        Home = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_playlist_bench_XXXXXX";
        if (!mkdtemp(Home.data()))
            abort();
        setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
        host::WaveOutConfig config;
        config.Player = host::WaveOutPlayer::Null;
        host::SetWaveOutConfig(config);
        if (!Player.Start(true, u"NuvoPlayer"))
            abort();
        ClassRegisterTable(ContextNode(Player.Ctx), kPlBenchClasses);
        // The desktop, registered (which makes it) when the context has none.
        Desktop = NodeFind(CLASS_DESK);
        if (!Desktop) {
            ClassRegisterTable(ContextNode(Player.Ctx), DeskClassTable);
            Desktop = OwnDesktop = NodeFind(CLASS_DESK);
        }
        Window = Desktop ? WidgetCreate(Desktop, nullptr, kPlBenchWindow, nullptr) : nullptr;
        View = Window ? WidgetCreate(Window, nullptr, CLASS_UIPL, nullptr) : nullptr;
        if (!View || WidgetStart(View) != 0)
            abort();
        gPlBenchRealSwap = Player.Player->SwapEntries;
        Player.Player->SwapEntries = PlBenchCountingSwap;
    }
    ~PlBenchWorld() {
        WidgetStop(View);
        NodeDelete(Window);
        if (OwnDesktop)
            NodeDelete(OwnDesktop);
        Player.Player->SwapEntries = gPlBenchRealSwap;
        Player.End();
        std::error_code ignored;
        std::filesystem::remove_all(Home, ignored);
    }

    Node* Play() { return Player.Play(); }

    // n entries with distinct paths in a shuffled order, every other one (by path) marked, the
    // current row a third of the way down.
    void Fill(int n) {
        NodeSetInt(Play(), PLAY_LISTCOUNT, 0);
        NodeSetInt(Play(), PLAY_LISTCOUNT, n);
        std::vector<int> order(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            order[size_t(i)] = i;
        std::mt19937 random(59);
        std::shuffle(order.begin(), order.end(), random);
        for (int i = 0; i < n; ++i) {
            const std::string name = "/media/music/album/track" + std::to_string(100000 + order[size_t(i)]) + ".wav";
            const std::u16string path(name.begin(), name.end());
            StrCopy(PlayerEntry(Player.Player, i)->Path, PLAY_PATH_CHARS, path.c_str());
            NodeSetInt(Play(), PLAY_ENTRY_USER + i, order[size_t(i)] % 2);
        }
        Player.Pump();
        ListSetCurrent(View, n / 3, 1);
    }
};

PlBenchWorld& World() {
    static PlBenchWorld world;
    return world;
}

// --- the literal walks ---

int PlLiteralMarked(Node* play, int i) { return NodeGetInt(play, PLAY_ENTRY_USER + i, 0) != 0; }

void PlLiteralRemove(PlBenchWorld& w, bool keepTargets) {
    Node* play = w.Play();
    PlayerNode* p = w.Player.Player;
    int n = NodeGetInt(play, PLAY_LISTCOUNT, 0);
    int current = AsList(w.View)->Current;
    bool anyMarked = false;
    for (int i = 0; i < n && !anyMarked; ++i)
        anyMarked = PlLiteralMarked(play, i);
    const int start = current;
    int place = n - 1;
    for (int k = n - 1; k >= 0; --k) {
        const bool target = anyMarked ? PlLiteralMarked(play, k) : k == start;
        if (target == keepTargets)
            continue;
        for (int j = k; j < place; ++j)
            p->SwapEntries(p, j, j + 1);
        --place;
        --n;
        if (current > 0 && (k < current || current >= n))
            --current;
    }
    NodeSetInt(play, PLAY_LISTCOUNT, n);
    ListSetCurrent(w.View, current, 1);
}

void PlLiteralSort(PlBenchWorld& w) {
    Node* play = w.Play();
    PlayerNode* p = w.Player.Player;
    const int n = NodeGetInt(play, PLAY_LISTCOUNT, 0);
    int current = AsList(w.View)->Current;
    std::vector<WChar> a(PLAY_PATH_CHARS), b(PLAY_PATH_CHARS);
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < n; ++i) {
            NodeGet(play, PLAY_ENTRY_PATH + i, a.data(), a.size() * sizeof(WChar));
            NodeGet(play, PLAY_ENTRY_PATH + i + 1, b.data(), b.size() * sizeof(WChar));
            if (StrCompareNoCase(a.data(), b.data()) > 0) {
                p->SwapEntries(p, i, i + 1);
                current = current == i ? i + 1 : current == i + 1 ? i : current;
                swapped = true;
            }
        }
    }
    ListSetCurrent(w.View, current, 1);
}

enum PlBenchEdit { kPlSort, kPlDelete, kPlCrop };

void PlBenchRun(benchmark::State& state, PlBenchEdit edit, bool literal) {
    PlBenchWorld& w = World();
    const int n = int(state.range(0));
    int64_t swaps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.Fill(n);
        gPlBenchSwaps = 0;
        state.ResumeTiming();
        if (literal) {
            if (edit == kPlSort)
                PlLiteralSort(w);
            else
                PlLiteralRemove(w, edit == kPlCrop);
        } else {
            NodeSet(w.View, edit == kPlSort ? UIPL_SORT : edit == kPlDelete ? UIPL_DELETE : UIPL_CROP, nullptr, 0);
        }
        w.Player.Pump();
        swaps += gPlBenchSwaps;
    }
    state.counters["swaps"] = benchmark::Counter(double(swaps), benchmark::Counter::kAvgIterations);
}

void BM_PlaylistSort(benchmark::State& s) { PlBenchRun(s, kPlSort, false); }
void BM_PlaylistSortLiteral(benchmark::State& s) { PlBenchRun(s, kPlSort, true); }
void BM_PlaylistDelete(benchmark::State& s) { PlBenchRun(s, kPlDelete, false); }
void BM_PlaylistDeleteLiteral(benchmark::State& s) { PlBenchRun(s, kPlDelete, true); }
void BM_PlaylistCrop(benchmark::State& s) { PlBenchRun(s, kPlCrop, false); }
void BM_PlaylistCropLiteral(benchmark::State& s) { PlBenchRun(s, kPlCrop, true); }

#define PL_BENCH(fn) BENCHMARK(fn)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)
PL_BENCH(BM_PlaylistSort);
PL_BENCH(BM_PlaylistSortLiteral);
PL_BENCH(BM_PlaylistDelete);
PL_BENCH(BM_PlaylistDeleteLiteral);
PL_BENCH(BM_PlaylistCrop);
PL_BENCH(BM_PlaylistCropLiteral);

}  // namespace
