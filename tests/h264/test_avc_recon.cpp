// Reconstruction glue: the block table, the edge clamp against a plain per-sample clamp of the
// standard, and the prediction routines (put, average, explicit and implicit weights).
#include <memory>
#include <random>
#include <vector>

#include "h264/avc_decoder.h"
#include "h264/avc_mb_state.h"
#include "h264/avc_picture.h"
#include "h264/avc_recon.h"
#include "h264/avc_refs.h"

#include <gtest/gtest.h>

namespace {

// Checks the block table, the position clamp and the prediction routines against slow per-sample
// models written out in the tests. A Rig holds two random reference pictures with replicated
// borders and a recon record wired to them. Predictions land in the macroblock's work buffer, read
// back through WorkLuma and WorkChroma, while Luma and Chroma give the reference samples that the
// expected values are computed from.
constexpr int kWidthMbs = 2;
constexpr int kHeightMbs = 2;
// Two extra macroblocks on each side make a border of 32 luma samples: (2 + 4) * 16 = 96 bytes a
// row.
constexpr int kPitch = (kWidthMbs + 4) * 16;
constexpr int kLumaPlaneSize = kPitch * (kHeightMbs + 4) * 16;
// Chroma follows luma in the same allocation, at full pitch and half the rows: 96 * 96 + 96 * 48 =
// 13824 bytes.
constexpr int kPlaneBytes = kLumaPlaneSize + kPitch * (kHeightMbs + 4) * 8;
constexpr int kW = kWidthMbs * 16;
constexpr int kH = kHeightMbs * 16;

// Two random reference pictures with extended borders and a recon record over them.
struct Rig {
    std::vector<uint8_t> Planes[2];
    std::vector<uint8_t> Current = std::vector<uint8_t>(kPlaneBytes);
    std::unique_ptr<AvcSliceRefs> Refs = std::make_unique<AvcSliceRefs>();
    std::unique_ptr<AvcMbState> Mb = std::make_unique<AvcMbState>();
    AvcDspTable Dsp{};
    AvcRecon Recon{};
    AvcPicture Picture{};

