// The 0..255 clip: the compare form on both sides of the range and far beyond it, in the
// caller's type, and the crop table over its whole span.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "runtime/clip.h"

namespace {

TEST(Clip, CompareFormAtTheEdgesAndBeyond) {
    for (int v = -1024; v <= 1279; ++v)
        ASSERT_EQ(Clip255(v), std::clamp(v, 0, 255)) << v;
    for (int v : {INT_MIN, INT_MIN + 1, -1 << 20, -769, 1024, 255 * 127 * 2, 1 << 24, INT_MAX})
        EXPECT_EQ(Clip255(v), std::clamp(v, 0, 255)) << v;
}

TEST(Clip, ClampKeepsTheCallersType) {
    static_assert(std::is_same_v<decltype(Clamp255(int16_t(0))), int16_t>);
    static_assert(std::is_same_v<decltype(Clamp255(int64_t(0))), int64_t>);
    EXPECT_EQ(Clamp255(int16_t(-32768)), 0);
    EXPECT_EQ(Clamp255(int16_t(32767)), 255);
    EXPECT_EQ(Clamp255(int16_t(256)), 255);
    EXPECT_EQ(Clamp255(int16_t(255)), 255);
    EXPECT_EQ(Clamp255(int16_t(-1)), 0);
    // A wide value whose low 32 bits are small must not clip as if it were small.
    EXPECT_EQ(Clamp255(int64_t(1) << 32), 255);
    EXPECT_EQ(Clamp255(-(int64_t(1) << 32) + 5), 0);
    EXPECT_EQ(Clamp255(int64_t(77)), 77);
}

TEST(Clip, CropTableSpan) {
    ASSERT_EQ(ClipTable.size(), size_t(CLIP_TABLE_SIZE));
    EXPECT_EQ(CLIP_TABLE_SIZE, 1792);
    for (int v = -CLIP_TABLE_BELOW; v <= 255 + CLIP_TABLE_ABOVE; ++v)
        ASSERT_EQ(ClipTable[size_t(v + CLIP_TABLE_BELOW)], std::clamp(v, 0, 255)) << v;
    EXPECT_EQ(ClipTable.front(), 0);
    EXPECT_EQ(ClipTable[CLIP_TABLE_BELOW], 0);
    EXPECT_EQ(ClipTable[CLIP_TABLE_BELOW + 255], 255);
    EXPECT_EQ(ClipTable.back(), 255);
}

}  // namespace
