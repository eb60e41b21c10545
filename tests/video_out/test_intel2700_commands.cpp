// 270I's command stream: the words and lists of each block operation in each orientation
// variant, read from the chip model's log; and pictures reconstructed by the model from the
// stream of every variant against the software transform's picture, turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "host/device/models/pvr_model.h"
#include "tests/video_out/intel2700_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video_out/intel2700.h"

namespace {

// Directions that select variants 0 to 3.
constexpr uint32_t kVariantDirection[4] = {0, DIR_SWAPXY | DIR_MIRRORY, DIR_MIRRORY | DIR_MIRRORX,
                                           DIR_SWAPXY};

// The fixture holds a bare node that talks to the chip model. A test calls Use() to pick a variant
// and clear the log, Process() to place a macroblock, then the block operations, and compares the
// words that the model logged.
class Intel2700Commands : public ::testing::Test {
protected:
    void SetUp() override {
        profile = Intel2700TestProfile();
        // The address of a member is passed, so the profile outlives the test body, and TearDown()
        // passes null before the member is destroyed.
        host::DeviceProfileSetForTest(&profile);
        host::PvrModelReset();
        Intel2700InstallChipTransform();
        ASSERT_TRUE(bare.Bind());
        g = bare.G();
    }
    void TearDown() override {
        host::PvrModelReset();
        host::DeviceProfileSetForTest(nullptr);
    }
    // Variant v on a picture of width x height, the model's log cleared.
    void Use(int v, int width, int height, bool bidirectional = false) {
        // The size is rounded up to whole macroblocks and the last one's origin is kept: 320 gives
        // 304. A size of 0 would give -16, which the lower bound turns into 0. Turned variants
        // count positions back from these values, so they are set before Process().
        g->LastMbX = std::max(((width + 15) & ~15) - 16, 0);
        g->LastMbY = std::max(((height + 15) & ~15) - 16, 0);
        g->DecodeFx.Direction = kVariantDirection[v];
        // The selection gets no direction of its own, so DecodeFx.Direction has to be written
        // first. The log is cleared last, to keep the set-up out of the comparisons.
        Intel2700SelectBlockOps(g, bidirectional);
        host::PvrModelClearCalls();
    }
    IdctNode* Idct() { return &g->Idct; }
    host::DeviceProfile profile;
    Intel2700Bare bare;
    Intel2700Node* g = nullptr;
};

// The eight cases are all combinations of the three direction bits. DIR_MIRRORX never changes the
// result: DIR_SWAPXY gives 3 with or without it, and DIR_MIRRORY gives 2 both ways.
TEST(Intel2700Variant, ChosenBySwapAndVerticalMirrorOnly) {
    const struct {
        uint32_t Direction;
        int Variant;
    } cases[] = {{0, 0}, {DIR_MIRRORX, 0}, {DIR_SWAPXY | DIR_MIRRORY, 1},
                 {DIR_SWAPXY | DIR_MIRRORY | DIR_MIRRORX, 1}, {DIR_MIRRORY, 2},
                 {DIR_MIRRORY | DIR_MIRRORX, 2}, {DIR_SWAPXY, 3}, {DIR_SWAPXY | DIR_MIRRORX, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(Intel2700Variant(c.Direction), c.Variant) << c.Direction;
}

TEST_F(Intel2700Commands, MacroblockDestinationsAndCopyWordsOfVariantZero) {
    Use(0, 320, 240);
    // Macroblock (3, 5) starts at pixel (48, 80). A destination word holds x in the low bits and y
    // shifted by 11: 80 << 11 is 0x28000 and 48 is 0x30, hence 0x1D028030. Chroma sits at half of
    // that, (24, 40), which gives 0x14000 and 0x18.
    Idct()->Process(Idct(), 3, 5);
    EXPECT_EQ(g->LumaDestWord, 0x1D028030u);
    EXPECT_EQ(g->CbDestWord, 0x1A814018u);
    // Cb and Cr share one destination word; the block header, 0x15 or 0x16 in the stream below,
    // tells the planes apart.
    EXPECT_EQ(g->CrDestWord, 0x1A814018u);
    Idct()->Copy(Idct(), 3, 5, 0);
    // Four words for each plane: block header, quadrant header, source, destination. Source
    // coordinates are in half pixels with y shifted by 14, so luma (48, 80) becomes 96 = 0x60 and
    // 160 << 14 = 0x280000.
    const std::vector<uint32_t> forward = {
        0x28, 0x08000000, 0xC0280060, 0x1D028030, 0x15, 0x08000000, 0xC0140030, 0x1A814018,
        0x16, 0x08000000, 0xC0140030, 0x1A814018};
    EXPECT_EQ(Intel2700TestStream(), forward);
    host::PvrModelClearCalls();
    // With 1 as the last argument the copy reads the backward reference, which sets bit 28 of the
    // source word and leaves the coordinates alone.
    Idct()->Copy(Idct(), 3, 5, 1);
    const std::vector<uint32_t> stream = Intel2700TestStream();
    ASSERT_EQ(stream.size(), forward.size());
    EXPECT_EQ(stream[2], 0xD0280060u);
    EXPECT_EQ(stream[6], 0xD0140030u);
}

TEST_F(Intel2700Commands, PredictionWordsOfVariantZero) {
    Use(0, 320, 240);
    Idct()->Process(Idct(), 3, 5);
    // In half pixels the luma source is (96 + 2, 160 + 4) = (0x62, 0xA4), and 0xA4 << 14 is
    // 0x290000. The chroma source is (48 + 1, 80 + 2), which makes 0xC0148031.
    IdctVector vectors[6] = {{2, 4}, {2, 4}, {2, 4}, {2, 4}, {1, 2}, {1, 2}};
    Idct()->MComp16x16(Idct(), vectors, nullptr);
    // The prediction stops before the destination word, since the residuals of the blocks come in
    // between. The chroma sources are stored in ChromaSrcWords and go out when blocks 4 and 5
    // come.
    EXPECT_EQ(Intel2700TestStream(), (std::vector<uint32_t>{0x28, 0x08000000, 0xC0290062}));
    EXPECT_EQ(g->ChromaSrcWords[0], 0xC0148031u);
    EXPECT_EQ(g->ChromaSrcWords[1], 0xC0148031u);
    host::PvrModelClearCalls();
    // The rounding bits are merged into the block header: 0x28 | 0x40 is 0x68.
    g->RoundingBits = 0x40;
    Idct()->MComp16x16(Idct(), vectors, nullptr);
    EXPECT_EQ(Intel2700TestStream().front(), 0x68u);
}

TEST_F(Intel2700Commands, QuadrantOrderAndBlockPlacementOfEachVariant) {
    // Block b's vector is (b, 0): the quadrant headers tell where each block went.
    IdctVector vectors[6] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}, {0, 0}};
    // In a quadrant header 0x40 selects the right half and 0x10 the lower half; the loop below
    // turns these bits back into offsets of 8 pixels.
    const uint32_t tl = 0x08000000, tr = 0x08000040, bl = 0x08000010, br = 0x08000050;
    const struct {
        int Variant;
        std::vector<uint32_t> Headers;
        std::vector<int> Blocks;  // the block whose vector each quadrant carries, in order
    } cases[] = {
        {0, {tl, tr, bl, br}, {0, 1, 2, 3}},
        {1, {tl, bl, tr, br}, {1, 0, 3, 2}},
        {2, {tl, tr, bl, br}, {3, 2, 1, 0}},
        {3, {tl, bl, tr, br}, {2, 3, 0, 1}},
    };
    for (const auto& c : cases) {
        Use(c.Variant, 64, 64);
        Idct()->Process(Idct(), 0, 0);
        Idct()->MComp8x8(Idct(), vectors, nullptr);
        const std::vector<uint32_t> stream = Intel2700TestStream();
        ASSERT_EQ(stream.size(), 9u) << c.Variant;
        EXPECT_EQ(stream[0], 0x14u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(stream[1 + 2 * i], c.Headers[i]) << c.Variant << " quadrant " << i;
            const uint32_t source = stream[2 + 2 * i];
            const int qx = (c.Headers[i] & 0x40) ? 8 : 0;
            const int qy = (c.Headers[i] & 0x10) ? 8 : 0;
            // The turned vector (b, 0) of the block in the quadrant, from the origin.
            const int b = c.Blocks[i];
            // Vectors turn with the picture: (b, 0) becomes (0, -b), (-b, 0) and (0, b) in
            // variants 1 to 3.
            const int turnedX[4] = {b, 0, -b, 0};
            const int turnedY[4] = {0, -b, 0, b};
            const int x = g->MbX + qx;
            const int y = g->MbY + qy;
            // In variant 1 the first quadrant carries block 1 and the macroblock starts at y 48,
            // so the source y is 2 * 48 - 1 = 95.
            EXPECT_EQ(source, 0xC0000000u | (uint32_t(2 * y + turnedY[c.Variant]) & 0x3FFF) << 14 |
                                  (uint32_t(2 * x + turnedX[c.Variant]) & 0x3FFF))
                << c.Variant << " quadrant " << i;
        }
    }
}

TEST_F(Intel2700Commands, TurnedOriginAndCoefficientOfVariantOne) {
    Use(1, 320, 240);
    ASSERT_EQ(g->LastMbX, 304);
    Idct()->Process(Idct(), 3, 5);
    // Variant 1 makes x from the macroblock's row, and y from its column counted back from the
    // last one: 5 * 16 = 80 and 304 - 3 * 16 = 256.
    EXPECT_EQ(g->MbX, 80);
    EXPECT_EQ(g->MbY, 256);
    EXPECT_EQ(g->LumaDestWord, 0x1D080050u);
    int16_t block[128] = {};
    // Position 1 is row 0, column 1. The turn transposes it to position 8, stored doubled as 0x10,
    // and flips the sign because the column is odd, so -5 arrives as 5. The low bit marks the last
    // entry.
    block[1] = -5;
    Idct()->Intra8x8(Idct(), block, 2, nullptr);
    const std::vector<uint32_t> stream = Intel2700TestStream();
    // Block 0 lands bottom left in variant 1.
    EXPECT_EQ(stream, (std::vector<uint32_t>{0x28, 0x10000022, INTEL2700_TEST_LIST,
                                             0x00050000u | 0x10 | 1}));
}

// A quarter turn swaps row and column, so 8 * 1 + 2 = 10 becomes 8 * 2 + 1 = 17. Mirroring an axis
// negates the odd frequencies along it: variant 1 goes by the column (2, kept), variant 3 by the
// row (1, negated) and variant 2 by their sum (3, negated).
TEST_F(Intel2700Commands, CoefficientTransformOfEachVariant) {
    // Raster position p = 8r + c with r = 1, c = 2 (r + c odd) and value 7.
    const struct {
        int Variant;
        uint32_t Field;
        int Value;
    } cases[] = {{0, 2 * 10, 7}, {1, 2 * 17, 7}, {2, 2 * 10, -7}, {3, 2 * 17, -7}};
    const uint8_t* scan = nullptr;
    for (const auto& c : cases) {
        int16_t block[128] = {};
        block[10] = 7;
        const int n = Intel2700BuildList(g, block, 64, scan, c.Variant);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(g->CoefList[0] & 0xFFFF, c.Field | 1) << c.Variant;
        EXPECT_EQ(int16_t(g->CoefList[0] >> 16), c.Value) << c.Variant;
    }
    int16_t empty[128] = {};
    empty[40] = 9;  // beyond the first three zigzag positions
    // Count 3 ends the scan before position 40, so no coefficient is found. The list still gets
    // one entry, position 0 with value 0 and the end mark, which reads 1.
    EXPECT_EQ(Intel2700BuildList(g, empty, 3, scan, 0), 1);
    EXPECT_EQ(g->CoefList[0], 1u);
    // Entries follow the scan given, the last one marked.
    static const uint8_t horizontal[64] = {0, 1, 2, 3, 8, 9, 16, 17};
    // Count 5 covers the scan entries 0, 1, 2, 3 and 8. Position 3 with value 4 gives 0x0004 above
    // 2 * 3 = 6; position 8 with -1 gives 0xFFFF above 16, plus 1 for the end.
    int16_t two[128] = {};
    two[3] = 4;
    two[8] = -1;
    ASSERT_EQ(Intel2700BuildList(g, two, 5, horizontal, 0), 2);
    EXPECT_EQ(g->CoefList[0], 0x00040006u);
    EXPECT_EQ(g->CoefList[1], 0xFFFF0011u);
}

TEST_F(Intel2700Commands, BidirectionalChromaWithoutCoefficientsWritesOnlyItsWords) {
    Use(0, 64, 64, true);
    Idct()->Process(Idct(), 1, 1);
    // The macroblock's chroma starts at (8, 8), which is 16 in half pixels, so the vector (2, -2)
    // leads to (18, 14).
    IdctVector backward[6] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, -2}, {2, -2}};
    Idct()->MComp16x16(Idct(), nullptr, backward);
    int16_t block[128] = {};
    // Blocks are told apart by the order of the calls, so four empty luma blocks have to pass
    // before the next call means Cb.
    for (int b = 0; b < 4; ++b)
        Idct()->Inter8x8(Idct(), block, 0);
    host::PvrModelClearCalls();
    Idct()->Inter8x8(Idct(), block, 0);
    // Backward alone: the forward word is zero and left out.
    EXPECT_EQ(Intel2700TestStream(),
              (std::vector<uint32_t>{0x15, 0x08000000, 0xD0000000u | (16 - 2) << 14 | (16 + 2),
                                     g->CbDestWord}));
}

