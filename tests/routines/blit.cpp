// The blit routines the core runs against the value-level model, on small random frames,
// rectangles, directions, scales and effects (the ARM build runs the portable routines as
// its fall-back until generated blit code exists).
#include "families.h"
#include "tests/video_out/blit_model_cases.h"

namespace {

constexpr int BLIT_CASES = 300;
constexpr int BLIT_MAX_SIZE = 32;

}  // namespace

void CheckBlit(RoutineCheck* check) {
    int drew = 0;
    for (int n = 0; n < BLIT_CASES; ++n) {
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&check->Random, BLIT_MAX_SIZE);
        if (!outcome.Equal)
            RoutineFail(check, "case %d: %s", n, outcome.What.c_str());
        drew += outcome.Drew;
    }
    if (drew == 0)
        RoutineFail(check, "no case drew a pixel");
}
