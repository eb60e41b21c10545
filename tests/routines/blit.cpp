// The blit routines the core runs against the value-level model, on small random frames,
// rectangles, directions, scales and effects. On ARM the routines are generated where a
// generator serves the case; each of those is also run against its portable twin and
// against itself built unscheduled.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "families.h"
#include "runtime/cpu.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "tests/video_out/blit_model_cases.h"
#include "tests/video_out/blit_test_support.h"
#include "video_out/blit_gen.h"
#include "video_out/blitter.h"

namespace {

constexpr int BLIT_CASES = 300;
constexpr int BLIT_MAX_SIZE = 32;
[[maybe_unused]] constexpr int BLIT_FOCUSED_CASES = 200;
constexpr int BLIT_LARGE_SIZE = 96;

struct BlitBenchCase {
    const char* Name;
    PixelFormat Src, Dst;
    int Code;
    uint32_t Direction;
};

// Code size and generation time of a few programs, and the time of one CIF frame through
// the generated routine and through the portable one.
void BenchBlit(RoutineCheck* check) {
    const PixelFormat rgb565 = BlitTestRgb(16, 0xF800, 0x07E0, 0x001F);
    const BlitBenchCase cases[] = {
        {"422-565-1:1", BlitTestYuv(PF_YUV422), rgb565, 16, 0},
        {"420-888-code11", BlitTestYuv(PF_YUV420), BlitTestRgb(24, 0xFF0000, 0xFF00, 0xFF), 11, 0},
        {"444-8888-turned", BlitTestYuv(PF_YUV444), BlitTestRgb(32, 0xFF0000, 0xFF00, 0xFF), 16,
         DIR_SWAPXY},
    };
    constexpr int width = 352, height = 288;
    for (const BlitBenchCase& c : cases) {
        BlitTestFrame src(c.Src, width, height);
        src.Randomise(&check->Random);
        const int dw = c.Direction ? height : width * 16 / c.Code;
        const int dh = c.Direction ? width : height * 16 / c.Code;
        BlitTestFrame dst(c.Dst, dw, dh);
        BlitFx fx{};
        fx.ScaleX = fx.ScaleY = 0x100000 / c.Code;
        fx.Direction = c.Direction;
        for (BlitGenMode mode : {BLITGEN_GENERATED, BLITGEN_PORTABLE}) {
            BlitGenSetMode(mode);
            Blitter* b = BlitterCreate(CpuGetFlags(), HeapAllocator());
            if (!b || BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr) != 0) {
                BlitterFree(b);
                continue;
            }
            const bool generated = BlitGenInstalled(&b->Program[0]);
            std::string what = std::string(c.Name) + (generated ? " generated" : " portable");
            if (generated) {
                std::printf("bench %s %s: %zu bytes of code\n", check->Family, c.Name,
                            b->Program[0].Code.Size);
                int brightness = 0;
                RoutineBench(check, (what + " build").c_str(), 50, [&] {
                    fx.Brightness = ++brightness % 100;
                    BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr);
                });
                fx.Brightness = 0;
                BlitterPrepare(b, &dst.Format, &src.Format, &fx, nullptr);
            }
            Rect d{0, 0, dw, dh}, s{0, 0, width, height};
            BlitterSetRects(b, &d, &s);
            RoutineBench(check, (what + " CIF frame").c_str(), 20,
                         [&] { BlitterRun(b, &dst.Planes, &src.Planes, nullptr, -1, -1); });
            BlitterFree(b);
        }
    }
    BlitGenSetMode(BLITGEN_GENERATED);
}

}  // namespace

void CheckBlit(RoutineCheck* check) {
    // Generated routines wherever a generator serves, whatever NUVO_BLIT says.
    const BlitGenMode mode = BlitGenGetMode();
    BlitGenSetMode(BLITGEN_GENERATED);
    int drew = 0;
    int generated[BLIT_RULE_ROWS_PLANAR + 1] = {};
    [[maybe_unused]] int lookups = 0;
    int unjudged = 0;
    // On ARM further cases draw only the combinations of the generators, some of them
    // large.
#if defined(__arm__)
    // Wireless MMX cases where the core has the unit.
    const int cases = BLIT_CASES + (CpuGetFlags() & CPU_FLAG_IWMMXT ? 4 : 3) * BLIT_FOCUSED_CASES;
#else
    constexpr int cases = BLIT_CASES;
#endif
    for (int n = 0; n < cases; ++n) {
        static constexpr BlitModelFocus focused[] = {BLIT_MODEL_YUV_TO_RGB, BLIT_MODEL_RGB_TO_RGB,
                                                     BLIT_MODEL_YUV420_TO_RGB, BLIT_MODEL_WMMX};
        const BlitModelFocus focus =
            n < BLIT_CASES ? BLIT_MODEL_ANY : focused[(n - BLIT_CASES) / BLIT_FOCUSED_CASES];
        int size = focus != BLIT_MODEL_ANY && n % 4 == 0 ? BLIT_LARGE_SIZE : BLIT_MAX_SIZE;
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&check->Random, size, focus);
        if (!outcome.Equal)
            RoutineFail(check, "case %d: %s", n, outcome.What.c_str());
        drew += outcome.Drew;
        if (outcome.Generated && outcome.Rule >= 0 && outcome.Rule <= BLIT_RULE_ROWS_PLANAR)
            ++generated[outcome.Rule];
        if (outcome.Generated && outcome.Mode == "lookup")
            ++lookups;
        unjudged += outcome.Unjudged;
    }
    if (drew == 0)
        RoutineFail(check, "no case drew a pixel");
    if (check->Bench)
        BenchBlit(check);
    BlitGenSetMode(mode);
#if defined(__arm__)
    // Every generator serves cases on every core, not only the fall-back.
    static constexpr int served[] = {BLIT_RULE_RGB, BLIT_RULE_WMMX_SCALED, BLIT_RULE_WMMX,
                                     BLIT_RULE_420_ONE, BLIT_RULE_420_DOUBLE, BLIT_RULE_420_HALF,
                                     BLIT_RULE_YUV_TO_RGB};
    const bool wmmx = (CpuGetFlags() & CPU_FLAG_IWMMXT) != 0;
    if (wmmx) {
        // What the saturating pack does here decides which frames the Wireless MMX cases
        // may take: any, or only those whose channels stay inside 0..255 before the pack.
        if (WmmxPackSaturates())
            std::printf("  Wireless MMX pack saturates: every frame compared\n");
        else
            std::printf("  Wireless MMX pack truncates here (an emulator): saturating frames skipped, "
                        "in-range frames compared; %d cases with no in-range frame not judged\n",
                        unjudged);
    }
    std::printf("  generated routines per rule:");
    for (int rule : served) {
        const bool needsUnit = rule == BLIT_RULE_WMMX_SCALED || rule == BLIT_RULE_WMMX;
        if (generated[rule] == 0 && (wmmx || !needsUnit))
            RoutineFail(check, "rule %d: no case ran a generated routine", rule);
        std::printf(" %d: %d", rule, generated[rule]);
    }
    std::printf(", lookup mode %d\n", lookups);
    if (lookups == 0)
        RoutineFail(check, "lookup mode: no case ran a generated routine");
#endif
}