TEST_F(Intel2700Commands, SourceCoordinatesWrapToFourteenBits) {
    Use(0, 64, 64);
    Idct()->Process(Idct(), 0, 0);
    // At the picture's origin the sums are negative. Cut to 14 bits, -3 is 0x3FFD and -5 is
    // 0x3FFB; without the cut the sign bits of x would run into the y field.
    IdctVector vectors[6] = {{-3, -5}, {0, 0}, {0, 0}, {0, 0}, {-1, -1}, {-1, -1}};
    Idct()->MComp16x16(Idct(), vectors, nullptr);
    EXPECT_EQ(Intel2700TestStream().back(), 0xC0000000u | (0x4000u - 5) << 14 | (0x4000u - 3));
}

TEST_F(Intel2700Commands, PlanarFourTwoTwoIntraSet) {
    // Mode422 is set before Use(), since the selection made there picks this set. Copy and
    // Inter8x8 are null in it, so it can serve intra blocks alone.
    g->Mode422 = 1;
    Use(0, 64, 32);
    EXPECT_EQ(Idct()->Copy, nullptr);
    EXPECT_EQ(Idct()->Inter8x8, nullptr);
    Idct()->Process(Idct(), 2, 3);
    EXPECT_EQ(g->LumaDestWord, 0x1B000000u | 24 << 11 | 32);
    EXPECT_EQ(g->CbDestWord, 0x18800000u | 12 << 11 | 16);
    int16_t block[128] = {};
    block[0] = 16;
    // Two luma blocks come before Cb in this layout, against four in 4:2:0.
    Idct()->Intra8x8(Idct(), block, 1, nullptr);
    Idct()->Intra8x8(Idct(), block, 1, nullptr);
    host::PvrModelClearCalls();
    int16_t chroma[128] = {};
    // Eight chroma lines shrink to four in the frame. Row 1 moves to row 2, position 16 + 2 = 18,
    // which is stored doubled as 36. Row 5 would move to row 10, outside the block.
    chroma[8 * 1 + 2] = 3;   // row 1: sent at raster row 2
    chroma[8 * 5 + 0] = 9;   // row 5: left out
    Idct()->Intra8x8(Idct(), chroma, 64, nullptr);
    EXPECT_EQ(Intel2700TestStream(),
              (std::vector<uint32_t>{1, 0x10000002, INTEL2700_TEST_LIST,
                                     0x00030000u | 2 * (16 * 1 + 2) | 1, g->CbDestWord}));
}

