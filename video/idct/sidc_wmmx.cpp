// The Wireless MMX routine set of the software IDCT node: its predictors, averages and 16x16
// copy (motion_comp_wmmx.cpp) and the inter-block routines that reach them. Intra blocks, the
// aligned copies, the IDCT kernels and the reduced sizes stay portable.
#include "video/idct/motion_comp_wmmx.h"
#include "video/idct/sidc.h"

void SidcInstallWmmx(SidcNode* s) {
    SidcRoutines* r = &s->Routines;
    const McPredictFn predict[MC_ROUNDINGS][MC_HALF_PEL] = {
        {WmmxCopy8, WmmxHalfH8, WmmxHalfV8, WmmxHalfHV8},
        {WmmxCopy8, WmmxHalfH8Down, WmmxHalfV8Down, WmmxHalfHV8Down},
    };
    const McAverageFn average[MC_HALF_PEL] = {WmmxAvgCopy8, WmmxAvgHalfH8, WmmxAvgHalfV8,
                                              WmmxAvgHalfHV8};
    for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding)
        for (int index = 0; index < MC_HALF_PEL; ++index)
            r->McSets[rounding][index] = predict[rounding][index];
    for (int index = 0; index < MC_HALF_PEL; ++index)
        r->AvgSet[index] = average[index];
    r->Copy16 = WmmxCopy16;
    r->InterBlockP = WmmxInterBlockP;
    r->InterBlockB = WmmxInterBlockB;
    r->InterBlockPT = WmmxInterBlockPT;
    r->InterBlockBT = WmmxInterBlockBT;
    r->InterBlockInPlace = WmmxInterBlockInPlace;
    r->InterBlockGmc = WmmxInterBlockGmc;
    r->AddDc = IdctAddDcWmmx;
}
