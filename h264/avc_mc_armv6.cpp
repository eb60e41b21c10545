// The ARMv6 routine set: luma and chroma motion compensation and the DC-only 4x4 transform on
// the ARMv6 media instructions, writing the bytes of the portable routines.
//
// The reference is read as aligned words. A kernel takes the first address its rows need
// (less 2 for a horizontal filter, less 2 pitches for a vertical one); its low two bits k pick
// one of four paths, and each group of four samples is the first word shifted right by 8k
// ORed with the next one shifted left by 32 - 8k. Every further row sits at the first row's
// aligned address plus a multiple of the pitch, so pitches are multiples of 4.
//
// Filtering runs on two samples per register: the even columns of a word (0 and 2) widened
// into the two 16-bit lanes of one word, the odd ones into another. A six-tap sum
// 4 (G + H) - (F + I), times 5 (t + ((t << 2) & 0xfffcfffc)), plus E + J + 16 lies within
// -2534..10726; saturated to 0..8191 and shifted right by 5 it is the clipped half sample.
// The centre's second pass runs per column in 32 bits (its sums reach 20 bits).
//
// Every kernel writes rows 32 bytes apart, into the destination or into a scratch plane laid
// out like the work buffer: plane 1 at column 0, plane 2 at column N of N rows of 32 bytes.
//
// Nothing here may be shared with code for other cores: every helper has internal linkage,
// and words move through memcpy.
#include "h264/avc_dsp_arm.h"

#if defined(__arm__)

#include <arm_acle.h>

#include <cstdint>
#include <cstring>

#define ARMV6_INLINE static inline __attribute__((always_inline))
// The kernels are left to the compiler to expand or share; a routine's scratch (at most 672
// bytes, the centre's first-pass sums at 16x16) and the kernels it calls stay well inside the
// 1244 bytes of stack the set may take.
#define ARMV6_KERNEL inline

namespace {

ARMV6_INLINE uint32_t Armv6Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, __builtin_assume_aligned(p, 4), sizeof v);
    return v;
}

ARMV6_INLINE void Armv6Store(uint8_t* p, uint32_t v) {
    std::memcpy(__builtin_assume_aligned(p, 4), &v, sizeof v);
}

// Bytes 4j..4j + 3 of a row whose aligned start is base, on path K.
template <int K>
ARMV6_INLINE uint32_t Armv6Word(const uint8_t* base, int j) {
    if constexpr (K == 0)
        return Armv6Load(base + 4 * j);
    else
        return (Armv6Load(base + 4 * j) >> (8 * K)) | (Armv6Load(base + 4 * j + 4) << (32 - 8 * K));
}

// The rounding average of four byte pairs: the halving add plus the lost low bit.
ARMV6_INLINE uint32_t Armv6Avg(uint32_t x, uint32_t y) {
    return __uadd8(__uhadd8(x, y), (x ^ y) & 0x01010101u);
}

ARMV6_INLINE uint32_t Armv6Even(uint32_t w) {
    return __uxtb16(w);
}

ARMV6_INLINE uint32_t Armv6Odd(uint32_t w) {
    return __uxtb16(w >> 8);
}

// The unrounded six-tap sum of two lanes: (4 (G + H) - (F + I)) x 5 + E + J.
ARMV6_INLINE uint32_t Armv6Taps(uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t i, uint32_t j) {
    uint32_t t = (g + h) << 2;
    t = __ssub16(t, f + i);
    t = __sadd16(t, (t << 2) & 0xFFFCFFFCu);
    return __sadd16(t, e + j);
}

// Two half samples (in the low bytes of the lanes) from their unrounded sums.
ARMV6_INLINE uint32_t Armv6Round(uint32_t t) {
    return (__usat16(__sadd16(t, 0x00100010u), 13) >> 5) & 0x00FF00FFu;
}

// The sums of the even and odd columns of four outputs from the row words w0 (samples 2 before
// the first output), w1 and the low byte of w2.
ARMV6_INLINE void Armv6RowSums(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t* even, uint32_t* odd) {
    const uint32_t u0 = Armv6Even(w0);
    const uint32_t u1 = Armv6Odd(w0);
    const uint32_t u4 = Armv6Even(w1);
    const uint32_t u5 = Armv6Odd(w1);
    const uint32_t u2 = (u0 >> 16) | (u4 << 16);
    const uint32_t u3 = (u1 >> 16) | (u5 << 16);
    const uint32_t u6 = (u4 >> 16) | ((w2 & 0xFFu) << 16);
    *even = Armv6Taps(u0, u1, u2, u3, u4, u5);
    *odd = Armv6Taps(u1, u2, u3, u4, u5, u6);
}

