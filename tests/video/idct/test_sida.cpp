// The SIDA node's quarter-pel and global motion compensation against plain models written
// from ISO/IEC 14496-2: quarter-sample interpolation (8-tap filter, block edges mirrored) and
// sprite warping (bilinear at the warping accuracy, references padded without limit), and the
// hand-over of the luma prediction to SIDC's residual and chroma routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "runtime/errors.h"
#include "tests/video/idct/sidc_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/sida.h"

namespace {

// ---- quarter-sample interpolation, as the standard defines it ----

constexpr int kQpelTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};

// The (N + 1) x (N + 1) reference samples of an N x N block; samples beyond them mirror at
// the block edge.
struct QpelModel {
    int N;
    int Rounding;
    std::vector<int> Samples;

    // The edge sample is repeated, not skipped. With N = 8 the samples run 0..8, so -1 gives 0 and
    // -3 gives 2, while 9 gives 8 and 11 gives 6. The filters reach from -3 to N + 3, which one
    // reflection brings back into range.
    int Mirror(int k) const { return k < 0 ? -1 - k : k > N ? 2 * N + 1 - k : k; }
    // Samples is stored row by row with N + 1 values to a row, so the extra column counts in the
    // row pitch.
    int Sample(int x, int y) const { return Samples[size_t(Mirror(y) * (N + 1) + Mirror(x))]; }
    // The taps add up to 32, hence the shift by 5, and a flat area keeps its value. The clamp is
    // needed because 255 under just the positive taps gives 46 * 255, which is 367 after the
    // shift, and under just the negative ones -112.
    int Filter(int sum) const { return std::clamp((sum + 16 - Rounding) >> 5, 0, 255); }
    // Rounding 1 takes one off the rounding term: 10 and 13 average to 12 with rounding 0 and to
    // 11 with rounding 1.
    int Average(int a, int b) const { return (a + b + 1 - Rounding) >> 1; }

    // The horizontal half sample right of (x, y).
    int HalfAcross(int x, int y) const {
        // The two taps of 20 fall on x and x + 1, which centres the result between them. At x = 0
        // the first three taps read -3, -2 and -1, mirrored to 2, 1 and 0.
        int sum = 0;
        for (int t = 0; t < 8; ++t)
            sum += kQpelTaps[t] * Sample(x - 3 + t, y);
        return Filter(sum);
    }
    // Row y interpolated at horizontal quarter position fx.
    int Across(int fx, int x, int y) const {
        // A quarter position averages the half sample with the nearer whole one: x for 1, x + 1
        // for 3. At x = N - 1 the latter is the extra column, a real sample and not a mirrored
        // one.
        switch (fx) {
        case 0: return Sample(x, y);
        case 1: return Average(Sample(x, y), HalfAcross(x, y));
        case 2: return HalfAcross(x, y);
        default: return Average(Sample(x + 1, y), HalfAcross(x, y));
        }
    }
    // The vertical half sample below (x, y) of the horizontally interpolated rows.
    int HalfDown(int fx, int x, int y) const {
        // The input rows are already rounded and clipped by Across, so the order of the two
        // directions matters: filtering down first could give other values. The row number is
        // mirrored here, which leaves Across with rows 0..N.
        int sum = 0;
        for (int t = 0; t < 8; ++t)
            sum += kQpelTaps[t] * Across(fx, x, Mirror(y - 3 + t));
        return Filter(sum);
    }
    int Value(int fx, int fy, int x, int y) const {
        // The vertical step mirrors the horizontal one: fy 1 averages with the interpolated row y,
        // fy 3 with row y + 1, which for the last row is the block's extra row.
        switch (fy) {
        case 0: return Across(fx, x, y);
        case 1: return Average(Across(fx, x, y), HalfDown(fx, x, y));
        case 2: return HalfDown(fx, x, y);
        default: return Average(Across(fx, x, y + 1), HalfDown(fx, x, y));
        }
    }
};

// Size serves both as the model's N and as the block size that selects the routine table.
struct QpelCase {
    const char* Name;
    int Size;
    int Rounding;
};

const QpelCase kQpelCases[] = {
    {"8x8 rounding 0", 8, 0},
    {"8x8 rounding 1", 8, 1},
    {"16x16 rounding 0", 16, 0},
    {"16x16 rounding 1", 16, 1},
};

