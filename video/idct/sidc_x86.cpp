// The x86-64 routine set of the software IDCT node: the IDCT kernels of the core's level (AVX2
// or SSE2) and the SSE2 motion-compensation set in place of the portable ones (the inter-block
// routines stay, reaching them through the node's tables). Every x86-64 core runs SSE2, so the
// set is installed at every creation.
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp.h"
#include "video/idct/sidc.h"

void SidcInstallX86(SidcNode* s) {
    SidcInstallMc(s, McRoutinesX86Sse2());
    s->Routines.Kernels = IdctKernelsX86();
}
