// A scripted decoder drives the software IDCT node (frame starts, macroblocks, intra and inter
// blocks, skipped macroblocks) and every picture is compared with a plain reconstruction that
// reads its references with unlimited edge padding: at full and half size, normal and turned,
// in the three planar layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/advanced.h"
#include "runtime/cpu.h"
#include "runtime/errors.h"
#include "tests/video/idct/sidc_test_support.h"
#include "tests/video/idct/wmmx_test_support.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp_wmmx.h"

namespace {

constexpr int RECON_WIDTH = 64;
constexpr int RECON_HEIGHT = 48;
// Vectors reach this far past every edge (pixels), well beyond the 32-pixel borders.
constexpr int RECON_REACH = 100;

// One plane of a picture as the buffers hold it (turned pictures turned).
struct ReconPlane {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;

    // Reads beyond the picture repeat the nearest edge pixel, without limit.
    int At(int x, int y) const {
        return Pixels[size_t(std::clamp(y, 0, Height - 1)) * size_t(Width) + size_t(std::clamp(x, 0, Width - 1))];
    }
    uint8_t& Ref(int x, int y) { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

using ReconPicture = std::array<ReconPlane, 3>;

enum ReconKind { RECON_INTRA, RECON_INTER, RECON_SKIP };

struct ReconBlock {
    std::array<int16_t, IDCT_BLOCK_VALUES> Coefficients{};
    int Count = 0;
};

struct ReconMacroblock {
    ReconKind Kind;
    int SkipFrom;                     // 0 forward, 1 backward
    std::vector<IdctVector> Forward;  // one per block, empty for none
    std::vector<IdctVector> Backward;
    std::vector<ReconBlock> Blocks;
};

struct ReconFrame {
    int Current, Forward, Backward;
    int Rounding;
    std::vector<ReconMacroblock> Macroblocks;  // raster order
};

// Where the blocks of one macroblock lie: plane and position in buffer coordinates.
struct ReconPlace {
    int Plane, X, Y;
};

struct ReconGeometry {
    uint32_t Layout;
    int Shift;
    bool Turned;
    int Xs, Ys;

    int BlockSize() const { return 8 >> Shift; }
    int BlocksPerMacroblock() const { return Layout == PF_YUV420 ? 6 : Layout == PF_YUV422 ? 4 : 3; }
    int MacroblockWidth() const { return Layout == PF_YUV444 ? 8 : 16; }
    int MacroblockHeight() const { return Layout == PF_YUV420 ? 16 : 8; }
    int Columns() const { return RECON_WIDTH / MacroblockWidth(); }
    int Rows() const { return RECON_HEIGHT / MacroblockHeight(); }

    // Block k of macroblock (x, y); a turned picture stores picture column c at buffer row c.
    ReconPlace Place(int x, int y, int k) const {
        const int m = BlockSize();
        const int lumaBlocks = BlocksPerMacroblock() - 2;
        int plane = 0;
        int px = 0;
        int py = 0;
        if (k < lumaBlocks) {
            px = x * MacroblockWidth() / 8 * m + (k & 1) * m;
            py = y * MacroblockHeight() / 8 * m + (k >> 1) * m;
        } else {
            plane = k - lumaBlocks + 1;
            px = x * m;
            py = y * m;
        }
        return Turned ? ReconPlace{plane, py, px} : ReconPlace{plane, px, py};
    }

    ReconPicture Blank() const {
        ReconPicture picture;
        for (int p = 0; p < 3; ++p) {
            int w = (RECON_WIDTH >> Shift) >> (p ? Xs : 0);
            int h = (RECON_HEIGHT >> Shift) >> (p ? Ys : 0);
            if (Turned)
                std::swap(w, h);
            picture[p].Width = w;
            picture[p].Height = h;
            picture[p].Pixels.assign(size_t(w) * size_t(h), 0);
        }
        return picture;
    }
};

uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The prediction of one block (m x m) into pred, stride m.
void Predict(const ReconGeometry& g, const ReconPlane& ref, const ReconPlace& at, IdctVector v,
             int rounding, int* pred) {
    const int m = g.BlockSize();
    const int across = g.Turned ? v.Y : v.X;
    const int down = g.Turned ? v.X : v.Y;
    if (g.Shift == 0) {
        const int fx = across & 1;
        const int fy = down & 1;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                const int x = at.X + (across >> 1) + j;
                const int y = at.Y + (down >> 1) + i;
                const int a = ref.At(x, y), b = ref.At(x + 1, y), c = ref.At(x, y + 1), d = ref.At(x + 1, y + 1);
                int p = a;
                if (fx && fy)
                    p = (a + b + c + d + 2 - rounding) >> 2;
                else if (fx)
                    p = (a + b + 1 - rounding) >> 1;
                else if (fy)
                    p = (a + c + 1 - rounding) >> 1;
                pred[i * m + j] = p;
            }
        return;
    }
    const int fx = across & 3;
    const int fy = down & 3;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const int x = at.X + (across >> 2) + j;
            const int y = at.Y + (down >> 2) + i;
            pred[i * m + j] = ((4 - fx) * (4 - fy) * ref.At(x, y) + fx * (4 - fy) * ref.At(x + 1, y) +
                               (4 - fx) * fy * ref.At(x, y + 1) + fx * fy * ref.At(x + 1, y + 1) + 8 - rounding) >> 4;
        }
}

// The signed residual of a coded inter block, m x m: the kernel's result over a flat 128
// prediction (the script's coefficients keep it within +-127, so nothing clips).
std::vector<int> Residual(const ReconGeometry& g, const ReconBlock& block) {
    const int m = g.BlockSize();
    std::vector<int> residual(size_t(m) * size_t(m), 0);
    if (block.Count == 1) {
        std::fill(residual.begin(), residual.end(), IdctInterDc(block.Coefficients.data()));
        return residual;
    }
    alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
    std::copy(block.Coefficients.begin(), block.Coefficients.end(), work);
    alignas(16) uint8_t flat[64];
    std::fill(std::begin(flat), std::end(flat), 128);
    alignas(16) uint8_t out[64];
    const IdctKernelFn kernel = g.Shift ? Idct4x4 : g.Turned ? Idct8x8T : Idct8x8;
    kernel(work, out, 8, flat);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            residual[size_t(i * m + j)] = out[i * 8 + j] - 128;
    return residual;
}

// The intra block's pixels as the kernel writes them without prediction.
void IntraPixels(const ReconGeometry& g, const ReconBlock& block, uint8_t out[64]) {
    alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
    std::copy(block.Coefficients.begin(), block.Coefficients.end(), work);
    const IdctKernelFn kernel = g.Shift == 2 ? Idct2x2 : g.Shift == 1 ? Idct4x4 : g.Turned ? Idct8x8T : Idct8x8;
    kernel(work, out, 8, nullptr);
}

// What the frame makes of the references: the model's decode.
void ModelFrame(const ReconGeometry& g, const ReconFrame& f, std::vector<ReconPicture>& pictures) {
    ReconPicture& dst = pictures[size_t(f.Current)];
    const int m = g.BlockSize();
    int index = 0;
    for (int y = 0; y < g.Rows(); ++y)
        for (int x = 0; x < g.Columns(); ++x) {
            const ReconMacroblock& mb = f.Macroblocks[size_t(index++)];
            for (int k = 0; k < g.BlocksPerMacroblock(); ++k) {
                const ReconPlace at = g.Place(x, y, k);
                ReconPlane& plane = dst[size_t(at.Plane)];
                std::vector<int> pixels(size_t(m) * size_t(m), 0);
                if (mb.Kind == RECON_SKIP) {
                    const ReconPlane& ref = pictures[size_t(mb.SkipFrom ? f.Backward : f.Forward)][size_t(at.Plane)];
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < m; ++j)
                            pixels[size_t(i * m + j)] = ref.At(at.X + j, at.Y + i);
                } else if (mb.Kind == RECON_INTRA) {
                    uint8_t out[64];
                    IntraPixels(g, mb.Blocks[size_t(k)], out);
                    for (int i = 0; i < m; ++i)
                        for (int j = 0; j < m; ++j)
                            pixels[size_t(i * m + j)] = out[i * 8 + j];
                } else {
                    std::vector<int> pred(size_t(m) * size_t(m), 0);
                    const bool fwd = !mb.Forward.empty();
                    const bool bwd = !mb.Backward.empty();
                    if (fwd)
                        Predict(g, pictures[size_t(f.Forward)][size_t(at.Plane)], at, mb.Forward[size_t(k)], f.Rounding, pred.data());
                    if (bwd) {
                        std::vector<int> back(pred.size());
                        Predict(g, pictures[size_t(f.Backward)][size_t(at.Plane)], at, mb.Backward[size_t(k)], fwd ? 0 : f.Rounding, back.data());
                        for (size_t i = 0; i < pred.size(); ++i)
                            pred[i] = fwd ? (pred[i] + back[i] + 1) >> 1 : back[i];
                    }
                    const ReconBlock& block = mb.Blocks[size_t(k)];
                    const std::vector<int> residual =
                        block.Count ? Residual(g, block) : std::vector<int>(pred.size(), 0);
                    for (size_t i = 0; i < pred.size(); ++i)
                        pixels[i] = Clip(pred[i] + residual[i]);
                }
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < m; ++j)
                        plane.Ref(at.X + j, at.Y + i) = uint8_t(pixels[size_t(i * m + j)]);
            }
        }
}

