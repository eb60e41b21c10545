// The integer IDCT kernels. The products of 16-bit values with the cosines cannot overflow and
// are taken as int; the sums, and the products of sums, are taken in uint32_t so that they
// wrap, and Sar gives the arithmetic shift of the wrapped value; where nothing wraps the
// results are those of plain int arithmetic.
#include "video/idct/idct_kernels.h"

#include <cstring>

#include "runtime/clip.h"

namespace {

// The cosines scaled by 2048; their products with 16-bit values never overflow.
constexpr int32_t kW1 = 2841;
constexpr int32_t kW2 = 2676;
constexpr int32_t kW3 = 2408;
constexpr int32_t kW5 = 1609;
constexpr int32_t kW6 = 1108;
constexpr int32_t kW7 = 565;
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

// The rotations of the odd inputs (o4-o7) and of x2, x6 (e2, e3). Scalar code shares one
// product between the two results of each rotation (three multiplications instead of four);
// vector code takes the two-product sums, which map onto 16-bit multiplications. The sums are
// the same, and none of them overflows.
struct IdctRotations {
    int32_t O4, O5, O6, O7, E2, E3;
};

IDCT_EXPANDED IdctRotations IdctRotate(int32_t x1, int32_t x2, int32_t x3, int32_t x5, int32_t x6,
                                       int32_t x7) {
#if IDCT_BRANCHING_PASSES
    const int32_t t1 = kW7 * (x1 + x7);
    const int32_t t3 = kW3 * (x5 + x3);
    const int32_t t6 = kW6 * (x2 + x6);
    return {t1 + (kW1 - kW7) * x1, t1 - (kW1 + kW7) * x7, t3 - (kW3 - kW5) * x5,
            t3 - (kW3 + kW5) * x3, t6 - (kW2 + kW6) * x6, t6 + (kW2 - kW6) * x2};
#else
    return {kW1 * x1 + kW7 * x7, kW7 * x1 - kW1 * x7, kW3 * x3 + kW5 * x5,
            kW3 * x5 - kW5 * x3, kW6 * x2 - kW2 * x6, kW2 * x2 + kW6 * x6};
#endif
}

// The full eight-point transform of both passes on eight 16-bit values, the results handed to
// put(index, value). The first pass drops 8 bits and rounds its centre products at 8
// bits; the second drops 17 bits and rounds the centre products at 3 and 5 bits. A first-pass
// column whose values past x1 are zero (direct) takes direct products for results 1, 2, 5 and
// 6, which may differ from the general ones in the last bit; results 0, 3, 4 and 7 agree.
template <int Pass, typename Put>
IDCT_EXPANDED void IdctEightPoint(int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t x4,
                                  int32_t x5, int32_t x6, int32_t x7, bool direct, Put put) {
    constexpr uint32_t kRound = Pass == 1 ? 128u : 65536u;
    constexpr int kShift = Pass == 1 ? 8 : 17;
    const IdctRotations r = IdctRotate(x1, x2, x3, x5, x6, x7);
    const uint32_t a = U(2048 * x0) + kRound;
    const uint32_t s0 = a + U(2048 * x4);
    const uint32_t s1 = a - U(2048 * x4);
    const uint32_t p1 = U(r.O4) + U(r.O6), p4 = U(r.O4) - U(r.O6);
    const uint32_t p5 = U(r.O5) - U(r.O7), p6 = U(r.O5) + U(r.O7);
    const uint32_t q0 = s1 - U(r.E2), q3 = s1 + U(r.E2);
    const uint32_t q7 = s0 + U(r.E3), q8 = s0 - U(r.E3);
    uint32_t r2, r4;
    if constexpr (Pass == 1) {
        r2 = direct ? U(kW3 * x1) : U(Sar(kInvSqrt2 * (p4 + p5) + 128u, 8));
        r4 = direct ? U(kW5 * x1) : U(Sar(kInvSqrt2 * (p4 - p5) + 128u, 8));
    } else {
        r2 = U(Sar(kInvSqrt2 * U(Sar(p4 + p5 + 4u, 3)) + 16u, 5));
        r4 = U(Sar(kInvSqrt2 * U(Sar(p4 - p5 + 4u, 3)) + 16u, 5));
    }
    put(0, Sar(q7 + p1, kShift));
    put(1, Sar(q3 + r2, kShift));
    put(2, Sar(q0 + r4, kShift));
    put(3, Sar(q8 + p6, kShift));
    put(4, Sar(q8 - p6, kShift));
    put(5, Sar(q0 - r4, kShift));
    put(6, Sar(q3 - r2, kShift));
    put(7, Sar(q7 - p1, kShift));
}

// The second pass of the narrow kernels: x0..x3 only, each product rounded to a 256-scaled DC.
template <typename Put>
IDCT_EXPANDED void IdctFourPoint(int32_t x0, int32_t x1, int32_t x2, int32_t x3, Put put) {
    const uint32_t a = U(256 * x0) + 8192u;
    const uint32_t o4 = U((kW1 * x1 + 4) >> 3);
    const uint32_t o5 = U((kW7 * x1 + 4) >> 3);
    const uint32_t o6 = U((kW3 * x3 + 4) >> 3);
    const uint32_t o7 = U((4 - kW5 * x3) >> 3);
    const uint32_t e3 = U((kW2 * x2 + 4) >> 3);
    const uint32_t e2 = U((kW6 * x2 + 4) >> 3);
    const uint32_t p1 = o4 + o6, p4 = o4 - o6, p6 = o5 + o7, p5 = o5 - o7;
    const uint32_t q7 = a + e3, q8 = a - e3, q3 = a + e2, q0 = a - e2;
    const uint32_t r2 = U(Sar(kInvSqrt2 * (p4 + p5) + 128u, 8));
    const uint32_t r4 = U(Sar(kInvSqrt2 * (p4 - p5) + 128u, 8));
    put(0, Sar(q7 + p1, 14));
    put(1, Sar(q3 + r2, 14));
    put(2, Sar(q0 + r4, 14));
    put(3, Sar(q8 + p6, 14));
    put(4, Sar(q8 - p6, 14));
    put(5, Sar(q0 - r4, 14));
    put(6, Sar(q3 - r2, 14));
    put(7, Sar(q7 - p1, 14));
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
            dst[i] = Clip255(v[i]);
        return;
    }
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(v[i]);
}

