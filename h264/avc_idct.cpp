// Portable inverse transforms and transform bypass: the 4x4 transform with its short path, the
// DC-only 4x4 add, the 8x8 transform with four paths chosen by the last coded scan index, and
// the residual adds of lossless macroblocks. Rows are transformed first, then columns; every
// result is (x + 32) >> 6 added to the prediction and clipped.
//
// `Idct4x4Add` with its short path, `IdctDc4x4Add`, `Idct8x8Add` with four bit-identical paths by
// the last scan index, the bypass adds.
#include <cstring>

#include "h264/avc_dsp.h"
#include "runtime/clip.h"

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

// Adds an N x N residual (rows of N) to the prediction and clips. Residuals of 16-bit
// coefficients stay within +-6300 after either transform's final shift, so the sums are exact
// in 16 bits. The rows are gathered 16 samples at a time (four rows of 4, two of 8), so that
// each group is one run of whole-register operations.
template <int N>
inline void AddResidual(uint8_t* __restrict dst, const int16_t* __restrict residual) {
    constexpr int rows = 16 / N;
    for (int g = 0; g < N; g += rows) {
        uint8_t p[16];
        for (int k = 0; k < rows; k++)
            memcpy(p + k * N, dst + (g + k) * AVC_WORK_STRIDE, N);
        const int16_t* r = residual + g * N;
        AVC_ROW_LOOP
        for (int i = 0; i < 16; i++)
            p[i] = Clip255(int16_t(p[i] + r[i]));
        for (int k = 0; k < rows; k++)
            memcpy(dst + (g + k) * AVC_WORK_STRIDE, p + k * N, N);
    }
}

// Adds one value to every sample of an N x N block, 16 samples at a time like the residual;
// beyond +-256 every sum clips alike.
template <int N>
inline void AddConstant(uint8_t* __restrict dst, int value) {
    const int16_t v = int16_t(value < -256 ? -256 : value > 256 ? 256 : value);
    constexpr int rows = 16 / N;
    for (int g = 0; g < N; g += rows) {
        uint8_t p[16];
        for (int k = 0; k < rows; k++)
            memcpy(p + k * N, dst + (g + k) * AVC_WORK_STRIDE, N);
        AVC_ROW_LOOP
        for (int i = 0; i < 16; i++)
            p[i] = Clip255(int16_t(p[i] + v));
        for (int k = 0; k < rows; k++)
            memcpy(dst + (g + k) * AVC_WORK_STRIDE, p + k * N, N);
    }
}

// The 4x4 butterfly on four lanes of type T: in[k][lane] is input k of each lane's row or
// column.
template <typename T>
inline void Butterfly4Lanes(const T (*in)[4], T (*out)[4]) {
    for (int l = 0; l < 4; l++) {
        const T e = T(in[0][l] + in[2][l]);
        const T f = T(in[0][l] - in[2][l]);
        const T g = T((in[1][l] >> 1) - in[3][l]);
        const T h = T(in[1][l] + (in[3][l] >> 1));
        out[0][l] = T(e + h);
        out[1][l] = T(f + g);
        out[2][l] = T(f - g);
        out[3][l] = T(e - h);
    }
}