// Source blocks: random ones, and stripes of 0 and 255 that drive the filter to its
// overshoots on both sides.
std::vector<int> QpelBlock(int n, int kind, std::mt19937& random) {
    // One more row and column than the block, since quarter position 3 and the filter both use
    // them.
    std::vector<int> s(size_t((n + 1) * (n + 1)));
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            // The random value is drawn for the striped kinds too, so a block takes the same
            // number of draws whatever its kind. Kind 1 is a checkerboard of 2x2 squares, kind 2
            // diagonals with one 0 for two 255s.
            int v = int(random() & 255);
            if (kind == 1)
                v = ((x / 2 + y / 2) & 1) ? 255 : 0;
            else if (kind == 2)
                v = ((x + y) % 3 == 0) ? 0 : 255;
            s[size_t(y * (n + 1) + x)] = v;
        }
    return s;
}

TEST(SidaQpel, EveryPositionEqualsTheStandardsInterpolation) {
    std::mt19937 random(37);
    for (const QpelCase& c : kQpelCases) {
        const int n = c.Size;
        const SidaQpelFn* table = SidaQpelTable(c.Rounding, n);
        // Position 0 needs no interpolation and has no routine in this table, so the loop below
        // starts at 1.
        EXPECT_EQ(table[0], nullptr) << c.Name;
        for (int position = 1; position < MC_QUARTER_PEL; ++position)
            for (int trial = 0; trial < 24; ++trial) {
                // Trials 0 and 1 take the striped kinds 1 and 2; the other 22 are random.
                const int kind = trial < 2 ? trial + 1 : 0;
                QpelModel model{n, c.Rounding, QpelBlock(n, kind, random)};
                // The block's last sample is the buffer's last byte, so that a read beyond the
                // block with its extra row and column leaves the allocation.
                const int stride = n + 1 + int(random() % 7);
                // The last row gets no stride padding: for n = 8 and stride 12 the size is 12 * 8
                // + 9 = 105, and index 104 is row 8, column 8. The 0x5a bytes between rows would
                // show up in the result if a routine read past a row into them.
                std::vector<uint8_t> source(size_t(stride * n + n + 1), 0x5a);
                for (int y = 0; y <= n; ++y)
                    for (int x = 0; x <= n; ++x)
                        source[size_t(y * stride + x)] = uint8_t(model.Sample(x, y));
                alignas(16) uint8_t out[16 * 24] = {};
                const int outStride = 24;
                table[position](source.data(), out, stride, outStride);
                // The table index holds fx in its low two bits and fy above them: position 6 is fx
                // = 2, fy = 1.
                const int fx = position & 3;
                const int fy = position >> 2;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        ASSERT_EQ(out[y * outStride + x], model.Value(fx, fy, x, y))
                            << c.Name << " position (" << fx << ", " << fy << ") trial " << trial
                            << " pixel (" << x << ", " << y << ")";
            }
    }
}

// The strides all equal the width, so the three rows lie end to end and one flat index checks them
// all.
TEST(SidaQpel, RowAveragesRoundUpOrDown) {
    std::mt19937 random(5);
    for (int width : {8, 16})
        for (int rounding : {0, 1}) {
            std::vector<uint8_t> a(size_t(width * 3)), b(size_t(width * 3)), out(size_t(width * 3));
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = uint8_t(random());
                // Every fifth pair adds up to 255, an odd sum, where the two roundings must
                // differ: 128 with rounding 0 and 127 with rounding 1.
                b[i] = uint8_t(i % 5 == 0 ? 255 - a[i] : random());
            }
            SidaAverageRows(a.data(), b.data(), out.data(), width, 3, width, width, width, rounding);
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(out[i], (a[i] + b[i] + 1 - rounding) >> 1) << width << " " << rounding << " " << i;
        }
}

// ---- the node ----

constexpr int PICTURE_WIDTH = 64;
constexpr int PICTURE_HEIGHT = 48;
// The picture is 4 by 3 macroblocks of 16x16 luma pixels, so most of them touch a picture edge and
// vectors easily leave the reference.
constexpr int MB_COLUMNS = PICTURE_WIDTH / 16;
constexpr int MB_ROWS = PICTURE_HEIGHT / 16;

// One plane of a picture; reads beyond it repeat the nearest edge sample without limit.
struct ModelPlane {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;

    // Both axes are clamped on their own, so a position beyond a corner gets the corner sample.
    // The coordinates are 64-bit because WarpModel passes positions computed in that width.
    int At(int64_t x, int64_t y) const {
        const int64_t cx = std::clamp<int64_t>(x, 0, Width - 1);
        const int64_t cy = std::clamp<int64_t>(y, 0, Height - 1);
        return Pixels[size_t(cy * Width + cx)];
    }
};

