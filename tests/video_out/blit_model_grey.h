// The model of the grey palette routine (2- and 4-bit grey screens from the luma plane).
#pragma once

#include <cstddef>
#include <cstdint>

#include "video_out/blitter.h"

void BlitModelGreyPalette(const BlitProgram* program, uint8_t* const dst[3],
                          const uint8_t* const src[3], ptrdiff_t dstPitch, ptrdiff_t srcPitch,
                          int width, int height);
