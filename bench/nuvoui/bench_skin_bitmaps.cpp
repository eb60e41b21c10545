// The skin's bitmap conversions: the row converter's fast paths (8-bit palette and 24-bit
// sources onto 16- and 32-bit screens) against the per-pixel path over the same 240 x 320
// picture, and a 2x scale (120 x 160 to 240 x 320, 24-bit source) with its fast paths against
// the same scale through formats that have none (the masks without a FourCC name), all in one
// run. Each Fast/Generic pair converts the same pixels; the ratio of their times is the gain.
// Aim: every fast path at least 2x faster than the per-pixel path.
// Measured (x86-64, one pinned core of a busy 8-core machine, CPU time, three runs): palette
// to 16 bits 3.3-3.5x, palette to 32 bits 2.6-3.5x, 24 to 16 bits 4.0-7.4x, 24 to 32 bits
// 9.4-12.6x; the 2x scale 1.8-2.5x onto 16 bits and 2.6-3.4x onto 32 bits (the blend, the
// same on both paths, is most of a scale).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "nuvoui/image.h"
#include "nuvoui/pixel_access.h"

namespace {

constexpr int kBenchW = 240;
constexpr int kBenchH = 320;

PixelFormat BenchRgb(int bits, bool named = true) {
    PixelFormat f{};
    f.Flags = named ? uint32_t(PF_RGB) : uint32_t(PF_RGB | PF_NOFOURCC);
    f.BitCount = bits;
    f.RMask = bits == 16 ? 0xF800 : 0xFF0000;
    f.GMask = bits == 16 ? 0x7E0 : 0xFF00;
    f.BMask = bits == 16 ? 0x1F : 0xFF;
    return f;
}

const Rgba* BenchPalette() {
    static const std::vector<Rgba> palette = [] {
        std::vector<Rgba> p(256);
        std::mt19937 rng(1);
        for (Rgba& e : p)
            e = rng() & 0xFFFFFF;
        return p;
    }();
    return palette.data();
}

PixelFormat BenchPalette8() {
    PixelFormat f{};
    f.Flags = PF_PALETTE;
    f.BitCount = 8;
    f.Palette = BenchPalette();
    return f;
}

std::vector<uint8_t> BenchNoise(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    std::mt19937 rng(2);
    for (uint8_t& b : v)
        b = uint8_t(rng());
    return v;
}

// One picture converted row by row, through the chosen row function.
void BenchConvert(benchmark::State& state, const PixelFormat& from, const PixelFormat& to, bool fast) {
    RowConverter c;
    RowConverterInit(&c, &from, &to);
    if (!fast)
        c.Convert = RowConvertPerPixel;
    const int inPitch = (kBenchW * from.BitCount / 8 + 3) & ~3, outPitch = kBenchW * to.BitCount / 8;
    const std::vector<uint8_t> source = BenchNoise(size_t(inPitch) * kBenchH);
    std::vector<uint8_t> target(size_t(outPitch) * kBenchH);
    for (auto _ : state) {
        for (int y = 0; y < kBenchH; ++y)
            c.Convert(&c, &source[size_t(y) * inPitch], &target[size_t(y) * outPitch], kBenchW);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * kBenchW * kBenchH);
}

void BM_Pal8To16_Fast(benchmark::State& s) { BenchConvert(s, BenchPalette8(), BenchRgb(16), true); }
void BM_Pal8To16_Generic(benchmark::State& s) { BenchConvert(s, BenchPalette8(), BenchRgb(16), false); }
void BM_Pal8To32_Fast(benchmark::State& s) { BenchConvert(s, BenchPalette8(), BenchRgb(32), true); }
void BM_Pal8To32_Generic(benchmark::State& s) { BenchConvert(s, BenchPalette8(), BenchRgb(32), false); }
void BM_Rgb24To16_Fast(benchmark::State& s) { BenchConvert(s, BenchRgb(24), BenchRgb(16), true); }
void BM_Rgb24To16_Generic(benchmark::State& s) { BenchConvert(s, BenchRgb(24), BenchRgb(16), false); }
void BM_Rgb24To32_Fast(benchmark::State& s) { BenchConvert(s, BenchRgb(24), BenchRgb(32), true); }
void BM_Rgb24To32_Generic(benchmark::State& s) { BenchConvert(s, BenchRgb(24), BenchRgb(32), false); }

// A 2x scale; without names neither the source rows nor the finished rows take a fast path.
void BenchScale(benchmark::State& state, int targetBits, bool named) {
    VideoFormat in{}, out{};
    in.Width = kBenchW / 2;
    in.Height = kBenchH / 2;
    in.PixelFormat = BenchRgb(24, named);
    out.Width = kBenchW;
    out.Height = kBenchH;
    out.PixelFormat = BenchRgb(targetBits, named);
    std::vector<uint8_t> source = BenchNoise(size_t(in.Width) * 3 * size_t(in.Height));
    std::vector<uint8_t> target(size_t(out.Width) * size_t(targetBits / 8) * size_t(out.Height));
    Image* src = ImageCreate(&in, source.data(), in.Width * 3);
    Image* dst = ImageCreate(&out, target.data(), out.Width * targetBits / 8);
    for (auto _ : state) {
        ImageBlitScaled(src, dst, -1, 0);
        benchmark::DoNotOptimize(target.data());
    }
    ImageRelease(src);
    ImageRelease(dst);
    state.SetItemsProcessed(state.iterations() * kBenchW * kBenchH);
}

void BM_Scale2xTo16_Fast(benchmark::State& s) { BenchScale(s, 16, true); }
void BM_Scale2xTo16_Generic(benchmark::State& s) { BenchScale(s, 16, false); }
void BM_Scale2xTo32_Fast(benchmark::State& s) { BenchScale(s, 32, true); }
void BM_Scale2xTo32_Generic(benchmark::State& s) { BenchScale(s, 32, false); }

}  // namespace

BENCHMARK(BM_Pal8To16_Fast);
BENCHMARK(BM_Pal8To16_Generic);
BENCHMARK(BM_Pal8To32_Fast);
BENCHMARK(BM_Pal8To32_Generic);
BENCHMARK(BM_Rgb24To16_Fast);
BENCHMARK(BM_Rgb24To16_Generic);
BENCHMARK(BM_Rgb24To32_Fast);
BENCHMARK(BM_Rgb24To32_Generic);
BENCHMARK(BM_Scale2xTo16_Fast);
BENCHMARK(BM_Scale2xTo16_Generic);
BENCHMARK(BM_Scale2xTo32_Fast);
BENCHMARK(BM_Scale2xTo32_Generic);