// --- Pictures from the stream ---

// A software picture (Y, then Cb, Cr at half size) as the decoder would make it, unturned.
struct SoftPicture {
    int W, H;
    std::vector<uint8_t> Plane[3];
    SoftPicture(int w, int h) : W(w), H(h) {
        // Luma 0 and chroma 128 make black. The chroma size w * h / 4 relies on even dimensions.
        Plane[0].assign(size_t(w * h), 0);
        Plane[1].assign(size_t(w * h / 4), 128);
        Plane[2].assign(size_t(w * h / 4), 128);
    }
    int Width(int p) const { return p ? W / 2 : W; }
    int Height(int p) const { return p ? H / 2 : H; }
    // Reads outside the picture repeat its edge pixel, which predictions near the border rely on:
    // x = -3 reads column 0.
    uint8_t At(int p, int x, int y) const {
        x = std::clamp(x, 0, Width(p) - 1);
        y = std::clamp(y, 0, Height(p) - 1);
        return Plane[p][size_t(y * Width(p) + x)];
    }
    uint8_t* Block(int p, int x, int y) { return &Plane[p][size_t(y * Width(p) + x)]; }
};

// hx and hy are absolute positions in half pixels. The low bit asks for the mean with the next
// sample, and the shift rounds down for negative values too: -3 gives pixel -2 plus a half.
void SoftPredict(const SoftPicture& ref, int p, int hx, int hy, bool rounding, uint8_t* out) {
    // With rounding set the bias drops by one and ties go down: the mean of 1 and 2 is (3 + 1) >>
    // 1 = 2 without it and (3 + 0) >> 1 = 1 with it.
    const int r = rounding ? 1 : 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int x0 = (hx >> 1) + x, y0 = (hy >> 1) + y;
            const int a = ref.At(p, x0, y0), b = ref.At(p, x0 + 1, y0);
            const int c = ref.At(p, x0, y0 + 1), d = ref.At(p, x0 + 1, y0 + 1);
            int v = a;
            if ((hx & 1) && (hy & 1))
                v = (a + b + c + d + 2 - r) >> 2;
            else if (hx & 1)
                v = (a + b + 1 - r) >> 1;
            else if (hy & 1)
                v = (a + c + 1 - r) >> 1;
            out[8 * y + x] = uint8_t(v);
        }
}