using ModelPicture = std::array<ModelPlane, 3>;

// The planes lie back to back without padding: 64 * 48 = 3072 luma bytes, then two chroma planes
// of 32 * 24 = 768 bytes, which start at 3072 and 3840.
ModelPicture Unpack(const std::vector<uint8_t>& packed) {
    ModelPicture p;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        p[size_t(i)].Width = i ? PICTURE_WIDTH / 2 : PICTURE_WIDTH;
        p[size_t(i)].Height = i ? PICTURE_HEIGHT / 2 : PICTURE_HEIGHT;
        const size_t size = size_t(p[size_t(i)].Width * p[size_t(i)].Height);
        p[size_t(i)].Pixels.assign(packed.begin() + ptrdiff_t(at), packed.begin() + ptrdiff_t(at + size));
        at += size;
    }
    return p;
}

// The quarter-pel prediction of an n x n luma block at (bx, by).
int QpelPredict(const ModelPlane& ref, int n, int rounding, int bx, int by, IdctVector v, int x, int y) {
    QpelModel model{n, rounding, std::vector<int>(size_t((n + 1) * (n + 1)))};
    // The shift rounds down and the mask below keeps a fraction of 0..3, also for negative
    // vectors: -5 becomes whole part -2 and fraction 3.
    const int ox = bx + (v.X >> 2);
    const int oy = by + (v.Y >> 2);
    // The block is cut out of the padded plane before any filtering. The filter then mirrors at
    // the block's edge even where the plane has samples beyond it, so n must be the size the
    // decoder predicts with: one 16x16 block and four 8x8 blocks give different pixels.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            model.Samples[size_t(j * (n + 1) + i)] = ref.At(ox + i, oy + j);
    return model.Value(v.X & 3, v.Y & 3, x, y);
}

// SIDC's half-pel chroma prediction.
int HalfPelPredict(const ModelPlane& ref, int rounding, int px, int py, IdctVector v) {
    // px and py are positions in the plane, not in the block. A vector of -3 splits into whole
    // part -2 and half bit 1.
    const int x = px + (v.X >> 1);
    const int y = py + (v.Y >> 1);
    const int a = ref.At(x, y), b = ref.At(x + 1, y), c = ref.At(x, y + 1), d = ref.At(x + 1, y + 1);
    // Bit 0 of the selector is the horizontal half and bit 1 the vertical one; with both set, all
    // four neighbours are averaged.
    switch ((v.Y & 1) * 2 + (v.X & 1)) {
    case 0: return a;
    case 1: return (a + b + 1 - rounding) >> 1;
    case 2: return (a + c + 1 - rounding) >> 1;
    default: return (a + b + c + d + 2 - rounding) >> 2;
    }
}

struct SidaTest : SidcTest {
    FourCC NodeClass() const override { return CLASS_SIDA; }
    // The cast relies on the fixture's node being of the class that NodeClass() names.
    SidaNode* Sida() { return reinterpret_cast<SidaNode*>(Node_); }

    void SetUp() override {
        SidcTest::SetUp();
        // The tests use pictures 0 and 1 as references and read the result from picture 2.
        ASSERT_EQ(Configure(PF_YUV420, PICTURE_WIDTH, PICTURE_HEIGHT, 3), 0);
    }

    // A reference written from outside: its borders are extended again when it is used.
    void Fill(int i, uint32_t seed) {
        FillPicture(i, seed);
        Sidc()->BordersValid[i] = 0;
    }

    void Start(int rounding, int forward, int backward) {
        // The rounding type is set before the frame starts, so that the frame runs with it.
        ASSERT_EQ(Set(IDCT_ROUNDING, rounding), 0);
        // The initialiser takes the backward picture before the forward one, the reverse of this
        // method's parameters. The tests pass -1 for a missing backward reference.
        const IdctFrame frame{1000, 2, backward, forward};
        ASSERT_EQ(Idct()->FrameStart(Idct(), &frame), 0);
    }
};