// Random script material.
struct ReconScript {
    explicit ReconScript(uint32_t seed) : Random(seed) {}

    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Random); }

    ReconBlock Intra() {
        ReconBlock b;
        b.Coefficients[0] = int16_t(Uniform(300, 1700));
        for (int i = 1; i < IDCT_BLOCK_VALUES; ++i)
            b.Coefficients[size_t(i)] = int16_t(Uniform(-12, 12));
        b.Coefficients[63] = 1;
        b.Count = IDCT_BLOCK_VALUES;
        return b;
    }

    // Counts 0 (prediction only), 1 (a DC) and 64 (the full kernel).
    ReconBlock Inter() {
        ReconBlock b;
        const int kind = Uniform(0, 2);
        if (kind == 1) {
            b.Coefficients[0] = int16_t(Uniform(-200, 200));
            b.Count = 1;
        } else if (kind == 2) {
            for (int16_t& c : b.Coefficients)
                c = int16_t(Uniform(-6, 6));
            b.Coefficients[63] = 2;
            b.Count = IDCT_BLOCK_VALUES;
        }
        return b;
    }

    // Half-pel (quarter-pel at half size) units of the full-size picture, reaching
    // RECON_REACH pixels beyond every edge of the plane.
    IdctVector Vector() {
        const int reach = 2 * (RECON_REACH + RECON_WIDTH);
        return IdctVector{int16_t(Uniform(-reach, reach)), int16_t(Uniform(-reach, reach))};
    }

    // One vector per block, or (shared) one for every block of the macroblock, as an MPEG-1
    // or a one-vector MPEG-4 macroblock has them.
    std::vector<IdctVector> Vectors(int blocks, bool shared) {
        std::vector<IdctVector> list;
        for (int k = 0; k < blocks; ++k)
            list.push_back(shared && k ? list[0] : Vector());
        return list;
    }

    // A frame into current from the references given (-1: none).
    ReconFrame Frame(const ReconGeometry& g, int current, int forward, int backward, bool skips) {
        ReconFrame f{current, forward, backward, Uniform(0, 1), {}};
        const int blocks = g.BlocksPerMacroblock();
        for (int i = 0; i < g.Columns() * g.Rows(); ++i) {
            ReconMacroblock mb{RECON_INTRA, 0, {}, {}, {}};
            const int choice = forward < 0 ? 0 : Uniform(0, skips ? 5 : 4);
            if (choice == 5) {
                mb.Kind = RECON_SKIP;
                mb.SkipFrom = backward >= 0 ? Uniform(0, 1) : 0;
            } else if (choice >= 1) {
                mb.Kind = RECON_INTER;
                const int direction = backward >= 0 ? Uniform(0, 2) : 0;
                const bool shared = Uniform(0, 1) == 1;
                if (direction != 2)
                    mb.Forward = Vectors(blocks, shared);
                if (direction != 0)
                    mb.Backward = Vectors(blocks, shared);
            }
            for (int k = 0; k < blocks; ++k)
                mb.Blocks.push_back(mb.Kind == RECON_INTRA ? Intra() : Inter());
            f.Macroblocks.push_back(mb);
        }
        return f;
    }

    std::mt19937 Random;
};

