// Motion-compensation routines on sources of alternating columns, where the two rounding
// types part. The routine checker compares every routine with its per-pixel meaning on
// random blocks; these are the cases worth reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "video/idct/motion_comp.h"

namespace {

struct McEdgeCase {
    const char* Name;
    int Side;      // 8: half-pel routines, 4: quarter-pel bilinear ones
    int Index;
    int Rounding;
    int Scratch;   // >= 0: the average into a scratch block of this value
    uint8_t Even, Odd;  // source columns
    uint8_t WantEven, WantOdd;
};

const McEdgeCase kMcEdgeCases[] = {
    {"half xy over 0/255 columns, rounding 0", 8, 3, 0, -1, 0, 255, 128, 128},
    {"half xy over 0/255 columns, rounding 1", 8, 3, 1, -1, 0, 255, 127, 127},
    {"half x, rounding 0", 8, 1, 0, -1, 10, 13, 12, 12},
    {"half x, rounding 1", 8, 1, 1, -1, 10, 13, 11, 11},
    {"half y keeps the columns", 8, 2, 1, -1, 10, 13, 10, 13},
    {"average of half x", 8, 1, 0, 100, 0, 255, 114, 114},
    {"quarter x: (12a + 4b + 8) >> 4", 4, 1, 0, -1, 0, 2, 1, 2},
    {"quarter x: (12a + 4b + 7) >> 4", 4, 1, 1, -1, 0, 2, 0, 1},
    {"position 10 is the four-pixel average", 4, 10, 0, -1, 0, 255, 128, 128},
    {"position 10, rounding 1", 4, 10, 1, -1, 0, 255, 127, 127},
    {"position 15: (a + 3b + 3c + 9d + 8) >> 4", 4, 15, 0, -1, 0, 16, 12, 4},
    {"average of position 0", 4, 0, 1, 9, 0, 4, 5, 7},
};

TEST(MotionCompTest, RoundingOnAlternatingColumns) {
    const McRoutines* set = McRoutinesPortable();
    for (const McEdgeCase& c : kMcEdgeCases) {
        SCOPED_TRACE(c.Name);
        alignas(4) uint8_t src[20 * 20];
        for (int i = 0; i < 20 * 20; ++i)
            src[i] = i % 2 ? c.Odd : c.Even;
        alignas(4) uint8_t dst[8 * 8];
        std::memset(dst, c.Scratch < 0 ? 0 : c.Scratch, sizeof dst);
        const uint8_t* at = src + 20 + 4;
        if (c.Scratch >= 0 && c.Side == 8)
            set->Average8[c.Index](at, dst, 20);
        else if (c.Scratch >= 0)
            set->Average4[c.Index](at, dst, 20);
        else if (c.Side == 8)
            set->Predict8[c.Rounding][c.Index](at, dst, 20, 8);
        else
            set->Predict4[c.Rounding][c.Index](at, dst, 20, 8);
        for (int r = 0; r < c.Side; ++r)
            for (int k = 0; k < c.Side; ++k)
                ASSERT_EQ(dst[8 * r + k], k % 2 ? c.WantOdd : c.WantEven) << r << "," << k;
    }
}

}  // namespace