// Where pixel (x, y) of a w x h plane lands in the frame written by variant v.
void Turn(int v, int w, int h, int x, int y, int* tx, int* ty) {
    // Variants 1 and 3 swap the axes, so the target is h wide and w high. On a 48 x 32 plane,
    // pixel (0, 0) goes to (0, 47) in variant 1, (47, 31) in variant 2 and (31, 0) in variant 3.
    switch (v) {
    case 0: *tx = x; *ty = y; break;
    case 1: *tx = y; *ty = w - 1 - x; break;
    case 2: *tx = w - 1 - x; *ty = h - 1 - y; break;
    default: *tx = h - 1 - y; *ty = x; break;
    }
}

// Writes a software picture turned by the variant into a chip frame.
void WriteTurned(uint32_t handle, int v, const SoftPicture& pic) {
    uint8_t* base = nullptr;
    uint32_t pitch = 0;
    ASSERT_EQ(host::M24VA_FrameBeginAccess(handle, &base, &pitch, 1), 0);
    const int frameHeight = (v & 1) ? pic.W : pic.H;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < pic.Height(p); ++y)
            for (int x = 0; x < pic.Width(p); ++x) {
                int tx = 0, ty = 0;
                Turn(v, pic.Width(p), pic.Height(p), x, y, &tx, &ty);
                // Chroma follows the luma rows at the same pitch, with Cb in the left half of a
                // row and Cr in the right half. The offset counts the frame's rows, which are as
                // many as the picture is wide in variants 1 and 3.
                uint8_t* plane = base + (p ? size_t(pitch) * size_t(frameHeight) : 0) +
                                 (p == 2 ? pitch / 2 : 0);
                plane[size_t(ty) * pitch + size_t(tx)] = pic.Plane[p][size_t(y * pic.Width(p) + x)];
            }
    host::M24VA_FrameEndAccess(handle);
}