// The zigzag scan's first positions, as a decoder hands its scan table.
const uint8_t ReconZigzag[IDCT_BLOCK_VALUES] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};

class SidcReconstructionTest : public SidcTest {
protected:
    void Start(const ReconGeometry& g, int buffers) {
        Geometry = g;
        ASSERT_EQ(Configure(g.Layout, RECON_WIDTH, RECON_HEIGHT, buffers, g.Shift), 0);
        ASSERT_EQ(Get(IDCT_SHIFT), g.Shift);
        if (g.Turned) {
            SetAdvanced(ADVP_IDCTSWAP, 1);
            PacketFormat offered{};
            ASSERT_EQ(NodeGet(Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered)), 0);
            offered.Video.Direction ^= DIR_SWAPXY;
            std::swap(offered.Video.Width, offered.Video.Height);
            ASSERT_EQ(NodeSet(Node_, IDCT_OUTPUT | PIN_FORMAT, &offered, sizeof(offered)), 0);
            ASSERT_TRUE(SidcTurned(Sidc()));
        }
        Model.assign(size_t(buffers), g.Blank());
    }

    static std::vector<uint8_t> Packed(const ReconPicture& picture) {
        std::vector<uint8_t> bytes;
        for (const ReconPlane& plane : picture)
            bytes.insert(bytes.end(), plane.Pixels.begin(), plane.Pixels.end());
        return bytes;
    }

    void Decode(const ReconFrame& f, Tick time) {
        ASSERT_EQ(Set(IDCT_ROUNDING, f.Rounding), 0);
        const IdctFrame frame{time, f.Current, f.Backward, f.Forward};
        ASSERT_EQ(Idct()->FrameStart(Idct(), &frame), 0);
        IdctNode* idct = Idct();
        int index = 0;
        for (int y = 0; y < Geometry.Rows(); ++y)
            for (int x = 0; x < Geometry.Columns(); ++x) {
                const ReconMacroblock& mb = f.Macroblocks[size_t(index++)];
                if (mb.Kind == RECON_SKIP) {
                    ASSERT_NE(idct->Copy, nullptr);
                    idct->Copy(idct, x, y, mb.SkipFrom);
                    continue;
                }
                idct->Process(idct, x, y);
                if (mb.Kind == RECON_INTER)
                    idct->MComp8x8(idct, mb.Forward.empty() ? nullptr : mb.Forward.data(),
                                   mb.Backward.empty() ? nullptr : mb.Backward.data());
                for (const ReconBlock& block : mb.Blocks) {
                    alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
                    std::copy(block.Coefficients.begin(), block.Coefficients.end(), work);
                    if (mb.Kind == RECON_INTRA)
                        idct->Intra8x8(idct, work, block.Count, ReconZigzag);
                    else
                        idct->Inter8x8(idct, block.Count ? work : nullptr, block.Count);
                }
            }
        idct->FrameEnd(idct);
        ModelFrame(Geometry, f, Model);
    }

    // An I, a P and a B picture (with skipped macroblocks where the layout has them), each
    // compared with the model.
    void DecodeSequence(uint32_t seed) {
        ReconScript script(seed);
        const bool skips = Geometry.Layout == PF_YUV420;
        const ReconFrame frames[] = {
            script.Frame(Geometry, 0, -1, -1, skips),
            script.Frame(Geometry, 1, 0, -1, skips),
            script.Frame(Geometry, 2, 0, 1, skips),
            script.Frame(Geometry, 0, 1, 2, skips),
        };
        for (const ReconFrame& f : frames) {
            Decode(f, Tick(1000 * f.Current));
            ASSERT_EQ(Picture(f.Current), Packed(Model[size_t(f.Current)]))
                << "frame into buffer " << f.Current << " seed " << seed;
        }
    }

    ReconGeometry Geometry{};
    std::vector<ReconPicture> Model;
};

