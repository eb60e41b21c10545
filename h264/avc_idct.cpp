// Portable inverse transforms and transform bypass: the 4x4 transform with its short path, the
// DC-only 4x4 add, the 8x8 transform with four paths chosen by the last coded scan index, and
// the residual adds of lossless macroblocks. Rows are transformed first, then columns; every
// result is (x + 32) >> 6 added to the prediction and clipped.
#include "h264/avc_dsp.h"

namespace {

// The 4x4 butterfly of one row or column.
inline void Butterfly4(int d0, int d1, int d2, int d3, int* out) {
    int e = d0 + d2;
    int f = d0 - d2;
    int g = (d1 >> 1) - d3;
    int h = d1 + (d3 >> 1);
    out[0] = e + h;
    out[1] = f + g;
    out[2] = f - g;
    out[3] = e - h;
}

// The 8x8 butterfly of one row or column.
inline void Butterfly8(const int* d, int* out) {
    int a0 = d[0] + d[4];
    int a4 = d[0] - d[4];
    int a2 = (d[2] >> 1) - d[6];
    int a6 = d[2] + (d[6] >> 1);
    int b0 = a0 + a6;
    int b2 = a4 + a2;
    int b4 = a4 - a2;
    int b6 = a0 - a6;
    int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    int a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    int a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    int b1 = a1 + (a7 >> 2);
    int b7 = a7 - (a1 >> 2);
    int b3 = a3 + (a5 >> 2);
    int b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

// Transforms the first `inputs` values of a coefficient row (the rest taken as zero) and
// stores the eight results back as 16-bit values.
inline void Row8(int16_t* row, int inputs) {
    int d[8] = {};
    for (int i = 0; i < inputs; i++)
        d[i] = row[i];
    int out[8];
    Butterfly8(d, out);
    for (int i = 0; i < 8; i++)
        row[i] = int16_t(out[i]);
}

// Transforms every column from its first `rows` rows (the rest taken as zero) into the
// destination.
inline void Columns8(uint8_t* dst, const int16_t* block, int rows) {
    for (int x = 0; x < 8; x++) {
        int d[8] = {};
        for (int y = 0; y < rows; y++)
            d[y] = block[y * 8 + x];
        int out[8];
        Butterfly8(d, out);
        for (int y = 0; y < 8; y++)
            dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + (out[y] >> 6));
    }
}

} // namespace

void AvcIdctDc4x4AddC(uint8_t* dst, int dc) {
    int v = (dc + 32) >> 6;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + v);
}

void AvcIdct4x4AddC(uint8_t* dst, int16_t* c, int last) {
    int rows[16];
    if (last < 3) {
        // Only raster positions 0, 1 and 4 can be nonzero: row 0 from (c0, c1), row 1 is c4
        // in every column.
        int r0[4];
        Butterfly4(c[0], c[1], 0, 0, r0);
        for (int x = 0; x < 4; x++) {
            int out[4];
            Butterfly4(r0[x], c[4], 0, 0, out);
            for (int y = 0; y < 4; y++)
                dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + ((out[y] + 32) >> 6));
        }
        return;
    }
    for (int y = 0; y < 4; y++)
        Butterfly4(c[y * 4], c[y * 4 + 1], c[y * 4 + 2], c[y * 4 + 3], rows + y * 4);
    for (int x = 0; x < 4; x++) {
        int out[4];
        Butterfly4(rows[x], rows[4 + x], rows[8 + x], rows[12 + x], out);
        for (int y = 0; y < 4; y++)
            dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + ((out[y] + 32) >> 6));
    }
}

void AvcIdct8x8AddC(uint8_t* dst, int16_t* c, int last) {
    if (last == 0) {
        int v = (c[0] + 32) >> 6;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + v);
        return;
    }
    if (last <= 2) {
        // Positions 0, 1 and 8 only: row 0 from (DC + 32, c1) into a local row; row 1's
        // transform spreads c8 unchanged across every column.
        int16_t row[8] = {int16_t(c[0] + 32), c[1]};
        Row8(row, 2);
        int c8 = c[8];
        for (int x = 0; x < 8; x++) {
            int d[8] = {row[x], c8};
            int out[8];
            Butterfly8(d, out);
            for (int y = 0; y < 8; y++)
                dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + (out[y] >> 6));
        }
        return;
    }
    // The rounding of the final shift rides on the DC.
    c[0] = int16_t(c[0] + 32);
    if (last <= 9) {
        // The first ten scan positions lie in the top-left 4x4 quarter.
        for (int y = 0; y < 4; y++)
            Row8(c + y * 8, 4);
        Columns8(dst, c, 4);
        return;
    }
    for (int y = 0; y < 8; y++)
        Row8(c + y * 8, 8);
    Columns8(dst, c, 8);
}

void AvcBypassAddSampleC(uint8_t* dst, int value) {
    *dst = AvcClip(*dst + value);
}

void AvcBypassAdd4x4C(uint8_t* dst, const int16_t* residual) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + residual[y * 4 + x]);
}

void AvcBypassAdd8x8C(uint8_t* dst, int16_t* residual, int last) {
    (void)last;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * AVC_WORK_STRIDE + x] = AvcClip(dst[y * AVC_WORK_STRIDE + x] + residual[y * 8 + x]);
}