// The largest difference between a chip frame and the software picture turned.
int FrameDifference(uint32_t handle, int v, const SoftPicture& pic) {
    host::PvrFlippedFrame frame;
    EXPECT_TRUE(host::PvrModelReadFrame(handle, &frame));
    int worst = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < pic.Height(p); ++y)
            for (int x = 0; x < pic.Width(p); ++x) {
                int tx = 0, ty = 0;
                Turn(v, pic.Width(p), pic.Height(p), x, y, &tx, &ty);
                const uint8_t* plane = frame.Data.data() +
                                       (p ? size_t(frame.Pitch) * size_t(frame.Height) : 0) +
                                       (p == 2 ? frame.Pitch / 2 : 0);
                const int got = plane[size_t(ty) * size_t(frame.Pitch) + size_t(tx)];
                worst = std::max(worst, std::abs(got - pic.Plane[p][size_t(y * pic.Width(p) + x)]));
            }
    return worst;
}

void RandomBlock(std::mt19937& rng, int16_t* block, int count, int range) {
    std::fill(block, block + 128, int16_t(0));
    std::uniform_int_distribution<int> value(-range, range);
    static const uint8_t zigzag[8] = {0, 1, 8, 16, 9, 2, 3, 10};
    for (int i = 0; i < count && i < 8; ++i)
        block[zigzag[i]] = int16_t(value(rng));
    // With a range of 300 the first coefficient lies between 300 and 900, so an intra block, which
    // has no prediction to add to, starts from a positive level.
    block[0] = int16_t(block[0] + (range > 100 ? 600 : 0));
}

