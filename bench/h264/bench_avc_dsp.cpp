// Nanoseconds per block of the H.264 portable kernels: each McLuma group at its whole, half
// and quarter positions, and the 4x4 and 8x8 inverse transforms on each path the last scan
// index selects. The numbers are for comparison with ffmpeg's decoder and the ARM sets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "h264/avc_dsp.h"

namespace {

constexpr int kPitch = 128;
constexpr int kBlocks = 64;

std::vector<uint8_t> RandomPicture() {
    std::vector<uint8_t> picture(size_t(kPitch * 64));
    std::mt19937 random(264);
    for (uint8_t& v : picture)
        v = uint8_t(random());
    return picture;
}

// range(0) = group 0..5, range(1) = position dy x 4 + dx.
void BM_AvcMcLuma(benchmark::State& state) {
    std::vector<uint8_t> picture = RandomPicture();
    alignas(64) uint8_t work[AVC_WORK_SIZE] = {};
    AvcMcLumaFn routine = AvcMcLumaC[size_t(state.range(0) * 16 + state.range(1))];
    int block = 0;
    for (auto _ : state) {
        const uint8_t* src = picture.data() + 8 * kPitch + 8 + (block & 7) * 5 + (block >> 3) * kPitch;
        routine(work + AVC_WORK_LUMA, src, kPitch);
        benchmark::ClobberMemory();
        block = (block + 1) % kBlocks;
    }
}
BENCHMARK(BM_AvcMcLuma)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 5, 8, 10, 15}});

struct Coefficients {
    std::vector<int16_t> Blocks;
    std::vector<int> Hints;
};

// Blocks whose nonzero coefficients fit the hint's path: 0 DC only, else the first rows x
// columns corner of an n x n block.
Coefficients RandomCoefficients(int n, int corner, int hint) {
    Coefficients c;
    c.Blocks.assign(size_t(kBlocks * n * n), 0);
    std::mt19937 random(uint32_t(n * 100 + corner));
    for (int b = 0; b < kBlocks; b++) {
        int16_t* block = c.Blocks.data() + b * n * n;
        for (int y = 0; y < corner; y++)
            for (int x = 0; x < corner; x++)
                if (random() % 3 == 0 || (x == 0 && y == 0))
                    block[y * n + x] = int16_t(int(random() % 256) - 128);
        c.Hints.push_back(hint);
    }
    return c;
}

// range(0) = hint: 0 DC only, 2 the short path (first three scan positions), 15 full.
void BM_AvcIdct4x4Add(benchmark::State& state) {
    int hint = int(state.range(0));
    Coefficients c = RandomCoefficients(4, hint == 0 ? 1 : hint == 2 ? 2 : 4, hint);
    alignas(64) uint8_t work[AVC_WORK_SIZE] = {};
    int16_t scratch[16];
    int block = 0;
    for (auto _ : state) {
        memcpy(scratch, c.Blocks.data() + block * 16, sizeof scratch);
        AvcIdct4x4AddC(work + AVC_WORK_LUMA, scratch, hint);
        benchmark::ClobberMemory();
        block = (block + 1) % kBlocks;
    }
}
BENCHMARK(BM_AvcIdct4x4Add)->Arg(0)->Arg(2)->Arg(15);

// range(0) = hint: 0 DC only, 2 positions 0, 1 and 8, 9 the top-left quarter, 63 full.
void BM_AvcIdct8x8Add(benchmark::State& state) {
    int hint = int(state.range(0));
    Coefficients c = RandomCoefficients(8, hint == 0 ? 1 : hint == 2 ? 2 : hint == 9 ? 4 : 8, hint);
    if (hint == 2)
        for (int b = 0; b < kBlocks; b++)
            c.Blocks[size_t(b * 64 + 9)] = 0;
    alignas(64) uint8_t work[AVC_WORK_SIZE] = {};
    int16_t scratch[64];
    int block = 0;
    for (auto _ : state) {
        memcpy(scratch, c.Blocks.data() + block * 64, sizeof scratch);
        AvcIdct8x8AddC(work + AVC_WORK_LUMA, scratch, hint);
        benchmark::ClobberMemory();
        block = (block + 1) % kBlocks;
    }
}
BENCHMARK(BM_AvcIdct8x8Add)->Arg(0)->Arg(2)->Arg(9)->Arg(63);

} // namespace