TEST_F(SidaTest, ServesQuarterPelAndGlobalMotionModes) {
    // The two modes are bits of one value and may be set together; an unsupported bit such as 0x8
    // is refused with an error.
    EXPECT_EQ(Set(IDCT_MODE, int(SIDC_MODE_QPEL | SIDA_MODE_GMC)), 0);
    EXPECT_EQ(Get(IDCT_MODE), int(SIDC_MODE_QPEL | SIDA_MODE_GMC));
    EXPECT_EQ(Set(IDCT_MODE, 0x8), ERR_NOTSUPPORTED);
    // A full-position vector takes SIDC's block copies.
    for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
        // Qpel has two tables per rounding type: the even index is for 8x8 blocks, the odd one for
        // 16x16. Copy16 appears under both roundings because a copy rounds nothing.
        EXPECT_EQ(Sida()->Qpel[2 * rounding][0], Sidc()->Routines.McSets[rounding][0]);
        EXPECT_EQ(Sida()->Qpel[2 * rounding + 1][0], Sidc()->Routines.Copy16);
    }
    EXPECT_EQ(Idct()->InterGmc, Sidc()->Routines.InterBlockGmc);
}

TEST_F(SidaTest, PlainSidcRefusesTheModes) {
    // This node is made outside the fixture, so the test deletes it itself.
    Node* plain = NodeCreate(CLASS_SIDC);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(NodeSetInt(plain, IDCT_MODE, int(SIDC_MODE_QPEL)), ERR_NOTSUPPORTED);
    EXPECT_EQ(NodeSetInt(plain, IDCT_MODE, int(SIDA_MODE_GMC)), ERR_NOTSUPPORTED);
    NodeDelete(plain);
}

// Forward and Backward decide which vector arrays are passed and which are null, and which
// predictions the expected pixel is built from.
struct QpelPictureCase {
    const char* Name;
    int Rounding;
    bool Forward;
    bool Backward;
    bool Whole;  // one vector for the 16x16 luma block
};

const QpelPictureCase kQpelPictureCases[] = {
    {"P 8x8 rounding 0", 0, true, false, false},
    {"P 8x8 rounding 1", 1, true, false, false},
    {"P 16x16 rounding 1", 1, true, false, true},
    {"B both 8x8", 0, true, true, false},
    {"B both 16x16", 0, true, true, true},
    {"B backward only", 0, false, true, false},
};

