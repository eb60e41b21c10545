// The macroblock layer of the MPEG-4 family: the picture loops of the MPEG-4 ASP decoder, the
// inter-block coefficient decoders (H.263 and MPEG dequantisation) and the intra predictor
// reset that the base runs at creation.
//
// The I, P, S and B picture loops of DIVX: stuffing, resync markers, skipped macroblocks by change
// stamps; through an IDCT node that refused global motion, S macroblocks moved by their averaged
// vector.
#pragma once

#include <cstdint>

#include "video/mpeg4/mpeg4_base.h"

int DivxDecodeI(Mpeg4Node* m);
int DivxDecodeP(Mpeg4Node* m);  // also S (global motion) pictures
int DivxDecodeB(Mpeg4Node* m);
int Mpeg4InterBlockH263(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first);
int Mpeg4InterBlockMpeg(Mpeg4Node* m, const uint16_t* table, const uint8_t* scan, int first);
void Mpeg4ResetPredictors(Mpeg4Node* m);
// The intra predictors of the left, above and above-left macroblocks that are not intra.
void Mpeg4ResetNeighbourPredictors(Mpeg4Node* m, int mbIndex);
// The six intra blocks of macroblock mbIndex with coded-block pattern cbp (bit 5 block 0 ...
// bit 0 block 5). False for corrupt data.
bool DivxDecodeIntraMb(Mpeg4Node* m, int mbIndex, int cbp, bool acPred);
// A resync marker at the reading position.
bool Mpeg4IsResyncMarker(Mpeg4Node* m, int markerLength);
// Reads the video packet header after a marker: false when the picture ends there (a marker
// of another length, a macroblock number beyond the picture, no data), else the packet's
// first macroblock index (row x 64 + column) in *mbIndex.
bool Mpeg4Resync(Mpeg4Node* m, int markerLength, int* mbIndex);