// ---- Copy: the integer samples, or their average into the destination.

template <int N, int K, bool Average>
ARMV6_KERNEL void Armv6CopyK(uint8_t* out, const uint8_t* base, int pitch) {
    for (int y = 0; y < N; y++) {
        const uint8_t* row = base + y * pitch;
        uint8_t* o = out + y * AVC_WORK_STRIDE;
        for (int j = 0; j < N / 4; j++) {
            const uint32_t v = Armv6Word<K>(row, j);
            Armv6Store(o + 4 * j, Average ? Armv6Avg(Armv6Load(o + 4 * j), v) : v);
        }
    }
}

// Runs Kernel::Run<k> on the aligned base of first, with k its low two bits.
template <typename Kernel, typename... Args>
ARMV6_INLINE void Armv6Dispatch(const uint8_t* first, Args... args) {
    const int k = int(reinterpret_cast<uintptr_t>(first) & 3);
    const uint8_t* base = first - k;
    switch (k) {
    case 0: Kernel::template Run<0>(args..., base); break;
    case 1: Kernel::template Run<1>(args..., base); break;
    case 2: Kernel::template Run<2>(args..., base); break;
    default: Kernel::template Run<3>(args..., base); break;
    }
}

template <int N, bool Average>
struct Armv6CopyOf {
    template <int K>
    ARMV6_KERNEL static void Run(uint8_t* out, int pitch, const uint8_t* base) {
        Armv6CopyK<N, K, Average>(out, base, pitch);
    }
};

template <int N, bool Average>
ARMV6_KERNEL void Armv6Copy(uint8_t* out, const uint8_t* src, int pitch) {
    Armv6Dispatch<Armv6CopyOf<N, Average>>(src, out, pitch);
}

// ---- Horizontal six-tap (b): four samples per step along the row.

template <int N>
struct Armv6SixTapHOf {
    template <int K>
    ARMV6_KERNEL static void Run(uint8_t* out, int pitch, const uint8_t* base) {
        for (int y = 0; y < N; y++) {
            const uint8_t* row = base + y * pitch;
            uint8_t* o = out + y * AVC_WORK_STRIDE;
            uint32_t w0 = Armv6Word<K>(row, 0);
            uint32_t w1 = Armv6Word<K>(row, 1);
            for (int j = 0; j < N / 4; j++) {
                const uint32_t w2 = Armv6Word<K>(row, j + 2);
                uint32_t even, odd;
                Armv6RowSums(w0, w1, w2, &even, &odd);
                Armv6Store(o + 4 * j, Armv6Round(even) | (Armv6Round(odd) << 8));
                w0 = w1;
                w1 = w2;
            }
        }
    }
};

template <int N>
ARMV6_KERNEL void Armv6SixTapH(uint8_t* out, const uint8_t* src, int pitch) {
    Armv6Dispatch<Armv6SixTapHOf<N>>(src - 2, out, pitch);
}

// ---- Vertical six-tap (h): per group of four columns, six source words in registers, one new
// word per output row.

ARMV6_INLINE uint32_t Armv6VerticalOut(uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                                       uint32_t v5) {
    const uint32_t even = Armv6Taps(Armv6Even(v0), Armv6Even(v1), Armv6Even(v2), Armv6Even(v3), Armv6Even(v4),
                                    Armv6Even(v5));
    const uint32_t odd =
        Armv6Taps(Armv6Odd(v0), Armv6Odd(v1), Armv6Odd(v2), Armv6Odd(v3), Armv6Odd(v4), Armv6Odd(v5));
    return Armv6Round(even) | (Armv6Round(odd) << 8);
}

