// MPEG-4 part 2 motion vectors: the median predictor over the vector store with video-packet
// boundaries, vector differences, chroma vectors, global-motion vectors and B direct mode.
// A packed vector holds x in its low 16 bits and y in its high 16 bits, both signed.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"

inline uint32_t Mpeg4PackVector(int x, int y) {
    return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}

inline int Mpeg4VectorX(uint32_t v) {
    return int16_t(v & 0xFFFF);
}

inline int Mpeg4VectorY(uint32_t v) {
    return int16_t(v >> 16);
}

// The median predictor of block kind 0-3 (0 also for one-vector macroblocks) of macroblock
// mbIndex (row x 64 + column). store points at entry 0 of the vector store (four vectors per
// entry), read at (index & mask). Candidates in an earlier video packet (index below
// packetStart) are invalid, as is a left candidate in another macroblock in column 0: one
// invalid candidate counts as 0, two leave the third, three give 0.
uint32_t Mpeg4PredictVector(const uint32_t* store, int mask, int kind, int mbIndex, int packetStart);

// Decodes a vector difference for both components and adds it to the predictor (wrapped into
// the f_code range). False for a corrupt motion code.
bool Mpeg4DecodeVector(BitReader* br, int fCode, uint32_t predictor, uint32_t* vector);

// Chroma component of a one-vector macroblock from its luma component (after any quarter-pel
// halving): (c >> 1) | (c & 1).
inline int Mpeg4ChromaComponent(int c) {
    return (c >> 1) | (c & 1);
}

// Chroma component of a four-vector macroblock from the sum of its four luma components.
int Mpeg4ChromaComponent4(int sum);

// The chroma vector of a four-vector macroblock; with quarter-pel the sums are halved first
// (truncating).
uint32_t Mpeg4ChromaVector4(const uint32_t* vectors, bool quarterPel);

// The ten words of a global-motion record, as the stream headers fill it.
enum Mpeg4GmcWord {
    MPEG4_GMC_POINTS,
    MPEG4_GMC_ACCURACY,  // warping accuracy code + 1
    MPEG4_GMC_LUMA_X,
    MPEG4_GMC_LUMA_Y,
    MPEG4_GMC_CHROMA_X,
    MPEG4_GMC_CHROMA_Y,
    MPEG4_GMC_A,  // 16.16 warping matrix
    MPEG4_GMC_B,
    MPEG4_GMC_C,
    MPEG4_GMC_D,
    MPEG4_GMC_WORDS
};

// One component (0 x, 1 y) of the luma vector a global-motion macroblock stores for
// prediction, clipped to the f_code range.
int DivxGmcVectorPair(int fCode, const int32_t* gmc, int mbIndex, bool quarterPel, int component);

// Both components, packed.
uint32_t DivxGmcVector(int fCode, const int32_t* gmc, int mbIndex, bool quarterPel);

// B direct mode: the forward and backward vectors of one block from the later reference's
// co-located vector and the delta: forward = MV x TRB / TRD + delta, backward = delta ?
// forward - MV : MV x (TRB - TRD) / TRD, each division exact and truncating toward zero. A TRD
// of 0 (no distance known) scales by 0: forward = delta, backward = delta ? delta - MV : 0.
void Mpeg4DirectVector(uint32_t colocated, uint32_t delta, int trb, int trd, uint32_t* forward,
                       uint32_t* backward);
