// The CABAC slice loops and macroblocks: the engine started at the slice data and the states
// initialised at the slice QP, mb_type and the intra macroblock with its residual through the
// decoders of h264/avc_cabac_mb.h and h264/avc_cabac_residual.h, end_of_slice_flag, and the
// slice end 64 bits past the stop bit. Intra set-up and the row bookkeeping are those of the
// CAVLC layer (h264/avc_cavlc_mb.h), reconstruction the step of h264/avc_recon.h.
//
// The CABAC slice loops of I, P and B slices: the engine started after the header's alignment bits
// and the states set at the slice QP, skip flags, intra macroblocks (the CAVLC layer's intra
// set-up), P partitions and sub-macroblocks, B_Skip, direct and B_8x8 macroblocks with the direct
// mask of the ref_idx contexts, differences kept (clamped to +-64) for the neighbours' contexts,
// the residual sequence (mb_qp_delta, the CABAC block reader of the reconstruction step), I_PCM,
// end_of_slice_flag and the end 64 bits past the stop bit.
#pragma once

#include <cstdint>

struct AvcSliceContext;

// Starts the engine at the first byte after the slice header's alignment bits and sets the
// context states for the slice.
void AvcCabacSliceStart(AvcSliceContext* slice);
// One intra macroblock of a CABAC slice with its I-table flags, through its residual.
void AvcCabacIntraMb(AvcSliceContext* slice, uint32_t flags);
// The residual of a macroblock whose cbp word (with its neighbour fields; 0 for none) is
// known: mb_qp_delta, luma and chroma blocks with their reconstruction (intra 4x4 and 8x8
// prediction block by block when intraNxN), then the macroblock's tail.
void AvcCabacResidual(AvcSliceContext* slice, uint32_t flags, uint32_t cbp, bool intraNxN);

// P_Skip; P macroblocks (P table flags 1-4); B_Skip and B_Direct_16x16 (flags with
// MBF_DIRECT16, and MBF_SKIP for B_Skip); B macroblocks (B table flags 2-23). Each loads and
// stores its motion and difference edges and ends in AvcCabacResidual.
void AvcCabacSkipP(AvcSliceContext* slice);
void AvcCabacInterMbP(AvcSliceContext* slice, uint32_t flags);
void AvcCabacDirectMb(AvcSliceContext* slice, uint32_t flags);
void AvcCabacInterMbB(AvcSliceContext* slice, uint32_t flags);

void AvcCabacSliceI(AvcSliceContext* slice);
void AvcCabacSliceP(AvcSliceContext* slice);
void AvcCabacSliceB(AvcSliceContext* slice);
