// The integer IDCT kernels: the IEEE 1180-1990 accuracy procedure on the full kernels, the
// narrow and turned kernels against the full one, the reduced kernels against a floating-point
// model, DC-only blocks at every size, the kernel choice rules, and hostile coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "video/idct/idct_kernels.h"

namespace {

// Under the emulator a tenth of the blocks.
#if defined(__arm__)
constexpr int kIdctIeeeBlocks = 1000;
constexpr int kIdctRandomBlocks = 300;
#else
constexpr int kIdctIeeeBlocks = 10000;
constexpr int kIdctRandomBlocks = 3000;
#endif

// The kernels work in place, so a block serves for one call only. The room beyond the 64
// coefficients is for the turned kernels, whose first pass can put its result behind the block, as
// the model's does.
struct alignas(16) IdctTestBlock {
    int16_t C[IDCT_BLOCK_ROOM] = {};
};

using Pixels = uint8_t[64];

// The random generator of the IEEE 1180 procedure: integers in [-low, high].
struct IdctIeeeRandom {
    // Each test starts from the same state, so the blocks are the same in every run; the unsigned
    // product wraps modulo 2^32.
    uint32_t State = 1;
    int Next(int low, int high) {
        State = State * 1103515245u + 12345u;
        // The mask leaves at most 0x7ffffffe, so the quotient stays below 1 and the result cannot
        // exceed high. With low 256 and high 255 the first state, 1103527590, gives 0.5139 * 512 =
        // 263.1, cut to 263, and so the value 7.
        const double x = double(State & 0x7ffffffeu) / double(0x7fffffff) * (low + high + 1);
        return int(x) - low;
    }
};

// The orthonormal DCT basis: kIdctBasis.At[k][n] = scale(k) cos((2n + 1) k pi / 16).
struct IdctBasis {
    double At[8][8];
    // With these scales the transform is its own inverse when transposed. A lone DC coefficient is
    // multiplied by sqrt(1/8) twice, so 8 becomes 1 in every pixel.
    IdctBasis() {
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                At[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * M_PI / 16.0);
    }
};
const IdctBasis kIdctBasis;

// out = A in A^T (forward) or A^T in A (inverse), as two passes of eight-point products.
void IdctDoubleTransform(const double in[64], double out[64], bool inverse) {
    // The first pass transforms along each row into half, the second along each column of half.
    // The inverse uses the same loops with the basis indices swapped.
    const auto& a = kIdctBasis.At;
    double half[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            double sum = 0;
            for (int n = 0; n < 8; ++n)
                sum += in[8 * r + n] * (inverse ? a[n][k] : a[k][n]);
            half[8 * r + k] = sum;
        }
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            double sum = 0;
            for (int n = 0; n < 8; ++n)
                sum += half[8 * n + c] * (inverse ? a[n][k] : a[k][n]);
            out[8 * k + c] = sum;
        }
}

int IdctClampRound(double v, int low, int high) {
    // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2. The limits are applied while the
    // value is still a double, so the conversion to int cannot overflow.
    const double r = std::floor(v + 0.5);
    return int(r < low ? low : r > high ? high : r);
}

using IdctValuesFn = void (*)(int16_t* block, int32_t out[64]);

struct IdctIeeeCase {
    std::string Name;
    IdctValuesFn Kernel;
    bool Turned;  // the kernel stores the picture turned
    // Low is the size of the negative bound, not the bound itself: 256 and 255 mean -256 to 255,
    // and Sign -1 mirrors that to -255 to 256.
    int Low, High, Sign;
};

class IdctIeeeTest : public ::testing::TestWithParam<IdctIeeeCase> {};