// Whole pictures of quarter-pel macroblocks, vectors up to 100 pixels past every edge, against
// the model on references padded without limit: luma by quarter-sample interpolation (two
// predictions averaged rounding up, whatever the rounding type), chroma by SIDC's half-pel one.
TEST_F(SidaTest, QuarterPelPicturesEqualTheModel) {
    ASSERT_EQ(Set(IDCT_MODE, int(SIDC_MODE_QPEL)), 0);
    std::mt19937 random(11);
    // Both bounds are included: uniform(-400, 400) picks from 801 values.
    auto uniform = [&random](int lo, int hi) { return lo + int(random() % uint32_t(hi - lo + 1)); };
    for (const QpelPictureCase& c : kQpelPictureCases) {
        Fill(0, random());
        Fill(1, random());
        // The model works on its own copies of the references, taken before decoding starts.
        const ModelPicture fwd = Unpack(Picture(0));
        const ModelPicture bwd = Unpack(Picture(1));
        Start(c.Rounding, 0, c.Backward ? 1 : -1);
        std::vector<std::array<IdctVector, 6>> fl, bl;
        for (int mb = 0; mb < MB_COLUMNS * MB_ROWS; ++mb) {
            std::array<IdctVector, 6> f{}, b{};
            for (int k = 0; k < 6; ++k) {
                // Luma vectors count quarter pels, so 400 is 100 pixels. Chroma vectors count half
                // pels, so 100 is 50 chroma pixels, the same distance in the picture.
                const int reach = k < 4 ? 4 * 100 : 2 * 50;
                // A brace list is evaluated left to right, so the seed gives X and Y the same
                // draws with any compiler.
                f[size_t(k)] = {int16_t(uniform(-reach, reach)), int16_t(uniform(-reach, reach))};
                b[size_t(k)] = {int16_t(uniform(-reach, reach)), int16_t(uniform(-reach, reach))};
                // With one vector for the whole macroblock, luma entries 1..3 repeat entry 0; the
                // chroma entries 4 and 5 keep their own.
                if (c.Whole && k > 0 && k < 4) {
                    f[size_t(k)] = f[0];
                    b[size_t(k)] = b[0];
                }
            }
            fl.push_back(f);
            bl.push_back(b);
            IdctNode* idct = Idct();
            // The calls go in decoding order: choose the macroblock, hand over its vectors, then
            // finish four luma and two chroma blocks. A null block with count 0 means there is no
            // residual, so the output is the bare prediction.
            idct->Process(idct, mb % MB_COLUMNS, mb / MB_COLUMNS);
            // These pointers last until the next push_back, which may move the storage; they are
            // used within this pass of the loop.
            const IdctVector* fp = c.Forward ? fl.back().data() : nullptr;
            const IdctVector* bp = c.Backward ? bl.back().data() : nullptr;
            (c.Whole ? idct->MComp16x16 : idct->MComp8x8)(idct, fp, bp);
            for (int k = 0; k < 6; ++k)
                idct->Inter8x8(idct, nullptr, 0);
        }
        const ModelPicture got = Unpack(Picture(2));
        for (int mb = 0; mb < MB_COLUMNS * MB_ROWS; ++mb) {
            const int mx = mb % MB_COLUMNS * 16;
            const int my = mb / MB_COLUMNS * 16;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int n = c.Whole ? 16 : 8;
                    // Without a whole-block vector, pixel (9, 3) falls in block k = 1, whose
                    // corner is at mx + 8, and becomes pixel (1, 3) of that block.
                    const int k = c.Whole ? 0 : (y / 8) * 2 + x / 8;
                    const int bx = mx + (c.Whole ? 0 : (k & 1) * 8);
                    const int by = my + (c.Whole ? 0 : (k >> 1) * 8);
                    const int ix = x + mx - bx;
                    const int iy = y + my - by;
                    // Both predictions are computed whatever the case; the one that the case
                    // doesn't use is ignored below.
                    const int pf = QpelPredict(fwd[0], n, c.Rounding, bx, by, fl[size_t(mb)][size_t(k)], ix, iy);
                    const int pb = QpelPredict(bwd[0], n, c.Rounding, bx, by, bl[size_t(mb)][size_t(k)], ix, iy);
                    int expect = 0;
                    if (c.Forward && c.Backward)
                        expect = (pf + pb + 1) >> 1;
                    else
                        expect = c.Forward ? pf : pb;
                    ASSERT_EQ(got[0].At(mx + x, my + y), expect)
                        << c.Name << " macroblock " << mb << " pixel (" << x << ", " << y << ")";
                }
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const int px = mx / 2 + x;
                        const int py = my / 2 + y;
                        // Vectors 4 and 5 belong to planes 1 and 2.
                        const IdctVector vf = fl[size_t(mb)][size_t(3 + p)];
                        const IdctVector vb = bl[size_t(mb)][size_t(3 + p)];
                        const int pf = HalfPelPredict(fwd[size_t(p)], c.Rounding, px, py, vf);
                        // The cases with a backward reference all have rounding 0, so the constant
                        // here agrees with c.Rounding.
                        const int pb = HalfPelPredict(bwd[size_t(p)], 0, px, py, vb);
                        int expect = c.Forward ? pf : pb;
                        if (c.Forward && c.Backward)
                            expect = (pf + pb + 1) >> 1;
                        ASSERT_EQ(got[size_t(p)].At(px, py), expect)
                            << c.Name << " plane " << p << " macroblock " << mb << " pixel (" << x << ", " << y << ")";
                    }
        }
    }
}

struct HandOverCase {
    const char* Name;
    int Rounding;
    bool Backward;
    // A limit of 1 leaves blocks with no residual or with a single coefficient at index 0.
    int MaxCount;  // coefficients per residual block
};

const HandOverCase kHandOverCases[] = {
    {"P rounding 0", 0, false, 64},
    {"P rounding 1", 1, false, 64},
    {"B, DC residuals", 0, true, 1},
};

