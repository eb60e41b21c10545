// The routine families of the checker; main.cpp registers them with their routine sets.
#pragma once

#include "checker.h"

// Generated ARM routines against C++ references.
void CheckCodeGenArm(RoutineCheck* check);
// Generated Wireless MMX routines against C++ references.
void CheckCodeGenIwmmxt(RoutineCheck* check);
// Random generated routines, scheduled against built in order.
void CheckCodeGenScheduleArm(RoutineCheck* check);
void CheckCodeGenScheduleIwmmxt(RoutineCheck* check);
// The PCM converter's generated frame loop against its portable loop.
void CheckConverter(RoutineCheck* check);
// The MPEG audio IMDCT and synthesis of the running routine set against the portable set.
void CheckMp3Imdct(RoutineCheck* check);
void CheckMp3Synth(RoutineCheck* check);
// The AAC filter bank set the CPU flags select against the portable set of its rounding.
void CheckAacFilterbank(RoutineCheck* check);
// The motion-compensation sets of the software IDCT against their per-pixel meaning.
void CheckMotionComp(RoutineCheck* check);
// The Wireless MMX motion-compensation set against its portable twins.
void CheckMotionCompWmmx(RoutineCheck* check);
// The IDCT kernel sets of the build against the portable kernels.
void CheckIdctKernels(RoutineCheck* check);
// The quarter-pel position functions of SIDA against the standard's interpolation per pixel.
void CheckQpel(RoutineCheck* check);
// The MPEG-4 family's whole-block H.263-type dequantisation of every set this build has against
// the per-level rule.
void CheckMpeg4Dequant(RoutineCheck* check);
// The blit routines against the value-level model of the blit code.
void CheckBlit(RoutineCheck* check);
// The H.264 routine table of the running flags against the portable table.
void CheckAvcDsp(RoutineCheck* check);
// The presenter's screen row routines of every set this core runs against the portable set.
void CheckScreenRows(RoutineCheck* check);