// Random pixels go through the exact forward transform, and the rounded coefficients then go both
// to the kernel and to the exact inverse. The two results are compared position by position, with
// the errors summed over all blocks.
TEST_P(IdctIeeeTest, MeetsTheAccuracyLimits) {
    const IdctIeeeCase& c = GetParam();
    IdctIeeeRandom random;
    double errorSum[64] = {}, squareSum[64] = {};
    int peak = 0;
    for (int n = 0; n < kIdctIeeeBlocks; ++n) {
        double pixels[64], coefficients[64], reference[64];
        for (double& p : pixels)
            p = c.Sign * random.Next(c.Low, c.High);
        IdctDoubleTransform(pixels, coefficients, false);
        IdctTestBlock block;
        for (int i = 0; i < 64; ++i) {
            // Rounding happens before the reference inverse is computed, so both sides start from
            // the same integers and the rounding of the coefficients does not count as a kernel
            // error.
            coefficients[i] = IdctClampRound(coefficients[i], -2048, 2047);
            block.C[i] = int16_t(coefficients[i]);
        }
        IdctDoubleTransform(coefficients, reference, true);
        int32_t out[64];
        c.Kernel(block.C, out);
        for (int i = 0; i < 64; ++i) {
            // Reference pixel i lies in row i / 8 and column i % 8, and a turned kernel stores it
            // with the two exchanged: i = 10, row 1 column 2, is found at 8 * 2 + 1 = 17.
            const int at = c.Turned ? 8 * (i % 8) + i / 8 : i;
            // These are values before the clip to pixels, so both are limited to the range -256 to
            // 255 instead.
            const int error = std::clamp(out[at], -256, 255) - IdctClampRound(reference[i], -256, 255);
            peak = std::max(peak, std::abs(error));
            // The signed sum lets errors of opposite sign cancel and so shows a bias at this
            // position; the squares cannot cancel and show the spread.
            errorSum[i] += error;
            squareSum[i] += error * error;
        }
    }
    double overallError = 0, overallSquare = 0, worstMean = 0, worstSquare = 0;
    for (int i = 0; i < 64; ++i) {
        overallError += errorSum[i];
        overallSquare += squareSum[i];
        // The worst figures are per position, so a kernel that is poor at one pixel fails even if
        // its overall average is good.
        worstMean = std::max(worstMean, std::abs(errorSum[i]) / kIdctIeeeBlocks);
        worstSquare = std::max(worstSquare, squareSum[i] / kIdctIeeeBlocks);
    }
    // The peak limit is the strictest on a single block: one value off by 2 fails the whole case.
    EXPECT_LE(peak, 1);
    EXPECT_LE(worstSquare, 0.06);
    EXPECT_LE(overallSquare / (64.0 * kIdctIeeeBlocks), 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::abs(overallError) / (64.0 * kIdctIeeeBlocks), 0.0015);
}

// Two kernels, three ranges and two signs make twelve cases. The names spell the sign as a word,
// as in Turned_5_5_Minus, because GoogleTest accepts only letters, digits and underscores in them.
std::vector<IdctIeeeCase> IdctIeeeCases() {
    std::vector<IdctIeeeCase> cases;
    const struct {
        const char* Name;
        IdctValuesFn Kernel;
        bool Turned;
    } kernels[] = {{"Normal", Idct8x8Values, false}, {"Turned", Idct8x8TValues, true}};
    const int ranges[][2] = {{256, 255}, {5, 5}, {300, 300}};
    for (const auto& k : kernels)
        for (const auto& r : ranges)
            for (int sign : {1, -1})
                cases.push_back({std::string(k.Name) + "_" + std::to_string(r[0]) + "_" +
                                     std::to_string(r[1]) + (sign > 0 ? "_Plus" : "_Minus"),
                                 k.Kernel, k.Turned, r[0], r[1], sign});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ieee1180, IdctIeeeTest, ::testing::ValuesIn(IdctIeeeCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(IdctKernelsTest, ZeroInGivesZeroOut) {
    for (IdctValuesFn kernel : {Idct8x8Values, Idct8x8TValues}) {
        IdctTestBlock block;
        // Left unset on purpose of the check: a kernel has to write all 64 values even when its
        // first pass finds nothing to transform.
        int32_t out[64];
        kernel(block.C, out);
        for (int32_t v : out)
            EXPECT_EQ(v, 0);
    }
}

struct IdctKernelCase {
    const char* Name;
    IdctKernelFn Kernel;
};

// IdctKernelDigest matches its own list to this one by index to learn how many pixels to hash, so
// the two orders must change together.
const IdctKernelCase kIdctAllKernels[] = {
    {"Idct8x8", Idct8x8},   {"Idct8x8Narrow", Idct8x8Narrow}, {"Idct8x8T", Idct8x8T},
    {"Idct8x8NarrowT", Idct8x8NarrowT}, {"Idct4x4", Idct4x4}, {"Idct2x2", Idct2x2},
};

// The kernel's address decides, so a kernel of another set has to be looked up through its
// portable counterpart.
int IdctKernelSide(IdctKernelFn kernel) {
    return kernel == Idct4x4 ? 4 : kernel == Idct2x2 ? 2 : 8;
}

// Every kernel gives a DC-only block (c[0] + 4) >> 3 in every pixel, with and without a
// prediction, clipped.
TEST(IdctKernelsTest, DcOnlyBlocksAtEverySize) {
    // A Prediction of -1 means that a null pointer is passed. The shift rounds down, so -12 gives
    // (-12 + 4) >> 3 = -1 and 30 becomes 29, while 2047 gives 256, which is clipped to 255 even
    // without a prediction.
    const struct {
        int Dc, Prediction, Pixel;
    } cases[] = {
        {8, -1, 1}, {8, 100, 101}, {2047, 200, 255}, {-2048, 200, 0}, {-2048, -1, 0},
        {-4, -1, 0}, {-12, 30, 29}, {0, 77, 77}, {2047, -1, 255},
    };
    for (const auto& kc : kIdctAllKernels)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kc.Name) + " dc " + std::to_string(c.Dc));
            IdctTestBlock block;
            block.C[0] = int16_t(c.Dc);
            uint8_t prediction[64];
            std::memset(prediction, c.Prediction < 0 ? 0 : c.Prediction, sizeof prediction);
            // The stride is twice the width of the largest kernel, and no expected pixel equals
            // 0xee, so a write outside the kernel's own square shows up.
            uint8_t dst[8 * 16];
            std::memset(dst, 0xee, sizeof dst);
            kc.Kernel(block.C, dst, 16, c.Prediction < 0 ? nullptr : prediction);
            const int side = IdctKernelSide(kc.Kernel);
            for (int r = 0; r < 8; ++r)
                for (int k = 0; k < 16; ++k)
                    EXPECT_EQ(dst[16 * r + k], r < side && k < side ? c.Pixel : 0xee) << r << "," << k;
        }
}

