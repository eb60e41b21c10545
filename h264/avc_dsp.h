// The H.264 routine table: every pixel operation of the decoder (intra prediction, motion
// compensation, weighting, inverse transforms, transform bypass, deblocking edges, write-back)
// is reached through these slots. AvcDspInit fills them once per slice context from the CPU
// flags; callers index the slots and never test the processor.
//
// Destinations point into a macroblock work buffer: rows of AVC_WORK_STRIDE bytes, aligned to
// the block width. Motion-compensation sources point into a reference picture at the block's
// integer position, any alignment, with the picture pitch as row step.
//
// The routine table `AvcDspTable` (every pixel slot), the 4x4 scans of both coefficient layouts,
// `AvcDspInit` (the portable set, with the ARM or x86-64 sets over it), the portable routines and the border
// extension of reference pictures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int AVC_WORK_STRIDE = 32;
constexpr int AVC_WORK_ROWS = 30;
constexpr int AVC_WORK_SIZE = AVC_WORK_STRIDE * AVC_WORK_ROWS; // 960
// Offsets of the blocks of a macroblock in a work buffer.
constexpr int AVC_WORK_LUMA = 4 * AVC_WORK_STRIDE + 16;
constexpr int AVC_WORK_CB = 22 * AVC_WORK_STRIDE + 8;
constexpr int AVC_WORK_CR = 22 * AVC_WORK_STRIDE + 24;

// BlockNbMissing bits of a 4x4 block: neighbours not available for intra prediction.
enum : uint32_t {
    AVC_NB_LEFT = 0x1,
    AVC_NB_TOP = 0x2,
    AVC_NB_TOP_RIGHT = 0x4,
    AVC_NB_TOP_LEFT = 0x8,
};

// Put before the inner loop over a row of a fixed-size block (4, 8 or 16 samples): gcc's early
// pass would otherwise unroll such short loops whole, and the pieces it leaves are gathered
// into vectors a byte at a time; kept as a loop, the vectoriser turns each row into a few
// whole-register operations. Only x86-64 gcc builds the pixel code at -O3 for vectorising.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define AVC_ROW_LOOP _Pragma("GCC unroll 1")
#else
#define AVC_ROW_LOOP
#endif

// The copy targets of a finished macroblock in the picture.
struct AvcPlaneDst {
    uint8_t* Y;
    uint8_t* U;
    uint8_t* V;
    int Pitch;
};

using AvcPredIntraFn = void (*)(uint8_t* dst, uint32_t missing);
using AvcMcLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int pitch);
using AvcMcChromaFn = void (*)(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy);
using AvcIdctDcFn = void (*)(uint8_t* dst, int dc);
// coefficients may be used as scratch; last is the block's last coded scan index.
using AvcIdctFn = void (*)(uint8_t* dst, int16_t* coefficients, int last);
using AvcFilterBs4Fn = void (*)(uint8_t* q0, int alpha_minus1, int beta_minus1, int count);
using AvcFilterFn = void (*)(uint8_t* q0, uint32_t tc0_plus1, int alpha_minus1, int beta_minus1);
// Both chroma planes of an edge, Cr 16 bytes right of Cb: per plane the word and thresholds.
using AvcChromaFilterBs4Fn = void (*)(uint8_t* q0, int cb_alpha_minus1, int cb_beta_minus1, int cr_alpha_minus1,
                                      int cr_beta_minus1);
using AvcChromaFilterFn = void (*)(uint8_t* q0, uint32_t cb_tc0_plus1, uint32_t cr_tc0_plus1, int cb_alpha_minus1,
                                   int cb_beta_minus1, int cr_alpha_minus1, int cr_beta_minus1);
// The boundary strengths of a macroblock's edges that are not intra edges, from its
// coefficient-count cache and motion caches (mv1 read with AVC_STRENGTHS_B only): bs[16 x dir
// + 4 x edge + k], dir 0 the vertical edges, segment k; 0, 1 or 2 each. With
// AVC_STRENGTHS_8X8 the edges 1 and 3 get 0.
using AvcStrengthsFn = void (*)(uint8_t* bs, const uint8_t* nnz, const uint32_t* mv0, const uint32_t* mv1,
                                int flags);
enum : int {
    AVC_STRENGTHS_B = 1,
    AVC_STRENGTHS_8X8 = 2,
};
using AvcWeightUniFn = void (*)(uint8_t* dst, int log_wd, int weight, int offset);
using AvcWeightBiFn = void (*)(uint8_t* dst, const uint8_t* second, int shift, int weight0, int weight1,
                               int offset);
using AvcWriteBackFn = void (*)(const AvcPlaneDst* dst, const uint8_t* work);
using AvcWriteBackDeblockedFn = void (*)(const AvcPlaneDst* dst, const uint8_t* work, const uint8_t* deblock);
using AvcBypassSampleFn = void (*)(uint8_t* dst, int value);
using AvcBypass4x4Fn = void (*)(uint8_t* dst, const int16_t* residual);

// McLuma index: group x 16 + dy x 4 + dx (quarter-sample fractions); groups 0..2 put 4x4,
// 8x8, 16x16, 3..5 the same averaged with the destination.
constexpr int AvcMcLumaIndex(int group, int dx, int dy) {
    return group * 16 + dy * 4 + dx;
}

