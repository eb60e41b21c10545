// The model of the IDCT kernels: the same transforms written one column and one row at a
// time, each with its own case. The kernels in video/ must give the same bytes.
#pragma once

#include <cstdint>

#include "video/idct/idct_kernels.h"

namespace idct_model {

void Idct8x8(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct8x8Narrow(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct8x8T(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct8x8NarrowT(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void IdctAddDc(int dc, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct4x4(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void IdctAddDc4x4(int dc, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct2x2(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction);
void Idct8x8Values(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]);
void Idct8x8TValues(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]);

}  // namespace idct_model