template <int N>
struct Armv6SixTapVOf {
    template <int K>
    ARMV6_KERNEL static void Run(uint8_t* out, int pitch, const uint8_t* base) {
        for (int x = 0; x < N / 4; x++) {
            const uint8_t* row = base + 4 * x;
            uint32_t v0 = Armv6Word<K>(row, 0);
            uint32_t v1 = Armv6Word<K>(row + pitch, 0);
            uint32_t v2 = Armv6Word<K>(row + 2 * pitch, 0);
            uint32_t v3 = Armv6Word<K>(row + 3 * pitch, 0);
            uint32_t v4 = Armv6Word<K>(row + 4 * pitch, 0);
            row += 5 * pitch;
            uint8_t* o = out + 4 * x;
            for (int y = 0; y < N; y++) {
                const uint32_t v5 = Armv6Word<K>(row, 0);
                Armv6Store(o, Armv6VerticalOut(v0, v1, v2, v3, v4, v5));
                v0 = v1;
                v1 = v2;
                v2 = v3;
                v3 = v4;
                v4 = v5;
                row += pitch;
                o += AVC_WORK_STRIDE;
            }
        }
    }
};

template <int N>
ARMV6_KERNEL void Armv6SixTapV(uint8_t* out, const uint8_t* src, int pitch) {
    Armv6Dispatch<Armv6SixTapVOf<N>>(src - 2 * pitch, out, pitch);
}

// ---- Centre (j): the unrounded horizontal sums of rows -2..N+2 as 16-bit lanes (per group m
// of four columns an even word at byte 8m and an odd one at 8m + 4), then the vertical taps per
// column in 32 bits. The sums lie in rows 32 bytes apart, so that they can share the scratch
// buffer with the planes: output row y of a plane in the same buffer overwrites bytes 4x of
// sums row y, which groups x/2 and below (done first) or the group itself no longer need.

template <int N>
struct Armv6FirstPassOf {
    template <int K>
    ARMV6_KERNEL static void Run(uint8_t* sums, int pitch, const uint8_t* base) {
        for (int y = 0; y < N + 5; y++) {
            const uint8_t* row = base + y * pitch;
            uint8_t* s = sums + y * AVC_WORK_STRIDE;
            uint32_t w0 = Armv6Word<K>(row, 0);
            uint32_t w1 = Armv6Word<K>(row, 1);
            for (int j = 0; j < N / 4; j++) {
                const uint32_t w2 = Armv6Word<K>(row, j + 2);
                uint32_t even, odd;
                Armv6RowSums(w0, w1, w2, &even, &odd);
                Armv6Store(s + 8 * j, even);
                Armv6Store(s + 8 * j + 4, odd);
                w0 = w1;
                w1 = w2;
            }
        }
    }
};

ARMV6_INLINE int32_t Armv6Low(uint32_t w) {
    return int16_t(w & 0xFFFFu);
}

ARMV6_INLINE int32_t Armv6High(uint32_t w) {
    return int32_t(w) >> 16;
}

// One centre sample from its six first-pass sums.
ARMV6_INLINE uint32_t Armv6Centre(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
    const int32_t s = (((g + h) << 2) - (f + i)) * 5 + e + j + 512;
    return uint32_t(__usat(s >> 10, 8));
}

// The two lanes of one word of column sums (columns c and c + 2) at an output row, from the six
// sum rows from at on.
ARMV6_INLINE uint32_t Armv6CentrePair(const uint8_t* at) {
    uint32_t w[6];
    for (int r = 0; r < 6; r++)
        w[r] = Armv6Load(at + r * AVC_WORK_STRIDE);
    const uint32_t low = Armv6Centre(Armv6Low(w[0]), Armv6Low(w[1]), Armv6Low(w[2]), Armv6Low(w[3]), Armv6Low(w[4]),
                                     Armv6Low(w[5]));
    const uint32_t high = Armv6Centre(Armv6High(w[0]), Armv6High(w[1]), Armv6High(w[2]), Armv6High(w[3]),
                                      Armv6High(w[4]), Armv6High(w[5]));
    return low | (high << 16);
}

// The second pass for one group of four columns (its even and its odd word), two output rows
// per round.
template <int N>
ARMV6_KERNEL void Armv6SecondPass(uint8_t* out, const uint8_t* sums) {
    for (int y = 0; y < N; y += 2) {
        for (int r = 0; r < 2; r++) {
            const uint8_t* at = sums + (y + r) * AVC_WORK_STRIDE;
            const uint32_t even = Armv6CentrePair(at);
            const uint32_t odd = Armv6CentrePair(at + 4);
            Armv6Store(out + (y + r) * AVC_WORK_STRIDE, even | (odd << 8));
        }
    }
}

