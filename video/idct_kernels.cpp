// The integer IDCT kernels. Sums and products are taken in uint32_t so that they wrap, and
// Sar gives the arithmetic shift of the wrapped value; where nothing wraps the results are
// those of plain int arithmetic.
#include "video/idct_kernels.h"

#include <cstring>

namespace {

constexpr uint32_t kW1 = 2841;
constexpr uint32_t kW2 = 2676;
constexpr uint32_t kW3 = 2408;
constexpr uint32_t kW5 = 1609;
constexpr uint32_t kW6 = 1108;
constexpr uint32_t kW7 = 565;
constexpr uint32_t kW1mW7 = 2276;
constexpr uint32_t kW1pW7 = 3406;
constexpr uint32_t kW3mW5 = 799;
constexpr uint32_t kW3pW5 = 4017;
constexpr uint32_t kW2mW6 = 1568;
constexpr uint32_t kW2pW6 = 3784;
constexpr uint32_t kInvSqrt2 = 181;  // 256 / sqrt 2

inline uint32_t U(int32_t v) {
    return static_cast<uint32_t>(v);
}

inline int32_t Sar(uint32_t v, int n) {
    return static_cast<int32_t>(v) >> n;
}

// Without a vector unit the side-by-side passes run as plain scalar loops and lose the
// skipping of zero columns and rows, which most blocks of a real stream take: there the
// branching passes, one column and one row at a time with a case for each, cost fewer
// instructions. Both give the same bytes.
#if defined(__arm__) && !defined(__ARM_NEON)
#define IDCT_BRANCHING_PASSES 1
#else
#define IDCT_BRANCHING_PASSES 0
#endif

// The small steps are expanded into the passes that use them: called per row and column, a
// call costs as much as the arithmetic.
#define IDCT_EXPANDED inline __attribute__((always_inline))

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

#if IDCT_BRANCHING_PASSES

// The odd and even halves of the full eight-point transform, shared by both passes.
struct IdctButterfly {
    uint32_t P1, P4, P5, P6, Q0, Q3, Q7, Q8;
};

IDCT_EXPANDED IdctButterfly IdctEightPoint(const uint32_t x[8], uint32_t a) {
    const uint32_t s0 = a + 2048u * x[4];
    const uint32_t s1 = a - 2048u * x[4];
    uint32_t t = kW7 * (x[1] + x[7]);
    const uint32_t o4 = t + kW1mW7 * x[1];
    const uint32_t o5 = t - kW1pW7 * x[7];
    t = kW3 * (x[5] + x[3]);
    const uint32_t o6 = t - kW3mW5 * x[5];
    const uint32_t o7 = t - kW3pW5 * x[3];
    t = kW6 * (x[2] + x[6]);
    const uint32_t e2 = t - kW2pW6 * x[6];
    const uint32_t e3 = t + kW2mW6 * x[2];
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
        const uint32_t t = kW6 * (x[2] + x[6]);
        const uint32_t p = t + kW2mW6 * x[2];
        const uint32_t q = t - kW2pW6 * x[6];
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

// The second pass, one row at a time. out[8 * row + column].
template <bool Narrow>
void IdctRowValues(const int16_t* rows, int32_t out[IDCT_BLOCK_VALUES]) {
    for (int r = 0; r < 8; ++r) {
        if constexpr (Narrow)
            IdctRowNarrow(rows + 8 * r, out + 8 * r);
        else
            IdctRowFull(rows + 8 * r, out + 8 * r);
    }
}

// The 8x8 values plus the prediction when given, stored row by row with the caller's stride,
// each row clipped only when some value needs it.
template <bool Narrow>
void IdctRows(const int16_t* rows, uint8_t* dst, int stride, const uint8_t* prediction) {
    for (int r = 0; r < 8; ++r) {
        int32_t y[8];
        if constexpr (Narrow)
            IdctRowNarrow(rows + 8 * r, y);
        else
            IdctRowFull(rows + 8 * r, y);
        IdctStore(y, 8, dst + r * stride, prediction ? prediction + IDCT_PREDICTION_STRIDE * r : nullptr);
    }
}

// The first pass on N columns, one at a time, in place; turned, row r of the block becomes
// column r of the work area after the block.
template <int N, bool Turned>
int16_t* IdctColumns(int16_t* block) {
    if constexpr (Turned) {
        int16_t* work = block + IDCT_BLOCK_VALUES;
        for (int r = 0; r < N; ++r)
            IdctPass1(block + 8 * r, 1, work + r, 8, true);
        return work;
    } else {
        for (int c = 0; c < N; ++c)
            IdctPass1(block + c, 8, block + c, 8, false);
        return block;
    }
}

#else  // side-by-side passes

// The second pass on the eight rows side by side, the same arithmetic in every lane: a row
// with only its DC value needs no case of its own, the general arithmetic gives its rounded DC
// exactly. The narrow form reads columns 0-3 only. out[8 * row + column].
template <bool Narrow>
void IdctRowValues(const int16_t* rows, int32_t out[IDCT_BLOCK_VALUES]) {
    constexpr int kRead = Narrow ? 4 : 8;
    uint32_t x[8][8];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < kRead; ++k)
            x[k][r] = U(rows[8 * r + k]);
    int32_t y[8][8];
    for (int r = 0; r < 8; ++r) {
        uint32_t p1, p4, p5, p6, q0, q3, q7, q8, r2, r4;
        int shift;
        if constexpr (Narrow) {
            const uint32_t x0 = x[0][r], x1 = x[1][r], x2 = x[2][r], x3 = x[3][r];
            const uint32_t a = 256u * x0 + 8192u;
            const uint32_t o4 = U(Sar(kW1 * x1 + 4u, 3));
            const uint32_t o5 = U(Sar(kW7 * x1 + 4u, 3));
            const uint32_t o6 = U(Sar(kW3 * x3 + 4u, 3));
            const uint32_t o7 = U(Sar(4u - kW5 * x3, 3));
            const uint32_t e3 = U(Sar(kW2 * x2 + 4u, 3));
            const uint32_t e2 = U(Sar(kW6 * x2 + 4u, 3));
            p1 = o4 + o6, p4 = o4 - o6, p6 = o5 + o7, p5 = o5 - o7;
            q7 = a + e3, q8 = a - e3, q3 = a + e2, q0 = a - e2;
            r2 = U(Sar(kInvSqrt2 * (p4 + p5) + 128u, 8));
            r4 = U(Sar(kInvSqrt2 * (p4 - p5) + 128u, 8));
            shift = 14;
        } else {
            const uint32_t a = 2048u * x[0][r] + 65536u;
            const uint32_t s0 = a + 2048u * x[4][r];
            const uint32_t s1 = a - 2048u * x[4][r];
            uint32_t t = kW7 * (x[1][r] + x[7][r]);
            const uint32_t o4 = t + kW1mW7 * x[1][r];
            const uint32_t o5 = t - kW1pW7 * x[7][r];
            t = kW3 * (x[5][r] + x[3][r]);
            const uint32_t o6 = t - kW3mW5 * x[5][r];
            const uint32_t o7 = t - kW3pW5 * x[3][r];
            t = kW6 * (x[2][r] + x[6][r]);
            const uint32_t e2 = t - kW2pW6 * x[6][r];
            const uint32_t e3 = t + kW2mW6 * x[2][r];
            p1 = o4 + o6, p4 = o4 - o6, p5 = o5 - o7, p6 = o5 + o7;
            q0 = s1 - e2, q3 = s1 + e2, q7 = s0 + e3, q8 = s0 - e3;
            r2 = U(Sar(kInvSqrt2 * U(Sar(p4 + p5 + 4u, 3)) + 16u, 5));
            r4 = U(Sar(kInvSqrt2 * U(Sar(p4 - p5 + 4u, 3)) + 16u, 5));
            shift = 17;
        }
        y[0][r] = Sar(q7 + p1, shift);
        y[7][r] = Sar(q7 - p1, shift);
        y[1][r] = Sar(q3 + r2, shift);
        y[6][r] = Sar(q3 - r2, shift);
        y[2][r] = Sar(q0 + r4, shift);
        y[5][r] = Sar(q0 - r4, shift);
        y[3][r] = Sar(q8 + p6, shift);
        y[4][r] = Sar(q8 - p6, shift);
    }
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            out[8 * r + k] = y[k][r];
}

// The 8x8 values plus the prediction when given, clipped, stored with the caller's stride.
template <bool Narrow>
void IdctRows(const int16_t* rows, uint8_t* dst, int stride, const uint8_t* prediction) {
    int32_t v[IDCT_BLOCK_VALUES];
    IdctRowValues<Narrow>(rows, v);
    if (prediction) {
        for (int i = 0; i < IDCT_BLOCK_VALUES; ++i)
            v[i] += prediction[i];
    }
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            dst[r * stride + k] = Clip(v[8 * r + k]);
}

// The first pass on N columns side by side, the same arithmetic in every lane so that the
// compiler can vectorise it. Results are kept as 16-bit values. A column of zeros, a DC-only
// column and one with its odd values zero need no case of their own (the general butterfly
// gives their results exactly), but a column whose values past x1 are zero takes direct
// products, which may differ from the general case in the last bit: chosen per lane. Turned, row c of the block is taken as column c and the results
// go to the work area after the block.
template <int N, bool Turned>
int16_t* IdctColumns(int16_t* block) {
    uint32_t x[8][N];
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < N; ++c)
            x[i][c] = U(Turned ? block[8 * c + i] : block[8 * i + c]);
    int32_t y[8][N];
    for (int c = 0; c < N; ++c) {
        const uint32_t a = 2048u * x[0][c] + 128u;
        const uint32_t s0 = a + 2048u * x[4][c];
        const uint32_t s1 = a - 2048u * x[4][c];
        uint32_t t = kW7 * (x[1][c] + x[7][c]);
        const uint32_t o4 = t + kW1mW7 * x[1][c];
        const uint32_t o5 = t - kW1pW7 * x[7][c];
        t = kW3 * (x[5][c] + x[3][c]);
        const uint32_t o6 = t - kW3mW5 * x[5][c];
        const uint32_t o7 = t - kW3pW5 * x[3][c];
        t = kW6 * (x[2][c] + x[6][c]);
        const uint32_t e2 = t - kW2pW6 * x[6][c];
        const uint32_t e3 = t + kW2mW6 * x[2][c];
        const uint32_t p1 = o4 + o6, p4 = o4 - o6, p5 = o5 - o7, p6 = o5 + o7;
        const uint32_t q0 = s1 - e2, q3 = s1 + e2, q7 = s0 + e3, q8 = s0 - e3;
        const uint32_t r2 = U(Sar(kInvSqrt2 * (p4 + p5) + 128u, 8));
        const uint32_t r4 = U(Sar(kInvSqrt2 * (p4 - p5) + 128u, 8));
        const bool direct = (x[2][c] | x[3][c] | x[4][c] | x[5][c] | x[6][c] | x[7][c]) == 0;
        const uint32_t x1 = x[1][c];
        y[0][c] = Sar(direct ? a + kW1 * x1 : q7 + p1, 8);
        y[1][c] = Sar(direct ? a + kW3 * x1 : q3 + r2, 8);
        y[2][c] = Sar(direct ? a + kW5 * x1 : q0 + r4, 8);
        y[3][c] = Sar(direct ? a + kW7 * x1 : q8 + p6, 8);
        y[4][c] = Sar(direct ? a - kW7 * x1 : q8 - p6, 8);
        y[5][c] = Sar(direct ? a - kW5 * x1 : q0 - r4, 8);
        y[6][c] = Sar(direct ? a - kW3 * x1 : q3 - r2, 8);
        y[7][c] = Sar(direct ? a - kW1 * x1 : q7 - p1, 8);
    }
    int16_t* out = Turned ? block + IDCT_BLOCK_VALUES : block;
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < N; ++c)
            out[8 * i + c] = static_cast<int16_t>(y[i][c]);
    return out;
}