void IdctRandomSmallBlock(std::mt19937& random, int16_t* c, int rows, int columns) {
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            c[8 * r + k] = r < rows && k < columns ? int16_t(int(random() % 161) - 80) : 0;
    // The DC value is drawn last and replaces the small one from the loop; it spans -512 to 511,
    // the other coefficients -80 to 80.
    c[0] = int16_t(int(random() % 1024) - 512);
}

void IdctRun(IdctKernelFn kernel, const int16_t* coefficients, Pixels out,
             const uint8_t* prediction) {
    // The copy keeps the caller's coefficients intact, so that a second kernel can be run on the
    // same input.
    IdctTestBlock block;
    std::memcpy(block.C, coefficients, 64 * sizeof(int16_t));
    kernel(block.C, out, 8, prediction);
}

void IdctExpectWithinOne(const Pixels a, const Pixels b, bool transposeB) {
    for (int i = 0; i < 64; ++i) {
        // A failed assertion here leaves only this helper; the calling loop goes on with the next
        // block.
        const int j = transposeB ? 8 * (i % 8) + i / 8 : i;
        ASSERT_LE(std::abs(a[i] - b[j]), 1) << "pixel " << i;
    }
}

// Mid-grey predictions keep the clip from hiding differences.
TEST(IdctKernelsTest, NarrowKernelsMatchTheFullOnesWithinOne) {
    std::mt19937 random(11);
    uint8_t grey[64];
    std::memset(grey, 128, sizeof grey);
    for (int n = 0; n < kIdctRandomBlocks; ++n) {
        int16_t c[64];
        Pixels full, narrow;
        // The narrow kernel reads columns 0 to 3 only, so the other columns must be zero for the
        // full kernel to be a fair reference.
        IdctRandomSmallBlock(random, c, 8, 4);
        IdctRun(Idct8x8, c, full, grey);
        IdctRun(Idct8x8Narrow, c, narrow, grey);
        IdctExpectWithinOne(full, narrow, false);
        // For the turned kernels the block's rows take that part, so here rows 4 to 7 are zero.
        // Both results are turned alike and need no transposing.
        IdctRandomSmallBlock(random, c, 4, 8);
        IdctRun(Idct8x8T, c, full, grey);
        IdctRun(Idct8x8NarrowT, c, narrow, grey);
        IdctExpectWithinOne(full, narrow, false);
    }
}

