// Quarter-pel position functions of the SIDA node: ISO/IEC 14496-2's quarter-sample
// interpolation of 8x8 and 16x16 blocks. Half-sample values come from the 8-tap filter
// (-1, 3, -6, 20, 20, -6, 3, -1) over the block and its one extra row or column, with the
// samples beyond them mirrored at the block edge; quarter-sample values average a half-sample
// value with its full-sample (or half-sample) neighbour.
//
// Its quarter-pel position functions (8-tap filter, mirrored block edges laid out beside each row
// so that one vectorised loop serves every output) and row averages.
#include <array>
#include <cstring>
#include <utility>

#include "runtime/clip.h"
#include "video/idct/sida.h"

namespace {

// The filter sum of a half-sample value, rounded, scaled and clipped to a pixel. The sums
// lie within -3570 .. 11730.
template <int ROUND>
inline uint8_t QpelClip(int sum) {
    return Clip255((sum + 16 - ROUND) >> 5);
}

uint32_t QpelLoad32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void QpelStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }

uint32_t QpelAverageUp(uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu); }
uint32_t QpelAverageDown(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

template <int W, int ROUND>
void QpelAverageRow(const uint8_t* a, const uint8_t* b, uint8_t* dst) {
    for (int x = 0; x < W; x += 4) {
        const uint32_t u = QpelLoad32(a + x);
        const uint32_t v = QpelLoad32(b + x);
        QpelStore32(dst + x, ROUND ? QpelAverageDown(u, v) : QpelAverageUp(u, v));
    }
}

// N half-sample values between the N + 1 samples s[0] .. s[N]: the row is laid out with its
// mirrored samples (three before, four after) so that every output takes the same taps.
template <int N, int ROUND>
void QpelFilterLine(const uint8_t* s, uint8_t* out) {
    uint8_t e[N + 8];
    e[0] = s[2];
    e[1] = s[1];
    e[2] = s[0];
    std::memcpy(e + 3, s, N + 1);
    for (int k = 1; k <= 4; ++k)
        e[N + 3 + k] = s[N + 1 - k];
    for (int x = 0; x < N; ++x) {
        const uint8_t* t = e + x + 3;
        out[x] = QpelClip<ROUND>(20 * (t[0] + t[1]) - 6 * (t[-1] + t[2]) + 3 * (t[-2] + t[3]) - (t[-3] + t[4]));
    }
}

// One row at horizontal position FX (1-3) into out: the half-sample row, averaged with the
// full samples left (FX 1) or right (FX 3) of it.
template <int N, int FX, int ROUND>
void QpelHorizontalRow(const uint8_t* src, uint8_t* out) {
    alignas(4) uint8_t half[N];
    QpelFilterLine<N, ROUND>(src, FX == 2 ? out : half);
    if (FX == 1)
        QpelAverageRow<N, ROUND>(half, src, out);
    else if (FX == 3)
        QpelAverageRow<N, ROUND>(half, src + 1, out);
}

// Vertical position FY (1-3) of the N + 1 rows at src (stride) into dst: the filter runs
// along the rows, the rows beyond the block taken mirrored.
template <int N, int FY, int ROUND>
void QpelVertical(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    const uint8_t* rows[N + 8];
    for (int i = -3; i <= N + 4; ++i) {
        const int mirrored = i < 0 ? -1 - i : i > N ? 2 * N + 1 - i : i;
        rows[i + 3] = src + ptrdiff_t(mirrored) * srcStride;
    }
    alignas(4) uint8_t half[N];
    for (int y = 0; y < N; ++y) {
        const uint8_t* const* r = rows + y;
        for (int x = 0; x < N; ++x) {
            const int sum = 20 * (r[3][x] + r[4][x]) - 6 * (r[2][x] + r[5][x]) + 3 * (r[1][x] + r[6][x]) -
                            (r[0][x] + r[7][x]);
            half[x] = QpelClip<ROUND>(sum);
        }
        uint8_t* row = dst + ptrdiff_t(y) * dstStride;
        if (FY == 2)
            std::memcpy(row, half, N);
        else
            QpelAverageRow<N, ROUND>(half, src + ptrdiff_t(y + (FY == 3)) * srcStride, row);
    }
}

template <int N, int FX, int FY, int ROUND>
void QpelPosition(const uint8_t* src, uint8_t* dst, int srcStride, int dstStride) {
    if constexpr (FY == 0) {
        for (int y = 0; y < N; ++y)
            QpelHorizontalRow<N, FX, ROUND>(src + ptrdiff_t(y) * srcStride, dst + ptrdiff_t(y) * dstStride);
    } else if constexpr (FX == 0) {
        QpelVertical<N, FY, ROUND>(src, dst, srcStride, dstStride);
    } else {
        alignas(4) uint8_t rows[(N + 1) * N];
        for (int y = 0; y <= N; ++y)
            QpelHorizontalRow<N, FX, ROUND>(src + ptrdiff_t(y) * srcStride, rows + y * N);
        QpelVertical<N, FY, ROUND>(rows, dst, N, dstStride);
    }
}

template <int N, int ROUND, size_t... I>
constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> MakeQpelTable(std::index_sequence<I...>) {
    return {{(I == 0 ? nullptr : &QpelPosition<N, int(I & 3), int(I >> 2), ROUND>)...}};
}

constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> kQpel8[2] = {
    MakeQpelTable<8, 0>(std::make_index_sequence<MC_QUARTER_PEL>{}),
    MakeQpelTable<8, 1>(std::make_index_sequence<MC_QUARTER_PEL>{}),
};
constexpr std::array<SidaQpelFn, MC_QUARTER_PEL> kQpel16[2] = {
    MakeQpelTable<16, 0>(std::make_index_sequence<MC_QUARTER_PEL>{}),
    MakeQpelTable<16, 1>(std::make_index_sequence<MC_QUARTER_PEL>{}),
};

}  // namespace

const SidaQpelFn* SidaQpelTable(int rounding, int size) {
    const int r = rounding ? 1 : 0;
    return size == 16 ? kQpel16[r].data() : kQpel8[r].data();
}

void SidaAverageRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width, int rows,
                     int aStride, int bStride, int dstStride, int rounding) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t* ra = a + ptrdiff_t(y) * aStride;
        const uint8_t* rb = b + ptrdiff_t(y) * bStride;
        uint8_t* rd = dst + ptrdiff_t(y) * dstStride;
        if (width == 16)
            rounding ? QpelAverageRow<16, 1>(ra, rb, rd) : QpelAverageRow<16, 0>(ra, rb, rd);
        else
            rounding ? QpelAverageRow<8, 1>(ra, rb, rd) : QpelAverageRow<8, 0>(ra, rb, rd);
    }
}
