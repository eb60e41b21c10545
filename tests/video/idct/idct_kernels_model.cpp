// The IDCT kernels one column and one row at a time with a branch on each one's own case, each
// rotation written as its two cosine products (the kernels share one product between the two
// results of a rotation where that is cheaper): the model the kernels must match bit for bit.
#include "tests/video/idct/idct_kernels_model.h"

#include <cstring>

namespace idct_model {

namespace {

constexpr uint32_t kW1 = 2841;
constexpr uint32_t kW2 = 2676;
constexpr uint32_t kW3 = 2408;
constexpr uint32_t kW5 = 1609;
constexpr uint32_t kW6 = 1108;
constexpr uint32_t kW7 = 565;
constexpr uint32_t kInvSqrt2 = 181;  // 256 / sqrt 2

inline uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}

inline int32_t Sar(uint32_t v, int n) {
    return static_cast<int32_t>(v) >> n;
}

// The odd and even halves of the full eight-point transform, shared by both passes.
struct IdctButterfly {
    uint32_t P1, P4, P5, P6, Q0, Q3, Q7, Q8;
};

// The small steps are expanded into the passes that use them: called per row and column, a
// call costs as much as the arithmetic.
#define IDCT_EXPANDED inline __attribute__((always_inline))

IDCT_EXPANDED IdctButterfly IdctEightPoint(const uint32_t x[8], uint32_t a) {
    const uint32_t s0 = a + 2048u * x[4];
    const uint32_t s1 = a - 2048u * x[4];
    const uint32_t o4 = kW1 * x[1] + kW7 * x[7];
    const uint32_t o5 = kW7 * x[1] - kW1 * x[7];
    const uint32_t o6 = kW3 * x[3] + kW5 * x[5];
    const uint32_t o7 = kW3 * x[5] - kW5 * x[3];
    const uint32_t e2 = kW6 * x[2] - kW2 * x[6];
    const uint32_t e3 = kW2 * x[2] + kW6 * x[6];
    return {o4 + o6, o4 - o6, o5 - o7, o5 + o7, s1 - e2, s1 + e2, s0 + e3, s0 - e3};
}

// The first pass on eight values read with step inStep and written with step outStep (the
// values are all read before any is written, so in and out may be the same). Results are
// kept as 16-bit values. A value with only x0 set writes nothing when x0 is 0 unless
// writeZero is set (the turned pass fills a work area that holds nothing yet).
IDCT_EXPANDED void IdctPass1(const int16_t* in, int inStep, int16_t* out, int outStep,
                             bool writeZero) {
    uint32_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = U(in[i * inStep]);
    int32_t y[8];
    const bool oddZero = (x[1] | x[3] | x[5] | x[7]) == 0;
    const bool highZero = (x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0;
    if (highZero && x[1] == 0) {
        if (x[0] == 0 && !writeZero)
            return;
        for (int i = 0; i < 8; ++i)
            y[i] = static_cast<int32_t>(8u * x[0]);
    } else if (highZero) {
        // Direct products: may differ from the general case in the last bit.
        const uint32_t a = 2048u * x[0] + 128u;
        y[0] = Sar(a + kW1 * x[1], 8);
        y[1] = Sar(a + kW3 * x[1], 8);
        y[2] = Sar(a + kW5 * x[1], 8);
        y[3] = Sar(a + kW7 * x[1], 8);
        y[4] = Sar(a - kW7 * x[1], 8);
        y[5] = Sar(a - kW5 * x[1], 8);
        y[6] = Sar(a - kW3 * x[1], 8);
        y[7] = Sar(a - kW1 * x[1], 8);
    } else if (oddZero) {
        const uint32_t a = 2048u * x[0] + 128u;
        const uint32_t s0 = a + 2048u * x[4];
        const uint32_t s1 = a - 2048u * x[4];
        const uint32_t p = kW2 * x[2] + kW6 * x[6];
        const uint32_t q = kW6 * x[2] - kW2 * x[6];
        y[0] = y[7] = Sar(s0 + p, 8);
        y[1] = y[6] = Sar(s1 + q, 8);
        y[2] = y[5] = Sar(s1 - q, 8);
        y[3] = y[4] = Sar(s0 - p, 8);
    } else {
        const IdctButterfly b = IdctEightPoint(x, 2048u * x[0] + 128u);
        const uint32_t r2 = U(Sar(kInvSqrt2 * (b.P4 + b.P5) + 128u, 8));
        const uint32_t r4 = U(Sar(kInvSqrt2 * (b.P4 - b.P5) + 128u, 8));
        y[0] = Sar(b.Q7 + b.P1, 8);
        y[7] = Sar(b.Q7 - b.P1, 8);
        y[1] = Sar(b.Q3 + r2, 8);
        y[6] = Sar(b.Q3 - r2, 8);
        y[2] = Sar(b.Q0 + r4, 8);
        y[5] = Sar(b.Q0 - r4, 8);
        y[3] = Sar(b.Q8 + b.P6, 8);
        y[4] = Sar(b.Q8 - b.P6, 8);
    }
    for (int i = 0; i < 8; ++i)
        out[i * outStep] = static_cast<int16_t>(y[i]);
}

// A row with only its DC value.
void IdctRowDc(int16_t x0, int32_t y[8]) {
    const int32_t d = (x0 + 32) >> 6;
    for (int i = 0; i < 8; ++i)
        y[i] = d;
}

// The second pass of the full kernels on one row of eight values.
IDCT_EXPANDED void IdctRowFull(const int16_t* row, int32_t y[8]) {
    uint32_t x[8];
    uint32_t ac = 0;
    for (int i = 0; i < 8; ++i) {
        x[i] = U(row[i]);
        ac |= i ? x[i] : 0;
    }
    if (ac == 0) {
        IdctRowDc(row[0], y);
        return;
    }
    const IdctButterfly b = IdctEightPoint(x, 2048u * x[0] + 65536u);
    const uint32_t r2 = U(Sar(kInvSqrt2 * U(Sar(b.P4 + b.P5 + 4u, 3)) + 16u, 5));
    const uint32_t r4 = U(Sar(kInvSqrt2 * U(Sar(b.P4 - b.P5 + 4u, 3)) + 16u, 5));
    y[0] = Sar(b.Q7 + b.P1, 17);
    y[7] = Sar(b.Q7 - b.P1, 17);
    y[1] = Sar(b.Q3 + r2, 17);
    y[6] = Sar(b.Q3 - r2, 17);
    y[2] = Sar(b.Q0 + r4, 17);
    y[5] = Sar(b.Q0 - r4, 17);
    y[3] = Sar(b.Q8 + b.P6, 17);
    y[4] = Sar(b.Q8 - b.P6, 17);
}

// The second pass of the narrow kernels: x0..x3 only, each product rounded to a 256-scaled DC.
IDCT_EXPANDED void IdctRowNarrow(const int16_t* row, int32_t y[8]) {
    const uint32_t x0 = U(row[0]), x1 = U(row[1]), x2 = U(row[2]), x3 = U(row[3]);
    if ((x1 | x2 | x3) == 0) {
        IdctRowDc(row[0], y);
        return;
    }
    const uint32_t a = 256u * x0 + 8192u;
    const uint32_t o4 = U(Sar(kW1 * x1 + 4u, 3));
    const uint32_t o5 = U(Sar(kW7 * x1 + 4u, 3));
    const uint32_t o6 = U(Sar(kW3 * x3 + 4u, 3));
    const uint32_t o7 = U(Sar(4u - kW5 * x3, 3));
    const uint32_t e3 = U(Sar(kW2 * x2 + 4u, 3));
    const uint32_t e2 = U(Sar(kW6 * x2 + 4u, 3));
    const uint32_t p1 = o4 + o6, p4 = o4 - o6, p6 = o5 + o7, p5 = o5 - o7;
    const uint32_t q7 = a + e3, q8 = a - e3, q3 = a + e2, q0 = a - e2;
    const uint32_t r2 = U(Sar(kInvSqrt2 * (p4 + p5) + 128u, 8));
    const uint32_t r4 = U(Sar(kInvSqrt2 * (p4 - p5) + 128u, 8));
    y[0] = Sar(q7 + p1, 14);
    y[7] = Sar(q7 - p1, 14);
    y[1] = Sar(q3 + r2, 14);
    y[6] = Sar(q3 - r2, 14);
    y[2] = Sar(q0 + r4, 14);
    y[5] = Sar(q0 - r4, 14);
    y[3] = Sar(q8 + p6, 14);
    y[4] = Sar(q8 - p6, 14);
}

inline uint8_t Clip(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// n pixels = values plus the prediction when given, clipped only when some value needs it.
IDCT_EXPANDED void IdctStore(const int32_t* y, int n, uint8_t* dst, const uint8_t* prediction) {
    int32_t v[8];
    uint32_t outside = 0;
    for (int i = 0; i < n; ++i) {
        v[i] = prediction ? y[i] + prediction[i] : y[i];
        outside |= U(v[i]);
    }
    if (outside & ~0xffu) {
        for (int i = 0; i < n; ++i)
            dst[i] = Clip(v[i]);
        return;
    }
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(v[i]);
}

using IdctRowFn = void (*)(const int16_t* row, int32_t y[8]);

template <IdctRowFn RowFn>
void IdctRows(const int16_t* rows, uint8_t* dst, int stride, const uint8_t* prediction) {
    for (int r = 0; r < 8; ++r) {
        int32_t y[8];
        RowFn(rows + 8 * r, y);
        IdctStore(y, 8, dst + r * stride, prediction ? prediction + IDCT_PREDICTION_STRIDE * r : nullptr);
    }
}

void IdctColumns(int16_t* block, int columns) {
    for (int c = 0; c < columns; ++c)
        IdctPass1(block + c, 8, block + c, 8, false);
}

// The turned first pass: row r of the block becomes column r of the work area.
int16_t* IdctColumnsT(int16_t* block, int rows) {
    int16_t* work = block + IDCT_BLOCK_VALUES;
    for (int r = 0; r < rows; ++r)
        IdctPass1(block + 8 * r, 1, work + r, 8, true);
    return work;
}

// Four bytes at once: each byte of a plus the byte of b, saturated at 255.
inline uint32_t AddSaturate4(uint32_t a, uint32_t b) {
    const uint32_t low = (a & 0x7f7f7f7fu) + (b & 0x7f7f7f7fu);
    const uint32_t top = (a ^ b) & 0x80808080u;
    const uint32_t carry = ((a & b) | (top & low)) & 0x80808080u;
    return (low ^ top) | ((carry >> 7) * 0xffu);
}

// Adds dc to rows of four-byte words: a saturating addition of dc, or a saturating
// subtraction of -dc done as the complement of a saturating addition to the complement.
void IdctAddDcWords(int dc, uint8_t* dst, int stride, const uint8_t* prediction, int rows,
                    int words) {
    const bool subtract = dc < 0;
    const uint32_t magnitude = static_cast<uint32_t>(subtract ? -dc : dc);
    const uint32_t lanes = (magnitude > 255u ? 255u : magnitude) * 0x01010101u;
    const uint32_t flip = subtract ? 0xffffffffu : 0u;
    for (int r = 0; r < rows; ++r) {
        for (int w = 0; w < words; ++w) {
            uint32_t p;
            std::memcpy(&p, prediction + IDCT_PREDICTION_STRIDE * r + 4 * w, 4);
            const uint32_t v = AddSaturate4(p ^ flip, lanes) ^ flip;
            std::memcpy(dst + r * stride + 4 * w, &v, 4);
        }
    }
}

void Idct4x4Column(int16_t* column) {
    const uint32_t x0 = U(column[0]), x1 = U(column[8]), x2 = U(column[16]), x3 = U(column[24]);
    int32_t y[4];
    if ((x1 | x2 | x3) == 0) {
        if (x0 == 0)
            return;
        y[0] = y[1] = y[2] = y[3] = static_cast<int32_t>(8u * x0);
    } else if ((x2 | x3) == 0) {
        const uint32_t a = 2048u * x0 + 128u;
        y[0] = Sar(a + kW2 * x1, 8);
        y[1] = Sar(a + kW6 * x1, 8);
        y[2] = Sar(a - kW6 * x1, 8);
        y[3] = Sar(a - kW2 * x1, 8);
    } else {
        const uint32_t a = 2048u * x0 + 128u;
        const uint32_t e0 = a + 2048u * x2, e1 = a - 2048u * x2;
        const uint32_t o0 = kW2 * x1 + kW6 * x3, o1 = kW6 * x1 - kW2 * x3;
        y[0] = Sar(e0 + o0, 8);
        y[1] = Sar(e1 + o1, 8);
        y[2] = Sar(e1 - o1, 8);
        y[3] = Sar(e0 - o0, 8);
    }
    for (int i = 0; i < 4; ++i)
        column[8 * i] = static_cast<int16_t>(y[i]);
}

void Idct4x4Row(const int16_t* row, int32_t y[4]) {
    const uint32_t x0 = U(row[0]), x1 = U(row[1]), x2 = U(row[2]), x3 = U(row[3]);
    if ((x1 | x2 | x3) == 0) {
        y[0] = y[1] = y[2] = y[3] = (row[0] + 32) >> 6;
        return;
    }
    const uint32_t a = 2048u * x0 + 65536u;
    const uint32_t e0 = a + 2048u * x2, e1 = a - 2048u * x2;
    const uint32_t o0 = kW2 * x1 + kW6 * x3, o1 = kW6 * x1 - kW2 * x3;
    y[0] = Sar(e0 + o0, 17);
    y[1] = Sar(e1 + o1, 17);
    y[2] = Sar(e1 - o1, 17);
    y[3] = Sar(e0 - o0, 17);
}

}  // namespace

void Idct8x8(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctColumns(block, 8);
    IdctRows<IdctRowFull>(block, dst, stride, prediction);
}

void Idct8x8Narrow(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctColumns(block, 4);
    IdctRows<IdctRowNarrow>(block, dst, stride, prediction);
}

void Idct8x8T(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctRows<IdctRowFull>(IdctColumnsT(block, 8), dst, stride, prediction);
}

void Idct8x8NarrowT(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctRows<IdctRowNarrow>(IdctColumnsT(block, 4), dst, stride, prediction);
}

void IdctAddDc(int dc, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctAddDcWords(dc, dst, stride, prediction, 8, 2);
}

void Idct4x4(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    for (int c = 0; c < 4; ++c)
        Idct4x4Column(block + c);
    for (int r = 0; r < 4; ++r) {
        int32_t y[4];
        Idct4x4Row(block + 8 * r, y);
        IdctStore(y, 4, dst + r * stride, prediction ? prediction + IDCT_PREDICTION_STRIDE * r : nullptr);
    }
}

void IdctAddDc4x4(int dc, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctAddDcWords(dc, dst, stride, prediction, 4, 1);
}

void Idct2x2(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    const int a = block[0], b = block[1], c = block[8], d = block[9];
    const int32_t top[2] = {(a + b + c + d + 4) >> 3, (a - b + c - d + 4) >> 3};
    const int32_t bottom[2] = {(a + b - c - d + 4) >> 3, (a - b - c + d + 4) >> 3};
    IdctStore(top, 2, dst, prediction);
    IdctStore(bottom, 2, dst + stride, prediction ? prediction + IDCT_PREDICTION_STRIDE : nullptr);
}

void Idct8x8Values(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    IdctColumns(block, 8);
    for (int r = 0; r < 8; ++r)
        IdctRowFull(block + 8 * r, out + 8 * r);
}

void Idct8x8TValues(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    const int16_t* work = IdctColumnsT(block, 8);
    for (int r = 0; r < 8; ++r)
        IdctRowFull(work + 8 * r, out + 8 * r);
}

}  // namespace idct_model