    explicit Rig(int weightMode = AVC_WEIGHT_NONE) {
        // The fixed seed gives every Rig the same pictures, so a failure can be repeated.
        std::mt19937 random(7);
        for (int i = 0; i < 2; i++) {
            Planes[i].resize(kPlaneBytes);
            for (uint8_t& b : Planes[i])
                b = uint8_t(random());
            AvcBorderPlanes planes = Border(i);
            // The random fill also covered the borders. These calls replace that with copies of
            // the picture's edge, which vectors leading outside then read.
            AvcExtendSideBorders(&planes, 0, kH);
            AvcExtendTopBorder(&planes);
            AvcExtendBottomBorder(&planes);
            // Points at the start of the allocation, border included, not at the first visible
            // sample.
            Refs->RefPlane[i] = Planes[i].data();
        }
        AvcMbStateInit(Mb.get());
        AvcDspInit(&Dsp, 0);
        AvcReconInit(&Recon, Mb.get(), Refs.get(), &Dsp);
        AvcSps sps{};
        sps.WidthMbs = kWidthMbs;
        sps.HeightMbs = kHeightMbs;
        sps.Pitch = kPitch;
        sps.LumaPlaneSize = kLumaPlaneSize;
        AvcReconSetGeometry(&Recon, &sps);
        Picture.PlaneBase = Current.data();
        // The mode goes both into the slice references and to AvcReconSetup. Tests fill in the
        // weights themselves only after construction, just before they predict.
        Refs->WeightMode = uint8_t(weightMode);
        AvcReconSetup(&Recon, &Picture, 0, weightMode);
        AvcReconSetMb(&Recon, 0, 0);
    }
    AvcBorderPlanes Border(int i) {
        uint8_t* base = Planes[i].data();
        // Skips 32 rows and 32 columns for luma, and 16 of each for chroma, to reach the first
        // visible sample.
        return {base + (kPitch + 1) * 32, base + kLumaPlaneSize + (kPitch + 1) * 16, kPitch, kW, kH};
    }
    // Samples of the standard's reference picture: coordinates clamped to the picture.
    int Luma(int i, int x, int y) {
        return Border(i).Luma[std::clamp(y, 0, kH - 1) * kPitch + std::clamp(x, 0, kW - 1)];
    }
    int Chroma(int i, int plane, int x, int y) {
        // Cb and Cr share each row: Cr begins half a pitch, 48 bytes, to the right of Cb.
        return Border(i).Chroma[std::clamp(y, 0, kH / 2 - 1) * kPitch + (plane ? kPitch / 2 : 0) +
                                std::clamp(x, 0, kW / 2 - 1)];
    }
    uint8_t WorkLuma(int x, int y) const { return Mb->WorkBuf[AVC_WORK_LUMA + y * AVC_WORK_STRIDE + x]; }
    uint8_t WorkChroma(int plane, int x, int y) const {
        return Mb->WorkBuf[(plane ? AVC_WORK_CR : AVC_WORK_CB) + y * AVC_WORK_STRIDE + x];
    }
};

TEST(AvcRecon, BlockTablePlacesEachBlockInTheWorkBuffer) {
    Rig rig;
    for (int blk = 0; blk < 16; blk++) {
        // Bits 0 and 2 of the block number give the column, bits 1 and 3 the row. Block 6 is at x
        // = 4 * (0 + 2) = 8, y = 4 * (1 + 0) = 4.
        const int bx = 4 * ((blk & 1) + 2 * ((blk >> 2) & 1));
        const int by = 4 * (((blk >> 1) & 1) + 2 * (blk >> 3));
        const AvcBlockEntry& e = rig.Recon.BlockTable[blk];
        // LumaDst counts in units of four bytes. ChromaCode holds the way from there to the
        // block's Cb position, which lies at half its x and y.
        EXPECT_EQ(4 * e.LumaDst, AVC_WORK_LUMA + by * AVC_WORK_STRIDE + bx) << blk;
        EXPECT_EQ(4 * e.LumaDst + 568 - 2 * e.ChromaCode, AVC_WORK_CB + by / 2 * AVC_WORK_STRIDE + bx / 2) << blk;
        // X and Y are in quarter samples, so block 6 has X = 32 and Y = 16.
        EXPECT_EQ(e.X, 4 * bx) << blk;
        EXPECT_EQ(e.Y, 4 * by) << blk;
        EXPECT_EQ(e.CachePos, kAvcBlockPos[blk]) << blk;
    }
}

TEST(AvcRecon, ClampKeepsThePhaseAndStopsInTheBorder) {
    // (32 + 40) * 4 = 288. Below 32, or from the limit upwards, a position becomes that bound plus
    // its own low three bits: 31 has phase 7 and gives 32 + 7 = 39, and 288 + 1003 has phase 3 and
    // gives 291. Three bits are kept because chroma vectors resolve eighths of a sample.
    const int limit = (kW + 40) * 4;
    struct Case {
        int Pos, Expected;
    } cases[] = {{32, 32}, {31, 39}, {-400, 32}, {-401, 39}, {100, 100}, {limit - 1, limit - 1},
                 {limit, limit}, {limit + 5, limit + 5}, {limit + 1000, limit}, {limit + 1003, limit + 3}};
    for (const Case& c : cases)
        EXPECT_EQ(AvcClampPos(c.Pos, limit), c.Expected) << c.Pos;
}

// Whole-sample vectors far outside the picture predict what the standard's unbounded edge
// extension gives.
TEST(AvcRecon, VectorsOutsideThePictureReadTheReplicatedEdge) {
    Rig rig;
    struct Case {
        // Every offset is even, so the halved chroma vector is a whole sample too and can be
        // compared without interpolation.
        int Column, Row, Dx, Dy;
    } cases[] = {{0, 0, 0, 0},    {0, 0, -100, 0}, {0, 0, -24, -4},  {0, 0, 0, -100}, {1, 1, 100, 6},
                 {1, 0, 40, 40},  {0, 1, -32, 50}, {1, 1, 18, -10}, {0, 0, -300, -300}, {1, 1, 300, 300}};
    for (const Case& c : cases) {
        AvcReconSetMb(&rig.Recon, c.Column, c.Row);
        rig.Recon.CurBlock = &rig.Recon.BlockTable[0];
        // Vectors are in quarter samples, hence the factor 4. For {1, 1, 100, 6} the leftmost
        // column asks for x = 16 + 100 = 116, which the model clamps to 31.
        AvcPredPut(&rig.Recon, 0, 4 * c.Dx, 4 * c.Dy, 2);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(rig.WorkLuma(x, y), rig.Luma(0, 16 * c.Column + x + c.Dx, 16 * c.Row + y + c.Dy))
                    << c.Dx << "," << c.Dy << " at " << x << "," << y;
        for (int plane = 0; plane < 2; plane++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    ASSERT_EQ(rig.WorkChroma(plane, x, y),
                              rig.Chroma(0, plane, 8 * c.Column + x + c.Dx / 2, 8 * c.Row + y + c.Dy / 2))
                        << c.Dx << "," << c.Dy << " chroma " << plane;
    }
}

TEST(AvcRecon, AVectorFarLeftPredictsAsOneJustInsideTheBorderWithItsPhase) {
    Rig rig;
    for (int fraction : {1, 2, 3, 7}) {
        // -400 and -96 are both multiples of 8, so each pair has the same phase. At 100 and at 24
        // samples to the left, the block and its filter taps lie wholly in the replicated edge, so
        // the results must match byte for byte.
        AvcPredPut(&rig.Recon, 0, -400 - fraction, 5, 2);
        std::vector<uint8_t> far(rig.Mb->WorkBuf, rig.Mb->WorkBuf + AVC_WORK_SIZE);
        AvcPredPut(&rig.Recon, 0, -96 - fraction, 5, 2);
        EXPECT_EQ(far, std::vector<uint8_t>(rig.Mb->WorkBuf, rig.Mb->WorkBuf + AVC_WORK_SIZE)) << fraction;
    }
}

TEST(AvcRecon, ExplicitWeightsApplyWeightAndOffsetWithTheirRounding) {
    struct Case {
        int LogWd, Weight, Offset;
    } cases[] = {{0, 3, -5}, {0, -2, 100}, {2, 5, 3}, {5, 40, -7}, {7, 127, 127}};
    for (const Case& c : cases) {
        Rig rig(AVC_WEIGHT_EXPLICIT);
        rig.Refs->LumaLog2Denom = c.LogWd;
        // Value[0] is the luma weight and Value[1] its offset.
        rig.Refs->WeightTable[0][0].Value[0] = int16_t(c.Weight);
        rig.Refs->WeightTable[0][0].Value[1] = int16_t(c.Offset);
        rig.Recon.PredL0(&rig.Recon, 0, 0, 0, 2);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const int p = rig.Luma(0, x, y);
                // A denominator of 0 has no rounding term, as the shift by LogWd - 1 would be
                // negative. With {2, 5, 3} and p = 100: (500 + 2) >> 2 = 125, plus 3 is 128.
                const int rounded = c.LogWd ? (p * c.Weight + (1 << (c.LogWd - 1))) >> c.LogWd : p * c.Weight;
                ASSERT_EQ(rig.WorkLuma(x, y), std::clamp(rounded + c.Offset, 0, 255)) << c.LogWd << " " << x << "," << y;
            }
        // Chroma is left unweighted while no chroma entry differs from the default.
        EXPECT_EQ(rig.WorkChroma(0, 3, 3), rig.Chroma(0, 0, 3, 3));
    }
}

TEST(AvcRecon, ExplicitBiWeightsCombineBothListsEntries) {
    Rig rig(AVC_WEIGHT_EXPLICIT);
    rig.Refs->LumaLog2Denom = 3;
    rig.Refs->ChromaLog2Denom = 1;
    // Without this flag chroma would be predicted unweighted, as the explicit test above shows.
    rig.Refs->ChromaWeighted = 1;
    // Weight and offset pairs for luma, Cb and Cr in that order, which is why the chroma check
    // starts at index 2 + 2 * plane.
    const int16_t w0[6] = {5, 10, 3, -4, 2, 1};
    const int16_t w1[6] = {9, -3, 1, 6, 2, 0};
    std::copy(w0, w0 + 6, rig.Refs->WeightTable[0][0].Value);
    std::copy(w1, w1 + 6, rig.Refs->WeightTable[1][1].Value);
    // Zero motion in list 0's cache, matching the arguments of the PredBiL0 call.
    rig.Mb->MotionCache[AVC_CACHE_MV0][kAvcBlockPos[0]] = AvcMotionPack(0, 0, 0);
    // List 0 comes first; the work buffer holds the combined prediction only after the list 1
    // call.
    rig.Recon.PredBiL0(&rig.Recon, 0, 0, 0, 2);
    rig.Recon.PredBiL1(&rig.Recon, 1, 0, 0, 2);
    auto bi = [](int a, int b, int logWd, const int16_t* x, const int16_t* y, int k) {
        // For luma samples 100 and 50: (500 + 450 + 8) >> 4 = 59, plus the rounded mean of the
        // offsets, (10 - 3 + 1) >> 1 = 4, gives 63.
        const int v = ((a * x[k] + b * y[k] + (1 << logWd)) >> (logWd + 1)) + ((x[k + 1] + y[k + 1] + 1) >> 1);
        return std::clamp(v, 0, 255);
    };
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(rig.WorkLuma(x, y), bi(rig.Luma(0, x, y), rig.Luma(1, x, y), 3, w0, w1, 0)) << x << "," << y;
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(rig.WorkChroma(plane, x, y),
                          bi(rig.Chroma(0, plane, x, y), rig.Chroma(1, plane, x, y), 1, w0, w1, 2 + 2 * plane))
                    << plane << " " << x << "," << y;
}

// A picture halfway between its references has implicit weights 32/32 (stored as 0): it is
// averaged plainly; other weights combine with shift 6.
TEST(AvcRecon, ImplicitWeightsAverageHalfwayAndWeighOtherwise) {
    for (int v : {0, 8, -16}) {
        Rig rig(AVC_WEIGHT_IMPLICIT);
        // The stored value is the distance from 32: 8 means 40 for list 0 and 24 for list 1, so
        // samples 100 and 50 give (4000 + 1200 + 32) >> 6 = 81.
        rig.Refs->ImplicitWeight[0][1] = int8_t(v);
        rig.Mb->MotionCache[AVC_CACHE_MV0][kAvcBlockPos[0]] = AvcMotionPack(0, 0, 0);
        rig.Recon.PredBiL0(&rig.Recon, 0, 0, 0, 2);
        rig.Recon.PredBiL1(&rig.Recon, 1, 0, 0, 2);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const int a = rig.Luma(0, x, y), b = rig.Luma(1, x, y);
                const int expected = v == 0 ? (a + b + 1) >> 1 : std::clamp(((32 + v) * a + (32 - v) * b + 32) >> 6, 0, 255);
                ASSERT_EQ(rig.WorkLuma(x, y), expected) << v << " " << x << "," << y;
            }
        const int a = rig.Chroma(0, 1, 2, 5), b = rig.Chroma(1, 1, 2, 5);
        // No clamp is needed here: both weights are positive and add up to 64, so the result
        // cannot leave 0 to 255.
        EXPECT_EQ(rig.WorkChroma(1, 2, 5), v == 0 ? (a + b + 1) >> 1 : ((32 + v) * a + (32 - v) * b + 32) >> 6) << v;
    }
}

} // namespace
