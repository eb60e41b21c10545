// The x86-64 routine set of the H.264 table: SSE2 routines (every x86-64 core runs them) that
// AvcDspInit puts over the portable slots, each giving the portable routine's bytes. Built on
// x86-64 only.
//
// The SSE2 transforms and weighting, deblocking edge filters and motion compensation.
#pragma once

#include "h264/avc_dsp.h"

// The 4x4 and 8x8 transforms, the DC addition and the weighting (avc_dsp_x86_sse2.cpp).
void AvcDspInstallX86Sse2Transforms(AvcDspTable* dsp);
// The eight deblocking edge filters (avc_deblock_x86_sse2.cpp).
void AvcDspInstallX86Sse2Deblock(AvcDspTable* dsp);
// The luma and chroma motion compensation (avc_mc_x86_sse2.cpp).
void AvcDspInstallX86Sse2Mc(AvcDspTable* dsp);
// The whole SSE2 set over a table.
void AvcDspInstallX86Sse2(AvcDspTable* dsp);
