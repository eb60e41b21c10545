// SIDC: the software IDCT node. It owns the frame buffers of an IDCT-driven decoder (bordered
// planes so that motion vectors may point outside the picture), reconstructs blocks with the
// integer IDCT and half-pel motion compensation, and can decode at half or quarter size
// (Shift) and into buffers stored turned by 90 degrees (for outputs that show them turned).
//
// Buffer layout, with xs, ys the chroma shifts: Pitch = (BufWidth rounded up to 8 << xs) >>
// Shift, plus 64; Rows likewise from BufHeight; exchanged when transposed. The Y plane (Rows x
// Pitch, picture 32 rows down and 32 bytes in), then U and V (LumaSize >> (xs + ys) each, row
// length Pitch >> xs, borders 32 >> xs columns and 32 >> ys rows), then slack for the
// predictors' over-reads. Runs on the thread that drives the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/idct.h"
#include "platform/large_block.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp.h"
#include "runtime/packet_format.h"

inline constexpr FourCC CLASS_SIDC = FCC("SIDC");

inline constexpr int SIDC_MAX_BUFFERS = 5;
inline constexpr int SIDC_BORDER = 32;
inline constexpr uintptr_t SIDC_BUFFER_ALIGN = 32;
// A Format side above this is refused: it keeps every buffer size within 32 bits.
inline constexpr int SIDC_MAX_SIDE = 16384;
// From the third buffer on an allocation must leave this much memory free.
inline constexpr uint64_t SIDC_MEMORY_RESERVE = 65536;
inline constexpr int SIDC_STEP_ENTRIES = 6;
inline constexpr int SIDC_SCRATCH_BYTES = 256;
// The pixel-format bits of the published format: rows and planes on 8-byte boundaries, and
// at least 16 spare pixels right of and below the picture.
inline constexpr uint32_t SIDC_PF_ALIGNED8 = 0x400;
inline constexpr uint32_t SIDC_PF_SPARE16 = 0x800;

// Besides the IDCT parameters SIDC answers the graph's CODEC_RESEND (present the picture to
// show again) and CODEC_FLUSH (nothing shown, nothing to show). The Output pin's format
// (IDCT_OUTPUT | PIN_FORMAT) is the published one; the connected output writing it turned
// asks for turned buffers.

// The Mode bit of quarter-pel prediction, served by derived classes only.
inline constexpr uint32_t SIDC_MODE_QPEL = 0x1;

using SidcBlockFn = void (*)(IdctNode* idct, int16_t* block, int length);
using SidcIntraFn = void (*)(IdctNode* idct, int16_t* block, int length, const uint8_t* scan);
// A derived class's per-block global-motion prediction into (destination, stride).
using SidcGmcPredictFn = void (*)(IdctNode* idct, uint8_t* dst, int stride);

// The routines a CPU-specific set may replace; filled with the portable ones at creation.
struct SidcRoutines {
    McPredictFn McSets[MC_ROUNDINGS][MC_HALF_PEL];  // per Rounding: full, half x, half y, both
    McAverageFn AvgSet[MC_HALF_PEL];
    SidcIntraFn IntraBlock;
    SidcBlockFn InterBlockP;
    SidcBlockFn InterBlockB;
    SidcIntraFn IntraBlockT;
    SidcBlockFn InterBlockPT;
    SidcBlockFn InterBlockBT;
    McCopyFn Copy16;
    SidcBlockFn InterBlockInPlace;
    SidcBlockFn InterBlockGmc;
    // The DC-only residual of the Wireless MMX inter-block routines (the portable ones use
    // IdctAddDc): that set's own, or for tests the portable kernel.
    IdctAddDcFn AddDc;
    const IdctKernels* Kernels;       // the residuals' transforms (and DC-only residuals)
};

enum SidcLayout : int { SIDC_LAYOUT_NONE, SIDC_LAYOUT_420, SIDC_LAYOUT_422, SIDC_LAYOUT_444 };

struct SidcNode {
    IdctNode Idct;
    SidcRoutines Routines;
    const McRoutines* Mc;             // the reduced-size predictions and the block copies
    SidcGmcPredictFn GmcPredict;      // a derived class's; null here
    IdctMComp16x16Fn QpelMComp16x16;  // a derived class's quarter-pel vector routines
    IdctMComp8x8Fn QpelMComp8x8;
    uint32_t ModeMask;                // Mode bits the class serves: none here

    // The block being reconstructed.
    int Stride;
    const int* StepPtr;
    ptrdiff_t BlockOffset;            // of the block in the destination and the references
    const IdctVector* FwdVectors;
    const IdctVector* BwdVectors;
    const McPredictFn* McSet;         // McSets entry of the Rounding (full size)
    const McPredictFn* HalfMcTable;   // 16 positions for the Rounding (reduced size)
    SidcBlockFn InterBlock;           // chosen by the last FrameStart
    bool LumaPredicted;               // the B block routine predicted the luma square whole
    int StepTable[SIDC_STEP_ENTRIES];
    uint8_t* Scratch;