// Whole-pixel quarter-pel vectors (4k) predict what half-pel vectors 2k predict, so a picture
// decoded in quarter-pel mode with residuals equals the one plain SIDC decodes: the luma
// residuals are added onto the prediction in place, and the chroma blocks go through SIDC's
// routines with the chroma vectors that follow the luma ones.
TEST_F(SidaTest, QuarterPelHandsResidualsAndChromaToSidc) {
    std::mt19937 random(3);
    auto uniform = [&random](int lo, int hi) { return lo + int(random() % uint32_t(hi - lo + 1)); };
    for (const HandOverCase& c : kHandOverCases) {
        // The seeds are drawn once per case, so both passes refill the references with the same
        // pictures.
        const uint32_t seedF = random();
        const uint32_t seedB = random();
        // The script keeps luma vectors in half pels, as the plain pass uses them.
        struct Macroblock {
            std::array<IdctVector, 6> Fwd, Bwd;
            std::array<std::array<int16_t, IDCT_BLOCK_VALUES>, 6> Blocks;
            std::array<int, 6> Counts;
        };
        std::vector<Macroblock> script(MB_COLUMNS * MB_ROWS);
        for (Macroblock& mb : script)
            for (int k = 0; k < 6; ++k) {
                // Twice a whole number is a whole-pixel vector in half pels, up to 60 pixels each
                // way. Chroma entries are replaced below by vectors that may have a half-pel part,
                // the same in both passes.
                mb.Fwd[size_t(k)] = {int16_t(2 * uniform(-60, 60)), int16_t(2 * uniform(-60, 60))};
                mb.Bwd[size_t(k)] = {int16_t(2 * uniform(-60, 60)), int16_t(2 * uniform(-60, 60))};
                if (k >= 4) {
                    mb.Fwd[size_t(k)] = {int16_t(uniform(-80, 80)), int16_t(uniform(-80, 80))};
                    mb.Bwd[size_t(k)] = {int16_t(uniform(-80, 80)), int16_t(uniform(-80, 80))};
                }
                // The count may be 0. Nonzero values can stand only in the first count positions,
                // so the count handed over with the block is true.
                mb.Counts[size_t(k)] = uniform(0, c.MaxCount);
                mb.Blocks[size_t(k)].fill(0);
                for (int i = 0; i < mb.Counts[size_t(k)]; ++i)
                    mb.Blocks[size_t(k)][size_t(i)] = int16_t(uniform(-300, 300));
            }
        std::vector<uint8_t> pictures[2];
        for (int pass = 0; pass < 2; ++pass) {
            const bool qpel = pass == 0;
            ASSERT_EQ(Set(IDCT_MODE, qpel ? int(SIDC_MODE_QPEL) : 0), 0);
            Fill(0, seedF);
            Fill(1, seedB);
            Start(c.Rounding, 0, c.Backward ? 1 : -1);
            IdctNode* idct = Idct();
            for (int m = 0; m < MB_COLUMNS * MB_ROWS; ++m) {
                // A copy, because doubling the script itself would change the vectors of the
                // second pass.
                Macroblock mb = script[size_t(m)];
                if (qpel)
                    for (int k = 0; k < 4; ++k) {
                        // The same distance in quarter pels: 60 pixels are 120 half pels and 240
                        // quarter pels. The fraction bits stay zero, so no filter takes part.
                        mb.Fwd[size_t(k)] = {int16_t(mb.Fwd[size_t(k)].X * 2), int16_t(mb.Fwd[size_t(k)].Y * 2)};
                        mb.Bwd[size_t(k)] = {int16_t(mb.Bwd[size_t(k)].X * 2), int16_t(mb.Bwd[size_t(k)].Y * 2)};
                    }
                idct->Process(idct, m % MB_COLUMNS, m / MB_COLUMNS);
                idct->MComp8x8(idct, mb.Fwd.data(), c.Backward ? mb.Bwd.data() : nullptr);
                if (qpel) {
                    // Motion compensation has already written the luma prediction to the output,
                    // so it switches Inter8x8 to the routine that adds in place. After luma block
                    // 3 the pointer is back at the usual routine for chroma. A caller must
                    // therefore read idct->Inter8x8 afresh for each block.
                    ASSERT_EQ(idct->Inter8x8, Sidc()->Routines.InterBlockInPlace) << c.Name;
                }
                for (int k = 0; k < 6; ++k) {
                    // The buffer has IDCT_BLOCK_ROOM values, more than the block's own, because
                    // the transform also needs a work area. Working on a copy keeps the script
                    // intact for the second pass.
                    alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
                    std::copy(mb.Blocks[size_t(k)].begin(), mb.Blocks[size_t(k)].end(), work);
                    const int count = mb.Counts[size_t(k)];
                    idct->Inter8x8(idct, count ? work : nullptr, count);
                    if (k == 3) {
                        ASSERT_EQ(idct->Inter8x8, Sidc()->InterBlock) << c.Name;
                    }
                }
            }
            pictures[pass] = Picture(2);
        }
        EXPECT_EQ(pictures[0], pictures[1]) << c.Name;
    }
}

// ---- global motion ----

// A record of one warping point (du, dv in half pels) as the decoder derives it.
IdctGmc TranslationRecord(int du, int dv, int accuracy) {
    // In 1/65536 pixel a luma half pel is 1 << 15. For chroma, d luma half pels are d quarter
    // pixels, and an odd d is moved to a half-pel position: d = 1, 2 and 3 all give 2, which is
    // half a chroma pixel, and d = 5 gives 6, or one and a half.
    auto chroma = [](int d) { return ((d & ~1) | ((d & 1) << 1)) * (1 << 14); };
    // The matrix is the identity, 0x10000 being 1.0. The record says one point even when the
    // offset is zero, and the "no point" case uses it that way.
    return {1, accuracy + 1, du * (1 << 15), dv * (1 << 15), chroma(du), chroma(dv), 0x10000, 0, 0, 0x10000};
}

