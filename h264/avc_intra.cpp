// Portable intra predictors: the nine 4x4 and 8x8 modes (8x8 with its reference sample
// filtering), the four 16x16 and chroma modes. They read their neighbours through the
// destination in the work buffer and trust the caller: a mode comes only with the neighbours
// it needs; the missing-neighbour bits choose DC forms and top-right substitutes.
//
// Intra 4x4 and 8x8 (with reference filtering) in nine modes, 16x16 and chroma in four, the chroma
// entries that do nothing.
#include <cstring>

#include "h264/avc_dsp.h"
#include "runtime/clip.h"

namespace {

// Unrolls a loop over the rows or columns of a 4x4 or 8x8 block whole.
#if defined(__GNUC__) && !defined(__clang__)
#define AVC_BLOCK_UNROLL _Pragma("GCC unroll 8")
#else
#define AVC_BLOCK_UNROLL
#endif

// The reference samples of an N x N block in one run: the left column from the bottom up,
// the corner, then the row above with its top-right extension, so that every directional
// mode reads neighbours at consecutive indices. Top(x) = p[x, -1] for x = -1..2N-1 (x = -1
// is the corner p[-1, -1]); Left(y) = p[-1, y] for y = -1..N-1.
template <int N>
struct Edges {
    int E[3 * N + 1];

    int Top(int x) const { return E[N + 1 + x]; }
    int Left(int y) const { return E[N - 1 - y]; }
};

template <int N>
Edges<N> ReadEdges(const uint8_t* dst, bool top_right_missing) {
    Edges<N> e;
    for (int y = 0; y < N; y++)
        e.E[N - 1 - y] = dst[y * AVC_WORK_STRIDE - 1];
    e.E[N] = dst[-AVC_WORK_STRIDE - 1];
    for (int x = 0; x < N; x++)
        e.E[N + 1 + x] = dst[-AVC_WORK_STRIDE + x];
    for (int x = N; x < 2 * N; x++)
        e.E[N + 1 + x] = dst[-AVC_WORK_STRIDE + (top_right_missing ? N - 1 : x)];
    return e;
}

inline int Tap3(int a, int b, int c) {
    return (a + 2 * b + c + 2) >> 2;
}

inline int Tap2(int a, int b) {
    return (a + b + 1) >> 1;
}

template <int N>
void Fill(uint8_t* dst, int value) {
    for (int y = 0; y < N; y++)
        memset(dst + y * AVC_WORK_STRIDE, value, N);
}

// The seven directional modes, shared by the 4x4 and 8x8 sizes (indices 0, 1, 3..8). Each
// mode is its own instance with the block's loops unrolled whole: every case test below is
// then decided at compile time, and samples on one diagonal share their filter sums.
template <int N, int Mode>
void Directional(uint8_t* dst, const Edges<N>& e) {
    auto top = [&](int x) { return e.Top(x); };
    auto left = [&](int y) { return e.Left(y); };
    AVC_BLOCK_UNROLL
    for (int y = 0; y < N; y++) {
        AVC_BLOCK_UNROLL
        for (int x = 0; x < N; x++) {
            int v = 0;
            switch (Mode) {
            case 0:
                v = top(x);
                break;
            case 1:
                v = left(y);
                break;
            case 3: // diagonal down left
                if (x == N - 1 && y == N - 1)
                    v = (top(2 * N - 2) + 3 * top(2 * N - 1) + 2) >> 2;
                else
                    v = Tap3(top(x + y), top(x + y + 1), top(x + y + 2));
                break;
            case 4: // diagonal down right
                if (x > y)
                    v = Tap3(top(x - y - 2), top(x - y - 1), top(x - y));
                else if (x < y)
                    v = Tap3(left(y - x - 2), left(y - x - 1), left(y - x));
                else
                    v = Tap3(top(0), top(-1), left(0));
                break;
            case 5: { // vertical right
                int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0)
                    v = Tap2(top(x - (y >> 1) - 1), top(x - (y >> 1)));
                else if (z >= 0)
                    v = Tap3(top(x - (y >> 1) - 2), top(x - (y >> 1) - 1), top(x - (y >> 1)));
                else if (z == -1)
                    v = Tap3(left(0), top(-1), top(0));
                else
                    v = Tap3(left(y - 2 * x - 1), left(y - 2 * x - 2), left(y - 2 * x - 3));
                break;
            }
            case 6: { // horizontal down
                int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0)
                    v = Tap2(left(y - (x >> 1) - 1), left(y - (x >> 1)));
                else if (z >= 0)
                    v = Tap3(left(y - (x >> 1) - 2), left(y - (x >> 1) - 1), left(y - (x >> 1)));
                else if (z == -1)
                    v = Tap3(left(0), top(-1), top(0));
                else
                    v = Tap3(top(x - 2 * y - 1), top(x - 2 * y - 2), top(x - 2 * y - 3));
                break;
            }
            case 7: // vertical left
                if ((y & 1) == 0)
                    v = Tap2(top(x + (y >> 1)), top(x + (y >> 1) + 1));
                else
                    v = Tap3(top(x + (y >> 1)), top(x + (y >> 1) + 1), top(x + (y >> 1) + 2));
                break;
            default: { // 8, horizontal up
                int z = x + 2 * y;
                if (z > 2 * N - 3)
                    v = left(N - 1);
                else if (z == 2 * N - 3)
                    v = (left(N - 2) + 3 * left(N - 1) + 2) >> 2;
                else if ((z & 1) == 0)
                    v = Tap2(left(y + (x >> 1)), left(y + (x >> 1) + 1));
                else
                    v = Tap3(left(y + (x >> 1)), left(y + (x >> 1) + 1), left(y + (x >> 1) + 2));
                break;
            }
            }
            dst[y * AVC_WORK_STRIDE + x] = uint8_t(v);
        }
    }
}