struct ReconCase {
    const char* Name;
    ReconGeometry Geometry;
};

const ReconCase ReconCases[] = {
    {"420", {PF_YUV420, 0, false, 1, 1}},
    {"420_half", {PF_YUV420, 1, false, 1, 1}},
    {"420_turned", {PF_YUV420, 0, true, 1, 1}},
    {"422", {PF_YUV422, 0, false, 1, 0}},
    {"444", {PF_YUV444, 0, false, 0, 0}},
    {"444_turned", {PF_YUV444, 0, true, 0, 0}},
};

class SidcScriptTest : public SidcReconstructionTest,
                       public ::testing::WithParamInterface<ReconCase> {};

TEST_P(SidcScriptTest, PicturesEqualThePlainReconstruction) {
    SidcTestFrames frames(node.Ctx);
    Start(GetParam().Geometry, 3);
    for (uint32_t seed : {1u, 2u, 3u})
        DecodeSequence(seed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SidcScriptTest, ::testing::ValuesIn(ReconCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same scripts with the Wireless MMX routine set: on ARM the node is created with the CPU
// flags of a core that has it, natively the set (its source compiled against the model of the
// intrinsics) is installed after creation. Where an emulator's saturating byte additions are
// wrong, the portable DC kernel takes the set's place.
class SidcWmmxScriptTest : public SidcScriptTest {
protected:
    void SetUp() override {
        if (!WmmxRuns())
            GTEST_SKIP() << "no Wireless MMX on this core";
        CpuSetFlags(CPU_FLAG_IWMMXT);
        SidcTest::SetUp();
#if !defined(__arm__)
        SidcInstallWmmx(Sidc());
        SidcSelectPrediction(Sidc());
#endif
        ASSERT_EQ(Sidc()->Routines.InterBlockP, WmmxInterBlockP);
        ASSERT_EQ(Sidc()->Routines.McSets[1][3], WmmxHalfHV8Down);
        ASSERT_EQ(Sidc()->Routines.AddDc, IdctAddDcWmmx);
        if (!WmmxSaturates())
            Sidc()->Routines.AddDc = IdctAddDc;
    }
    void TearDown() override {
        if (Node_)
            SidcTest::TearDown();
        CpuSetFlags(0);
    }
};

TEST_P(SidcWmmxScriptTest, PicturesEqualThePlainReconstruction) {
    SidcTestFrames frames(node.Ctx);
    Start(GetParam().Geometry, 3);
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u})
        DecodeSequence(seed);
}

// DC-only inter blocks up to the extremes of (c[0] + 4) >> 3: c[0] = 2047 gives dc 256, so a P
// picture of nothing else is 255 throughout; then a B picture of mixed extremes.
TEST_P(SidcWmmxScriptTest, DcOnlyBlocksUpToTheExtremesEqualThePlainReconstruction) {
    SidcTestFrames frames(node.Ctx);
    Start(GetParam().Geometry, 3);
    ReconScript script(7);
    ReconFrame intra = script.Frame(Geometry, 0, -1, -1, false);
    ReconFrame forward = script.Frame(Geometry, 1, 0, -1, false);
    ReconFrame both = script.Frame(Geometry, 2, 0, 1, false);
    const int blocks = Geometry.BlocksPerMacroblock();
    for (ReconFrame* f : {&forward, &both}) {
        for (ReconMacroblock& mb : f->Macroblocks) {
            if (mb.Kind == RECON_INTRA) {
                mb.Kind = RECON_INTER;
                mb.Forward = script.Vectors(blocks, false);
            }
            for (ReconBlock& b : mb.Blocks) {
                b = ReconBlock{};
                b.Count = 1;
                const int pick = script.Uniform(0, 2);
                b.Coefficients[0] = int16_t(f == &forward ? 2047 : pick == 0 ? 2047 : pick == 1 ? -2048 : script.Uniform(-2048, 2047));
            }
        }
    }
    Decode(intra, 0);
    Decode(forward, 1000);
    const std::vector<uint8_t> saturated = Picture(1);
    ASSERT_EQ(saturated, Packed(Model[1]));
    EXPECT_EQ(std::count(saturated.begin(), saturated.end(), uint8_t(255)), std::ptrdiff_t(saturated.size()));
    Decode(both, 2000);
    ASSERT_EQ(Picture(2), Packed(Model[2]));
}

// A derived class's global-motion prediction: a pattern over the full byte range.
int GmcCalls = 0;

void GmcPattern(IdctNode*, uint8_t* dst, int stride) {
    ++GmcCalls;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            dst[r * stride + k] = uint8_t(r * 37 + k * 71 + GmcCalls * 13);
}

// The set's in-place and global-motion inter-block routines, which only derived classes call,
// against the portable ones on the same blocks: counts 0, 1 (dc up to the extremes) and 64.
TEST_P(SidcWmmxScriptTest, InPlaceAndGmcBlocksEqualThePortableRoutines) {
    if (GetParam().Geometry.Shift != 0)
        GTEST_SKIP() << "full size only";
    SidcTestFrames frames(node.Ctx);
    Start(GetParam().Geometry, 3);
    SidcNode* s = Sidc();
    const SidcRoutines wmmx = s->Routines;
    SidcInstallPortable(s);
    const SidcRoutines portable = s->Routines;
    ASSERT_NE(portable.InterBlockInPlace, wmmx.InterBlockInPlace);
    ASSERT_NE(portable.InterBlockGmc, wmmx.InterBlockGmc);

    ReconScript script(11);
    const int blocks = Geometry.BlocksPerMacroblock();
    const int macroblocks = Geometry.Columns() * Geometry.Rows();
    std::vector<ReconBlock> coded;
    for (int i = 0; i < macroblocks * blocks; ++i) {
        ReconBlock b = script.Inter();
        if (b.Count == 1) {
            const int pick = script.Uniform(0, 2);
            b.Coefficients[0] = int16_t(pick == 0 ? 2047 : pick == 1 ? -2048 : script.Uniform(-2048, 2047));
        }
        coded.push_back(b);
    }
    const std::vector<IdctVector> vectors = script.Vectors(blocks, false);

    std::vector<uint8_t> pictures[2][2];
    for (int set = 0; set < 2; ++set) {
        s->Routines = set ? wmmx : portable;
        for (int gmc = 0; gmc < 2; ++gmc) {
            FillPicture(0, 98);
            FillPicture(1, 99);
            GmcCalls = 0;
            s->GmcPredict = GmcPattern;
            ASSERT_EQ(Set(IDCT_ROUNDING, 0), 0);
            SidcSelectPrediction(s);
            const IdctFrame frame{1000, 1, -1, 0};
            IdctNode* idct = Idct();
            ASSERT_EQ(idct->FrameStart(idct, &frame), 0);
            int next = 0;
            for (int y = 0; y < Geometry.Rows(); ++y) {
                for (int x = 0; x < Geometry.Columns(); ++x) {
                    idct->Process(idct, x, y);
                    idct->MComp8x8(idct, vectors.data(), nullptr);
                    idct->Inter8x8 = gmc ? s->Routines.InterBlockGmc : s->Routines.InterBlockInPlace;
                    for (int k = 0; k < blocks; ++k) {
                        const ReconBlock& block = coded[size_t(next++)];
                        alignas(16) int16_t work[IDCT_BLOCK_ROOM] = {};
                        std::copy(block.Coefficients.begin(), block.Coefficients.end(), work);
                        idct->Inter8x8(idct, block.Count ? work : nullptr, block.Count);
                    }
                    // The in-place routine hands the chroma blocks back to the frame's routine
                    // (4:4:4 has no step into chroma that halves the stride).
                    if (!gmc && Geometry.Layout != PF_YUV444) {
                        ASSERT_EQ(idct->Inter8x8, s->InterBlock);
                    }
                }
            }
            idct->FrameEnd(idct);
            pictures[set][gmc] = Picture(1);
        }
    }
    EXPECT_EQ(pictures[1][0], pictures[0][0]) << "in place";
    EXPECT_EQ(pictures[1][1], pictures[0][1]) << "global motion";
    EXPECT_NE(pictures[0][0], pictures[0][1]);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SidcWmmxScriptTest, ::testing::ValuesIn(ReconCases),
                         [](const auto& info) { return std::string(info.param.Name); });

#if defined(__arm__)
// The node takes the set only when the masked CPU flags have Wireless MMX.
class SidcWmmxMaskTest : public SidcTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!WmmxRuns())
            GTEST_SKIP() << "no Wireless MMX on this core";
        CpuSetFlags(CPU_FLAG_EDSP | CPU_FLAG_IWMMXT);
        CpuSetFlagsMask(GetParam() ? CPU_FLAG_ALL : CPU_FLAG_ALL & ~CPU_FLAG_IWMMXT);
        SidcTest::SetUp();
    }
    void TearDown() override {
        if (Node_)
            SidcTest::TearDown();
        CpuSetFlagsMask(CPU_FLAG_ALL);
        CpuSetFlags(0);
    }
};

