// The value-level model of the blit routines: for every destination pixel, which source
// samples it shows and the value they give, in the order the routines visit them (the order
// matters only for the dither residues). Slow on purpose; it is the oracle of the portable
// routines here and of generated code later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_out/blitter.h"

// Runs the model for program->Rule with the routine's arguments; false when the model knows
// no such rule (the caller then has nothing to compare). Program 2 reads the earlier frame at
// secondOffset bytes from every current sample.
bool BlitModelRun(const BlitProgram* program, uint8_t* const dst[3], const uint8_t* const src[3],
                  ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                  ptrdiff_t secondOffset);

// The models of single rules, with the routine's arguments.
void BlitModelRgb(const BlitProgram* program, uint8_t* const dst[3], const uint8_t* const src[3],
                  ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                  ptrdiff_t secondOffset);
void BlitModelRgbToPlanar(const BlitProgram* program, uint8_t* const dst[3],
                          const uint8_t* const src[3], ptrdiff_t dstPitch, ptrdiff_t srcPitch,
                          int width, int height);
void BlitModelToPacked(const BlitProgram* program, uint8_t* const dst[3],
                       const uint8_t* const src[3], ptrdiff_t dstPitch, ptrdiff_t srcPitch,
                       int width, int height);

// The model with the routine signature, to put into a program's Entry so that BlitterRun
// drives it exactly as it drives the routine.
void BlitModelRoutine(BlitProgram* program, uint8_t* dst[3], const uint8_t* src[3],
                      ptrdiff_t dstPitch, ptrdiff_t srcPitch, int width, int height,
                      ptrdiff_t secondOffset);
