// STUBS until the macroblock layer lands: every picture loop refuses with ERR_NOTSUPPORTED and
// no coefficients are decoded. The stream headers, the buffer rotation and the display order
// are complete without them.
#include "runtime/errors.h"
#include "video/mpeg4_macroblock.h"

int DivxDecodeI(Mpeg4Node*) { return ERR_NOTSUPPORTED; }

int DivxDecodeP(Mpeg4Node*) { return ERR_NOTSUPPORTED; }

int DivxDecodeB(Mpeg4Node*) { return ERR_NOTSUPPORTED; }

int Mpeg4InterBlockH263(Mpeg4Node*, const uint16_t*, const uint8_t*, int) { return 0; }

int Mpeg4InterBlockMpeg(Mpeg4Node*, const uint16_t*, const uint8_t*, int) { return 0; }

void Mpeg4ResetPredictors(Mpeg4Node*) {}