#if IDCT_BRANCHING_PASSES

// The first pass on eight values read with step inStep and written with step outStep (the
// values are all read before any is written, so in and out may be the same). Results are
// kept as 16-bit values. A value with only x0 set writes nothing when x0 is 0 unless
// writeZero is set (the turned pass fills a work area that holds nothing yet).
IDCT_EXPANDED void IdctPass1(const int16_t* in, int inStep, int16_t* out, int outStep,
                             bool writeZero) {
    int32_t x[8];
    for (int i = 0; i < 8; ++i)
        x[i] = in[i * inStep];
    int32_t y[8];
    const bool oddZero = (x[1] | x[3] | x[5] | x[7]) == 0;
    const bool highZero = (x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0;
    if (highZero && x[1] == 0) {
        if (x[0] == 0 && !writeZero)
            return;
        for (int i = 0; i < 8; ++i)
            y[i] = 8 * x[0];
    } else if (highZero) {
        const uint32_t a = U(2048 * x[0]) + 128u;
        y[0] = Sar(a + U(kW1 * x[1]), 8);
        y[1] = Sar(a + U(kW3 * x[1]), 8);
        y[2] = Sar(a + U(kW5 * x[1]), 8);
        y[3] = Sar(a + U(kW7 * x[1]), 8);
        y[4] = Sar(a - U(kW7 * x[1]), 8);
        y[5] = Sar(a - U(kW5 * x[1]), 8);
        y[6] = Sar(a - U(kW3 * x[1]), 8);
        y[7] = Sar(a - U(kW1 * x[1]), 8);
    } else if (oddZero) {
        const uint32_t a = U(2048 * x[0]) + 128u;
        const uint32_t s0 = a + U(2048 * x[4]);
        const uint32_t s1 = a - U(2048 * x[4]);
        const IdctRotations r = IdctRotate(0, x[2], 0, 0, x[6], 0);
        y[0] = y[7] = Sar(s0 + U(r.E3), 8);
        y[1] = y[6] = Sar(s1 + U(r.E2), 8);
        y[2] = y[5] = Sar(s1 - U(r.E2), 8);
        y[3] = y[4] = Sar(s0 - U(r.E3), 8);
    } else {
        IdctEightPoint<1>(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], false,
                          [&](int i, int32_t v) { y[i] = v; });
    }
    for (int i = 0; i < 8; ++i)
        out[i * outStep] = static_cast<int16_t>(y[i]);
}

