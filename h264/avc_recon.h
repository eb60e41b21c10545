// Reconstruction glue: the geometry of the current picture and macroblock, inter prediction of
// one block from one or two reference pictures (edge clamp, plain, averaged and weighted forms),
// the copy of a finished macroblock into the picture and the border extension of reference
// pictures. The pixel kernels are the routine table's (h264/avc_dsp.h); the macroblock layers
// decide modes, vectors and coefficients and call in here.
//
// How the inter layers use it: before a block is predicted they point CurBlock at the block's
// BlockTable entry (the block's top-left 4x4 block in luma4x4BlkIdx order), then call PredL0 /
// PredL1 for a single-list block, or PredBiL0 followed by PredBiL1 for a bi-predicted one, with
// the reference id of the motion word, its vector and the block group (0 = 4x4, 1 = 8x8,
// 2 = 16x16; other shapes are several calls). The prediction lands in the work buffer at the
// block's place, where the residual is added afterwards.
#pragma once

#include <cstdint>

#include "h264/avc_dsp.h"

struct AvcMbState;
struct AvcSliceRefs;
struct AvcSps;
struct AvcPicture;

// One 4x4 luma block of a macroblock, in luma4x4BlkIdx order: its list-0 word in the motion
// caches (MotionCache[list][CachePos]), its offset in the macroblock in quarter samples, its
// luma destination in the work buffer (byte offset LumaDst x 4) and the code of its chroma
// destination (luma destination + 568 - 2 x ChromaCode).
struct AvcBlockEntry {
    uint8_t CachePos;
    uint8_t X;
    uint8_t Y;
    uint8_t ChromaCode;
    uint16_t LumaDst;
    uint16_t Unused;
};

struct AvcRecon;
// reference id, vector in quarter samples, block group 0..2.
using AvcPredFn = void (*)(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);

struct AvcRecon {
    // The slice's macroblock state: its WorkBuf is the buffer being reconstructed, DeblockBuf
    // the one just finished; its motion caches hold the vector words of the blocks.
    AvcMbState* Mb;
    const AvcSliceRefs* Refs;
    const AvcDspTable* Dsp;
    uint8_t WeightMode;  // AVC_WEIGHT_NONE, _EXPLICIT, _IMPLICIT
    uint8_t DeblockMode; // 0 off (until the loop filter exists, always 0)
    uint8_t ScanLayout4x4;
    const AvcBlockEntry* CurBlock;
    AvcPredFn PredL0, PredBiL0, PredL1, PredBiL1;
    uint8_t* DstY;
    uint8_t* DstU;
    uint8_t* DstV;
    int Pitch;
    int MbX, MbY; // quarter samples from the padded plane's top-left: (column + 2) x 64
    int LumaPlaneSize;
    uint8_t* LumaOrigin;
    uint8_t* ChromaOrigin;
    int LimitX, LimitY; // clamp limits in quarter samples
    const uint8_t* Scan4x4;       // 4x4 zig-zag in the routine set's layout
    const uint8_t* Scan4x4Raster; // 4x4 zig-zag at raster positions
    int PlanePitch;
    int WidthMbs, HeightMbs;
    int WidthPx;
    uint8_t* PlaneBase;
    AvcBlockEntry BlockTable[16];
};

// Allocation-time presets: the block table, the state, references and routine table it reads.
void AvcReconInit(AvcRecon* recon, AvcMbState* mb, const AvcSliceRefs* refs, const AvcDspTable* dsp);
// At the first slice of a picture: the picture geometry of the SPS.
void AvcReconSetGeometry(AvcRecon* recon, const AvcSps* sps);
// Per slice: weighting, origins, scans and the four prediction routines. The deblocking mode
// is kept for the loop filter; only 0 (write-back) is built.
void AvcReconSetup(AvcRecon* recon, const AvcPicture* picture, int deblockMode, int weightMode);
void AvcReconSetMb(AvcRecon* recon, int column, int row);
void AvcReconNextMb(AvcRecon* recon);

// The prediction routines of the table in AvcReconSetup.
void AvcPredPut(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredAvg(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredWeightedL0(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredWeightedL1(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredBiWeighted(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);
void AvcPredBiImplicit(AvcRecon* recon, uint32_t id, int mvx, int mvy, int group);

// The clamp of a block position (quarter samples in the padded plane) to the border that
// replicates the edge, keeping the low three bits (the sub-sample phase).
inline int AvcClampPos(int pos, int limit) {
    if (pos < 32)
        return 32 + (pos & 7);
    if (pos >= limit)
        return limit + (pos & 7);
    return pos;
}

// The finished macroblock (the state's DeblockBuf after the hand-over) into the picture.
void AvcReconWriteBack(AvcRecon* recon);
// The planes of the current picture for the border routines of avc_dsp.h.
AvcBorderPlanes AvcReconBorderPlanes(const AvcRecon* recon);