TEST(IdctKernelsTest, TurnedKernelsStoreTheTransposeWithinOne) {
    std::mt19937 random(12);
    uint8_t grey[64];
    std::memset(grey, 128, sizeof grey);
    for (int n = 0; n < kIdctRandomBlocks; ++n) {
        int16_t c[64];
        Pixels normal, turned;
        IdctRandomSmallBlock(random, c, 8, 8);
        IdctRun(Idct8x8, c, normal, grey);
        IdctRun(Idct8x8T, c, turned, grey);
        IdctExpectWithinOne(normal, turned, true);
        // The plain narrow kernel ignores columns 4 to 7 and the turned one rows 4 to 7, so only
        // the low 4x4 corner is seen by both.
        IdctRandomSmallBlock(random, c, 4, 4);
        IdctRun(Idct8x8Narrow, c, normal, grey);
        IdctRun(Idct8x8NarrowT, c, turned, grey);
        IdctExpectWithinOne(normal, turned, true);
    }
}

// The 4x4 kernel is the four-point inverse DCT of the low corner, scaled like the 8x8 one.
TEST(IdctKernelsTest, Idct4x4FollowsTheFourPointTransform) {
    std::mt19937 random(13);
    uint8_t grey[64];
    std::memset(grey, 128, sizeof grey);
    for (int n = 0; n < kIdctRandomBlocks; ++n) {
        int16_t c[64];
        IdctRandomSmallBlock(random, c, 4, 4);
        Pixels out;
        IdctRun(Idct4x4, c, out, grey);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                double sum = 0;
                for (int v = 0; v < 4; ++v)
                    for (int u = 0; u < 4; ++u)
                        sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * c[8 * v + u] *
                               std::cos((2 * x + 1) * u * M_PI / 8) *
                               std::cos((2 * y + 1) * v * M_PI / 8);
                // Dividing by 4 gives the scale of the 8x8 kernels: a DC of 80 sums to 40, which
                // makes 10 and, with the grey added, 138. The outer clamp comes after the
                // prediction, as in the kernel.
                const int want = std::clamp(IdctClampRound(sum / 4, -1000, 1000) + 128, 0, 255);
                ASSERT_LE(std::abs(out[8 * y + x] - want), 1) << "block " << n << " pixel " << y << "," << x;
            }
    }
}

TEST(IdctKernelsTest, Idct2x2TakesTheLowCorner) {
    // A, B, C and D go to coefficients 0, 1, 8 and 9. For the horizontal ramp, (80 + 16 + 4) >> 3
    // = 12 and (80 - 16 + 4) >> 3 = 8.
    const struct {
        int A, B, C, D;
        uint8_t Pixels[4];
    } cases[] = {
        {0, 0, 0, 40, {5, 0, 0, 5}},           // c[9] alone: (c + 4) >> 3 and (4 - c) >> 3
        {0, 0, 0, -40, {0, 5, 5, 0}},
        {80, 16, 0, 0, {12, 8, 12, 8}},         // a horizontal ramp
        {80, 0, 16, 0, {12, 12, 8, 8}},         // a vertical one
    };
    for (const auto& c : cases) {
        IdctTestBlock block;
        block.C[0] = int16_t(c.A);
        block.C[1] = int16_t(c.B);
        block.C[8] = int16_t(c.C);
        block.C[9] = int16_t(c.D);
        // A stride of 5 puts the second row at bytes 5 and 6, so a kernel that assumed packed rows
        // would fail.
        uint8_t dst[2 * 5] = {};
        Idct2x2(block.C, dst, 5, nullptr);
        const uint8_t got[4] = {dst[0], dst[1], dst[5], dst[6]};
        EXPECT_EQ(0, std::memcmp(got, c.Pixels, 4)) << c.A << " " << c.B << " " << c.C << " " << c.D;
    }
    // With a prediction, its bytes 0, 1, 8 and 9 are added.
    IdctTestBlock block;
    block.C[9] = 40;
    uint8_t prediction[16];
    for (int i = 0; i < 16; ++i)
        prediction[i] = uint8_t(10 * i);
    uint8_t dst[4];
    Idct2x2(block.C, dst, 2, prediction);
    // The prediction bytes used are 0, 10, 80 and 90, and the coefficient adds 5, -5, -5 and 5 to
    // them.
    const uint8_t want[4] = {5, 5, 75, 95};
    EXPECT_EQ(0, std::memcmp(dst, want, 4));
}

