// Portable intra predictors: the nine 4x4 and 8x8 modes (8x8 with its reference sample
// filtering), the four 16x16 and chroma modes. They read their neighbours through the
// destination in the work buffer and trust the caller: a mode comes only with the neighbours
// it needs; the missing-neighbour bits choose DC forms and top-right substitutes.
#include <cstring>

#include "h264/avc_dsp.h"

namespace {

// The reference samples of an N x N block: Top[x] = p[x, -1] for x = 0..2N-1, Left[y] =
// p[-1, y], Corner = p[-1, -1].
template <int N>
struct Edges {
    int Top[2 * N];
    int Left[N];
    int Corner;

    // p[x, y] with x or y equal to -1.
    int At(int x, int y) const {
        if (y < 0)
            return x < 0 ? Corner : Top[x];
        return Left[y];
    }
};

template <int N>
Edges<N> ReadEdges(const uint8_t* dst, bool top_right_missing) {
    Edges<N> e;
    for (int x = 0; x < 2 * N; x++)
        e.Top[x] = dst[-AVC_WORK_STRIDE + (top_right_missing && x >= N ? N - 1 : x)];
    for (int y = 0; y < N; y++)
        e.Left[y] = dst[y * AVC_WORK_STRIDE - 1];
    e.Corner = dst[-AVC_WORK_STRIDE - 1];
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

// The seven directional modes, shared by the 4x4 and 8x8 sizes (indices 0, 1, 3..8).
template <int N>
void Directional(uint8_t* dst, int mode, const Edges<N>& e) {
    auto p = [&](int x, int y) { return e.At(x, y); };
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            int v = 0;
            switch (mode) {
            case 0:
                v = p(x, -1);
                break;
            case 1:
                v = p(-1, y);
                break;
            case 3: // diagonal down left
                if (x == N - 1 && y == N - 1)
                    v = (p(2 * N - 2, -1) + 3 * p(2 * N - 1, -1) + 2) >> 2;
                else
                    v = Tap3(p(x + y, -1), p(x + y + 1, -1), p(x + y + 2, -1));
                break;
            case 4: // diagonal down right
                if (x > y)
                    v = Tap3(p(x - y - 2, -1), p(x - y - 1, -1), p(x - y, -1));
                else if (x < y)
                    v = Tap3(p(-1, y - x - 2), p(-1, y - x - 1), p(-1, y - x));
                else
                    v = Tap3(p(0, -1), p(-1, -1), p(-1, 0));
                break;
            case 5: { // vertical right
                int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0)
                    v = Tap2(p(x - (y >> 1) - 1, -1), p(x - (y >> 1), -1));
                else if (z >= 0)
                    v = Tap3(p(x - (y >> 1) - 2, -1), p(x - (y >> 1) - 1, -1), p(x - (y >> 1), -1));
                else if (z == -1)
                    v = Tap3(p(-1, 0), p(-1, -1), p(0, -1));
                else
                    v = Tap3(p(-1, y - 2 * x - 1), p(-1, y - 2 * x - 2), p(-1, y - 2 * x - 3));
                break;
            }
            case 6: { // horizontal down
                int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0)
                    v = Tap2(p(-1, y - (x >> 1) - 1), p(-1, y - (x >> 1)));
                else if (z >= 0)
                    v = Tap3(p(-1, y - (x >> 1) - 2), p(-1, y - (x >> 1) - 1), p(-1, y - (x >> 1)));
                else if (z == -1)
                    v = Tap3(p(-1, 0), p(-1, -1), p(0, -1));
                else
                    v = Tap3(p(x - 2 * y - 1, -1), p(x - 2 * y - 2, -1), p(x - 2 * y - 3, -1));
                break;
            }
            case 7: // vertical left
                if ((y & 1) == 0)
                    v = Tap2(p(x + (y >> 1), -1), p(x + (y >> 1) + 1, -1));
                else
                    v = Tap3(p(x + (y >> 1), -1), p(x + (y >> 1) + 1, -1), p(x + (y >> 1) + 2, -1));
                break;
            default: { // 8, horizontal up
                int z = x + 2 * y;
                if (z > 2 * N - 3)
                    v = p(-1, N - 1);
                else if (z == 2 * N - 3)
                    v = (p(-1, N - 2) + 3 * p(-1, N - 1) + 2) >> 2;
                else if ((z & 1) == 0)
                    v = Tap2(p(-1, y + (x >> 1)), p(-1, y + (x >> 1) + 1));
                else
                    v = Tap3(p(-1, y + (x >> 1)), p(-1, y + (x >> 1) + 1), p(-1, y + (x >> 1) + 2));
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
        Directional<4>(dst, Mode, ReadEdges<4>(dst, (missing & AVC_NB_TOP_RIGHT) != 0));
}

// Intra_8x8 missing-neighbour word bits: the first block's left, top and top-left bits, and
// the top-right bit of the second (upper right) block.
constexpr uint32_t kMissing8x8TopRight = AVC_NB_TOP_RIGHT << 8;

// The filtered references p' of an 8x8 block.
Edges<8> FilteredEdges(const uint8_t* dst, uint32_t missing) {
    Edges<8> raw = ReadEdges<8>(dst, (missing & kMissing8x8TopRight) != 0);
    bool no_corner = (missing & AVC_NB_TOP_LEFT) != 0;
    Edges<8> f;
    f.Top[0] = Tap3(no_corner ? raw.Top[0] : raw.Corner, raw.Top[0], raw.Top[1]);
    for (int x = 1; x < 15; x++)
        f.Top[x] = Tap3(raw.Top[x - 1], raw.Top[x], raw.Top[x + 1]);
    f.Top[15] = (raw.Top[14] + 3 * raw.Top[15] + 2) >> 2;
    f.Left[0] = Tap3(no_corner ? raw.Left[0] : raw.Corner, raw.Left[0], raw.Left[1]);
    for (int y = 1; y < 7; y++)
        f.Left[y] = Tap3(raw.Left[y - 1], raw.Left[y], raw.Left[y + 1]);
    f.Left[7] = (raw.Left[6] + 3 * raw.Left[7] + 2) >> 2;
    f.Corner = Tap3(raw.Top[0], raw.Corner, raw.Left[0]);
    return f;
}

template <int Mode>
void Intra8x8(uint8_t* dst, uint32_t missing) {
    Edges<8> f = FilteredEdges(dst, missing);
    if constexpr (Mode == 2) {
        int top = 0;
        int left = 0;
        for (int i = 0; i < 8; i++) {
            top += f.Top[i];
            left += f.Left[i];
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
        Directional<8>(dst, Mode, f);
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
            dst[y * AVC_WORK_STRIDE + x] = AvcClip((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

void ChromaNothing(uint8_t*, uint32_t) {}

// Chroma DC per 4x4 quarter: the top-left and bottom-right quarters use both sides, the
// top-right prefers the row above, the bottom-left the left column; each falls back to the
// other side, then to 128.
void ChromaDc(uint8_t* dst, uint32_t missing) {
    bool has_top = (missing & AVC_NB_TOP) == 0;
    bool has_left = (missing & AVC_NB_LEFT) == 0;
    for (int qy = 0; qy < 2; qy++) {
        for (int qx = 0; qx < 2; qx++) {
            int top = 0;
            int left = 0;
            for (int i = 0; i < 4; i++) {
                top += dst[-AVC_WORK_STRIDE + qx * 4 + i];
                left += dst[(qy * 4 + i) * AVC_WORK_STRIDE - 1];
            }
            int value = 128;
            bool prefer_top = qx == 1 && qy == 0;
            bool prefer_left = qx == 0 && qy == 1;
            if (!prefer_top && !prefer_left && has_top && has_left)
                value = (top + left + 4) >> 3;
            else if (prefer_left && has_left)
                value = (left + 2) >> 2;
            else if (has_top)
                value = (top + 2) >> 2;
            else if (has_left)
                value = (left + 2) >> 2;
            for (int y = 0; y < 4; y++)
                memset(dst + (qy * 4 + y) * AVC_WORK_STRIDE + qx * 4, value, 4);
        }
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
