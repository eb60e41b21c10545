// The CAVLC residual block decoder on a stream of blocks like those of a mid-rate stream:
// mostly small levels with trailing ones, a few larger ones, in 4x4 blocks at nC 0-1, 2-3
// and 4-7, scaled by the flat rows of QP 28.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "h264/avc_cavlc.h"
#include "tables/h264_tables.h"
#include "tests/h264/avc_cavlc_writer.h"

namespace {

constexpr int kBlocks = 4096;
const int kNc[3] = {0, 2, 5};

std::vector<uint8_t> MakeBlocks() {
    static const AvcCavlcCodes codes(AVC_TABLE_DIR);
    std::mt19937 rng(28);
    AvcBitWriter w;
    for (int b = 0; b < kBlocks; b++) {
        int32_t c[16] = {};
        const int count = int(rng() % 9);
        for (int i = 0; i < count; i++) {
            const int index = int(rng() % (4 + 3 * i)) % 16;
            const int32_t magnitude = rng() % 4 ? 1 : 1 + int32_t(rng() % 12);
            c[index] = rng() % 2 ? magnitude : -magnitude;
        }
        AvcWriteCavlcBlock(w, codes, c, kNc[b % 3], 16);
    }
    w.Bytes.resize(w.Bytes.size() + 8, 0);
    return w.Bytes;
}

void BM_AvcCavlcBlock(benchmark::State& state) {
    const std::vector<uint8_t> bits = MakeBlocks();
    auto mb = std::make_unique<AvcMbState>();
    AvcMbStateInit(mb.get());
    alignas(16) int16_t coeffs[16];
    for (auto _ : state) {
        BitReader br;
        BitReaderOpen(&br, bits.data(), bits.size());
        BitReaderRefill(&br);
        for (int b = 0; b < kBlocks; b++) {
            mb->NnzCache[11] = mb->NnzCache[4] = uint8_t(kNc[b % 3]);
            benchmark::DoNotOptimize(
                AvcCavlcBlock(&br, mb.get(), coeffs, 0, AvcFlatDequant4x4[28], AvcZigzag4x4, 16));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}
BENCHMARK(BM_AvcCavlcBlock);

} // namespace
