// Portable motion compensation and weighting: quarter-sample luma (six-tap half samples,
// averaged to quarters), eighth-sample bilinear chroma, the rounded average of the default
// bi-prediction, and explicit and implicit weighted prediction.
//
// `McLuma` (96 entries: six-tap half samples, quarter-sample averages, 16x16 as four 8x8 calls)
// and `McChroma` (6), `WeightUni`/`WeightBi` with folded offsets.
#include <array>
#include <cstring>
#include <utility>

#include "h264/avc_dsp.h"
#include "runtime/clip.h"

namespace {

// The six-tap sum of 8-bit samples lies in -2550..10710: 16-bit arithmetic holds it, and the
// casts let the compiler keep the row loops in 16-bit vector lanes.
inline int16_t SixTap(int e, int f, int g, int h, int i, int j) {
    return int16_t((e + j) - 5 * (f + i) + 20 * (g + h));
}

// A half sample from its six-tap sum: clip((sum + 16) >> 5).
inline uint8_t HalfSample(int16_t sum) {
    return Clip255(int16_t(sum + 16) >> 5);
}

// The unrounded six-tap sums of Rows rows of N samples (rows of N in sums). Rows of 16 fill
// whole registers as they are; narrower rows are first copied out as six runs, one per tap
// (each sample's taps then lie at one index in the six), so that the filter is one loop over
// all the rows, which vectorises over full registers.
template <int N, int Rows>
void HorizontalSums(int16_t* __restrict sums, const uint8_t* __restrict src, int pitch) {
    if constexpr (N == 16) {
        for (int y = 0; y < Rows; y++) {
            const uint8_t* p = src + y * pitch;
            int16_t* c = sums + y * N;
            AVC_ROW_LOOP
            for (int x = 0; x < N; x++)
                c[x] = SixTap(p[x - 2], p[x - 1], p[x], p[x + 1], p[x + 2], p[x + 3]);
        }
    } else {
        uint8_t taps[6][Rows * N];
        for (int y = 0; y < Rows; y++)
            for (int k = 0; k < 6; k++)
                memcpy(taps[k] + y * N, src + y * pitch + k - 2, N);
        AVC_ROW_LOOP
        for (int i = 0; i < Rows * N; i++)
            sums[i] = SixTap(taps[0][i], taps[1][i], taps[2][i], taps[3][i], taps[4][i], taps[5][i]);
    }
}

// The planes below write N x N blocks with a row step of `stride`: local arrays of rows of N
// bytes, or the work buffer itself. Their sources are the reference picture; __restrict tells
// the compiler the two never overlap, and their fixed-width rows become vector code.
template <int N>
void PlaneH(uint8_t* __restrict out, int stride, const uint8_t* __restrict src, int pitch) {
    if constexpr (N == 16) {
        for (int y = 0; y < N; y++) {
            const uint8_t* p = src + y * pitch;
            uint8_t* o = out + y * stride;
            AVC_ROW_LOOP
            for (int x = 0; x < N; x++)
                o[x] = HalfSample(SixTap(p[x - 2], p[x - 1], p[x], p[x + 1], p[x + 2], p[x + 3]));
        }
    } else {
        int16_t sums[N * N];
        HorizontalSums<N, N>(sums, src, pitch);
        uint8_t v[N * N];
        AVC_ROW_LOOP
        for (int i = 0; i < N * N; i++)
            v[i] = HalfSample(sums[i]);
        for (int y = 0; y < N; y++)
            memcpy(out + y * stride, v + y * N, N);
    }
}

// Narrow blocks (4 and 8) copy their N + 5 source rows into one run, where the six taps of an
// output sample lie N apart: the filter is then one loop over the whole block, which
// vectorises over full registers. 16-sample rows fill whole registers as they are; their
// source rows are widened to 16 bits once and each output row reads six of them.
template <int N>
void PlaneV(uint8_t* __restrict out, int stride, const uint8_t* __restrict src, int pitch) {
    if constexpr (N == 16) {
        int16_t rows[(N + 5) * N];
        for (int y = 0; y < N + 5; y++) {
            const uint8_t* p = src + (y - 2) * pitch;
            int16_t* r = rows + y * N;
            AVC_ROW_LOOP
            for (int x = 0; x < N; x++)
                r[x] = p[x];
        }
        for (int y = 0; y < N; y++) {
            const int16_t* r = rows + y * N;
            uint8_t* o = out + y * stride;
            AVC_ROW_LOOP
            for (int x = 0; x < N; x++)
                o[x] = HalfSample(SixTap(r[x], r[x + N], r[x + 2 * N], r[x + 3 * N], r[x + 4 * N], r[x + 5 * N]));
        }
    } else {
        uint8_t rows[(N + 5) * N];
        for (int y = 0; y < N + 5; y++)
            memcpy(rows + y * N, src + (y - 2) * pitch, N);
        uint8_t v[N * N];
        AVC_ROW_LOOP
        for (int i = 0; i < N * N; i++)
            v[i] = HalfSample(
                SixTap(rows[i], rows[i + N], rows[i + 2 * N], rows[i + 3 * N], rows[i + 4 * N], rows[i + 5 * N]));
        for (int y = 0; y < N; y++)
            memcpy(out + y * stride, v + y * N, N);
    }
}

// The centre value j: unrounded horizontal sums c of rows -2..N+2 kept as 16-bit values, then
// the same taps down each column, clip((C - 5B + 20A + 512) >> 10) with A = c2 + c3,
// B = c1 + c4 and C = c0 + c5. That sum needs 20 bits; it is taken apart so that every step
// fits 16: with s = (C - B) + 4 (A - B) + 16 A, p = (C - B) >> 2 and q = A - B,
// s >> 4 = ((p + q) >> 2) + A, and (p + q) >> 2 = (p >> 2) + (q >> 2) + ((p & 3) + (q & 3)) >> 2
// (p + q itself can leave 16 bits). Then j = clip(((s >> 4) + 32) >> 6).
template <int N>
void PlaneHV(uint8_t* __restrict out, int stride, const uint8_t* __restrict src, int pitch) {
    int16_t sums[(N + 5) * N];
    HorizontalSums<N, N + 5>(sums, src - 2 * pitch, pitch);
    // The rows of 4 and 8 run as one loop over the block (the taps lie N apart), those of 16
    // row by row.
    constexpr int run = N == 16 ? N : N * N;
    for (int y = 0; y < N * N / run; y++) {
        const int16_t* row = sums + y * run;
        uint8_t* o = out + y * stride;
        uint8_t v[run];
        AVC_ROW_LOOP
        for (int i = 0; i < run; i++) {
            const int16_t* c = row + i;
            const int16_t a = int16_t(c[2 * N] + c[3 * N]);
            const int16_t b = int16_t(c[N] + c[4 * N]);
            const int16_t cc = int16_t(c[0] + c[5 * N]);
            const int16_t p = int16_t(int16_t(cc - b) >> 2);
            const int16_t q = int16_t(a - b);
            const int16_t quarter = int16_t((p >> 2) + (q >> 2) + (((p & 3) + (q & 3)) >> 2));
            const int16_t s16 = int16_t(quarter + a);
            v[i] = Clip255(int16_t(s16 + 32) >> 6);
        }
        for (int k = 0; k < run / N; k++)
            memcpy(o + k * stride, v + k * N, N);
    }
}

// Writes the N x N plane a (rows of N bytes) into the destination, averaged with the
// destination when Average is set.
template <int N, bool Average>
void Emit(uint8_t* __restrict dst, const uint8_t* __restrict a) {
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const uint8_t* v = a + y * N;
        AVC_ROW_LOOP
        for (int x = 0; x < N; x++)
            d[x] = Average ? uint8_t((d[x] + v[x] + 1) >> 1) : v[x];
    }
}