// The second pass of the full kernels on one row of eight values; a row with only its DC
// value takes it rounded (what the general arithmetic gives it).
IDCT_EXPANDED void IdctRowFull(const int16_t* row, int32_t y[8]) {
    if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
        const int32_t d = (row[0] + 32) >> 6;
        for (int i = 0; i < 8; ++i)
            y[i] = d;
        return;
    }
    IdctEightPoint<2>(row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], false,
                      [&](int i, int32_t v) { y[i] = v; });
}

IDCT_EXPANDED void IdctRowNarrow(const int16_t* row, int32_t y[8]) {
    if ((row[1] | row[2] | row[3]) == 0) {
        const int32_t d = (row[0] + 32) >> 6;
        for (int i = 0; i < 8; ++i)
            y[i] = d;
        return;
    }
    IdctFourPoint(row[0], row[1], row[2], row[3], [&](int i, int32_t v) { y[i] = v; });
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
// exactly. lanes holds the first pass's results turned (column k of row r at 8 k + r). The
// narrow form reads columns 0-3 only. Each result goes to put(column, row, value).
template <bool Narrow, typename Put>
IDCT_EXPANDED void IdctRowLanes(const int16_t* lanes, Put put) {
    constexpr int kRead = Narrow ? 4 : 8;
    int16_t x[8][8];
    for (int k = 0; k < kRead; ++k)
        for (int r = 0; r < 8; ++r)
            x[k][r] = lanes[8 * k + r];
    for (int r = 0; r < 8; ++r) {
        const auto putRow = [&](int k, int32_t v) { put(k, r, v); };
        if constexpr (Narrow)
            IdctFourPoint(x[0][r], x[1][r], x[2][r], x[3][r], putRow);
        else
            IdctEightPoint<2>(x[0][r], x[1][r], x[2][r], x[3][r], x[4][r], x[5][r], x[6][r],
                              x[7][r], false, putRow);
    }
}

// out[8 * row + column].
template <bool Narrow>
void IdctRowValues(const int16_t* rows, int32_t out[IDCT_BLOCK_VALUES]) {
    int32_t y[8][8];
    IdctRowLanes<Narrow>(rows, [&](int k, int r, int32_t v) { y[k][r] = v; });
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            out[8 * r + k] = y[k][r];
}

// The 8x8 values plus the prediction when given, clipped, stored with the caller's stride.
// The values are taken as 16-bit ones: those of the full kernels fit, and the narrow ones are
// first held to -256..256, beyond which the clip gives 0 or 255 with any prediction.
template <bool Narrow>
void IdctRows(const int16_t* rows, uint8_t* dst, int stride, const uint8_t* prediction) {
    int16_t v[8][8];
    IdctRowLanes<Narrow>(rows, [&](int k, int r, int32_t value) {
        if constexpr (Narrow)
            value = value < -256 ? -256 : value > 256 ? 256 : value;
        v[r][k] = static_cast<int16_t>(value);
    });
    for (int r = 0; r < 8; ++r) {
        if (prediction) {
            for (int k = 0; k < 8; ++k)
                v[r][k] = static_cast<int16_t>(v[r][k] + prediction[IDCT_PREDICTION_STRIDE * r + k]);
        }
        uint8_t pixels[8];
        for (int k = 0; k < 8; ++k) {
            const int16_t value = v[r][k];
            pixels[k] = Clip255(value);
        }
        std::memcpy(dst + r * stride, pixels, 8);
    }
}

// The first pass on N columns side by side, the same arithmetic in every lane so that the
// compiler can vectorise it; the direct-product columns are chosen per lane. Results are kept
// as 16-bit values and written turned (value i of column c at 8 c + i), the order in which the
// second pass takes its rows side by side. Turned, row c of the block is taken as column c and
// the results go to the work area after the block.
template <int N, bool Turned>
int16_t* IdctColumns(int16_t* block) {
    int16_t x[8][N];
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < N; ++c)
            x[i][c] = Turned ? block[8 * c + i] : block[8 * i + c];
    int16_t* out = Turned ? block + IDCT_BLOCK_VALUES : block;
    for (int c = 0; c < N; ++c) {
        const bool direct = (x[2][c] | x[3][c] | x[4][c] | x[5][c] | x[6][c] | x[7][c]) == 0;
        IdctEightPoint<1>(x[0][c], x[1][c], x[2][c], x[3][c], x[4][c], x[5][c], x[6][c], x[7][c],
                          direct, [&](int i, int32_t v) { out[8 * c + i] = static_cast<int16_t>(v); });
    }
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
    const int32_t x0 = column[0], x1 = column[8], x2 = column[16], x3 = column[24];
    int32_t y[4];
    if ((x1 | x2 | x3) == 0) {
        if (x0 == 0)
            return;
        y[0] = y[1] = y[2] = y[3] = 8 * x0;
    } else if ((x2 | x3) == 0) {
        const uint32_t a = U(2048 * x0) + 128u;
        y[0] = Sar(a + U(kW2 * x1), 8);
        y[1] = Sar(a + U(kW6 * x1), 8);
        y[2] = Sar(a - U(kW6 * x1), 8);
        y[3] = Sar(a - U(kW2 * x1), 8);
    } else {
        const uint32_t a = U(2048 * x0) + 128u;
        const uint32_t e0 = a + U(2048 * x2), e1 = a - U(2048 * x2);
        const IdctRotations r = IdctRotate(0, x1, 0, 0, x3, 0);
        y[0] = Sar(e0 + U(r.E3), 8);
        y[1] = Sar(e1 + U(r.E2), 8);
        y[2] = Sar(e1 - U(r.E2), 8);
        y[3] = Sar(e0 - U(r.E3), 8);
    }
    for (int i = 0; i < 4; ++i)
        column[8 * i] = static_cast<int16_t>(y[i]);
}