// The slots, one contiguous run, and the coefficient layouts of the installed set.
struct AvcDspTable {
    AvcPredIntraFn PredIntra4x4[9];   // Intra4x4PredMode
    AvcPredIntraFn PredIntra8x8[9];   // Intra8x8PredMode; missing = the four blocks' bytes
    AvcPredIntraFn PredIntra16x16[4]; // 0 DC, 1 horizontal, 2 vertical, 3 plane
    AvcPredIntraFn PredChroma[8];     // intra_chroma_pred_mode + 1; 0 and 5..7 do nothing
    AvcMcLumaFn McLuma[96];
    AvcMcChromaFn McChroma[6]; // put 2x2, 4x4, 8x8, then the averaging forms
    AvcIdctDcFn IdctDc4x4Add;
    AvcIdctFn Idct4x4Add;
    AvcIdctFn Idct8x8Add;
    // The deblocking edge filters (h264/avc_deblock_kernels.h): bS 4 on a whole edge, and
    // bS 1-3 with the packed per-segment tC0 + 1 bytes; chroma both planes in one call.
    AvcFilterBs4Fn FilterLumaVEdgeBs4;
    AvcChromaFilterBs4Fn FilterChromaVEdgeBs4;
    AvcFilterBs4Fn FilterLumaHEdgeBs4;
    AvcChromaFilterBs4Fn FilterChromaHEdgeBs4;
    AvcFilterFn FilterLumaVEdge;
    AvcChromaFilterFn FilterChromaVEdge;
    AvcFilterFn FilterLumaHEdge;
    AvcChromaFilterFn FilterChromaHEdge;
    AvcStrengthsFn DeblockStrengths;
    AvcWeightUniFn WeightUni[4]; // square blocks of width 2, 4, 8, 16
    AvcWeightBiFn WeightBi[4];
    AvcWriteBackFn WriteBackMb;
    AvcWriteBackDeblockedFn WriteBackMbDeblocked;
    AvcBypassSampleFn BypassAddSample;
    AvcBypass4x4Fn BypassAdd4x4;
    AvcIdctFn BypassAdd8x8; // the hint is ignored
    // 0: 4x4 coefficients and scaling lists in raster order (x + 4y); 32: transposed (4x + y).
    // It is the byte offset into AvcScan4x4Layouts from the raster scans to the transposed ones.
    uint8_t ScanLayout4x4;
    uint8_t ScanLayout8x8; // always 0: raster
};

// Fills every slot from the processor's caps word (platform/cpu_identify.h's CPUCaps): the
// portable set, then on ARM the ARMv6 set for 0x8000 and the Wireless MMX set (4x4 layout 32)
// for 0x4 (h264/avc_dsp_arm.h); on x86-64 the SSE2 set (h264/avc_x86.h), which every core of
// it runs. Other builds ignore the bits.
void AvcDspInit(AvcDspTable* dsp, uint32_t cpu_caps);
// Fills every slot with the portable set alone: the reference of the other sets.
void AvcDspInitPortable(AvcDspTable* dsp);

// The 4x4 frame zig-zag scan (field scan at +16) in the layout of the routine set.
const uint8_t* AvcScan4x4(int scan_layout_4x4);

// Portable routines, exposed for tests and the routine sets that build on them.
void AvcIdct4x4AddC(uint8_t* dst, int16_t* coefficients, int last);
void AvcIdctDc4x4AddC(uint8_t* dst, int dc);
void AvcIdct8x8AddC(uint8_t* dst, int16_t* coefficients, int last);
extern const std::array<AvcMcLumaFn, 96> AvcMcLumaC;
extern const AvcMcChromaFn AvcMcChromaC[6];
extern const AvcWeightUniFn AvcWeightUniC[4];
extern const AvcWeightBiFn AvcWeightBiC[4];
extern const AvcPredIntraFn AvcPredIntra4x4C[9];
extern const AvcPredIntraFn AvcPredIntra8x8C[9];
extern const AvcPredIntraFn AvcPredIntra16x16C[4];
extern const AvcPredIntraFn AvcPredChromaC[8];
void AvcBypassAddSampleC(uint8_t* dst, int value);
void AvcBypassAdd4x4C(uint8_t* dst, const int16_t* residual);
void AvcBypassAdd8x8C(uint8_t* dst, int16_t* residual, int last);
void AvcWriteBackMbC(const AvcPlaneDst* dst, const uint8_t* work);
void AvcWriteBackMbDeblockedC(const AvcPlaneDst* dst, const uint8_t* work, const uint8_t* deblock);

// Border extension of a reference picture, whose later prediction reads up to 32 luma and 16
// chroma samples beyond its edges. Luma is the first luma pixel, Chroma the first Cb pixel
// (Cr follows at Pitch / 2), Width and Height the luma size.
struct AvcBorderPlanes {
    uint8_t* Luma;
    uint8_t* Chroma;
    int Pitch;
    int Width;
    int Height;
};
// Luma rows first_row..first_row + rows - 1 (and their chroma rows) get 32 (chroma 16)
// copies of their first and last pixel on each side; first_row and rows are even.
void AvcExtendSideBorders(const AvcBorderPlanes* planes, int first_row, int rows);
// The first luma row (side borders included) into the 28 rows above it, the first chroma row
// into the 14 above; the bottom likewise below the last rows.
void AvcExtendTopBorder(const AvcBorderPlanes* planes);
void AvcExtendBottomBorder(const AvcBorderPlanes* planes);
