// Portable motion compensation and weighting: quarter-sample luma (six-tap half samples,
// averaged to quarters), eighth-sample bilinear chroma, the rounded average of the default
// bi-prediction, and explicit and implicit weighted prediction.
#include <array>
#include <cstring>
#include <utility>

#include "h264/avc_dsp.h"

namespace {

inline int SixTap(int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Writes an N x N block (rows of N bytes) to the destination, or averages it into it.
// The planes below are local arrays apart from the reference picture and the work buffer;
// __restrict tells the compiler so, and their fixed-width rows become vector code.
template <int N, bool Average>
void Emit(uint8_t* __restrict dst, const uint8_t* __restrict value) {
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const uint8_t* v = value + y * N;
        for (int x = 0; x < N; x++)
            d[x] = Average ? uint8_t((d[x] + v[x] + 1) >> 1) : v[x];
    }
}

// Averages the N x N plane b into a.
template <int N>
void AvgPlanes(uint8_t* __restrict a, const uint8_t* __restrict b) {
    for (int i = 0; i < N * N; i++)
        a[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

template <int N>
void PlaneInteger(uint8_t* __restrict out, const uint8_t* __restrict src, int pitch) {
    for (int y = 0; y < N; y++)
        memcpy(out + y * N, src + y * pitch, N);
}

template <int N>
void PlaneH(uint8_t* __restrict out, const uint8_t* __restrict src, int pitch) {
    for (int y = 0; y < N; y++) {
        const uint8_t* p = src + y * pitch;
        uint8_t* o = out + y * N;
        for (int x = 0; x < N; x++)
            o[x] = AvcClip((SixTap(p[x - 2], p[x - 1], p[x], p[x + 1], p[x + 2], p[x + 3]) + 16) >> 5);
    }
}

template <int N>
void PlaneV(uint8_t* __restrict out, const uint8_t* __restrict src, int pitch) {
    for (int y = 0; y < N; y++) {
        const uint8_t* p = src + y * pitch;
        uint8_t* o = out + y * N;
        for (int x = 0; x < N; x++)
            o[x] = AvcClip((SixTap(p[x - 2 * pitch], p[x - pitch], p[x], p[x + pitch], p[x + 2 * pitch],
                                   p[x + 3 * pitch]) +
                            16) >>
                           5);
    }
}

// The centre value j: unrounded horizontal sums of rows -2..N+2 kept as 16-bit values, then
// the same taps down each column at full precision, (sum + 512) >> 10.
template <int N>
void PlaneHV(uint8_t* __restrict out, const uint8_t* __restrict src, int pitch) {
    int16_t sums[(N + 5) * N];
    for (int y = 0; y < N + 5; y++) {
        const uint8_t* p = src + (y - 2) * pitch;
        for (int x = 0; x < N; x++)
            sums[y * N + x] = int16_t(SixTap(p[x - 2], p[x - 1], p[x], p[x + 1], p[x + 2], p[x + 3]));
    }
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            const int16_t* c = sums + y * N + x;
            int sum = SixTap(c[0], c[N], c[2 * N], c[3 * N], c[4 * N], c[5 * N]);
            out[y * N + x] = AvcClip((sum + 512) >> 10);
        }
    }
}

// Whole samples (N x N): straight from the reference into the work buffer, or averaged into it.
template <int N, bool Average>
void McLumaWhole(uint8_t* __restrict dst, const uint8_t* __restrict src, int pitch) {
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const uint8_t* v = src + y * pitch;
        for (int x = 0; x < N; x++)
            d[x] = Average ? uint8_t((d[x] + v[x] + 1) >> 1) : v[x];
    }
}

// One luma position of a 4x4 or 8x8 block; DX and DY are the quarter-sample fractions.
template <int N, int DX, int DY, bool Average>
void McLumaBlock(uint8_t* dst, const uint8_t* src, int pitch) {
    uint8_t a[N * N];
    uint8_t b[N * N];
    constexpr int P = DY * 4 + DX;
    if constexpr (P == 0) {
        PlaneInteger<N>(a, src, pitch);
    } else if constexpr (P == 2) {
        PlaneH<N>(a, src, pitch);
    } else if constexpr (P == 8) {
        PlaneV<N>(a, src, pitch);
    } else if constexpr (P == 10) {
        PlaneHV<N>(a, src, pitch);
    } else if constexpr (P == 1 || P == 3) { // a, c: b with G or G+c
        PlaneH<N>(a, src, pitch);
        PlaneInteger<N>(b, src + (DX == 3 ? 1 : 0), pitch);
        AvgPlanes<N>(a, b);
    } else if constexpr (P == 4 || P == 12) { // d, n: h with G or G+r
        PlaneV<N>(a, src, pitch);
        PlaneInteger<N>(b, src + (DY == 3 ? pitch : 0), pitch);
        AvgPlanes<N>(a, b);
    } else if constexpr (P == 5 || P == 7 || P == 13 || P == 15) { // e, g, p, r: b(+r) with h(+c)
        PlaneH<N>(a, src + (DY == 3 ? pitch : 0), pitch);
        PlaneV<N>(b, src + (DX == 3 ? 1 : 0), pitch);
        AvgPlanes<N>(a, b);
    } else if constexpr (P == 6 || P == 14) { // f, q: j with b(+r)
        PlaneHV<N>(a, src, pitch);
        PlaneH<N>(b, src + (DY == 3 ? pitch : 0), pitch);
        AvgPlanes<N>(a, b);
    } else { // i, k: j with h(+c)
        PlaneHV<N>(a, src, pitch);
        PlaneV<N>(b, src + (DX == 3 ? 1 : 0), pitch);
        AvgPlanes<N>(a, b);
    }
    Emit<N, Average>(dst, a);
}

