/*
 * Exercises small helpers of the runtime for fractions, rounding and bit counts, together with the
 * equality of audio and subtitle formats and the address of the program's image. The tests share
 * no state, and many of their values sit at the limits of 32 bits, at halves or at zero.
 */
#include <gtest/gtest.h>

#include "runtime/audio_format.h"
#include "runtime/bits.h"
#include "runtime/fraction.h"
#include "runtime/program_image.h"

#include <cstring>

TEST(FractionEqual, ComparesValuesNotWords) {
    struct Case {
        Fraction a, b;
        int equal;
    };
    // The rows follow the rule of equal cross products, so 0/0 equals 5/0 while 1/0 differs from
    // 0/1.
    const Case cases[] = {
        {{1, 2}, {2, 4}, 1},
        {{0, 0}, {5, 0}, 1},
        {{1, 0}, {0, 1}, 0},
        {{0, 1}, {0, 7}, 1},
        {{-1, 2}, {1, -2}, 1},
        // The cross products differ only above 32 bits.
        {{65536, 65537}, {65537, 65538}, 0},
        {{INT32_MAX, INT32_MAX}, {1, 1}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FractionEqual(&c.a, &c.b), c.equal) << c.a.Num << "/" << c.a.Den;
        EXPECT_EQ(FractionEqual(&c.b, &c.a), c.equal);
    }
}

TEST(FractionFromInt64, HalvesUntilBothFit) {
    Fraction f;
    // Ten halvings take 2^40 to 2^30 and 3 * 2^20 to 3 * 2^10; after nine, 2^31 is still one too
    // large.
    FractionFromInt64(&f, int64_t(1) << 40, 3 * (int64_t(1) << 20));
    EXPECT_EQ(f.Num, 1 << 30);
    EXPECT_EQ(f.Den, 3 << 10);
    // -2^31 would fit an int32_t but is halved all the same: the magnitude must not exceed
    // INT32_MAX.
    FractionFromInt64(&f, -(int64_t(1) << 31), 4);
    EXPECT_EQ(f.Num, -(1 << 30));
    EXPECT_EQ(f.Den, 2);
    FractionFromInt64(&f, INT32_MAX, -INT32_MAX);
    EXPECT_EQ(f.Num, INT32_MAX);
    EXPECT_EQ(f.Den, -INT32_MAX);
    // It takes 33 halvings to bring -2^63 to -2^30, and the denominator 1 becomes zero on the way.
    FractionFromInt64(&f, INT64_MIN, 1);
    EXPECT_EQ(f.Num, -(1 << 30));
    EXPECT_EQ(f.Den, 0);
}

TEST(MulDivRound, RoundsHalfAwayFromZero) {
    struct Case {
        int a, b, c, result;
    };
    // 5 * 3 / 2 is 7.5 and gives 8, its negative gives -8, and a zero divisor gives 0.
    const Case cases[] = {
        {5, 3, 2, 8},   {-5, 3, 2, -8}, {7, 1, 0, 0},   {5, 1, 3, 2},   {4, 1, 3, 1},
        {-4, 1, 3, -1}, {3, 1, 2, 2},   {-3, 1, 2, -2},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // the product needs 64 bits
        {1 << 20, 1 << 20, 1 << 10, 1 << 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Bits, CountsOnesAndTrailingZeros) {
    EXPECT_EQ(BitCountOnes(0), 0);
    EXPECT_EQ(BitCountOnes(0xFFFFFFFF), 32);
    EXPECT_EQ(BitCountOnes(0x07E0), 6);
    // Zero has no set bit and yields 0, the same answer as 1 does.
    EXPECT_EQ(BitCountTrailingZeros(0), 0);
    EXPECT_EQ(BitCountTrailingZeros(1), 0);
    EXPECT_EQ(BitCountTrailingZeros(0xF800), 11);
    EXPECT_EQ(BitCountTrailingZeros(0x80000000), 31);
}

TEST(AudioFormatEqual, IgnoresBlockAlignAndChannelMask) {
    AudioFormat a{1, 2, 44100, 4, 0, 16, 15, 3};
    AudioFormat b = a;
    b.BlockAlign = 8;
    b.ChannelMask = 0;
    EXPECT_EQ(AudioFormatEqual(&a, &b), 1);
    int32_t AudioFormat::*fields[] = {&AudioFormat::FormatTag, &AudioFormat::Channels,
                                      &AudioFormat::SampleRate, &AudioFormat::Bits,
                                      &AudioFormat::FracBits};
    // Each pass changes one field of a fresh copy, so a field missing from the comparison shows up
    // by itself.
    for (auto field : fields) {
        AudioFormat c = a;
        c.*field += 1;
        EXPECT_EQ(AudioFormatEqual(&a, &c), 0);
    }
    AudioFormat d = a;
    d.Flags = AUDIO_UNSIGNED;
    EXPECT_EQ(AudioFormatEqual(&a, &d), 0);
    FourCC s1 = FCC("TEXT"), s2 = FCC("TEXT"), s3 = FCC("SSA_");
    EXPECT_EQ(SubtitleFormatEqual(&s1, &s2), 1);
    EXPECT_EQ(SubtitleFormatEqual(&s1, &s3), 0);
}

TEST(ProgramGetImageBase, PointsAtTheProgramsElfHeader) {
    const void* base = ProgramGetImageBase();
    ASSERT_NE(base, nullptr);
    // The literal is split because \x reads every hex digit that follows, and the E of ELF is one.
    EXPECT_EQ(memcmp(base, "\x7f" "ELF", 4), 0);
    EXPECT_EQ(ProgramGetImageBase(), base);
}