// The quarter samples: the rounded average of the plane a (rows of N bytes) and the plane b
// (rows of b_stride bytes, a local plane or the reference picture), written into the
// destination or averaged with it.
template <int N, bool Average>
void EmitAvg(uint8_t* __restrict dst, const uint8_t* __restrict a, const uint8_t* __restrict b, int b_stride) {
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const uint8_t* u = a + y * N;
        const uint8_t* v = b + y * b_stride;
        AVC_ROW_LOOP
        for (int x = 0; x < N; x++) {
            const uint8_t q = uint8_t((u[x] + v[x] + 1) >> 1);
            d[x] = Average ? uint8_t((d[x] + q + 1) >> 1) : q;
        }
    }
}

// Whole samples (N x N): straight from the reference into the work buffer, or averaged into it.
template <int N, bool Average>
void McLumaWhole(uint8_t* __restrict dst, const uint8_t* __restrict src, int pitch) {
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        const uint8_t* v = src + y * pitch;
        AVC_ROW_LOOP
        for (int x = 0; x < N; x++)
            d[x] = Average ? uint8_t((d[x] + v[x] + 1) >> 1) : v[x];
    }
}

// A half-sample plane straight into the work buffer, or through a local plane when it is
// averaged with the destination.
template <int N, bool Average, void (*Plane)(uint8_t* __restrict, int, const uint8_t* __restrict, int)>
void McLumaHalf(uint8_t* dst, const uint8_t* src, int pitch) {
    if constexpr (Average) {
        uint8_t a[N * N];
        Plane(a, N, src, pitch);
        Emit<N, true>(dst, a);
    } else {
        Plane(dst, AVC_WORK_STRIDE, src, pitch);
    }
}

