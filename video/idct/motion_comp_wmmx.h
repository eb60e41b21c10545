// The Wireless MMX motion-compensation routines: the half-pel predictors and averages of 8x8
// blocks, the unaligned 16x16 copy and the DC-only residual, eight pixels per operation in
// the 64-bit registers. Each gives the same bytes as its portable twin (motion_comp.h,
// idct_kernels.h). Built on ARM only, in a source of its own compiled for Wireless MMX, so
// that no such instruction reaches code that other cores run.
//
// Destinations and the scratch block start on 8-byte boundaries (64-bit stores); sources may
// have any alignment, and strides are multiples of 8 (as every plane's row length is), so all
// rows of a block share the first row's alignment. A source row is read as aligned 64-bit words from its address rounded
// down to a multiple of 8, so up to 7 bytes before and up to 15 bytes after the row's pixels
// may be read (16-pixel copies: three words); the frame-buffer borders cover that.
//
// The Wireless MMX predictors, averages, 16x16 copy and DC addition (ARM only, compiled for
// Wireless MMX in a source of their own; natively the tests compile it against
// tests/runtime/iwmmxt_model.h).
#pragma once

#include <cstdint>

void WmmxCopy8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfH8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfV8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfHV8(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfH8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfV8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);
void WmmxHalfHV8Down(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);

// (scratch + prediction + 1) >> 1 into the 8-stride scratch block, the prediction taken with
// the rounding of type 0.
void WmmxAvgCopy8(const uint8_t* src, uint8_t* scratch, int srcStride);
void WmmxAvgHalfH8(const uint8_t* src, uint8_t* scratch, int srcStride);
void WmmxAvgHalfV8(const uint8_t* src, uint8_t* scratch, int srcStride);
void WmmxAvgHalfHV8(const uint8_t* src, uint8_t* scratch, int srcStride);

// 16 rows of 16 bytes from any source alignment.
void WmmxCopy16(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride);

// Every pixel of the 8x8 block = clip(prediction + dc) with unsigned saturating byte
// arithmetic; dc 0 copies the prediction unless it is the destination itself.
void IdctAddDcWmmx(int dc, uint8_t* dst, int stride, const uint8_t* prediction);