    Pin Output;
    PinProcessFn OutputProcess;
    PacketFormat OutputFormat;        // its Video is the stored Format
    int KeepShown;                    // ADVP SlowVid
    uint32_t Mode;
    SidcLayout Layout;
    int Pitch;
    int Rows;
    int BufferSize;
    int LumaSize;
    int ChromaShiftX;
    int ChromaShiftY;
    int Rounding;
    int Shift;
    int FullWidth;
    int FullHeight;
    int BufWidth;
    int BufHeight;
    int LastShown;
    int ToShow;
    int MaxBuffers;
    int Count;
    int Spare;
    uint8_t* Picture[SIDC_MAX_BUFFERS];
    LargeBlock Blocks[SIDC_MAX_BUFFERS];
    Tick Stamp[SIDC_MAX_BUFFERS];
    int BordersValid[SIDC_MAX_BUFFERS];
    int Allocated[SIDC_MAX_BUFFERS];
    uint8_t* DstPicture;
    uint8_t* FwdPicture;
    uint8_t* BwdPicture;
    alignas(16) uint8_t ScratchArea[SIDC_SCRATCH_BYTES];
};

inline SidcNode* AsSidc(IdctNode* idct) { return reinterpret_cast<SidcNode*>(idct); }
inline SidcNode* AsSidc(Node* node) { return reinterpret_cast<SidcNode*>(node); }
// The buffers hold the pictures turned by 90 degrees.
inline bool SidcTurned(const SidcNode* s) { return s->OutputFormat.Video.Direction & DIR_SWAPXY; }

// Frees buffers from count + spare on and allocates up to that many: at most MaxBuffers
// (ERR_NOTSUPPORTED, nothing changed); a failed allocation, or from the third buffer on one
// that leaves less than SIDC_MEMORY_RESERVE free, stops and lowers MaxBuffers
// (ERR_OUTOFMEMORY with the buffers had kept).
int SidcAllocBuffers(SidcNode* s, int count, int spare);
// Frees every buffer, then takes the format (null: none). ERR_NOTSUPPORTED for a layout other
// than planar 4:2:0, 4:2:2 and 4:4:4 or a side above SIDC_MAX_SIDE.
int SidcSetFormat(SidcNode* s, const VideoFormat* format);
// Geometry, step table and operations from the stored format, Shift and orientation; then the
// format is announced on the Output pin again.
int SidcSetupLayout(SidcNode* s);
// Replicates the picture edges of one buffer into its borders.
void SidcExtendBorders(SidcNode* s, uint8_t* picture);
// Presents ToShow with LastShown as the previous picture; time -1 keeps LastShown's role.
int SidcSend(IdctNode* idct, Tick time, const FlowState* state, uint32_t flags);
// McSet and HalfMcTable for the Rounding.
void SidcSelectPrediction(SidcNode* s);
// The shift lowered until a reduced chroma row of BufWidth is a whole number of 4-byte words.
int SidcChromaFitShift(int bufWidth, int xs, int shift);
// A block of BufferSize for buffer index: from the third buffer on it must leave
// SIDC_MEMORY_RESERVE free. 1 when had.
bool SidcAllocBlock(const SidcNode* s, int index, LargeBlock* block);
// A buffer's picture start inside its block.
uint8_t* SidcAlignedStart(void* block);

// Block reconstruction (sidc_blocks.cpp): the operations SidcSetupLayout and FrameStart pick.
void SidcInstallPortable(SidcNode* s);
// A motion-compensation set's predictors, averages and copies into the node's tables.
void SidcInstallMc(SidcNode* s, const McRoutines* mc);
void SidcInstallLayoutOperations(SidcNode* s);
void SidcChooseInterBlock(SidcNode* s, int backward);

// The inter-block routines of the Wireless MMX set: the portable ones step for step, with the
// DC-only residual taken from Routines.AddDc.
void WmmxInterBlockP(IdctNode* idct, int16_t* block, int count);
void WmmxInterBlockB(IdctNode* idct, int16_t* block, int count);
void WmmxInterBlockPT(IdctNode* idct, int16_t* block, int count);
void WmmxInterBlockBT(IdctNode* idct, int16_t* block, int count);
void WmmxInterBlockInPlace(IdctNode* idct, int16_t* block, int count);
void WmmxInterBlockGmc(IdctNode* idct, int16_t* block, int count);
// On ARM (sidc_wmmx.cpp): the Wireless MMX predictors, averages, 16x16 copy and inter-block
// routines in place of the portable ones, for cores whose CPU flags have CPU_FLAG_IWMMXT.
void SidcInstallWmmx(SidcNode* s);
// On x86-64 (sidc_x86.cpp): the x86-64 kernels (AVX2 or SSE2, by the CPU flags) and the SSE2
// motion-compensation set in place of the portable ones, on every core.
void SidcInstallX86(SidcNode* s);

// Size and orientation changes that carry the stored pictures over (sidc_rescale.cpp).
int SidcSetShift(SidcNode* s, int shift, int buffers);
int SidcSetMode(SidcNode* s, uint32_t previousMode);
int SidcTransposeBuffers(SidcNode* s);
// 1 when the output's offered format asks for the other orientation and it can be served.
bool SidcTransposeWanted(const SidcNode* s, const PacketFormat* offered);

extern const NodeMeta SidcClassTable[];