// One luma position of a 4x4, 8x8 or 16x16 block; DX and DY are the quarter-sample fractions.
template <int N, int DX, int DY, bool Average>
void McLumaBlock(uint8_t* dst, const uint8_t* src, int pitch) {
    uint8_t a[N * N]; // the planes of the two samples a quarter sample averages
    uint8_t b[N * N];
    constexpr int P = DY * 4 + DX;
    if constexpr (P == 0) {
        McLumaWhole<N, Average>(dst, src, pitch);
    } else if constexpr (P == 2) {
        McLumaHalf<N, Average, PlaneH<N>>(dst, src, pitch);
    } else if constexpr (P == 8) {
        McLumaHalf<N, Average, PlaneV<N>>(dst, src, pitch);
    } else if constexpr (P == 10) {
        McLumaHalf<N, Average, PlaneHV<N>>(dst, src, pitch);
    } else if constexpr (P == 1 || P == 3) { // a, c: b with G or G+c
        PlaneH<N>(a, N, src, pitch);
        EmitAvg<N, Average>(dst, a, src + (DX == 3 ? 1 : 0), pitch);
    } else if constexpr (P == 4 || P == 12) { // d, n: h with G or G+r
        PlaneV<N>(a, N, src, pitch);
        EmitAvg<N, Average>(dst, a, src + (DY == 3 ? pitch : 0), pitch);
    } else if constexpr (P == 5 || P == 7 || P == 13 || P == 15) { // e, g, p, r: b(+r) with h(+c)
        PlaneH<N>(a, N, src + (DY == 3 ? pitch : 0), pitch);
        PlaneV<N>(b, N, src + (DX == 3 ? 1 : 0), pitch);
        EmitAvg<N, Average>(dst, a, b, N);
    } else if constexpr (P == 6 || P == 14) { // f, q: j with b(+r)
        PlaneHV<N>(a, N, src, pitch);
        PlaneH<N>(b, N, src + (DY == 3 ? pitch : 0), pitch);
        EmitAvg<N, Average>(dst, a, b, N);
    } else { // i, k: j with h(+c)
        PlaneHV<N>(a, N, src, pitch);
        PlaneV<N>(b, N, src + (DX == 3 ? 1 : 0), pitch);
        EmitAvg<N, Average>(dst, a, b, N);
    }
}

template <int Group, int P>
constexpr AvcMcLumaFn LumaEntry() {
    return McLumaBlock<4 << (Group % 3), P % 4, P / 4, (Group >= 3)>;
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
// written into the work buffer or averaged with it. The sum is (8 - dy) H0 + dy H1 with
// H the horizontal sums (8 - dx) P0 + dx P1 of two rows, so each source row is filtered once;
// every term stays below 64 x 256 and the 16-bit arithmetic is exact. The block's rows are
// copied into runs (the samples and their right neighbours) so that both passes are single
// loops over whole blocks, which vectorise over full registers however narrow the rows.
template <int N, bool Average>
void McChroma(uint8_t* __restrict dst, const uint8_t* __restrict src, int pitch, int dx, int dy) {
    if (dx == 0 && dy == 0) {
        McLumaWhole<N, Average>(dst, src, pitch);
        return;
    }
    const uint16_t left = uint16_t(8 - dx);
    const uint16_t right = uint16_t(dx);
    const uint16_t top = uint16_t(8 - dy);
    const uint16_t bottom = uint16_t(dy);
    uint8_t p0[(N + 1) * N];
    uint8_t p1[(N + 1) * N];
    for (int y = 0; y <= N; y++) {
        memcpy(p0 + y * N, src + y * pitch, N);
        memcpy(p1 + y * N, src + y * pitch + 1, N);
    }
    uint16_t h[(N + 1) * N];
    AVC_ROW_LOOP
    for (int i = 0; i < (N + 1) * N; i++)
        h[i] = uint16_t(left * p0[i] + right * p1[i]);
    uint8_t v[N * N];
    AVC_ROW_LOOP
    for (int i = 0; i < N * N; i++)
        v[i] = uint8_t(uint16_t(top * h[i] + bottom * h[i + N] + 32) >> 6);
    Emit<N, Average>(dst, v);
}

// Explicit weighting of one list: clip((o' + w x) >> logWD), o' = (o << logWD) + the rounding
// of the shift. Taken apart as clip(((w x + rounding) >> logWD) + o), every term fits 16 bits
// (weights lie in -128..128, offsets in -128..127), and the rows vectorise in 16-bit lanes.
template <int N>
void WeightUni(uint8_t* __restrict dst, int log_wd, int weight, int offset) {
    const int16_t w = int16_t(weight);
    const int16_t rounding = int16_t(offset & ((1 << log_wd) - 1));
    const int16_t o = int16_t(offset >> log_wd);
    const int shift = log_wd & 7; // logWD is 0..7; the mask tells the compiler so
    for (int y = 0; y < N; y++) {
        uint8_t* d = dst + y * AVC_WORK_STRIDE;
        AVC_ROW_LOOP
        for (int x = 0; x < N; x++) {
            const int16_t scaled = int16_t(int16_t(w * d[x] + rounding) >> shift);
            d[x] = Clip255(int16_t(scaled + o));
        }
    }
}

// Weighted sum of two predictions: clip((w0 x0 + w1 x1 + o'') >> shift).
template <int N>
void WeightBi(uint8_t* __restrict dst, const uint8_t* __restrict second, int shift, int weight0, int weight1,
              int offset) {
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
            *d = Clip255((weight0 * *d + weight1 * second[y * AVC_WORK_STRIDE + x] + offset) >> shift);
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
