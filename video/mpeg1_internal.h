// Shared between the MPEG-1 decoder's files.
#pragma once

#include "video/mpeg1.h"

// One vector for each block of a macroblock: the luma one, halved toward zero for chroma.
void MotionList(IdctVector luma, IdctVector* list);
// The macroblocks of one slice after its header: 0 at its end, -1 at a broken code.
int Mpeg1DecodeSlice(Mpeg1Node* m, int row);

// Refills, then reads n bits (at most 25).
inline uint32_t Mpeg1Bits(Mpeg1Node* m, int n) { return BitReaderRead(BitReaderRefill(&m->Br), n); }