// The software decoder's block: transform of the coefficients over the prediction (or none).
void SoftBlock(SoftPicture& pic, int p, int x, int y, const int16_t* coefs, const uint8_t* prediction) {
    // The caller hands the same coefficients to the chip operation afterwards, so the transform
    // works on a copy.
    int16_t copy[128];
    std::copy(coefs, coefs + 128, copy);
    Idct8x8(copy, pic.Block(p, x, y), pic.Width(p), prediction);
}

// Each variant makes an intra, a forward predicted and a bidirectional picture. After the first
// two are checked, the chip frame is overwritten with the software picture, so a rounding step in
// one doesn't add up in the next.
TEST_F(Intel2700Commands, PicturesOfEveryVariantMatchTheSoftwareTransformTurned) {
    constexpr int W = 48, H = 32;
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        std::mt19937 rng(1234 + v);
        host::PvrModelReset();
        ASSERT_EQ(host::M24VA_Initialise(0), 0);
        // A quarter turn makes the 48 x 32 picture 32 wide and 48 high. The chip's call takes the
        // height first.
        const int fw = (v & 1) ? H : W, fh = (v & 1) ? W : H;
        ASSERT_EQ(host::M24VA_FrameDimensions(uint32_t(fh), uint32_t(fw)), 0);
        uint32_t frames[3] = {};
        for (uint32_t& handle : frames)
            ASSERT_EQ(host::M24VA_FrameAllocate(&handle, 1), 0);
        SoftPicture intra(W, H), predicted(W, H), bi(W, H);

        // An intra picture, every block coded.
        ASSERT_EQ(host::M24VA_BeginFrame(frames[0], 1), 0);
        Use(v, W, H);
        for (int my = 0; my < H / 16; ++my)
            for (int mx = 0; mx < W / 16; ++mx) {
                Idct()->Process(Idct(), mx, my);
                for (int b = 0; b < 6; ++b) {
                    int16_t block[128];
                    RandomBlock(rng, block, 8, 300);
                    // Blocks 4 and 5 map to planes 1 and 2. For luma, bit 0 of b selects the right
                    // half and b >> 1 the lower half: block 3 of macroblock (2, 1) is at (40, 24).
                    const int p = b < 4 ? 0 : b - 3;
                    const int x = p ? 8 * mx : 16 * mx + 8 * (b & 1);
                    const int y = p ? 8 * my : 16 * my + 8 * (b >> 1);
                    SoftBlock(intra, p, x, y, block, nullptr);
                    Idct()->Intra8x8(Idct(), block, 8, nullptr);
                }
            }
        host::M24VA_EndFrame(1);
        EXPECT_LE(FrameDifference(frames[0], v, intra), 1);
        // The reference from here on is exactly the software picture.
        WriteTurned(frames[0], v, intra);

        // A predicted picture: 16x16 and 8x8 vectors, a copy, residuals on some blocks.
        ASSERT_EQ(host::M24VA_BeginFrame(frames[1], 1), 0);
        ASSERT_EQ(host::M24VA_SetReferenceFrameAddress(1, frames[0]), 0);
        // The chip's rounding bits and the flag passed to SoftPredict() have to agree: 0x40 goes
        // with true here, 0 with false in the bidirectional picture.
        g->RoundingBits = 0x40;
        Use(v, W, H);
        std::uniform_int_distribution<int> vec(-9, 9);
        for (int my = 0; my < H / 16; ++my)
            for (int mx = 0; mx < W / 16; ++mx) {
                Idct()->Process(Idct(), mx, my);
                // Over the 3 x 2 macroblocks this gives 0, 1, 2 in the first row and 1, 2, 0 in
                // the second, so each kind appears twice.
                const int kind = (mx + my) % 3;
                if (kind == 2) {
                    Idct()->Copy(Idct(), mx, my, 0);
                    for (int p = 0; p < 3; ++p) {
                        const int size = p ? 8 : 16;
                        for (int y = 0; y < size; ++y)
                            for (int x = 0; x < size; ++x)
                                *predicted.Block(p, size * mx + x, size * my + y) =
                                    intra.At(p, size * mx + x, size * my + y);
                    }
                    continue;
                }
                IdctVector vectors[6];
                for (int b = 0; b < 6; ++b)
                    vectors[b] = IdctVector{int16_t(vec(rng)), int16_t(vec(rng))};
                // MComp16x16 sends one luma vector, so the software side has to use vector 0 for
                // the other three luma blocks too. Chroma keeps its own.
                if (kind == 0)
                    for (int b = 1; b < 4; ++b)
                        vectors[b] = vectors[0];
                (kind == 0 ? Idct()->MComp16x16 : Idct()->MComp8x8)(Idct(), vectors, nullptr);
                for (int b = 0; b < 6; ++b) {
                    const int p = b < 4 ? 0 : b - 3;
                    const int x = p ? 8 * mx : 16 * mx + 8 * (b & 1);
                    const int y = p ? 8 * my : 16 * my + 8 * (b >> 1);
                    uint8_t prediction[64];
                    SoftPredict(intra, p, 2 * x + vectors[b].X, 2 * y + vectors[b].Y, true,
                                prediction);
                    int16_t block[128];
                    // Odd blocks carry no coefficients. Inter8x8 is still called for them, since
                    // the call moves on to the next block and, for chroma, sends the prediction.
                    const int count = b % 2 ? 0 : 6;
                    RandomBlock(rng, block, count, 40);
                    SoftBlock(predicted, p, x, y, block, prediction);
                    if (count == 0)
                        for (int r = 0; r < 8; ++r)
                            std::copy(prediction + 8 * r, prediction + 8 * r + 8,
                                      predicted.Block(p, x, y + r));
                    Idct()->Inter8x8(Idct(), block, count);
                }
            }
        host::M24VA_EndFrame(1);
        EXPECT_LE(FrameDifference(frames[1], v, predicted), 1);
        WriteTurned(frames[1], v, predicted);

        // A bidirectional picture from both, averaged, without rounding.
        ASSERT_EQ(host::M24VA_BeginFrame(frames[2], 1), 0);
        ASSERT_EQ(host::M24VA_SetReferenceFrameAddress(1, frames[0]), 0);
        ASSERT_EQ(host::M24VA_SetReferenceFrameAddress(2, frames[1]), 0);
        g->RoundingBits = 0;
        Use(v, W, H, true);
        for (int my = 0; my < H / 16; ++my)
            for (int mx = 0; mx < W / 16; ++mx) {
                Idct()->Process(Idct(), mx, my);
                IdctVector f[6], b[6];
                for (int i = 0; i < 6; ++i) {
                    f[i] = IdctVector{int16_t(vec(rng)), int16_t(vec(rng))};
                    b[i] = IdctVector{int16_t(vec(rng)), int16_t(vec(rng))};
                }
                const bool eight = mx == 1;
                (eight ? Idct()->MComp8x8 : Idct()->MComp16x16)(Idct(), f, b);
                for (int k = 0; k < 6; ++k) {
                    const int p = k < 4 ? 0 : k - 3;
                    const int x = p ? 8 * mx : 16 * mx + 8 * (k & 1);
                    const int y = p ? 8 * my : 16 * my + 8 * (k >> 1);
                    // Reads as (eight || p) ? k : 0. A 16x16 luma prediction takes vector 0, while
                    // 8x8 blocks and chroma take their own.
                    const int vi = eight || p ? k : 0;
                    uint8_t pf[64], pb[64], prediction[64];
                    SoftPredict(intra, p, 2 * x + f[vi].X, 2 * y + f[vi].Y, false, pf);
                    SoftPredict(predicted, p, 2 * x + b[vi].X, 2 * y + b[vi].Y, false, pb);
                    // The two predictions are averaged upwards: 1 and 2 give 2.
                    for (int i = 0; i < 64; ++i)
                        prediction[i] = uint8_t((pf[i] + pb[i] + 1) >> 1);
                    int16_t block[128];
                    RandomBlock(rng, block, 3, 30);
                    SoftBlock(bi, p, x, y, block, prediction);
                    Idct()->Inter8x8(Idct(), block, 3);
                }
            }
        host::M24VA_EndFrame(1);
        EXPECT_LE(FrameDifference(frames[2], v, bi), 1);
        EXPECT_EQ(host::PvrModelGetState().CommandErrors, 0);
    }
}