// The whole 4x4 transform with both passes on four lanes at once: the rows pass on the
// transposed block (a lane per row), the columns pass on the rows it gives (a lane per
// column). int holds every value; int16_t does when the coefficients lie in -2048..2047
// (each pass multiplies magnitudes by 3.5 at most, the results stay within 12.25 x 2048).
template <typename T>
inline void Transform4x4(uint8_t* dst, const int16_t* c) {
    T in[4][4];
    T rows[4][4]; // rows[x][y]: output x of row y
    for (int k = 0; k < 4; k++)
        for (int y = 0; y < 4; y++)
            in[k][y] = c[y * 4 + k];
    Butterfly4Lanes(in, rows);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            in[y][x] = rows[x][y];
    T out[4][4];
    Butterfly4Lanes(in, out);
    int16_t residual[16];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            residual[y * 4 + x] = int16_t(T(out[y][x] + 32) >> 6);
    AddResidual<4>(dst, residual);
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

// Transforms every column from its first `rows` rows (the rest taken as zero) and adds the
// results, shifted by 6, to the destination. The eight columns are the lanes of each step, in
// values of type T, which the compiler vectorises: int always holds them; int16_t does when
// every input lies in -4096..4095 (each intermediate is then at most 3.875 times, each
// result 7.375 times an input in magnitude), and fills a register with all eight lanes.
template <typename T>
inline void ColumnLanes8(uint8_t* dst, const int16_t* block, int rows) {
    T d[8][8] = {};
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 8; x++)
            d[y][x] = block[y * 8 + x];
    T even[4][8];
    T odd[4][8];
    for (int x = 0; x < 8; x++) {
        const T a0 = T(d[0][x] + d[4][x]);
        const T a4 = T(d[0][x] - d[4][x]);
        const T a2 = T((d[2][x] >> 1) - d[6][x]);
        const T a6 = T(d[2][x] + (d[6][x] >> 1));
        even[0][x] = T(a0 + a6); // b0
        even[1][x] = T(a4 + a2); // b2
        even[2][x] = T(a4 - a2); // b4
        even[3][x] = T(a0 - a6); // b6
    }
    for (int x = 0; x < 8; x++) {
        const T a1 = T(-d[3][x] + d[5][x] - d[7][x] - (d[7][x] >> 1));
        const T a3 = T(d[1][x] + d[7][x] - d[3][x] - (d[3][x] >> 1));
        const T a5 = T(-d[1][x] + d[7][x] + d[5][x] + (d[5][x] >> 1));
        const T a7 = T(d[3][x] + d[5][x] + d[1][x] + (d[1][x] >> 1));
        odd[0][x] = T(a7 - (a1 >> 2)); // b7
        odd[1][x] = T((a3 >> 2) - a5); // b5
        odd[2][x] = T(a3 + (a5 >> 2)); // b3
        odd[3][x] = T(a1 + (a7 >> 2)); // b1
    }
    int16_t residual[64];
    for (int k = 0; k < 4; k++) {
        for (int x = 0; x < 8; x++) {
            residual[k * 8 + x] = int16_t(T(even[k][x] + odd[k][x]) >> 6);
            residual[(7 - k) * 8 + x] = int16_t(T(even[k][x] - odd[k][x]) >> 6);
        }
    }
    AddResidual<8>(dst, residual);
}

// The columns pass in 16-bit lanes when the block allows it, else in 32-bit ones.
inline void Columns8(uint8_t* dst, const int16_t* block, int rows) {
    int outside = 0;
    for (int i = 0; i < 64; i++)
        outside |= (block[i] + 4096) >> 13;
    if (outside == 0)
        ColumnLanes8<int16_t>(dst, block, rows);
    else
        ColumnLanes8<int>(dst, block, rows);
}

} // namespace

void AvcIdctDc4x4AddC(uint8_t* dst, int dc) {
    AddConstant<4>(dst, (dc + 32) >> 6);
}

void AvcIdct4x4AddC(uint8_t* dst, int16_t* c, int last) {
    int16_t residual[16];
    if (last < 3) {
        // Only raster positions 0, 1 and 4 can be nonzero: row 0 from (c0, c1), row 1 is c4
        // in every column.
        int r0[4];
        Butterfly4(c[0], c[1], 0, 0, r0);
        for (int x = 0; x < 4; x++) {
            int out[4];
            Butterfly4(r0[x], c[4], 0, 0, out);
            for (int y = 0; y < 4; y++)
                residual[y * 4 + x] = int16_t((out[y] + 32) >> 6);
        }
        AddResidual<4>(dst, residual);
        return;
    }
    int outside = 0;
    for (int i = 0; i < 16; i++)
        outside |= (c[i] + 2048) >> 12;
    if (outside == 0)
        Transform4x4<int16_t>(dst, c);
    else
        Transform4x4<int>(dst, c);
}

void AvcIdct8x8AddC(uint8_t* dst, int16_t* c, int last) {
    if (last == 0) {
        AddConstant<8>(dst, (c[0] + 32) >> 6);
        return;
    }
    if (last <= 2) {
        // Positions 0, 1 and 8 only: row 0 from (DC + 32, c1) into a local row; row 1's
        // transform spreads c8 unchanged across every column.
        int16_t row[8] = {int16_t(c[0] + 32), c[1]};
        Row8(row, 2);
        int c8 = c[8];
        int16_t residual[64];
        for (int x = 0; x < 8; x++) {
            int d[8] = {row[x], c8};
            int out[8];
            Butterfly8(d, out);
            for (int y = 0; y < 8; y++)
                residual[y * 8 + x] = int16_t(out[y] >> 6);
        }
        AddResidual<8>(dst, residual);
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
    *dst = Clip255(*dst + value);
}

void AvcBypassAdd4x4C(uint8_t* dst, const int16_t* residual) {
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255(dst[y * AVC_WORK_STRIDE + x] + residual[y * 4 + x]);
}

void AvcBypassAdd8x8C(uint8_t* dst, int16_t* residual, int last) {
    (void)last;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255(dst[y * AVC_WORK_STRIDE + x] + residual[y * 8 + x]);
}
