// The Wireless MMX motion-compensation set against its portable twins: every predictor and
// average for the eight source alignments (both roundings where the routine has them), the
// 16x16 copy, and the DC addition. Every byte around the destination must stay untouched.
//
// qemu 7.2 computes WALIGNR wrongly when wCGR holds 0; the routines never align by 0 (an
// aligned source takes its loaded word itself), so every alignment is judged here. Its
// WADDBUS and WSUBBUS wrap instead of saturating: a probe runs the DC addition on 250 + 10,
// and while that does not give 255 only DC cases that stay within 0..255 are judged (the
// video tests judge the same source on every input natively, through the intrinsics model).
#include <cstdio>
#include <cstring>
#include <vector>

#include "families.h"

#if defined(__arm__)

#include "tests/video/idct/wmmx_twins.h"
#include "video/idct/idct_kernels.h"
#include "video/idct/motion_comp.h"
#include "video/idct/motion_comp_wmmx.h"

namespace {

constexpr int kWmmxBlocks = 300;
constexpr int kWmmxMargin = 48;
constexpr uint8_t kWmmxGuard = 0xa5;

void WmmxFill(RoutineCheck* check, uint8_t* bytes, size_t size) {
    // Extremes now and then, where lane arithmetic would carry.
    const uint32_t kind = check->Random() % 3;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = kind == 0 ? uint8_t(check->Random())
                             : uint8_t(check->Random() % 2 ? 255 : kind == 1 ? 0 : 254);
}

void WmmxCheckTwin(RoutineCheck* check, const WmmxTwin& t) {
    // Sources and destinations in 8-byte aligned arrays; strides are multiples of 8.
    alignas(8) static uint8_t src[2 * kWmmxMargin + 17 * 64];
    alignas(8) static uint8_t want[40 * 18];
    alignas(8) static uint8_t got[40 * 18];
    for (int align = 0; align < 8; ++align) {
        for (int n = 0; n < kWmmxBlocks && check->Failures == 0; ++n) {
            const int srcStride = t.Side + 8 + 8 * int(check->Random() % 4);
            const int dstStride = t.WmmxAverage ? MC_SCRATCH_STRIDE : t.Side + 8 * int(1 + check->Random() % 3);
            WmmxFill(check, src, sizeof src);
            std::memset(want, kWmmxGuard, sizeof want);
            if (t.WmmxAverage)
                WmmxFill(check, want + 8, 64);
            std::memcpy(got, want, sizeof want);
            const uint8_t* at = src + kWmmxMargin + align;
            if (t.WmmxAverage) {
                t.PortableAverage(at, want + 8, srcStride);
                t.WmmxAverage(at, got + 8, srcStride);
            } else {
                t.Portable(at, want + dstStride, srcStride, dstStride);
                t.Wmmx(at, got + dstStride, srcStride, dstStride);
            }
            if (std::memcmp(got, want, sizeof want) != 0) {
                size_t i = 0;
                while (got[i] == want[i])
                    ++i;
                RoutineFail(check, "%s: alignment %d, source stride %d: byte %zu is %d, expected %d\n",
                            t.Name, align, srcStride, i, got[i], want[i]);
            }
        }
    }
}

bool WmmxAddDcSaturates() {
    alignas(8) uint8_t prediction[64];
    alignas(8) uint8_t up[64];
    alignas(8) uint8_t down[64];
    std::memset(prediction, 250, sizeof prediction);
    IdctAddDcWmmx(10, up, 8, prediction);
    std::memset(prediction, 5, sizeof prediction);
    IdctAddDcWmmx(-10, down, 8, prediction);
    return up[0] == 255 && down[0] == 0;
}

void WmmxCheckAddDc(RoutineCheck* check) {
    const bool saturates = WmmxAddDcSaturates();
    if (!saturates)
        std::printf("motion_comp_wmmx: the DC addition does not saturate on this core; "
                    "only cases within 0..255 are judged\n");
    alignas(8) uint8_t prediction[64];
    alignas(8) uint8_t want[40 * 10];
    alignas(8) uint8_t got[40 * 10];
    for (int n = 0; n < 20 * kWmmxBlocks && check->Failures == 0; ++n) {
        const int stride = 8 * int(1 + check->Random() % 4);
        // The dc range that (c[0] + 4) >> 3 reaches, its extremes often.
        const uint32_t pick = check->Random() % 8;
        const int dc = pick == 0 ? 256 : pick == 1 ? -256 : pick == 2 ? 0 : int(check->Random() % 513) - 256;
        WmmxFill(check, prediction, sizeof prediction);
        if (!saturates) {
            // Keep every pixel within 0..255: prediction drawn from the range that allows dc.
            const int low = dc < 0 ? -dc : 0;
            const int high = dc > 0 ? 255 - dc : 255;
            if (low > high)
                continue;
            for (uint8_t& p : prediction)
                p = uint8_t(low + int(check->Random() % uint32_t(high - low + 1)));
        }
        std::memset(want, kWmmxGuard, sizeof want);
        std::memset(got, kWmmxGuard, sizeof got);
        IdctAddDc(dc, want + stride, stride, prediction);
        IdctAddDcWmmx(dc, got + stride, stride, prediction);
        if (std::memcmp(got, want, sizeof want) != 0)
            RoutineFail(check, "IdctAddDcWmmx: dc %d, stride %d differs\n", dc, stride);
    }
}

}  // namespace

void CheckMotionCompWmmx(RoutineCheck* check) {
    const std::vector<WmmxTwin> twins = WmmxTwins();
    for (const WmmxTwin& t : twins)
        WmmxCheckTwin(check, t);
    WmmxCheckAddDc(check);

    alignas(8) static uint8_t frame[64 * 40];
    WmmxFill(check, frame, sizeof frame);
    alignas(8) uint8_t scratch[64];
    for (const WmmxTwin& t : twins) {
        if (!t.Wmmx || t.Side != 8)
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "%s, alignment 1", t.Name);
        RoutineBench(check, name, 100000, [&] { t.Wmmx(frame + 65, scratch, 64, 8); });
        std::snprintf(name, sizeof name, "portable twin of %s, alignment 1", t.Name);
        RoutineBench(check, name, 100000, [&] { t.Portable(frame + 65, scratch, 64, 8); });
    }
}

#else

// Natively there is no Wireless MMX set; its source is judged by the video tests.
void CheckMotionCompWmmx(RoutineCheck*) {}

#endif