// sums: N + 5 rows of 32 bytes, which may be the buffer of out.
template <int N>
ARMV6_KERNEL void Armv6SixTapHV(uint8_t* out, const uint8_t* src, int pitch, uint8_t* sums) {
    Armv6Dispatch<Armv6FirstPassOf<N>>(src - 2 * pitch - 2, sums, pitch);
    for (int x = 0; x < N / 4; x++)
        Armv6SecondPass<N>(out + 4 * x, sums + 8 * x);
}

// ---- Averages.

// Plane 1 and plane 2 of the scratch into the destination; with Average also into what the
// destination holds.
template <int N, bool Average>
ARMV6_KERNEL void Armv6Avg2(uint8_t* dst, const uint8_t* scratch) {
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x += 4) {
            const uint8_t* p = scratch + y * AVC_WORK_STRIDE + x;
            uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
            const uint32_t v = Armv6Avg(Armv6Load(p), Armv6Load(p + N));
            Armv6Store(d, Average ? Armv6Avg(Armv6Load(d), v) : v);
        }
    }
}

// Plane 1 with the integer samples of the source.
template <int N, bool Average>
struct Armv6AvgFullOf {
    template <int K>
    ARMV6_KERNEL static void Run(uint8_t* dst, const uint8_t* scratch, int pitch, const uint8_t* base) {
        for (int y = 0; y < N; y++) {
            for (int j = 0; j < N / 4; j++) {
                uint8_t* d = dst + y * AVC_WORK_STRIDE + 4 * j;
                const uint32_t v =
                    Armv6Avg(Armv6Load(scratch + y * AVC_WORK_STRIDE + 4 * j), Armv6Word<K>(base + y * pitch, j));
                Armv6Store(d, Average ? Armv6Avg(Armv6Load(d), v) : v);
            }
        }
    }
};

template <int N, bool Average>
ARMV6_KERNEL void Armv6AvgFull(uint8_t* dst, const uint8_t* scratch, const uint8_t* src, int pitch) {
    Armv6Dispatch<Armv6AvgFullOf<N, Average>>(src, dst, scratch, pitch);
}

// Plane 1 averaged into the destination.
template <int N>
ARMV6_KERNEL void Armv6AvgDst(uint8_t* dst, const uint8_t* scratch) {
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x += 4) {
            uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
            Armv6Store(d, Armv6Avg(Armv6Load(d), Armv6Load(scratch + y * AVC_WORK_STRIDE + x)));
        }
}

// ---- The 16 positions (P = dy x 4 + dx) of an N x N block.

template <int N, int P, bool Average>
static void Armv6Luma(uint8_t* dst, const uint8_t* src, int pitch) {
    // The planes, and before them the centre's first-pass sums.
    constexpr bool centre = P == 6 || P == 9 || P == 10 || P == 11 || P == 14;
    alignas(8) uint8_t scratch[(centre ? N + 5 : N) * AVC_WORK_STRIDE];
    uint8_t* sums = scratch;
    uint8_t* plane1 = scratch;
    uint8_t* plane2 = scratch + N;
    if constexpr (P == 0) {
        Armv6Copy<N, Average>(dst, src, pitch);
    } else if constexpr (P == 2 || P == 8 || P == 10) {
        uint8_t* out = Average ? plane1 : dst;
        if constexpr (P == 2)
            Armv6SixTapH<N>(out, src, pitch);
        else if constexpr (P == 8)
            Armv6SixTapV<N>(out, src, pitch);
        else
            Armv6SixTapHV<N>(out, src, pitch, sums);
        if constexpr (Average)
            Armv6AvgDst<N>(dst, plane1);
    } else if constexpr (P == 1 || P == 3) { // a, c
        Armv6SixTapH<N>(plane1, src, pitch);
        Armv6AvgFull<N, Average>(dst, plane1, src + (P == 3 ? 1 : 0), pitch);
    } else if constexpr (P == 4 || P == 12) { // d, n
        Armv6SixTapV<N>(plane1, src, pitch);
        Armv6AvgFull<N, Average>(dst, plane1, src + (P == 12 ? pitch : 0), pitch);
    } else if constexpr (P == 5 || P == 7 || P == 13 || P == 15) { // e, g, p, r
        Armv6SixTapH<N>(plane1, src + (P >= 12 ? pitch : 0), pitch);
        Armv6SixTapV<N>(plane2, src + (P % 4 == 3 ? 1 : 0), pitch);
        Armv6Avg2<N, Average>(dst, scratch);
    } else if constexpr (P == 6 || P == 14) { // f, q
        Armv6SixTapHV<N>(plane1, src, pitch, sums);
        Armv6SixTapH<N>(plane2, src + (P == 14 ? pitch : 0), pitch);
        Armv6Avg2<N, Average>(dst, scratch);
    } else { // i, k
        Armv6SixTapHV<N>(plane1, src, pitch, sums);
        Armv6SixTapV<N>(plane2, src + (P == 11 ? 1 : 0), pitch);
        Armv6Avg2<N, Average>(dst, scratch);
    }
}

