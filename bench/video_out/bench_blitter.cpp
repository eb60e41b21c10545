// The portable 4:2:0 to 5:6:5 blit at 1:1 on CIF frames, straight and turned a quarter, in
// one frame of 352 x 288 per iteration: microseconds per iteration are milliseconds per 1000
// frames (blit_bench.sh sets ffmpeg's times beside them).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "tests/heap_allocator.h"
#include "video_out/blitter.h"

namespace {

// Times one prepared blit over and over: BlitCif describes both pictures, allocates their planes,
// fills the source, prepares a blitter for the given direction and sets its rectangles, all before
// the timed loop. The loop then measures BlitterRun on the same source each time. The two
// benchmarks at the end differ only in the direction flags they pass.
constexpr int CIF_WIDTH = 352;
constexpr int CIF_HEIGHT = 288;

// bits reaches only the RGB branch, so the 8 passed for the YUV source has no effect.
VideoFormat BenchFormat(uint32_t flags, int bits, int width, int height) {
    VideoFormat f{};
    f.Width = width;
    f.Height = height;
    f.PixelFormat.Flags = flags;
    if (flags & PF_RGB)
        PixelFormatSetRgb(&f.PixelFormat, bits, 5, 6, 5, 0, 0, 0);
    else
        PixelFormatSetYuvMasks(&f.PixelFormat);
    VideoFormatSetPitch(&f);
    return f;
}

void BlitCif(benchmark::State& state, uint32_t direction) {
    VideoFormat src = BenchFormat(PF_YUV420, 8, CIF_WIDTH, CIF_HEIGHT);
    bool swap = (direction & DIR_SWAPXY) != 0;
    // A quarter turn exchanges the sides: the destination becomes 288 x 352 while the source stays
    // 352 x 288.
    VideoFormat dst = BenchFormat(PF_RGB, 16, swap ? CIF_HEIGHT : CIF_WIDTH,
                                  swap ? CIF_WIDTH : CIF_HEIGHT);
    PlaneSet srcPlanes, dstPlanes;
    if (PlaneSetAlloc(&srcPlanes, &src) || PlaneSetAlloc(&dstPlanes, &dst)) {
        state.SkipWithError("no memory");
        return;
    }
    // Plane 0 gets 352 * 288 = 101376 bytes, planes 1 and 2 a quarter of that, 25344 each. Values
    // wrap at 256: k = 37 in plane 0 gives 259, stored as 3.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < CIF_WIDTH * CIF_HEIGHT >> (i ? 2 : 0); ++k)
            srcPlanes.Plane[i][k] = uint8_t(k * 7 + i * 50);
    Blitter* b = BlitterCreate(0, HeapAllocator());
    BlitFx fx{};
    fx.ScaleX = fx.ScaleY = BLITFX_SCALE_ONE;
    fx.Direction = direction;
    if (BlitterPrepare(b, &dst, &src, &fx, nullptr) != 0) {
        state.SkipWithError("no routine");
        return;
    }
    Rect d{0, 0, dst.Width, dst.Height}, s{0, 0, src.Width, src.Height};
    BlitterSetRects(b, &d, &s);
    for (auto _ : state) {
        BlitterRun(b, &dstPlanes, &srcPlanes, nullptr, -1, -1);
        // Counts as a use of the output, so the compiler cannot treat it as unneeded.
        benchmark::DoNotOptimize(dstPlanes.Plane[0][0]);
    }
    BlitterFree(b);
    PlaneSetFree(&srcPlanes);
    PlaneSetFree(&dstPlanes);
}

void BM_BlitCif420To565(benchmark::State& state) { BlitCif(state, 0); }
void BM_BlitCif420To565Turned(benchmark::State& state) { BlitCif(state, DIR_SWAPXY | DIR_MIRRORX); }

BENCHMARK(BM_BlitCif420To565)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlitCif420To565Turned)->Unit(benchmark::kMicrosecond);

}  // namespace
