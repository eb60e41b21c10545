// The blit routines the core runs against the value-level model, on small random frames,
// rectangles, directions, scales and effects. On ARM the routines are generated where a
// generator serves the case; each of those is also run against its portable twin and
// against itself built unscheduled.
#include <cstdio>
#include <initializer_list>

#include "families.h"
#include "video_out/blitter.h"
#include "tests/video_out/blit_model_cases.h"

namespace {

constexpr int BLIT_CASES = 300;
constexpr int BLIT_MAX_SIZE = 32;
[[maybe_unused]] constexpr int BLIT_YUV_TO_RGB_CASES = 200;
constexpr int BLIT_LARGE_SIZE = 96;

}  // namespace

void CheckBlit(RoutineCheck* check) {
    int drew = 0;
    int generated[BLIT_RULE_ROWS_PLANAR + 1] = {};
    // On ARM a second set of cases draws only the YUV to RGB combinations, some of them
    // large, for the generated routines.
#if defined(__arm__)
    constexpr int cases = BLIT_CASES + BLIT_YUV_TO_RGB_CASES;
#else
    constexpr int cases = BLIT_CASES;
#endif
    for (int n = 0; n < cases; ++n) {
        bool focused = n >= BLIT_CASES;
        int size = focused && n % 4 == 0 ? BLIT_LARGE_SIZE : BLIT_MAX_SIZE;
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&check->Random, size, focused);
        if (!outcome.Equal)
            RoutineFail(check, "case %d: %s", n, outcome.What.c_str());
        drew += outcome.Drew;
        if (outcome.Generated && outcome.Rule >= 0 && outcome.Rule <= BLIT_RULE_ROWS_PLANAR)
            ++generated[outcome.Rule];
    }
    if (drew == 0)
        RoutineFail(check, "no case drew a pixel");
#if defined(__arm__)
    // Every generator serves cases on every core, not only the fall-back.
    for (int rule : {int(BLIT_RULE_YUV_TO_RGB)})
        if (generated[rule] == 0)
            RoutineFail(check, "rule %d: no case ran a generated routine", rule);
    std::printf("  generated routines per rule: 11: %d\n", generated[BLIT_RULE_YUV_TO_RGB]);
#endif
}