// Sprite warping of the standard at accuracy 1/s: every pixel (x, y) of a plane takes the
// reference position offset + (A x + B y, C x + D y), kept to 1/s pixel (rounded down), and
// blends its four neighbours bilinearly with the rounding s^2 / 2 - rounding type.
int WarpModel(const ModelPlane& ref, const IdctGmc& g, bool chroma, int rounding, int x, int y) {
    // The record stores the accuracy code plus one, which is also the number of fraction bits: s
    // runs from 2 for code 0 to 16 for code 3.
    const int code = g.Accuracy - 1;
    const int bits = code + 1;
    const int s = 1 << bits;
    const int64_t ox = chroma ? g.ChromaX : g.LumaX;
    const int64_t oy = chroma ? g.ChromaY : g.LumaY;
    const int64_t px = ox + g.A * int64_t(x) + g.B * int64_t(y);
    const int64_t py = oy + g.C * int64_t(x) + g.D * int64_t(y);
    // The shift rounds down for negative positions too, so the masked fractions stay within 0..s -
    // 1. With one fraction bit, 1.75 pixels (0x1c000) becomes 3 half pels: whole pixel 1, fraction
    // 1.
    const int64_t fx = px >> (16 - bits);
    const int64_t fy = py >> (16 - bits);
    const int rx = int(fx & (s - 1));
    const int ry = int(fy & (s - 1));
    const int64_t ix = fx >> bits;
    const int64_t iy = fy >> bits;
    // The four weights add up to s * s, so a flat area keeps its value after the division. Nothing
    // here is negative, so the division rounds down; for s = 2 and equal weights it is the usual
    // (a + b + c + d + 2 - rounding) >> 2.
    const int sum = (s - ry) * ((s - rx) * ref.At(ix, iy) + rx * ref.At(ix + 1, iy)) +
                    ry * ((s - rx) * ref.At(ix, iy + 1) + rx * ref.At(ix + 1, iy + 1));
    return (sum + s * s / 2 - rounding) / (s * s);
}

struct GmcCase {
    const char* Name;
    int Points;
    int Accuracy;  // code 0..3
    int Rounding;
    // For example, 0x1800 lets a matrix entry move by up to 0.09375 and 0x6000 by up to 0.375.
    int Spread;    // how far the matrix leaves the identity, 1/65536
    int Reach;     // offsets up to this many pixels
};

const GmcCase kGmcCases[] = {
    {"no point", 0, 1, 0, 0, 0},
    {"one point", 1, 1, 0, 0, 20},
    {"one point rounding 1", 1, 3, 1, 0, 20},
    {"one point far out", 1, 2, 0, 0, 300},
    {"two points", 2, 0, 0, 0x1800, 12},
    {"two points rounding 1", 2, 3, 1, 0x1800, 12},
    {"three points", 3, 1, 0, 0x2000, 12},
    {"three points rounding 1", 3, 2, 1, 0x2000, 12},
    {"three points far out", 3, 3, 0, 0x6000, 200},
};