TEST_F(Intel2700Commands, HostileWordsStayInsideTheFrame) {
    ASSERT_EQ(host::M24VA_Initialise(0), 0);
    ASSERT_EQ(host::M24VA_FrameDimensions(32, 32), 0);
    uint32_t handle = 0;
    ASSERT_EQ(host::M24VA_FrameAllocate(&handle, 1), 0);
    ASSERT_EQ(host::M24VA_BeginFrame(handle, 1), 0);
    // The frame being written is its own reference, so stray source words read the same memory
    // that stray destinations write.
    ASSERT_EQ(host::M24VA_SetReferenceFrameAddress(1, handle), 0);
    std::mt19937 rng(99);
    const uint32_t kinds[] = {0x28, 0x14, 0x15, 0x16, 0x68, 0x08000050, 0x10000022, 0xC0000000,
                              0x90000000, 0xD0000000, 0x1D000000, 0x1A800000, 0x1B000000,
                              0x18800000, 0, 1, 2};
    for (int i = 0; i < 20000; ++i) {
        uint32_t word = kinds[rng() % (sizeof kinds / sizeof kinds[0])];
        // Words from 0x08000000 up keep their top nine bits, which tell the commands apart, and
        // get random low bits. Smaller values go out as they are.
        if (word >= 0x08000000)
            word |= rng() & 0x7FFFFF;
        host::M24VA_WriteMCCmdData(word);
        if (rng() % 5 == 0) {
            uint32_t list[64];
            for (uint32_t& entry : list)
                entry = rng();
            host::M24VA_WriteIZZBlock(list, 1 + rng() % 64);
        }
    }
    host::M24VA_EndFrame(1);
    EXPECT_EQ(host::PvrModelGetState().FramesHeld, 1);
}

}  // namespace
