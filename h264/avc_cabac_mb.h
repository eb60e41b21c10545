// The CABAC macroblock-layer elements: mb_skip_flag, mb_type of I, P and B slices,
// sub_mb_type, transform_size_8x8_flag, the intra prediction modes, intra_chroma_pred_mode,
// coded_block_pattern, ref_idx and mvd, each with its context increment from the neighbour
// state of the macroblock caches. end_of_slice_flag is a terminating bin (AvcCabacTerminate).
//
// Every decoder takes the engine and the slice's 460 context states.
//
// The CABAC macroblock-layer elements with their context increments: mb_skip_flag, mb_type of I, P
// and B slices as type-table indices, sub_mb_type, transform_size_8x8_flag, intra and chroma
// modes, coded_block_pattern with the neighbour fields of the cbp word, ref_idx (at most 33 bins,
// kept below the active count) with its increment from the motion cache and `DirectMask`, mvd
// (UEG3, clamped to 16 bits) with its neighbour sums.
#pragma once

#include <cstdint>

#include "h264/avc_cabac.h"
#include "h264/avc_mb_state.h"

// Context bases of mb_skip_flag and of the two mvd components.
enum : int {
    AVC_CABAC_SKIP_P = 11,
    AVC_CABAC_SKIP_B = 24,
    AVC_CABAC_MVD_X = 40,
    AVC_CABAC_MVD_Y = 47,
};
// ref_idx reads at most this many bins; the index then is 32.
inline constexpr int AVC_CABAC_REF_IDX_BINS = 33;

// mb_skip_flag with base + (left not skipped) + (top not skipped); a missing neighbour's
// flags (13) carry the skip bit.
int AvcCabacSkipFlag(AvcCabac* c, uint8_t* states, int base, uint8_t nbA, uint8_t nbB);

// mb_type as the index of the type tables of h264/avc_cavlc_mb.h (value + 1). I slices: 1
// I_NxN, 2-25 Intra 16x16, 26 I_PCM. P slices: 1-4, intra types from 6 (I index + 5). B
// slices: 1 direct, 2-23, intra types from 24 (I index + 23).
int AvcCabacMbTypeI(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB);
int AvcCabacMbTypeP(AvcCabac* c, uint8_t* states);
int AvcCabacMbTypeB(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB);

// sub_mb_type + 1, the index of AvcSubMbP / AvcSubMbB.
int AvcCabacSubMbTypeP(AvcCabac* c, uint8_t* states);
int AvcCabacSubMbTypeB(AvcCabac* c, uint8_t* states);

// transform_size_8x8_flag with 399 + (left has the 8x8 transform) + (top has it).
int AvcCabacTransform8x8(AvcCabac* c, uint8_t* states, uint8_t nbA, uint8_t nbB);

// One intra 4x4 or 8x8 prediction mode from its predicted mode: prev_intra_pred_mode_flag,
// else rem_intra_pred_mode in three bins, low bit first.
int AvcCabacIntraMode(AvcCabac* c, uint8_t* states, int predicted);

// intra_chroma_pred_mode + 1 from the left and top RowChromaMode entries (mode + 1, 0 for
// inter, I_PCM and missing macroblocks).
int AvcCabacChromaMode(AvcCabac* c, uint8_t* states, uint8_t left, uint8_t top);

// The neighbour fields of the cbp word (the top neighbour's RowCbp at bits 21-28, the left
// one's at bits 11-18; a missing neighbour has its luma bits set, its chroma bits clear and
// its DC bits set when the macroblock of flags is intra).
uint32_t AvcCabacNeighbourWord(const AvcMbState* mb, uint32_t flags);
// coded_block_pattern: the cbp word (luma bits 0-3, chroma 0x10 and 0x30) with the neighbour
// fields when the pattern is not 0, else 0.
uint32_t AvcCabacCbp(AvcCabac* c, uint8_t* states, uint32_t neighbours);

// The ref_idx increment of 8x8 block b8 of a list: a neighbour counts when its reference id
// (in the list's motion cache) is a picture other than headId, the id of the list's index 0,
// and, in B slices, its 8x8 block is not direct (DirectMask: bits 0-3 current, 8-11 left,
// 16-19 top).
int AvcCabacRefIdxInc(const AvcMbState* mb, int list, int b8, uint32_t headId, int bSlice);
// ref_idx in unary (at most 33 bins); an index at or above activeCount takes the last active
// one.
int AvcCabacRefIdx(AvcCabac* c, uint8_t* states, int inc, int activeCount);

// The difference-cache word of an mvd pair. Only whether a neighbours' sum exceeds 2 or 32
// matters, so each component is kept clamped to -64..64: a vertical difference of 2048 or
// more (legal: vertical vectors span 4096 quarter samples) would otherwise wrap in the
// word's 12-bit field and give a small sum.
uint32_t AvcCabacMvdWord(int mvdx, int mvdy);
// |left| + |top| of a component (0 horizontal, 1 vertical) of the list's differences beside
// the block at cache position pos.
int AvcCabacMvdSum(const AvcMbState* mb, int list, int pos, int component);
// One mvd component from the neighbours' sum: truncated unary prefix of 9 bins, Exp-Golomb
// order 3 suffix (at most 12 ones), sign; clamped to -32768..32767.
int AvcCabacMvd(AvcCabac* c, uint8_t* states, int sum, int base);