template <int DX, int DY, bool Average>
void McLuma16(uint8_t* dst, const uint8_t* src, int pitch) {
    if constexpr (DX == 0 && DY == 0)
        McLumaWhole<16, Average>(dst, src, pitch);
    else
        McLumaBlock<16, DX, DY, Average>(dst, src, pitch);
}

template <int Group, int P>
constexpr AvcMcLumaFn LumaEntry() {
    constexpr bool average = Group >= 3;
    constexpr int size = Group % 3;
    if constexpr (size < 2 && P == 0)
        return McLumaWhole<size == 0 ? 4 : 8, average>;
    else if constexpr (size == 0)
        return McLumaBlock<4, P % 4, P / 4, average>;
    else if constexpr (size == 1)
        return McLumaBlock<8, P % 4, P / 4, average>;
    else
        return McLuma16<P % 4, P / 4, average>;
}

template <int Group, int... P>
constexpr void FillGroup(std::array<AvcMcLumaFn, 96>& table, std::integer_sequence<int, P...>) {
    ((table[Group * 16 + P] = LumaEntry<Group, P>()), ...);
}

constexpr std::array<AvcMcLumaFn, 96> MakeLumaTable() {
    std::array<AvcMcLumaFn, 96> table{};
    constexpr auto positions = std::make_integer_sequence<int, 16>{};
    FillGroup<0>(table, positions);
    FillGroup<1>(table, positions);
    FillGroup<2>(table, positions);
    FillGroup<3>(table, positions);
    FillGroup<4>(table, positions);
    FillGroup<5>(table, positions);
    return table;
}

// Chroma: ((8 - dx)(8 - dy) P00 + dx (8 - dy) P10 + (8 - dx) dy P01 + dx dy P11 + 32) >> 6,
// written (or averaged) straight into the work buffer.
template <int N, bool Average>
void McChroma(uint8_t* __restrict dst, const uint8_t* __restrict src, int pitch, int dx, int dy) {
    if (dx == 0 && dy == 0) {
        McLumaWhole<N, Average>(dst, src, pitch);
        return;
    }
    const int w00 = (8 - dx) * (8 - dy);
    const int w10 = dx * (8 - dy);
    const int w01 = (8 - dx) * dy;
    const int w11 = dx * dy;
    for (int y = 0; y < N; y++) {
        const uint8_t* p = src + y * pitch;
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        for (int x = 0; x < N; x++) {
            const int v = (w00 * p[x] + w10 * p[x + 1] + w01 * p[x + pitch] + w11 * p[x + pitch + 1] + 32) >> 6;
            d[x] = Average ? uint8_t((d[x] + v + 1) >> 1) : uint8_t(v);
        }
    }
}

// Explicit weighting of one list: clip((o' + w x) >> logWD), o' with the rounding folded in.
template <int N>
void WeightUni(uint8_t* dst, int log_wd, int weight, int offset) {
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
            *d = AvcClip((offset + weight * *d) >> log_wd);
        }
}

// Weighted sum of two predictions: clip((w0 x0 + w1 x1 + o'') >> shift).
template <int N>
void WeightBi(uint8_t* __restrict dst, const uint8_t* __restrict second, int shift, int weight0, int weight1,
              int offset) {
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
            *d = AvcClip((weight0 * *d + weight1 * second[y * AVC_WORK_STRIDE + x] + offset) >> shift);
        }
}

} // namespace

constexpr std::array<AvcMcLumaFn, 96> AvcMcLumaC = MakeLumaTable();

const AvcMcChromaFn AvcMcChromaC[6] = {
    McChroma<2, false>, McChroma<4, false>, McChroma<8, false>,
    McChroma<2, true>,  McChroma<4, true>,  McChroma<8, true>,
};

const AvcWeightUniFn AvcWeightUniC[4] = {WeightUni<2>, WeightUni<4>, WeightUni<8>, WeightUni<16>};
const AvcWeightBiFn AvcWeightBiC[4] = {WeightBi<2>, WeightBi<4>, WeightBi<8>, WeightBi<16>};