// The word-wise DC additions against clip(prediction + dc), over the whole dc range.
TEST(IdctKernelsTest, AddDcClipsEveryByte) {
    std::mt19937 random(14);
    for (int n = 0; n < kIdctRandomBlocks; ++n) {
        const int dc = n < 600 ? n - 300 : int(random() % 4097) - 2048;
        uint8_t prediction[64];
        // About a third of the bytes are 0 or 255, where the addition saturates at once; mixed
        // with random neighbours they would reveal a carry that leaks from one byte of a word into
        // the next.
        for (uint8_t& p : prediction)
            p = random() % 3 ? uint8_t(random()) : random() % 2 ? 255 : 0;
        uint8_t dst[8 * 12], small[4 * 6];
        std::memset(dst, 0xee, sizeof dst);
        std::memset(small, 0xee, sizeof small);
        IdctAddDc(dc, dst, 12, prediction);
        IdctAddDc4x4(dc, small, 6, prediction);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 12; ++k) {
                // The remainder keeps the index inside the prediction for the guard columns 8 to
                // 11, where the computed value is not used.
                const int want = std::clamp(prediction[8 * r + k % 8] + dc, 0, 255);
                ASSERT_EQ(dst[12 * r + k], k < 8 ? want : 0xee) << "dc " << dc << " at " << r << "," << k;
                if (r < 4 && k < 6) {
                    // The small kernel reads the same prediction with the same row step of 8, so
                    // its 4x4 square expects the same values as the large one's corner.
                    ASSERT_EQ(small[6 * r + k], k < 4 ? want : 0xee) << "dc " << dc << " at " << r << "," << k;
                }
            }
    }
}

TEST(IdctKernelsTest, KernelChoice) {
    const IdctKernels* set = IdctKernelsPortable();
    // The block stays all zero until coefficient 32 is set further down, so up to there the
    // answers that take it depend on the count and the scan.
    IdctTestBlock block;
    // Only the first-listed coefficients lie where the narrow kernels do not look.
    EXPECT_EQ(IdctIntraKernel(set, 14, IDCT_SCAN_ZIGZAG), Idct8x8Narrow);
    EXPECT_EQ(IdctIntraKernel(set, 14, IDCT_SCAN_ALTERNATE_VERTICAL), Idct8x8Narrow);
    // In zigzag order the 15th coefficient is at position 4, the first one in column 4, so 14 is
    // the largest count that surely stays within the narrow kernel's columns.
    EXPECT_EQ(IdctIntraKernel(set, 15, IDCT_SCAN_ZIGZAG), Idct8x8);
    EXPECT_EQ(IdctIntraKernel(set, 3, IDCT_SCAN_ALTERNATE_HORIZONTAL), Idct8x8);
    // For the turned kernel the rows matter: the 11th zigzag coefficient is at position 32, the
    // first in row 4, so 10 is surely enough.
    EXPECT_EQ(IdctIntraKernelT(set, block.C, 10, IDCT_SCAN_ZIGZAG), Idct8x8NarrowT);
    EXPECT_EQ(IdctIntraKernelT(set, block.C, 19, IDCT_SCAN_ALTERNATE_HORIZONTAL), Idct8x8NarrowT);
    EXPECT_EQ(IdctIntraKernelT(set, block.C, 3, IDCT_SCAN_ALTERNATE_VERTICAL), Idct8x8T);
    EXPECT_EQ(IdctIntraKernelT(set, block.C, 20, IDCT_SCAN_ZIGZAG), Idct8x8T);
    EXPECT_EQ(IdctInterKernel(set, block.C, 25), Idct8x8Narrow);
    EXPECT_EQ(IdctInterKernel(set, block.C, 26), Idct8x8);
    // This choice is given no block and has only the count to go by, so 20 already takes the full
    // kernel, where the zero block above still allowed the narrow one at 25.
    EXPECT_EQ(IdctInterKernelB(set, 20), Idct8x8);
    EXPECT_EQ(IdctInterKernelB(set, 14), Idct8x8Narrow);
    EXPECT_EQ(IdctInterKernelT(set, block.C, 19), Idct8x8NarrowT);
    // These positions are columns 4 and 5 of the first two rows. A value there forces the full
    // kernel at a count of 20, while at 14 the count alone decides.
    for (int at : {4, 5, 12, 13}) {
        IdctTestBlock b;
        b.C[at] = 10;
        EXPECT_EQ(IdctInterKernel(set, b.C, 20), Idct8x8) << at;
        EXPECT_EQ(IdctInterKernel(set, b.C, 14), Idct8x8Narrow) << at;
    }
    // Position 32 is row 4, column 0, which the narrow turned kernel does not read. It counts from
    // 11 coefficients on and is not considered at 10.
    block.C[32] = 10;
    EXPECT_EQ(IdctInterKernelT(set, block.C, 11), Idct8x8T);
    EXPECT_EQ(IdctInterKernelT(set, block.C, 10), Idct8x8NarrowT);
    EXPECT_EQ(IdctIntraKernelT(set, block.C, 11, IDCT_SCAN_ZIGZAG), Idct8x8T);
}

