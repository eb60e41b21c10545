// The portable routines against the value-level model, byte for byte, on a fixed seeded set
// of random frames, rectangles, directions, scales and effects. `--cases N` runs N cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/video_out/blit_model_cases.h"
#include "video_out/blitter.h"

namespace {

constexpr int MODEL_DEFAULT_CASES = 3000;
constexpr int MODEL_MAX_SIZE = 64;

int ModelCaseCount() {
    const std::vector<std::string> args = testing::internal::GetArgvs();
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--cases")
            return std::atoi(args[i + 1].c_str());
    return MODEL_DEFAULT_CASES;
}

TEST(BlitModel, PortableRoutinesEqualTheModelOnRandomCases) {
    std::mt19937 random(0xB117);
    std::map<int, int> drawn;  // rule -> cases that wrote pixels
    std::map<int, int> reduced;  // chroma reduction of planar copies -> cases that drew
    int cases = ModelCaseCount();
    for (int n = 0; n < cases; ++n) {
        BlitModelOutcome outcome = BlitModelCheckRandomCase(&random, MODEL_MAX_SIZE);
        ASSERT_TRUE(outcome.Equal) << "case " << n << ": " << outcome.What;
        if (outcome.Drew)
            ++drawn[outcome.Rule];
        if (outcome.Drew && outcome.ChromaDown)
            ++reduced[outcome.ChromaDown];
    }
    if (cases != MODEL_DEFAULT_CASES)
        return;
    for (int rule : {BLIT_RULE_RGB, BLIT_RULE_RGB_TO_PLANAR, BLIT_RULE_PLANAR_TO_PLANAR,
                     BLIT_RULE_TO_PACKED, BLIT_RULE_GREY_PALETTE, BLIT_RULE_WMMX_SCALED,
                     BLIT_RULE_WMMX, BLIT_RULE_420_ONE, BLIT_RULE_420_DOUBLE, BLIT_RULE_420_HALF,
                     BLIT_RULE_YUV_TO_RGB, BLIT_RULE_ROWS_TO_NV, BLIT_RULE_ROWS_PLANAR})
        EXPECT_GT(drawn[rule], 0) << "no case drew through rule " << rule;
    // 4:2:2 and 4:4:4 into 4:2:0.
    for (int down : {1, 3})
        EXPECT_GT(reduced[down], 0) << "no planar copy drew with chroma reduction " << down;
}

}  // namespace
