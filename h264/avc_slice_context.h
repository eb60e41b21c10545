// The per-slice working record: the NAL-unit reader over the access unit being decoded, and
// the state the slice layer adds. One per decoder, taken from FreeSliceContexts for a call
// and pushed back by AvcReleaseSliceContext.
//
// The per-slice working record: the NAL-unit reader over the access unit, the routine table chosen
// at allocation, the slice header and the slice's references.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "h264/avc_cabac.h"
#include "h264/avc_inter.h"
#include "h264/avc_deblock.h"
#include "h264/avc_mb_state.h"
#include "h264/avc_refs.h"
#include "h264/avc_slice_header.h"
#include "h264/avc_dsp.h"
#include "h264/avc_recon.h"

struct AvcDecoder;

struct AvcNalBuffer {
    uint8_t* Buf;
    int Cap;
};

struct AvcSliceContext {
    // Reader.End is the NAL unit's end + 4, as the bounded refill expects.
    BitReader Reader;
    // Bit positions are Ptr x 8 + Pos counted from NalStart (the payload's first byte): the
    // payload's first bit is at 32, since the cache runs 32 bits ahead.
    const uint8_t* NalStart;
    int RbspStopBit;
    int NalLengthSize;
    int InputLeft;
    const uint8_t* InputPtr;
    AvcNalBuffer NalCopy;
    uint32_t Flags;
    AvcDecoder* Decoder;
    AvcSliceContext* Next;
    uint8_t ScanLayout4x4; // 0 raster, 32 transposed 4x4 coefficients (the routine set's choice)
    AvcDspTable Dsp;       // the pixel routines, chosen once at allocation
    uint8_t IsReference;
    uint8_t IsIdr;
    AvcInterState Inter; // the inter routines' block, compensation and co-located heads
    AvcSliceHeader Header;
    AvcSliceRefs Refs;
    AvcMbState Mb;
    AvcRecon Recon;
    // Macroblock layer: the QP of the current macroblock (the slice QP at a slice start), the
    // first position past the picture (HeightMbs << 6), the deblocking mode of the slice.
    int QpY;
    int MbEnd;
    uint8_t DeblockMode;
    // Set when a read would leave the NAL unit (an I_PCM macroblock past its end): the
    // macroblock loops stop and the rest of the access unit is not decoded.
    uint8_t Fault;
    AvcDeblockState Deblock;
    // The arithmetic decoder and context states of a CABAC slice.
    AvcCabac Cabac;
    uint8_t CabacStates[AVC_CABAC_CONTEXTS];
};

void AvcReleaseSliceContext(AvcSliceContext* slice);