// Every kernel's exact pixels, pinned by a digest taken once: on blocks of the decoders' range
// with a mid-grey prediction, where every last-bit difference shows, and on arbitrary 16-bit
// coefficients, which wrap inside the kernels (the sanitizer build checks that nothing
// overflows). The armel build must give the same digests.
// So do the kernels of every set the build has.
uint32_t IdctKernelDigest(const IdctKernels* set, bool hostile) {
    // Seeded anew in each call, so every set of kernels gets the same blocks and predictions.
    std::mt19937 random(hostile ? 15 : 16);
    uint8_t grey[64];
    std::memset(grey, 128, sizeof grey);
    // Each byte is xored in before a multiplication modulo 2^32, so the digest depends on the
    // order of the pixels. Changing the block count, the kernel order or any random draw changes
    // the pinned values too.
    uint32_t digest = 2166136261u;
    // In the order of kIdctAllKernels.
    const IdctKernelFn kernels[] = {set->Full, set->Narrow, set->FullT, set->NarrowT, set->Half, set->Quarter};
    // In the ordinary run n also sets the density: when n % 8 is 0 every coefficient is drawn,
    // when it is 7 only about one in eight.
    for (int n = 0; n < 200; ++n)
        for (size_t i = 0; i < std::size(kernels); ++i) {
            IdctTestBlock block;
            uint8_t prediction[64], dst[64];
            if (hostile) {
                // A quarter of the coefficients are the extremes 32767 or -32768, the rest
                // arbitrary 16-bit values.
                for (int i = 0; i < 64; ++i)
                    block.C[i] = int16_t(random() % 4 ? random() : random() % 2 ? 0x7fff : 0x8000);
                for (uint8_t& p : prediction)
                    p = uint8_t(random());
            } else {
                // Sparse blocks, so that every shortcut of the first pass is taken too.
                for (int i = 0; i < 64; ++i)
                    block.C[i] = random() % (1 + n % 8) ? 0 : int16_t(int(random() % 512) - 256);
                std::memcpy(prediction, grey, sizeof grey);
            }
            // Odd hostile blocks run without a prediction, so both store paths are covered.
            kernels[i](block.C, dst, 8, hostile && n % 2 ? nullptr : prediction);
            // Only the square the kernel writes is hashed, since the rest of dst is never set.
            const int side = IdctKernelSide(kIdctAllKernels[i].Kernel);
            for (int r = 0; r < side; ++r)
                for (int k = 0; k < side; ++k)
                    digest = (digest ^ dst[8 * r + k]) * 16777619u;
        }
    return digest;
}

TEST(IdctKernelsTest, PixelsAreTheSameOnEveryBuild) {
    std::vector<const IdctKernels*> sets = {IdctKernelsPortable()};
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor and needs no check; AVX2 is asked for at run time,
    // since its code would stop a processor that lacks it.
    sets.push_back(IdctKernelsX86Sse2());
    if (IdctX86HasAvx2())
        sets.push_back(IdctKernelsX86Avx2());
#endif
    for (size_t i = 0; i < sets.size(); ++i) {
        // All sets are held to the same two constants, so a change to the arithmetic of one set
        // must be made in every set, and the constants taken again.
        EXPECT_EQ(IdctKernelDigest(sets[i], false), 820656274u) << "set " << i;
        EXPECT_EQ(IdctKernelDigest(sets[i], true), 3217909169u) << "set " << i;
    }
}

}  // namespace
