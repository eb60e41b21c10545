// SIDA: the software IDCT node with the two MPEG-4 Advanced Simple features, quarter-pel motion
// compensation and global motion compensation (sprite warping with up to three points). It
// derives from SIDC and inherits its buffers, block reconstruction and half-pel chroma
// prediction; it serves the Mode bits SIDC_MODE_QPEL and SIDA_MODE_GMC.
//
// Quarter-pel: the luma vectors of a macroblock (quarter-pel units, ISO/IEC 14496-2's 8-tap
// interpolation with the block edges mirrored) predict the luma blocks straight into the
// destination; the chroma vectors that follow in the lists (half-pel) are left to SIDC's
// routines, and the luma residuals are added in place.
// Global motion: SidaSetGmc takes the decoder's record for the picture; each macroblock's
// MCompGmc computes its blocks' warped positions, and each InterGmc block call predicts one
// block by bilinear warping (positions clamped to the picture, so the edges repeat) and adds
// its residual.
#pragma once

#include <cstdint>

#include "video/idct/sidc.h"

inline constexpr FourCC CLASS_SIDA = FCC("SIDA");
inline constexpr int SIDA_PRIORITY = 30;

// The Mode bit of global motion compensation.
inline constexpr uint32_t SIDA_MODE_GMC = 0x4;

// The quarter-pel position functions: (source, destination, source stride, destination
// stride); 8x8 or 16x16 pixels. Entry (vy & 3) << 2 | (vx & 3). A function reads the block
// and one more row and column from the source, nothing else.
using SidaQpelFn = McPredictFn;
inline constexpr int SIDA_QPEL_TABLES = 4;  // 8x8 rounding 0, 16x16 rounding 0, 8x8 and 16x16 rounding 1

// One block's warping state: its top-left position in the reference (16.16 pixels of the
// block's plane).
struct SidaGmcBlock {
    int64_t X;
    int64_t Y;
};

struct SidaGmcState {
    IdctGmc Record;
    int64_t LimitX;         // luma; chroma takes half (16.16)
    int64_t LimitY;
    int Mask;               // the 4-bit fraction bits that count
    int RoundingTerm;
    SidaGmcBlock Blocks[IDCT_MACROBLOCK_BLOCKS];
    int Next;               // the block the next prediction takes
};

struct SidaNode {
    SidcNode Sidc;
    SidaQpelFn Qpel[SIDA_QPEL_TABLES][MC_QUARTER_PEL];
    SidaGmcState Gmc;
};

inline SidaNode* AsSida(IdctNode* idct) { return reinterpret_cast<SidaNode*>(idct); }

// The node's own position functions (entry 0 null: the node puts SIDC's copies there), for
// rounding 0 or 1 and blocks of 8 or 16 pixels.
const SidaQpelFn* SidaQpelTable(int rounding, int size);
#if defined(__x86_64__)
// The same position functions in SSE2 (every x86-64 core runs them), giving the same pixels;
// the node takes them on x86-64.
const SidaQpelFn* SidaQpelTableX86Sse2(int rounding, int size);
#endif

// Byte-wise averages of rows of 8 or 16 pixels, four pixels per word: rounding up
// ((a + b + 1) >> 1) or down ((a + b) >> 1); dst = avg(a, b), any alignment.
void SidaAverageRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width, int rows,
                     int aStride, int bStride, int dstStride, int rounding);
#if defined(__x86_64__)
// The same in SSE2, a row a register; the node takes it on x86-64.
void SidaAverageRowsX86Sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width, int rows,
                            int aStride, int bStride, int dstStride, int rounding);
#endif

// The quarter-pel vector routines installed as IdctMComp8x8 and IdctMComp16x16 in Mode
// SIDC_MODE_QPEL: lists of six vectors, the luma ones in quarter pels, the chroma ones (entries
// 4 and 5) in half pels.
void SidaMcQpel8(IdctNode* idct, const IdctVector* forward, const IdctVector* backward);
void SidaMcQpel16(IdctNode* idct, const IdctVector* forward, const IdctVector* backward);

// Global motion: the record of a picture, the macroblock start (the macroblock IdctProcess
// selected) and the block predictions.
void SidaSetGmc(IdctNode* idct, const IdctGmc* gmc);
void SidaGmcOriginTranslate(IdctNode* idct);
void SidaGmcOriginAffine(IdctNode* idct);
void SidaGmcLumaTranslate(IdctNode* idct, uint8_t* dst, int stride);
void SidaGmcLumaAffine(IdctNode* idct, uint8_t* dst, int stride);

extern const NodeMeta SidaClassTable[];
