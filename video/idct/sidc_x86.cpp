// The x86-64 routine set of the software IDCT node: the SSE2 IDCT kernels in place of the
// portable ones. Every x86-64 core runs SSE2, so the set is installed at every creation.
#include "video/idct/idct_kernels.h"
#include "video/idct/sidc.h"

void SidcInstallX86(SidcNode* s) {
    s->Routines.Kernels = IdctKernelsX86Sse2();
}
