// MPEG-4 part 2 motion vectors: the median predictor over the vector store with video-packet
// boundaries, vector differences, chroma vectors, global-motion vectors and B direct mode.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "video/mpeg4/mpeg4_base.h"

inline IdctVector Mpeg4MakeVector(int x, int y) {
    return IdctVector{int16_t(x), int16_t(y)};
}

// The median predictor of block kind 0-3 (0 also for one-vector macroblocks) of macroblock
// mbIndex (row x 64 + column). store points at entry 0 of the vector store, read at
// (index & mask). Candidates in an earlier video packet (index below
// packetStart) are invalid, as is a left candidate in another macroblock in column 0: one
// invalid candidate counts as 0, two leave the third, three give 0.
IdctVector Mpeg4PredictVector(const Mpeg4VectorEntry* store, int mask, int kind, int mbIndex, int packetStart);

// Decodes a vector difference for both components and adds it to the predictor (wrapped into
// the f_code range). False for a corrupt motion code.
bool Mpeg4DecodeVector(BitReader* br, int fCode, IdctVector predictor, IdctVector* vector);

// Chroma component of a one-vector macroblock from its luma component (after any quarter-pel
// halving): (c >> 1) | (c & 1).
inline int Mpeg4ChromaComponent(int c) {
    return (c >> 1) | (c & 1);
}

// Chroma component of a four-vector macroblock from the sum of its four luma components.
int Mpeg4ChromaComponent4(int sum);

// The chroma vector of a four-vector macroblock (B direct mode included); with quarter-pel each
// luma component is halved (truncating) before the four are summed.
IdctVector Mpeg4ChromaVector4(const IdctVector* vectors, bool quarterPel);

// One component (0 x, 1 y) of the luma vector a global-motion macroblock stores for
// prediction, clipped to the f_code range.
int DivxGmcVectorPair(int fCode, const Mpeg4Gmc& gmc, int mbIndex, bool quarterPel, int component);

// Both components, packed.
IdctVector DivxGmcVector(int fCode, const Mpeg4Gmc& gmc, int mbIndex, bool quarterPel);

// B direct mode: the forward and backward vectors of one block from the later reference's
// co-located vector and the delta: forward = MV x TRB / TRD + delta, backward = delta ?
// forward - MV : MV x (TRB - TRD) / TRD, each division exact and truncating toward zero. A TRD
// of 0 (no distance known) scales by 0: forward = delta, backward = delta ? delta - MV : 0.
void Mpeg4DirectVector(IdctVector colocated, IdctVector delta, int trb, int trd, IdctVector* forward,
                       IdctVector* backward);