// DC of an N x N block from the availability code in the missing bits (left, top).
template <int N, int Shift>
void Dc(uint8_t* dst, uint32_t missing) {
    int top = 0;
    int left = 0;
    for (int i = 0; i < N; i++) {
        top += dst[-AVC_WORK_STRIDE + i];
        left += dst[i * AVC_WORK_STRIDE - 1];
    }
    int value = 128;
    switch (missing & (AVC_NB_LEFT | AVC_NB_TOP)) {
    case 0:
        value = (top + left + N) >> (Shift + 1);
        break;
    case AVC_NB_LEFT:
        value = (top + N / 2) >> Shift;
        break;
    case AVC_NB_TOP:
        value = (left + N / 2) >> Shift;
        break;
    default:
        break;
    }
    Fill<N>(dst, value);
}

template <int Mode>
void Intra4x4(uint8_t* dst, uint32_t missing) {
    if constexpr (Mode == 2)
        Dc<4, 2>(dst, missing);
    else
        Directional<4, Mode>(dst, ReadEdges<4>(dst, (missing & AVC_NB_TOP_RIGHT) != 0));
}

// Intra_8x8 missing-neighbour word bits: the first block's left, top and top-left bits, and
// the top-right bit of the second (upper right) block.
constexpr uint32_t kMissing8x8TopRight = AVC_NB_TOP_RIGHT << 8;

// The filtered references p' of an 8x8 block: the three-tap filter along the run, the two
// ends weighting their last sample 3, and the corner's neighbours taking their own sample
// in its place when the corner is missing.
Edges<8> FilteredEdges(const uint8_t* dst, uint32_t missing) {
    const Edges<8> raw = ReadEdges<8>(dst, (missing & kMissing8x8TopRight) != 0);
    const int* r = raw.E;
    Edges<8> f;
    f.E[0] = (r[1] + 3 * r[0] + 2) >> 2;
    for (int k = 1; k < 24; k++)
        f.E[k] = Tap3(r[k - 1], r[k], r[k + 1]);
    f.E[24] = (r[23] + 3 * r[24] + 2) >> 2;
    if (missing & AVC_NB_TOP_LEFT) {
        f.E[7] = (r[6] + 3 * r[7] + 2) >> 2;
        f.E[9] = (3 * r[9] + r[10] + 2) >> 2;
    }
    return f;
}

template <int Mode>
void Intra8x8(uint8_t* dst, uint32_t missing) {
    Edges<8> f = FilteredEdges(dst, missing);
    if constexpr (Mode == 2) {
        int top = 0;
        int left = 0;
        for (int i = 0; i < 8; i++) {
            top += f.Top(i);
            left += f.Left(i);
        }
        int value = 128;
        switch (missing & (AVC_NB_LEFT | AVC_NB_TOP)) {
        case 0:
            value = (top + left + 8) >> 4;
            break;
        case AVC_NB_LEFT:
            value = (top + 4) >> 3;
            break;
        case AVC_NB_TOP:
            value = (left + 4) >> 3;
            break;
        default:
            break;
        }
        Fill<8>(dst, value);
    } else {
        Directional<8, Mode>(dst, f);
    }
}

void Vertical16(uint8_t* dst, uint32_t) {
    for (int y = 0; y < 16; y++)
        memcpy(dst + y * AVC_WORK_STRIDE, dst - AVC_WORK_STRIDE, 16);
}

void Horizontal16(uint8_t* dst, uint32_t) {
    for (int y = 0; y < 16; y++)
        memset(dst + y * AVC_WORK_STRIDE, dst[y * AVC_WORK_STRIDE - 1], 16);
}

