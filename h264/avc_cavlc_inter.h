// The inter side of the CAVLC macroblock layer: the P and B slice loops with their skip runs,
// P and B macroblocks (mb_pred and sub_mb_pred: types, ref_idx, mvd through the partition
// routines of h264/avc_inter.h), direct macroblocks, and the coded_block_pattern and
// transform size of inter macroblocks before their residual.
//
// The CAVLC P and B slice loops (skip runs read in the long form), P and B macroblocks,
// sub-macroblock walks, ref_idx (te for two references; an index past the active ones takes the
// last), direct macroblocks, and the inter cbp and transform size before the residual.
#pragma once

#include <cstdint>

struct AvcSliceContext;

// ref_idx of a list: none below 2 active references, one inverted bit for 2, else ue(v); an
// index at or above the active count takes the last active one. Returns the reference id.
uint32_t AvcCavlcReadRefIdx(AvcSliceContext* slice, int list);

// One macroblock each, through its residual. flags: the P or B table entry.
void AvcCavlcInterMbP(AvcSliceContext* slice, uint32_t flags);
void AvcCavlcInterMbB(AvcSliceContext* slice, uint32_t flags);
// B_Skip (flags with MBF_SKIP, no residual syntax) and B_Direct_16x16.
void AvcCavlcDirectMb(AvcSliceContext* slice, uint32_t flags);

void AvcCavlcSliceP(AvcSliceContext* slice);
void AvcCavlcSliceB(AvcSliceContext* slice);