TEST_F(SidaTest, GlobalMotionPicturesEqualTheStandardsWarping) {
    ASSERT_EQ(Set(IDCT_MODE, int(SIDA_MODE_GMC)), 0);
    std::mt19937 random(17);
    auto uniform = [&random](int lo, int hi) { return lo + int(random() % uint32_t(hi - lo + 1)); };
    for (const GmcCase& c : kGmcCases)
        for (int trial = 0; trial < 6; ++trial) {
            Fill(0, random());
            const ModelPicture ref = Unpack(Picture(0));
            IdctGmc g{};
            if (c.Points <= 1) {
                // Offsets are drawn in half pels, hence twice the reach in pixels.
                g = TranslationRecord(c.Points ? uniform(-2 * c.Reach, 2 * c.Reach) : 0,
                                      c.Points ? uniform(-2 * c.Reach, 2 * c.Reach) : 0, c.Accuracy);
            } else {
                const int a = 0x10000 + uniform(-c.Spread, c.Spread);
                const int b = uniform(-c.Spread, c.Spread);
                const int cc = uniform(-c.Spread, c.Spread);
                // Two points allow only rotation and scaling, so D equals A and B is the negative
                // of C. Three points leave all four entries free.
                const int d = c.Points == 2 ? a : 0x10000 + uniform(-c.Spread, c.Spread);
                const int reach = c.Reach << 16;
                // Chroma offsets are drawn apart from the luma ones, over half the range since the
                // plane is half as large. They need not match, because the model reads each
                // plane's own offset.
                g = {c.Points, c.Accuracy + 1, uniform(-reach, reach), uniform(-reach, reach),
                     uniform(-reach / 2, reach / 2), uniform(-reach / 2, reach / 2), a, c.Points == 2 ? -cc : b, cc, d};
            }
            Start(c.Rounding, 0, -1);
            IdctNode* idct = Idct();
            // The record is set after the frame starts and before the first macroblock. It also
            // selects the routines: pure translation and a general matrix have separate ones,
            // checked here so that a picture can't pass by way of the wrong pair.
            idct->SetGmc(idct, &g);
            if (c.Points <= 1) {
                EXPECT_EQ(idct->MCompGmc, SidaGmcOriginTranslate) << c.Name;
                EXPECT_EQ(Sidc()->GmcPredict, SidaGmcLumaTranslate) << c.Name;
            } else {
                EXPECT_EQ(idct->MCompGmc, SidaGmcOriginAffine) << c.Name;
                EXPECT_EQ(Sidc()->GmcPredict, SidaGmcLumaAffine) << c.Name;
            }
            for (int y = 0; y < MB_ROWS; ++y)
                for (int x = 0; x < MB_COLUMNS; ++x) {
                    idct->Process(idct, x, y);
                    idct->MCompGmc(idct);
                    for (int k = 0; k < 6; ++k)
                        idct->InterGmc(idct, nullptr, 0);
                }
            const ModelPicture got = Unpack(Picture(2));
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < got[size_t(p)].Height; ++y)
                    for (int x = 0; x < got[size_t(p)].Width; ++x)
                        ASSERT_EQ(got[size_t(p)].At(x, y), WarpModel(ref[size_t(p)], g, p > 0, c.Rounding, x, y))
                            << c.Name << " trial " << trial << " plane " << p << " pixel (" << x << ", " << y << ")";
        }
}

// A block of a global-motion macroblock adds its residual as a P block does: a still
// translation with residuals equals zero vectors with the same residuals.
TEST_F(SidaTest, GlobalMotionResidualsAddAsInterBlocks) {
    std::mt19937 random(23);
    // Six blocks for each of the 12 macroblocks, 72 in all, shared by both passes.
    std::vector<std::array<int16_t, IDCT_BLOCK_VALUES>> blocks(size_t(MB_COLUMNS * MB_ROWS * 6));
    std::vector<int> counts(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Counts run from 0 to 64, so blocks without a residual and full ones can both occur.
        counts[i] = int(random() % 65);
        blocks[i].fill(0);
        for (int j = 0; j < counts[i]; ++j)
            blocks[i][size_t(j)] = int16_t(int(random() % 601) - 300);
    }
    std::vector<uint8_t> pictures[2];
    for (int pass = 0; pass < 2; ++pass) {
        const bool gmc = pass == 0;
        ASSERT_EQ(Set(IDCT_MODE, gmc ? int(SIDA_MODE_GMC) : 0), 0);
        // The fixed seed gives both passes the same reference.
        Fill(0, 99);
        Start(0, 0, -1);
        IdctNode* idct = Idct();
        const IdctGmc still = TranslationRecord(0, 0, 0);
        if (gmc)
            idct->SetGmc(idct, &still);
        const std::array<IdctVector, 6> zero{};
        // The index runs on across macroblocks, so block k of macroblock m is entry 6 * m + k in
        // both passes.
        size_t at = 0;
        for (int y = 0; y < MB_ROWS; ++y)
            for (int x = 0; x < MB_COLUMNS; ++x) {
                idct->Process(idct, x, y);
                if (gmc)
                    idct->MCompGmc(idct);
                else
                    idct->MComp16x16(idct, zero.data(), nullptr);
                for (int k = 0; k < 6; ++k, ++at) {
                    // A fresh copy for each call, since the transform works inside the buffer it
                    // is given and the second pass needs the same coefficients.
                    alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
                    std::copy(blocks[at].begin(), blocks[at].end(), work);
                    (gmc ? idct->InterGmc : idct->Inter8x8)(idct, counts[at] ? work : nullptr, counts[at]);
                }
            }
        pictures[pass] = Picture(2);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

}  // namespace