TEST_P(SidcWmmxMaskTest, TheSetFollowsTheMaskedCpuFlags) {
    const bool on = GetParam();
    const SidcRoutines& r = Sidc()->Routines;
    EXPECT_EQ(r.McSets[0][1] == WmmxHalfH8, on);
    EXPECT_EQ(r.AvgSet[3] == WmmxAvgHalfHV8, on);
    EXPECT_EQ(r.Copy16 == WmmxCopy16, on);
    EXPECT_EQ(r.InterBlockBT == WmmxInterBlockBT, on);
    EXPECT_EQ(r.InterBlockGmc == WmmxInterBlockGmc, on);
    EXPECT_EQ(r.AddDc == IdctAddDcWmmx, on);
}

INSTANTIATE_TEST_SUITE_P(Flags, SidcWmmxMaskTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });
#endif

class SidcTurnedIntraTest : public SidcReconstructionTest,
                            public ::testing::WithParamInterface<ReconCase> {};

// The turned kernel rounds its passes in the other order, so an intra-only picture decoded
// turned may differ from the normal picture turned, but by 1 at most.
TEST_P(SidcTurnedIntraTest, PicturesAreWithinOneOfTheNormalOnesTurned) {
    SidcTestFrames frames(node.Ctx);
    const ReconGeometry turned = GetParam().Geometry;
    ReconGeometry normal = turned;
    normal.Turned = false;
    Start(turned, 1);
    for (uint32_t seed : {1u, 2u, 3u}) {
        ReconScript script(seed);
        const ReconFrame f = script.Frame(turned, 0, -1, -1, false);
        Decode(f, 0);
        std::vector<ReconPicture> plain(1, normal.Blank());
        ModelFrame(normal, f, plain);
        std::vector<uint8_t> expected;
        for (const ReconPlane& plane : plain[0])
            for (int column = 0; column < plane.Width; ++column)
                for (int row = 0; row < plane.Height; ++row)
                    expected.push_back(uint8_t(plane.At(column, row)));
        const std::vector<uint8_t> got = Picture(0);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "byte " << i << " seed " << seed;
    }
}

const ReconCase TurnedIntraCases[] = {
    {"420", {PF_YUV420, 0, true, 1, 1}},
    {"444", {PF_YUV444, 0, true, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, SidcTurnedIntraTest, ::testing::ValuesIn(TurnedIntraCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
