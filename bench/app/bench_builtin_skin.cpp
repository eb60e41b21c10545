// Loading the built-in skin (resource SKIN.VSK, both passes and its bitmaps) into the program's
// own context without a screen, on the desktop profile (96 dpi) and on the Axim X50v (192 dpi).
// One iteration loads the skin onto the desktop and clears it again.
// Aim: well under the tenth of a second a user notices at start-up.
// Measured (x86-64, load average about 65): 1.0 to 1.1 ms at 96 dpi, 1.1 to 1.2 ms at 192 dpi.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/context_startup.h"
#include "framework/node_lifecycle.h"
#include "host/device/device_profile.h"
#include "host/window/display.h"
#include "nuvoui/desktop.h"

namespace {

void BM_BuiltinSkinLoad(benchmark::State& state, const char* profileName) {
    const char* tmp = getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvo_skin_bench_XXXXXX";
    if (!mkdtemp(home.data()))
        abort();
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    host::DeviceProfile profile;
    if (!host::DeviceProfileBuiltIn(profileName, &profile))
        abort();
    host::DeviceProfileSetForTest(&profile);
    host::DisplayModelReset();
    Context* ctx = ContextCreate(nullptr);
    const WChar name[] = u"NuvoPlayer";
    NodeSet(ContextNode(ctx), PLAT_PROJNAME, name, sizeof(name));
    if (!ctx || ContextInit(ctx, nullptr) != 0)
        abort();
    Node* desktop = ContextFindNode(ctx, CLASS_DESK);
    if (!desktop)
        abort();
    for (auto _ : state) {
        if (DesktopLoadSkin(desktop) != 1)
            abort();
        DesktopClear(desktop);
    }
    ContextDestroy(ctx);
    host::DeviceProfileSetForTest(nullptr);
    host::DisplayModelReset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

BENCHMARK_CAPTURE(BM_BuiltinSkinLoad, desktop_96dpi, "desktop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuiltinSkinLoad, axim_x50v_192dpi, "axim-x50v")->Unit(benchmark::kMillisecond);

}  // namespace
