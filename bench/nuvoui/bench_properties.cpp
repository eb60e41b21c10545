// The settings page of the program's own player (every settings parameter of PLAY, its
// largest page) built into rows and laid out, at 96 and at 192 dots per inch; and the rebuild
// on a page switch (PLAY to PLAT and back, two builds per iteration). The templates are made in
// code as a skin declares them: a check box, a slider with its thumb, an enumeration box and a
// button. The "rows" counter is the rows of one build.
// Aim: a build under 16 ms natively, so that a page switch shows within a frame.
// Measured (x86-64, load average about 70): the player's page of 12 rows 0.51 ms CPU at 96 and
// at 192 dpi with its layout; a switch to PLAT (7 rows) and back 0.28 ms CPU.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "framework/class_registry.h"
#include "framework/node_lifecycle.h"
#include "nuvoui/control.h"
#include "nuvoui/desktop.h"
#include "nuvoui/enum_box.h"
#include "nuvoui/grid.h"
#include "nuvoui/properties.h"
#include "nuvoui/slider.h"
#include "nuvoui/template.h"
#include "nuvoui/window_base.h"
#include "tests/player/headless_player.h"

namespace {

constexpr FourCC kPrBenchWindow = FCC("BPRW");

const NodeMeta kPrBenchClasses[] = {
    NM_CLASS(kPrBenchWindow),
    NM_END(CLASS_UIWB),
};

// The player, the desktop with the templates and a window holding a settings page.
struct PrBenchWorld {
    player_test::HeadlessPlayer Player;
    Node* Desktop = nullptr;
    Node* Window = nullptr;
    Node* Page = nullptr;
    std::string Home;

    PrBenchWorld() {
        const char* tmp = getenv("TMPDIR");
        Home = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_properties_bench_XXXXXX";
        if (!mkdtemp(Home.data()))
            abort();
        setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
        if (!Player.Start(true, u"NuvoPlayer"))
            abort();
        ClassRegisterTable(ContextNode(Player.Ctx), kPrBenchClasses);
        Desktop = NodeFind(CLASS_DESK);
        if (!Desktop) {
            ClassRegisterTable(ContextNode(Player.Ctx), DeskClassTable);
            Desktop = NodeFind(CLASS_DESK);
        }
        if (!Desktop)
            abort();
        Node* check = WidgetCreate(Desktop, u"PropCheckBox", CLASS_UITE, nullptr);
        WidgetCreate(check, nullptr, CLASS_UIBT, nullptr);
        Node* slider = WidgetCreate(Desktop, u"PropSlider", CLASS_UITE, nullptr);
        Node* bar = WidgetCreate(WidgetCreate(slider, nullptr, CLASS_UIGD, nullptr), nullptr, CLASS_UISL, nullptr);
        WidgetCreate(bar, nullptr, CLASS_UITH, nullptr);
        Node* en = WidgetCreate(Desktop, u"PropEnum", CLASS_UITE, nullptr);
        WidgetCreate(WidgetCreate(en, nullptr, CLASS_UIGD, nullptr), nullptr, CLASS_UIEN, nullptr);
        Node* button = WidgetCreate(Desktop, u"PropButton", CLASS_UITE, nullptr);
        WidgetCreate(button, nullptr, CLASS_UIBT, nullptr);
        Window = WidgetCreate(Desktop, nullptr, kPrBenchWindow, nullptr);
        Page = Window ? WidgetCreate(Window, nullptr, CLASS_UIST, nullptr) : nullptr;
        if (!Page)
            abort();
        const WidgetRect rect{0, 0, 480, 640};
        WidgetSetRect(Window, &rect);
        WidgetSetRect(Page, &rect);
        WidgetSetSkip(Window, 0);
        WidgetSetDetached(Window, 0);
        if (WidgetStart(Window) != 0 || WidgetIsDetached(Page))
            abort();
    }
    ~PrBenchWorld() {
        WidgetStop(Window);
        NodeDelete(Window);
        Player.End();
        std::error_code ignored;
        std::filesystem::remove_all(Home, ignored);
    }
    void SetDpi(int dpi) {
        AsDesktop(Desktop)->DpiX = dpi;
        AsDesktop(Desktop)->DpiY = dpi;
    }
    int Rows() { return int(ArrayCount<GridCell>(&AsGrid(Page)->Cells)); }
};

PrBenchWorld& World() {
    static PrBenchWorld world;
    return world;
}

// One build of the player's page and the layout of its window.
void BM_PlayerPageBuild(benchmark::State& state) {
    PrBenchWorld& w = World();
    w.SetDpi(int(state.range(0)));
    NodeSetInt(w.Page, UIST_PAGE, int(FCC("PLAY")));
    int rows = 0;
    for (auto _ : state) {
        PropertiesClear(w.Page);
        PropertiesBuild(w.Page);
        WidgetLayout(w.Window);
        rows = w.Rows();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_PlayerPageBuild)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond);

// A page switch through Page: PLAY to PLAT and back, each rebuilt inside one window update.
void BM_PageSwitch(benchmark::State& state) {
    PrBenchWorld& w = World();
    w.SetDpi(96);
    int platRows = 0;
    for (auto _ : state) {
        NodeSetInt(w.Page, UIST_PAGE, int(FCC("PLAT")));
        platRows = w.Rows();
        NodeSetInt(w.Page, UIST_PAGE, int(FCC("PLAY")));
    }
    state.counters["rows"] = w.Rows();
    state.counters["platRows"] = platRows;
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond);

}  // namespace