#endif  // IDCT_BRANCHING_PASSES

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
        const uint32_t t = kW6 * (x1 + x3);
        const uint32_t o0 = t + kW2mW6 * x1, o1 = t - kW2pW6 * x3;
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
    const uint32_t t = kW6 * (x1 + x3);
    const uint32_t o0 = t + kW2mW6 * x1, o1 = t - kW2pW6 * x3;
    y[0] = Sar(e0 + o0, 17);
    y[1] = Sar(e1 + o1, 17);
    y[2] = Sar(e1 - o1, 17);
    y[3] = Sar(e0 - o0, 17);
}

}  // namespace

void Idct8x8(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctColumns<8, false>(block);
    IdctRows<false>(block, dst, stride, prediction);
}

void Idct8x8Narrow(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctColumns<4, false>(block);
    IdctRows<true>(block, dst, stride, prediction);
}

void Idct8x8T(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctRows<false>(IdctColumns<8, true>(block), dst, stride, prediction);
}

void Idct8x8NarrowT(int16_t* block, uint8_t* dst, int stride, const uint8_t* prediction) {
    IdctRows<true>(IdctColumns<4, true>(block), dst, stride, prediction);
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

// In zigzag order the first 14 positions lie in columns 0-3 and the first 10 in rows 0-3;
// among the first 25 only c[4], c[5], c[12] and c[13] lie right of column 3, and among the
// first 19 only c[32] lies below row 3.
IdctKernelFn IdctIntraKernel(int count, int scan) {
    return scan != IDCT_SCAN_ALTERNATE_HORIZONTAL && count <= 14 ? Idct8x8Narrow : Idct8x8;
}

IdctKernelFn IdctIntraKernelT(const int16_t* block, int count, int scan) {
    if (scan == IDCT_SCAN_ALTERNATE_VERTICAL)
        return Idct8x8T;
    return IdctInterKernelT(block, count);
}

IdctKernelFn IdctInterKernel(const int16_t* block, int count) {
    if (count <= 14)
        return Idct8x8Narrow;
    const bool rightZero = (block[4] | block[5] | block[12] | block[13]) == 0;
    return count <= 25 && rightZero ? Idct8x8Narrow : Idct8x8;
}

IdctKernelFn IdctInterKernelB(int count) {
    return count <= 14 ? Idct8x8Narrow : Idct8x8;
}

IdctKernelFn IdctInterKernelT(const int16_t* block, int count) {
    return count <= 10 || (count <= 19 && block[32] == 0) ? Idct8x8NarrowT : Idct8x8T;
}

void Idct8x8Values(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    IdctRowValues<false>(IdctColumns<8, false>(block), out);
}

void Idct8x8TValues(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    IdctRowValues<false>(IdctColumns<8, true>(block), out);
}
