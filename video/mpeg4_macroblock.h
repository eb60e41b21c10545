// The macroblock layer of the MPEG-4 family: the picture loops of the MPEG-4 ASP decoder, the
// inter-block coefficient decoders (H.263 and MPEG dequantisation) and the intra predictor
// reset that the base runs at creation.
#pragma once

#include <cstdint>

#include "video/mpeg4_base.h"

int DivxDecodeI(Mpeg4Node* m);
int DivxDecodeP(Mpeg4Node* m);  // also S (global motion) pictures
int DivxDecodeB(Mpeg4Node* m);
int Mpeg4InterBlockH263(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first);
int Mpeg4InterBlockMpeg(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first);
void Mpeg4ResetPredictors(Mpeg4Node* m);