void Idct4x4Row(const int16_t* row, int32_t y[4]) {
    const int32_t x0 = row[0], x1 = row[1], x2 = row[2], x3 = row[3];
    if ((x1 | x2 | x3) == 0) {
        y[0] = y[1] = y[2] = y[3] = (x0 + 32) >> 6;
        return;
    }
    const uint32_t a = U(2048 * x0) + 65536u;
    const uint32_t e0 = a + U(2048 * x2), e1 = a - U(2048 * x2);
    const IdctRotations r = IdctRotate(0, x1, 0, 0, x3, 0);
    y[0] = Sar(e0 + U(r.E3), 17);
    y[1] = Sar(e1 + U(r.E2), 17);
    y[2] = Sar(e1 - U(r.E2), 17);
    y[3] = Sar(e0 - U(r.E3), 17);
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

namespace {

constexpr IdctKernels kIdctPortable = {Idct8x8, Idct8x8Narrow, Idct8x8T, Idct8x8NarrowT,
                                       IdctAddDc, Idct4x4, IdctAddDc4x4, Idct2x2};

}  // namespace

const IdctKernels* IdctKernelsPortable() {
    return &kIdctPortable;
}

#if defined(__x86_64__)
bool IdctX86HasAvx2() {
    return __builtin_cpu_supports("avx2");
}

const IdctKernels* IdctKernelsX86() {
    return IdctX86HasAvx2() ? IdctKernelsX86Avx2() : IdctKernelsX86Sse2();
}
#endif

// In zigzag order the first 14 positions lie in columns 0-3 and the first 10 in rows 0-3;
// among the first 25 only c[4], c[5], c[12] and c[13] lie right of column 3, and among the
// first 19 only c[32] lies below row 3.
IdctKernelFn IdctIntraKernel(const IdctKernels* set, int count, int scan) {
    return scan != IDCT_SCAN_ALTERNATE_HORIZONTAL && count <= 14 ? set->Narrow : set->Full;
}

IdctKernelFn IdctIntraKernelT(const IdctKernels* set, const int16_t* block, int count, int scan) {
    if (scan == IDCT_SCAN_ALTERNATE_VERTICAL)
        return set->FullT;
    return IdctInterKernelT(set, block, count);
}

IdctKernelFn IdctInterKernel(const IdctKernels* set, const int16_t* block, int count) {
    if (count <= 14)
        return set->Narrow;
    const bool rightZero = (block[4] | block[5] | block[12] | block[13]) == 0;
    return count <= 25 && rightZero ? set->Narrow : set->Full;
}

IdctKernelFn IdctInterKernelB(const IdctKernels* set, int count) {
    return count <= 14 ? set->Narrow : set->Full;
}

IdctKernelFn IdctInterKernelT(const IdctKernels* set, const int16_t* block, int count) {
    return count <= 10 || (count <= 19 && block[32] == 0) ? set->NarrowT : set->FullT;
}

void Idct8x8Values(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    IdctRowValues<false>(IdctColumns<8, false>(block), out);
}

void Idct8x8TValues(int16_t* block, int32_t out[IDCT_BLOCK_VALUES]) {
    IdctRowValues<false>(IdctColumns<8, true>(block), out);
}
