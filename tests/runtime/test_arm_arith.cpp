// The 32-bit register arithmetic against the forms the AAC decoder, the equalizer, the MPEG
// audio routines, the layer III decoder and the PCM converter each carried before they shared
// one header. Those forms are kept here as they were written: they are what the fixed-point
// output was checked with, so every result must equal theirs bit for bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/arm_arith.h"

namespace {

// The AAC decoder's forms.
namespace aac_model {
constexpr int32_t AacAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t AacSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t AacNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }
constexpr int32_t AacMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
constexpr int32_t AacShl(int32_t a, int n) { return int32_t(uint32_t(a) << n); }
constexpr int32_t AacMulHigh(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }
constexpr int32_t AacMulQ31(int32_t a, int32_t b) { return AacShl(AacMulHigh(a, b), 1); }
constexpr int32_t AacShlAny(int32_t a, int n) { return n >= 32 ? 0 : AacShl(a, n); }
constexpr int32_t AacSarAny(int32_t a, int n) { return a >> (n >= 32 ? 31 : n); }
constexpr int32_t AacShift(int32_t a, int n) { return n < 0 ? AacSarAny(a, -n) : AacShlAny(a, n); }
}  // namespace aac_model

// The equalizer's forms.
namespace eq_model {
constexpr int32_t EqMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
constexpr int32_t EqAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t EqSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
}  // namespace eq_model

// The portable MPEG audio routines' forms.
namespace mp3_model {
int32_t Mp3MulHi(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }
int32_t Mp3Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t Mp3Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t Mp3Shl(int32_t a, int shift) { return int32_t(uint32_t(a) << shift); }
// Layer III: the requantiser's shift, the stereo products' wrap and the sign's negation.
int32_t Mp3ShiftLeft(int64_t x, int s) { return int32_t(uint32_t(uint64_t(x) << (s & 31))); }
int32_t StereoWrap(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }
int32_t Negated(int32_t value) { return int32_t(0u - uint32_t(value)); }
}  // namespace mp3_model

// The portable PCM converter's forms.
namespace pcm_model {
int32_t Wrap(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }
int32_t ShiftLeft(int32_t value, int32_t bits) { return int32_t(uint32_t(value) << bits); }
}  // namespace pcm_model

// Random words with the edges mixed in: zero, one, minus one, the extremes and their
// neighbours, powers of two.
std::vector<int32_t> Words(size_t count, uint32_t seed) {
    std::vector<int32_t> words = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
                                  0x40000000, -0x40000000, 0x8000, -0x8000, 0xFFFF, 0x10000};
    std::mt19937 random(seed);
    while (words.size() < count) {
        const uint32_t r = random();
        // Mostly full-range words, some small ones.
        words.push_back(random() % 4 == 0 ? int32_t(r) >> (r % 31) : int32_t(r));
    }
    return words;
}

std::vector<int64_t> WideWords(size_t count, uint32_t seed) {
    std::vector<int64_t> words = {0, 1, -1, INT64_MAX, INT64_MIN, int64_t(1) << 32, -(int64_t(1) << 32),
                                  int64_t(INT32_MAX) + 1, int64_t(INT32_MIN) - 1};
    std::mt19937_64 random(seed);
    while (words.size() < count)
        words.push_back(int64_t(random()));
    return words;
}

