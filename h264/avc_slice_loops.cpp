// The macroblock loops by entropy mode and slice type. SP and SI slices are parsed and left
// undecoded; the inter loops (P, B) and the CABAC loops join here as they are built.
//
// The loop table by entropy mode and slice type (the P and B loops and the CABAC loops join here).
#include "h264/avc_cabac_slice.h"
#include "h264/avc_cavlc_inter.h"
#include "h264/avc_cavlc_mb.h"

const AvcSliceLoopFn AvcSliceLoops[2][5] = {
    // CAVLC: P, B, I, SP, SI
    {AvcCavlcSliceP, AvcCavlcSliceB, AvcCavlcSliceI, nullptr, nullptr},
    // CABAC: P, B, I, SP, SI
    {AvcCabacSliceP, AvcCabacSliceB, AvcCabacSliceI, nullptr, nullptr},
};
