// The quarter-pel position functions of the SIDA node and its row averages (the portable ones,
// on x86-64 the SSE2 ones besides) against ISO/IEC 14496-2's quarter-sample
// interpolation written per pixel (8-tap filter over the block and its extra row and column,
// samples beyond them mirrored): every position of 8x8 and 16x16 blocks, both roundings, any
// source alignment and stride; every byte around the destination block must stay untouched.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "families.h"
#include "video/idct/sida.h"

namespace {

#if defined(__arm__)
constexpr int kQpelBlocks = 100;
#else
constexpr int kQpelBlocks = 1000;
#endif
constexpr int kQpelDstStride = 24;
constexpr uint8_t kQpelGuard = 0x5a;
// The taps add up to 32, which the shift by 5 in Filter divides out again.
constexpr int kQpelTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};

struct QpelRef {
    const uint8_t* Src;
    int Stride;
    int N;
    int Rounding;

    // Reflects an index about the block's edge with the edge sample repeated. With N = 8 the
    // samples are 0..8: -1 gives 0, -3 gives 2, 9 gives 8 and 11 gives 6. One reflection is
    // enough, as the taps reach at most three samples before the block and four after.
    int Mirror(int k) const { return k < 0 ? -1 - k : k > N ? 2 * N + 1 - k : k; }
    int At(int x, int y) const { return Src[Mirror(y) * Stride + Mirror(x)]; }
    // Rounding 1 lowers the bias from 16 to 15, so a sum of 48 gives 2 with rounding 0 and 1 with
    // rounding 1. The clamp is needed because the outer taps are partly negative: 255 under the
    // positive taps and 0 under the others gives 46 * 255 = 11730, or 367 after the shift.
    int Filter(int sum) const { return std::clamp((sum + 16 - Rounding) >> 5, 0, 255); }
    int Mean(int a, int b) const { return (a + b + 1 - Rounding) >> 1; }
    // Taps 3 and 4, the two of 20, fall on x and x + 1, so the filter gives the half sample
    // between them. A quarter position averages that with its nearer whole sample: x for fx 1, x +
    // 1 for fx 3. At the last column x + 1 is the extra column N.
    int Across(int fx, int x, int y) const {
        if (fx == 0)
            return At(x, y);
        int sum = 0;
        for (int t = 0; t < 8; ++t)
            sum += kQpelTaps[t] * At(x - 3 + t, y);
        const int half = Filter(sum);
        return fx == 2 ? half : Mean(At(x + (fx == 3), y), half);
    }
    // Rows are interpolated first, and the vertical filter then works on those finished values,
    // already rounded and clamped to bytes. Keeping this order matters: filtering in both
    // directions before rounding once would give other results.
    int Value(int fx, int fy, int x, int y) const {
        if (fy == 0)
            return Across(fx, x, y);
        int sum = 0;
        for (int t = 0; t < 8; ++t)
            sum += kQpelTaps[t] * Across(fx, x, Mirror(y - 3 + t));
        const int half = Filter(sum);
        return fy == 2 ? half : Mean(Across(fx, x, y + (fy == 3)), half);
    }
};

void QpelFill(RoutineCheck* check, std::vector<uint8_t>& bytes) {
    // Kind 0 is plain noise; kinds 1 and 2 mix 255 with 0 or 1, whose sharp steps push the filter
    // past both ends of the byte range.
    const uint32_t kind = check->Random() % 3;
    for (uint8_t& b : bytes)
        b = kind == 0 ? uint8_t(check->Random()) : uint8_t(check->Random() % 2 ? 255 : kind == 1 ? 0 : 1);
}

void QpelCheck(RoutineCheck* check, const char* set, SidaQpelFn fn, int n, int position, int rounding) {
    for (int i = 0; i < kQpelBlocks && check->Failures == 0; ++i) {
        const int align = int(check->Random() % 4);
        // At least n + 1, so that the extra column of one row does not run into the next row.
        const int stride = n + 1 + int(check->Random() % 24);
        // The source ends with the block's last sample: nothing past it may be read.
        std::vector<uint8_t> src(size_t(align + n * stride + n + 1));
        QpelFill(check, src);
        // The block starts one row down, leaving a guard row above and below it and 24 - n guard
        // bytes after each row.
        std::vector<uint8_t> got(size_t(kQpelDstStride * (n + 2)), kQpelGuard);
        std::vector<uint8_t> want = got;
        // The low two bits of a position are the horizontal quarter steps and the next two the
        // vertical: position 6 is fx 2, fy 1.
        const QpelRef ref{src.data() + align, stride, n, rounding};
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                want[size_t((y + 1) * kQpelDstStride + x)] = uint8_t(ref.Value(position & 3, position >> 2, x, y));
        fn(src.data() + align, got.data() + kQpelDstStride, stride, kQpelDstStride);
        if (got != want) {
            size_t at = 0;
            while (got[at] == want[at])
                ++at;
            // The byte index counts from the guard row, so byte 53 is row 1, column 5 of the
            // block: (1 + 1) * 24 + 5.
            RoutineFail(check, "%s %dx%d position %d, rounding %d, alignment %d, stride %d: byte %zu is %d, expected %d\n",
                        set, n, n, position, rounding, align, stride, at, got[at], want[at]);
        }
    }
}

using QpelAverageFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int width, int rows, int aStride,
                               int bStride, int dstStride, int rounding);

// The row averages of a bidirectional prediction: rows of 8 or 16 bytes at any alignment and
// stride, written over the first source as the node does or apart from both, every byte past
// the rows untouched.
void QpelAverageCheck(RoutineCheck* check, const char* set, QpelAverageFn fn) {
    for (int i = 0; i < kQpelBlocks && check->Failures == 0; ++i) {
        const int width = check->Random() % 2 ? 16 : 8;
        const int rows = 1 + int(check->Random() % 16);
        const int rounding = int(check->Random() % 2);
        const int stride = width + int(check->Random() % 24);
        const int align = int(check->Random() % 16);
        const bool inPlace = check->Random() % 2;
        std::vector<uint8_t> a(size_t(align + rows * stride + width)), b(size_t(rows * width));
        QpelFill(check, a);
        QpelFill(check, b);
        std::vector<uint8_t> got(a.size(), kQpelGuard);
        // In place, the destination starts as a copy of the first source, so the bytes between
        // rows must keep the source's values instead of the guard. The expected values are still
        // computed from a, which the call does not write.
        if (inPlace)
            got = a;
        std::vector<uint8_t> want = got;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t at = size_t(align + y * stride + x);
                want[at] = uint8_t((a[at] + b[size_t(y * width + x)] + 1 - rounding) >> 1);
            }
        const uint8_t* first = inPlace ? got.data() + align : a.data() + align;
        fn(first, b.data(), got.data() + align, width, rows, stride, width, stride, rounding);
        if (got != want) {
            size_t at = 0;
            while (got[at] == want[at])
                ++at;
            RoutineFail(check, "%s average of %d rows of %d, rounding %d, stride %d%s: byte %zu is %d, expected %d\n",
                        set, rows, width, rounding, stride, inPlace ? ", in place" : "", at, got[at], want[at]);
        }
    }
}

}  // namespace

void CheckQpel(RoutineCheck* check) {
    struct QpelSet {
        const char* Name;
        const SidaQpelFn* (*Table)(int rounding, int size);
    };
    const QpelSet sets[] = {
        {"portable", SidaQpelTable},
#if defined(__x86_64__)
        {"sse2", SidaQpelTableX86Sse2},
#endif
    };
    for (const QpelSet& set : sets)
        for (int n : {8, 16})
            for (int rounding = 0; rounding < MC_ROUNDINGS; ++rounding) {
                const SidaQpelFn* table = set.Table(rounding, n);
                // Position 0 has no fraction in either direction and is left out of the
                // comparison.
                for (int position = 1; position < MC_QUARTER_PEL; ++position)
                    QpelCheck(check, set.Name, table[position], n, position, rounding);
            }
    QpelAverageCheck(check, "portable", SidaAverageRows);
#if defined(__x86_64__)
    QpelAverageCheck(check, "sse2", SidaAverageRowsX86Sse2);
#endif
    std::vector<uint8_t> frame(64 * 40);
    QpelFill(check, frame);
    alignas(16) uint8_t block[16 * 16];
    char name[64];
    for (const QpelSet& set : sets)
        for (int n : {8, 16})
            for (int position : {1, 2, 5, 10, 15}) {
                std::snprintf(name, sizeof name, "%s %dx%d quarter-pel position %d", set.Name, n, n, position);
                // Offset 65 is row 1, column 1 of the 64-byte-wide frame, a misaligned start that
                // leaves room for the extra row and column.
                RoutineBench(check, name, 100000,
                             [&] { set.Table(0, n)[position](frame.data() + 65, block, 64, n); });
            }
}