TEST(ArmArith, SumsProductsAndShiftsEqualEveryOldForm) {
    const std::vector<int32_t> a = Words(600, 1);
    const std::vector<int32_t> b = Words(600, 2);
    for (int32_t x : a) {
        for (size_t j = 0; j < b.size(); j += 7) {
            const int32_t y = b[j];
            ASSERT_EQ(ArmAdd(x, y), aac_model::AacAdd(x, y)) << x << " " << y;
            ASSERT_EQ(ArmAdd(x, y), eq_model::EqAdd(x, y)) << x << " " << y;
            ASSERT_EQ(ArmAdd(x, y), mp3_model::Mp3Add(x, y)) << x << " " << y;
            ASSERT_EQ(ArmSub(x, y), aac_model::AacSub(x, y)) << x << " " << y;
            ASSERT_EQ(ArmSub(x, y), eq_model::EqSub(x, y)) << x << " " << y;
            ASSERT_EQ(ArmSub(x, y), mp3_model::Mp3Sub(x, y)) << x << " " << y;
            ASSERT_EQ(ArmMul(x, y), aac_model::AacMul(x, y)) << x << " " << y;
            ASSERT_EQ(ArmMul(x, y), eq_model::EqMul(x, y)) << x << " " << y;
            ASSERT_EQ(ArmMulHigh(x, y), aac_model::AacMulHigh(x, y)) << x << " " << y;
            ASSERT_EQ(ArmMulHigh(x, y), mp3_model::Mp3MulHi(x, y)) << x << " " << y;
            ASSERT_EQ(ArmMulQ31(x, y), aac_model::AacMulQ31(x, y)) << x << " " << y;
        }
        ASSERT_EQ(ArmNeg(x), aac_model::AacNeg(x)) << x;
        ASSERT_EQ(ArmNeg(x), mp3_model::Negated(x)) << x;
        for (int n = 0; n < 32; ++n) {
            ASSERT_EQ(ArmShl(x, n), aac_model::AacShl(x, n)) << x << " << " << n;
            ASSERT_EQ(ArmShl(x, n), mp3_model::Mp3Shl(x, n)) << x << " << " << n;
            ASSERT_EQ(ArmShl(x, n), pcm_model::ShiftLeft(x, n)) << x << " << " << n;
        }
        for (int n = -40; n <= 40; ++n)
            ASSERT_EQ(ArmShift(x, n), aac_model::AacShift(x, n)) << x << " by " << n;
        for (int n = 0; n <= 40; ++n) {
            ASSERT_EQ(ArmShlAny(x, n), aac_model::AacShlAny(x, n)) << x << " << " << n;
            ASSERT_EQ(ArmSarAny(x, n), aac_model::AacSarAny(x, n)) << x << " >> " << n;
        }
    }
}

TEST(ArmArith, WrapsOfWideValuesEqualEveryOldForm) {
    for (int64_t v : WideWords(4000, 3)) {
        ASSERT_EQ(ArmWrap(v), mp3_model::StereoWrap(v)) << v;
        ASSERT_EQ(ArmWrap(v), pcm_model::Wrap(v)) << v;
        // The requantiser's shift, as layer III writes it today over the shared pieces.
        for (int s : {0, 1, 5, 31, 32, 33, 63, 64, 200})
            ASSERT_EQ(ArmShl(ArmWrap(v), s & 31), mp3_model::Mp3ShiftLeft(v, s)) << v << " << " << s;
    }
}

// What the helpers are for: register results where plain int arithmetic would overflow.
TEST(ArmArith, RegisterResultsAtTheEdges) {
    EXPECT_EQ(ArmAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(ArmSub(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(ArmNeg(INT32_MIN), INT32_MIN);
    EXPECT_EQ(ArmMul(0x10000, 0x10000), 0);
    EXPECT_EQ(ArmMul(-1, INT32_MIN), INT32_MIN);
    EXPECT_EQ(ArmShl(1, 31), INT32_MIN);
    EXPECT_EQ(ArmShl(3, 31), INT32_MIN);
    EXPECT_EQ(ArmMulHigh(INT32_MIN, INT32_MIN), 0x40000000);
    EXPECT_EQ(ArmMulHigh(-1, 1), -1);             // the floor, not a rounding toward zero
    EXPECT_EQ(ArmMulQ31(INT32_MIN, INT32_MIN), INT32_MIN);
    EXPECT_EQ(ArmShlAny(-1, 32), 0);
    EXPECT_EQ(ArmSarAny(-5, 32), -1);
    EXPECT_EQ(ArmSarAny(5, 100), 0);
    EXPECT_EQ(ArmShift(-8, -2), -2);
    EXPECT_EQ(ArmShift(-8, -3), -1);
    EXPECT_EQ(ArmShift(3, 30), INT32_MIN | 0x40000000);
    EXPECT_EQ(ArmWrap(int64_t(1) << 32 | 5), 5);
    EXPECT_EQ(ArmWrap(int64_t(INT32_MAX) + 1), INT32_MIN);
    static_assert(ArmAdd(INT32_MAX, INT32_MAX) == -2);
}

}  // namespace