// Plane prediction of an N x N block (16 luma, 8 chroma of 4:2:0).
template <int N>
void Plane(uint8_t* dst, uint32_t) {
    constexpr int half = N / 2;
    int h = 0;
    int v = 0;
    for (int i = 0; i < half; i++) {
        h += (i + 1) * (dst[-AVC_WORK_STRIDE + half + i] - dst[-AVC_WORK_STRIDE + half - 2 - i]);
        v += (i + 1) * (dst[(half + i) * AVC_WORK_STRIDE - 1] - dst[(half - 2 - i) * AVC_WORK_STRIDE - 1]);
    }
    // The last terms of h and v read p[-1, -1].
    constexpr int scale = N == 16 ? 5 : 34;
    int b = (scale * h + 32) >> 6;
    int c = (scale * v + 32) >> 6;
    int a = 16 * (dst[(N - 1) * AVC_WORK_STRIDE - 1] + dst[-AVC_WORK_STRIDE + N - 1]);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            dst[y * AVC_WORK_STRIDE + x] = Clip255((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

void ChromaNothing(uint8_t*, uint32_t) {}

// Chroma DC per 4x4 quarter: the top-left and bottom-right quarters use both sides, the
// top-right prefers the row above, the bottom-left the left column; each falls back to the
// other side, then to 128.
void ChromaDc(uint8_t* dst, uint32_t missing) {
    const bool has_top = (missing & AVC_NB_TOP) == 0;
    const bool has_left = (missing & AVC_NB_LEFT) == 0;
    // The sums of the row above over columns 0-3 and 4-7, and of the left column over rows
    // 0-3 and 4-7.
    int top[2] = {};
    int left[2] = {};
    for (int i = 0; i < 4; i++) {
        top[0] += dst[-AVC_WORK_STRIDE + i];
        top[1] += dst[-AVC_WORK_STRIDE + 4 + i];
        left[0] += dst[i * AVC_WORK_STRIDE - 1];
        left[1] += dst[(4 + i) * AVC_WORK_STRIDE - 1];
    }
    auto both = [&](int k) {
        return has_top && has_left ? (top[k] + left[k] + 4) >> 3
               : has_top           ? (top[k] + 2) >> 2
               : has_left          ? (left[k] + 2) >> 2
                                   : 128;
    };
    const int top_right = has_top ? (top[1] + 2) >> 2 : has_left ? (left[0] + 2) >> 2 : 128;
    const int bottom_left = has_left ? (left[1] + 2) >> 2 : has_top ? (top[0] + 2) >> 2 : 128;
    const uint8_t upper[8] = {uint8_t(both(0)), uint8_t(both(0)), uint8_t(both(0)), uint8_t(both(0)),
                              uint8_t(top_right), uint8_t(top_right), uint8_t(top_right), uint8_t(top_right)};
    const uint8_t lower[8] = {uint8_t(bottom_left), uint8_t(bottom_left), uint8_t(bottom_left),
                              uint8_t(bottom_left), uint8_t(both(1)), uint8_t(both(1)),
                              uint8_t(both(1)), uint8_t(both(1))};
    for (int y = 0; y < 4; y++) {
        memcpy(dst + y * AVC_WORK_STRIDE, upper, 8);
        memcpy(dst + (4 + y) * AVC_WORK_STRIDE, lower, 8);
    }
}

void ChromaHorizontal(uint8_t* dst, uint32_t) {
    for (int y = 0; y < 8; y++)
        memset(dst + y * AVC_WORK_STRIDE, dst[y * AVC_WORK_STRIDE - 1], 8);
}

void ChromaVertical(uint8_t* dst, uint32_t) {
    for (int y = 0; y < 8; y++)
        memcpy(dst + y * AVC_WORK_STRIDE, dst - AVC_WORK_STRIDE, 8);
}

} // namespace

const AvcPredIntraFn AvcPredIntra4x4C[9] = {
    Intra4x4<0>, Intra4x4<1>, Intra4x4<2>, Intra4x4<3>, Intra4x4<4>,
    Intra4x4<5>, Intra4x4<6>, Intra4x4<7>, Intra4x4<8>,
};

const AvcPredIntraFn AvcPredIntra8x8C[9] = {
    Intra8x8<0>, Intra8x8<1>, Intra8x8<2>, Intra8x8<3>, Intra8x8<4>,
    Intra8x8<5>, Intra8x8<6>, Intra8x8<7>, Intra8x8<8>,
};

const AvcPredIntraFn AvcPredIntra16x16C[4] = {Dc<16, 4>, Horizontal16, Vertical16, Plane<16>};

const AvcPredIntraFn AvcPredChromaC[8] = {
    ChromaNothing, ChromaDc, ChromaHorizontal, ChromaVertical, Plane<8>, ChromaNothing, ChromaNothing, ChromaNothing,
};