// ---- Chroma: weights times 4 in 16-bit lane pairs, a dual multiply-add per sample pair of
// rows y (high lane) and y + 1 (low lane), and (4 S + 128) >> 8 from the high byte of each
// lane after a lane-wise add of 0x00800080.

template <int N, bool Average>
static void Armv6Chroma(uint8_t* dst, const uint8_t* src, int pitch, int dx, int dy) {
    if (((8 - dx) | (8 - dy)) & 7) {
        const int32_t left = int32_t((4 * dy * (8 - dx)) | ((4 * (8 - dy) * (8 - dx)) << 16));
        const int32_t right = int32_t((4 * dy * dx) | ((4 * (8 - dy) * dx) << 16));
        for (int y = 0; y < N; y++) {
            const uint8_t* top = src + y * pitch;
            const uint8_t* bottom = top + pitch;
            for (int x = 0; x < N; x += 4) {
                uint32_t sums[4];
                for (int c = 0; c < 4; c++) {
                    const int32_t at = int32_t(bottom[x + c] | (top[x + c] << 16));
                    const int32_t next = int32_t(bottom[x + c + 1] | (top[x + c + 1] << 16));
                    sums[c] = uint32_t(__smlad(at, left, __smlad(next, right, 0)));
                }
                const uint32_t even = (__uadd16(sums[0] | (sums[2] << 16), 0x00800080u) >> 8) & 0x00FF00FFu;
                const uint32_t odd = (__uadd16(sums[1] | (sums[3] << 16), 0x00800080u) >> 8) & 0x00FF00FFu;
                const uint32_t v = even | (odd << 8);
                uint8_t* d = dst + y * AVC_WORK_STRIDE + x;
                Armv6Store(d, Average ? Armv6Avg(Armv6Load(d), v) : v);
            }
        }
        return;
    }
    Armv6Copy<N, Average>(dst, src, pitch);
}

// ---- DC-only 4x4 transform: the rounded DC as a saturating byte-wise add or subtract.

static void Armv6IdctDc4x4Add(uint8_t* dst, int dc) {
    const int v = (dc + 32) >> 6;
    const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    const uint32_t u = (magnitude > 255 ? 255u : magnitude) * 0x01010101u;
    for (int y = 0; y < 4; y++) {
        uint8_t* row = dst + y * AVC_WORK_STRIDE;
        const uint32_t w = Armv6Load(row);
        Armv6Store(row, v >= 0 ? __uqadd8(w, u) : __uqsub8(w, u));
    }
}

} // namespace

#define ARMV6_GROUP(n, average)                                                                              \
    Armv6Luma<n, 0, average>, Armv6Luma<n, 1, average>, Armv6Luma<n, 2, average>, Armv6Luma<n, 3, average>,  \
        Armv6Luma<n, 4, average>, Armv6Luma<n, 5, average>, Armv6Luma<n, 6, average>,                        \
        Armv6Luma<n, 7, average>, Armv6Luma<n, 8, average>, Armv6Luma<n, 9, average>,                        \
        Armv6Luma<n, 10, average>, Armv6Luma<n, 11, average>, Armv6Luma<n, 12, average>,                     \
        Armv6Luma<n, 13, average>, Armv6Luma<n, 14, average>, Armv6Luma<n, 15, average>

const AvcArmv6Set AvcRoutinesArmv6 = {
    {ARMV6_GROUP(4, false), ARMV6_GROUP(8, false), ARMV6_GROUP(16, false), ARMV6_GROUP(4, true),
     ARMV6_GROUP(8, true), ARMV6_GROUP(16, true)},
    {nullptr, Armv6Chroma<4, false>, Armv6Chroma<8, false>, nullptr, Armv6Chroma<4, true>, Armv6Chroma<8, true>},
    Armv6IdctDc4x4Add,
};

#endif
